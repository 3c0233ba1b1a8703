/*
 * Prepares and inspects file states for tests through direct POSIX calls: links, FIFOs, ownership,
 * modes and a cap on file size. Most helpers stand alone and report failure by their return value.
 * The size limit is instead held by an object whose destructor puts back the limits its
 * constructor read.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/file_kinds.h"

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

bool MakeLinkOnAnyTarget(const std::string& target, const std::string& link,
                         bool) {
  return MakeSymbolicLink(target, link);
}

bool MakeFifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

int FifoReaderGets(const std::string& path,
                   const std::function<void()>& write) {
  // O_NONBLOCK lets the open succeed before a writer exists; a blocking open would wait for one
  // and write() would not run.
  const int reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (reader < 0) return -1;
  write();
  char byte;
  const ssize_t n = ::read(reader, &byte, 1);
  ::close(reader);
  return n > 0 ? 1 : 0;
}

bool GiveToAnotherUser(const std::string& path) {
  return ::lchown(path.c_str(), 65534, 65534) == 0;
}

bool OwnEntryMode(const std::string& path, unsigned* mode) {
  struct stat st;
  // lstat judges the entry itself, not a link's target; mode is written only when true is
  // returned.
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  *mode = st.st_mode & 07777;
  return true;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool RunsAsRoot() { return ::geteuid() == 0; }

std::string UserIdText() { return std::to_string(::geteuid()); }

FileHeldExclusively::FileHeldExclusively(const std::string&) {}
FileHeldExclusively::~FileHeldExclusively() {}

bool DenyReading(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 &&
         ::chmod(path.c_str(), st.st_mode & ~S_IRUSR) == 0;
}

ScopedFileSizeLimit::ScopedFileSizeLimit(unsigned long long bytes) {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
  saved_[0] = limit.rlim_cur;
  saved_[1] = limit.rlim_max;
  ::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit drops, so the destructor can raise it again without privileges. Ignoring
  // SIGXFSZ makes an oversized write fail instead of ending the process.
  limit.rlim_cur = bytes;
  set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  if (!set_) return;
  struct rlimit limit;
  limit.rlim_cur = saved_[0];
  limit.rlim_max = saved_[1];
  ::setrlimit(RLIMIT_FSIZE, &limit);
}
