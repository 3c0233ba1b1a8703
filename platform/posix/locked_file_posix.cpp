// An open-file-description lock on the whole file: it keeps apart two
// holders in one process as well as in two.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/locked_file.h"
#include "platform/platform.h"
#include "platform/posix/posix_files.h"

namespace platform {

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

bool TryLock(int fd, bool* busy) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;  // to the end, however long the file grows
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  *busy = errno == EAGAIN || errno == EACCES || errno == EINTR;
  return false;
}

}  // namespace

LockedFile::LockedFile(const std::string& path, int waitMs) : handle_(-1) {
  const int fd = ::open(path.c_str(),
                        O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        0600);
  if (fd < 0) {
    folderMissing_ = errno == ENOENT;
    return;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid()) {
    ::close(fd);
    return;
  }
  // Holders keep it for a read and a write: a short pause each time.
  for (int waited = 0;; ++waited) {
    bool busy = false;
    if (TryLock(fd, &busy)) break;
    if (!busy || waited >= waitMs) {
      ::close(fd);
      return;
    }
    SleepMilliseconds(1);
  }
  handle_ = fd;
  held_ = true;
}

LockedFile::~LockedFile() {
  if (handle_ >= 0) ::close(Fd(handle_));
}

bool LockedFile::Read(std::string* out, std::size_t limit) {
  if (!held_ || ::lseek(Fd(handle_), 0, SEEK_SET) != 0) return false;
  return posix::ReadToEnd(Fd(handle_), out, limit);
}

bool LockedFile::Replace(const std::string& content) {
  if (!held_ || ::lseek(Fd(handle_), 0, SEEK_SET) != 0) return false;
  return posix::WriteAll(Fd(handle_), content) &&
         ::ftruncate(Fd(handle_), static_cast<off_t>(content.size())) == 0;
}

}  // namespace platform
