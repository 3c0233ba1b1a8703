// One order attempt's recovery file on a real machine: a clock that jumps,
// a disk or a system that fails, folders that move, files that earlier
// versions left under other names or in a shared TMP.
#include <gtest/gtest.h>

#include <time.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "module/order_attempt.h"
#include "module/query.h"
#include "module/recovery_file.h"
#include "module/settings.h"
#include "platform/host_tools.h"
#include "platform/name_lock.h"
#include "platform/platform.h"
#include "platform/private_file.h"
#include "switch/transaction_request.h"
#include "tests/support/file_kinds.h"
#include "tests/support/module_library.h"
#include "tests/support/purchase_fixture.h"
#include "tests/support/switch_double.h"
#include "tests/support/test_clock.h"
#include "util/day_count.h"

namespace {

constexpr char kFound[] = "Backup file Found. Checking Previous Transaction";

// Milliseconds since 1970 of a UTC date and time.
std::int64_t Utc(int year, int month, int day, int hour, int minute,
                 int second) {
  return ((DaysFromCivil(year, month, day) * 24 + hour) * 60 + minute) *
             60000LL +
         second * 1000LL;
}

tRetailPosTransactionRequest Request(const std::string& id) {
  tRetailPosTransactionRequest request;
  request.set_transactionid(id);
  request.merchantID = "M100";
  request.terminalid = "T200";
  return request;
}

// The time zone for one scope, taken up by the C library at once.
class ScopedZone {
 public:
  explicit ScopedZone(const char* zone) {
    env_.emplace("TZ", zone);
    tzset();
  }
  ~ScopedZone() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<ScopedEnv> env_;
};

class OrderAttemptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = Settings();
    folder = MakeTestFolder("attempt");
    Settings().recoveryFolder = folder;
    Settings().logFolder = MakeTestFolder("attempt-log");
  }
  void TearDown() override { Settings() = saved_; }

  // The module log's lines since the start of the case, stamps removed.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    for (const std::string& line :
         SplitCrLfLines(ReadFileText(TodaysLogFile(Settings().logFolder)))) {
      const size_t sep = line.find(": ");
      lines.push_back(sep == std::string::npos ? line : line.substr(sep + 2));
    }
    return lines;
  }

  // The order's file as a first attempt stores it.
  std::string StoreFirstAttempt(const std::string& order,
                                const std::string& id) {
    OrderAttempt attempt(order);
    EXPECT_EQ(attempt.problem(), "");
    const RecoveryCheck check = attempt.Check(Request(id));
    EXPECT_TRUE(check.ok) << check.problem;
    EXPECT_FALSE(check.pending);
    return attempt.path();
  }

  // The order asked about as QueryPurchase asks, the switch double giving
  // status to whatever enquiry goes out.
  struct Asked {
    PurchaseOutputs out;
    bool approved = false;
    std::vector<std::string> posted;  // the bodies, in order
  };
  Asked Query(const std::string& order, const std::string& status) {
    const ModuleSettings s = Settings();
    InitSetupEx(SwitchDouble::Host(), SwitchDouble::Port(), "M100", "T200",
                "PED-U1", "PED-S1", s.logFolder, s.recoveryFolder);
    SwitchDouble::Reset();
    SwitchDouble::Enqueue(Answer(purchase_test::StatusAnswer(status)));
    Asked asked;
    asked.approved = RunQuery({"TILL-9", order}, asked.out);
    for (const RecordedRequest& r : SwitchDouble::Requests())
      asked.posted.push_back(r.body);
    return asked;
  }

  // A query finds the order's only file, stored under earlierPath, settles
  // it by its stored enquiry and takes it to path: kept there while the
  // switch is still at it, deleted once it answers APPROVED.
  void ExpectQuerySettlesFrom(const std::string& order,
                              const std::string& earlierPath,
                              const std::string& path,
                              const std::string& stored) {
    const Asked pending = Query(order, "PENDING");
    EXPECT_EQ(pending.out.ResultText, "PENDING") << pending.out.ResponseText;
    EXPECT_EQ(pending.posted, std::vector<std::string>{stored});
    EXPECT_FALSE(std::filesystem::exists(earlierPath));
    EXPECT_EQ(ReadFileText(path), stored);
    const Asked approved = Query(order, "APPROVED");
    EXPECT_TRUE(approved.approved);
    EXPECT_EQ(approved.out.ResultText, "APPROVED")
        << approved.out.ResponseText;
    EXPECT_EQ(approved.posted, std::vector<std::string>{stored});
    EXPECT_FALSE(platform::FileExists(path));
  }

  // A query that finds no file of the order: nothing posted, and what lies
  // under other names is left where it is.
  void ExpectQueryFindsNothing(const std::string& order) {
    const Asked asked = Query(order, "APPROVED");
    EXPECT_FALSE(asked.approved);
    EXPECT_EQ(asked.out.ResultText, kQueryNoAttemptKnown)
        << asked.out.ResponseText;
    EXPECT_TRUE(asked.posted.empty());
  }

  std::string folder;

 private:
  ModuleSettings saved_;
};

// The age is the system clock's difference of two instants: what the wall
// clock shows around a change of summer time or at midnight, and the zone,
// change nothing.
TEST_F(OrderAttemptTest, AgeIsTheSystemClocksDifferenceOfInstants) {
  struct Case {
    const char* name;
    const char* zone;
    std::int64_t written, retried;
    bool stale;
  };
  const std::int64_t s = 1000, min = 60 * s, h = 60 * min;
  // New York leaves summer time at 06:00 UTC on 1 November 2026 (01:59:59
  // EDT is followed by 01:00:00 EST) and enters it at 07:00 UTC on 8 March
  // (01:59:59 EST, then 03:00:00 EDT); Berlin leaves it at 01:00 UTC on 25
  // October.
  const std::int64_t fallBack = Utc(2026, 11, 1, 6, 0, 0);
  const std::int64_t springOn = Utc(2026, 3, 8, 7, 0, 0);
  const std::int64_t berlin = Utc(2026, 10, 25, 1, 0, 0);
  const std::int64_t noon = Utc(2026, 12, 22, 12, 0, 0);
  const std::int64_t midnight = Utc(2026, 12, 23, 0, 0, 0);
  const std::vector<Case> cases = {
      {"summer time ends between transact and retry", "America/New_York",
       fallBack - 8 * s, fallBack + 4 * s, false},
      {"summer time ends, retried 29 minutes on", "America/New_York",
       fallBack - 8 * s, fallBack - 8 * s + 29 * min, false},
      {"summer time ends, retried 30 minutes on", "America/New_York",
       fallBack - 8 * s, fallBack - 8 * s + 30 * min, true},
      {"summer time starts between transact and retry", "America/New_York",
       springOn - 8 * s, springOn + 4 * s, false},
      {"summer time ends in Berlin", "Europe/Berlin", berlin - 8 * s,
       berlin + 4 * s, false},
      {"clock stepped back an hour", "UTC", noon, noon - h + 12 * s, false},
      {"clock stepped back a day", "Europe/Berlin", noon, noon - 24 * h,
       false},
      // Forward: by the clock the file is an hour old; it is asked about
      // before anything new is charged.
      {"clock stepped forward an hour", "UTC", noon, noon + h + 12 * s, true},
      {"midnight in between", "UTC", midnight - 8 * s, midnight + 4 * s,
       false},
      {"midnight in between, local", "Asia/Kathmandu", midnight - 8 * s,
       midnight + 4 * s, false},
      {"29 minutes 59 seconds", "UTC", noon, noon + 30 * min - s, false},
      {"30 minutes", "UTC", noon, noon + 30 * min, true},
      {"a day", "Europe/Berlin", noon, noon + 24 * h, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedZone zone(c.zone);
    const std::string order = "CLOCK-" + std::to_string(&c - &cases[0]);
    std::string path;
    {
      ScopedSystemClock clock(c.written);
      path = StoreFirstAttempt(order, "TRN-" + order);
    }
    ASSERT_TRUE(platform::SetFileLastWriteUtc(path, c.written));
    const std::string stored = ReadFileText(path);

    ScopedSystemClock clock(c.retried);
    OrderAttempt retry(order);
    const RecoveryCheck check = retry.Check(Request("TRN-RETRY"));

    ASSERT_TRUE(check.ok) << check.problem;
    EXPECT_TRUE(check.pending);
    EXPECT_EQ(check.stale, c.stale);
    EXPECT_EQ(check.storedTransactionId, "TRN-" + order);
    EXPECT_EQ(ReadFileText(path), stored);
  }
}

// An error of the system while a kept file is looked at or read proves
// nothing about it: the call ends before anything is posted, and the file,
// which may hold an approved attempt, stays as it is.
TEST_F(OrderAttemptTest, KeptFileThatCannotBeReadEndsTheCallAndStays) {
  struct Case {
    const char* name;
    // Makes the file unreadable for as long as the returned object lives;
    // nullopt where the system gives no such failure.
    std::function<std::optional<std::shared_ptr<void>>(const std::string&)>
        block;
  };
  const std::vector<Case> cases = {
      {"held open by another program without sharing",
       [](const std::string& path)
           -> std::optional<std::shared_ptr<void>> {
         auto held = std::make_shared<FileHeldExclusively>(path);
         if (!held->IsHeld()) return std::nullopt;
         return held;
       }},
      {"no read permission",
       [](const std::string& path)
           -> std::optional<std::shared_ptr<void>> {
         if (RunsAsRoot() || !DenyReading(path)) return std::nullopt;
         return std::shared_ptr<void>(nullptr, [path](void*) {
           std::filesystem::permissions(
               path, std::filesystem::perms::owner_read,
               std::filesystem::perm_options::add);
         });
       }},
  };
  size_t tried = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string order = "UNREAD-" + std::to_string(&c - &cases[0]);
    const std::string path = StoreFirstAttempt(order, "TRN-1");
    const std::string stored = ReadFileText(path);
    RecoveryCheck check;
    {
      const auto blocked = c.block(path);
      if (!blocked) continue;
      ++tried;
      OrderAttempt retry(order);
      check = retry.Check(Request("TRN-2"));
    }
    EXPECT_FALSE(check.ok);
    EXPECT_TRUE(check.problem.starts_with(
        "Could not read the purchase recovery file " + path + ": "))
        << check.problem;
    EXPECT_EQ(ReadFileText(path), stored);
    const std::vector<std::string> lines = LogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Backup file seems corrupt. Ignoring and Trying new "
                         "Transaction"),
              0);
  }
  if (tried == 0) GTEST_SKIP() << "no way here to make a file unreadable";
}

// A new file the disk would not take whole ends the call; nothing of it is
// left to pass for an earlier attempt, and the next call starts clean.
TEST_F(OrderAttemptTest, NewFileNotWrittenWholeEndsTheCallAndGoes) {
  const std::string order = "FULL-1";
  RecoveryCheck failed;
  std::string path;
  {
    ScopedFileSizeLimit full(0);
    if (!full.IsSet()) GTEST_SKIP() << "no file size limit here";
    OrderAttempt attempt(order);
    path = attempt.path();
    failed = attempt.Check(Request("TRN-1"));
  }
  EXPECT_FALSE(failed.ok);
  EXPECT_TRUE(failed.problem.starts_with(
      "Could not write the purchase recovery file " + path + ": "))
      << failed.problem;
  EXPECT_FALSE(platform::FileExists(path));

  OrderAttempt retry(order);
  const RecoveryCheck check = retry.Check(Request("TRN-2"));
  ASSERT_TRUE(check.ok) << check.problem;
  EXPECT_FALSE(check.pending);
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kFound), 0);
  EXPECT_NE(ReadFileText(path).find("TRN-2"), std::string::npos);
}

// A folder that the current directory would move is refused before anything
// is made in it.
TEST_F(OrderAttemptTest, RelativeRecoveryFolderIsRefused) {
  const std::string sep(1, platform::PathDelimiter());
  const bool windows = sep == "\\";
  struct Case {
    std::string folder;
    bool refused;
  };
  std::vector<Case> cases = {
      {"backups", true},
      {"backups" + sep, true},
      {"." + sep + "backups" + sep, true},
      {".." + sep + "backups", true},
      {folder, false},
  };
  if (windows) {
    cases.push_back({"C:backups\\", true});  // the drive's current folder
    cases.push_back({"\\backups\\", true});  // the current drive's root
    cases.push_back({"\\\\server\\share\\", false});
    cases.push_back({"c:\\backups\\", false});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_EQ(platform::IsAbsoluteFolder(c.folder), !c.refused);
    // No share to reach, and no folder of the machine's own to make.
    if (c.folder.starts_with("\\\\") || c.folder.starts_with("c:")) continue;
    Settings().recoveryFolder = c.folder;
    const std::filesystem::path before = std::filesystem::current_path();
    const std::string cwd = MakeTestFolder("attempt-cwd");
    std::filesystem::current_path(cwd);
    OrderAttempt attempt("REL-1");
    std::filesystem::current_path(before);
    if (c.refused) {
      EXPECT_EQ(attempt.problem(), "The purchase recovery folder " +
                                       RecoveryFolder() +
                                       " is not a full path; nothing was "
                                       "stored or posted");
      EXPECT_TRUE(std::filesystem::is_empty(cwd));
    } else {
      EXPECT_EQ(attempt.problem(), "");
    }
  }
}

// The same through the loaded module, with the current directory changed
// between two calls: neither call stores or posts anything.
TEST(OrderAttemptModule, RelativeRecoveryFolderRefusesEveryPurchase) {
  ModuleLibrary& lib = ModuleLibrary::Get();
  SwitchDouble::Reset();
  const std::string logs = MakeTestFolder("relative-log");
  lib.InitKestraSetupEx(SwitchDouble::Host().c_str(),
                        SwitchDouble::Port().c_str(), "M100", "T200", "PED-U1",
                        "PED-S1", logs.c_str(), "recovery");
  const std::filesystem::path before = std::filesystem::current_path();
  for (const char* tag : {"relative-cwd-a", "relative-cwd-b"}) {
    SCOPED_TRACE(tag);
    const std::string cwd = MakeTestFolder(tag);
    std::filesystem::current_path(cwd);
    char result[KESTRA_RESULT_TEXT_SIZE] = {}, response[255] = {}, stan[40],
         rrn[40], merchant[2048], customer[2048], amount[20], other[20],
         fields[1024];
    const int approved = lib.DoPurchase(
        "S", "TILL-1", "TRN-1", "1", "Op", "REL-ORDER", "", "", 12.5, 0,
        result, response, stan, rrn, merchant, customer, amount, other,
        fields);
    std::filesystem::current_path(before);
    EXPECT_EQ(approved, 0);
    EXPECT_STREQ(result, "ERROR");
    EXPECT_TRUE(std::string(response).starts_with(
        "The purchase recovery folder recovery"))
        << response;
    EXPECT_TRUE(SwitchDouble::Requests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(cwd));
  }
  lib.DeInit();
}

// At initialisation the log says how many recovery files wait to be settled
// and how old the oldest is; other entries do not count.
TEST_F(OrderAttemptTest, InitialisationCountsTheKeptFiles) {
  auto initialise = [&] {
    InitSetupEx("h", "1", "M", "T", "D", "S", Settings().logFolder, folder);
    return LogLines().back();
  };
  EXPECT_TRUE(platform::WriteFileDurably(folder + "other.cfx", "x"));
  EXPECT_TRUE(platform::WriteFileDurably(folder + "AOOLLP18723_x.cfx.old", "x"));
  ASSERT_TRUE(platform::CreateFolders(folder + "AOOLLP18723_dir.cfx"));
  ASSERT_TRUE(platform::WriteFileDurably(folder + kOrderLockFileName, ""));
  EXPECT_EQ(initialise(), "Recovery files kept in " + folder + ": 0");

  const platform::LocalTime times[] = {{2026, 12, 21, 9, 30, 0, 0},
                                       {2026, 12, 20, 8, 15, 0, 0},
                                       {2026, 12, 22, 23, 59, 0, 0}};
  const char* const orders[] = {"A", "B", "C"};
  // Each file the oldest once, whatever order the folder lists them in.
  for (int turn = 0; turn < 3; ++turn) {
    SCOPED_TRACE(turn);
    for (int i = 0; i < 3; ++i) {
      const std::string path = RecoveryFilePath(folder, orders[i]);
      ASSERT_TRUE(platform::WriteFileDurably(path, "<x/>"));
      ASSERT_TRUE(platform::SetFileLastWriteTime(path, times[(i + turn) % 3]));
    }
    EXPECT_EQ(initialise(), "Recovery files kept in " + folder +
                                ": 3, the oldest written 2026-12-20 08:15");
  }
}

// Where file names ignore letter case, an upper-case order's file now has a
// hashed name; an earlier version's file under the plain name is that
// order's only when its name is stored in exactly that case. A purchase and
// a query look alike.
TEST_F(OrderAttemptTest, EarlierPlainNameIsTheOrdersOnlyInItsExactCase) {
  if (!platform::FileNamesIgnoreCase()) GTEST_SKIP() << "Windows only";
  const std::string order = "INV-7W";
  const std::string plain = "AOOLLP18723_INV-7W.cfx";
  const std::string stored = Request("OLD-1").BuildStatusEnvelope();
  const std::string storedNew = Request("NEW-1").BuildStatusEnvelope();
  struct Case {
    const char* name;
    std::string storedName;  // as an earlier version left it
    bool hashedToo;          // the new name already holds a file
    bool plainLockHeld;      // another call holds the plain name's lock
    bool settles;            // the call asks about OLD-1
  };
  const std::vector<Case> cases = {
      {"exact case", plain, false, false, true},
      {"another case: the lower-case order's file", "AOOLLP18723_inv-7w.cfx",
       false, false, false},
      {"another case, one letter", "AOOLLP18723_INV-7w.cfx", false, false,
       false},
      {"the new name already there", plain, true, false, false},
      {"the plain name's call still running", plain, false, true, false},
  };
  for (const Case& c : cases) {
    for (const bool query : {false, true}) {
      SCOPED_TRACE(std::string(c.name) +
                   (query ? ", a query" : ", a purchase"));
      folder = MakeTestFolder("attempt-case");
      Settings().recoveryFolder = folder;
      if (c.hashedToo) StoreFirstAttempt(order, "NEW-1");
      ASSERT_TRUE(platform::WriteFileDurably(folder + c.storedName, stored));
      std::optional<platform::NameLock> other;
      if (c.plainLockHeld) {
        ASSERT_TRUE(platform::CreateFolders(folder));
        other.emplace(folder + kOrderLockFileName, plain);
        ASSERT_EQ(other->state(), platform::NameLock::State::kHeld);
      }
      const std::string path = RecoveryFilePath(folder, order);

      if (query) {
        if (c.settles) {
          ExpectQuerySettlesFrom(order, folder + c.storedName, path, stored);
        } else if (c.hashedToo) {
          const Asked asked = Query(order, "APPROVED");
          EXPECT_EQ(asked.out.ResultText, "APPROVED");
          EXPECT_EQ(asked.posted, std::vector<std::string>{storedNew});
        } else if (c.plainLockHeld) {
          const Asked asked = Query(order, "APPROVED");
          EXPECT_EQ(asked.out.ResultText, "ERROR");
          EXPECT_TRUE(asked.out.ResponseText.starts_with(
              "A purchase for this order is in progress"))
              << asked.out.ResponseText;
          EXPECT_TRUE(asked.posted.empty());
        } else {
          ExpectQueryFindsNothing(order);
        }
        if (!c.settles) {
          EXPECT_EQ(ReadFileText(folder + c.storedName), stored);
        }
        continue;
      }

      OrderAttempt attempt(order);
      ASSERT_EQ(attempt.problem(), "");
      const RecoveryCheck check = attempt.Check(Request("TRN-2"));

      if (c.plainLockHeld) {
        EXPECT_FALSE(check.ok);
        EXPECT_TRUE(check.problem.starts_with(
            "A purchase for this order is in progress"))
            << check.problem;
        EXPECT_EQ(ReadFileText(folder + c.storedName), stored);
        continue;
      }
      ASSERT_TRUE(check.ok) << check.problem;
      EXPECT_EQ(check.pending, c.settles || c.hashedToo);
      EXPECT_EQ(check.storedTransactionId,
                c.settles ? "OLD-1" : c.hashedToo ? "NEW-1" : "");
      // Taken over under the new name; anything else is left where it was.
      EXPECT_EQ(platform::FileExists(folder + c.storedName), !c.settles);
      if (c.settles) {
        EXPECT_EQ(ReadFileText(attempt.path()), stored);
        // The plain name stays locked while the call runs.
        platform::NameLock second(folder + kOrderLockFileName, plain);
        EXPECT_EQ(second.state(), platform::NameLock::State::kBusy);
      }
    }
  }
  // A lower-case order has no other name to look under.
  OrderAttempt lower("inv-7w");
  EXPECT_EQ(lower.path(), folder + "AOOLLP18723_inv-7w.cfx");
}

// TMP as the recovery folder gets the checks TMPDIR gets.
class TemporaryFolderTest : public OrderAttemptTest {
 protected:
  void SetUp() override {
    OrderAttemptTest::SetUp();
    if (platform::PathDelimiter() != '/') GTEST_SKIP() << "POSIX only";
    Settings().recoveryFolder.clear();
  }
};

TEST_F(TemporaryFolderTest, TmpIsTakenOnlyWhenSafe) {
  enum class Use { kItself, kPrivateFolder, kRefused };
  struct Case {
    const char* name;
    std::function<bool(const std::string& tmp)> make;
    Use use;
    bool needsRoot = false;
  };
  namespace fs = std::filesystem;
  auto withMode = [](unsigned mode) {
    return [mode](const std::string& tmp) {
      std::error_code error;
      fs::permissions(tmp, static_cast<fs::perms>(mode), error);
      return !error;
    };
  };
  const std::vector<Case> cases = {
      {"this user's, 0700", withMode(0700), Use::kItself},
      {"this user's, 0755", withMode(0755), Use::kItself},
      {"shared and sticky, 1777", withMode(01777), Use::kPrivateFolder},
      {"group-writable and sticky, 1770", withMode(01770),
       Use::kPrivateFolder},
      {"world-writable, not sticky", withMode(0777), Use::kRefused},
      {"group-writable, not sticky", withMode(0770), Use::kRefused},
      {"a link to this user's folder",
       [](const std::string& tmp) {
         const std::string aside = tmp.substr(0, tmp.size() - 1) + "-aside";
         return platform::CreateFolders(aside) && fs::remove(tmp) &&
                MakeSymbolicLink(aside, tmp);
       },
       Use::kRefused},
      {"another user's, 0755",
       [&](const std::string& tmp) {
         return withMode(0755)(tmp) && GiveToAnotherUser(tmp);
       },
       Use::kRefused, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !RunsAsRoot()) continue;
    std::string tmp = MakeTestFolder("tmp-check");
    tmp.pop_back();
    ASSERT_TRUE(c.make(tmp));
    ScopedEnv variable("TMP", tmp.c_str());

    OrderAttempt attempt("TMP-1");

    const std::string own = tmp + "/MavonKestraSwitch-" + UserIdText() + "/";
    switch (c.use) {
      case Use::kItself:
        EXPECT_EQ(attempt.folder(), tmp + "/");
        EXPECT_EQ(attempt.problem(), "");
        break;
      case Use::kPrivateFolder: {
        EXPECT_EQ(attempt.folder(), own);
        EXPECT_EQ(attempt.problem(), "");
        unsigned mode = 0;
        ASSERT_TRUE(OwnEntryMode(own, &mode));
        EXPECT_EQ(mode, 0700u);
        break;
      }
      case Use::kRefused:
        EXPECT_EQ(attempt.folder(), "");
        EXPECT_NE(attempt.problem().find("private temporary folder"),
                  std::string::npos)
            << attempt.problem();
        EXPECT_FALSE(fs::exists(own));
        break;
    }
  }
}

// A shared TMP: another user's lock file there blocks nothing, and an order's
// file an earlier version left in TMP itself is still found, by a purchase
// and a query alike, when it is this user's own and no link.
TEST_F(TemporaryFolderTest, SharedTmpFindsEarlierFilesOfThisUserOnly) {
  const std::string stored = Request("OLD-1").BuildStatusEnvelope();
  struct Case {
    const char* name;
    std::function<bool(const std::string& tmpFile)> leave;
    bool found;
    bool needsRoot = false;
  };
  const std::vector<Case> cases = {
      {"this user's file",
       [&](const std::string& file) {
         return platform::WriteFileDurably(file, stored);
       },
       true},
      {"a link to this user's file",
       [&](const std::string& file) {
         return platform::WriteFileDurably(file + ".aside", stored) &&
                MakeSymbolicLink(file + ".aside", file);
       },
       false},
      {"another user's file",
       [&](const std::string& file) {
         return platform::WriteFileDurably(file, stored) &&
                GiveToAnotherUser(file);
       },
       false, true},
      {"nothing", [](const std::string&) { return true; }, false},
  };
  for (const Case& c : cases) {
    for (const bool query : {false, true}) {
      SCOPED_TRACE(std::string(c.name) +
                   (query ? ", a query" : ", a purchase"));
      if (c.needsRoot && !RunsAsRoot()) continue;
      std::string tmp = MakeTestFolder("tmp-shared");
      std::filesystem::permissions(tmp,
                                   static_cast<std::filesystem::perms>(01777));
      // Another user's lock file in TMP itself, as an earlier version's would
      // lie there.
      ASSERT_TRUE(platform::WriteFileDurably(tmp + kOrderLockFileName, ""));
      if (RunsAsRoot()) {
        ASSERT_TRUE(GiveToAnotherUser(tmp + kOrderLockFileName));
      }
      const std::string file = tmp + "AOOLLP18723_OLD-ORDER.cfx";
      ASSERT_TRUE(c.leave(file));
      ScopedEnv variable("TMP", tmp.c_str());
      const std::string path = tmp + "MavonKestraSwitch-" + UserIdText() +
                               "/AOOLLP18723_OLD-ORDER.cfx";
      // Taken into the private folder, or left alone.
      const bool leftAlone = !c.found && std::string(c.name) != "nothing";
      auto isLeftAlone = [&] {
        return std::filesystem::is_symlink(file) ||
               std::filesystem::exists(file);
      };

      if (query) {
        if (c.found) {
          ExpectQuerySettlesFrom("OLD-ORDER", file, path, stored);
        } else {
          ExpectQueryFindsNothing("OLD-ORDER");
        }
        EXPECT_EQ(isLeftAlone(), leftAlone);
        continue;
      }

      OrderAttempt attempt("OLD-ORDER");
      ASSERT_EQ(attempt.problem(), "");
      const RecoveryCheck check = attempt.Check(Request("TRN-2"));

      ASSERT_TRUE(check.ok) << check.problem;
      EXPECT_EQ(check.pending, c.found);
      EXPECT_EQ(check.storedTransactionId, c.found ? "OLD-1" : "");
      EXPECT_EQ(attempt.path(), path);
      EXPECT_EQ(isLeftAlone(), leftAlone);
    }
  }
}

}  // namespace
