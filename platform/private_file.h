// Files that only this user's module may have written: looked at without
// following a symbolic link (a reparse point on Windows), created readable by
// their owner only. The purchase recovery file is one; what it holds is
// posted to the switch, so nothing planted beside it may pass for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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
    kForeign,  // a link, FIFO, device or another user's file
    kUnreadable,  // something there could not be opened or looked at
  };

  explicit PrivateFile(const std::string& path);
  ~PrivateFile();
  PrivateFile(const PrivateFile&) = delete;
  PrivateFile& operator=(const PrivateFile&) = delete;

  Kind kind() const { return kind_; }
  // The system's words for what failed: the open or look of kUnreadable, or
  // the last ReadAll that returned false.
  const std::string& error() const { return error_; }
  // Only for kOwn. The last write as the file system keeps it: local time,
  // and milliseconds since 1970-01-01 00:00 UTC. ReadAll stops once more
  // than limit bytes are in, so a file of any size costs at most that much
  // memory.
  const LocalTime& LastWriteTime() const { return lastWrite_; }
  std::int64_t LastWriteUtc() const { return lastWriteUtc_; }
  bool ReadAll(std::string* out,
               std::size_t limit = static_cast<std::size_t>(-1));

 private:
  std::intptr_t handle_;
  Kind kind_ = Kind::kAbsent;
  LocalTime lastWrite_;
  std::int64_t lastWriteUtc_ = 0;
  std::string error_;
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
// lookup where the caller would otherwise look first. When a step after the
// create fails, the new file is removed again where the system lets it, so
// that no part of it passes for a stored file; *error (when given) says
// what failed.
PrivateWrite WritePrivateFileDurably(const std::string& path,
                                     const std::string& content, bool replace,
                                     std::string* error = nullptr);

// A regular file of this user's reached without a link, whose name the file
// system keeps exactly as path spells it (letter case included).
bool IsOwnFileNamedExactly(const std::string& path);
// Moves from to to, when from is such a file and nothing stands at to.
// True when it moved.
bool MoveOwnFile(const std::string& from, const std::string& to);

// Visits the regular files of folder whose names begin with prefix and end
// with suffix, at most limit entries of the folder looked at; each with its
// last write (milliseconds since 1970, UTC). False when the folder could not
// be read or the limit cut the walk short.
bool ForEachFileIn(const std::string& folder, const std::string& prefix,
                   const std::string& suffix, std::size_t limit,
                   const std::function<void(std::int64_t lastWriteUtc)>& visit);

// A folder path that names the same folder whatever the current directory:
// on POSIX one that starts with '/', on Windows a drive's root ("C:\") or
// a share ("\\server\").
bool IsAbsoluteFolder(const std::string& folder);

// Creates folder and its missing parents; on POSIX the ones it creates get
// mode 0700. True when folder then is a folder (a link to one counts).
bool CreatePrivateFolders(const std::string& folder);

// Where private files go when no folder is configured: on Windows the TMP
// variable exactly (empty when unset). On POSIX TMP when set and not empty,
// else TMPDIR likewise, else /tmp; no link. TMP itself serves when it is a
// folder of this user's that no one else may write to; a folder others may
// write to serves only when it is sticky, and then through a folder of this
// user's below it, "MavonKestraSwitch-" and the user id, created mode 0700
// and checked to be a real folder owned by the user with no access for
// others (TMPDIR and /tmp always go through it). Ends without a separator.
// Empty with *ok false when no such folder can be had. *earlier (when given)
// is the sticky TMP itself when its private folder serves, where an earlier
// version kept its files; empty otherwise.
std::string PrivateTemporaryFolder(bool* ok, std::string* earlier = nullptr);

// The longest file name that can be created in folder (which ends with a
// separator): a name of at most 255 bytes within a whole path the system
// takes (on Windows the ANSI file functions' MAX_PATH, on POSIX PATH_MAX).
// 0 when not even that fits.
size_t MaxFileNameLength(const std::string& folder);

// True when file names that differ only in letter case name one file
// (Windows).
bool FileNamesIgnoreCase();

}  // namespace platform
