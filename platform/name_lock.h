// Exclusive advisory locks on names, kept in one lock file: a name is locked
// at a byte of that file chosen by a hash of the name. A second holder, in
// this process or another, is refused at once rather than made to wait, and
// the system drops a lock when its holder's process ends, so a killed holder
// never leaves a name locked.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

class NameLock {
 public:
  enum class State {
    kHeld,    // this object holds the name until it goes
    kBusy,    // another holder has the name (or one of the same hash)
    kFailed,  // the lock file could not be opened or locked
  };

  // Opens lockFile, creating it readable by its owner only when it is
  // missing (a link, folder or another user's file there is not used), and
  // locks name in it. Names compare as the platform's file names do: on
  // Windows regardless of ASCII letter case.
  NameLock(const std::string& lockFile, const std::string& name);
  ~NameLock();
  NameLock(const NameLock&) = delete;
  NameLock& operator=(const NameLock&) = delete;

  State state() const { return state_; }

 private:
  std::intptr_t handle_;
  std::uint64_t offset_ = 0;
  State state_ = State::kFailed;
};

// The byte of the lock file that locks a name already folded as the platform
// compares names: below 2^62, so that two names meet only by a 62-bit hash
// collision.
std::uint64_t NameLockOffset(const std::string& foldedName);

}  // namespace platform
