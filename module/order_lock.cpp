#include "module/order_lock.h"

#include "module/recovery_file.h"
#include "platform/private_file.h"

OrderLock::OrderLock(const std::string& orderNumber) {
  const std::string folder = RecoveryFolder();
  // The file's own name: whatever names one file locks one byte.
  const std::string path = RecoveryFileName(orderNumber);
  if (folder.empty() || path.size() <= folder.size() ||
      path.compare(0, folder.size(), folder) != 0)
    return;
  const std::string name = path.substr(folder.size());
  const std::string lockFile = folder + kOrderLockFileName;
  using State = platform::NameLock::State;
  lock_.emplace(lockFile, name);
  // A missing folder is made here, before the recovery file needs it.
  if (lock_->state() == State::kFailed &&
      platform::CreatePrivateFolders(folder))
    lock_.emplace(lockFile, name);
  switch (lock_->state()) {
    case State::kHeld:
      break;
    case State::kBusy:
      problem_ = "A purchase for this order is in progress; nothing was posted";
      break;
    case State::kFailed:
      // Mostly a folder that cannot hold the recovery file either.
      problem_ = "Could not write the purchase recovery file " + path +
                 " (its lock file " + kOrderLockFileName +
                 " could not be locked)";
      break;
  }
}
