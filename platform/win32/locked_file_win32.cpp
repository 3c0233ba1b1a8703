// LockFileEx over the whole range on a handle of the file: locks of two
// handles conflict within one process too.
#include <windows.h>

#include "platform/locked_file.h"
#include "platform/platform.h"
#include "platform/win32/win32_files.h"

namespace platform {

namespace {

HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// Sets busy only when the lock is refused, true if another handle holds a conflicting lock and
// false for other errors, which waiting would not cure.
bool TryLock(HANDLE h, bool* busy) {
  OVERLAPPED at = {};
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                   MAXDWORD, MAXDWORD, &at))
    return true;
  *busy = ::GetLastError() == ERROR_LOCK_VIOLATION;
  return false;
}

bool Rewind(HANDLE h) {
  LARGE_INTEGER zero = {};
  return ::SetFilePointerEx(h, zero, nullptr, FILE_BEGIN) != 0;
}

}  // namespace

LockedFile::LockedFile(const std::string& path, int waitMs)
    : handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
  HANDLE h = ::CreateFileA(
      path.c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    // OPEN_ALWAYS creates a missing file but not a missing folder, so the caller can tell that
    // case apart.
    folderMissing_ = ::GetLastError() == ERROR_PATH_NOT_FOUND;
    return;
  }
  if (!win32::IsPlainDiskFile(h)) {
    ::CloseHandle(h);
    return;
  }
  // Holders keep it for a read and a write: a short pause each time.
  for (int waited = 0;; ++waited) {
    bool busy = false;
    if (TryLock(h, &busy)) break;
    // waitMs counts pauses: 3 allows four tries with three pauses between them, 0 a single try.
    if (!busy || waited >= waitMs) {
      ::CloseHandle(h);
      return;
    }
    SleepMilliseconds(1);
  }
  // Stored only once the lock is held, so the destructor never unlocks a range this object did not
  // lock.
  handle_ = reinterpret_cast<std::intptr_t>(h);
  held_ = true;
}

LockedFile::~LockedFile() {
  HANDLE h = H(handle_);
  if (h == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at = {};
  ::UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &at);
  ::CloseHandle(h);
}

bool LockedFile::Read(std::string* out, std::size_t limit) {
  return held_ && Rewind(H(handle_)) && win32::ReadToEnd(H(handle_), out, limit);
}

bool LockedFile::Replace(const std::string& content) {
  // SetEndOfFile cuts at the file position, which the write has moved: 4 bytes over an old 10
  // leave 4.
  return held_ && Rewind(H(handle_)) && win32::WriteAll(H(handle_), content) &&
         ::SetEndOfFile(H(handle_)) != 0;
}

}  // namespace platform
