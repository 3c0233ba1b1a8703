/*
 * Asks the system whether the standard streams are terminals, and takes a module's version from
 * the file name its links lead to, without opening the file.
 */
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/console.h"

namespace platform {

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::string ModuleFileVersion(const std::string& path) {
  // libX.so -> libX.so.1 -> libX.so.1.2.3: the version is the real file's
  // suffix after ".so.".
  char real[PATH_MAX];
  if (!::realpath(path.c_str(), real)) return std::string();
  const std::string name = real;
  const size_t so = name.rfind(".so.");
  // A slash after the match means ".so." belongs to a folder, as in "/m.so.1/libX.so", so the file
  // itself carries no version.
  if (so == std::string::npos || name.find('/', so) != std::string::npos)
    return std::string();
  const std::string version = name.substr(so + 4);
  if (version.empty() ||
      version.find_first_not_of("0123456789.") != std::string::npos)
    return std::string();
  return version;
}

}  // namespace platform
