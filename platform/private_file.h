// Files that only this user's module may have written: looked at without
// following a symbolic link (a reparse point on Windows), created readable by
// their owner only. The purchase recovery file is one; what it holds is
// posted to the switch, so nothing planted beside it may pass for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace platform {

// A file opened for reading as it stands at a path, never through a link, and
// without waiting on a FIFO. What was checked is what is read: the handle
// stays open until the object goes.
class PrivateFile {
 public:
  enum class Kind {
    kAbsent,   // nothing of that name
    kFolder,   // a folder of that name: no file
    kOwn,      // a regular file (on POSIX owned by this process's user)
    kForeign,  // a link, FIFO, device, another user's or unreadable file
  };

  explicit PrivateFile(const std::string& path);
  ~PrivateFile();
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;

  Kind kind() const { return kind_; }
  // Both only for kOwn. ReadAll stops once more than limit bytes are in,
  // so a file of any size costs at most that much memory.
  const LocalTime& LastWriteTime() const { return lastWrite_; }
  bool ReadAll(std::string* out,
               std::size_t limit = static_cast<std::size_t>(-1));

 private:
  std::intptr_t handle_;
  Kind kind_ = Kind::kAbsent;
  LocalTime lastWrite_;
};

enum class PrivateWrite {
  kWritten,  // content is on the disk, file and folder entry
  kExists,   // something stands at path and was left alone
  kFailed,   // could not be created or written (errno / GetLastError)
};

// Creates path as a new file readable by its owner only, writes content and
// makes file and folder entry durable. With replace, whatever non-folder
// entry stands there first (a link itself, never its target) is removed;
// without it, an existing entry is reported and left alone, which costs one
// lookup where the caller would otherwise look first.
PrivateWrite WritePrivateFileDurably(const std::string& path,
                                     const std::string& content, bool replace);

// Creates folder and its missing parents; on POSIX the ones it creates get
// mode 0700. True when folder then is a folder (a link to one counts).
bool CreatePrivateFolders(const std::string& folder);

// Where private files go when no folder is configured: on Windows the TMP
// variable exactly (empty when unset); on POSIX TMP when set and not empty,
// else a folder of this user's below TMPDIR (or /tmp), "MavonKestraSwitch-"
// and the user id, created mode 0700 and checked to be a real folder owned
// by the user with no access for others. Ends without a separator. Empty
// with *ok false when that folder cannot be made safe.
std::string PrivateTemporaryFolder(bool* ok);

// The longest file name that can be created in folder (which ends with a
// separator): a name of at most 255 bytes within a whole path the system
// takes (on Windows the ANSI file functions' MAX_PATH, on POSIX PATH_MAX).
// 0 when not even that fits.
size_t MaxFileNameLength(const std::string& folder);

// True when file names that differ only in letter case name one file
// (Windows).
bool FileNamesIgnoreCase();

}  // namespace platform
