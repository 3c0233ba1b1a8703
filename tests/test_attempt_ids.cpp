// Ids no two attempts of one installation share: clock-made transaction ids
// and reversal ids, made by several processes on one recovery folder, and
// after the clock went back.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "module/attempt_ids.h"
#include "platform/host_tools.h"
#include "platform/platform.h"
#include "switch/transaction_request.h"
#include "tests/support/module_library.h"
#include "tests/support/switch_double.h"
#include "util/day_count.h"

namespace {

constexpr long long kHour = 3600000;

bool AllDigits(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return !s.empty();
}

// The lines of a host's output that begin with prefix, prefix dropped.
std::vector<std::string> Values(const std::string& output,
                                const std::string& prefix) {
  std::vector<std::string> values;
  size_t from = 0;
  while (from < output.size()) {
    size_t end = output.find('\n', from);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(from, end - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(prefix, 0) == 0) values.push_back(line.substr(prefix.size()));
    from = end + 1;
  }
  return values;
}

TEST(AttemptIds, NextIsTheLaterOfNowAndTheLastPlusOneUnit) {
  const long long noon = MillisecondsOf({2026, 10, 25, 12, 0, 0, 500});
  struct Case {
    const char* name;
    long long last, now, unit, next;
  } cases[] = {
      {"none yet: now", 0, noon, 1, noon},
      {"none yet, by the second: now's second", 0, noon, 1000, noon - 500},
      {"the clock went on", noon - 5, noon, 1, noon},
      {"the same millisecond", noon, noon, 1, noon + 1},
      {"the same second", noon - 500, noon, 1000, noon + 500},
      // Summer time ends: the wall clock is an hour back.
      {"clock an hour back", noon, noon - kHour, 1, noon + 1},
      {"clock an hour back, by the second", noon - 500, noon - kHour, 1000,
       noon + 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NextIdTime(c.last, c.now, c.unit), c.next);
  }
}

// One process: each id after the last, in the clock's forms, also when the
// mark says the clock has gone back an hour.
TEST(AttemptIds, EachIdFollowsTheMarkInTheClocksForm) {
  const std::string folder = MakeTestFolder("ids-one");
  const platform::LocalTime ahead =
      LocalTimeFromMilliseconds(MillisecondsOf(platform::Now()) + kHour);
  ASSERT_TRUE(platform::WriteFileDurably(
      folder + kAttemptIdsFileName,
      "transaction=" + TransactionIdAt(ahead) + "\r\nreversal=" +
          ReversalIdAt(ahead) + "\r\n"));
  std::string lastTransaction = TransactionIdAt(ahead),
              lastReversal = ReversalIdAt(ahead);
  for (int i = 0; i < 50; ++i) {
    std::string problem;
    const std::string t = NextTransactionId(folder, &problem);
    const std::string r = NextReversalId(folder);
    ASSERT_EQ(t.size(), 15u) << problem;
    EXPECT_TRUE(AllDigits(t)) << t;
    ASSERT_EQ(r.size(), 16u) << r;
    EXPECT_TRUE(AllDigits(r) && r.ends_with("99")) << r;
    // Same length, digits: text order is time order.
    EXPECT_GT(t, lastTransaction);
    EXPECT_GT(r, lastReversal);
    lastTransaction = t;
    lastReversal = r;
  }
}

// Several processes on one folder, each as fast as it can: no id twice.
TEST(AttemptIds, ProcessesSharingAFolderNeverRepeatAnId) {
  const std::string folder = MakeTestFolder("ids-race");
  constexpr int kProcesses = 4;
  const int each = platform::RunsUnderWine() ? 100 : 400;
  std::vector<std::thread> runs;
  std::vector<int> exitCodes(kProcesses, -1);
  for (int p = 0; p < kProcesses; ++p)
    runs.emplace_back([&, p] {
      exitCodes[p] = RunTestHost(
          TestHostPath(), {"attempt-ids", folder, std::to_string(each)},
          folder + "out-" + std::to_string(p) + ".txt");
    });
  for (std::thread& t : runs) t.join();
  std::set<std::string> transactions, reversals;
  size_t made = 0;
  for (int p = 0; p < kProcesses; ++p) {
    ASSERT_EQ(exitCodes[p], 0);
    const std::string out =
        ReadFileText(folder + "out-" + std::to_string(p) + ".txt");
    const std::vector<std::string> t = Values(out, "t="), r = Values(out, "r=");
    ASSERT_EQ(t.size(), static_cast<size_t>(each));
    ASSERT_EQ(r.size(), static_cast<size_t>(each));
    for (const std::string& id : t) EXPECT_EQ(id.size(), 15u) << id;
    transactions.insert(t.begin(), t.end());
    reversals.insert(r.begin(), r.end());
    made += t.size();
  }
  EXPECT_EQ(transactions.size(), made) << "a transaction id was made twice";
  EXPECT_EQ(reversals.size(), made) << "a reversal id was made twice";
}

// Tills on one folder that post at the same moment: the switch double takes
// every transact (a repeated id is refused) and every reversal confirms one
// transaction of its own.
TEST(AttemptIds, TillsSharingAFolderPostNoIdTwice) {
  const std::string logs = MakeTestFolder("ids-tills-log");
  const std::string folder = MakeTestFolder("ids-tills");
  SwitchDouble::Reset();
  constexpr int kTills = 3;
  const std::string repeats = platform::RunsUnderWine() ? "6" : "15";
  std::vector<std::thread> tills;
  std::vector<int> exitCodes(kTills, -1);
  for (int till = 0; till < kTills; ++till)
    tills.emplace_back([&, till] {
      const std::string name = "TILL-" + std::to_string(till);
      // x.99: the PED times out and the attempt is reversed.
      exitCodes[till] = RunTestHost(
          TestHostPath(),
          {"init-ex", SwitchDouble::Host(), SwitchDouble::Port(), "M000123",
           "T0001", "PED0001", "SN80000001", logs, folder, "repeat", repeats,
           "purchase", "1", name, "", "7", "Op", "ORD-" + name, "", "", "3.99",
           "0"},
          folder + name + ".out");
    });
  for (std::thread& t : tills) t.join();
  for (int code : exitCodes) ASSERT_EQ(code, 0);

  std::set<std::string> reversals;
  const std::vector<std::string> journal = SwitchDouble::Journal();
  ASSERT_EQ(journal.size(), kTills * std::stoul(repeats));
  for (const std::string& line : journal) {
    // transactionId, type, cents, status, STAN, reversedBy, order
    std::vector<std::string> column;
    size_t from = 0;
    for (size_t tab; (tab = line.find('\t', from)) != std::string::npos;
         from = tab + 1)
      column.push_back(line.substr(from, tab - from));
    column.push_back(line.substr(from));
    ASSERT_GE(column.size(), 6u) << line;
    EXPECT_EQ(column[3], "DECLINED") << line;
    EXPECT_NE(column[5], "-") << "not reversed: " << line;
    reversals.insert(column[5]);
  }
  EXPECT_EQ(reversals.size(), journal.size()) << "one reversal id twice";
}

}  // namespace
