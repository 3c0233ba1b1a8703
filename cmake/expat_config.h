/* How the module builds expat: no configure run, the same on every target.
   No namespace processing: the reader strips prefixes itself. XML_DTD stays
   on because Debian's security patches of this version build only with it
   (it also brings the entity-expansion accounting); the reader refuses a
   document type declaration at its start and never loads an external
   entity, so none of it is reached. */
#ifndef EXPAT_CONFIG_H
#define EXPAT_CONFIG_H 1

#define BYTEORDER 1234
#define HAVE_STDINT_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define STDC_HEADERS 1
#define PACKAGE "expat"
#define XML_DTD 1
#define XML_CONTEXT_BYTES 1024

#if ! defined(_WIN32)
/* The hash salt from the kernel; Windows takes it from rand_s. */
#  define HAVE_GETRANDOM 1
#  define HAVE_UNISTD_H 1
#  define HAVE_FCNTL_H 1
#endif

#endif
