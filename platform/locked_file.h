// A small file that one holder at a time reads and rewrites, in this process
// or another: the holder locks the whole file, and the system drops the lock
// when the holder's process ends, so a killed holder never blocks the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class LockedFile {
 public:
  // Opens path, creating it readable by its owner only when it is missing
  // (a link, a folder or another user's file there is not used), and locks
  // it, waiting up to waitMs while another holder has it.
  LockedFile(const std::string& path, int waitMs);
  ~LockedFile();
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  bool IsHeld() const { return held_; }
  // The open failed because the file's folder does not exist.
  bool FolderMissing() const { return folderMissing_; }
  // The whole content, at most limit bytes of it.
  bool Read(std::string* out, std::size_t limit);
  // content in place of what the file held.
  bool Replace(const std::string& content);

 private:
  std::intptr_t handle_;
  bool held_ = false;
  bool folderMissing_ = false;
};

}  // namespace platform
