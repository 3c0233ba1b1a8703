/*
 * Special file kinds for the tests on Windows: it makes symbolic links through the Win32 API and
 * holds a file open without sharing for as long as an object lives. The remaining helpers leave
 * the system alone and answer at once with false, an empty text or -1.
 */
#include <windows.h>

#include "tests/support/file_kinds.h"

bool MakeLinkOnAnyTarget(const std::string& target, const std::string& link,
                         bool toFolder) {
  // Without the privilege when the system allows it (developer mode).
  const DWORD flags = (toFolder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;
  // Wine 8 says yes and makes nothing: only a reparse point counts.
  if (!::CreateSymbolicLinkA(link.c_str(), target.c_str(), flags)) return false;
  const DWORD attributes = ::GetFileAttributesA(link.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool MakeSymbolicLink(const std::string&, const std::string&) { return false; }
bool MakeFifo(const std::string&) { return false; }
// The callback is never run here; -1 is the whole answer.
int FifoReaderGets(const std::string&, const std::function<void()>&) {
  return -1;
}
bool GiveToAnotherUser(const std::string&) { return false; }
bool OwnEntryMode(const std::string&, unsigned*) { return false; }
bool IsSymbolicLink(const std::string&) { return false; }
bool RunsAsRoot() { return false; }
std::string UserIdText() { return std::string(); }

FileHeldExclusively::FileHeldExclusively(const std::string& path) {
  // Share mode 0 makes other opens of the file fail while this handle is open, and OPEN_EXISTING
  // keeps a missing file from being created.
  HANDLE h = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
  if (h != INVALID_HANDLE_VALUE)
    handle_ = static_cast<long long>(reinterpret_cast<std::intptr_t>(h));
}

FileHeldExclusively::~FileHeldExclusively() {
  // INVALID_HANDLE_VALUE is -1 as a number, so -1 means there is nothing to close.
  if (handle_ != -1)
    ::CloseHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle_)));
}

bool DenyReading(const std::string&) { return false; }

ScopedFileSizeLimit::ScopedFileSizeLimit(unsigned long long) {}
ScopedFileSizeLimit::~ScopedFileSizeLimit() {}
