#include "module/attempt_ids.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "module/settings.h"
#include "platform/locked_file.h"
#include "platform/platform.h"
#include "platform/private_file.h"
#include "switch/transaction_request.h"
#include "util/day_count.h"
#include "util/text.h"

namespace {

// Holders keep the mark for one read and one write; a holder that stalls
// this long is not waited for.
constexpr int kMarkWaitMs = 2000;
constexpr long long kTransactionUnitMs = 1;
constexpr long long kReversalUnitMs = 1000;

struct IdKind {
  const char* key;  // the mark's line: key "=" the last id
  long long unitMs;
  std::string (*form)(const platform::LocalTime&);
  // The digits of each field of the form, year first; a two-digit year is
  // of this century.
  int widths[7];
};

const IdKind kTransaction{"transaction", kTransactionUnitMs, TransactionIdAt,
                          {2, 2, 2, 2, 2, 2, 3}};
const IdKind kReversal{"reversal", kReversalUnitMs, ReversalIdAt,
                       {4, 2, 2, 2, 2, 2, 0}};

// The time an id of kind names, in milliseconds; 0 when it is none.
long long TimeOfId(const std::string& id, const IdKind& kind) {
  int fields[7] = {};
  size_t at = 0;
  for (int i = 0; i < 7; ++i) {
    for (int d = 0; d < kind.widths[i]; ++d, ++at) {
      if (at >= id.size() || id[at] < '0' || id[at] > '9') return 0;
      fields[i] = fields[i] * 10 + (id[at] - '0');
    }
  }
  if (kind.widths[0] == 2) fields[0] += 2000;
  platform::LocalTime t{fields[0], fields[1], fields[2], fields[3],
                        fields[4], fields[5], fields[6]};
  if (!IsCalendarDate(t.year, t.month, t.day) || t.hour > 23 ||
      t.minute > 59 || t.second > 59)
    return 0;
  return MillisecondsOf(t);
}

// The value of "key=value" among the mark's lines; empty when absent.
std::string MarkValue(const std::string& mark, const std::string& key) {
  size_t from = 0;
  while (from < mark.size()) {
    size_t end = mark.find('\n', from);
    if (end == std::string::npos) end = mark.size();
    const std::string line = text::Trim(mark.substr(from, end - from));
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        line[key.size()] == '=')
      return line.substr(key.size() + 1);
    from = end + 1;
  }
  return std::string();
}

// The next id of kind, kept in the folder's mark; empty with *problem set
// when the mark could not be used.
std::string NextId(const std::string& folder, const IdKind& kind,
                   std::string* problem) {
  const std::string path = folder + kAttemptIdsFileName;
  std::optional<platform::LockedFile> mark;
  mark.emplace(path, kMarkWaitMs);
  if (!mark->IsHeld() && mark->FolderMissing() &&
      platform::CreatePrivateFolders(folder))
    mark.emplace(path, kMarkWaitMs);
  std::string content;
  if (!mark->IsHeld() || !mark->Read(&content, 4096)) {
    *problem = "the attempt ids' mark " + path + " could not be opened";
    return std::string();
  }
  const long long last = TimeOfId(MarkValue(content, kind.key), kind);
  const long long next =
      NextIdTime(last, MillisecondsOf(platform::Now()), kind.unitMs);
  const std::string id = kind.form(LocalTimeFromMilliseconds(next));
  // Both kinds' lines are written again, the other one unchanged.
  const IdKind& other = &kind == &kTransaction ? kReversal : kTransaction;
  const std::string otherId = MarkValue(content, other.key);
  std::string updated = std::string(kind.key) + "=" + id + "\r\n";
  if (!otherId.empty())
    updated += std::string(other.key) + "=" + otherId + "\r\n";
  if (!mark->Replace(updated)) {
    *problem = "the attempt ids' mark " + path + " could not be written";
    return std::string();
  }
  return id;
}

}  // namespace

long long NextIdTime(long long last, long long now, long long unit) {
  const long long wholeNow = now - now % unit;
  return last > 0 ? std::max(last + unit, wholeNow) : wholeNow;
}

std::string NextTransactionId(const std::string& folder, std::string* problem) {
  return NextId(folder, kTransaction, problem);
}

std::string NextReversalId(const std::string& folder) {
  std::string problem;
  std::string id = folder.empty() ? std::string()
                                  : NextId(folder, kReversal, &problem);
  if (!id.empty()) return id;
  WriteModuleLog("The reversal takes the clock's id: " +
                 (problem.empty() ? std::string("no recovery folder")
                                  : problem));
  return ReversalIdAt(platform::Now());
}
