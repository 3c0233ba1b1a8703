// Entries a local user might plant where the module keeps its files, and
// what the module's files look like on disk. POSIX only but for
// MakeLinkOnAnyTarget: on Windows the others return false and the tests that
// need them skip.
#pragma once

#include <functional>
#include <string>

bool MakeSymbolicLink(const std::string& target, const std::string& link);
// A link on both targets: a symbolic link on POSIX, a symbolic-link reparse
// point on Windows (false where the system makes none).
bool MakeLinkOnAnyTarget(const std::string& target, const std::string& link,
                         bool toFolder);
bool MakeFifo(const std::string& path);
// With a reader waiting on the FIFO at path, runs write and tells whether
// any byte reached the reader: 1 yes, 0 no, -1 when no reader could open.
int FifoReaderGets(const std::string& path, const std::function<void()>& write);
// Gives path (not what it points to) to another user; needs root.
bool GiveToAnotherUser(const std::string& path);
// Permission bits and whether the entry is a regular file or folder of this
// process's user, not following a link.
bool OwnEntryMode(const std::string& path, unsigned* mode);
bool IsSymbolicLink(const std::string& path);
bool RunsAsRoot();
std::string UserIdText();

// A file held open by another program that shares nothing with other opens
// (Windows); on POSIX opens deny nothing and IsHeld() is false.
class FileHeldExclusively {
 public:
  explicit FileHeldExclusively(const std::string& path);
  ~FileHeldExclusively();
  FileHeldExclusively(const FileHeldExclusively&) = delete;
  FileHeldExclusively& operator=(const FileHeldExclusively&) = delete;
  bool IsHeld() const { return handle_ != -1; }

 private:
  long long handle_ = -1;
};
// Takes away the owner's read permission (POSIX; root reads all the same).
bool DenyReading(const std::string& path);
// The largest file this process may write, for one scope (POSIX, with the
// signal a longer write raises ignored); IsSet() false where there is none.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(unsigned long long bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
  bool IsSet() const { return set_; }

 private:
  bool set_ = false;
  unsigned long long saved_[2] = {0, 0};
};
