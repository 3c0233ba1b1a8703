// Whose answer it is and what it proves: faults to status enquiries and to
// a re-posted transact, answers about another transaction, terminal or
// merchant, and whether a reversal was confirmed. The built module, loaded as
// a POS program loads it, against the switch double.
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "include/MavonKestraSwitch.h"
#include "module/recovery_file.h"
#include "platform/host_tools.h"
#include "platform/platform.h"
#include "platform/private_file.h"
#include "switch/operations.h"
#include "tests/support/module_library.h"
#include "tests/support/purchase_fixture.h"
#include "tests/support/switch_double.h"
#include "util/day_count.h"
#include "util/text.h"

namespace {

// Run passes this number and BackupPath derives the file name from it, so a file placed by a test
// is the one the call finds.
const std::string kOrder = "ANS-1";

std::string Envelope(const std::string& body) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
         "envelope/\"><soap:Body>" +
         body + "</soap:Body></soap:Envelope>";
}

// The code sits in the detail element and the text in faultstring; the module's messages join
// them, as in "Fault E503: Service temporarily busy". Neither is escaped, so they must hold no
// markup.
std::string Fault(const std::string& code, const std::string& text) {
  return Envelope("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>" +
                  text + "</faultstring><detail><error><code>" + code +
                  "</code></error></detail></soap:Fault>");
}

// Who an answer says it is about; an empty id is left out of the answer.
struct Names {
  // The defaults are the terminal and merchant that StartCase sets up, so {"TRN-NEW"} alone
  // describes an answer that fits the caller.
  std::string transactionId, terminalId = "T200", merchantId = "M100";
};

// Builds the answer to a transact or to an enquiry, depending on the element name; both carry the
// same fields. The names go in unescaped and untrimmed, so a test can send padded ones.
std::string Answered(const std::string& element, const std::string& status,
                     const Names& n, const std::string& declined = "") {
  std::string fields;
  if (!n.transactionId.empty())
    fields += "<transactionId>" + n.transactionId + "</transactionId>";
  if (!n.terminalId.empty())
    fields += "<terminalId>" + n.terminalId + "</terminalId>";
  if (!n.merchantId.empty())
    fields += "<merchantId>" + n.merchantId + "</merchantId>";
  // The trace number is fixed, so a test can tell from 000777 in the STAN buffer that the outcome
  // was taken from this answer.
  return Envelope("<ns2:" + element + " xmlns:ns2=\"" +
                  kestra::kServiceNamespace + "\">" + fields +
                  "<systemTraceAuditNumber>000777</systemTraceAuditNumber>"
                  "<amount>1250</amount><status>" +
                  status + "</status><declinedMessage>" + declined +
                  "</declinedMessage></ns2:" + element + ">");
}

std::string ReversalAnswer() {
  return Envelope("<ns2:reversalResponse xmlns:ns2=\"" +
                  std::string(kestra::kServiceNamespace) +
                  "\"><status>APPROVED</status></ns2:reversalResponse>");
}

// The status enquiry an earlier attempt of another till stored.
std::string StoredEnquiry(const std::string& id) {
  // Till, operator id and operator name differ from those Run passes, so a later message shows
  // whether it speaks for the stored attempt or for the present call. Terminal and merchant are
  // the same as in StartCase.
  return std::string("<soapenv:Envelope xmlns:soapenv=\"") +
         kestra::kSoapEnvelopeNamespace + "\"  xmlns:ser=\"" +
         kestra::kServiceNamespace +
         "\"> <soapenv:Header/> <soapenv:Body>  <ser:getTransactionStatus>"
         "<sourceId>TILL-OLD</sourceId><transactionId>" +
         id +
         "</transactionId><merchantId>M100</merchantId>"
         "<terminalId>T200</terminalId><operator id=\"9\" name=\"Lerato\"/>"
         "</ser:getTransactionStatus></soapenv:Body></soapenv:Envelope>";
}

// Returns the local name of the first element inside the SOAP Body, skipping a namespace prefix
// and blanks: "<soapenv:Body>  <ser:getTransactionStatus>" gives getTransactionStatus. "?" stands
// for a body that does not match.
std::string OperationOf(const std::string& body) {
  static const std::regex kOperation(
      R"(<[A-Za-z0-9]*:?Body>\s*<(?:\w+:)?(\w+))");
  std::smatch m;
  return std::regex_search(body, m, kOperation) ? m[1].str() : "?";
}

// Takes the first element with exactly this tag, without prefix or attributes, so transactionId
// does not match inside originalTransactionId. No element gives nullopt, an empty one gives "".
// For "<a>xy</a>" the tags are found at 0 and 5, and 5 - 0 - 3 leaves the two characters of the
// text.
std::optional<std::string> ElementText(const std::string& body,
                                       const std::string& name) {
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  const size_t b = body.find(open);
  if (b == std::string::npos) return std::nullopt;
  const size_t e = body.find(close, b);
  if (e == std::string::npos) return std::nullopt;
  return body.substr(b + open.size(), e - b - open.size());
}

struct Outcome {
  bool approved = false;
  std::string resultText, responseText, stan;
};

// Runs purchases through the loaded module against the switch double. A case calls StartCase
// first, then places a recovery file if it needs one, queues the answers in the order the requests
// will come, and calls Run. The helpers then show what was posted, what the recovery file asks
// about and what was logged.
class PurchaseVerdictsTest : public ::testing::Test {
 protected:
  static ModuleLibrary& lib() { return ModuleLibrary::Get(); }

  // Gives a case new folders and a cleared double, then points the module at them. The argument
  // lists the fault codes that count as "no such transaction"; an empty one lists none. A failing
  // ASSERT in here leaves only this function, and the test body goes on.
  void StartCase(const char* faults = "E110") {
    logFolder = MakeTestFolder("answers-log");
    recoveryFolder = MakeTestFolder("answers-backup");
    SwitchDouble::Reset();
    lib().InitKestraSetupEx(SwitchDouble::Host().c_str(),
                            SwitchDouble::Port().c_str(), "M100", "T200",
                            "PED-U1", "PED-S1", logFolder.c_str(),
                            recoveryFolder.c_str());
    ASSERT_TRUE(lib().SetKestraOption("UnknownTransactionFaults", faults));
  }

  // Makes one purchase of 12.50 for the fixed order. The texts are copied out of the buffers
  // before these go out of scope.
  Outcome Run(const std::string& tran = "TRN-NEW") {
    purchase_test::PurchaseBuffers b;
    Outcome o;
    o.approved = lib().DoPurchase("S1", "TILL-NEW", tran.c_str(), "42",
                                  "Thandi", kOrder.c_str(), "SUP-1", "Sipho",
                                  12.5, 0, b[0], b[1], b[2], b[3], b[4], b[5],
                                  b[6], b[7], b[8]) == 1;
    o.resultText = b.Text(0);
    o.responseText = b.Text(1);
    o.stan = b.Text(2);
    return o;
  }

  // The file name depends on the folder's name length limit and on whether the platform ignores
  // case, so it comes from the module's own naming function and not from a literal.
  std::string BackupPath() const {
    return recoveryFolder +
           RecoveryFileBaseName(kOrder,
                                platform::MaxFileNameLength(recoveryFolder),
                                platform::FileNamesIgnoreCase());
  }
  // Writes the enquiry an earlier attempt would have left for this order. A stale file gets a last
  // write time 31 minutes back, 1860000 milliseconds before now; the content is the same, so age
  // is the only difference the module can see.
  void PlaceBackup(const std::string& id, bool stale) const {
    ASSERT_TRUE(platform::WriteFileDurably(BackupPath(), StoredEnquiry(id)));
    if (stale) {
      ASSERT_TRUE(platform::SetFileLastWriteTime(
          BackupPath(), LocalTimeFromMilliseconds(
                            MillisecondsOf(platform::Now()) - 31 * 60000LL)));
    }
  }
  // The transactionId the order's file asks about; empty without a file.
  std::string BackupAsksAbout() const {
    // A file that cannot be read gives "", one without a transactionId gives "?", so a damaged
    // file is not mistaken for a settled order.
    std::string content;
    if (!platform::ReadWholeFile(BackupPath(), &content)) return "";
    return ElementText(content, "transactionId").value_or("?");
  }
  std::vector<std::string> Posted() const {
    std::vector<std::string> ops;
    for (const RecordedRequest& r : SwitchDouble::Requests())
      ops.push_back(OperationOf(r.body));
    return ops;
  }
  // Looks through the whole log of today for the text. The log folder is new for each case, so a
  // line from an earlier row cannot satisfy it.
  bool LogHas(const std::string& part) const {
    return ReadFileText(TodaysLogFile(logFolder)).find(part) !=
           std::string::npos;
  }

  // Set by StartCase and used by the helpers above, so those make sense only after it has run.
  std::string logFolder, recoveryFolder;
};

using Ops = std::vector<std::string>;

// --- faults to a status enquiry -------------------------------------------

TEST_F(PurchaseVerdictsTest, FaultToAnEnquiryProvesNothingUnlessListed) {
  const std::string busy = Fault("E503", "Service temporarily busy");
  const std::string other = Fault("E42", "Terminal unknown");
  const std::string unknown = Fault("E110", "Unknown transaction OLD-7");
  struct Case {
    // The age of the file and the code of the fault go in; the posted operations, the id the file
    // asks about afterwards and part of the message are expected.
    const char* name;
    std::string fault;
    bool stale;
    Ops posted;
    const char* fileAsks;  // "" when gone
    const char* says;      // part of ResponseText
  };
  // It takes both a listed code and a stale file to go on with a new transact. With a fresh file
  // even the listed E110 ends in an error, as the earlier attempt may still be on its way, and an
  // unlisted code leaves the order open at any age.
  const std::vector<Case> cases = {
      {"busy, fresh file", busy, false, {"getTransactionStatus"}, "OLD-7",
       "Fault E503: Service temporarily busy to the enquiry about earlier "
       "attempt OLD-7: outcome unknown"},
      {"busy, stale file", busy, true, {"getTransactionStatus"}, "OLD-7",
       "Fault E503: Service temporarily busy"},
      {"unlisted code, fresh", other, false, {"getTransactionStatus"},
       "OLD-7", "Fault E42: Terminal unknown"},
      {"unlisted code, stale", other, true, {"getTransactionStatus"}, "OLD-7",
       "Fault E42: Terminal unknown"},
      // The installation lists E110 as "no such transaction".
      {"listed code, fresh", unknown, false, {"getTransactionStatus"},
       "OLD-7", "The switch does not know the earlier attempt"},
      {"listed code, stale: a new attempt", unknown, true,
       {"getTransactionStatus", "transact"}, "TRN-NEW", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    PlaceBackup("OLD-7", c.stale);
    SwitchDouble::Enqueue(Answer(c.fault, 500, "Internal Server Error"));
    // Taken up only in the row that goes on to a transact. Elsewhere it stays queued, and a
    // transact sent by mistake would be approved and show in the checks.
    SwitchDouble::Enqueue(Answer(Answered(kestra::kTransactResponse,
                                          "APPROVED", {"TRN-NEW"})));

    const Outcome o = Run();

    EXPECT_EQ(Posted(), c.posted);
    // Where a transact followed, its approval settled the order and the file is gone. Otherwise
    // the file must still ask about the earlier attempt, so that the next call can enquire again.
    EXPECT_EQ(BackupAsksAbout(), std::string(c.posted.size() > 1 ? "" : c.fileAsks));
    if (c.posted.size() > 1) {
      EXPECT_TRUE(o.approved);
    } else {
      EXPECT_EQ(o.resultText, "ERROR");
      EXPECT_NE(o.responseText.find(c.says), std::string::npos)
          << o.responseText;
    }
  }
}

// The unlisted fault's advice names the fault and the attempt and ends with
// what to do, within the buffer, also for a long fault text.
TEST_F(PurchaseVerdictsTest, UnlistedFaultTellsWhatToDoWithinTheBuffer) {
  // The second text is 300 characters long, to press against the size of the response buffer. If
  // it does not fit beside the advice, the fault text has to give way and not the advice.
  for (const std::string& text :
       {std::string("Service temporarily busy"), std::string(300, 'x')}) {
    SCOPED_TRACE(text.size());
    StartCase("");  // nothing listed: also E110 proves nothing
    PlaceBackup("260104114445123", false);
    SwitchDouble::Enqueue(Answer(Fault("E503", text), 500, "Error"));

    const Outcome o = Run();

    // Strictly less, since the buffer also holds the terminating zero.
    EXPECT_LT(o.responseText.size(), size_t{KESTRA_RESPONSE_TEXT_SIZE});
    for (const char* part :
         {"Fault E503: ", "earlier attempt 260104114445123",
          "outcome unknown, the order stays open",
          "Ask the bank about that transaction",
          "if it confirms nothing stands, go on under a new order number"})
      EXPECT_NE(o.responseText.find(part), std::string::npos)
          << part << " in " << o.responseText;
    EXPECT_EQ(BackupAsksAbout(), "260104114445123");
  }
}

// --- a transact's re-post ----------------------------------------------------

TEST_F(PurchaseVerdictsTest, FaultToARepostIsNoOutcome) {
  // A plain 503 without a SOAP fault makes the module post the transact once more, whereas a fault
  // is taken as an answer from the switch.
  const CannedExchange unavailable = Answer("busy", 503, "Service Unavailable");
  const CannedExchange duplicate =
      Answer(Fault("E112", "Duplicate transactionId TRN-NEW"), 500, "Error");
  struct Case {
    const char* name;
    std::vector<CannedExchange> answers;
    Ops posted;
    bool fileKept;
    const char* says;
  };
  // The same duplicate fault means two things. On the first post it is a refusal, and the file
  // goes. After a 503 it may concern the first post, which could have got through, so the outcome
  // is unknown: a reversal goes out, its empty answer confirms nothing, and the file stays. Two
  // 503s count as not reached, with no reversal and no file.
  const std::vector<Case> cases = {
      {"fault to the first post: refused", {duplicate},
       {"transact"}, false, "E112: Duplicate"},
      {"503, then the re-post refused as a duplicate",
       {unavailable, duplicate, Answer("")},
       {"transact", "transact", "reversal"}, true,
       "a fault answered the transact's second post (E112: Duplicate"},
      {"503 to both: not reached", {unavailable, unavailable},
       {"transact", "transact"}, false, "The switch was not reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    for (const CannedExchange& e : c.answers) SwitchDouble::Enqueue(e);

    const Outcome o = Run();

    EXPECT_EQ(o.resultText, "ERROR");
    EXPECT_EQ(Posted(), c.posted);
    EXPECT_EQ(!BackupAsksAbout().empty(), c.fileKept);
    EXPECT_NE(o.responseText.find(c.says), std::string::npos)
        << o.responseText;
  }
}

// --- whose answer it is ------------------------------------------------------

TEST_F(PurchaseVerdictsTest, AnAnswerAboutAnotherAskerIsNoOutcome) {
  // One table serves both paths: an enquiry row places a file about OLD-7, a transact row starts
  // without one and posts TRN-NEW.
  struct Case {
    const char* name;
    bool enquiry;  // answering the stored enquiry of OLD-7, else a transact
    Names names;
    bool stands;           // the answer's APPROVED is taken
    const char* logLine;   // "" when none
  };
  // Names are compared trimmed and without regard to case, and a name left out is no mismatch.
  // Another terminal or merchant discards the answer on both paths. Another transaction id
  // discards it only for an enquiry; for a transact it is logged and the approval stands.
  const std::vector<Case> cases = {
      {"enquiry, same names trimmed and in other case", true,
       {" old-7 ", "t200\t", " m100"}, true, ""},
      {"enquiry, no names", true, {"", "", ""}, true, ""},
      {"enquiry, another transaction", true, {"TRN-OTHER"}, false,
       "Answer names another transactionId: asked OLD-7, answered TRN-OTHER"},
      {"enquiry, another terminal", true, {"OLD-7", "T999"}, false,
       "Answer names another terminalId: asked T200, answered T999"},
      {"enquiry, another merchant", true, {"OLD-7", "T200", "M999"}, false,
       "Answer names another merchantId: asked M100, answered M999"},
      {"transact, another terminal", false, {"TRN-NEW", "T999"}, false,
       "Answer names another terminalId"},
      {"transact, another merchant", false, {"TRN-NEW", "T200", "M9"}, false,
       "Answer names another merchantId"},
      // Logged for the log reader; the switch's outcome stands.
      {"transact, another transaction id", false, {"TRN-SWITCH"}, true,
       "Answer names another transactionId: asked TRN-NEW, answered "
       "TRN-SWITCH; its outcome stands"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    if (c.enquiry) PlaceBackup("OLD-7", false);
    SwitchDouble::Enqueue(Answer(Answered(
        c.enquiry ? kestra::kStatusResponse : kestra::kTransactResponse,
        "APPROVED", c.names)));

    const Outcome o = Run();

    EXPECT_EQ(o.approved, c.stands) << o.responseText;
    EXPECT_EQ(Posted(), Ops{c.enquiry ? "getTransactionStatus" : "transact"})
        << "a mismatched answer posts no reversal";
    // A trace number may reach the caller only from an answer that is taken. For a discarded one
    // the buffer stays empty and the file keeps asking: about OLD-7 after an enquiry, about the
    // call's own TRN-NEW after a transact.
    if (c.stands) {
      EXPECT_EQ(o.stan, "000777");
      EXPECT_EQ(BackupAsksAbout(), "");
    } else {
      EXPECT_EQ(o.resultText, "ERROR");
      EXPECT_EQ(o.stan, "");
      EXPECT_EQ(BackupAsksAbout(), c.enquiry ? "OLD-7" : "TRN-NEW");
      EXPECT_NE(o.responseText.find("The switch answered about another"),
                std::string::npos)
          << o.responseText;
    }
    // An empty text skips the check; it does not require the log to be silent.
    if (*c.logLine) {
      EXPECT_TRUE(LogHas(c.logLine)) << c.logLine;
    }
  }
}

// The stored attempt was another till's, under another operator: its
// reversal goes out in their names, with this call's device.
TEST_F(PurchaseVerdictsTest, ReversalAfterAnEnquiryNamesTheStoredAsker) {
  StartCase();
  PlaceBackup("OLD-7", false);
  // Both the enquiry and the reversal go unanswered: the first loss brings about the reversal, and
  // the second leaves it unconfirmed.
  SwitchDouble::Enqueue(NoAnswer());
  SwitchDouble::Enqueue(NoAnswer());

  Run();

  const std::vector<RecordedRequest> posted = SwitchDouble::Requests();
  // Besides checking the order, this stops the test before back() is called on an empty list.
  ASSERT_EQ(Posted(), (Ops{"getTransactionStatus", "reversal"}));
  const std::string& reversal = posted.back().body;
  EXPECT_EQ(ElementText(reversal, "originalTransactionId"), "OLD-7");
  // Till and operator are what tells the two askers apart here, since terminal and merchant are
  // equal in the stored enquiry and in the settings.
  EXPECT_EQ(ElementText(reversal, "sourceId"), "TILL-OLD");
  EXPECT_EQ(ElementText(reversal, "terminalId"), "T200");
  EXPECT_EQ(ElementText(reversal, "merchantId"), "M100");
  EXPECT_NE(reversal.find("<operator id=\"9\" name=\"Lerato\"/>"),
            std::string::npos)
      << reversal;
  // The stored enquiry holds no serial number, so this one comes from the present settings.
  EXPECT_EQ(ElementText(reversal, "serialNumber"), "PED-S1");
}

// --- the reversal's answer -----------------------------------------------------

TEST_F(PurchaseVerdictsTest, OnlyAConfirmedReversalSettles) {
  const std::string confirmed = ReversalAnswer();
  struct Case {
    const char* name;
    CannedExchange reversalAnswer;
    bool settles;
    const char* logged;
  };
  // A reversal settles only with a complete reversalResponse, no error status and no fault beside
  // it. The cut-short row drops the last 12 characters, which leaves the envelope's closing tag as
  // "</so": the APPROVED is still there, yet the answer does not count.
  const std::vector<Case> cases = {
      {"confirmed", Answer(confirmed), true, "Reversal confirmed"},
      {"refused by a fault", Answer(Fault("E115", "Reversal refused"), 500,
                                    "Error"),
       false, "Reversal not confirmed (fault E115: Reversal refused)"},
      {"unanswered", NoAnswer(), false, "Reversal not confirmed (no answer)"},
      {"a reversalResponse with status 500", Answer(confirmed, 500, "Error"),
       false, "Reversal not confirmed (HTTP 500)"},
      {"a reversalResponse beside a fault",
       Answer(Envelope("<reversalResponse/><soap:Fault><faultstring>no"
                       "</faultstring></soap:Fault>")),
       false, "Reversal not confirmed (fault"},
      {"cut short", Answer(confirmed.substr(0, confirmed.size() - 12)), false,
       "Reversal not confirmed (The switch's answer held no outcome: it is "
       "cut short"},
      {"another body", Answer(Envelope("<transactResponse/>")), false,
       "Reversal not confirmed (The switch's answer held no outcome: its SOAP "
       "Body holds no reversalResponse)"},
  };
  // A reversal follows a reported time-out as well as a lost answer, and what its answer proves
  // must not depend on which of the two it was.
  for (const char* lost : {"time-out", "lost answer"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(lost) + ", reversal " + c.name);
      StartCase();
      // Turned into a std::string because comparing two char pointers would compare addresses and
      // not the text.
      if (std::string(lost) == "time-out") {
        SwitchDouble::Enqueue(Answer(Answered(
            kestra::kTransactResponse, "DECLINED", {"TRN-NEW"}, "PED TIMEOUT")));
      } else {
        SwitchDouble::Enqueue(NoAnswer());
      }
      // Queued second, so it answers the reversal and not the transact.
      SwitchDouble::Enqueue(c.reversalAnswer);

      const Outcome o = Run();

      // The reversal does not change the result itself: a time-out stays DECLINED and a lost
      // answer stays ERROR, whether or not the reversal was confirmed.
      EXPECT_EQ(o.resultText,
                std::string(lost) == "time-out" ? "DECLINED" : "ERROR");
      // at() throws when no second request was posted, which fails the test instead of reading
      // past the end.
      EXPECT_EQ(Posted().at(1), "reversal");
      EXPECT_EQ(BackupAsksAbout().empty(), c.settles);
      const std::string said = "; the reversal was not confirmed";
      // Checks both directions: the ending must be there when the reversal is unconfirmed and must
      // be absent when it is confirmed.
      EXPECT_EQ(o.responseText.ends_with(said), !c.settles) << o.responseText;
      EXPECT_TRUE(LogHas(c.logged)) << c.logged;
    }
  }
}

}  // namespace
