// DoPurchase end to end: the built module loaded as a POS program loads it,
// talking to the switch double on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "module/attempt_ids.h"
#include "module/order_attempt.h"
#include "util/day_count.h"
#include "module/purchase.h"
#include "module/recovery_file.h"
#include "platform/host_tools.h"
#include "platform/platform.h"
#include "platform/private_file.h"
#include "platform/temp_folder.h"
#include "switch/operations.h"
#include "switch/transaction_request.h"
#include "switch/transaction_response.h"
#include "tests/support/file_kinds.h"
#include "tests/support/guarded_pages.h"
#include "tests/support/module_library.h"
#include "tests/support/switch_double.h"
#include "util/text.h"

namespace {

// Default order of both a PurchaseCall and the backup helpers below. Because they share it,
// BackupPath, BackupExists and BackupContent called without an argument refer to the file of a
// call that left its order untouched.
const std::string kOrder = "ORD-1001";
// ExpectLineOrder compares a whole log line with this text, so a separator with one asterisk more
// or less is not recognised and fails the order check.
const std::string kStars(129, '*');

// Expected amounts use the platform's decimal separator, so the same test holds where the log
// writes 12.50 and where it writes 12,50. The whole part is text rather than a number so that a
// sign can stand before a zero, as in Amount("-0", "02").
std::string Amount(const char* whole, const char* cents) {
  return std::string(whole) + platform::DecimalSeparator() + cents;
}

// The content is joined in without any escaping. Tests depend on that to place entities, CDATA
// sections, doubled elements and foreign elements into an answer exactly as written.
std::string Envelope(const std::string& bodyContent) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
         "envelope/\"><soap:Body>" +
         bodyContent + "</soap:Body></soap:Envelope>";
}

// Amounts are in cents here: 1250 is read back as 12.50 and 300 as 3.00. The transactionId must
// stay the first element, because FieldsFor removes it only from the front. No status is included,
// since Response appends it.
const std::string kApprovalFields =
    "<transactionId>TRN-0001</transactionId><merchantId>M100</merchantId>"
    "<terminalId>T200</terminalId>"
    "<retrievalReferenceNumber>RRN000111222</retrievalReferenceNumber>"
    "<transactionDateTime>2026-12-22T10:11:12.000+02:00</transactionDateTime>"
    "<systemTraceAuditNumber>654321</systemTraceAuditNumber><UTI>UTI-9</UTI>"
    "<amount>1250</amount><amountother>300</amountother>"
    "<pan>412345******1234</pan><authorisationCode>AUTH77</authorisationCode>"
    "<batchNumber>B9</batchNumber>"
    "<transactionSequenceNumber>TSN5</transactionSequenceNumber>"
    "<merchantAdditionalData><entry name=\"Card Type\">VISA</entry>"
    "<entry name=\"Response Code\">00</entry></merchantAdditionalData>"
    "<customerAdditionalData><entry name=\"Card Type\">VISA</entry>"
    "</customerAdditionalData>";

// A status answer here names no transactionId: it answers whichever stored
// enquiry a case places.
std::string FieldsFor(const std::string& element,
                      const std::string& fields = kApprovalFields) {
  std::string named = fields;
  const std::string id = "<transactionId>TRN-0001</transactionId>";
  // Only this exact id at the very start is removed. A field set that begins with anything else,
  // including an empty one, goes through unchanged, so a case can supply its own fields.
  if (element == kestra::kStatusResponse && named.starts_with(id))
    named.erase(0, id.size());
  return named;
}

// The status follows the fields and the declinedMessage comes last. Tests that cut the text at the
// status element rely on this order: cutting before it leaves an answer with an id but no outcome.
// All three texts are inserted unescaped, so a caller passes them as they should stand in the XML.
std::string Response(const std::string& element, const std::string& status,
                     const std::string& declined,
                     const std::string& fields = kApprovalFields) {
  const std::string named = FieldsFor(element, fields);
  return Envelope("<ns2:" + element + " xmlns:ns2=\"" +
                  kestra::kServiceNamespace + "\">" + named + "<status>" +
                  status + "</status><declinedMessage>" + declined +
                  "</declinedMessage></ns2:" + element + ">");
}

std::string Transact(const std::string& status,
                     const std::string& declined = "") {
  return Response(kestra::kTransactResponse, status, declined);
}

// Goes through FieldsFor with the status element, so it carries no transactionId. The same answer
// therefore fits an enquiry stored for OLD-0009 as well as one for TRN-0001.
std::string StatusAnswer(const std::string& status,
                         const std::string& declined = "") {
  return Response(kestra::kStatusResponse, status, declined);
}

// Carries both a detail code and a faultstring, which the module reports joined as "E42: Terminal
// unknown". E42 is not the code StartCase registers for unknown transactions, so this fault tests
// the general case and kUnknownFault the special one.
const std::string kFault = Envelope(
    "<soap:Fault><faultcode>soap:Server</faultcode>"
    "<faultstring>Terminal unknown</faultstring>"
    "<detail><error><code>E42</code></error></detail></soap:Fault>");

// What the switch double says of a transaction it does not know; the tests
// list its code as such.
const std::string kUnknownFault = Envelope(
    "<soap:Fault><faultcode>soap:Client</faultcode>"
    "<faultstring>Unknown transaction</faultstring>"
    "<detail><error><code>E110</code></error></detail></soap:Fault>");

// A status enquiry as an earlier attempt stored it.
std::string StoredEnquiry(const std::string& transactionId) {
  // The module posts a stored enquiry byte for byte, and several tests compare the posted body
  // with this text, uneven blanks included. The id is inserted raw, so one holding an XML special
  // character has to be passed already escaped.
  return std::string("<soapenv:Envelope xmlns:soapenv=\"") +
         kestra::kSoapEnvelopeNamespace + "\"  xmlns:ser=\"" +
         kestra::kServiceNamespace +
         "\"> <soapenv:Header/> <soapenv:Body>  <ser:getTransactionStatus>"
         "<sourceId>TILL-3</sourceId><transactionId>" +
         transactionId +
         "</transactionId><merchantId>M100</merchantId>"
         "<terminalId>T200</terminalId><operator id=\"42\" name=\"Thandi\"/>"
         "</ser:getTransactionStatus></soapenv:Body></soapenv:Envelope>";
}

// "transact", "getTransactionStatus" or "reversal": the operation element
// that opens the Body of a posted envelope.
std::string OperationOf(const std::string& body) {
  // Matches the Body tag with or without a prefix, skips white space and captures the local name
  // of the next element. It searches instead of matching from the start, so it works on a bare
  // envelope and also on a log line that has other text before the envelope.
  static const std::regex kOperation(
      R"(<[A-Za-z0-9]*:?Body>\s*<(?:\w+:)?(\w+))");
  std::smatch m;
  // Text without a recognisable Body comes back whole behind a question mark. It can then never
  // equal an operation name, and the failed comparison shows what was posted.
  return std::regex_search(body, m, kOperation) ? m[1].str() : "?" + body;
}

// Lists requests in the order the double recorded them, repeats included: a transact that is
// posted again after a 503 appears twice. Comparing the whole list thus checks both the order and
// the number of posts.
std::vector<std::string> PostedOperations() {
  std::vector<std::string> ops;
  for (const RecordedRequest& r : SwitchDouble::Requests())
    ops.push_back(OperationOf(r.body));
  return ops;
}

// The element's text in a posted envelope, or nullopt.
std::optional<std::string> ElementText(const std::string& body,
                                       const std::string& name) {
  // Finds the first occurrence of an element written without prefix or attributes, and returns its
  // text still escaped. An empty element gives an empty string, while a missing, unclosed or
  // self-closed one gives nullopt, so a test can tell an empty amount from no amount.
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  size_t b = body.find(open);
  if (b == std::string::npos) return std::nullopt;
  b += open.size();
  size_t e = body.find(close, b);
  if (e == std::string::npos) return std::nullopt;
  return body.substr(b, e - b);
}

// Both sides are folded to ASCII upper case first, so a label such as "purchase card" is caught
// when a test looks for PURCHASE.
bool ContainsIgnoringCase(const std::string& s, const std::string& what) {
  return text::UpperAscii(s).find(text::UpperAscii(what)) != std::string::npos;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// The defaults make a complete, valid purchase of 12.50, which goes out as 1250 cents. A test
// changes only the fields it is about, and the rest must stay valid so that no other refusal gets
// in the way.
struct PurchaseCall {
  std::string shift = "SHIFT-7", till = "TILL-3", tran = "TRN-0001",
              operatorId = "42", operatorName = "Thandi", order = kOrder,
              supervisorId = "SUP-1", supervisorName = "Sipho";
  double amount = 12.5;
  double amountOther = 3.0;
};

// A copy of what one call returned, in the order of the output buffers. The texts end at the first
// zero byte, and approved holds only when DoPurchase returned exactly 1.
struct PurchaseResult {
  bool approved = false;
  std::string resultText, responseText, stan, rrn, merchantReceipt,
      customerReceipt, approvedAmount, approvedAmountOther, resultFields;
};

// The nine buffers of DoPurchase, each prefilled with non-zero bytes and
// followed by guard bytes that the call must leave alone.
class PurchaseBuffers {
 public:
  // The index is the position of the buffer in DoPurchase's output arguments. Run passes the
  // buffers in this order, and tests address them by the same numbers, so an entry must not be
  // moved on its own.
  static constexpr size_t kSizes[9] = {KESTRA_RESULT_TEXT_SIZE,
                                       KESTRA_RESPONSE_TEXT_SIZE,
                                       KESTRA_STAN_SIZE,
                                       KESTRA_RRN_SIZE,
                                       KESTRA_MERCHANT_RECEIPT_SIZE,
                                       KESTRA_CUSTOMER_RECEIPT_SIZE,
                                       KESTRA_APPROVED_AMOUNT_SIZE,
                                       KESTRA_APPROVED_AMOUNT_OTHER_SIZE,
                                       KESTRA_RESULT_FIELDS_SIZE};
  // Spare bytes behind each buffer. A write that runs past the stated size lands here, inside the
  // vector, and is reported by ExpectWrittenWithinSize instead of damaging other memory, as long
  // as it overruns by no more than this.
  static constexpr size_t kGuard = 32;
  // The fill, the guard byte and the terminating zero are three different values. A tail that was
  // never zeroed still shows the fill, and a zeroing loop that runs too far shows up in the guard.
  static constexpr char kFill = 'X', kGuardByte = '\x5A';

  // The whole vector first gets the guard byte, then the part the module may use is overwritten
  // with the fill, which leaves exactly the last kGuard bytes as the guard.
  PurchaseBuffers() {
    for (size_t i = 0; i < 9; ++i) {
      buffers_[i].assign(kSizes[i] + kGuard, kGuardByte);
      std::fill_n(buffers_[i].begin(), kSizes[i], kFill);
    }
  }
  char* operator[](size_t i) { return buffers_[i].data(); }
  // The length search stops at the buffer's size, so a text without a terminating zero comes back
  // at full size and never includes guard bytes.
  std::string Text(size_t i) const {
    const std::vector<char>& b = buffers_[i];
    return std::string(b.data(), strnlen(b.data(), kSizes[i]));
  }
  // Text, then zeros to the end of the buffer, then the untouched guard.
  void ExpectWrittenWithinSize() const {
    for (size_t i = 0; i < 9; ++i) {
      const std::vector<char>& b = buffers_[i];
      const size_t size = kSizes[i];
      // Without a terminating zero the length equals the size. The range checked for zeros is then
      // empty and passes, so the comparison on the next line is the one that reports the missing
      // terminator.
      const size_t len = strnlen(b.data(), size);
      EXPECT_LT(len, size) << "buffer " << i << " holds no terminating zero";
      EXPECT_TRUE(std::all_of(b.begin() + len, b.begin() + size,
                              [](char c) { return c == 0; }))
          << "buffer " << i << " not zeroed behind its text";
      EXPECT_TRUE(std::all_of(b.begin() + size, b.end(),
                              [](char c) { return c == kGuardByte; }))
          << "buffer " << i << " (size " << size << ") written past its end";
    }
  }

 private:
  std::vector<char> buffers_[9];
};

// Drives the loaded module against the switch double. A test queues the double's answers, calls
// Run, then compares four things: what was posted, what the buffers hold, whether the recovery
// file is left and which log lines were written. The double and the module's settings are shared
// between tests, so StartCase has to come first, and again for each row of a table, before any
// answer is queued or any backup is placed.
class DoPurchaseTest : public ::testing::Test {
 protected:
  void SetUp() override { StartCase("purchase"); }
  // Translations live in the module and not in the fixture, so one left behind could relabel the
  // receipts of a later test.
  void TearDown() override { lib().ClearTranslations(); }

  static ModuleLibrary& lib() { return ModuleLibrary::Get(); }

  // Fresh folders, an empty double and a module set up for them.
  void StartCase(const std::string& tag,
                 std::optional<std::string> recovery = std::nullopt) {
    // Folder names from MakeTestFolder end with a delimiter, so the helpers and tests append a
    // file name directly.
    logFolder = MakeTestFolder(tag + "-log");
    // An empty string is not the same as nullopt here. It is handed to the module as an empty
    // folder setting, which EmptyRecoveryFolderMeansTheTmpFolder needs, while nullopt makes a
    // fresh folder.
    recoveryFolder = recovery ? *recovery : MakeTestFolder(tag + "-backup");
    SwitchDouble::Reset();
    lib().ClearTranslations();
    // These settings come back in the posted transact: M100 as merchantId, T200 as terminalId,
    // PED-U1 as uniqueId and PED-S1 as serialNumber. A test that needs another port or merchant
    // calls this again after StartCase, with the same two folders.
    lib().InitKestraSetupEx(
        SwitchDouble::Host().c_str(), SwitchDouble::Port().c_str(), "M100",
        "T200", "PED-U1", "PED-S1", logFolder.c_str(), recoveryFolder.c_str());
    // The switch double's code for a transaction it does not know.
    lib().SetKestraOption("UnknownTransactionFaults", "E110");
  }

  // Makes one call and copies its outputs. A caller that has to look at the raw buffers passes its
  // own set in keep; otherwise a local set is used and dropped. Run queues nothing itself, so the
  // answers must be waiting in the double before it is called.
  PurchaseResult Run(const PurchaseCall& c, PurchaseBuffers* keep = nullptr) {
    PurchaseBuffers local;
    PurchaseBuffers& b = keep ? *keep : local;
    PurchaseResult r;
    // The return value is compared with 1 and not merely tested for non-zero, so any other code
    // counts as not approved.
    r.approved = lib().DoPurchase(
                     c.shift.c_str(), c.till.c_str(), c.tran.c_str(),
                     c.operatorId.c_str(), c.operatorName.c_str(),
                     c.order.c_str(), c.supervisorId.c_str(),
                     c.supervisorName.c_str(), c.amount, c.amountOther, b[0],
                     b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8]) == 1;
    // Every call made through Run is checked for terminators, zeroed tails and guards, whatever
    // the test itself is about.
    b.ExpectWrittenWithinSize();
    r.resultText = b.Text(0);
    r.responseText = b.Text(1);
    r.stan = b.Text(2);
    r.rrn = b.Text(3);
    r.merchantReceipt = b.Text(4);
    r.customerReceipt = b.Text(5);
    r.approvedAmount = b.Text(6);
    r.approvedAmountOther = b.Text(7);
    r.resultFields = b.Text(8);
    return r;
  }

  std::string BackupPath(const std::string& order = kOrder) const {
    return BackupPathIn(recoveryFolder, order);
  }
  // Uses the module's own naming function with the limits of the given folder, so the path follows
  // the platform's name length and case rules. The order is taken as it stands, without trimming,
  // and the folder must end with its delimiter. The exact spelling of the names is tested apart,
  // in OrderNumberNamesOneFileInsideTheFolder.
  static std::string BackupPathIn(const std::string& folder,
                                  const std::string& order = kOrder) {
    return folder + RecoveryFileBaseName(order,
                                         platform::MaxFileNameLength(folder),
                                         platform::FileNamesIgnoreCase());
  }

  // A backup as an earlier call left it, written minutesAgo minutes ago
  // (negative: in the future).
  void PlaceBackup(const std::string& content,
                   std::optional<int> minutesAgo = std::nullopt,
                   const std::string& order = kOrder) const {
    // A failed ASSERT leaves only this helper. The test is marked as failed but carries on after
    // the call.
    ASSERT_TRUE(platform::WriteFileDurably(BackupPath(order), content));
    if (minutesAgo) {
      // Minutes become milliseconds before they are subtracted: 29 gives a time 1740000 ms back,
      // and -29 gives one the same distance ahead. Without minutesAgo the file keeps the time of
      // its writing and counts as fresh.
      const platform::LocalTime when = LocalTimeFromMilliseconds(
          MillisecondsOf(platform::Now()) - *minutesAgo * 60000LL);
      ASSERT_TRUE(platform::SetFileLastWriteTime(BackupPath(order), when));
    }
  }

  bool BackupExists(const std::string& order = kOrder) const {
    return platform::FileExists(BackupPath(order));
  }

  std::string BackupContent(const std::string& order = kOrder) const {
    std::string content;
    platform::ReadWholeFile(BackupPath(order), &content);
    return content;
  }

  // The text of every log line (time stamp dropped), module and traffic.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    for (const std::string& line :
         SplitCrLfLines(ReadFileText(TodaysLogFile(logFolder)))) {
      // The cut is at the first colon that is followed by a blank, and a line without one is kept
      // whole. Later colons in the text, as in "TillID/TranID: ", stay because only the first
      // match counts.
      const size_t sep = line.find(": ");
      lines.push_back(sep == std::string::npos ? line : line.substr(sep + 2));
    }
    return lines;
  }

  // The operation of every message the traffic log says was posted, also
  // where nothing listened.
  std::vector<std::string> LoggedPosts() const {
    // Takes the operations from the module's log instead of from the double. For a refused
    // connection the double has recorded nothing, and this is the only trace of what was tried.
    std::vector<std::string> ops;
    for (const std::string& l : LogLines())
      if ((l).starts_with("POS->KestraSwitch: "))
        ops.push_back(OperationOf(l));
    return ops;
  }

  // The purchase's own progress lines, in order.
  std::vector<std::string> PurchaseLines() const {
    // Only lines that begin with one of these texts are kept, which leaves out the traffic and any
    // other module lines. A new progress line has to be added here before an order check can see
    // it.
    static const char* const kPrefixes[] = {"*",
                                            "Starting KestraSwitch Purchase",
                                            "Backup file",
                                            "Creating Request Backup",
                                            "Releasing Interfaces",
                                            "Interfaces Successfully Released",
                                            "KestraSwitch Result"};
    std::vector<std::string> lines;
    for (const std::string& l : LogLines())
      for (const char* p : kPrefixes)
        if (l.starts_with(p)) {
          // The break that follows keeps a line from being listed twice if it should match more
          // than one prefix.
          lines.push_back(l);
          break;
        }
    return lines;
  }

  // Progress lines between the start line and the release.
  std::vector<std::string> RecoveryLines() const {
    std::vector<std::string> all = PurchaseLines(), middle;
    bool inside = false;
    // The order of the three checks leaves out both borders: the release line ends the loop before
    // it can be added, and the start line sets the flag only after its own chance to be added has
    // passed. When a log holds several calls, only the lines of the first are returned.
    for (const std::string& l : all) {
      if (l.starts_with("Releasing Interfaces")) break;
      if (inside) middle.push_back(l);
      if (l.starts_with("Starting KestraSwitch Purchase")) inside = true;
    }
    return middle;
  }

  // Separator, start, the recovery lines, release, result: in this order and
  // nothing else. Without a result text no result line may follow.
  void ExpectLineOrder(const std::vector<std::string>& recovery,
                       const std::optional<std::string>& resultText) const {
    const std::vector<std::string> lines = PurchaseLines();
    // Lines with varying content are reduced to a short word, and everything else stays as its
    // full text. An unexpected line therefore shows up readable in the failed comparison. The
    // slash required behind the result text keeps one result from matching a longer one that
    // starts the same way.
    std::vector<std::string> kinds;
    for (const std::string& l : lines) {
      if (l == kStars)
        kinds.push_back("stars");
      else if (l.starts_with("Starting KestraSwitch Purchase -  "))
        kinds.push_back("start");
      else if (resultText &&
               l.starts_with("KestraSwitch Result -  Result/Response: " +
                                       *resultText + "/"))
        kinds.push_back("result");
      else
        kinds.push_back(l);
    }
    std::vector<std::string> expected = {"stars", "start"};
    expected.insert(expected.end(), recovery.begin(), recovery.end());
    expected.insert(expected.end(), {"Releasing Interfaces",
                                     "Interfaces Successfully Released"});
    if (resultText) expected.push_back("result");
    EXPECT_EQ(kinds, expected) << JoinLines(lines);
  }

  std::string logFolder;
  std::string recoveryFolder;
};

// Logged as soon as something stands in the file's place, before its age or content has been
// judged. It therefore also precedes the lines for a corrupt or an outdated file.
const std::string kFound = "Backup file Found. Checking Previous Transaction";
// Appears in two situations: directly after kFound when a file is both stale and unusable, and
// after kStaleCheck when the switch's answer showed that nothing of the old attempt stands. In
// both, kCreating and a new transact follow.
const std::string kTooOld =
    "Backup file is too old. Ignoring and Trying new Transaction";
const std::string kCorrupt =
    "Backup file seems corrupt. Ignoring and Trying new Transaction";
const std::string kCreating = "Creating Request Backup for FailOver Check";
// Logged when a stale file still holds a usable enquiry. The stored enquiry is then posted first,
// and its answer decides whether a new transact may follow.
const std::string kStaleCheck =
    "Backup file is too old. Checking Previous Transaction before a new one";
// Only the start of the response text. The error of the last try follows it, and the whole is cut
// to the buffer, so tests compare either the prefix or the cut text.
const std::string kNotReached =
    "The switch was not reached and nothing was charged; a retry starts a "
    "new transaction: ";

// The nine names are separated by line breaks, with none after the last. A fault fills the buffer
// with these empty fields, whereas a call without any readable answer leaves it empty, and tests
// tell the two apart by this.
std::string NineEmptyFields() {
  return "RRN=\r\nSTAN=\r\nUTI=\r\nBATCH=\r\nAUTH=\r\nTSN=\r\nENTRY=\r\nPAN="
         "\r\nRESPONSECODE=";
}

// --- the six situations ----------------------------------------------------

TEST_F(DoPurchaseTest, PostsTheMessagesOfEachSituationInOrder) {
  // Two starting points, a new order and one with a stored enquiry, each meet an answer, a
  // time-out and no answer. The answered column stands for result fields and receipts being
  // filled, which a time-out's decline does as well.
  struct Case {
    const char* name;
    bool pending;
    std::vector<CannedExchange> exchanges;
    std::vector<std::string> operations;
    const char* resultText;
    bool answered;
    bool fileKept;
  };
  // A time-out is a decline whose message contains "timeout" in any letter case. It leads to a
  // reversal, and the empty answer queued second does not confirm that reversal, so the recovery
  // file stays for the next call.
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
    // Has to come after StartCase, which moves the fixture to a fresh recovery folder, and before
    // Run, which looks for the file.
    if (c.pending) PlaceBackup(StoredEnquiry("TRN-0001"));
    for (const CannedExchange& e : c.exchanges) SwitchDouble::Enqueue(e);

    const PurchaseResult r = Run(PurchaseCall{});

    EXPECT_EQ(PostedOperations(), c.operations);
    EXPECT_EQ(r.resultText, c.resultText);
    EXPECT_EQ(r.approved, std::string(c.resultText) == "APPROVED");
    EXPECT_EQ(BackupExists(), c.fileKept);
    // An answer with an outcome fills the result fields even when it was a time-out. Only a call
    // that got no answer leaves them empty.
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
      EXPECT_EQ(SwitchDouble::Requests().at(0).body, StoredEnquiry("TRN-0001"));
      ExpectLineOrder({kFound}, c.resultText);
    } else {
      ExpectLineOrder({kCreating}, c.resultText);
    }
  }
}

// --- outputs of an answer ----------------------------------------------------

TEST_F(DoPurchaseTest, ApprovalInAnyCaseFillsEveryOutput) {
  // The odd spelling checks that the status is recognised in any letter case and still reported to
  // the POS in capitals.
  SwitchDouble::Enqueue(Answer(Transact("aPProved")));

  const PurchaseResult r = Run(PurchaseCall{});

  EXPECT_TRUE(r.approved);
  EXPECT_EQ(r.resultText, "APPROVED");
  EXPECT_EQ(r.responseText, "");
  EXPECT_EQ(r.stan, "654321");
  EXPECT_EQ(r.rrn, "RRN000111222");
  EXPECT_EQ(r.approvedAmount, Amount("12", "50"));
  EXPECT_EQ(r.approvedAmountOther, Amount("3", "00"));
  for (const std::string* receipt : {&r.merchantReceipt, &r.customerReceipt}) {
    EXPECT_NE(receipt->find("PURCHASE"), std::string::npos) << *receipt;
    EXPECT_EQ(receipt->find("REFUND"), std::string::npos) << *receipt;
  }
  EXPECT_NE(r.merchantReceipt.find("MERCHANT COPY"), std::string::npos);
  EXPECT_NE(r.customerReceipt.find("CUSTOMER COPY"), std::string::npos);
  // The fields come in a fixed order and are present even without a value: the answer names no
  // entry method, so ENTRY stays empty. RESPONSECODE is the value of the "Response Code" entry in
  // the merchant's additional data.
  EXPECT_EQ(r.resultFields,
            "RRN=RRN000111222\r\nSTAN=654321\r\nUTI=UTI-9\r\nBATCH=B9\r\n"
            "AUTH=AUTH77\r\nTSN=TSN5\r\nENTRY=\r\nPAN=412345******1234\r\n"
            "RESPONSECODE=00");
  EXPECT_FALSE(BackupExists());

  // The first and last progress lines frame the call. The start line shows the amount that was
  // asked for, while the result line is written once the STAN and RRN of the answer are known.
  const std::vector<std::string> lines = PurchaseLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), kStars);
  EXPECT_EQ(lines.at(1),
            "Starting KestraSwitch Purchase -  TillID/TranID: "
            "TILL-3/TRN-0001, Amount: " +
                Amount("12", "50"));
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
  // The answer does name a trace number, a reference number and amounts, but a decline leaves
  // these four buffers empty. The RRN is still available in the result fields, as checked below.
  EXPECT_EQ(r.stan, "");
  EXPECT_EQ(r.rrn, "");
  EXPECT_EQ(r.approvedAmount, "");
  EXPECT_EQ(r.approvedAmountOther, "");
  for (const std::string* receipt : {&r.merchantReceipt, &r.customerReceipt}) {
    EXPECT_FALSE(ContainsIgnoringCase(*receipt, "PURCHASE")) << *receipt;
    EXPECT_NE(receipt->find("[CENTRE]DECLINED[LF]"), std::string::npos)
        << *receipt;
    // Only the word itself is replaced, so the translated label "purchase card" becomes "DECLINED
    // card:" and its second word keeps its case.
    EXPECT_NE(receipt->find("DECLINED card:"), std::string::npos) << *receipt;
  }
  EXPECT_TRUE(r.resultFields.starts_with("RRN=RRN000111222\r\n"));
  EXPECT_FALSE(BackupExists());
}

TEST_F(DoPurchaseTest, RefundSendsTheAbsoluteAmountAndSaysRefund) {
  lib().AddTranslation("Card Type", "Purchase Card");
  SwitchDouble::Enqueue(Answer(Transact("APPROVED")));
  PurchaseCall call;
  // The sign alone makes this a refund. The message carries the type Refund and 1250 without a
  // sign, while the start line of the log keeps -12.50.
  call.amount = -12.5;

  const PurchaseResult r = Run(call);

  ASSERT_EQ(SwitchDouble::Requests().size(), 1u);
  const std::string posted = SwitchDouble::Requests()[0].body;
  EXPECT_EQ(ElementText(posted, "transactionType"), "Refund");
  EXPECT_EQ(ElementText(posted, "amount"), "1250");
  EXPECT_TRUE(r.approved);
  // The replacement runs over the finished receipt and also reaches translated labels: "Purchase
  // Card" turns into "REFUND Card:". No spelling of the old word may be left in either copy.
  for (const std::string* receipt : {&r.merchantReceipt, &r.customerReceipt}) {
    EXPECT_FALSE(ContainsIgnoringCase(*receipt, "PURCHASE")) << *receipt;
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
  // The key is the name of the additional data entry as the switch sends it, and both receipts
  // must show the translated label in its place.
  lib().AddTranslation("Card Type", "Kaart");
  SwitchDouble::Enqueue(Answer(Transact("APPROVED")));

  const PurchaseResult r = Run(PurchaseCall{});

  for (const std::string* receipt : {&r.merchantReceipt, &r.customerReceipt}) {
    EXPECT_NE(receipt->find("Kaart:"), std::string::npos) << *receipt;
    EXPECT_EQ(receipt->find("Card Type"), std::string::npos) << *receipt;
  }
}

TEST_F(DoPurchaseTest, SoapFaultIsAnAnswerThatEndsTheTransaction) {
  // HTTP 500 with a readable SOAP fault counts as an answer. The switch has refused the transact,
  // so neither a second post nor a reversal follows and the recovery file goes.
  SwitchDouble::Enqueue(Answer(kFault, 500, "Internal Server Error"));

  const PurchaseResult r = Run(PurchaseCall{});

  EXPECT_FALSE(r.approved);
  EXPECT_EQ(r.resultText, "ERROR");
  EXPECT_EQ(r.responseText, "E42: Terminal unknown");
  EXPECT_EQ(r.merchantReceipt, "");
  EXPECT_EQ(r.customerReceipt, "");
  EXPECT_EQ(r.resultFields, NineEmptyFields());
  EXPECT_EQ(PostedOperations(), std::vector<std::string>{"transact"});
  EXPECT_FALSE(BackupExists());
}

// 503 says the request was not acted on: twice, and nothing was charged.
TEST_F(DoPurchaseTest, ServiceUnavailableTwiceLeavesNothingToSettle) {
  // The first 503 lets the module post the transact once more, and the second ends the call. The
  // third answer waits for a reversal that must not come; the list of posted operations shows that
  // it was not fetched.
  SwitchDouble::Enqueue(Answer("busy", 503, "Service Unavailable"));
  SwitchDouble::Enqueue(Answer("busy", 503, "Service Unavailable"));
  SwitchDouble::Enqueue(Answer(""));

  const PurchaseResult r = Run(PurchaseCall{});

  EXPECT_FALSE(r.approved);
  EXPECT_EQ(r.resultText, "ERROR");
  // The full sentence is longer than the buffer may hold, so the expected text is cut at the size
  // minus one, which leaves room for the terminating zero.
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
  EXPECT_TRUE(Run(PurchaseCall{}).approved);
  EXPECT_EQ(PostedOperations(), std::vector<std::string>{"transact"});
}

// --- the request -------------------------------------------------------------

TEST_F(DoPurchaseTest, TransactCarriesTheTrimmedArgumentsAndTheSettings) {
  // Blanks, tabs and line breaks around the arguments must vanish from the message. The
  // transaction id is left unpadded here, because the next test covers it with "  00123 ".
  PurchaseCall padded;
  padded.shift = " SHIFT-7\t";
  padded.till = "\r\nTILL-3 ";
  padded.operatorName = " Thandi ";
  padded.order = "  ORD-1001  ";
  padded.supervisorId = " SUP-1";
  padded.supervisorName = "Sipho ";
  SwitchDouble::Enqueue(Answer(Transact("APPROVED")));

  Run(padded);

  ASSERT_EQ(SwitchDouble::Requests().size(), 1u);
  const std::string posted = SwitchDouble::Requests()[0].body;
  EXPECT_EQ(ElementText(posted, "sourceId"), "TILL-3");
  EXPECT_EQ(ElementText(posted, "transactionId"), "TRN-0001");
  EXPECT_EQ(ElementText(posted, "transactionType"),
            "Purchase Goods And Services");
  EXPECT_EQ(ElementText(posted, "amount"), "1250");
  EXPECT_EQ(ElementText(posted, "merchantOrderNumber"), "ORD-1001");
  EXPECT_EQ(ElementText(posted, "merchantId"), "M100");
  EXPECT_EQ(ElementText(posted, "terminalId"), "T200");
  EXPECT_EQ(ElementText(posted, "shiftId"), "SHIFT-7");
  EXPECT_EQ(ElementText(posted, "serialNumber"), "PED-S1");
  EXPECT_EQ(ElementText(posted, "uniqueId"), "PED-U1");
  EXPECT_EQ(ElementText(posted, "entryMethod"), "Card");
  // Searches for the whole element as text, so the order of the attributes and the self-closing
  // form are part of what is checked.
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
  // One row sets three arguments, and the later columns say how they must appear. The id has two
  // columns because the message and the start line can differ: an empty id is replaced in the
  // message but logged as the POS gave it.
  struct Case {
    double amount;
    std::string tranId;
    std::string operatorId;
    const char* amountText;     // in the transact
    const char* transactionId;  // regular expression
    const char* operatorIdText;
    const char* startLineTranId;  // regular expression
  };
  // Amounts are rounded to whole cents, so 10.006 becomes 1001 and 10.004 becomes 1000, and zero
  // is sent as an empty element. An empty transaction id is replaced by fifteen digits. An
  // operator id must be, apart from outer blanks, one whole signed 32-bit number: "+42" gives 42,
  // while "12x", "4 2", an empty text and 2147483648 all give 0.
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
    // The comparison is with the optional itself. For an amount of zero the element has to be
    // present and empty, and a missing element would fail.
    EXPECT_EQ(ElementText(posted, "amount"), c.amountText);
    EXPECT_TRUE(
        std::regex_match(ElementText(posted, "transactionId").value_or("?"),
                         std::regex(c.transactionId)))
        << posted;
    // The blank behind the closing quote ends the search text where the next attribute begins, so
    // an id of 4 could not pass for 42.
    EXPECT_NE(
        posted.find("<operator id=\"" + std::string(c.operatorIdText) + "\" "),
        std::string::npos)
        << posted;
    const std::vector<std::string> lines = PurchaseLines();
    ASSERT_GE(lines.size(), 2u);
    // The unescaped dot in the amount pattern accepts whatever decimal separator the platform
    // uses.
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
    double amount;
    const char* amountText;  // in the transact
    std::string startLine;   // amount in the start line
  };
  // The message and the log must come from the same rounding. 2.675 gives 268 and 2.68, and its
  // refund gives the same digits with a minus sign, whereas 1.005 gives 100 and 1.00. A refund of
  // 0.004 rounds to nothing, so its amount is empty and the log shows 0.00 without a sign.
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
    // A missing element and an empty one are treated alike here, since the row that rounds to
    // nothing expects an empty amount. The test before this one already requires the element to be
    // present.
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

TEST_F(DoPurchaseTest, AnswerEchoingCardDataReachesNoLogInTheClear) {
  // A 400 answer quoting the card ends up in ResponseText, masked, and so in
  // the result line of the module log.
  const std::string track2 = ";4000000000000002=30121010000000000000?";
  const std::string track1 = "%B4000000000000002^TEST/CARD^3012101?";
  StartCase("echo");
  // Three places are tried at once: track data in plain text, a card number in a double-quoted
  // attribute and track data in a single-quoted one. The bare number is masked to its first six
  // and last four digits, and track data is replaced as a whole.
  SwitchDouble::Enqueue(Answer("rejected " + track2 + " <x pan=\"" +
                                   "4000000000000002\" track1='" + track1 +
                                   "'/>",
                               400, "Bad Request"));
  const PurchaseResult r = Run(PurchaseCall{});
  EXPECT_EQ(
      r.responseText,
      "<error><message>rejected Encrypted Data <x pan=\"400000******0002\""
      " track1='Encrypted Data'/></message></error>; the reversal was not "
      "confirmed");
  // Reads the raw daily file and not LogLines, so traffic lines and everything before the first
  // colon are searched as well.
  const std::string log = ReadFileText(TodaysLogFile(logFolder));
  for (const std::string& secret :
       {track2, track1, std::string("4000000000000002")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  // These two checks keep the search above from passing on an empty log: the result line and the
  // masked echo must really be there.
  EXPECT_NE(log.find("KestraSwitch Result -  Result/Response: "),
            std::string::npos);
  EXPECT_NE(log.find("rejected Encrypted Data"), std::string::npos) << log;
}

// Every file below a folder, by its path and its content.
std::vector<std::pair<std::string, std::string>> FilesBelow(
    const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  std::error_code error;
  // With an error code the iterator does not throw for a folder that is missing and simply yields
  // nothing. Callers therefore count the files to be sure that something was searched.
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(folder, error))
    if (entry.is_regular_file())
      files.emplace_back(entry.path().string(),
                         ReadFileText(entry.path().string()));
  return files;
}

// Each shape of card data, wherever the switch's answers put it (a declined
// message, additional data, a 400 echo, a fault, a card read's other
// elements and a nested track element, a discovery answer) and as the order
// number: it reaches no file the calls write (names and contents) and neither
// ResponseText nor a receipt.
TEST_F(DoPurchaseTest, CardDataShapesReachNoFileAndNoBuffer) {
  // The text is inserted in the answers as it stands, and the secrets are what must not be found
  // afterwards. The shape with an encoded digit lists two: the raw remainder behind the entity and
  // the full decoded number, so that neither form can slip through.
  struct Shape {
    const char* name;
    std::string text;  // as it stands in the answer's XML
    std::vector<std::string> secrets;
  } const shapes[] = {
      {"track 2",
       ";4000000000000002=30121010000000000000?",
       {"4000000000000002"}},
      {"track 2 without sentinels",
       "4500001012345673=25121010000000000000",
       {"4500001012345673"}},
      {"track 2 with D",
       "5123450000000008D30121010000000000000F",
       {"5123450000000008"}},
      {"track 1",
       "%B4000000000000002^TEST/CARD^30121010000000000000?",
       {"4000000000000002"}},
      {"track 1 without '%'",
       "B5123450000000008^TEST/CARD^3012101",
       {"5123450000000008"}},
      {"entity-encoded",
       "&#59;4000000000000002&#61;30121010000000000000&#63;",
       {"4000000000000002"}},
      {"digit entity-encoded",
       "&#52;500001012345673=25121010000000000000",
       {"500001012345673=2512", "4500001012345673"}},
      {"in CDATA",
       "<![CDATA[;5123450000000008=30121010000000000000?]]>",
       {"5123450000000008"}},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    StartCase("shape");
    const std::string& t = shape.text;
    // Two decoys stand beside the shape. The UTI has sixteen digits like a card number but must
    // stay readable on the receipt, while the entry named PAN must be masked to 601100******9424.
    const std::string fields =
        "<transactionId>TRN-0001</transactionId><merchantId>M100</merchantId>"
        "<terminalId>T200</terminalId><UTI>8000000000000003</UTI>"
        "<amount>1250</amount><merchantAdditionalData><entry name=\"Card\">" +
        t +
        "</entry><entry name=\"PAN\">6011000990139424</entry>"
        "</merchantAdditionalData><customerAdditionalData>"
        "<entry name=\"Card\">" +
        t +
        "</entry><entry name=\"Note\">x</entry>"
        "</customerAdditionalData>";
    // The order number as a POS would type it: the text without entities.
    PurchaseCall call;
    call.order = t.starts_with("&") || t.starts_with("<")
                     ? "ORD-" + std::string(shape.name)
                     : t;
    // The calls for one shape share a folder and an order, so each meets what the one before left
    // behind. This decline is final and removes the recovery file, so the next call posts a new
    // transact.
    SwitchDouble::Enqueue(
        Answer(Response(kestra::kTransactResponse, "DECLINED", t, fields)));
    const PurchaseResult declined = Run(call);
    EXPECT_EQ(declined.resultText, "DECLINED");
    EXPECT_NE(declined.merchantReceipt.find("PAN:   601100******9424[LF]"),
              std::string::npos)
        << declined.merchantReceipt;
    EXPECT_NE(declined.customerReceipt.find("8000000000000003"),
              std::string::npos)
        << "the UTI stays readable: " << declined.customerReceipt;
    SwitchDouble::Enqueue(Answer("rejected " + t, 400, "Bad Request"));
    const PurchaseResult echoed = Run(call);  // ERROR: the file stays
    EXPECT_EQ(echoed.resultText, "ERROR");
    // The 400 answer left the order open, so this call posts the stored enquiry and receives the
    // fault as its answer. A fault does not settle a stored attempt, which is why a recovery file
    // is still there to be searched and counted below.
    SwitchDouble::Enqueue(Answer(
        Envelope("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>" +
                 t + "</faultstring></soap:Fault>"),
        500, "Internal Server Error"));
    const PurchaseResult fault = Run(call);

    // The second track element holds an element of the same name before the card data, so masking
    // that stops at the first closing tag would miss what follows it.
    SwitchDouble::Enqueue(Answer(Envelope(
        "<ns2:readMediaResponse xmlns:ns2=\"" +
        std::string(kestra::kServiceNamespace) +
        "\"><track1>%B4000000000000002^A/B^3012?</track1><track2><track2>x"
        "</track2>" +
        t + "</track2><message>" + t + "</message></ns2:readMediaResponse>")));
    // The buffers for the tracks are not inspected. This call and the discovery below are made
    // only for what they write to the log.
    char tracks[3][KESTRA_TRACK_SIZE];
    lib().ReadCardDetails(tracks[0], tracks[1], tracks[2]);
    SwitchDouble::Enqueue(Answer(
        Envelope("<ns2:getTerminalListResponse xmlns:ns2=\"" +
                 std::string(kestra::kServiceNamespace) +
                 "\"><terminals><terminalId>T1</terminalId><description>" + t +
                 "</description><merchantId>M100</merchantId></terminals>"
                 "</ns2:getTerminalListResponse>")));
    char merchant[KESTRA_MERCHANT_TEXT_SIZE];
    char devices[KESTRA_DEVICE_LIST_TEXT_SIZE];
    lib().GetKestraSetup(merchant, devices);

    for (const std::string& secret : shape.secrets) {
      for (const PurchaseResult* r : {&declined, &echoed, &fault})
        for (const std::string* buffer :
             {&r->responseText, &r->merchantReceipt, &r->customerReceipt})
          EXPECT_EQ(buffer->find(secret), std::string::npos)
              << secret << " in " << *buffer;
      // The exact count shows that the search really saw the files. With an empty or wrong folder
      // every search for a secret would succeed without having looked at anything.
      size_t files = 0;
      for (const std::string& folder : {logFolder, recoveryFolder})
        for (const auto& [path, content] : FilesBelow(folder)) {
          ++files;
          EXPECT_EQ(path.find(secret), std::string::npos) << path;
          EXPECT_EQ(content.find(secret), std::string::npos)
              << secret << " in " << path << ":\n"
              << content;
        }
      EXPECT_EQ(files, 5u) << "the day's log, the order's recovery file, the "
                              "lock file, the reversal ids' mark and the "
                              "decline's settled record";
    }
    // The shapes are put into response texts in several ways, and whichever way is used the text
    // must stay on one line, because it also goes into a single line of the log.
    for (const PurchaseResult* r : {&declined, &echoed, &fault})
      EXPECT_EQ(r->responseText.find_first_of("\r\n"), std::string::npos);
  }
}

TEST_F(DoPurchaseTest, ReceiptsHoldNoRawLineBreakOrTab) {
  // Raw in an attribute, as character references in a text: the receipt's
  // mark-up stays one line.
  const std::string fields =
      "<transactionId>TRN-0001</transactionId><amount>1250</amount>"
      "<merchantAdditionalData><entry name=\"Entry&#10;Mode\">Chip&#9;"
      "PIN</entry><entry name=\"Line&#13;&#10;Break\">a\tb</entry>"
      "</merchantAdditionalData><customerAdditionalData>"
      "<entry name=\"Raw\r\nName\">v&#13;w</entry></customerAdditionalData>";
  // Carriage return and line feed are replaced one by one, so the message becomes "No  funds" with
  // two blanks. ResponseText keeps its letter case, and the receipt prints it in capitals.
  SwitchDouble::Enqueue(Answer(Response(kestra::kTransactResponse, "DECLINED",
                                        "No&#13;&#10;funds", fields)));
  const PurchaseResult r = Run(PurchaseCall{});
  ASSERT_EQ(r.resultText, "DECLINED");
  for (const std::string* receipt : {&r.merchantReceipt, &r.customerReceipt}) {
    EXPECT_EQ(receipt->find_first_of("\r\n\t"), std::string::npos) << *receipt;
    EXPECT_NE(receipt->find("[BOLD]DECLINED - NO  FUNDS[LF]"),
              std::string::npos)
        << *receipt;
  }
  // The entry's name held an encoded line feed and its value an encoded tab, and each becomes one
  // blank. The checks below do the same for a raw tab and for an encoded carriage return.
  EXPECT_NE(r.merchantReceipt.find("Entry Mode:Chip PIN[LF]"),
            std::string::npos)
      << r.merchantReceipt;
  EXPECT_NE(r.merchantReceipt.find("a b[LF]"), std::string::npos)
      << r.merchantReceipt;
  EXPECT_NE(r.customerReceipt.find("v w[LF]"), std::string::npos)
      << r.customerReceipt;
  EXPECT_EQ(r.responseText, "No  funds");
}

TEST_F(DoPurchaseTest, UnwritableResultBufferCostsOnlyThatBuffer) {
  // The approval is kept and the recovery file still goes last.
  GuardedPages pages(GuardedPages::Access::kReadOnly);
  // The page must really be write-protected before the call, or the test would prove nothing about
  // a failed write.
  ASSERT_TRUE(pages.IsValid());
  SwitchDouble::Enqueue(Answer(Transact("APPROVED")));
  PurchaseBuffers b;
  PurchaseCall c;
  // Calls the module directly, because Run always supplies nine writable buffers and checks all of
  // them. Here the result text goes to a read-only page. The return value must still be 1, as the
  // approval itself does not depend on that buffer.
  EXPECT_EQ(lib().DoPurchase(c.shift.c_str(), c.till.c_str(), c.tran.c_str(),
                             c.operatorId.c_str(), c.operatorName.c_str(),
                             c.order.c_str(), c.supervisorId.c_str(),
                             c.supervisorName.c_str(), c.amount, c.amountOther,
                             pages.Protected(), b[1], b[2], b[3], b[4], b[5],
                             b[6], b[7], b[8]),
            1);
  // The page still reads as an empty string, so nothing was written to it. The checks after it
  // show that the buffers filled later were not skipped because of the failure.
  EXPECT_EQ(std::string(pages.Protected()), "");
  EXPECT_EQ(b.Text(2), "654321");
  EXPECT_NE(b.Text(4).find("MERCHANT COPY"), std::string::npos);
  EXPECT_EQ(b.Text(8).substr(0, 4), "RRN=");
  EXPECT_FALSE(BackupExists());
}

TEST_F(DoPurchaseTest, OperatorNameGoesOutAsUtf8) {
  // "José" in the module's text: one byte for "é" on Windows, two on Linux.
  const std::string name = platform::Utf8ToModuleText("Jos\xC3\xA9");
  SwitchDouble::Enqueue(Answer(Transact("APPROVED")));
  PurchaseCall c;
  c.operatorName = name;
  Run(c);
  ASSERT_EQ(SwitchDouble::Requests().size(), 1u);
  // The posted bytes must be the two UTF-8 bytes of the letter on every platform, although the
  // name was passed in the module's own text encoding.
  EXPECT_NE(SwitchDouble::Requests()[0].body.find("name=\"Jos\xC3\xA9\""),
            std::string::npos)
      << SwitchDouble::Requests()[0].body;
}

TEST_F(DoPurchaseTest, AmountOtherReachesNoMessage) {
  // A time-out: the transact, the stored enquiry and the reversal all exist.
  // Each must be the same whatever AmountOther holds.
  auto messagesWith = [this](double amountOther) {
    StartCase("amount-other");
    SwitchDouble::Enqueue(Answer(Transact("DECLINED", "TIMEOUT")));
    SwitchDouble::Enqueue(Answer(""));
    PurchaseCall call;
    call.amountOther = amountOther;
    Run(call);
    // Gathers three texts: the transact, the reversal that the time-out causes, and the enquiry in
    // the file, which is still there because the empty answer does not confirm the reversal.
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

  // Fixes the number of messages first. Two lists that had both lost a message would otherwise
  // still compare equal.
  ASSERT_EQ(other.size(), 3u);
  EXPECT_EQ(other, plain);
  for (const std::string& m : other)
    EXPECT_FALSE(ContainsIgnoringCase(m, "amountOther")) << m;
}

// --- buffers ---------------------------------------------------------------

TEST_F(DoPurchaseTest, LongTextsAreCutToTheirBuffers) {
  // The source for all overlong values. Each field takes a piece longer than its own buffer, and
  // the forty additional entries make both receipts too long as well.
  const std::string longText(3000, 'L');
  std::string bigData;
  for (int i = 0; i < 40; ++i)
    bigData += "<entry name=\"Line" + std::to_string(i) + "\">" +
               std::string(60, 'v') + "</entry>";
  const std::string fields =
      "<retrievalReferenceNumber>" + longText.substr(0, 60) +
      "</retrievalReferenceNumber><systemTraceAuditNumber>" +
      longText.substr(0, 60) + "</systemTraceAuditNumber><UTI>" +
      longText.substr(0, 600) + "</UTI><pan>" + longText.substr(0, 600) +
      "</pan><amount>1250</amount><merchantAdditionalData>" + bigData +
      "</merchantAdditionalData><customerAdditionalData>" + bigData +
      "</customerAdditionalData>";
  struct Case {
    const char* name;
    std::string status;
    // The indexes are those of PurchaseBuffers::kSizes. A listed buffer must hold exactly its size
    // minus one, which shows that the text was cut as late as possible and still ended with a
    // zero.
    std::vector<size_t> cutBuffers;  // buffers filled to size - 1
  };
  // An approval overflows the message, both numbers, both receipts and the result fields. A status
  // that is neither approval nor decline prints no receipts, but its own thirty characters are too
  // long for the result text, so buffer 0 is tested there.
  const std::vector<Case> cases = {
      {"approval", "APPROVED", {1, 2, 3, 4, 5, 8}},
      {"unknown status", std::string(30, 'S'), {0, 1, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase("buffers");
    SwitchDouble::Enqueue(Answer(Response(kestra::kTransactResponse, c.status,
                                          longText.substr(0, 300), fields)));
    PurchaseBuffers buffers;

    Run(PurchaseCall{}, &buffers);  // checks zeros and guards

    for (size_t i : c.cutBuffers)
      EXPECT_EQ(buffers.Text(i).size(), PurchaseBuffers::kSizes[i] - 1)
          << "buffer " << i;
  }
}

// --- the recovery file -------------------------------------------------------

TEST_F(DoPurchaseTest, StateOfTheBackupDecidesTheFirstMessage) {
  const std::string fresh = StoredEnquiry("OLD-0009");
  // A row describes the file found and what must follow from it. When settles is set, the stored
  // text itself is posted; otherwise a transact goes out and a new enquiry takes the file's place.
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::optional<int> minutesAgo;
    std::vector<std::string> recoveryLines;
    bool settles;  // the stored text is posted instead of a transact
  };
  // The age limit lies at exactly 30 minutes: a file 29 minutes old is fresh and one 30 minutes
  // old is stale. Age only changes what may follow the enquiry, since a usable stale file is still
  // asked about. The size limit includes its last byte, so an enquiry padded with blanks to
  // kRecoveryFileMaxBytes is accepted and one byte more makes it corrupt.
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
    // The first request is read by index below, so the row has to stop here if nothing was posted.
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(RecoveryLines(), c.recoveryLines);
    if (!c.settles) {
      EXPECT_EQ(OperationOf(posted[0].body), "transact");
      // A new backup of this call's transaction replaced the old content.
      const std::string stored = BackupContent();
      EXPECT_EQ(OperationOf(stored), "getTransactionStatus") << stored;
      EXPECT_EQ(ElementText(stored, "transactionId"), "TRN-0001") << stored;
    } else {
      // The stored enquiry is posted byte for byte, trailing blanks included, and the time-out
      // leaves the file with the same content.
      EXPECT_EQ(posted[0].body, *c.content);
      EXPECT_EQ(BackupContent(), *c.content);
    }
  }
}

// What one answer of the switch does to the call: its outcome, the recovery
// file and the reversal. Only a final outcome lets the file go.
TEST_F(DoPurchaseTest, OnlyAFinalOutcomeDeletesTheBackup) {
  // The operations column also shows whether a reversal was sent. Keeping the file and reversing
  // are separate decisions, as the rows for pending and unknown words keep the file without a
  // reversal.
  struct Case {
    const char* name;
    CannedExchange first;
    std::vector<std::string> operations;
    const char* resultText;
    bool fileKept;
  };
  // The word timeout, in any letter case and in a decline or a fault, turns an answer that would
  // have been final into an open one: a reversal follows and the file stays. For an approval the
  // message is ignored.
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
    // Waits for a reversal. In rows without one it stays unused, and the next StartCase clears it.
    SwitchDouble::Enqueue(Answer(""));

    const PurchaseResult r = Run(PurchaseCall{});

    EXPECT_EQ(PostedOperations(), c.operations);
    EXPECT_EQ(r.resultText, c.resultText);
    EXPECT_EQ(r.approved, r.resultText == "APPROVED");
    EXPECT_EQ(BackupExists(), c.fileKept);
    // Receipts depend on the reported result alone. A time-out's decline prints them although its
    // file is kept, while REVERSED prints none although its file is gone.
    const bool receipts =
        r.resultText == "APPROVED" || r.resultText == "DECLINED";
    EXPECT_EQ(!r.merchantReceipt.empty(), receipts) << r.merchantReceipt;
    EXPECT_EQ(!r.customerReceipt.empty(), receipts) << r.customerReceipt;
  }
}

// Broken and unusual answers, each applied to a new transact, to the status
// enquiry of a call that settles an earlier attempt, and to the reversal that
// follows a time-out. None may delete the file of an open transaction.
TEST_F(DoPurchaseTest, FaultMatrixOfTransactEnquiryAndReversal) {
  // The redirect answers point to this path on the same double, so the second post arrives there
  // and is recorded like the first.
  const std::string servicePath = "/v2/services/retailposintegrationservice";
  const std::string html =
      "<html><body><h1>500 Internal Server Error</h1></body></html>";
  using Answers =
      std::function<std::vector<CannedExchange>(const std::string& element)>;
  // Builds the answer for whichever response element the message under test expects, so one table
  // row serves a transact and a status enquiry.
  auto approval = [](const std::string& element) {
    return Response(element, "APPROVED", "");
  };
  // The inner function copies the status, because the parameter is gone once this call returns.
  // The path and the approval builder are taken by reference, and they live as long as the test.
  auto redirect = [&](int status) -> Answers {
    return [&, status](const std::string& element) {
      CannedExchange moved = Answer("", status, "Moved");
      moved.redirectTo = servicePath;
      return std::vector<CannedExchange>{moved, Answer(approval(element))};
    };
  };
  // What the call must lead to in one phase. An attempts value of -1 means that the number in the
  // case applies; a row sets its own only where the transact is posted less often than the enquiry
  // or the reversal.
  struct Expect {
    const char* resultText;
    bool fileKept;
    bool reversal;
    int attempts = -1;       // of the message, when not the case's
    bool unreached = false;  // told that nothing reached the switch
  };
  // A row is run up to three times, for a transact, for a stored enquiry and for a reversal. The
  // answers are made anew each time for the element that the phase needs.
  struct Case {
    const char* name;
    Answers answers;  // for the message under test
    int attempts;     // posts of that message
    Expect transact;  // a new purchase
    Expect settling;  // a call settling a stored enquiry
    bool refused = false;
    // WinHTTP under wine ends a chunked body at a closed connection as if
    // its last chunk had come; what it read is whole XML here, so nothing
    // cut is taken for an outcome.
    bool wineTakesAsWhole = false;
  };
  // The usual expectation for an answer nobody can rely on: the call reports an error, keeps the
  // file and sends a reversal.
  const Expect lost{"ERROR", true, true};
  const Expect approved{"APPROVED", false, false};
  // Nothing can have been charged: no file to settle, nothing to reverse.
  const Expect unreached{"ERROR", false, false, -1, true};
  // 502 and 504 end a transact at once: a gateway may have passed it on.
  const Expect lostAtOnce{"ERROR", true, true, 1};
  // Puts two status elements into one answer. Words that differ leave the outcome undecided and
  // count as lost, while the same word in another letter case counts as one status.
  auto statuses = [](const std::string& first, const std::string& second) {
    return [first, second](const std::string& element) {
      return std::vector<CannedExchange>{Answer(
          Envelope("<ns2:" + element + " xmlns:ns2=\"urn:x\">" +
                   FieldsFor(element) + "<status>" + first + "</status><status>" +
                   second + "</status></ns2:" + element + ">"))};
    };
  };
  auto twice = [](int status, const char* reason) {
    return [status, reason](const std::string&) {
      return std::vector<CannedExchange>{Answer("busy", status, reason),
                                         Answer("busy", status, reason)};
    };
  };
  // The first answer comes from a gateway and the second approves. An enquiry is posted again and
  // receives the approval, but a transact must stop after the first, so the approval is then left
  // for the reversal.
  auto thenApproval = [&](int status, const char* reason) {
    return [&, status, reason](const std::string& element) {
      return std::vector<CannedExchange>{Answer("gateway", status, reason),
                                         Answer(approval(element))};
    };
  };
  const std::vector<Case> cases = {
      // A stored enquiry that never left keeps its attempt open.
      {"refused",
       [](const std::string&) { return std::vector<CannedExchange>{}; }, 1,
       unreached, lost, true},
      {"closed before a byte",
       [](const std::string&) {
         return std::vector<CannedExchange>{NoAnswer()};
       },
       1, lost, lost},
      {"headers cut",
       [](const std::string&) {
         return std::vector<CannedExchange>{
             RawAnswer("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConte")};
       },
       1, lost, lost},
      {"body cut",
       [&](const std::string& element) {
         // The header announces the whole length but only half of the body is sent, so the client
         // can tell that the answer is incomplete.
         const std::string body = approval(element);
         return std::vector<CannedExchange>{RawAnswer(
             "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" +
             body.substr(0, body.size() / 2))};
       },
       1, lost, lost},
      // The document is whole, but the answer never said it had ended.
      {"chunked without end",
       [&](const std::string& element) {
         const std::string body = approval(element);
         char size[16];
         // A chunk's size is written in hexadecimal. The chunk is complete here, but the
         // zero-sized chunk that ends such a body is never sent.
         std::snprintf(size, sizeof size, "%zx", body.size());
         return std::vector<CannedExchange>{
             RawAnswer("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
                       "Transfer-Encoding: chunked\r\n\r\n" +
                       std::string(size) + "\r\n" + body + "\r\n")};
       },
       1, lost, lost, false, true},
      {"chunked, cut inside a chunk",
       [&](const std::string& element) {
         const std::string body = approval(element);
         char size[16];
         // The chunk announces the full size and then stops 20 bytes early, so the end is missing
         // inside the chunk and not merely after it.
         std::snprintf(size, sizeof size, "%zx", body.size());
         return std::vector<CannedExchange>{RawAnswer(
             "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
             "Transfer-Encoding: chunked\r\n\r\n" +
             std::string(size) + "\r\n" + body.substr(0, body.size() - 20))};
       },
       1, lost, lost},
      {"empty 200",
       [](const std::string&) {
         return std::vector<CannedExchange>{Answer("")};
       },
       1, lost, lost},
      {"non-XML 200",
       [](const std::string&) {
         return std::vector<CannedExchange>{Answer("Bad Gateway")};
       },
       1, lost, lost},
      {"XML cut before status",
       [&](const std::string& element) {
         const std::string body = approval(element);
         return std::vector<CannedExchange>{
             Answer(body.substr(0, body.find("<status>")))};
       },
       1, lost, lost},
      {"XML cut after status",
       [&](const std::string& element) {
         const std::string body = approval(element);
         // The 9 is the length of the closing status tag, so the text ends right behind a complete
         // status. An outcome that can be read is still not accepted from a document that was cut.
         return std::vector<CannedExchange>{
             Answer(body.substr(0, body.find("</status>") + 9))};
       },
       1, lost, lost},
      {"no Body",
       [](const std::string&) {
         return std::vector<CannedExchange>{
             Answer("<Envelope><Header/></Envelope>")};
       },
       1, lost, lost},
      {"no response element",
       [](const std::string&) {
         return std::vector<CannedExchange>{Answer(Envelope("<other/>"))};
       },
       1, lost, lost},
      {"no status",
       [](const std::string& element) {
         return std::vector<CannedExchange>{Answer(Envelope(
             "<ns2:" + element +
             "><transactionId>T</transactionId></ns2:" + element + ">"))};
       },
       1, lost, lost},
      {"PENDING",
       [](const std::string& element) {
         return std::vector<CannedExchange>{
             Answer(Response(element, "PENDING", ""))};
       },
       1,
       {"PENDING", true, false},
       {"PENDING", true, false}},
      {"unknown status word",
       [](const std::string& element) {
         return std::vector<CannedExchange>{
             Answer(Response(element, "QUEUED", ""))};
       },
       1,
       {"QUEUED", true, false},
       {"QUEUED", true, false}},
      // A fault ends a new transact, but leaves a stored attempt open.
      {"500 with fault",
       [](const std::string&) {
         return std::vector<CannedExchange>{
             Answer(kFault, 500, "Internal Server Error")};
       },
       1,
       {"ERROR", false, false},
       {"ERROR", true, false}},
      {"500 with HTML",
       [&](const std::string&) {
         return std::vector<CannedExchange>{
             Answer(html, 500, "Internal Server Error")};
       },
       1, lost, lost},
      {"503 twice", twice(503, "Service Unavailable"), 2, unreached, lost},
      {"404 twice", twice(404, "Not Found"), 2, unreached, lost},
      {"503, then closed after the request",
       [](const std::string&) {
         // The first 503 is harmless, but the second post may have been acted on before the
         // connection closed. The result is therefore a lost outcome and not the one for a switch
         // that was never reached.
         return std::vector<CannedExchange>{
             Answer("busy", 503, "Service Unavailable"), NoAnswer()};
       },
       2, lost, lost},
      // A gateway may have passed the transact on: it is not posted again.
      {"502 then 200", thenApproval(502, "Bad Gateway"), 2, lostAtOnce,
       approved},
      {"504 then 200", thenApproval(504, "Gateway Timeout"), 2, lostAtOnce,
       approved},
      {"502 twice", twice(502, "Bad Gateway"), 2, lostAtOnce, lost},
      {"conflicting statuses", statuses("DECLINED", "APPROVED"), 1, lost, lost},
      {"one status twice, in other case", statuses("APPROVED", "approved"), 1,
       approved, approved},
      {"503 then 200",
       [&](const std::string& element) {
         // A 503 says that the request was not acted on, so even a transact may be posted again,
         // and the second answer then counts in full.
         return std::vector<CannedExchange>{
             Answer("busy", 503, "Service Unavailable"),
             Answer(approval(element))};
       },
       2, approved, approved},
      {"400 with body",
       [](const std::string&) {
         return std::vector<CannedExchange>{
             Answer("<fault>bad request</fault>", 400, "Bad Request")};
       },
       1, lost, lost},
      {"redirect 301", redirect(301), 2, approved, approved},
      {"redirect 302", redirect(302), 2, approved, approved},
      {"redirect 303", redirect(303), 2, approved, approved},
      {"redirect 307", redirect(307), 2, approved, approved},
      {"redirect 308", redirect(308), 2, approved, approved},
      {"50 MB answer",
       [](const std::string& element) {
         // A filler of 50 << 20 bytes, which is 52428800, stands before the status. The answer has
         // to be read to its end for the approval to be found.
         return std::vector<CannedExchange>{
             Answer(Response(element, "APPROVED", "",
                             kApprovalFields + "<filler>" +
                                 std::string(50 << 20, 'f') + "</filler>"))};
       },
       1, approved, approved},
  };

  enum class Phase { kTransact, kSettling, kReversal };
  for (const Case& c : cases) {
    for (Phase phase : {Phase::kTransact, Phase::kSettling, Phase::kReversal}) {
      // A reversal needs an answered transact before it, which cannot happen where no connection
      // is accepted.
      if (c.refused && phase == Phase::kReversal) continue;
      if (c.wineTakesAsWhole && platform::RunsUnderWine()) continue;
      const char* phaseName = phase == Phase::kTransact   ? "transact"
                              : phase == Phase::kSettling ? "settling enquiry"
                                                          : "reversal";
      SCOPED_TRACE(std::string(c.name) + " answering the " + phaseName);
      StartCase("fault-matrix");
      if (c.refused)  // nothing listens on port 1
        lib().InitKestraSetupEx(SwitchDouble::Host().c_str(), "1", "M100",
                                "T200", "PED-U1", "PED-S1", logFolder.c_str(),
                                recoveryFolder.c_str());
      const bool settling = phase == Phase::kSettling;
      if (settling) PlaceBackup(StoredEnquiry("OLD-0009"));
      // In the reversal phase the element stays that of a transact, because the first answer has
      // to be the transact's time-out.
      const std::string element =
          settling ? kestra::kStatusResponse : kestra::kTransactResponse;
      std::string target = settling ? "getTransactionStatus" : "transact";
      if (phase == Phase::kReversal) {
        // Queued before the answers of the case, so the transact takes this time-out and the
        // reversal that follows meets the answers under test.
        SwitchDouble::Enqueue(Answer(Transact("DECLINED", "PED TIMEOUT")));
        target = "reversal";
      }
      for (const CannedExchange& e : c.answers(element))
        SwitchDouble::Enqueue(e);

      const PurchaseResult r = Run(PurchaseCall{});

      // The answer to the reversal changes nothing.
      const Expect expect = phase == Phase::kReversal
                                ? Expect{"DECLINED", true, true}
                            : settling ? c.settling
                                       : c.transact;
      // Where nothing listened, the traffic log tells what was tried.
      const std::vector<std::string> ops =
          c.refused ? LoggedPosts() : PostedOperations();
      // Counts only the message under test. A reversal follows the number of the case and not the
      // limit set for a transact, so it is posted twice when a 502 comes first.
      EXPECT_EQ(std::count(ops.begin(), ops.end(), target),
                expect.attempts >= 0 ? expect.attempts : c.attempts)
          << JoinLines(ops);
      EXPECT_EQ(r.resultText, expect.resultText) << r.responseText;
      EXPECT_EQ(r.approved, r.resultText == "APPROVED");
      EXPECT_EQ(BackupExists(), expect.fileKept);
      EXPECT_EQ((r.responseText).starts_with(kNotReached), expect.unreached)
          << r.responseText;
      EXPECT_EQ(std::count(ops.begin(), ops.end(), "reversal") > 0,
                expect.reversal)
          << JoinLines(ops);
      const bool receipts =
          r.resultText == "APPROVED" || r.resultText == "DECLINED";
      EXPECT_EQ(!r.merchantReceipt.empty(), receipts);
      EXPECT_EQ(!r.customerReceipt.empty(), receipts);
      // This combination marks a lost outcome, where the buffers must stay empty. The reversal
      // phase is left out because its transact did get an answer, the time-out's decline, and that
      // fills the result fields.
      if (expect.fileKept && expect.reversal && phase != Phase::kReversal) {
        // Handled like no answer: nothing printable, nothing to file.
        EXPECT_EQ(r.resultFields, "");
        EXPECT_EQ(r.stan, "");
      }
      const std::vector<RecordedRequest> posted = SwitchDouble::Requests();
      // When the connection was refused the double holds no request, so there is nothing to look
      // into even though a reversal was tried.
      if (settling && expect.reversal && !posted.empty()) {
        EXPECT_EQ(ElementText(posted.back().body, "originalTransactionId"),
                  "OLD-0009");
      }
      // Searching backwards from position 0 tests for a prefix, which selects the five redirect
      // rows.
      if (std::string(c.name).rfind("redirect", 0) == 0) {
        // The redirected post repeats method and body.
        const size_t first =
            std::find(ops.begin(), ops.end(), target) - ops.begin();
        // The operations and the requests come from the same list in the double, so one index fits
        // both. The check keeps the access to the repeated post within the list.
        ASSERT_LT(first + 1, posted.size());
        EXPECT_EQ(posted[first + 1].method, "POST");
        EXPECT_EQ(posted[first + 1].body, posted[first].body);
      }
    }
  }
}

// A till that comes back after 30 minutes asks about its old attempt first:
// only an answer that shows nothing of it stands lets a new charge follow.
TEST_F(DoPurchaseTest, StaleFileIsAskedAboutBeforeANewCharge) {
  const std::string stored = StoredEnquiry("OLD-0009");
  // The lines of a call that may charge again: the old file is found and asked about, then set
  // aside as too old, and a new enquiry is stored for this call's own transaction.
  const std::vector<std::string> goesOn = {kFound, kStaleCheck, kTooOld,
                                           kCreating};
  const std::vector<std::string> stops = {kFound, kStaleCheck};
  // The fileHolds column tells whose attempt is still open after the call: OLD-0009 for the
  // earlier one, TRN-0001 for the new one, and an empty text when nothing is left to settle.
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
    // For rows that go on, this answers the new transact. Being neither approval nor decline it
    // leaves the new file in place, so its id can be read. Rows that stop with a reversal use it
    // for that, and the rest leave it unused.
    SwitchDouble::Enqueue(Answer(Transact("PENDING")));  // a new transact

    const PurchaseResult r = Run(PurchaseCall{});

    EXPECT_EQ(PostedOperations(), c.operations);
    EXPECT_EQ(r.resultText, c.resultText) << r.responseText;
    EXPECT_EQ(r.approved, r.resultText == "APPROVED");
    const std::vector<RecordedRequest> posted = SwitchDouble::Requests();
    ASSERT_FALSE(posted.empty());
    EXPECT_EQ(posted[0].body, stored);
    // The reversal must name the stored attempt and not this call's TRN-0001, which was never
    // posted.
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
  // The message shows only hours and minutes. With the seconds set to 30, a time that was rounded
  // up instead of cut would be one minute off and fail.
  written.second = 30;
  written.millisecond = 0;
  ASSERT_TRUE(platform::SetFileLastWriteTime(BackupPath(), written));
  SwitchDouble::Enqueue(Answer(kUnknownFault, 500, "Internal Server Error"));

  const PurchaseResult r = Run(PurchaseCall{});

  // A new attempt is possible once the file is 30 minutes old, so the expected time is the file's
  // own time plus those 30 minutes, not the time of the call plus 30.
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
  // No reversal is sent and the file stays. The order remains blocked until the time given in the
  // message.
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
    // Nothing is queued in this test, so the double answers on its own as a switch would. Both
    // amounts, 51.12 and 51.13, must lead to the same result.
    call.amount = std::stod(std::string("51.") + cents);

    const PurchaseResult r = Run(call);

    EXPECT_EQ(r.resultText, "ERROR") << r.responseText;
    EXPECT_EQ(PostedOperations(),
              (std::vector<std::string>{"transact", "reversal"}));
    // Here the reversal is confirmed, so nothing is left to settle and the file goes. In the tests
    // that answer a reversal with an empty body it stays.
    EXPECT_FALSE(BackupExists());
    // The journal holds one line for each transaction the double has charged. A single line shows
    // that the transact was not charged twice, and a lone dash between tabs would mean that no
    // reversal was entered for it.
    const std::vector<std::string> journal = SwitchDouble::Journal();
    ASSERT_EQ(journal.size(), 1u);
    // Charged once, and that charge reversed.
    EXPECT_TRUE((journal[0]).starts_with("TRN-0001\t")) << journal[0];
    EXPECT_EQ(journal[0].find("\t-\t"), std::string::npos) << journal[0];
  }
}

TEST_F(DoPurchaseTest, EmptyOrderNumberIsRefusedBeforeAnything) {
  // The second order consists of blanks and a tab only, and trimming makes it empty like the
  // first.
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
    // Nothing at all was created, not even the lock file or the mark for reversal ids, so the
    // refusal comes before the recovery folder is touched.
    EXPECT_TRUE(std::filesystem::is_empty(recoveryFolder));
    const std::vector<std::string> lines = PurchaseLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              "KestraSwitch Result -  Result/Response: ERROR/An order number "
              "is needed for a purchase; nothing was posted, STAN/RRN: /, "
              "Amount: ");
  }
}

// The sentence a POS shows when the switch's answer told nothing.
TEST_F(DoPurchaseTest, AnswerWithoutOutcomeIsReportedLikeNoAnswer) {
  SwitchDouble::Enqueue(Answer("<Envelope><Header/></Envelope>"));
  SwitchDouble::Enqueue(Answer(""));

  const PurchaseResult r = Run(PurchaseCall{});

  EXPECT_EQ(r.resultText, "ERROR");
  // The sentence joins the reason why the answer held no outcome with the fate of the reversal,
  // which the empty second answer did not confirm.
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
  // Kept for comparison, because the second call must post exactly this text.
  const std::string stored = BackupContent();
  ASSERT_EQ(OperationOf(stored), "getTransactionStatus");

  SwitchDouble::Reset();
  SwitchDouble::Enqueue(Answer(StatusAnswer("APPROVED")));
  PurchaseCall second;
  // A new id on the retry, as a till would give it. It must not appear in the message, because the
  // stored attempt of TRN-A is asked about first.
  second.tran = "TRN-B";
  const PurchaseResult settled = Run(second);

  EXPECT_TRUE(settled.approved);
  // The number belongs to the earlier attempt, so the till gets the data of the charge that really
  // took place.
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

// --- calls at the same time
// ---------------------------------------------------

// The value of a NAME=value line that a test host printed, or "?".
std::string HostOutput(const std::string& file, const std::string& name) {
  // Handles line feeds with or without a carriage return before them and a last line without an
  // end. The first matching name wins, and everything behind its equals sign is returned, further
  // equals signs included.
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
    // Long enough for a second process to start, under wine too.
    CannedExchange held = Answer(Transact("APPROVED"));
    // The double holds back the first answer for this long, and the second call must finish within
    // it. A thread in this process needs less time than a new process, hence the two values.
    held.delayMs = c.secondInAnotherProcess ? 4000 : 1500;
    SwitchDouble::Enqueue(held);
    // Taken only where the second call has its own order. For the same order the refusal comes
    // before any post, so this answer stays in the queue.
    SwitchDouble::Enqueue(Answer(Transact("APPROVED")));

    PurchaseCall first;
    PurchaseResult firstResult;
    std::atomic<bool> firstDone{false};
    // The thread writes firstResult by reference, and firstDone is set only after that. The result
    // itself is read only after the join.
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
      // The other process gets its own log folder but the same recovery folder. That folder is
      // what the two processes have in common, so the refusal has to come from what lies there and
      // not from memory.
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
    // Taken before the join. If the first call had already ended, the two calls would not have
    // overlapped and the row would prove nothing.
    const bool secondBeforeFirst = !firstDone;
    // The refused call leaves the first call's file as it stands.
    const bool fileDuringFirst = BackupExists();
    // Has to be read before the join as well, since the approval makes the first call delete its
    // file.
    const std::string contentDuringFirst = BackupContent();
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
  // The same folder is given once with its closing delimiter and once without, and both must lead
  // to the same file.
  for (const std::string& value : {tmp, tmp.substr(0, tmp.size() - 1)}) {
    SCOPED_TRACE("TMP=" + value);
    ScopedEnv tmpVariable("TMP", value.c_str());
    StartCase("tmp", std::string());
    SwitchDouble::Enqueue(NoAnswer());
    SwitchDouble::Enqueue(NoAnswer());

    Run(PurchaseCall{});

    // The recoveryFolder of the fixture is empty in this test, so the path is built from the TMP
    // folder.
    const std::string path = BackupPathIn(tmp);
    EXPECT_TRUE(platform::FileExists(path)) << path;
    // Both rounds use one folder. A file left from the first would satisfy the check of the
    // second, and its order would be settled instead of started anew.
    platform::DeleteFile(path);
  }
}

// No order number leaves the folder or shares a file with another.
TEST_F(DoPurchaseTest, OrderNumberNamesOneFileInsideTheFolder) {
  struct Case {
    std::string order;
    std::string fileName;
  };
  // Letters, digits, blank, dot, underscore, hyphen and tilde stay as they are, and the other
  // characters shown become a percent sign with two hexadecimal digits. The percent sign itself is
  // escaped too, which keeps "A/B" and "A%2FB" apart. Without separators, an order such as
  // "../../x" remains one plain file name.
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
    // Neither the transact nor its reversal gets an answer, so the outcome stays open and the file
    // is still there to be listed.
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
    // Only an order that contains a capital letter is affected. For it the expected name is
    // computed, and the check at the end of the loop makes sure that the name still begins with
    // the readable part.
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
    // Only the double is reset here. The recovery folder stays the same for all four orders, so a
    // name shared by two of them would be noticed.
    SwitchDouble::Reset();
    SwitchDouble::Enqueue(NoAnswer());
    SwitchDouble::Enqueue(NoAnswer());
    PurchaseCall call;
    call.order = order;
    Run(call);
    // An order that met the file of another would post a status enquiry first, so a transact at
    // the front shows that it found no file.
    EXPECT_EQ(PostedOperations(),
              (std::vector<std::string>{"transact", "reversal"}));
  }
  // The lock file and the mark of ids belong to the folder and not to an order, so they are not
  // counted. Four files must remain, one for each order.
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
  // A pending answer leaves the first order's file open while the second order is paid.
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
  // The amount of 30.00 shows that the message is the second order's own, and the next check shows
  // that the first order's file still names its transaction.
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
  // Even the shortest of these names is longer than the 255 characters that file systems commonly
  // allow, and the others also go far beyond usual path lengths. All must be refused in the same
  // way.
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

// A file far larger than any enquiry is replaced without being read whole.
TEST_F(DoPurchaseTest, HugeFileIsReplacedUnread) {
  PlaceBackup(StoredEnquiry("OLD-0009"));
  std::error_code error;
  // The file still begins with a valid enquiry, so only its size can make it count as corrupt. The
  // wide type is needed because 2 << 30 does not fit into a 32-bit int.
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
  // The positions of two lines in one list are compared. Both must be found first, since a missing
  // line would give the end position and make the comparison meaningless.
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
  // Three ways to make the recovery file impossible to write. Two already stop at the lock file,
  // and the third lets the lock succeed and fails only when the file itself is written.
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
    // A plain file takes the place of a parent folder, so the folders below it cannot be created.
    if (c.block == Block::kFolderBelowAFile) {
      ASSERT_TRUE(platform::WriteFileDurably(existing + "plain", "x"));
      folder = existing + "plain" + platform::PathDelimiter() + "sub" +
               platform::PathDelimiter();
    }
    StartCase("no-backup", folder);
    // The obstacles are placed after StartCase, because the path of the backup depends on the
    // folder that StartCase has set.
    if (c.block == Block::kFolderAtTheFile) {
      ASSERT_TRUE(platform::CreateFolders(BackupPath()));
    }
    if (c.block == Block::kFolderAtTheLock) {
      ASSERT_TRUE(platform::CreateFolders(folder + kOrderLockFileName));
    }

    const PurchaseResult r = Run(PurchaseCall{});

    EXPECT_FALSE(r.approved);
    EXPECT_EQ(r.resultText, "ERROR");
    // Decides both the wording of the message and the log. When the lock cannot be taken no
    // recovery line is written, whereas a failure to write the file comes after the line that
    // announces it.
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

TEST_F(DoPurchaseTest, MissingRecoveryFolderIsCreated) {
  // Two levels are missing, so the module has to create the parent folder as well as the folder
  // itself.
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

TEST_F(DoPurchaseTest, AmountsThatCannotBeSentAreRefusedBeforeAnything) {
  struct Case {
    double amount;
    const char* shown;  // in the message, regular expression
  };
  // The third kind of value is finite but too large: 1e300 is shown with all its digits, which
  // fill the buffer, so the pattern also accepts a text that ends behind the number.
  // 10000000000.00 is the first whole amount above the limit.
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
  // Makes 999999999999 cents, twelve digits, one cent below the smallest whole amount refused
  // above.
  largest.amount = 9999999999.99;
  Run(largest);
  ASSERT_EQ(SwitchDouble::Requests().size(), 1u);
  EXPECT_EQ(ElementText(SwitchDouble::Requests()[0].body, "amount"),
            "999999999999");
}

TEST_F(DoPurchaseTest, EveryOrderNumberCanBePaidAndSettled) {
  // Lengths around and beyond a usual file name limit of 255 characters. The ninety bytes become
  // 270 characters once each is escaped to three, and the second order differs from the first only
  // in its last character.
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

// What another local user can put where the recovery file belongs is never
// posted, never followed and never waited on; it is replaced by a file of
// this user's that only this user can read.
TEST_F(DoPurchaseTest, PlantedEntriesAreReplacedNotPosted) {
  // The attempt to make a FIFO serves as the test for a POSIX system. Where it fails none of the
  // rows can be set up, so the whole test is skipped.
  if (!MakeFifo(MakeTestFolder("fifo-probe") + "f"))
    GTEST_SKIP() << "links, FIFOs and owners are POSIX tests";
  const std::string planted = StoredEnquiry("PLANTED-1");
  // The aside path lies outside the recovery folder and serves as the target of links. Giving a
  // file to another user needs root, and such rows are passed over otherwise.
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
    // For the dangling link the target does not exist before the call. It must not exist
    // afterwards either, which shows that the new file was not written through the link.
    const bool targetExisted = platform::FileExists(aside);
    SwitchDouble::Enqueue(NoAnswer());
    SwitchDouble::Enqueue(NoAnswer());

    Run(PurchaseCall{});

    // The planted enquiry is never posted. The call begins with its own transact, as if the file
    // had been corrupt.
    EXPECT_EQ(PostedOperations(),
              (std::vector<std::string>{"transact", "reversal"}));
    EXPECT_EQ(RecoveryLines(),
              (std::vector<std::string>{kFound, kCorrupt, kCreating}));
    EXPECT_FALSE(IsSymbolicLink(BackupPath()));
    unsigned mode = 0;
    ASSERT_TRUE(OwnEntryMode(BackupPath(), &mode));
    // Owner may read and write, group and others nothing. The mode is that of the entry itself,
    // which by then is a regular file and no longer a link.
    EXPECT_EQ(mode, 0600u);
    EXPECT_EQ(ElementText(BackupContent(), "transactionId"), "TRN-0001");
    // What a link pointed at is left as it was.
    EXPECT_EQ(platform::FileExists(aside), targetExisted);
    if (targetExisted) {
      EXPECT_EQ(ReadFileText(aside), planted);
    }
  }
}

TEST_F(DoPurchaseTest, ReversalNamesTheTransactionItReverses) {
  struct Case {
    const char* name;
    const char* storedId;
    CannedExchange first;
  };
  // The call's own id is TRN-0001. Rows with OLD-0009 show that the reversal takes its id from the
  // stored enquiry and not from the arguments, and rows with equal ids show that nothing depends
  // on the two being different.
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
  // Without a stored enquiry the transaction to reverse is the one just posted, so the reversal
  // names the call's own id.
  SwitchDouble::Enqueue(NoAnswer());
  SwitchDouble::Enqueue(Answer(""));
  Run(PurchaseCall{});
  ASSERT_EQ(SwitchDouble::Requests().size(), 2u);
  EXPECT_EQ(
      ElementText(SwitchDouble::Requests()[1].body, "originalTransactionId"),
      "TRN-0001");
}

// --- helpers of the flow -----------------------------------------------------

// Which answers hold an outcome, and what the POS reads when one holds none.
TEST(PurchaseHelpers, AnswerWithoutOutcomeSaysWhy) {
  // Content and reason are checked apart, because a proper response element alone is no outcome:
  // an answer without a status, or with a blank one, is a kResponse and still gives a reason. A
  // fault gives none, since it is an answer of its own kind.
  struct Case {
    const char* name;
    std::string answer;
    const char* element;
    AnswerContent content;
    const char* reason;  // empty: an outcome or a fault
  };
  const std::string transact = Transact("APPROVED");
  const std::string cutBeforeStatus =
      transact.substr(0, transact.find("<status>"));
  const std::string cutAfterStatus =
      transact.substr(0, transact.find("</status>") + 9);
  // The expected element matters as much as the XML. A status answer read as the answer to a
  // transact counts as no response, although it is well formed and says APPROVED.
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
    TRetailPosTransactionResponse response;
    response.ReadResponse(c.answer, c.element);
    EXPECT_EQ(response.content, c.content);
    const std::string reason = NoOutcomeReason(response, c.element);
    // Tests the first character for the terminating zero, which means an empty reason. All other
    // rows share one opening sentence and add their own cause.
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
  // The comparison is exact, so "approved" in small letters is not final. The status word has to
  // be brought to capitals before it is passed in.
  for (const char* s : {"", "PENDING", "ERROR", "IN PROGRESS", "approved"})
    EXPECT_FALSE(IsFinalStatus(s)) << s;

  struct Case {
    double amount;
    bool sendable;
  };
  // The limit is twelve digits of cents, whatever the sign. 9999999999.99 just fits, and values
  // that are not finite are refused.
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

TEST(PurchaseHelpers, RequestAmountsTypeAndAmountOther) {
  struct Case {
    double amount, amountOther;
    double requestAmount;
    const char* transactionType;
  };
  // The sign is dropped first and the rest is rounded to cents: -10.006 becomes 10.006 and then
  // 10.01. Only an amount below zero is a refund, so negative zero stays a purchase.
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

    EXPECT_DOUBLE_EQ(request.amount, c.requestAmount);
    EXPECT_EQ(request.transactiontype, c.transactionType);
    // AmountOther reaches the request structure as it was given, sign and fractions of a cent
    // included. That no message carries it is checked by AmountOtherReachesNoMessage.
    EXPECT_EQ(request.amountOther, c.amountOther);  // unchanged, not rounded
    EXPECT_EQ(request.entrymethod, "Card");
    EXPECT_EQ(request.transactionCurrencyCode, "710");
    EXPECT_EQ(request.devicehostaddress, "");
  }
}

TEST(PurchaseHelpers, OnlyAStatusEnquiryCountsAsStored) {
  struct Case {
    const char* name;
    std::string content;
    const char* transactionId;  // empty: not the module's own file
  };
  const std::string enquiry = StoredEnquiry("OLD-0009");
  // An empty id means that the content is not a usable enquiry, which covers a missing id, an
  // empty id, a cut text, another operation and the right element without an envelope around it.
  // An escaped id comes back decoded, so it can be compared with the id the POS gave.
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
