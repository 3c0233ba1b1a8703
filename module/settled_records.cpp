/*
 * Keeps one small text file per settled attempt in the recovery folder, finds an order's files
 * again and deletes those past the retention. The file name carries the time and the order's part,
 * so reading and pruning can pick files by name without opening the others. Writing masks the
 * fields, stamps the time and formats the text; reading filters names, parses each match and
 * checks the order inside. Pruning moves a walk shared by the process forward a batch per call,
 * under a mutex. SettledRecordName and SplitName must agree on the name's layout, as must
 * FormatSettledRecord and ParseSettledRecord on the text's.
 */
#include "module/settled_records.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "module/options.h"
#include "module/recovery_file.h"
#include "module/settings.h"
#include "platform/folder_scan.h"
#include "platform/private_file.h"
#include "util/day_count.h"
#include "util/text.h"
#include "xml/traffic_mask.h"

namespace {

// Must match the first line of a file exactly, so changing this text makes records already on disk
// unreadable.
constexpr char kHeader[] = "KestraSettledRecord 1";
// Closes the text. A record without this line is taken as incomplete and refused.
constexpr char kEnd[] = "End=";
// Four digits for the year, two each for month, day, hour, minute and second, three for
// milliseconds: 4 + 5 * 2 + 3 = 17.
constexpr size_t kStampDigits = 17;
constexpr size_t kRecordMaxBytes = 64 * 1024;
// The recovery file's name around the order's part.
constexpr size_t kRecoveryPrefix = 12;  // "AOOLLP18723_"
constexpr size_t kRecoverySuffix = 4;   // ".cfx"
// The length of a record's name without the order's part: 14 for the prefix, 17 digits, 1 for "_"
// and 4 for the suffix, 36 together. Each "- 1" takes off the closing zero that sizeof counts.
constexpr size_t kOwnFixed = sizeof kSettledRecordPrefix - 1 + kStampDigits +
                             1 + sizeof kSettledRecordSuffix - 1;

constexpr char kHex[] = "0123456789ABCDEF";

// Keeps a value on one line, since the parser splits the text at line breaks: a CR LF inside a
// receipt becomes "%0D%0A". "%" is escaped so that it can be told from an escape. "=" needs none,
// because the parser splits at the first one, which follows the field's name.
std::string Escape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    // Unsigned, so that bytes from 0x80 up pass unchanged instead of comparing as negative and
    // being escaped.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '%') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += ch;
    }
  }
  return out;
}

// Takes upper-case digits only, the form Escape writes; -1 stands for anything else.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Unescape(const std::string& s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      *out += s[i];
      continue;
    }
    // Both digits must be there: "%0D" at the end of the text passes with i + 2 = 2 against a size
    // of 3, while "%0" is refused.
    if (i + 2 >= s.size()) return false;
    const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    // Moves to the second digit; the loop's own step then goes past it.
    i += 2;
  }
  return true;
}

// Fixed widths, largest unit first, make the text sort as the time does, which ReadSettledRecords
// relies on. The time 07:08:09.045 ends the stamp as "070809045".
std::string Stamp(const platform::LocalTime& t) {
  std::string s;
  text::AppendPad(s, t.year, 4);
  text::AppendPad(s, t.month, 2);
  text::AppendPad(s, t.day, 2);
  text::AppendPad(s, t.hour, 2);
  text::AppendPad(s, t.minute, 2);
  text::AppendPad(s, t.second, 2);
  text::AppendPad(s, t.millisecond, 3);
  return s;
}

// Leaves *out alone on failure, including when the text ends too early. The callers ask for at
// most four digits, so the sum cannot overflow.
bool ParseDigits(const std::string& s, size_t from, size_t count, int* out) {
  int v = 0;
  for (size_t i = from; i < from + count; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

bool ParseStamp(const std::string& s, size_t from, platform::LocalTime* t) {
  return ParseDigits(s, from, 4, &t->year) &&
         ParseDigits(s, from + 4, 2, &t->month) &&
         ParseDigits(s, from + 6, 2, &t->day) &&
         ParseDigits(s, from + 8, 2, &t->hour) &&
         ParseDigits(s, from + 10, 2, &t->minute) &&
         ParseDigits(s, from + 12, 2, &t->second) &&
         ParseDigits(s, from + 14, 3, &t->millisecond) &&
         IsCalendarDate(t->year, t->month, t->day);
}

std::string TimeText(const platform::LocalTime& t) {
  std::string s;
  text::AppendPad(s, t.year, 4);
  s += '-';
  text::AppendPad(s, t.month, 2);
  s += '-';
  text::AppendPad(s, t.day, 2);
  s += ' ';
  text::AppendPad(s, t.hour, 2);
  s += ':';
  text::AppendPad(s, t.minute, 2);
  s += ':';
  text::AppendPad(s, t.second, 2);
  return s;
}

// The order's part of its recovery file name, shortened so that a record's
// longer fixed part still fits; empty when nothing fits.
std::string OrderPart(const std::string& folder, const std::string& order) {
  // Both names use the same order's part, but a record's fixed part is 36 characters and a
  // recovery file's 16. The limit passed on is therefore 20 less than the room: with room for 255,
  // the base may have 235, its order's part 219, and the record's name comes to 255 again.
  const size_t room = platform::MaxFileNameLength(folder);
  // The sizes are unsigned, so too little room has to be caught before the subtraction. The 1
  // leaves space for at least one character of the order's part.
  if (room < kOwnFixed + 1) return std::string();
  const size_t allowed = room - kOwnFixed + kRecoveryPrefix + kRecoverySuffix;
  const std::string base =
      RecoveryFileBaseName(order, allowed, platform::FileNamesIgnoreCase());
  if (base.size() > allowed || base.size() <= kRecoveryPrefix + kRecoverySuffix)
    return std::string();
  return base.substr(kRecoveryPrefix,
                     base.size() - kRecoveryPrefix - kRecoverySuffix);
}

// A record's name: its time, and its order's part.
bool SplitName(const std::string& name, platform::LocalTime* at,
               std::string* orderPart) {
  const size_t prefix = sizeof kSettledRecordPrefix - 1;
  const size_t suffix = sizeof kSettledRecordSuffix - 1;
  // The length test comes first because the checks after it index into the name. It also refuses a
  // name whose order's part is empty.
  if (name.size() <= kOwnFixed ||
      name.compare(0, prefix, kSettledRecordPrefix) != 0 ||
      name.compare(name.size() - suffix, suffix, kSettledRecordSuffix) != 0 ||
      name[prefix + kStampDigits] != '_' || !ParseStamp(name, prefix, at))
    return false;
  const size_t from = prefix + kStampDigits + 1;
  *orderPart = name.substr(from, name.size() - from - suffix);
  return true;
}

bool Expired(const platform::LocalTime& at, const platform::LocalTime& now) {
  // Held in 64 bits because the product outgrows 32: 30 days are 2,592,000,000 ms. A record
  // exactly as old as the retention is expired, while one stamped later than now, after the clock
  // was set back, has a negative age and is not.
  const std::int64_t days = Options().settledRecordDays;
  return MillisecondsOf(now) - MillisecondsOf(at) >= days * 86400000LL;
}

// ResultFields as stored: a PAN line masked, and every line masked as a log
// line would be.
std::string MaskedResultFields(const std::string& fields,
                               const Identifiers& ids) {
  std::string out;
  size_t start = 0;
  // The "<=" lets a text that ends in a line break go round once more for the empty last line, so
  // that break is kept.
  while (start <= fields.size()) {
    size_t end = fields.find("\r\n", start);
    if (end == std::string::npos) end = fields.size();
    std::string line = fields.substr(start, end - start);
    if (line.compare(0, 4, "PAN=") == 0) line = "PAN=" + MaskPan(line.substr(4));
    if (start) out += "\r\n";
    out += MaskLogLine(line, ids);
    if (end == fields.size()) break;
    start = end + 2;
  }
  return out;
}

// Ties a name in the file to the string member that holds its value, so that writing and parsing
// can share one table.
struct Field {
  const char* name;
  std::string SettledRecord::*member;
};
// A field added here is both written and read back. The names are stored in the files, so a
// renamed one is no longer found in older records. "Time" is handled apart, and "End" must not be
// used: with an empty value its line would look like the closing line.
const Field kFields[] = {
    {"Order", &SettledRecord::order},
    {"Till", &SettledRecord::till},
    {"TransactionId", &SettledRecord::transactionId},
    {"Status", &SettledRecord::status},
    {"ResponseText", &SettledRecord::responseText},
    {"STAN", &SettledRecord::stan},
    {"RRN", &SettledRecord::rrn},
    {"Amount", &SettledRecord::amount},
    {"ApprovedAmount", &SettledRecord::approvedAmount},
    {"ApprovedAmountOther", &SettledRecord::approvedAmountOther},
    {"MerchantReceipt", &SettledRecord::merchantReceipt},
    {"CustomerReceipt", &SettledRecord::customerReceipt},
    {"ResultFields", &SettledRecord::resultFields},
};

// The walk that removes old records, shared by the calls of the process.
struct PruneWalk {
  std::mutex mutex;
  std::string folder;
  // Null means that the next call starts a new walk.
  std::unique_ptr<platform::FolderScan> scan;
};
PruneWalk& Walk() {
  static PruneWalk walk;
  return walk;
}

}  // namespace

// The folder is joined as given, so it must already end in a separator.
std::string SettledRecordName(const std::string& folder,
                              const std::string& orderNumber,
                              const platform::LocalTime& at) {
  const std::string part = OrderPart(folder, orderNumber);
  if (part.empty()) return std::string();
  return folder + kSettledRecordPrefix + Stamp(at) + "_" + part +
         kSettledRecordSuffix;
}

std::string FormatSettledRecord(const SettledRecord& r) {
  std::string s = kHeader;
  s += "\r\nTime=" + Stamp(r.at);
  for (const Field& f : kFields) {
    s += "\r\n";
    s += f.name;
    s += '=';
    s += Escape(r.*f.member);
  }
  // The line break after the closing line is needed too: the parser refuses a line without one.
  s += "\r\n";
  s += kEnd;
  s += "\r\n";
  return s;
}

// Fills a local record and hands it over at the end, so *record is unchanged when the text is
// refused. Unknown names are skipped and absent fields stay empty; only the header, a valid Time
// and the closing line are required.
bool ParseSettledRecord(const std::string& text, SettledRecord* record) {
  SettledRecord r;
  bool ended = false, timed = false;
  size_t start = 0, index = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) return false;  // cut short
    const std::string line = text.substr(start, end - start);
    start = end + 2;
    if (index++ == 0) {
      if (line != kHeader) return false;
      continue;
    }
    if (line == kEnd) {
      ended = true;
      break;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = line.substr(0, eq);
    std::string value;
    if (!Unescape(line.substr(eq + 1), &value)) return false;
    if (name == "Time") {
      // A malformed time does not stop the loop, but it leaves timed false and the record is
      // refused at the end.
      timed = value.size() == kStampDigits && ParseStamp(value, 0, &r.at);
      continue;
    }
    for (const Field& f : kFields)
      if (name == f.name) r.*f.member = value;
  }
  if (!ended || !timed) return false;
  *record = std::move(r);
  return true;
}

// Takes the record by value because it masks the fields and moves the time in its own copy.
bool WriteSettledRecord(SettledRecord record) {
  const std::string folder = RecoveryFolder();
  if (folder.empty()) return false;
  // The attempt's own numbers stay readable, as in the module log.
  const Identifiers ids = {record.order, record.transactionId, record.stan,
                           record.rrn};
  record.resultFields = MaskedResultFields(record.resultFields, ids);
  for (std::string* s :
       {&record.order, &record.till, &record.transactionId, &record.status,
        &record.responseText, &record.stan, &record.rrn})
    *s = MaskLogLine(*s, ids);
  record.at = platform::Now();
  // Two attempts in one millisecond take the next free one.
  for (int tries = 0; tries < 16; ++tries) {
    const std::string path = SettledRecordName(folder, record.order, record.at);
    if (path.empty()) break;
    const platform::PrivateWrite w = platform::WritePrivateFileDurably(
        path, FormatSettledRecord(record), false);
    if (w == platform::PrivateWrite::kWritten) return true;
    if (w == platform::PrivateWrite::kFailed) break;
    // Going through milliseconds carries over correctly, from .999 into the next second. The name
    // and the text are both built again from the new time, so they stay in step.
    record.at = LocalTimeFromMilliseconds(MillisecondsOf(record.at) + 1);
  }
  WriteModuleLog("Could not write the settled record of order " +
                 MaskLogLine(record.order, {record.order}) +
                 "; its recovery file stays");
  return false;
}

// A file that cannot be read, is too large, does not parse or belongs to another order is skipped
// without an error, so an empty result does not prove that no file exists.
std::vector<SettledRecord> ReadSettledRecords(const std::string& orderNumber) {
  std::vector<SettledRecord> found;
  const std::string folder = RecoveryFolder();
  if (folder.empty()) return found;
  const std::string part = OrderPart(folder, orderNumber);
  if (part.empty()) return found;
  const platform::LocalTime now = platform::Now();
  // By name, which sorts as the time: the last record of an id wins.
  std::map<std::string, platform::LocalTime> names;
  platform::FolderScan scan(folder);
  std::string name, namePart;
  platform::LocalTime at;
  while (scan.Next(&name))
    if (SplitName(name, &at, &namePart) && namePart == part &&
        !Expired(at, now))
      names.emplace(name, at);
  // Maps a transaction id to its place in found, so that a later record replaces the earlier one
  // there.
  std::map<std::string, size_t> byId;
  for (const auto& [file, when] : names) {
    // A matching name is not proof enough, since the order's part may have been shortened; the
    // order stored inside decides.
    platform::PrivateFile f(folder + file);
    std::string content;
    SettledRecord r;
    if (f.kind() != platform::PrivateFile::Kind::kOwn ||
        !f.ReadAll(&content, kRecordMaxBytes) ||
        content.size() > kRecordMaxBytes || !ParseSettledRecord(content, &r) ||
        r.order != MaskLogLine(orderNumber, {orderNumber}))
      continue;
    auto it = byId.find(r.transactionId);
    if (it != byId.end()) {
      found[it->second] = std::move(r);
    } else {
      byId.emplace(r.transactionId, found.size());
      found.push_back(std::move(r));
    }
  }
  // Replacing in place can break the time order: records A at 1, B at 2 and A at 3 leave A(3),
  // B(2), which the sort turns into B, A.
  std::stable_sort(found.begin(), found.end(),
                   [](const SettledRecord& a, const SettledRecord& b) {
                     return MillisecondsOf(a.at) < MillisecondsOf(b.at);
                   });
  return found;
}

void PruneSettledRecords() {
  PruneWalk& walk = Walk();
  // A plain lock: the work under it is bounded, and a try-lock would need a
  // newer glibc than the library asks for.
  const std::lock_guard<std::mutex> hold(walk.mutex);
  const std::string folder = RecoveryFolder();
  if (folder.empty()) return;
  // A changed recovery folder abandons the old walk and starts from the beginning of the new one.
  if (!walk.scan || walk.folder != folder) {
    walk.folder = folder;
    walk.scan = std::make_unique<platform::FolderScan>(folder);
  }
  const platform::LocalTime now = platform::Now();
  std::string name, part;
  platform::LocalTime at;
  // Counts names looked at, not files deleted. With 150 names, three calls look at 64, 64 and 22;
  // the third meets the end and the fourth starts over.
  for (size_t looked = 0; looked < kSettledPruneBatch; ++looked) {
    if (!walk.scan->Next(&name)) {
      walk.scan.reset();  // the next call starts again
      return;
    }
    // SplitName comes first, so files without a record's name, the recovery files among them, are
    // never deleted here.
    if (SplitName(name, &at, &part) && Expired(at, now))
      platform::DeleteFile(folder + name);
  }
}

// An empty STAN or RRN keeps its label with nothing after the "=", so the line's layout stays the
// same.
std::string SettledAttemptLine(const SettledRecord& r) {
  return "ATTEMPT=" + r.status + " " + TimeText(r.at) + " STAN=" + r.stan +
         " RRN=" + r.rrn + " AMOUNT=" +
         (r.approvedAmount.empty() ? r.amount : r.approvedAmount);
}
