// The names in one folder, read a few at a time, so that a caller can spread
// a walk over a large folder across many calls.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class FolderScan {
 public:
  // folder ends with the platform's separator. A folder that cannot be
  // opened reads as empty.
  explicit FolderScan(const std::string& folder);
  ~FolderScan();
  FolderScan(const FolderScan&) = delete;
  FolderScan& operator=(const FolderScan&) = delete;

  // The next entry's name ("." and ".." skipped); false at the end.
  bool Next(std::string* name);

 private:
  std::intptr_t handle_;
  [[maybe_unused]] bool pending_ = false;  // Windows: the first name is read
  std::string first_;
};

}  // namespace platform
