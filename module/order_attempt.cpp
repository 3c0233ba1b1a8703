#include "module/order_attempt.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "module/settings.h"
#include "platform/platform.h"
#include "platform/private_file.h"
#include "switch/transaction_request.h"
#include "xml/traffic_mask.h"

namespace {

// Its outcome is the order's: a second sale would charge the card again.
constexpr char kBusy[] =
    "A purchase for this order is in progress in another call, and its "
    "outcome is this order's: wait for it and ask with QueryPurchase; do "
    "not start the sale again. Nothing was posted";
// A folder of more files than this is counted in part at initialisation.
constexpr size_t kMostEntriesCounted = 100000;

RecoveryCheck Failure(const std::string& problem) {
  RecoveryCheck check;
  check.ok = false;
  check.problem = problem;
  return check;
}

std::string WithError(const std::string& what, const std::string& error) {
  return error.empty() ? what : what + ": " + error;
}

std::string UtcDateText(std::int64_t utc) {
  const platform::LocalTime t = platform::LocalTimeAt(utc);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", t.year, t.month,
                t.day, t.hour, t.minute);
  return text;
}

}  // namespace

bool IsStaleRecoveryFile(std::int64_t nowUtc, std::int64_t writtenUtc) {
  return nowUtc - writtenUtc >= kRecoveryFileMaxAgeMinutes * 60000LL;
}

void LogKeptRecoveryFiles() {
  const std::string& configured = Settings().recoveryFolder;
  if (!configured.empty() && !platform::IsAbsoluteFolder(configured)) {
    WriteModuleLog("Recovery folder " + configured +
                   " is not a full path: purchases are refused");
    return;
  }
  const std::string folder = RecoveryFolder();
  if (folder.empty()) return;
  size_t kept = 0;
  std::int64_t oldest = 0;
  const bool whole = platform::ForEachFileIn(
      folder, "AOOLLP18723_", ".cfx", kMostEntriesCounted,
      [&](std::int64_t written) {
        oldest = kept == 0 ? written : std::min(oldest, written);
        ++kept;
      });
  std::string line = "Recovery files kept in " + folder + ": " +
                     (whole ? "" : "at least ") + std::to_string(kept);
  if (kept > 0) line += ", the oldest written " + UtcDateText(oldest);
  WriteModuleLog(line);
}

OrderAttempt::OrderAttempt(const std::string& orderNumber) {
  std::string earlierFolder;
  folder_ = RecoveryFolder(&earlierFolder);
  if (folder_.empty()) {
    problem_ =
        "Could not make a private temporary folder for the purchase recovery "
        "file";
    return;
  }
  // A relative folder moves with the process's current directory, and a
  // till started from elsewhere would not find its files.
  if (!platform::IsAbsoluteFolder(folder_)) {
    problem_ = "The purchase recovery folder " + folder_ +
               " is not a full path; nothing was stored or posted";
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
  if (!Lock(lock_, name)) return;

  // Earlier versions named an upper-case order's file plainly where names
  // ignore case, and kept files in a shared TMP itself.
  const std::string plain = RecoveryFileBaseName(
      orderNumber, platform::MaxFileNameLength(folder_), false);
  if (plain != name && !HoldsCardData(orderNumber))
    earlier_.push_back({folder_ + plain, true});
  if (!earlierFolder.empty()) {
    const std::string old = RecoveryFilePath(earlierFolder, orderNumber);
    if (!old.empty()) earlier_.push_back({old, false});
  }
}

bool OrderAttempt::Lock(std::optional<platform::NameLock>& lock,
                        const std::string& name) {
  const std::string lockFile = folder_ + kOrderLockFileName;
  using State = platform::NameLock::State;
  lock.emplace(lockFile, name);
  // The one place a missing folder is made: before the file needs it.
  if (lock->state() == State::kFailed &&
      platform::CreatePrivateFolders(folder_))
    lock.emplace(lockFile, name);
  switch (lock->state()) {
    case State::kHeld:
      return true;
    case State::kBusy:
      problem_ = kBusy;
      break;
    case State::kFailed:
      // Mostly a folder that cannot hold the recovery file either.
      problem_ = "Could not write the purchase recovery file " + path_ +
                 " (its lock file " + kOrderLockFileName +
                 " could not be locked)";
      break;
  }
  lock.reset();
  return false;
}

bool OrderAttempt::TakeEarlierFile() {
  for (const EarlierPlace& place : earlier_) {
    if (!platform::IsOwnFileNamedExactly(place.path)) continue;
    // Held for the rest of the call, as its own name's lock is.
    if (place.ownLock && !earlierLock_ &&
        !Lock(earlierLock_, place.path.substr(folder_.size())))
      return false;
    if (platform::MoveOwnFile(place.path, path_)) return true;
  }
  return true;
}

RecoveryCheck OrderAttempt::Store(const std::string& envelope) {
  WriteModuleLog("Creating Request Backup for FailOver Check");
  std::string error;
  if (platform::WritePrivateFileDurably(path_, envelope, true, &error) !=
      platform::PrivateWrite::kWritten)
    return Failure(
        WithError("Could not write the purchase recovery file " + path_, error));
  return RecoveryCheck();
}

RecoveryCheck OrderAttempt::Check(const tRetailPosTransactionRequest& request) {
  const std::string envelope = request.BuildStatusEnvelope();
  if (!TakeEarlierFile()) return Failure(problem_);

  // Most calls start a new order: the file is created without a look first,
  // which would cost a second search of a large folder. On the disk before
  // the transact goes out, so that a till that stops after the post finds it
  // on its next attempt. A file that could not be written whole is gone
  // again, so this call never meets its own half file.
  using platform::PrivateWrite;
  std::string error;
  const PrivateWrite created =
      platform::WritePrivateFileDurably(path_, envelope, false, &error);
  if (created != PrivateWrite::kExists) {
    WriteModuleLog("Creating Request Backup for FailOver Check");
    return created == PrivateWrite::kWritten
               ? RecoveryCheck()
               : Failure(WithError(
                     "Could not write the purchase recovery file " + path_,
                     error));
  }

  // Closed before a replacement: Windows cannot create a file of the name
  // while the old one is still open.
  std::optional<RecoveryCheck> kept = LookAtKeptFile();
  return kept ? *kept : Store(envelope);
}

std::optional<RecoveryCheck> OrderAttempt::LookAtKeptFile() {
  platform::PrivateFile file(path_);
  using Kind = platform::PrivateFile::Kind;
  if (file.kind() == Kind::kAbsent || file.kind() == Kind::kFolder)
    return std::nullopt;
  WriteModuleLog("Backup file Found. Checking Previous Transaction");
  // Only what was read whole can be corrupt: a file the system fails to
  // open, look at or read may hold an attempt that stands.
  const std::string unread = "Could not read the purchase recovery file " + path_;
  if (file.kind() == Kind::kUnreadable)
    return Failure(WithError(unread, file.error()));
  // Only the module's own status enquiry is ever posted: a link, a FIFO or
  // another user's file of that name counts as corrupt.
  std::string stored;
  const bool own = file.kind() == Kind::kOwn;
  if (own && !file.ReadAll(&stored, kRecoveryFileMaxBytes))
    return Failure(WithError(unread, file.error()));
  const bool stale =
      own && IsStaleRecoveryFile(platform::SystemClockUtc(), file.LastWriteUtc());
  std::string id;
  if (stored.size() <= kRecoveryFileMaxBytes && IsUsableRecoveryText(stored))
    id = StoredEnquiryTransactionId(stored);
  if (id.empty()) {
    WriteModuleLog(
        stale ? "Backup file is too old. Ignoring and Trying new Transaction"
              : "Backup file seems corrupt. Ignoring and Trying new "
                "Transaction");
    return std::nullopt;
  }
  RecoveryCheck check;
  check.pending = true;
  check.stale = stale;
  check.storedText = std::move(stored);
  check.storedTransactionId = std::move(id);
  check.storedAt = file.LastWriteTime();
  if (stale)
    WriteModuleLog(
        "Backup file is too old. Checking Previous Transaction before a new "
        "one");
  return check;
}

RecoveryCheck OrderAttempt::StoreNew(
    const tRetailPosTransactionRequest& request) {
  WriteModuleLog("Backup file is too old. Ignoring and Trying new Transaction");
  return Store(request.BuildStatusEnvelope());
}

void OrderAttempt::Settle() {
  if (!path_.empty()) platform::DeleteFile(path_);
}
