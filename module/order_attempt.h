// One purchase call's hold on its order: where the order's recovery file
// lies (worked out once), the lock that keeps a second call for the order
// out, and the file steps in the order the money depends on: the file is
// looked at and, when no earlier attempt is to be settled, stored before
// anything is posted; it is deleted last, after the caller has its answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "module/recovery_file.h"
#include "platform/name_lock.h"

class tRetailPosTransactionRequest;

// The lock file in each recovery folder. The order files all begin with
// "AOOLLP18723_", so it is never one of them.
inline constexpr char kOrderLockFileName[] = "AOOLLP18723.lock";

struct RecoveryCheck {
  bool ok = true;          // false: the file could not be written or read
  std::string problem;     // what went wrong, when !ok
  bool pending = false;    // an earlier attempt is to be settled
  bool stale = false;      // ... and its file is too old to settle alone
  std::string storedText;  // its stored status enquiry, when pending
  std::string storedTransactionId;  // the transaction it asks about
  platform::LocalTime storedAt;     // the file's last write, when pending
};

// Whether a file written at writtenUtc is too old to settle by itself at
// nowUtc (both milliseconds since 1970, UTC): its age is the difference of
// the two instants, so summer time never changes it, and a file from the
// future is fresh.
bool IsStaleRecoveryFile(std::int64_t nowUtc, std::int64_t writtenUtc);

// At initialisation: how many recovery files the folder keeps and when the
// oldest was written, in the module log; a very large folder is looked at
// only in part, and the line says so.
void LogKeptRecoveryFiles();

class OrderAttempt {
 public:
  // Works out the order's file and locks its name. problem() says why the
  // call may not go on: no folder, a name that does not fit, the lock held
  // by another call or not to be had.
  explicit OrderAttempt(const std::string& orderNumber);
  OrderAttempt(const OrderAttempt&) = delete;
  OrderAttempt& operator=(const OrderAttempt&) = delete;

  const std::string& problem() const { return problem_; }
  // The recovery folder, ending with a separator; where other files of the
  // installation's attempts belong.
  const std::string& folder() const { return folder_; }
  // The order's recovery file; empty when its name does not fit the folder.
  const std::string& path() const { return path_; }

  // Before the order's file is looked at (Check calls it; a query, which
  // never stores one, calls it itself): moves an earlier version's file of
  // the order to path() when none is there yet. False when one was there but
  // its lock was held by another call; problem() then says so.
  bool TakeEarlierFile();
  // Before the first post: looks for an earlier attempt of the order and,
  // when none is to be settled, stores the request's status enquiry durably.
  RecoveryCheck Check(const tRetailPosTransactionRequest& request);
  // A stale attempt's answer showed that nothing of it stands: the request's
  // enquiry replaces the file before the new attempt is posted.
  RecoveryCheck StoreNew(const tRetailPosTransactionRequest& request);
  // A final outcome was read and handed to the caller: the order is done.
  // What records the outcome beside the file goes here, before the file is
  // deleted; the deletion comes last and a failed one is not reported.
  void Settle();

 private:
  // Where an earlier version may have left this order's file: found there
  // only while the file is not at path_ (then moved to path_).
  struct EarlierPlace {
    std::string path;
    bool ownLock = false;  // its name locks apart from path_'s
  };

  RecoveryCheck Store(const std::string& envelope);
  // What a file found at path_ holds: an earlier attempt to settle, or a
  // failure; nullopt when it is to be replaced.
  std::optional<RecoveryCheck> LookAtKeptFile();
  bool Lock(std::optional<platform::NameLock>& lock, const std::string& name);

  std::string folder_;
  std::string path_;
  std::vector<EarlierPlace> earlier_;
  std::optional<platform::NameLock> lock_;
  std::optional<platform::NameLock> earlierLock_;
  std::string problem_;
};
