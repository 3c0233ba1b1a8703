#include "module/order_attempt.h"

#include <utility>

#include "module/settings.h"
#include "platform/platform.h"
#include "platform/private_file.h"
#include "switch/transaction_request.h"
#include "util/day_count.h"

namespace {

RecoveryCheck Failure(const std::string& problem) {
  RecoveryCheck check;
  check.ok = false;
  check.problem = problem;
  return check;
}

}  // namespace

OrderAttempt::OrderAttempt(const std::string& orderNumber)
    : orderNumber_(orderNumber), folder_(RecoveryFolder()) {
  if (folder_.empty()) {
    problem_ =
        "Could not make a private temporary folder for the purchase recovery "
        "file";
    return;
  }
  path_ = RecoveryFilePath(folder_, orderNumber);
  if (path_.empty()) {
    problem_ = "Could not write the purchase recovery file " + folder_ +
               RecoveryFileBaseName(orderNumber);
    return;
  }
  // The file's own name: whatever names one file locks one byte.
  const std::string name = path_.substr(folder_.size());
  const std::string lockFile = folder_ + kOrderLockFileName;
  using State = platform::NameLock::State;
  lock_.emplace(lockFile, name);
  // The one place a missing folder is made: before the file needs it.
  if (lock_->state() == State::kFailed &&
      platform::CreatePrivateFolders(folder_))
    lock_.emplace(lockFile, name);
  switch (lock_->state()) {
    case State::kHeld:
      break;
    case State::kBusy:
      problem_ = "A purchase for this order is in progress; nothing was posted";
      break;
    case State::kFailed:
      // Mostly a folder that cannot hold the recovery file either.
      problem_ = "Could not write the purchase recovery file " + path_ +
                 " (its lock file " + kOrderLockFileName +
                 " could not be locked)";
      break;
  }
}

RecoveryCheck OrderAttempt::Store(const std::string& envelope) {
  WriteModuleLog("Creating Request Backup for FailOver Check");
  if (platform::WritePrivateFileDurably(path_, envelope, true) !=
      platform::PrivateWrite::kWritten)
    return Failure("Could not write the purchase recovery file " + path_);
  return RecoveryCheck();
}

RecoveryCheck OrderAttempt::Check(const tRetailPosTransactionRequest& request) {
  RecoveryCheck check;
  const std::string envelope = request.BuildStatusEnvelope();

  // Most calls start a new order: the file is created without a look first,
  // which would cost a second search of a large folder. On the disk before
  // the transact goes out, so that a till that stops after the post finds it
  // on its next attempt.
  using platform::PrivateWrite;
  const PrivateWrite created =
      platform::WritePrivateFileDurably(path_, envelope, false);
  if (created != PrivateWrite::kExists) {
    WriteModuleLog("Creating Request Backup for FailOver Check");
    return created == PrivateWrite::kWritten
               ? check
               : Failure("Could not write the purchase recovery file " + path_);
  }

  {
    platform::PrivateFile file(path_);
    using Kind = platform::PrivateFile::Kind;
    if (file.kind() == Kind::kOwn || file.kind() == Kind::kForeign) {
      WriteModuleLog("Backup file Found. Checking Previous Transaction");
      const bool stale =
          file.kind() == Kind::kOwn &&
          MinutesBetween(platform::Now(), file.LastWriteTime()) >=
              kRecoveryFileMaxAgeMinutes;
      // Only the module's own status enquiry is ever posted: a link, a
      // FIFO or any other text of that name counts as corrupt.
      std::string stored;
      if (file.kind() == Kind::kOwn &&
          !file.ReadAll(&stored, kRecoveryFileMaxBytes))
        return Failure("Could not read the purchase recovery file " + path_);
      std::string id;
      if (stored.size() <= kRecoveryFileMaxBytes &&
          IsUsableRecoveryText(stored))
        id = StoredEnquiryTransactionId(stored);
      if (!id.empty()) {
        check.pending = true;
        check.stale = stale;
        check.storedText = std::move(stored);
        check.storedTransactionId = std::move(id);
        check.storedAt = file.LastWriteTime();
        if (stale)
          WriteModuleLog(
              "Backup file is too old. Checking Previous Transaction before a "
              "new one");
      } else {
        WriteModuleLog(
            stale ? "Backup file is too old. Ignoring and Trying new "
                    "Transaction"
                  : "Backup file seems corrupt. Ignoring and Trying new "
                    "Transaction");
      }
    }
  }
  return check.pending ? check : Store(envelope);
}

RecoveryCheck OrderAttempt::StoreNew(
    const tRetailPosTransactionRequest& request) {
  WriteModuleLog("Backup file is too old. Ignoring and Trying new Transaction");
  return Store(request.BuildStatusEnvelope());
}

void OrderAttempt::Settle() {
  if (!path_.empty()) platform::DeleteFile(path_);
}
