// Private files on Windows: opened with FILE_FLAG_OPEN_REPARSE_POINT, so a
// symbolic link or junction is looked at itself, never followed.
#include <windows.h>

#include <algorithm>

#include "platform/fault_point.h"
#include "platform/private_file.h"
#include "platform/temp_folder.h"
#include "platform/win32/win32_files.h"

namespace platform {

namespace {

// Looks at existing paths without following links, and writes new files that are flushed before
// success is reported. A PrivateFile opens its path once, classifies what the handle refers to and
// keeps that handle, so ReadAll reads the very object that was classified even if the path is
// replaced meanwhile. WritePrivateFileDurably works from a path alone: create, write, flush,
// close, then an attempt to flush the folder.
HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

bool Valid(HANDLE h) { return h != INVALID_HANDLE_VALUE && h != nullptr; }

// CREATE_NEW fails if the name is taken, so existing content is never opened or truncated; share
// mode 0 keeps other opens out until the close.
HANDLE CreateNew(const std::string& path) {
  return ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                       nullptr);
}

// Flushing a folder handle is refused on some systems; the file itself is
// flushed either way.
void TryFlushFolderOf(const std::string& path) {
  const size_t sep = path.find_last_of("\\/");
  // The separator stays: "C:\a.txt" gives "C:\", whereas "C:" would mean the current folder of
  // that drive.
  const std::string folder =
      sep == std::string::npos ? "." : path.substr(0, sep + 1);
  HANDLE dir = ::CreateFileA(
      folder.c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (!Valid(dir)) return;
  ::FlushFileBuffers(dir);
  ::CloseHandle(dir);
}

}  // namespace

PrivateFile::PrivateFile(const std::string& path)
    : handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
  HANDLE h = ::CreateFileA(
      path.c_str(), GENERIC_READ,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
      nullptr);
  if (!Valid(h)) {
    const DWORD error = ::GetLastError();
    // Other errors, such as denied access, must not pass for a free name.
    kind_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                ? Kind::kAbsent
                : Kind::kForeign;
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  BY_HANDLE_FILE_INFORMATION info;
  FILETIME local;
  SYSTEMTIME st;
  if (!::GetFileInformationByHandle(h, &info)) {
    kind_ = Kind::kForeign;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Tested before the folder bit, because a junction carries both attributes and would otherwise
    // count as a folder.
    kind_ = Kind::kForeign;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    kind_ = Kind::kFolder;
  } else if (::GetFileType(h) != FILE_TYPE_DISK ||
             !::FileTimeToLocalFileTime(&info.ftLastWriteTime, &local) ||
             !::FileTimeToSystemTime(&local, &st)) {
    kind_ = Kind::kForeign;
  } else {
    kind_ = Kind::kOwn;
    lastWrite_ = win32::FromSystemTime(st);
  }
}

PrivateFile::~PrivateFile() {
  if (Valid(H(handle_))) ::CloseHandle(H(handle_));
}

bool PrivateFile::ReadAll(std::string* out, std::size_t limit) {
  // Reading moves the handle's file position, so a second call continues where the first stopped.
  // Content longer than limit still returns true, with more than limit bytes in *out.
  if (kind_ != Kind::kOwn || out == nullptr) return false;
  return win32::ReadToEnd(H(handle_), out, limit);
}

PrivateWrite WritePrivateFileDurably(const std::string& path,
                                     const std::string& content, bool replace) {
  FaultPoint("before file create");
  HANDLE file = CreateNew(path);
  if (!Valid(file) && (::GetLastError() == ERROR_FILE_EXISTS ||
                       ::GetLastError() == ERROR_ALREADY_EXISTS)) {
    if (!replace) return PrivateWrite::kExists;
    // DeleteFile removes a symbolic link itself and refuses a folder.
    FaultPoint("before file delete");
    if (!::DeleteFileA(path.c_str())) return PrivateWrite::kFailed;
    // If another process takes the name after the delete, this fails rather than overwriting its
    // file.
    file = CreateNew(path);
  }
  if (!Valid(file)) return PrivateWrite::kFailed;
  FaultPoint("before file write");
  bool written = win32::WriteAll(file, content);
  FaultPoint("before file flush");
  written = written && ::FlushFileBuffers(file);
  // CloseHandle stands first so that the handle is closed even after a failed write.
  written = ::CloseHandle(file) && written;
  FaultPoint("after file flush");
  if (!written) return PrivateWrite::kFailed;
  TryFlushFolderOf(path);
  return PrivateWrite::kWritten;
}

bool CreatePrivateFolders(const std::string& folder) {
  return CreateFolders(folder);
}

std::string PrivateTemporaryFolder(bool* ok) {
  *ok = true;
  return TemporaryFolder();
}

// A folder of 100 characters leaves 259 - 100 = 159; one of 3 leaves 256, capped at 255. Comparing
// before subtracting keeps the unsigned difference from wrapping.
size_t MaxFileNameLength(const std::string& folder) {
  // MAX_PATH counts the terminating zero.
  const size_t room =
      MAX_PATH - 1 > folder.size() ? MAX_PATH - 1 - folder.size() : 0;
  return std::min<size_t>(255, room);
}

bool FileNamesIgnoreCase() { return true; }

}  // namespace platform
