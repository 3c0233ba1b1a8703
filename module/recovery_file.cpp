/*
 * Turns an order number into the path of its recovery file, and reads from that file's text which
 * transaction it asks about. RecoveryFolder picks the folder, RecoveryFilePath gets the name
 * limits there from the platform, and RecoveryFileBaseName builds a name from nothing but the
 * order number and those limits, so a later call finds the same file. An empty folder gives an
 * empty path, which callers must check for.
 */
#include "module/recovery_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "module/settings.h"
#include "platform/platform.h"
#include "platform/private_file.h"
#include "util/day_count.h"
#include "xml/soap_document.h"
#include "xml/traffic_mask.h"

namespace {

// Part of names already on disk: with another prefix or suffix, a waiting order's file would not
// be found under its new name.
constexpr char kPrefix[] = "AOOLLP18723_";
constexpr char kSuffix[] = ".cfx";
constexpr char kHex[] = "0123456789ABCDEF";

// Zero has to fail the range test, because strchr would match it to the terminator of the list.
bool KeptInFileName(unsigned char c) {
  if (c < 0x20 || c > 0x7E) return false;
  return std::strchr("\\/:*?\"<>|%", c) == nullptr;
}

// Two independent 64-bit FNV-1a hashes: 128 bits, so two order numbers that
// a POS hands over do not meet in one shortened name.
std::string HashText(const std::string& s) {
  std::uint64_t a = 14695981039346656037ULL, b = 0x9E3779B97F4A7C15ULL;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    a = (a ^ c) * 1099511628211ULL;
    b = (b ^ c) * 0x100000001B3ULL + 0x632BE59BD9B4E019ULL;
  }
  std::string out;
  // Leading zeros are kept, 16 digits per value, so the text is 32 characters long whatever the
  // input.
  for (std::uint64_t v : {a, b})
    for (int shift = 60; shift >= 0; shift -= 4) out += kHex[(v >> shift) & 15];
  return out;
}

}  // namespace

std::string RecoveryFileStaleTime(const platform::LocalTime& written) {
  // Added in milliseconds so that the date carries: 23:45 on 31 December gives 00:15 on 1 January.
  const platform::LocalTime at = LocalTimeFromMilliseconds(
      MillisecondsOf(written) + kRecoveryFileMaxAgeMinutes * 60000LL);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", at.year,
                at.month, at.day, at.hour, at.minute);
  return text;
}

std::string RecoveryFolder(std::string* earlier) {
  if (earlier) earlier->clear();
  const char delimiter = platform::PathDelimiter();
  auto withDelimiter = [delimiter](std::string folder) {
    if (folder.empty() || folder.back() != delimiter) folder += delimiter;
    return folder;
  };
  std::string folder = Settings().recoveryFolder;
  if (folder.empty()) {
    bool ok = false;
    std::string before;
    folder = platform::PrivateTemporaryFolder(&ok, &before);
    // Must return before withDelimiter, which would turn an empty folder into a bare separator.
    if (!ok) return std::string();
    if (earlier && !before.empty()) *earlier = withDelimiter(before);
  }
  return withDelimiter(folder);
}

std::string RecoveryFileBaseName(const std::string& orderNumber,
                                 size_t maxLength, bool namesIgnoreCase) {
  std::string escaped;
  for (char ch : orderNumber) {
    const auto c = static_cast<unsigned char>(ch);
    if (KeptInFileName(c)) {
      escaped += ch;
    } else {
      // A slash is 0x2F, so "A/7" becomes "A%2F7".
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0F];
    }
  }
  const size_t fixed = sizeof kPrefix - 1 + sizeof kSuffix - 1;
  // An order number holding a track is named by its hash alone; where names
  // ignore case, one with an upper-case letter takes the hash as well.
  const bool cardData = HoldsCardData(orderNumber);
  const bool hashed =
      cardData || (namesIgnoreCase &&
                   std::any_of(orderNumber.begin(), orderNumber.end(),
                               [](char c) { return c >= 'A' && c <= 'Z'; }));
  if (!hashed && fixed + escaped.size() <= maxLength)
    return kPrefix + escaped + kSuffix;

  const std::string mark = "%~" + HashText(orderNumber);
  // With maxLength 255, the fixed parts take 16 and the mark 34, leaving 205 characters of the
  // escaped number. The comparison guards the subtraction, which would wrap in size_t. A limit
  // below 50 still yields a 50-character name, which RecoveryFilePath turns down.
  size_t keep =
      cardData ? 0
               : std::min(escaped.size(), maxLength > fixed + mark.size()
                                              ? maxLength - fixed - mark.size()
                                              : 0);
  // Not inside an escape, so the prefix still reads as the order number.
  for (size_t back = 1; back <= 2 && keep >= back; ++back)
    if (escaped[keep - back] == '%') keep -= back;
  return kPrefix + escaped.substr(0, keep) + mark + kSuffix;
}

std::string RecoveryFilePath(const std::string& folder,
                             const std::string& orderNumber) {
  if (folder.empty()) return std::string();
  const size_t room = platform::MaxFileNameLength(folder);
  std::string name =
      RecoveryFileBaseName(orderNumber, room, platform::FileNamesIgnoreCase());
  return name.size() <= room ? folder + name : std::string();
}

bool IsUsableRecoveryText(const std::string& content) {
  // The empty test comes first, since front and back are undefined on an empty string.
  return !content.empty() && content.front() != '\0' && content.back() != '\0';
}

std::string StoredEnquiryTransactionId(const std::string& content) {
  TSoapNativeXMl document;
  document.LoadFromText(content);
  if (!document.WellFormed()) return std::string();
  SoapNode root = document.RootElement();
  if (!root || root.Name() != "Envelope") return std::string();
  // A missing element and one without text both give an empty id, which LookAtRecoveryFile treats
  // as an unusable file.
  SoapNode id =
      root.FindDescendant("/Envelope/Body/getTransactionStatus/transactionId");
  return id ? id.TextValue() : std::string();
}
