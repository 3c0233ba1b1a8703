/*
 * Walks the names in a folder one by one: FindFirstFileA opens the search and already returns an
 * entry, so the constructor keeps that name and Next uses it up before it asks FindNextFileA for
 * more.
 */
#include <windows.h>

#include <cstring>

#include "platform/folder_scan.h"

namespace platform {

namespace {
HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
}  // namespace

FolderScan::FolderScan(const std::string& folder) {
  WIN32_FIND_DATAA found;
  // The star is appended as it is, so folder must end with a separator.
  HANDLE h = ::FindFirstFileA((folder + "*").c_str(), &found);
  handle_ = reinterpret_cast<std::intptr_t>(h);
  if (h != INVALID_HANDLE_VALUE) {
    pending_ = true;
    first_ = found.cFileName;
  }
}

FolderScan::~FolderScan() {
  if (H(handle_) != INVALID_HANDLE_VALUE) ::FindClose(H(handle_));
}

bool FolderScan::Next(std::string* name) {
  if (H(handle_) == INVALID_HANDLE_VALUE) return false;
  for (;;) {
    std::string candidate;
    if (pending_) {
      pending_ = false;
      candidate = std::move(first_);
    } else {
      WIN32_FIND_DATAA found;
      if (!::FindNextFileA(H(handle_), &found)) return false;
      candidate = found.cFileName;
    }
    if (candidate == "." || candidate == "..") continue;
    *name = std::move(candidate);
    return true;
  }
}

}  // namespace platform
