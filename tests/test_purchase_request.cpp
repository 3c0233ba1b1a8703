// DoPurchase end to end: what the call sends, and the arguments it refuses
// before anything.
#include "tests/support/purchase_fixture.h"

namespace {

using namespace purchase_test;

// --- the request -------------------------------------------------------------

TEST_F(DoPurchaseTest, TransactCarriesTheTrimmedArgumentsAndTheSettings) {
  // Each value has blanks, tabs or line ends around it, and the message must hold them trimmed.
  // The fields not set here keep the defaults of PurchaseCall, which show up below as TRN-0001,
  // operator 42 and amount 1250.
  PurchaseCall padded;
  padded.shift = " SHIFT-7\t";
  padded.till = "\r\nTILL-3 ";
  padded.operatorName = " Thandi ";
  padded.order = "  ORD-1001  ";
  padded.supervisorId = " SUP-1";
  padded.supervisorName = "Sipho ";
  SwitchDouble::Enqueue(Answer(Transact("APPROVED")));

  Run(padded);

  // An ASSERT, because the next line indexes the first request; going on with an empty list would
  // read past its end.
  ASSERT_EQ(SwitchDouble::Requests().size(), 1u);
  const std::string posted = SwitchDouble::Requests()[0].body;
  EXPECT_EQ(ElementText(posted, "sourceId"), "TILL-3");
  EXPECT_EQ(ElementText(posted, "transactionId"), "TRN-0001");
  EXPECT_EQ(ElementText(posted, "transactionType"),
            "Purchase Goods And Services");
  EXPECT_EQ(ElementText(posted, "amount"), "1250");
  EXPECT_EQ(ElementText(posted, "merchantOrderNumber"), "ORD-1001");
  // The merchant, terminal and device values are not arguments of the call, so they must come from
  // the module's settings.
  EXPECT_EQ(ElementText(posted, "merchantId"), "M100");
  EXPECT_EQ(ElementText(posted, "terminalId"), "T200");
  EXPECT_EQ(ElementText(posted, "shiftId"), "SHIFT-7");
  EXPECT_EQ(ElementText(posted, "serialNumber"), "PED-S1");
  EXPECT_EQ(ElementText(posted, "uniqueId"), "PED-U1");
  EXPECT_EQ(ElementText(posted, "entryMethod"), "Card");
  // The operator's values are attributes, so the whole element is sought as literal text. This
  // also fixes the order of the attributes and the spacing between them.
  EXPECT_NE(posted.find("<operator id=\"42\" name=\"Thandi\"/>"),
            std::string::npos)
      << posted;
  EXPECT_NE(posted.find("<supervisor id=\"SUP-1\" name=\"Sipho\"/>"),
            std::string::npos)
      << posted;
  // The padded order number names the same file as the trimmed one.
  EXPECT_FALSE(BackupExists());
  EXPECT_EQ(RecoveryLines(), std::vector<std::string>{kCreating});
}

TEST_F(DoPurchaseTest, AmountTranIdAndOperatorReachTheTransact) {
  // The first three fields go into the call, the rest are expected. The two transaction ids are
  // patterns because an empty TranID is replaced by one that differs from run to run.
  struct Case {
    double amount;
    std::string tranId;
    std::string operatorId;
    const char* amountText;     // in the transact
    const char* transactionId;  // regular expression
    const char* operatorIdText;
    const char* startLineTranId;  // regular expression
  };
  // Amounts go out in whole cents, rounded: 10.006 becomes 1001 and 10.004 becomes 1000, while 0
  // leaves the element empty. An empty TranID gets 15 digits in the message, but the start line
  // still shows it empty. An OperatorID must be a whole 32-bit number after trimming: "+42" gives
  // 42, but "12x", "4 2" and 2147483648, one above the largest, give 0.
  const std::vector<Case> cases = {
      {0, "TRN-0001", "42", "", "TRN-0001", "42", "TRN-0001"},
      {10.006, "TRN-0001", "42", "1001", "TRN-0001", "42", "TRN-0001"},
      {10.004, "TRN-0001", "42", "1000", "TRN-0001", "42", "TRN-0001"},
      {7, "  00123 ", "42", "700", "00123", "42", "00123"},
      {7, "", "42", "700", "[0-9]{15}", "42", ""},
      {7, "T", " 42 ", "700", "T", "42", "T"},
      {7, "T", "+42", "700", "T", "42", "T"},
      {7, "T", "-5", "700", "T", "-5", "T"},
      {7, "T", "abc", "700", "T", "0", "T"},
      {7, "T", "12x", "700", "T", "0", "T"},
      {7, "T", "4 2", "700", "T", "0", "T"},
      {7, "T", "", "700", "T", "0", "T"},
      {7, "T", "2147483647", "700", "T", "2147483647", "T"},
      {7, "T", "-2147483648", "700", "T", "-2147483648", "T"},
      {7, "T", "2147483648", "700", "T", "0", "T"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("amount " + std::to_string(c.amount) + ", TranID '" +
                 c.tranId + "', OperatorID '" + c.operatorId + "'");
    // Every row needs a fresh start, since the checks below count one request and read the log by
    // line position.
    StartCase("request");
    SwitchDouble::Enqueue(Answer(Transact("APPROVED")));
    PurchaseCall call;
    call.amount = c.amount;
    call.tran = c.tranId;
    call.operatorId = c.operatorId;

    Run(call);

    ASSERT_EQ(SwitchDouble::Requests().size(), 1u);
    const std::string posted = SwitchDouble::Requests()[0].body;
    EXPECT_EQ(ElementText(posted, "transactionType"),
              "Purchase Goods And Services");
    // The comparison is with an optional, so for amount 0 the element must be present and empty; a
    // missing element would fail.
    EXPECT_EQ(ElementText(posted, "amount"), c.amountText);
    // A missing element turns into "?", which none of the patterns in the table match, so it fails
    // here instead of throwing.
    EXPECT_TRUE(
        std::regex_match(ElementText(posted, "transactionId").value_or("?"),
                         std::regex(c.transactionId)))
        << posted;
    // The closing quote belongs to the searched text, so an expected 0 cannot be met by a longer
    // id that merely starts with 0.
    EXPECT_NE(
        posted.find("<operator id=\"" + std::string(c.operatorIdText) + "\" "),
        std::string::npos)
        << posted;
    const std::vector<std::string> lines = PurchaseLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_TRUE(std::regex_match(lines[1],
                                 std::regex("Starting KestraSwitch Purchase -  "
                                            "TillID/TranID: TILL-3/" +
                                            std::string(c.startLineTranId) +
                                            ", Amount: -?[0-9]+.[0-9][0-9]")))
        << lines[1];
  }
}

TEST_F(DoPurchaseTest, StartLineShowsTheAmountTheTransactCharges) {
  // Halves that a binary double holds just below .5 must not log one cent
  // less than the message charges, for purchases and refunds alike.
  struct Case {
    // The amount goes in; the other two are what one call must show in two places, so a difference
    // in rounding between message and log is caught.
    double amount;
    const char* amountText;  // in the transact
    std::string startLine;   // amount in the start line
  };
  // A double holds 2.675 as slightly less, so printing it directly with two decimals would give
  // 2.67 while the transact says 268. 1.005 goes the other way: both places must show 100 cents. A
  // negative amount loses its sign in the message but keeps it in the log, and -0.004 rounds to
  // nothing, so the log must show zero without a minus.
  const std::vector<Case> cases = {
      {2.675, "268", Amount("2", "68")}, {0.015, "2", Amount("0", "02")},
      {1.005, "100", Amount("1", "00")}, {-2.675, "268", Amount("-2", "68")},
      {-0.015, "2", Amount("-0", "02")}, {12.5, "1250", Amount("12", "50")},
      {-0.004, "", Amount("0", "00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("amount " + std::to_string(c.amount));
    StartCase("start-line");
    SwitchDouble::Enqueue(Answer(Transact("APPROVED")));
    PurchaseCall call;
    call.amount = c.amount;
    Run(call);
    ASSERT_EQ(SwitchDouble::Requests().size(), 1u);
    // Here a missing amount element counts the same as an empty one, which is what the -0.004 row
    // expects.
    EXPECT_EQ(
        ElementText(SwitchDouble::Requests()[0].body, "amount").value_or(""),
        c.amountText);
    const std::vector<std::string> lines = PurchaseLines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1],
              "Starting KestraSwitch Purchase -  TillID/TranID: "
              "TILL-3/TRN-0001, Amount: " +
                  c.startLine);
  }
}

TEST_F(DoPurchaseTest, OperatorNameGoesOutAsUtf8) {
  // "José" in the module's text: one byte for "é" on Windows, two on Linux.
  const std::string name = platform::Utf8ToModuleText("Jos\xC3\xA9");
  // The answer is queued before the call, as the transact is answered while the call is still
  // running.
  SwitchDouble::Enqueue(Answer(Transact("APPROVED")));
  PurchaseCall c;
  c.operatorName = name;
  Run(c);
  ASSERT_EQ(SwitchDouble::Requests().size(), 1u);
  // The name must arrive with the two bytes C3 A9 for the accented letter, however many bytes it
  // took in the argument.
  EXPECT_NE(SwitchDouble::Requests()[0].body.find("name=\"Jos\xC3\xA9\""),
            std::string::npos)
      << SwitchDouble::Requests()[0].body;
}

TEST_F(DoPurchaseTest, AmountOtherReachesNoMessage) {
  // A time-out: the transact, the stored enquiry and the reversal all exist.
  // Each must be the same whatever AmountOther holds.
  auto messagesWith = [this](double amountOther) {
    // Makes one timed-out purchase and returns its messages in a fixed order: transact, reversal,
    // stored enquiry. The id clean-up below relies on the reversal being at index 1.
    StartCase("amount-other");
    SwitchDouble::Enqueue(Answer(Transact("DECLINED", "TIMEOUT")));
    // An empty answer does not confirm the reversal, so the recovery file stays and its content
    // can be read afterwards.
    SwitchDouble::Enqueue(Answer(""));
    PurchaseCall call;
    call.amountOther = amountOther;
    Run(call);
    std::vector<std::string> messages;
    for (const RecordedRequest& r : SwitchDouble::Requests())
      messages.push_back(r.body);
    messages.push_back(BackupContent());
    // The reversal's own id comes from the clock.
    if (messages.size() == 3)
      messages[1] = std::regex_replace(
          messages[1], std::regex("<transactionId>[^<]*</transactionId>"), "");
    return messages;
  };

  const std::vector<std::string> plain = messagesWith(0);
  const std::vector<std::string> other = messagesWith(5.555);

  // Without this count two equally short lists would compare equal, and the test would pass
  // without having seen a reversal or a stored enquiry.
  ASSERT_EQ(other.size(), 3u);
  EXPECT_EQ(other, plain);
  for (const std::string& m : other)
    EXPECT_FALSE(ContainsIgnoringCase(m, "amountOther")) << m;
}

TEST_F(DoPurchaseTest, EmptyOrderNumberIsRefusedBeforeAnything) {
  // A number made of blanks is trimmed to nothing, so it must be refused just like an empty one.
  for (const char* order : {"", "  \t "}) {
    SCOPED_TRACE(std::string("'") + order + "'");
    StartCase("no-order");
    PurchaseCall call;
    call.order = order;

    const PurchaseResult r = Run(call);

    EXPECT_FALSE(r.approved);
    EXPECT_EQ(r.resultText, "ERROR");
    EXPECT_EQ(r.responseText,
              "An order number is needed for a purchase; nothing was posted");
    EXPECT_TRUE(SwitchDouble::Requests().empty());
    // The folder itself must be empty: the refusal has to come before a recovery file is created.
    EXPECT_TRUE(std::filesystem::is_empty(recoveryFolder));
    const std::vector<std::string> lines = PurchaseLines();
    ASSERT_FALSE(lines.empty());
    // The refusal still ends with a result line. STAN, RRN and amount are blank in it because
    // there was no switch answer to take them from.
    EXPECT_EQ(lines.back(),
              "KestraSwitch Result -  Result/Response: ERROR/An order number "
              "is needed for a purchase; nothing was posted, STAN/RRN: /, "
              "Amount: ");
  }
}

TEST_F(DoPurchaseTest, AmountsThatCannotBeSentAreRefusedBeforeAnything) {
  struct Case {
    double amount;
    const char* shown;  // in the message, regular expression
  };
  // Not-a-number and the infinities have no value in cents. 10000000000.00 would be 1000000000000
  // cents, thirteen digits, one more than fits. 1e300 has 301 digits, so its pattern asks for at
  // least 201 and leaves the rest open.
  const std::vector<Case> cases = {
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {1e300, "1[0-9]{200}[0-9]*"},
      {10000000000.0, "10000000000.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.amount);
    StartCase("amount");
    PurchaseCall call;
    call.amount = c.amount;

    const PurchaseResult r = Run(call);

    EXPECT_FALSE(r.approved);
    EXPECT_EQ(r.resultText, "ERROR");
    // The amount as the log shows it; a long one is cut by its buffer.
    EXPECT_TRUE(std::regex_search(
        r.responseText, std::regex("^The amount " + std::string(c.shown) +
                                   "( cannot be sent to the switch: |$)")))
        << r.responseText;
    EXPECT_TRUE(SwitchDouble::Requests().empty());
    EXPECT_FALSE(BackupExists());
    const std::vector<std::string> lines = PurchaseLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().starts_with(
        "KestraSwitch Result -  Result/Response: ERROR/The amount"))
        << JoinLines(lines);
  }
  // The largest amount a card amount field holds still goes out.
  StartCase("amount");
  SwitchDouble::Enqueue(Answer(Transact("APPROVED")));
  PurchaseCall largest;
  // This is 999999999999 cents, twelve digits; one cent more is the 10000000000.00 refused above.
  largest.amount = 9999999999.99;
  Run(largest);
  ASSERT_EQ(SwitchDouble::Requests().size(), 1u);
  EXPECT_EQ(ElementText(SwitchDouble::Requests()[0].body, "amount"),
            "999999999999");
}

TEST_F(DoPurchaseTest, ReversalNamesTheTransactionItReverses) {
  struct Case {
    const char* name;
    const char* storedId;
    CannedExchange first;
  };
  // The stored id either differs from the call's TRN-0001 or equals it, and the enquiry either
  // gets no answer or reports a time-out. All four must lead to a reversal of the stored
  // transaction.
  const std::vector<Case> cases = {
      {"other id, no answer", "OLD-0009", NoAnswer()},
      {"other id, time-out", "OLD-0009",
       Answer(StatusAnswer("DECLINED", "TIMEOUT"))},
      {"same id, no answer", "TRN-0001", NoAnswer()},
      {"same id, time-out", "TRN-0001",
       Answer(StatusAnswer("DECLINED", "TIMEOUT"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase("reversal");
    // The stored enquiry makes the call ask about the earlier attempt first, so the two requests
    // are the enquiry and its reversal, with no transact.
    PlaceBackup(StoredEnquiry(c.storedId));
    SwitchDouble::Enqueue(c.first);
    SwitchDouble::Enqueue(Answer(""));

    Run(PurchaseCall{});

    const std::vector<RecordedRequest> posted = SwitchDouble::Requests();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(OperationOf(posted[1].body), "reversal");
    EXPECT_EQ(ElementText(posted[1].body, "originalTransactionId"), c.storedId);
  }
  // A new transaction reverses itself.
  StartCase("reversal");
  // No file is placed this time, so the first request is the transact itself. Losing its answer
  // leads straight to the reversal, without a second post.
  SwitchDouble::Enqueue(NoAnswer());
  SwitchDouble::Enqueue(Answer(""));
  Run(PurchaseCall{});
  ASSERT_EQ(SwitchDouble::Requests().size(), 2u);
  EXPECT_EQ(
      ElementText(SwitchDouble::Requests()[1].body, "originalTransactionId"),
      "TRN-0001");
}

}  // namespace
