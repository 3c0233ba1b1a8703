// DoPurchase end to end: the recovery file, what it says about an earlier
// attempt and when it goes.
#include "tests/support/purchase_fixture.h"

namespace {

using namespace purchase_test;

// --- the recovery file -------------------------------------------------------

TEST_F(DoPurchaseTest, StateOfTheBackupDecidesTheFirstMessage) {
  const std::string fresh = StoredEnquiry("OLD-0009");
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::optional<int> minutesAgo;
    std::vector<std::string> recoveryLines;
    bool settles;  // the stored text is posted instead of a transact
  };
  const std::vector<Case> cases = {
      {"absent", std::nullopt, std::nullopt, {kCreating}, false},
      {"fresh at 29 minutes", fresh, 29, {kFound}, true},
      {"fresh, 29 minutes ahead", fresh, -29, {kFound}, true},
      // A stale attempt is asked about before anything new is charged.
      {"stale at 30 minutes", fresh, 30, {kFound, kStaleCheck}, true},
      {"stale at a day", fresh, 1440, {kFound, kStaleCheck}, true},
      // A file from the future is fresh: the clock was set back since.
      {"fresh, 31 minutes ahead", fresh, -31, {kFound}, true},
      {"fresh, a day ahead", fresh, -1440, {kFound}, true},
      {"stale and corrupt",
       std::string("x"),
       31,
       {kFound, kTooOld, kCreating},
       false},
      {"an enquiry of 64 KiB",
       fresh + std::string(kRecoveryFileMaxBytes - fresh.size(), ' '),
       std::nullopt,
       {kFound},
       true},
      // No enquiry is that long: not read whole, and never posted.
      {"an enquiry of 64 KiB and one byte",
       fresh + std::string(kRecoveryFileMaxBytes + 1 - fresh.size(), ' '),
       std::nullopt,
       {kFound, kCorrupt, kCreating},
       false},
      {"empty",
       std::string(),
       std::nullopt,
       {kFound, kCorrupt, kCreating},
       false},
      {"zero last byte",
       fresh + '\0',
       std::nullopt,
       {kFound, kCorrupt, kCreating},
       false},
      {"zero first byte",
       '\0' + fresh,
       std::nullopt,
       {kFound, kCorrupt, kCreating},
       false},
      // Only the module's own status enquiry is ever posted.
      {"one byte",
       std::string("x"),
       std::nullopt,
       {kFound, kCorrupt, kCreating},
       false},
      {"a transact of another amount",
       Envelope("<v2:transact><transactionId>X</transactionId>"
                "<transactionType>Refund</transactionType>"
                "<amount>99999</amount></v2:transact>"),
       std::nullopt,
       {kFound, kCorrupt, kCreating},
       false},
      {"cut enquiry",
       fresh.substr(0, fresh.size() - 12),
       std::nullopt,
       {kFound, kCorrupt, kCreating},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase("state");
    if (c.content) PlaceBackup(*c.content, c.minutesAgo);
    // A time-out keeps the file, so its content can be read afterwards.
    SwitchDouble::Enqueue(Answer(Response(
        c.settles ? kestra::kStatusResponse : kestra::kTransactResponse,
        "DECLINED", "TIMEOUT")));
    SwitchDouble::Enqueue(Answer(""));

    Run(PurchaseCall{});

    const std::vector<RecordedRequest> posted = SwitchDouble::Requests();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(RecoveryLines(), c.recoveryLines);
    if (!c.settles) {
      EXPECT_EQ(OperationOf(posted[0].body), "transact");
      // A new backup of this call's transaction replaced the old content.
      const std::string stored = BackupContent();
      EXPECT_EQ(OperationOf(stored), "getTransactionStatus") << stored;
      EXPECT_EQ(ElementText(stored, "transactionId"), "TRN-0001") << stored;
    } else {
      EXPECT_EQ(posted[0].body, *c.content);
      EXPECT_EQ(BackupContent(), *c.content);
    }
  }
}

// What one answer of the switch does to the call: its outcome, the recovery
// file and the reversal. Only a final outcome lets the file go.
TEST_F(DoPurchaseTest, OnlyAFinalOutcomeDeletesTheBackup) {
  struct Case {
    const char* name;
    CannedExchange first;
    std::vector<std::string> operations;
    const char* resultText;
    bool fileKept;
  };
  const std::vector<Case> cases = {
      {"approval",
       Answer(Transact("APPROVED")),
       {"transact"},
       "APPROVED",
       false},
      {"decline",
       Answer(Transact("DECLINED", "Card blocked")),
       {"transact"},
       "DECLINED",
       false},
      {"reversed",
       Answer(Transact("Reversed")),
       {"transact"},
       "REVERSED",
       false},
      {"fault",
       Answer(kFault, 500, "Internal Server Error"),
       {"transact"},
       "ERROR",
       false},
      {"TIMEOUT",
       Answer(Transact("DECLINED", "TIMEOUT")),
       {"transact", "reversal"},
       "DECLINED",
       true},
      {"timeout in lower case",
       Answer(Transact("DECLINED", "ped timeout")),
       {"transact", "reversal"},
       "DECLINED",
       true},
      {"time-out of a fault",
       Answer(Envelope("<soap:Fault><faultstring>Host TIMEOUT</faultstring>"
                       "</soap:Fault>"),
              500, "Internal Server Error"),
       {"transact", "reversal"},
       "ERROR",
       true},
      // An approval stands, whatever its message says.
      {"time-out of an approval",
       Answer(Transact("APPROVED", "TimeOut late")),
       {"transact"},
       "APPROVED",
       false},
      {"pending", Answer(Transact("PENDING")), {"transact"}, "PENDING", true},
      {"unknown word",
       Answer(Transact("In Progress")),
       {"transact"},
       "IN PROGRESS",
       true},
      {"no answer", NoAnswer(), {"transact", "reversal"}, "ERROR", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase("outcome");
    SwitchDouble::Enqueue(c.first);
    SwitchDouble::Enqueue(Answer(""));

    const PurchaseResult r = Run(PurchaseCall{});

    EXPECT_EQ(PostedOperations(), c.operations);
    EXPECT_EQ(r.resultText, c.resultText);
    EXPECT_EQ(r.approved, r.resultText == "APPROVED");
    EXPECT_EQ(BackupExists(), c.fileKept);
    const bool receipts =
        r.resultText == "APPROVED" || r.resultText == "DECLINED";
    EXPECT_EQ(!r.merchantReceipt.empty(), receipts) << r.merchantReceipt;
    EXPECT_EQ(!r.customerReceipt.empty(), receipts) << r.customerReceipt;
  }
}

// A till that comes back after 30 minutes asks about its old attempt first:
// only an answer that shows nothing of it stands lets a new charge follow.
TEST_F(DoPurchaseTest, StaleFileIsAskedAboutBeforeANewCharge) {
  const std::string stored = StoredEnquiry("OLD-0009");
  const std::vector<std::string> goesOn = {kFound, kStaleCheck, kTooOld,
                                           kCreating};
  const std::vector<std::string> stops = {kFound, kStaleCheck};
  struct Case {
    const char* name;
    CannedExchange answer;  // to the stored enquiry
    std::vector<std::string> operations;
    const char* resultText;
    const char* fileHolds;  // transactionId in the file; "" when gone
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"APPROVED: the earlier attempt's approval",
       Answer(StatusAnswer("APPROVED")),
       {"getTransactionStatus"},
       "APPROVED",
       "",
       stops},
      {"DECLINED: a new attempt",
       Answer(StatusAnswer("DECLINED", "Do not honour")),
       {"getTransactionStatus", "transact"},
       "PENDING",
       "TRN-0001",
       goesOn},
      {"REVERSED: a new attempt",
       Answer(StatusAnswer("reversed")),
       {"getTransactionStatus", "transact"},
       "PENDING",
       "TRN-0001",
       goesOn},
      {"unknown to the switch: a new attempt",
       Answer(kUnknownFault, 500, "Internal Server Error"),
       {"getTransactionStatus", "transact"},
       "PENDING",
       "TRN-0001",
       goesOn},
      // As for a fresh file: nothing new is charged, the file stays.
      {"PENDING",
       Answer(StatusAnswer("PENDING")),
       {"getTransactionStatus"},
       "PENDING",
       "OLD-0009",
       stops},
      {"no answer",
       NoAnswer(),
       {"getTransactionStatus", "reversal"},
       "ERROR",
       "OLD-0009",
       stops},
      {"no readable outcome",
       Answer(Envelope("<other/>")),
       {"getTransactionStatus", "reversal"},
       "ERROR",
       "OLD-0009",
       stops},
      {"a time-out's decline",
       Answer(StatusAnswer("DECLINED", "TIMEOUT")),
       {"getTransactionStatus", "reversal"},
       "DECLINED",
       "OLD-0009",
       stops},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase("stale");
    PlaceBackup(stored, 31);
    SwitchDouble::Enqueue(c.answer);
    SwitchDouble::Enqueue(Answer(Transact("PENDING")));  // a new transact

    const PurchaseResult r = Run(PurchaseCall{});

    EXPECT_EQ(PostedOperations(), c.operations);
    EXPECT_EQ(r.resultText, c.resultText) << r.responseText;
    EXPECT_EQ(r.approved, r.resultText == "APPROVED");
    const std::vector<RecordedRequest> posted = SwitchDouble::Requests();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted[0].body, stored);
    if (c.operations.back() == "reversal") {
      EXPECT_EQ(ElementText(posted.back().body, "originalTransactionId"),
                "OLD-0009");
    }
    if (std::string(c.fileHolds).empty()) {
      EXPECT_FALSE(BackupExists());
      EXPECT_EQ(r.stan, "654321");  // the earlier attempt's
    } else {
      EXPECT_EQ(ElementText(BackupContent(), "transactionId"), c.fileHolds);
    }
    EXPECT_EQ(RecoveryLines(), c.lines);
  }
}

// A fresh file's attempt that the switch does not know: the till is told
// when the order may be charged anew.
TEST_F(DoPurchaseTest, UnknownEarlierAttemptSaysWhenANewOneIsMade) {
  PlaceBackup(StoredEnquiry("OLD-0009"));
  // Ten minutes ago, so that the time told is the file's, not the clock's.
  platform::LocalTime written =
      LocalTimeFromMilliseconds(MillisecondsOf(platform::Now()) - 600000LL);
  written.second = 30;
  written.millisecond = 0;
  ASSERT_TRUE(platform::SetFileLastWriteTime(BackupPath(), written));
  SwitchDouble::Enqueue(Answer(kUnknownFault, 500, "Internal Server Error"));

  const PurchaseResult r = Run(PurchaseCall{});

  const platform::LocalTime from =
      LocalTimeFromMilliseconds(MillisecondsOf(written) + 30 * 60000LL);
  char when[32];
  std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", from.year,
                from.month, from.day, from.hour, from.minute);
  EXPECT_EQ(r.resultText, "ERROR");
  EXPECT_EQ(r.responseText,
            "The switch does not know the earlier attempt of this order (E110: "
            "Unknown transaction); a new attempt of the order will be made "
            "from " +
                std::string(when));
  EXPECT_EQ(PostedOperations(),
            std::vector<std::string>{"getTransactionStatus"});
  EXPECT_EQ(ElementText(BackupContent(), "transactionId"), "OLD-0009");
}

// A gateway that lost the switch's answer: the charge stands, so the
// transact is not posted again but reversed; the switch confirms the
// reversal, and that settles the order.
TEST_F(DoPurchaseTest, GatewayErrorToAChargedTransactIsNotPostedTwice) {
  for (const char* cents : {"12", "13"}) {
    SCOPED_TRACE(cents);
    StartCase("gateway");
    // The switch mode's own merchant and PED.
    lib().InitKestraSetupEx(SwitchDouble::Host().c_str(),
                            SwitchDouble::Port().c_str(), "M000123", "T0001",
                            "PED0001", "SN80000001", logFolder.c_str(),
                            recoveryFolder.c_str());
    PurchaseCall call;
    call.amount = std::stod(std::string("51.") + cents);

    const PurchaseResult r = Run(call);

    EXPECT_EQ(r.resultText, "ERROR") << r.responseText;
    EXPECT_EQ(PostedOperations(),
              (std::vector<std::string>{"transact", "reversal"}));
    EXPECT_FALSE(BackupExists());
    const std::vector<std::string> journal = SwitchDouble::Journal();
    ASSERT_EQ(journal.size(), 1u);
    // Charged once, and that charge reversed.
    EXPECT_TRUE((journal[0]).starts_with("TRN-0001\t")) << journal[0];
    EXPECT_EQ(journal[0].find("\t-\t"), std::string::npos) << journal[0];
  }
}

// The sentence a POS shows when the switch's answer told nothing.
TEST_F(DoPurchaseTest, AnswerWithoutOutcomeIsReportedLikeNoAnswer) {
  SwitchDouble::Enqueue(Answer("<Envelope><Header/></Envelope>"));
  SwitchDouble::Enqueue(Answer(""));

  const PurchaseResult r = Run(PurchaseCall{});

  EXPECT_EQ(r.resultText, "ERROR");
  EXPECT_EQ(r.responseText,
            "The switch's answer held no outcome: it holds no SOAP Body; the "
            "reversal was not confirmed");
  EXPECT_EQ(PostedOperations(),
            (std::vector<std::string>{"transact", "reversal"}));
  EXPECT_TRUE(BackupExists());
  // The next attempt asks instead of charging again.
  SwitchDouble::Reset();
  SwitchDouble::Enqueue(Answer(StatusAnswer("APPROVED")));
  EXPECT_TRUE(Run(PurchaseCall{}).approved);
  EXPECT_EQ(PostedOperations(),
            std::vector<std::string>{"getTransactionStatus"});
  EXPECT_FALSE(BackupExists());
}

TEST_F(DoPurchaseTest, NextCallAfterALostOutcomeAsksForTheStatus) {
  SwitchDouble::Enqueue(NoAnswer());
  SwitchDouble::Enqueue(NoAnswer());
  PurchaseCall first;
  first.tran = "TRN-A";
  EXPECT_EQ(Run(first).resultText, "ERROR");
  const std::string stored = BackupContent();
  ASSERT_EQ(OperationOf(stored), "getTransactionStatus");

  SwitchDouble::Reset();
  SwitchDouble::Enqueue(Answer(StatusAnswer("APPROVED")));
  PurchaseCall second;
  second.tran = "TRN-B";
  const PurchaseResult settled = Run(second);

  EXPECT_TRUE(settled.approved);
  EXPECT_EQ(settled.stan, "654321");
  ASSERT_EQ(SwitchDouble::Requests().size(), 1u);
  EXPECT_EQ(SwitchDouble::Requests()[0].body, stored);
  EXPECT_FALSE(BackupExists());

  // Settled: the order starts a new transaction.
  SwitchDouble::Reset();
  SwitchDouble::Enqueue(Answer(Transact("APPROVED")));
  Run(second);
  EXPECT_EQ(PostedOperations(), std::vector<std::string>{"transact"});
}

// A file far larger than any enquiry is replaced without being read whole.
TEST_F(DoPurchaseTest, HugeFileIsReplacedUnread) {
  PlaceBackup(StoredEnquiry("OLD-0009"));
  std::error_code error;
  std::filesystem::resize_file(BackupPath(), std::uintmax_t{2} << 30, error);
  ASSERT_FALSE(error) << error.message();
  SwitchDouble::Enqueue(Answer(Transact("PENDING")));

  EXPECT_EQ(Run(PurchaseCall{}).resultText, "PENDING");

  EXPECT_EQ(PostedOperations(), std::vector<std::string>{"transact"});
  EXPECT_EQ(RecoveryLines(),
            (std::vector<std::string>{kFound, kCorrupt, kCreating}));
  EXPECT_EQ(ElementText(BackupContent(), "transactionId"), "TRN-0001");
}

TEST_F(DoPurchaseTest, BackupIsWrittenBeforeTheTransactIsPosted) {
  SwitchDouble::Enqueue(NoAnswer());
  SwitchDouble::Enqueue(NoAnswer());

  Run(PurchaseCall{});

  // Module and traffic lines share the daily file, in the order written.
  const std::vector<std::string> lines = LogLines();
  const auto creating = std::find(lines.begin(), lines.end(), kCreating);
  const auto posted =
      std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with("POS->KestraSwitch: ");
      });
  ASSERT_NE(creating, lines.end()) << JoinLines(lines);
  ASSERT_NE(posted, lines.end()) << JoinLines(lines);
  EXPECT_LT(creating - lines.begin(), posted - lines.begin())
      << JoinLines(lines);
  EXPECT_EQ(ElementText(BackupContent(), "transactionId"), "TRN-0001");
}

TEST_F(DoPurchaseTest, NothingIsPostedWithoutTheBackup) {
  enum class Block { kFolderBelowAFile, kFolderAtTheFile, kFolderAtTheLock };
  struct Case {
    const char* name;
    Block block;
  };
  for (const Case& c :
       {Case{"folder below a file", Block::kFolderBelowAFile},
        Case{"folder in the file's place", Block::kFolderAtTheFile},
        Case{"folder in the lock file's place", Block::kFolderAtTheLock}}) {
    SCOPED_TRACE(c.name);
    const std::string existing = MakeTestFolder("no-backup");
    std::string folder = existing;
    if (c.block == Block::kFolderBelowAFile) {
      ASSERT_TRUE(platform::WriteFileDurably(existing + "plain", "x"));
      folder = existing + "plain" + platform::PathDelimiter() + "sub" +
               platform::PathDelimiter();
    }
    StartCase("no-backup", folder);
    if (c.block == Block::kFolderAtTheFile) {
      ASSERT_TRUE(platform::CreateFolders(BackupPath()));
    }
    if (c.block == Block::kFolderAtTheLock) {
      ASSERT_TRUE(platform::CreateFolders(folder + kOrderLockFileName));
    }

    const PurchaseResult r = Run(PurchaseCall{});

    EXPECT_FALSE(r.approved);
    EXPECT_EQ(r.resultText, "ERROR");
    const bool lockFails = c.block != Block::kFolderAtTheFile;
    const std::string expected =
        ("Could not write the purchase recovery file " + BackupPath() +
         (lockFails ? std::string(" (its lock file ") + kOrderLockFileName +
                          " could not be locked)"
                    : std::string(": ")))
            .substr(0, KESTRA_RESPONSE_TEXT_SIZE - 1);
    if (lockFails) {
      EXPECT_EQ(r.responseText, expected);
    } else {
      // The system's words for the failure follow the file's name.
      EXPECT_TRUE(r.responseText.starts_with(expected)) << r.responseText;
    }
    EXPECT_TRUE(SwitchDouble::Requests().empty());
    EXPECT_EQ(r.resultFields, "");
    // Nothing posted, but the release and the result line are written.
    ExpectLineOrder(lockFails ? std::vector<std::string>{}
                              : std::vector<std::string>{kCreating},
                    "ERROR");
  }
}

// What another local user can put where the recovery file belongs is never
// posted, never followed and never waited on; it is replaced by a file of
// this user's that only this user can read.
TEST_F(DoPurchaseTest, PlantedEntriesAreReplacedNotPosted) {
  if (!MakeFifo(MakeTestFolder("fifo-probe") + "f"))
    GTEST_SKIP() << "links, FIFOs and owners are POSIX tests";
  const std::string planted = StoredEnquiry("PLANTED-1");
  struct Case {
    const char* name;
    std::function<bool(const std::string& path, const std::string& aside)>
        plant;
    bool needsRoot;
  };
  const std::vector<Case> cases = {
      {"link to a stored enquiry",
       [&](const std::string& path, const std::string& aside) {
         return platform::WriteFileDurably(aside, planted) &&
                MakeSymbolicLink(aside, path);
       },
       false},
      {"dangling link",
       [](const std::string& path, const std::string& aside) {
         return MakeSymbolicLink(aside, path);
       },
       false},
      {"FIFO",
       [](const std::string& path, const std::string&) {
         return MakeFifo(path);
       },
       false},
      {"another user's stored enquiry",
       [&](const std::string& path, const std::string&) {
         return platform::WriteFileDurably(path, planted) &&
                GiveToAnotherUser(path);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !RunsAsRoot()) continue;
    StartCase("planted");
    const std::string aside = MakeTestFolder("planted-aside") + "target";
    ASSERT_TRUE(c.plant(BackupPath(), aside));
    const bool targetExisted = platform::FileExists(aside);
    SwitchDouble::Enqueue(NoAnswer());
    SwitchDouble::Enqueue(NoAnswer());

    Run(PurchaseCall{});

    EXPECT_EQ(PostedOperations(),
              (std::vector<std::string>{"transact", "reversal"}));
    EXPECT_EQ(RecoveryLines(),
              (std::vector<std::string>{kFound, kCorrupt, kCreating}));
    EXPECT_FALSE(IsSymbolicLink(BackupPath()));
    unsigned mode = 0;
    ASSERT_TRUE(OwnEntryMode(BackupPath(), &mode));
    EXPECT_EQ(mode, 0600u);
    EXPECT_EQ(ElementText(BackupContent(), "transactionId"), "TRN-0001");
    // What a link pointed at is left as it was.
    EXPECT_EQ(platform::FileExists(aside), targetExisted);
    if (targetExisted) {
      EXPECT_EQ(ReadFileText(aside), planted);
    }
  }
}

}  // namespace
