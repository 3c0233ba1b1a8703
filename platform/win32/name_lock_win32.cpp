// LockFileEx on a handle of the lock file: locks of two handles conflict
// within one process too, and the system drops a handle's locks when its
// process ends. The file is opened without delete sharing, so it cannot be
// replaced while anyone holds it open.
#include <windows.h>

#include "platform/name_lock.h"
#include "platform/win32/win32_files.h"

namespace platform {

namespace {

HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// File names compare regardless of case; the names locked here are ASCII.
std::string Folded(std::string name) {
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

}  // namespace

NameLock::NameLock(const std::string& lockFile, const std::string& name)
    : handle_(reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
  HANDLE h = ::CreateFileA(
      lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  if (!win32::IsPlainDiskFile(h)) {
    ::CloseHandle(h);
    return;
  }
  offset_ = NameLockOffset(Folded(name));
  OVERLAPPED at = At(offset_);
  if (::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                   0, &at)) {
    handle_ = reinterpret_cast<std::intptr_t>(h);
    state_ = State::kHeld;
    return;
  }
  state_ =
      ::GetLastError() == ERROR_LOCK_VIOLATION ? State::kBusy : State::kFailed;
  ::CloseHandle(h);
}

NameLock::~NameLock() {
  HANDLE h = H(handle_);
  if (h == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at = At(offset_);
  ::UnlockFileEx(h, 0, 1, 0, &at);
  ::CloseHandle(h);
}

}  // namespace platform
