// Private files on POSIX: O_NOFOLLOW and fstat on the descriptor that is
// read, so a link swapped in between a check and a read changes nothing.
#include <dirent.h>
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
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) {
      kind_ = Kind::kAbsent;
    } else if (error == ELOOP || error == ENXIO) {
      kind_ = Kind::kForeign;  // a link; a socket
    } else {
      kind_ = Kind::kUnreadable;
      error_ = posix::ErrnoText(error);
    }
    return;
  }
  handle_ = fd;
  struct stat st;
  struct tm tm;
  if (::fstat(fd, &st) != 0) {
    kind_ = Kind::kUnreadable;
    error_ = posix::ErrnoText(errno);
  } else if (S_ISDIR(st.st_mode)) {
    kind_ = Kind::kFolder;
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    kind_ = Kind::kForeign;
  } else if (::localtime_r(&st.st_mtim.tv_sec, &tm) == nullptr) {
    kind_ = Kind::kUnreadable;
    error_ = "its last-write time cannot be read";
  } else {
    kind_ = Kind::kOwn;
    lastWrite_ = posix::FromTm(tm, st.st_mtim.tv_nsec);
    lastWriteUtc_ = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
                    st.st_mtim.tv_nsec / 1000000;
  }
}

PrivateFile::~PrivateFile() {
  if (handle_ >= 0) ::close(Fd(handle_));
}

bool PrivateFile::ReadAll(std::string* out, std::size_t limit) {
  if (kind_ != Kind::kOwn || out == nullptr) return false;
  if (posix::ReadToEnd(Fd(handle_), out, limit)) return true;
  error_ = posix::ErrnoText(errno);
  return false;
}

PrivateWrite WritePrivateFileDurably(const std::string& path,
                                     const std::string& content, bool replace,
                                     std::string* error) {
  auto failed = [&](int code) {
    if (error) *error = posix::ErrnoText(code);
    return PrivateWrite::kFailed;
  };
  FaultPoint("before file create");
  int fd = CreateExclusive(path);
  if (fd < 0 && errno == EEXIST) {
    if (!replace) return PrivateWrite::kExists;
    // unlink removes a link itself and fails on a folder.
    FaultPoint("before file delete");
    if (::unlink(path.c_str()) != 0) return failed(errno);
    fd = CreateExclusive(path);
  }
  if (fd < 0) return failed(errno);
  FaultPoint("before file write");
  int code = posix::WriteAll(fd, content) ? 0 : errno;
  FaultPoint("before file flush");
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  FaultPoint("after file flush");
  // A new file's folder entry must reach the disk as well, or a power cut
  // could lose the whole file.
  if (code == 0 && !SyncFolderOf(path)) code = errno;
  if (code == 0) return PrivateWrite::kWritten;
  // Half a file, or one the disk may not keep: gone, so that no later look
  // takes it for a stored one.
  ::unlink(path.c_str());
  return failed(code);
}

bool IsOwnFileNamedExactly(const std::string& path) {
  return PrivateFile(path).kind() == PrivateFile::Kind::kOwn;
}

bool MoveOwnFile(const std::string& from, const std::string& to) {
  if (!IsOwnFileNamedExactly(from)) return false;
  // link() never replaces what stands at to; the names share a file system.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  SyncFolderOf(to);
  SyncFolderOf(from);
  return true;
}

bool ForEachFileIn(const std::string& folder, const std::string& prefix,
                   const std::string& suffix, std::size_t limit,
                   const std::function<void(std::int64_t)>& visit) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  std::size_t seen = 0;
  bool whole = true;
  while (const struct dirent* entry = ::readdir(dir)) {
    if (++seen > limit) {
      whole = false;
      break;
    }
    const std::string name = entry->d_name;
    if (name.size() < prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    visit(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 +
          st.st_mtim.tv_nsec / 1000000);
  }
  ::closedir(dir);
  return whole;
}

bool IsAbsoluteFolder(const std::string& folder) {
  return !folder.empty() && folder[0] == '/';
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

namespace {

// A real folder (no link), and whether this user owns it, others may write
// to it and it is sticky.
struct FolderLook {
  bool folder = false;
  bool own = false;
  bool othersWrite = false;
  bool sticky = false;
};

FolderLook LookAtFolder(const std::string& path) {
  FolderLook look;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return look;
  look.folder = true;
  look.own = st.st_uid == ::geteuid();
  look.othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  look.sticky = (st.st_mode & S_ISVTX) != 0;
  return look;
}

std::string WithoutTrailingSlashes(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// This user's folder below base: made mode 0700, and only a real folder of
// ours that nobody else can enter will do (another user may have made the
// name first, or put a link there).
std::string OwnFolderBelow(const std::string& base) {
  std::string folder = base == "/" ? base : base + '/';
  folder += "MavonKestraSwitch-" + std::to_string(::geteuid());
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return std::string();
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
      st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
    return std::string();
  return folder;
}

}  // namespace

std::string PrivateTemporaryFolder(bool* ok, std::string* earlier) {
  if (earlier) earlier->clear();
  const char* tmp = std::getenv("TMP");
  std::string folder;
  if (tmp && *tmp) {
    // Earlier versions kept their files in TMP itself: it still serves when
    // it is this user's alone.
    const std::string base = WithoutTrailingSlashes(tmp);
    const FolderLook look = LookAtFolder(base);
    if (look.folder && look.own && !look.othersWrite) {
      folder = tmp;
    } else if (look.folder && look.othersWrite && look.sticky) {
      folder = OwnFolderBelow(base);
      if (earlier && !folder.empty()) *earlier = base;
    }
  } else {
    const char* tmpdir = std::getenv("TMPDIR");
    folder = OwnFolderBelow(
        WithoutTrailingSlashes(tmpdir && *tmpdir ? tmpdir : "/tmp"));
  }
  *ok = !folder.empty();
  return folder;
}

size_t MaxFileNameLength(const std::string& folder) {
  // PATH_MAX counts the terminating zero.
  const size_t room =
      PATH_MAX - 1 > folder.size() ? PATH_MAX - 1 - folder.size() : 0;
  return room < 255 ? room : 255;
}

bool FileNamesIgnoreCase() { return false; }

}  // namespace platform
