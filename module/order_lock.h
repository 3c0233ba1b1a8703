// One purchase per order at a time: a call holds its order's lock from
// before the recovery check until its file is deleted or kept, so a second
// call for the order and recovery folder, in this process or another, is
// refused instead of posting the same enquiry or a second transact.
#pragma once

#include <optional>
#include <string>

#include "platform/name_lock.h"

// The lock file in each recovery folder. The order files all begin with
// "AOOLLP18723_", so it is never one of them.
inline constexpr char kOrderLockFileName[] = "AOOLLP18723.lock";

class OrderLock {
 public:
  // Locks the order's recovery file name. Without a recovery folder, or
  // when the name does not fit in it, there is nothing to lock: the recovery
  // check reports that and posts nothing.
  explicit OrderLock(const std::string& orderNumber);
  OrderLock(const OrderLock&) = delete;
  OrderLock& operator=(const OrderLock&) = delete;

  // Why the call may not go on; empty when it may.
  const std::string& problem() const { return problem_; }

 private:
  std::optional<platform::NameLock> lock_;
  std::string problem_;
};
