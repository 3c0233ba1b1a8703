/*
 * Walks one folder through a directory stream held as an integer, 0 when opendir failed, from
 * construction to destruction.
 */
#include <dirent.h>

#include <cstring>

#include "platform/folder_scan.h"

namespace platform {

namespace {
DIR* D(std::intptr_t handle) { return reinterpret_cast<DIR*>(handle); }
}  // namespace

FolderScan::FolderScan(const std::string& folder)
    : handle_(reinterpret_cast<std::intptr_t>(::opendir(folder.c_str()))) {}

FolderScan::~FolderScan() {
  if (handle_) ::closedir(D(handle_));
}

bool FolderScan::Next(std::string* name) {
  if (!handle_) return false;
  // readdir also returns null on an error, so a failed read ends the scan like the last entry.
  while (const dirent* entry = ::readdir(D(handle_))) {
    if (std::strcmp(entry->d_name, ".") == 0 ||
        std::strcmp(entry->d_name, "..") == 0)
      continue;
    *name = entry->d_name;
    return true;
  }
  return false;
}

}  // namespace platform
