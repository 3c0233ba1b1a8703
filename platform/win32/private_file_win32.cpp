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
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      kind_ = Kind::kAbsent;
    } else {
      kind_ = Kind::kUnreadable;
      error_ = win32::SystemErrorText(error);
    }
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  BY_HANDLE_FILE_INFORMATION info;
  FILETIME local;
  SYSTEMTIME st;
  if (!::GetFileInformationByHandle(h, &info)) {
    kind_ = Kind::kUnreadable;
    error_ = win32::SystemErrorText(::GetLastError());
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    kind_ = Kind::kForeign;
  } else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    kind_ = Kind::kFolder;
  } else if (::GetFileType(h) != FILE_TYPE_DISK) {
    kind_ = Kind::kForeign;
  } else if (!::FileTimeToLocalFileTime(&info.ftLastWriteTime, &local) ||
             !::FileTimeToSystemTime(&local, &st)) {
    kind_ = Kind::kUnreadable;
    error_ = "its last-write time cannot be read";
  } else {
    kind_ = Kind::kOwn;
    lastWrite_ = win32::FromSystemTime(st);
    lastWriteUtc_ = win32::UtcMilliseconds(info.ftLastWriteTime);
  }
}

PrivateFile::~PrivateFile() {
  if (Valid(H(handle_))) ::CloseHandle(H(handle_));
}

bool PrivateFile::ReadAll(std::string* out, std::size_t limit) {
  if (kind_ != Kind::kOwn || out == nullptr) return false;
  if (win32::ReadToEnd(H(handle_), out, limit)) return true;
  error_ = win32::SystemErrorText(::GetLastError());
  return false;
}

PrivateWrite WritePrivateFileDurably(const std::string& path,
                                     const std::string& content, bool replace,
                                     std::string* error) {
  auto failed = [&](DWORD code) {
    if (error) *error = win32::SystemErrorText(code);
    return PrivateWrite::kFailed;
  };
  FaultPoint("before file create");
  HANDLE file = CreateNew(path);
  if (!Valid(file) && (::GetLastError() == ERROR_FILE_EXISTS ||
                       ::GetLastError() == ERROR_ALREADY_EXISTS)) {
    if (!replace) return PrivateWrite::kExists;
    // DeleteFile removes a symbolic link itself and refuses a folder.
    FaultPoint("before file delete");
    if (!::DeleteFileA(path.c_str())) return failed(::GetLastError());
    file = CreateNew(path);
  }
  if (!Valid(file)) return failed(::GetLastError());
  FaultPoint("before file write");
  DWORD code = win32::WriteAll(file, content) ? 0 : ::GetLastError();
  FaultPoint("before file flush");
  if (code == 0 && !::FlushFileBuffers(file)) code = ::GetLastError();
  if (!::CloseHandle(file) && code == 0) code = ::GetLastError();
  FaultPoint("after file flush");
  if (code != 0) {
    // Half a file: gone, so that no later look takes it for a stored one.
    ::DeleteFileA(path.c_str());
    return failed(code);
  }
  TryFlushFolderOf(path);
  return PrivateWrite::kWritten;
}

bool IsOwnFileNamedExactly(const std::string& path) {
  if (PrivateFile(path).kind() != PrivateFile::Kind::kOwn) return false;
  // The name as the file system keeps it: names that differ in letter case
  // only reach the same file, which may be another order's.
  WIN32_FIND_DATAA found;
  HANDLE search = ::FindFirstFileA(path.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  ::FindClose(search);
  const size_t sep = path.find_last_of("\\/");
  const std::string name =
      sep == std::string::npos ? path : path.substr(sep + 1);
  return name == found.cFileName;
}

bool MoveOwnFile(const std::string& from, const std::string& to) {
  if (!IsOwnFileNamedExactly(from)) return false;
  // Without MOVEFILE_REPLACE_EXISTING nothing at to is replaced.
  return ::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

bool ForEachFileIn(const std::string& folder, const std::string& prefix,
                   const std::string& suffix, std::size_t limit,
                   const std::function<void(std::int64_t)>& visit) {
  WIN32_FIND_DATAA found;
  const std::string pattern = folder + prefix + "*" + suffix;
  HANDLE search = ::FindFirstFileA(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE)
    return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  std::size_t seen = 0;
  bool whole = true;
  do {
    if (++seen > limit) {
      whole = false;
      break;
    }
    const std::string name = found.cFileName;
    // The pattern also meets short 8.3 names and longer suffixes.
    if (name.size() < prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        (found.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    visit(win32::UtcMilliseconds(found.ftLastWriteTime));
  } while (::FindNextFileA(search, &found));
  ::FindClose(search);
  return whole;
}

bool IsAbsoluteFolder(const std::string& folder) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  if (folder.size() >= 3 && folder[1] == ':' && sep(folder[2]))
    return (folder[0] >= 'A' && folder[0] <= 'Z') ||
           (folder[0] >= 'a' && folder[0] <= 'z');
  return folder.size() >= 3 && sep(folder[0]) && sep(folder[1]) &&
         !sep(folder[2]);
}

bool CreatePrivateFolders(const std::string& folder) {
  return CreateFolders(folder);
}

std::string PrivateTemporaryFolder(bool* ok, std::string* earlier) {
  if (earlier) earlier->clear();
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
