#include "module/recovery_file.h"

#include <cstring>

#include "module/day_count.h"
#include "module/settings.h"
#include "platform/platform.h"
#include "platform/temp_folder.h"
#include "switch/transaction_request.h"

namespace {

bool KeptInFileName(unsigned char c) {
  if (c < 0x20 || c > 0x7E) return false;
  return std::strchr("\\/:*?\"<>|%", c) == nullptr;
}

RecoveryCheck Failure(const std::string& problem) {
  RecoveryCheck check;
  check.ok = false;
  check.problem = problem;
  return check;
}

}  // namespace

std::string RecoveryFolder() {
  std::string folder = Settings().recoveryFolder;
  if (folder.empty()) folder = platform::TemporaryFolder();
  const char delimiter = platform::PathDelimiter();
  if (folder.empty() || folder.back() != delimiter) folder += delimiter;
  return folder;
}

std::string RecoveryFileBaseName(const std::string& orderNumber) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name = "AOOLLP18723_";
  for (char ch : orderNumber) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeptInFileName(c)) {
      name += ch;
    } else {
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 0x0F];
    }
  }
  return name + ".cfx";
}

std::string RecoveryFileName(const std::string& orderNumber) {
  return RecoveryFolder() + RecoveryFileBaseName(orderNumber);
}

bool IsUsableRecoveryText(const std::string& content) {
  return !content.empty() && content.front() != '\0' && content.back() != '\0';
}

RecoveryCheck CheckRecoveryFile(const std::string& orderNumber,
                                const tRetailPosTransactionRequest& request) {
  RecoveryCheck check;
  const std::string path = RecoveryFileName(orderNumber);
  if (platform::FileExists(path)) {
    WriteModuleLog("Backup file Found. Checking Previous Transaction");
    platform::LocalTime written;
    if (!platform::FileLastWriteTime(path, &written))
      return Failure("Could not read the purchase recovery file " + path);
    if (MinutesBetween(platform::Now(), written) < kRecoveryFileMaxAgeMinutes) {
      std::string stored;
      if (!platform::ReadWholeFile(path, &stored))
        return Failure("Could not read the purchase recovery file " + path);
      if (IsUsableRecoveryText(stored)) {
        check.pending = true;
        check.storedText = std::move(stored);
      } else {
        WriteModuleLog(
            "Backup file seems corrupt. Ignoring and Trying new Transaction");
      }
    } else {
      WriteModuleLog(
          "Backup file is too old. Ignoring and Trying new Transaction");
    }
  }
  if (!check.pending) {
    WriteModuleLog("Creating Request Backup for FailOver Check");
    // On the disk before the transact goes out: a till that stops after the
    // post must find the file on its next attempt.
    if (!platform::WriteFileDurably(path, request.BuildStatusEnvelope()))
      return Failure("Could not write the purchase recovery file " + path);
  }
  return check;
}

void DeleteRecoveryFile(const std::string& orderNumber) {
  platform::DeleteFile(RecoveryFileName(orderNumber));
}
