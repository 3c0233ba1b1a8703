// The purchase flow's helpers, called directly.
#include "tests/support/purchase_fixture.h"

namespace {

using namespace purchase_test;

// --- helpers of the flow -----------------------------------------------------

// Which answers hold an outcome, and what the POS reads when one holds none.
TEST(PurchaseHelpers, AnswerWithoutOutcomeSaysWhy) {
  struct Case {
    const char* name;
    std::string answer;
    // The response element the caller waits for. It decides the result as much as the text does: a
    // status answer is kResponse when read as a status response, but kNoResponse when read as a
    // transact response.
    const char* element;
    AnswerContent content;
    // Content alone does not settle this: a transactResponse with a missing or blank status is
    // still kResponse, yet it needs a reason. That is why each case states both.
    const char* reason;  // empty: an outcome or a fault
  };
  const std::string transact = Transact("APPROVED");
  // Both cuts need Transact to write the status tags exactly like this. If find returned npos
  // here, substr would keep the whole answer and nothing would be cut.
  const std::string cutBeforeStatus =
      transact.substr(0, transact.find("<status>"));
  // The closing tag is 9 characters long, so this cut ends right behind it: the status can be read
  // in full, but the elements around it are never closed.
  const std::string cutAfterStatus =
      transact.substr(0, transact.find("</status>") + 9);
  // PENDING has no reason, since a status that is not final still counts as an outcome here. The
  // html page parses as XML, so it gets kNoBody where plain text gets kNoXml, and its lower-case
  // body is not taken for a SOAP Body.
  const std::vector<Case> cases = {
      {"transact answer", transact, kestra::kTransactResponse,
       AnswerContent::kResponse, ""},
      {"status answer", StatusAnswer("DECLINED"), kestra::kStatusResponse,
       AnswerContent::kResponse, ""},
      {"pending", StatusAnswer("PENDING"), kestra::kStatusResponse,
       AnswerContent::kResponse, ""},
      {"fault", kFault, kestra::kTransactResponse, AnswerContent::kFault, ""},
      {"fault in lower case",
       Envelope("<s:fault><faultstring>x</faultstring></s:fault>"),
       kestra::kTransactResponse, AnswerContent::kFault, ""},
      {"other response element", StatusAnswer("APPROVED"),
       kestra::kTransactResponse, AnswerContent::kNoResponse,
       "its SOAP Body holds no transactResponse"},
      {"empty Body", Envelope(""), kestra::kTransactResponse,
       AnswerContent::kNoResponse, "its SOAP Body holds no transactResponse"},
      {"no Body", "<Envelope/>", kestra::kTransactResponse,
       AnswerContent::kNoBody, "it holds no SOAP Body"},
      {"error root", "<error><message>Exception 2 -x</message></error>",
       kestra::kTransactResponse, AnswerContent::kErrorText,
       "it is an error text, not a SOAP envelope"},
      {"empty", "", kestra::kTransactResponse, AnswerContent::kNoXml,
       "it is not XML"},
      {"plain text", "Bad Gateway", kestra::kTransactResponse,
       AnswerContent::kNoXml, "it is not XML"},
      {"html", "<html><body>proxy</body></html>", kestra::kTransactResponse,
       AnswerContent::kNoBody, "it holds no SOAP Body"},
      {"cut before status", cutBeforeStatus, kestra::kTransactResponse,
       AnswerContent::kNotWellFormed, "it is cut short or not well-formed XML"},
      // The approval is there, but so may be anything after it.
      {"cut after status", cutAfterStatus, kestra::kTransactResponse,
       AnswerContent::kNotWellFormed, "it is cut short or not well-formed XML"},
      {"no status",
       Envelope("<ns2:transactResponse><transactionId>T</transactionId>"
                "</ns2:transactResponse>"),
       kestra::kTransactResponse, AnswerContent::kResponse,
       "its transactResponse holds no status"},
      {"blank status", Response(kestra::kTransactResponse, "  ", "", ""),
       kestra::kTransactResponse, AnswerContent::kResponse,
       "its transactResponse holds no status"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.answer);
    // A new object for each case, so that no field read from one answer can show up in the next.
    TRetailPosTransactionResponse response;
    response.ReadResponse(c.answer, c.element);
    EXPECT_EQ(response.content, c.content);
    const std::string reason = NoOutcomeReason(response, c.element);
    // Tests the first character, because reason is a char pointer and comparing it with a literal
    // would compare addresses.
    if (*c.reason == 0)
      EXPECT_EQ(reason, "");
    else
      EXPECT_EQ(reason, std::string("The switch's answer held no outcome: ") +
                            c.reason);
  }
}

TEST(PurchaseHelpers, FinalStatusesAndSendableAmounts) {
  for (const char* s : {"APPROVED", "DECLINED", "REVERSED"})
    EXPECT_TRUE(IsFinalStatus(s)) << s;
  // The match is exact and in upper case, so a status must be upper-cased before it is passed. An
  // unknown word is not final, just like an empty one.
  for (const char* s : {"", "PENDING", "ERROR", "IN PROGRESS", "approved"})
    EXPECT_FALSE(IsFinalStatus(s)) << s;

  struct Case {
    double amount;
    bool sendable;
  };
  // The limit is 12 digits of cents, sign not counted: 9999999999.99 is 999999999999 cents and
  // fits, while 9999999999.995 rounds to 1000000000000. NaN needs its own case because it compares
  // false with every limit.
  const std::vector<Case> amounts = {
      {0, true},
      {12.5, true},
      {-12.5, true},
      {9999999999.99, true},
      {-9999999999.99, true},
      {9999999999.995, false},  // rounds to 13 digits of cents
      {10000000000.0, false},
      {1e300, false},
      {-1e300, false},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), false},
      {-std::numeric_limits<double>::infinity(), false},
  };
  for (const Case& c : amounts)
    EXPECT_EQ(CanBeSentAsCents(c.amount), c.sendable) << c.amount;
}

// The sign of Amount picks the transaction type, and the request carries only the magnitude,
// rounded to whole cents. AmountOther has no part in that choice and keeps its own sign.
TEST(PurchaseHelpers, RequestAmountsTypeAndAmountOther) {
  struct Case {
    double amount, amountOther;
    double requestAmount;
    const char* transactionType;
  };
  // Negative zero is a purchase: -0.0 < 0 is false, so a test of the sign bit instead of the value
  // would turn it into a refund.
  const std::vector<Case> cases = {
      {-12.5, 0, 12.5, "Refund"},
      {12.5, 0, 12.5, "Purchase Goods And Services"},
      {0, 0, 0, "Purchase Goods And Services"},
      {-0.0, 0, 0, "Purchase Goods And Services"},
      {10.006, 0, 10.01, "Purchase Goods And Services"},
      {10.004, 0, 10.0, "Purchase Goods And Services"},
      // The absolute value is rounded, not the negative amount.
      {-10.006, 0, 10.01, "Refund"},
      {-10.004, 0, 10.0, "Refund"},
      {7, 5.555, 7, "Purchase Goods And Services"},
      {-7, -1.239, 7, "Refund"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Amount " + std::to_string(c.amount) + ", AmountOther " +
                 std::to_string(c.amountOther));
    PurchaseArguments args;
    args.TranID = "T";
    args.Amount = c.amount;
    args.AmountOther = c.amountOther;
    tRetailPosTransactionRequest request;

    FillPurchaseRequest(args, request);

    // Rounding may leave the last bits of a value such as 10.01 different, so this comparison
    // allows a few units in the last place. AmountOther is only copied and is compared exactly.
    EXPECT_DOUBLE_EQ(request.amount, c.requestAmount);
    EXPECT_EQ(request.transactiontype, c.transactionType);
    EXPECT_EQ(request.amountOther, c.amountOther);  // unchanged, not rounded
    // The same for purchases and refunds: none of these three values follows from the amounts.
    EXPECT_EQ(request.entrymethod, "Card");
    EXPECT_EQ(request.transactionCurrencyCode, "710");
    EXPECT_EQ(request.devicehostaddress, "");
  }
}

TEST(PurchaseHelpers, OnlyAStatusEnquiryCountsAsStored) {
  struct Case {
    const char* name;
    std::string content;
    // Empty can stand for a refusal because an enquiry with an empty id is refused too.
    const char* transactionId;  // empty: not the module's own file
  };
  const std::string enquiry = StoredEnquiry("OLD-0009");
  // The operation counts, not just the id: the transact holds an id and is still refused, and so
  // is a bare getTransactionStatus outside an envelope. The escaped id goes in as A&amp;B and must
  // come back decoded as A&B.
  const std::vector<Case> cases = {
      {"stored enquiry", enquiry, "OLD-0009"},
      {"escaped id", StoredEnquiry("A&amp;B"), "A&B"},
      {"one byte", "x", ""},
      {"no id", Envelope("<a:getTransactionStatus/>"), ""},
      {"empty id", StoredEnquiry(""), ""},
      {"cut short", enquiry.substr(0, enquiry.size() - 10), ""},
      {"a transact",
       Envelope("<v2:transact><transactionId>T</transactionId>"
                "<amount>99999</amount></v2:transact>"),
       ""},
      {"not an envelope",
       "<getTransactionStatus><transactionId>T</transactionId>"
       "</getTransactionStatus>",
       ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(StoredEnquiryTransactionId(c.content), c.transactionId) << c.name;
}

}  // namespace
