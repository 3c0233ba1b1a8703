// Open-file-description locks: owned by one open of the lock file, so they
// also keep apart two threads of one process, and released when that
// description is closed, by the object or by the end of the process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/name_lock.h"

namespace platform {

static_assert(sizeof(off_t) >= 8, "lock offsets need a 64-bit off_t");

NameLock::NameLock(const std::string& lockFile, const std::string& name)
    : handle_(-1) {
  const int fd =
      ::open(lockFile.c_str(),
             O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid()) {
    ::close(fd);
    return;
  }
  offset_ = NameLockOffset(name);
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(offset_);
  lock.l_len = 1;
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) {
    handle_ = fd;
    state_ = State::kHeld;
    return;
  }
  state_ = errno == EAGAIN || errno == EACCES ? State::kBusy : State::kFailed;
  ::close(fd);
}

NameLock::~NameLock() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

}  // namespace platform
