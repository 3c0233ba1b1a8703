// DoPurchase end to end: what each answer of the switch does to the call,
// its messages and its outputs.
#include "tests/support/purchase_fixture.h"

namespace {

using namespace purchase_test;

// --- the six situations ----------------------------------------------------

TEST_F(DoPurchaseTest, PostsTheMessagesOfEachSituationInOrder) {
  // One row is one call. The exchanges are used up in the order the messages are posted, so the
  // first belongs to the transact or the enquiry and the second to the reversal. answered decides
  // whether ResultFields and receipts are expected, apart from resultText, because an answered
  // time-out still fills them while no answer leaves them empty.
  struct Case {
    const char* name;
    bool pending;
    std::vector<CannedExchange> exchanges;
    std::vector<std::string> operations;
    const char* resultText;
    bool answered;
    bool fileKept;
  };
  // A time-out is a decline whose message speaks of one, wherever the word stands and in whatever
  // case: "PED TIMEOUT" and "Timeout at PED" both count. It is handled like no answer as far as
  // the reversal and the kept file go. Only the two rows with an approval end with the file gone
  // and a single message.
  const std::vector<Case> cases = {
      {"new, answer",
       false,
       {Answer(Transact("APPROVED"))},
       {"transact"},
       "APPROVED",
       true,
       false},
      {"new, time-out",
       false,
       {Answer(Transact("DECLINED", "PED TIMEOUT")), Answer("")},
       {"transact", "reversal"},
       "DECLINED",
       true,
       true},
      {"new, no answer",
       false,
       {NoAnswer(), NoAnswer()},
       {"transact", "reversal"},
       "ERROR",
       false,
       true},
      {"settling, answer",
       true,
       {Answer(StatusAnswer("APPROVED"))},
       {"getTransactionStatus"},
       "APPROVED",
       true,
       false},
      {"settling, time-out",
       true,
       {Answer(StatusAnswer("DECLINED", "Timeout at PED")), Answer("")},
       {"getTransactionStatus", "reversal"},
       "DECLINED",
       true,
       true},
      {"settling, no answer",
       true,
       {NoAnswer(), NoAnswer()},
       {"getTransactionStatus", "reversal"},
       "ERROR",
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase("situation");
    // The file has to be there before Run, since its presence is what turns the call into a
    // settling one: the first message is then getTransactionStatus and no transact is posted.
    if (c.pending) PlaceBackup(StoredEnquiry("TRN-0001"));
    for (const CannedExchange& e : c.exchanges) SwitchDouble::Enqueue(e);

    const PurchaseResult r = Run(PurchaseCall{});

    EXPECT_EQ(PostedOperations(), c.operations);
    EXPECT_EQ(r.resultText, c.resultText);
    // Derived from the text, so DECLINED and ERROR rows expect false without a column of their
    // own.
    EXPECT_EQ(r.approved, std::string(c.resultText) == "APPROVED");
    EXPECT_EQ(BackupExists(), c.fileKept);
    // "new, time-out" is the row to watch: the result is DECLINED and the file stays, yet the
    // fields of the answer are still given out, starting with its RRN.
    if (c.answered)
      EXPECT_TRUE(r.resultFields.starts_with("RRN=RRN000111222\r\n"))
          << r.resultFields;
    else
      EXPECT_EQ(r.resultFields, "");
    // A time-out still hands out the receipts of its answer.
    const bool receipts = c.answered;
    EXPECT_EQ(r.merchantReceipt.empty(), !receipts) << r.merchantReceipt;
    EXPECT_EQ(r.customerReceipt.empty(), !receipts) << r.customerReceipt;
    if (c.pending) {
      // The stored enquiry is posted exactly as it stands in the file, not built again from the
      // arguments of the new call. at(0) throws when nothing was posted, so that case fails the
      // test instead of reading past the end.
      EXPECT_EQ(SwitchDouble::Requests().at(0).body, StoredEnquiry("TRN-0001"));
      ExpectLineOrder({kFound}, c.resultText);
    } else {
      ExpectLineOrder({kCreating}, c.resultText);
    }
  }
}

// --- outputs of an answer ----------------------------------------------------

TEST_F(DoPurchaseTest, ApprovalInAnyCaseFillsEveryOutput) {
  // The status word is compared without regard to case but handed out in capitals, so callers can
  // compare ResultText with "APPROVED" directly.
  SwitchDouble::Enqueue(Answer(Transact("aPProved")));

  const PurchaseResult r = Run(PurchaseCall{});

  EXPECT_TRUE(r.approved);
  EXPECT_EQ(r.resultText, "APPROVED");
  EXPECT_EQ(r.responseText, "");
  EXPECT_EQ(r.stan, "654321");
  EXPECT_EQ(r.rrn, "RRN000111222");
  EXPECT_EQ(r.approvedAmount, Amount("12", "50"));
  EXPECT_EQ(r.approvedAmountOther, Amount("3", "00"));
  // The two searches are the counterpart of the refund test: the wording follows the sign of the
  // amount, and 12.50 is a purchase.
  for (const std::string* receipt : {&r.merchantReceipt, &r.customerReceipt}) {
    EXPECT_NE(receipt->find("PURCHASE"), std::string::npos) << *receipt;
    EXPECT_EQ(receipt->find("REFUND"), std::string::npos) << *receipt;
  }
  EXPECT_NE(r.merchantReceipt.find("MERCHANT COPY"), std::string::npos);
  EXPECT_NE(r.customerReceipt.find("CUSTOMER COPY"), std::string::npos);
  // Compared as a whole because names, order and separators are all part of what the caller
  // parses. ENTRY= shows that a missing value keeps its name, the PAN comes with only its first
  // six and last four digits, and no line break follows the ninth field.
  EXPECT_EQ(r.resultFields,
            "RRN=RRN000111222\r\nSTAN=654321\r\nUTI=UTI-9\r\nBATCH=B9\r\n"
            "AUTH=AUTH77\r\nTSN=TSN5\r\nENTRY=\r\nPAN=412345******1234\r\n"
            "RESPONSECODE=00");
  EXPECT_FALSE(BackupExists());

  const std::vector<std::string> lines = PurchaseLines();
  // front and back are undefined on an empty vector, so the test must stop here if nothing was
  // logged.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), kStars);
  EXPECT_EQ(lines.at(1),
            "Starting KestraSwitch Purchase -  TillID/TranID: "
            "TILL-3/TRN-0001, Amount: " +
                Amount("12", "50"));
  // Nothing stands after the slash because an approval leaves ResponseText empty. STAN and RRN are
  // the same values as in the output buffers.
  EXPECT_EQ(lines.back(),
            "KestraSwitch Result -  Result/Response: APPROVED/, STAN/RRN: "
            "654321/RRN000111222, Amount: " +
                Amount("12", "50"));
}

TEST_F(DoPurchaseTest, DeclineMarksBothReceiptsDeclinedWhateverTheCase) {
  // A translated label in lower case must be replaced as well.
  lib().AddTranslation("Card Type", "purchase card");
  SwitchDouble::Enqueue(Answer(Transact("DECLINED", "Insufficient funds")));

  const PurchaseResult r = Run(PurchaseCall{});

  EXPECT_FALSE(r.approved);
  EXPECT_EQ(r.resultText, "DECLINED");
  EXPECT_EQ(r.responseText, "Insufficient funds");
  // The single outputs are emptied on a decline although the answer carried an RRN, which
  // ResultFields still hands out further down.
  EXPECT_EQ(r.stan, "");
  EXPECT_EQ(r.rrn, "");
  EXPECT_EQ(r.approvedAmount, "");
  EXPECT_EQ(r.approvedAmountOther, "");
  for (const std::string* receipt : {&r.merchantReceipt, &r.customerReceipt}) {
    // The search ignores case because the label came from a translation: "purchase card" has to
    // turn into "DECLINED card", with the rest of the label left as it was.
    EXPECT_FALSE(ContainsIgnoringCase(*receipt, "PURCHASE")) << *receipt;
    EXPECT_NE(receipt->find("[CENTRE]DECLINED[LF]"), std::string::npos)
        << *receipt;
    EXPECT_NE(receipt->find("DECLINED card:"), std::string::npos) << *receipt;
  }
  EXPECT_TRUE(r.resultFields.starts_with("RRN=RRN000111222\r\n"));
  EXPECT_FALSE(BackupExists());
}

TEST_F(DoPurchaseTest, RefundSendsTheAbsoluteAmountAndSaysRefund) {
  lib().AddTranslation("Card Type", "Purchase Card");
  SwitchDouble::Enqueue(Answer(Transact("APPROVED")));
  PurchaseCall call;
  // The sign alone makes this a refund. The message carries the type Refund and 1250, the absolute
  // amount in hundredths, while the log keeps the sign.
  call.amount = -12.5;

  const PurchaseResult r = Run(call);

  // An assertion, as the next line takes the first request by index.
  ASSERT_EQ(SwitchDouble::Requests().size(), 1u);
  const std::string posted = SwitchDouble::Requests()[0].body;
  EXPECT_EQ(ElementText(posted, "transactionType"), "Refund");
  EXPECT_EQ(ElementText(posted, "amount"), "1250");
  EXPECT_TRUE(r.approved);
  for (const std::string* receipt : {&r.merchantReceipt, &r.customerReceipt}) {
    EXPECT_FALSE(ContainsIgnoringCase(*receipt, "PURCHASE")) << *receipt;
    // The word is replaced in two places, the heading and the translated label, so "Purchase Card"
    // is printed as "REFUND Card".
    EXPECT_NE(receipt->find("[CENTRE]REFUND[LF]"), std::string::npos)
        << *receipt;
    EXPECT_NE(receipt->find("REFUND Card:"), std::string::npos) << *receipt;
  }
  const std::vector<std::string> lines = PurchaseLines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            "Starting KestraSwitch Purchase -  TillID/TranID: "
            "TILL-3/TRN-0001, Amount: " +
                Amount("-12", "50"));
}

TEST_F(DoPurchaseTest, TranslationsRelabelTheReceiptLines) {
  lib().AddTranslation("Card Type", "Kaart");
  SwitchDouble::Enqueue(Answer(Transact("APPROVED")));

  const PurchaseResult r = Run(PurchaseCall{});

  for (const std::string* receipt : {&r.merchantReceipt, &r.customerReceipt}) {
    EXPECT_NE(receipt->find("Kaart:"), std::string::npos) << *receipt;
    // The translation must take the place of the original label and not stand beside it.
    EXPECT_EQ(receipt->find("Card Type"), std::string::npos) << *receipt;
  }
}

TEST_F(DoPurchaseTest, SoapFaultIsAnAnswerThatEndsTheTransaction) {
  // Unlike other answers with status 500, a fault that can be read is an outcome: no reversal is
  // posted and the file goes. Its code and text are joined as "E42: Terminal unknown".
  SwitchDouble::Enqueue(Answer(kFault, 500, "Internal Server Error"));

  const PurchaseResult r = Run(PurchaseCall{});

  EXPECT_FALSE(r.approved);
  EXPECT_EQ(r.resultText, "ERROR");
  EXPECT_EQ(r.responseText, "E42: Terminal unknown");
  EXPECT_EQ(r.merchantReceipt, "");
  EXPECT_EQ(r.customerReceipt, "");
  // The nine names are given with empty values, which lets a caller tell a fault from a lost
  // answer, where ResultFields is the empty string.
  EXPECT_EQ(r.resultFields, NineEmptyFields());
  EXPECT_EQ(PostedOperations(), std::vector<std::string>{"transact"});
  EXPECT_FALSE(BackupExists());
}

// 503 says the request was not acted on: twice, and nothing was charged.
TEST_F(DoPurchaseTest, ServiceUnavailableTwiceLeavesNothingToSettle) {
  SwitchDouble::Enqueue(Answer("busy", 503, "Service Unavailable"));
  SwitchDouble::Enqueue(Answer("busy", 503, "Service Unavailable"));
  // A spare answer that should stay unused. If a reversal or a third transact were posted it would
  // be answered, and would then show up in the list of operations.
  SwitchDouble::Enqueue(Answer(""));

  const PurchaseResult r = Run(PurchaseCall{});

  EXPECT_FALSE(r.approved);
  EXPECT_EQ(r.resultText, "ERROR");
  // The expected text is cut in the same way as the output: the size of the buffer less one place
  // for the closing zero.
  EXPECT_EQ(r.responseText,
            (kNotReached + "<error><message> Exception 4 -HTTP/1.1 503 Service "
                           "Unavailable</message></error>")
                .substr(0, KESTRA_RESPONSE_TEXT_SIZE - 1));
  EXPECT_EQ(r.resultFields, "");
  EXPECT_EQ(r.merchantReceipt, "");
  EXPECT_EQ(PostedOperations(),
            (std::vector<std::string>{"transact", "transact"}));
  EXPECT_FALSE(BackupExists());
  // The retry starts a new transaction.
  SwitchDouble::Reset();
  SwitchDouble::Enqueue(Answer(Transact("APPROVED")));
  // A file left by the first call would make this one post getTransactionStatus, so a lone
  // transact confirms that nothing was left to settle.
  EXPECT_TRUE(Run(PurchaseCall{}).approved);
  EXPECT_EQ(PostedOperations(), std::vector<std::string>{"transact"});
}

}  // namespace
