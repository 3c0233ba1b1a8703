// Private files on POSIX: O_NOFOLLOW and fstat on the descriptor that is
// read, so a link swapped in between a check and a read changes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/fault_point.h"
#include "platform/posix/posix_files.h"
#include "platform/private_file.h"

namespace platform {

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

bool SyncFolderOf(const std::string& path) {
  const std::string folder = path.substr(0, path.find_last_of('/') + 1);
  const int dir = ::open(folder.empty() ? "." : folder.c_str(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return false;
  const bool synced = ::fsync(dir) == 0;
  return ::close(dir) == 0 && synced;
}

int CreateExclusive(const std::string& path) {
  return ::open(path.c_str(),
                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

PrivateFile::PrivateFile(const std::string& path) : handle_(-1) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    kind_ =
        errno == ENOENT || errno == ENOTDIR ? Kind::kAbsent : Kind::kForeign;
    return;
  }
  handle_ = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    kind_ = Kind::kForeign;
  } else if (S_ISDIR(st.st_mode)) {
    kind_ = Kind::kFolder;
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    kind_ = Kind::kForeign;
  } else {
    struct tm tm;
    if (::localtime_r(&st.st_mtim.tv_sec, &tm) == nullptr) {
      kind_ = Kind::kForeign;
      return;
    }
    kind_ = Kind::kOwn;
    lastWrite_ = posix::FromTm(tm, st.st_mtim.tv_nsec);
  }
}

PrivateFile::~PrivateFile() {
  if (handle_ >= 0) ::close(Fd(handle_));
}

bool PrivateFile::ReadAll(std::string* out, std::size_t limit) {
  if (kind_ != Kind::kOwn || out == nullptr) return false;
  return posix::ReadToEnd(Fd(handle_), out, limit);
}

PrivateWrite WritePrivateFileDurably(const std::string& path,
                                     const std::string& content, bool replace) {
  FaultPoint("before file create");
  int fd = CreateExclusive(path);
  if (fd < 0 && errno == EEXIST) {
    if (!replace) return PrivateWrite::kExists;
    // unlink removes a link itself and fails on a folder.
    FaultPoint("before file delete");
    if (::unlink(path.c_str()) != 0) return PrivateWrite::kFailed;
    fd = CreateExclusive(path);
  }
  if (fd < 0) return PrivateWrite::kFailed;
  FaultPoint("before file write");
  bool written = posix::WriteAll(fd, content);
  FaultPoint("before file flush");
  written = written && ::fsync(fd) == 0;
  written = ::close(fd) == 0 && written;
  FaultPoint("after file flush");
  // A new file's folder entry must reach the disk as well, or a power cut
  // could lose the whole file.
  return written && SyncFolderOf(path) ? PrivateWrite::kWritten
                                       : PrivateWrite::kFailed;
}

bool CreatePrivateFolders(const std::string& folder) {
  if (folder.empty()) return false;
  std::string path = folder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string PrivateTemporaryFolder(bool* ok) {
  *ok = true;
  const char* tmp = std::getenv("TMP");
  if (tmp && *tmp) return tmp;
  const char* base = std::getenv("TMPDIR");
  std::string folder = base && *base ? base : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  if (folder != "/") folder += '/';
  folder += "MavonKestraSwitch-" + std::to_string(::geteuid());

  // Another user may have made the name first, or put a link there: only a
  // real folder of ours that nobody else can enter will do.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) *ok = false;
  struct stat st;
  if (*ok && (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
              st.st_uid != ::geteuid() || (st.st_mode & 077) != 0))
    *ok = false;
  return *ok ? folder : std::string();
}

size_t MaxFileNameLength(const std::string& folder) {
  // PATH_MAX counts the terminating zero.
  const size_t room =
      PATH_MAX - 1 > folder.size() ? PATH_MAX - 1 - folder.size() : 0;
  return room < 255 ? room : 255;
}

bool FileNamesIgnoreCase() { return false; }

}  // namespace platform
