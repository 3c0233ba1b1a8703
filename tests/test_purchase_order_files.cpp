// DoPurchase end to end: one call per order at a time, and where each
// order's file lives.
#include "tests/support/purchase_fixture.h"

namespace {

using namespace purchase_test;

// --- calls at the same time
// ---------------------------------------------------

// The value of a NAME=value line that a test host printed, or "?".
std::string HostOutput(const std::string& file, const std::string& name) {
  std::string all = ReadFileText(file);
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if ((line).starts_with(name + "=")) return line.substr(name.size() + 1);
    start = end + 1;
  }
  return "?";
}

// A second call while the first one's transact is out, held by the double:
// for the same order it must be refused without a post and without touching
// the file (waiting would post a second transact once the first deleted its
// file); for another order it must go through while the first is still out.
TEST_F(DoPurchaseTest, OnlyOneCallPerOrderRunsAtATime) {
  const std::string kInProgress =
      "A purchase for this order is in progress in another call, and its "
      "outcome is this order's: wait for it and ask with QueryPurchase; do "
      "not start the sale again. Nothing was posted";
  struct Case {
    const char* name;
    bool secondInAnotherProcess;
    bool sameOrder;
  };
  for (const Case& c : {Case{"two threads, one order", false, true},
                        Case{"two processes, one order", true, true},
                        Case{"two threads, two orders", false, false},
                        Case{"two processes, two orders", true, false}}) {
    SCOPED_TRACE(c.name);
    StartCase("one-at-a-time");
    // Out until the second call has ended, however long a second process
    // takes to start.
    CannedExchange held = Answer(Transact("APPROVED"));
    held.heldUntilReleased = true;
    SwitchDouble::Enqueue(held);
    SwitchDouble::Enqueue(Answer(Transact("APPROVED")));

    PurchaseCall first;
    PurchaseResult firstResult;
    std::atomic<bool> firstDone{false};
    std::thread firstCall([&] {
      firstResult = Run(first);
      firstDone = true;
    });
    // The first call is past its recovery check once its transact arrived.
    for (int i = 0; i < 1000 && SwitchDouble::Requests().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));

    PurchaseCall second;
    second.tran = "TRN-0002";
    if (!c.sameOrder) second.order = "ORD-2002";
    std::string resultText, responseText, secondLogFolder = logFolder;
    if (c.secondInAnotherProcess) {
      const std::string output = MakeTestFolder("one-at-a-time-host") + "out";
      secondLogFolder = MakeTestFolder("one-at-a-time-host-log");
      EXPECT_EQ(RunTestHost(TestHostPath(),
                            {"init-ex",
                             SwitchDouble::Host(),
                             SwitchDouble::Port(),
                             "M100",
                             "T200",
                             "PED-U1",
                             "PED-S1",
                             secondLogFolder,
                             recoveryFolder,
                             "purchase",
                             second.shift,
                             second.till,
                             second.tran,
                             second.operatorId,
                             second.operatorName,
                             second.order,
                             second.supervisorId,
                             second.supervisorName,
                             "12.5",
                             "3"},
                            output),
                0);
      resultText = HostOutput(output, "ResultText");
      responseText = HostOutput(output, "ResponseText");
    } else {
      const PurchaseResult r = Run(second);
      resultText = r.resultText;
      responseText = r.responseText;
    }
    const bool secondBeforeFirst = !firstDone;
    // The refused call leaves the first call's file as it stands.
    const bool fileDuringFirst = BackupExists();
    const std::string contentDuringFirst = BackupContent();
    SwitchDouble::Release();
    firstCall.join();

    EXPECT_TRUE(secondBeforeFirst);
    EXPECT_TRUE(firstResult.approved);
    EXPECT_FALSE(BackupExists());
    EXPECT_FALSE(BackupExists(second.order));
    if (c.sameOrder) {
      EXPECT_EQ(resultText, "ERROR");
      EXPECT_EQ(responseText, kInProgress);
      EXPECT_EQ(PostedOperations(), std::vector<std::string>{"transact"});
      EXPECT_TRUE(fileDuringFirst);
      EXPECT_EQ(ElementText(contentDuringFirst, "transactionId"), "TRN-0001");
      // The refusal writes its result line.
      const std::string log = ReadFileText(TodaysLogFile(secondLogFolder));
      EXPECT_NE(log.find("KestraSwitch Result -  Result/Response: ERROR/" +
                         kInProgress + ", STAN/RRN: /, Amount: \r\n"),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(resultText, "APPROVED");
      EXPECT_EQ(PostedOperations(),
                (std::vector<std::string>{"transact", "transact"}));
    }
  }
}

TEST_F(DoPurchaseTest, EmptyRecoveryFolderMeansTheTmpFolder) {
  const std::string tmp = MakeTestFolder("purchase-tmp");
  for (const std::string& value : {tmp, tmp.substr(0, tmp.size() - 1)}) {
    SCOPED_TRACE("TMP=" + value);
    ScopedEnv tmpVariable("TMP", value.c_str());
    StartCase("tmp", std::string());
    SwitchDouble::Enqueue(NoAnswer());
    SwitchDouble::Enqueue(NoAnswer());

    Run(PurchaseCall{});

    const std::string path = BackupPathIn(tmp);
    EXPECT_TRUE(platform::FileExists(path)) << path;
    platform::DeleteFile(path);
  }
}

// No order number leaves the folder or shares a file with another.
TEST_F(DoPurchaseTest, OrderNumberNamesOneFileInsideTheFolder) {
  struct Case {
    std::string order;
    std::string fileName;
  };
  const std::vector<Case> cases = {
      {"ORD-1001", "AOOLLP18723_ORD-1001.cfx"},
      {"A B.c_d~e", "AOOLLP18723_A B.c_d~e.cfx"},
      {"..\\..\\x", "AOOLLP18723_..%5C..%5Cx.cfx"},
      {"../../x", "AOOLLP18723_..%2F..%2Fx.cfx"},
      {"..", "AOOLLP18723_...cfx"},
      {"C:x", "AOOLLP18723_C%3Ax.cfx"},
      {"a*b?c", "AOOLLP18723_a%2Ab%3Fc.cfx"},
      {"\"<|>\"", "AOOLLP18723_%22%3C%7C%3E%22.cfx"},
      {"50%", "AOOLLP18723_50%25.cfx"},
      {"a\x01z", "AOOLLP18723_a%01z.cfx"},
      {"caf\xE9", "AOOLLP18723_caf%E9.cfx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("order '" + c.order + "'");
    StartCase("order-name");
    const std::filesystem::path folder = std::filesystem::path(recoveryFolder);
    SwitchDouble::Enqueue(NoAnswer());
    SwitchDouble::Enqueue(NoAnswer());
    PurchaseCall call;
    call.order = c.order;

    Run(call);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    // Where names ignore case, an upper-case letter adds the hash.
    std::string expected = c.fileName;
    if (platform::FileNamesIgnoreCase() && c.order != text::LowerAscii(c.order))
      expected = RecoveryFileBaseName(c.order, 255, true);
    std::sort(names.begin(), names.end());
    // The folder's mark of ids and its lock file sort first: '.' comes
    // before '_'.
    EXPECT_EQ(names, (std::vector<std::string>{kAttemptIdsFileName,
                                               kOrderLockFileName, expected}));
    EXPECT_TRUE((expected).starts_with(c.fileName.substr(0, c.fileName.size() - 4)));
  }
}

TEST_F(DoPurchaseTest, OrdersThatANaiveMappingMergesKeepTheirOwnFiles) {
  // Each order loses its outcome; none may settle another's transaction.
  for (const std::string order : {"A/B", "A%2FB", "A_B", "A-B"}) {
    SCOPED_TRACE(order);
    SwitchDouble::Reset();
    SwitchDouble::Enqueue(NoAnswer());
    SwitchDouble::Enqueue(NoAnswer());
    PurchaseCall call;
    call.order = order;
    Run(call);
    EXPECT_EQ(PostedOperations(),
              (std::vector<std::string>{"transact", "reversal"}));
  }
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(
           std::filesystem::path(recoveryFolder)))
    files +=
        entry.is_regular_file() &&
                entry.path().filename() != kOrderLockFileName &&
                entry.path().filename() != kAttemptIdsFileName
            ? 1
            : 0;
  EXPECT_EQ(files, 4u);
}

// An order that differs from another only in letter case is its own order,
// also where file names ignore case.
TEST_F(DoPurchaseTest, OrdersDifferingInCaseKeepTheirOwnOutcomes) {
  PurchaseCall first;
  first.order = "inv-7w";
  SwitchDouble::Enqueue(Answer(Transact("PENDING")));
  EXPECT_EQ(Run(first).resultText, "PENDING");
  ASSERT_TRUE(BackupExists("inv-7w"));

  SwitchDouble::Reset();
  SwitchDouble::Enqueue(Answer(Transact("APPROVED")));
  PurchaseCall second;
  second.order = "INV-7w";
  second.tran = "TRN-0002";
  second.amount = 30.0;
  EXPECT_TRUE(Run(second).approved);
  // A new transact of its own, not the other order's stored enquiry.
  EXPECT_EQ(PostedOperations(), std::vector<std::string>{"transact"});
  EXPECT_EQ(ElementText(SwitchDouble::Requests()[0].body, "amount"), "3000");
  EXPECT_EQ(ElementText(BackupContent("inv-7w"), "transactionId"), "TRN-0001");

  SwitchDouble::Reset();
  SwitchDouble::Enqueue(Answer(StatusAnswer("APPROVED")));
  EXPECT_TRUE(Run(first).approved);
  EXPECT_EQ(PostedOperations(),
            std::vector<std::string>{"getTransactionStatus"});
}

// A folder whose file names cannot fit the platform's paths is refused
// before anything: a cut name could be another order's file.
TEST_F(DoPurchaseTest, RecoveryFolderTooLongForItsNamesIsRefused) {
  const std::string base = MakeTestFolder("long-backup");
  const std::string sep(1, platform::PathDelimiter());
  for (size_t length : {size_t{300}, size_t{70000}, size_t{1048575}}) {
    SCOPED_TRACE(length);
    StartCase("long-backup", base + std::string(length, 'f') + sep);

    const PurchaseResult r = Run(PurchaseCall{});

    EXPECT_EQ(r.resultText, "ERROR");
    EXPECT_TRUE((r.responseText).starts_with("Could not write the purchase recovery file " + base))
        << r.responseText;
    EXPECT_TRUE(SwitchDouble::Requests().empty());
    EXPECT_TRUE(std::filesystem::is_empty(base));
    const std::vector<std::string> lines = PurchaseLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE((lines.back()).starts_with("KestraSwitch Result -  Result/Response: "
                                 "ERROR/Could not write the purchase"));
  }
}

TEST_F(DoPurchaseTest, MissingRecoveryFolderIsCreated) {
  const std::string folder = MakeTestFolder("new-backup") + "a" +
                             platform::PathDelimiter() + "b" +
                             platform::PathDelimiter();
  StartCase("new-backup", folder);
  SwitchDouble::Enqueue(NoAnswer());
  SwitchDouble::Enqueue(NoAnswer());

  EXPECT_EQ(Run(PurchaseCall{}).resultText, "ERROR");

  EXPECT_EQ(OperationOf(BackupContent()), "getTransactionStatus");
  EXPECT_EQ(PostedOperations(),
            (std::vector<std::string>{"transact", "reversal"}));
}

TEST_F(DoPurchaseTest, EveryOrderNumberCanBePaidAndSettled) {
  const std::vector<std::string> orders = {
      std::string(300, 'A'),
      std::string(300, 'A') + "B",  // the same prefix, another order
      std::string(90, '\xE9'),      // each byte escaped to three
      std::string(239, '7'),
  };
  for (const std::string& order : orders) {
    SCOPED_TRACE(order.size());
    SwitchDouble::Reset();
    SwitchDouble::Enqueue(NoAnswer());
    SwitchDouble::Enqueue(NoAnswer());
    PurchaseCall call;
    call.order = order;
    EXPECT_EQ(Run(call).resultText, "ERROR");
    // Lost: the next attempt of the same order settles it.
    SwitchDouble::Reset();
    SwitchDouble::Enqueue(Answer(StatusAnswer("APPROVED")));
    EXPECT_TRUE(Run(call).approved);
    EXPECT_EQ(PostedOperations(),
              std::vector<std::string>{"getTransactionStatus"});
  }
}

}  // namespace
