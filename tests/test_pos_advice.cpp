// What kestra-pos tells the person at the till: the advice for each
// ResultText and ResponseText the module gives, the amounts it refuses
// before calling, receipts wrapped to a narrow paper, the recovery files'
// attempts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/kestra-pos/advice.h"
#include "tools/kestra-pos/receipt_render.h"

namespace {

// Ends each note with a newline, so a phrase searched for in the result has to lie within a single
// note: no expected phrase contains a newline, and two neighbouring notes cannot form one between
// them.
std::string Joined(const std::vector<std::string>& notes) {
  std::string all;
  for (const std::string& n : notes) all += n + "\n";
  return all;
}

}  // namespace

// Each row feeds one outcome to PurchaseAdvice and checks the joined text twice: every phrase in
// holds must occur and none in lacks may. The second check matters as much as the first, since
// telling the till that nothing was charged when the outcome is open would be wrong advice. A new
// row needs both lists considered.
TEST(PosAdvice, EachOutcomeByTheGuide) {
  // These phrases are shared by several rows and matched exactly, case included. The row for a
  // transaction the switch does not know expects "Retry the same order" with a capital, which the
  // lower-case retrySame would not match.
  const std::string neverRetry = "never retry the sale";
  const std::string retrySame = "retry the same order";
  const std::string nothingCharged = "nothing was charged";
  const struct {
    const char* name;
    const char* command;
    const char* result;
    const char* response;
    // Together with the response text this separates rows whose result is the same. ERROR with
    // E107 and no file kept must say the switch refused it and nothing was charged; ERROR with
    // E503 and the file kept must say the fault proves nothing.
    bool fileKept;
    std::vector<std::string> holds, lacks;
  } cases[] = {
      {"refused: another call holds the order",
       "purchase",
       "ERROR",
       "A purchase for this order is in progress; nothing was posted",
       false,
       {"another call for this order is running", neverRetry,
        "query O-1 (it never charges)"},
       {retrySame, nothingCharged, "nothing was sent"}},
      {"refused, in the words that say what to do",
       "purchase",
       "ERROR",
       "Another call for this order is running; its outcome is the order's",
       false,
       {"another call for this order is running", neverRetry},
       {retrySame, nothingCharged}},
      {"a fault the installation lists as no such transaction",
       "purchase",
       "ERROR",
       "The switch does not know the earlier attempt of this order (E110: "
       "Unknown transaction 1); a new attempt of the order will be made "
       "from 2026-12-22 19:30",
       true,
       {"a lost charge cannot be told from none", "Retry the same order"},
       {"charged nothing", nothingCharged}},
      {"a fault that proves nothing",
       "purchase",
       "ERROR",
       "E503: Service temporarily busy",
       true,
       {"proves nothing", "the order stays open", "ask the bank",
        "clear the order's recovery file"},
       {nothingCharged, retrySame}},
      {"a fault naming the attempt, unlisted",
       "purchase",
       "ERROR",
       "A SOAP fault answered (E999: odd); the outcome of transaction 42 is "
       "unknown and the order stays open: ask the bank",
       true,
       {"proves nothing", "ask the bank"},
       {nothingCharged}},
      {"PENDING",
       "purchase",
       "PENDING",
       "Transaction in progress",
       true,
       {"the switch has not finished", "or query O-1, which never charges"},
       {nothingCharged, "another call for this order is running"}},
      {"REVERSED",
       "purchase",
       "REVERSED",
       "Transaction reversed",
       false,
       {"reversed: nothing stands for this order"},
       {retrySame}},
      {"no outcome in the answer",
       "purchase",
       "ERROR",
       "The switch's answer held no outcome: it is not XML",
       true,
       {"the outcome is not known, the card may have been charged: retry "
        "the same order (purchase 6.00 --order O-1, or query O-1"},
       {nothingCharged}},
      {"no answer at all",
       "refund",
       "ERROR",
       "<error><message>Exception 2 -Timeout was reached</message></error>",
       true,
       {"the outcome is not known"},
       {nothingCharged}},
      {"an empty ResultText",
       "purchase",
       "",
       "",
       true,
       {"the outcome is not known"},
       {nothingCharged}},
      {"a fault that refused a new transaction",
       "purchase",
       "ERROR",
       "E107: Invalid amount",
       false,
       {"the switch refused it, nothing was charged"},
       {"proves nothing"}},
      {"query: paid",
       "query",
       "APPROVED",
       "",
       false,
       {"paid: the order's approval stands; print the receipts"},
       {retrySame}},
      {"query: not charged",
       "query",
       "REVERSED",
       "Transaction reversed",
       false,
       {"not charged"},
       {"paid"}},
      {"query: not yet known",
       "query",
       "PENDING",
       "",
       true,
       {"not known yet: do not sell the order again; ask later (query O-1)"},
       {"not charged"}},
      {"query: no record",
       "query",
       "UNKNOWN ORDER",
       "No attempt of this order is known",
       false,
       {"holds no record of the order", "ask the bank"},
       {"paid"}},
  };
  for (const auto& c : cases) {
    // A failed EXPECT does not stop the loop, so the trace is what ties a failure to its row.
    SCOPED_TRACE(c.name);
    kestrapos::PurchaseOutcome o;
    o.command = c.command;
    // The same amount and order serve every row, refunds and queries included. The advice is
    // expected to repeat them in a command the till can type, as in "purchase 6.00 --order O-1".
    o.amountText = "6.00";
    o.amountAsked = 6;
    o.order = "O-1";
    o.result = c.result;
    o.response = c.response;
    // True for every row, so advice given when the folder is not known is not covered here.
    o.folderKnown = true;
    o.fileKept = c.fileKept;
    o.staleAt = "2026-12-22 19:30";
    const std::string text = Joined(kestrapos::PurchaseAdvice(o));
    for (const std::string& h : c.holds)
      EXPECT_NE(text.find(h), std::string::npos) << h << "\n" << text;
    for (const std::string& l : c.lacks)
      EXPECT_EQ(text.find(l), std::string::npos) << l << "\n" << text;
  }
}

// PurchaseAmountProblem returns true when it refuses, and then explains why in its last argument.
// The decimals are counted as written, not by value: 12.340 equals 12.34 yet is refused. Zero is
// accepted at this stage. For a negative purchase the message offers the refund with the sign
// removed and the digits kept, so -12.50 gives "refund 12.50".
TEST(PosAdvice, AmountsRefusedBeforeTheCall) {
  const struct {
    const char* command;
    const char* amount;
    const char* problem;  // nullptr: taken
  } cases[] = {
      {"purchase", "12.50", nullptr},
      {"purchase", "12.5", nullptr},
      {"purchase", "12", nullptr},
      {"purchase", "0", nullptr},
      {"refund", "5.00", nullptr},
      {"purchase", "-5", "is negative: a negative amount is a refund; say so "
                         "with refund 5"},
      {"purchase", "-12.50", "with refund 12.50"},
      {"purchase", "12.345", "has more than two decimals"},
      {"refund", "0.001", "has more than two decimals"},
      {"purchase", "12.340", "has more than two decimals"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.amount);
    std::string problem;
    const bool refused =
        kestrapos::PurchaseAmountProblem(c.command, c.amount, &problem);
    EXPECT_EQ(refused, c.problem != nullptr) << problem;
    // Accepted amounts have no expected text, and building a search from a null pointer would be
    // undefined behaviour.
    if (c.problem) {
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
  }
}

// The samples put runs of blanks where a plain cut at the width would leave a blank line. Sixteen
// blanks before the id on a 16-wide paper would fill the first line entirely, and the 30 blanks
// after the total would fill several 8-wide ones.
TEST(PosAdvice, WrappingMakesNoEmptyLine) {
  // At 32 characters without a blank, it is longer than every width used here and must be split
  // inside the word: at width 10 it takes at least four lines.
  const std::string uti = "26122500000012345678901234567890";
  const struct {
    const char* name;
    std::string markup;
    size_t width;
  } cases[] = {
      {"label padding before a long id", "UTI:      " + uti, 16},
      {"padding as wide as the paper", std::string(16, ' ') + uti, 16},
      {"blanks between words", "APPROVED    THANK     YOU    COME BACK", 8},
      {"a centred long id", "[CENTRE]" + uti, 10},
      {"trailing blanks", "TOTAL 12.50" + std::string(30, ' '), 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> lines =
        kestrapos::RenderReceiptToWidth(c.markup, false, c.width);
    std::string letters;
    for (const std::string& l : lines) {
      // Lines come back padded to exactly the paper's width, so an empty line would show up as all
      // blanks rather than as an empty string. That is why the next check looks for a character
      // other than a blank.
      EXPECT_EQ(l.size(), c.width) << "|" << l << "|";
      EXPECT_NE(l.find_first_not_of(' '), std::string::npos)
          << "an empty line among " << lines.size();
      for (char ch : l)
        if (ch != ' ') letters += ch;
    }
    // Nothing of the text is lost.
    std::string expected;
    // Blanks are dropped on both sides, because wrapping and centring may add or remove them; the
    // remaining characters must match in number and order.
    for (char ch : c.markup)
      if (ch != ' ') expected += ch;
    // The tag steers the layout and is not printed, so its 8 characters leave the expected text.
    // rfind with position 0 matches only at the start.
    if (expected.rfind("[CENTRE]", 0) == 0) expected.erase(0, 8);
    EXPECT_EQ(letters, expected);
  }
}

// The id is picked out from inside a whole SOAP request, past the neighbouring sourceId.
TEST(PosAdvice, TheAttemptARecoveryFileAsksAbout) {
  EXPECT_EQ(kestrapos::StoredTransactionId(
                "<soapenv:Envelope><soapenv:Body><v2:getTransactionStatus>"
                "<sourceId>TILL-1</sourceId><transactionId>261222190001120"
                "</transactionId></v2:getTransactionStatus></soapenv:Body>"
                "</soapenv:Envelope>"),
            "261222190001120");
  // An opening tag with no closing one yields an empty id, not a partial one. Empty input gives
  // the same result, so a caller cannot tell the two cases apart.
  EXPECT_EQ(kestrapos::StoredTransactionId("<transactionId>"), "");
  EXPECT_EQ(kestrapos::StoredTransactionId(""), "");
}
