#include "module/recovery_file.h"

#include <cstdint>
#include <cstring>

#include "module/day_count.h"
#include "module/settings.h"
#include "platform/platform.h"
#include "platform/private_file.h"
#include "switch/transaction_request.h"
#include "transport/soap_document.h"
#include "transport/traffic_mask.h"

namespace {

constexpr char kPrefix[] = "AOOLLP18723_";
constexpr char kSuffix[] = ".cfx";
constexpr char kHex[] = "0123456789ABCDEF";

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

// Two independent 64-bit FNV-1a hashes: 128 bits, so two order numbers that
// a POS hands over do not meet in one shortened name.
std::string HashText(const std::string& s) {
  std::uint64_t a = 14695981039346656037ULL, b = 0x9E3779B97F4A7C15ULL;
  for (unsigned char c : s) {
    a = (a ^ c) * 1099511628211ULL;
    b = (b ^ c) * 0x100000001B3ULL + 0x632BE59BD9B4E019ULL;
  }
  std::string out;
  for (std::uint64_t v : {a, b})
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 15];
  return out;
}

}  // namespace

std::string RecoveryFolder() {
  std::string folder = Settings().recoveryFolder;
  if (folder.empty()) {
    bool ok = false;
    folder = platform::PrivateTemporaryFolder(&ok);
    if (!ok) return std::string();
  }
  const char delimiter = platform::PathDelimiter();
  if (folder.empty() || folder.back() != delimiter) folder += delimiter;
  return folder;
}

std::string RecoveryFileBaseName(const std::string& orderNumber,
                                 size_t maxLength) {
  std::string escaped;
  for (char ch : orderNumber) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeptInFileName(c)) {
      escaped += ch;
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0F];
    }
  }
  const size_t fixed = sizeof kPrefix - 1 + sizeof kSuffix - 1;
  // An order number holding a track is named by its hash alone.
  const bool cardData = HoldsCardData(orderNumber);
  if (!cardData && fixed + escaped.size() <= maxLength)
    return kPrefix + escaped + kSuffix;

  const std::string mark = "%~" + HashText(orderNumber);
  size_t keep = !cardData && maxLength > fixed + mark.size()
                    ? maxLength - fixed - mark.size()
                    : 0;
  // Not inside an escape, so the prefix still reads as the order number.
  for (size_t back = 1; back <= 2 && keep >= back; ++back)
    if (escaped[keep - back] == '%') keep -= back;
  return kPrefix + escaped.substr(0, keep) + mark + kSuffix;
}

std::string RecoveryFileName(const std::string& orderNumber) {
  const std::string folder = RecoveryFolder();
  return folder +
         RecoveryFileBaseName(orderNumber, platform::MaxFileNameLength(folder));
}

bool IsUsableRecoveryText(const std::string& content) {
  return !content.empty() && content.front() != '\0' && content.back() != '\0';
}

std::string StoredEnquiryTransactionId(const std::string& content) {
  TSoapNativeXMl document;
  document.LoadFromText(content);
  if (!document.WellFormed()) return std::string();
  SoapNode root = document.RootElement();
  if (!root || root.Name() != "Envelope") return std::string();
  SoapNode id =
      root.FindDescendant("/Envelope/Body/getTransactionStatus/transactionId");
  return id ? id.TextValue() : std::string();
}

RecoveryCheck CheckRecoveryFile(const std::string& orderNumber,
                                const tRetailPosTransactionRequest& request) {
  RecoveryCheck check;
  const std::string folder = RecoveryFolder();
  if (folder.empty())
    return Failure(
        "Could not make a private temporary folder for the purchase recovery "
        "file");
  const std::string path =
      folder +
      RecoveryFileBaseName(orderNumber, platform::MaxFileNameLength(folder));
  const std::string envelope = request.BuildStatusEnvelope();
  const std::string cannotWrite =
      "Could not write the purchase recovery file " + path;

  // Most calls start a new order: the file is created without a look first,
  // which would cost a second search of a large folder. On the disk before
  // the transact goes out, so that a till that stops after the post finds it
  // on its next attempt. A missing folder is made only when the file cannot
  // be created without it.
  using platform::PrivateWrite;
  PrivateWrite created =
      platform::WritePrivateFileDurably(path, envelope, false);
  if (created == PrivateWrite::kFailed &&
      platform::CreatePrivateFolders(folder))
    created = platform::WritePrivateFileDurably(path, envelope, false);
  if (created != PrivateWrite::kExists) {
    WriteModuleLog("Creating Request Backup for FailOver Check");
    return created == PrivateWrite::kWritten ? check : Failure(cannotWrite);
  }

  {
    platform::PrivateFile file(path);
    using Kind = platform::PrivateFile::Kind;
    if (file.kind() == Kind::kOwn || file.kind() == Kind::kForeign) {
      WriteModuleLog("Backup file Found. Checking Previous Transaction");
      const bool fresh = file.kind() == Kind::kForeign ||
                         MinutesBetween(platform::Now(), file.LastWriteTime()) <
                             kRecoveryFileMaxAgeMinutes;
      if (fresh) {
        // Only the module's own status enquiry is ever posted: a link, a
        // FIFO or any other text of that name counts as corrupt.
        std::string stored;
        if (file.kind() == Kind::kOwn && !file.ReadAll(&stored))
          return Failure("Could not read the purchase recovery file " + path);
        std::string id;
        if (IsUsableRecoveryText(stored))
          id = StoredEnquiryTransactionId(stored);
        if (!id.empty()) {
          check.pending = true;
          check.storedText = std::move(stored);
          check.storedTransactionId = std::move(id);
        } else {
          WriteModuleLog(
              "Backup file seems corrupt. Ignoring and Trying new Transaction");
        }
      } else {
        WriteModuleLog(
            "Backup file is too old. Ignoring and Trying new Transaction");
      }
    }
  }
  if (!check.pending) {
    WriteModuleLog("Creating Request Backup for FailOver Check");
    if (platform::WritePrivateFileDurably(path, envelope, true) !=
        PrivateWrite::kWritten)
      return Failure(cannotWrite);
  }
  return check;
}

void DeleteRecoveryFile(const std::string& orderNumber) {
  platform::DeleteFile(RecoveryFileName(orderNumber));
}
