// The fixture of the DoPurchase tests: the built module loaded as a POS
// program loads it, talking to the switch double on loopback; canned
// answers and readers of what the module posted, logged and kept.
#pragma once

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
#include "util/day_count.h"
#include "util/text.h"

namespace purchase_test {

inline const std::string kOrder = "ORD-1001";
// ExpectLineOrder compares a separator line with this by equality, so the length has to match the
// logged line exactly.
inline const std::string kStars(129, '*');

// The separator comes from the platform, so Amount("12", "50") is "12.50" where that is a point
// and "12,50" where it is a comma.
inline std::string Amount(const char* whole, const char* cents) {
  return std::string(whole) + platform::DecimalSeparator() + cents;
}

inline std::string Envelope(const std::string& bodyContent) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
         "envelope/\"><soap:Body>" +
         bodyContent + "</soap:Body></soap:Envelope>";
}

// The values fit the defaults of PurchaseCall: the same TRN-0001, and 1250 and 300 as the cents of
// 12.5 and 3.0. The transactionId must stay first and unchanged, since FieldsFor removes it only
// as an exact prefix.
inline const std::string kApprovalFields =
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
inline std::string FieldsFor(const std::string& element,
                             const std::string& fields = kApprovalFields) {
  std::string named = fields;
  const std::string id = "<transactionId>TRN-0001</transactionId>";
  // Fields that start with another id, or with none, pass through unchanged, so a case can still
  // give a status answer an id of its own.
  if (element == kestra::kStatusResponse && named.starts_with(id))
    named.erase(0, id.size());
  return named;
}

inline std::string Response(const std::string& element,
                            const std::string& status,
                            const std::string& declined,
                            const std::string& fields = kApprovalFields) {
  // Nothing is escaped on the way in: a declined text with < or & becomes markup unless the caller
  // has already escaped it. Status and declinedMessage follow the fields, so fields should not
  // bring their own.
  return Envelope("<ns2:" + element + " xmlns:ns2=\"" +
                  kestra::kServiceNamespace + "\">" +
                  FieldsFor(element, fields) + "<status>" +
                  status + "</status><declinedMessage>" + declined +
                  "</declinedMessage></ns2:" + element + ">");
}

inline std::string Transact(const std::string& status,
                            const std::string& declined = "") {
  return Response(kestra::kTransactResponse, status, declined);
}

inline std::string StatusAnswer(const std::string& status,
                                const std::string& declined = "") {
  return Response(kestra::kStatusResponse, status, declined);
}

inline const std::string kFault = Envelope(
    "<soap:Fault><faultcode>soap:Server</faultcode>"
    "<faultstring>Terminal unknown</faultstring>"
    "<detail><error><code>E42</code></error></detail></soap:Fault>");

// What the switch double says of a transaction it does not know; the tests
// list its code as such.
inline const std::string kUnknownFault = Envelope(
    "<soap:Fault><faultcode>soap:Client</faultcode>"
    "<faultstring>Unknown transaction</faultstring>"
    "<detail><error><code>E110</code></error></detail></soap:Fault>");

// A status enquiry as an earlier attempt stored it.
inline std::string StoredEnquiry(const std::string& transactionId) {
  // Till, operator, merchant and terminal agree with the defaults of PurchaseCall and StartCase.
  // The blanks after the Body tag are covered by the whitespace that OperationOf allows there.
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
inline std::string OperationOf(const std::string& body) {
  // The namespace prefix is optional on both elements, so "<soapenv:Body>
  // <ser:getTransactionStatus>" yields "getTransactionStatus". The expression is static because
  // compiling it for each message would be wasted work.
  static const std::regex kOperation(
      R"(<[A-Za-z0-9]*:?Body>\s*<(?:\w+:)?(\w+))");
  std::smatch m;
  // Without a match the whole text comes back behind a "?", so a failed comparison of operations
  // shows what was really posted.
  return std::regex_search(body, m, kOperation) ? m[1].str() : "?" + body;
}

// Keeps the order of the double's record. Only requests that reached the double appear here;
// LoggedPosts reads the module's log instead.
inline std::vector<std::string> PostedOperations() {
  std::vector<std::string> ops;
  for (const RecordedRequest& r : SwitchDouble::Requests())
    ops.push_back(OperationOf(r.body));
  return ops;
}

// The element's text in a posted envelope, or nullopt.
inline std::optional<std::string> ElementText(const std::string& body,
                                              const std::string& name) {
  // The opening tag is matched literally, so an element with a prefix or with attributes is not
  // found. The first match counts, and an empty element gives "" and not nullopt.
  const std::string open = "<" + name + ">", close = "</" + name + ">";
  size_t b = body.find(open);
  if (b == std::string::npos) return std::nullopt;
  b += open.size();
  // The search starts behind the opening tag, so a stray closing tag before it cannot produce a
  // negative length.
  size_t e = body.find(close, b);
  if (e == std::string::npos) return std::nullopt;
  return body.substr(b, e - b);
}

inline bool ContainsIgnoringCase(const std::string& s,
                                 const std::string& what) {
  // Both sides are folded, so neither the text nor the wanted part needs a particular case.
  return text::UpperAscii(s).find(text::UpperAscii(what)) != std::string::npos;
}

inline std::string JoinLines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// The defaults form a complete purchase that agrees with kApprovalFields and StoredEnquiry, so a
// case sets only the fields it is about. Changing a default here means changing those canned texts
// too.
struct PurchaseCall {
  std::string shift = "SHIFT-7", till = "TILL-3", tran = "TRN-0001",
              operatorId = "42", operatorName = "Thandi", order = kOrder,
              supervisorId = "SUP-1", supervisorName = "Sipho";
  double amount = 12.5;
  double amountOther = 3.0;
};

// Holds copies that Run takes out of the buffers, so it stays valid after they are gone. Each text
// ends at the first zero byte of its buffer.
struct PurchaseResult {
  bool approved = false;
  std::string resultText, responseText, stan, rrn, merchantReceipt,
      customerReceipt, approvedAmount, approvedAmountOther, resultFields;
};

// The nine buffers of DoPurchase, each prefilled with non-zero bytes and
// followed by guard bytes that the call must leave alone.
class PurchaseBuffers {
 public:
  // The order is that of the output parameters of DoPurchase. Run passes b[0] to b[8] in this
  // order and reads them back by the same index, so a change here has to be made in both places
  // there.
  static constexpr size_t kSizes[9] = {KESTRA_RESULT_TEXT_SIZE,
                                       KESTRA_RESPONSE_TEXT_SIZE,
                                       KESTRA_STAN_SIZE,
                                       KESTRA_RRN_SIZE,
                                       KESTRA_MERCHANT_RECEIPT_SIZE,
                                       KESTRA_CUSTOMER_RECEIPT_SIZE,
                                       KESTRA_APPROVED_AMOUNT_SIZE,
                                       KESTRA_APPROVED_AMOUNT_OTHER_SIZE,
                                       KESTRA_RESULT_FIELDS_SIZE};
  static constexpr size_t kGuard = 32;
  // The two bytes differ from each other and from zero, so a missing zero and an overwritten guard
  // can both be detected.
  static constexpr char kFill = 'X', kGuardByte = '\x5A';

  PurchaseBuffers() {
    for (size_t i = 0; i < 9; ++i) {
      // A buffer of size 10 becomes 42 bytes: 0 to 9 hold the fill and 10 to 41 the guard. The
      // guard lies inside the vector's own memory, so a write of up to 32 bytes past the size is
      // caught by the check and does not damage the heap.
      buffers_[i].assign(kSizes[i] + kGuard, kGuardByte);
      std::fill_n(buffers_[i].begin(), kSizes[i], kFill);
    }
  }
  char* operator[](size_t i) { return buffers_[i].data(); }
  std::string Text(size_t i) const {
    const std::vector<char>& b = buffers_[i];
    // strnlen stops at the buffer's size, so a text without a terminating zero is cut there and
    // the guard bytes are not read as text.
    return std::string(b.data(), strnlen(b.data(), kSizes[i]));
  }
  // Text, then zeros to the end of the buffer, then the untouched guard.
  void ExpectWrittenWithinSize() const {
    for (size_t i = 0; i < 9; ++i) {
      const std::vector<char>& b = buffers_[i];
      const size_t size = kSizes[i];
      // With "AB" in a buffer of size 10, len is 2, bytes 2 to 9 must be zero and 10 to 41 must be
      // guard bytes. Without a terminating zero len equals size: the first check fails, and the
      // second passes because its range is empty.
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

// A case starts with folders and module settings from StartCase, may lay down a backup with
// PlaceBackup and queue answers at the double, then calls Run and reads the log, the backup and
// the double's record. Translations are cleared both before and after a case, so none carries over
// to the next.
class DoPurchaseTest : public ::testing::Test {
 protected:
  void SetUp() override { StartCase("purchase"); }
  void TearDown() override { lib().ClearTranslations(); }

  static ModuleLibrary& lib() { return ModuleLibrary::Get(); }

  // Fresh folders, an empty double and a module set up for them.
  void StartCase(const std::string& tag,
                 std::optional<std::string> recovery = std::nullopt) {
    logFolder = MakeTestFolder(tag + "-log");
    // A folder handed in is used as it stands and not created here, which lets a case point the
    // module at one that is missing or was prepared in a special way. SetUp has already run
    // StartCase once, so a test calling it again moves to new folders and a new setup.
    recoveryFolder = recovery ? *recovery : MakeTestFolder(tag + "-backup");
    SwitchDouble::Reset();
    lib().ClearTranslations();
    lib().InitKestraSetupEx(
        SwitchDouble::Host().c_str(), SwitchDouble::Port().c_str(), "M100",
        "T200", "PED-U1", "PED-S1", logFolder.c_str(), recoveryFolder.c_str());
    // The switch double's code for a transaction it does not know.
    lib().SetKestraOption("UnknownTransactionFaults", "E110");
  }

  // Passing keep leaves the raw buffers with the caller for further checks after the call;
  // otherwise they end with this method.
  PurchaseResult Run(const PurchaseCall& c, PurchaseBuffers* keep = nullptr) {
    PurchaseBuffers local;
    PurchaseBuffers& b = keep ? *keep : local;
    PurchaseResult r;
    // Exactly 1 counts as approved; another return value reads as not approved.
    r.approved = lib().DoPurchase(
                     c.shift.c_str(), c.till.c_str(), c.tran.c_str(),
                     c.operatorId.c_str(), c.operatorName.c_str(),
                     c.order.c_str(), c.supervisorId.c_str(),
                     c.supervisorName.c_str(), c.amount, c.amountOther, b[0],
                     b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8]) == 1;
    // The bounds are checked on each run, also where a test looks only at the approval, so a test
    // gets this check without asking for it.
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
  static std::string BackupPathIn(const std::string& folder,
                                  const std::string& order = kOrder) {
    // The name comes from the module's own function, fed with the folder's longest file name and
    // the platform's case rule, so the path follows the same naming. No separator is put between
    // folder and name.
    return folder + RecoveryFileBaseName(order,
                                         platform::MaxFileNameLength(folder),
                                         platform::FileNamesIgnoreCase());
  }

  // A backup as an earlier call left it, written minutesAgo minutes ago
  // (negative: in the future).
  void PlaceBackup(const std::string& content,
                   std::optional<int> minutesAgo = std::nullopt,
                   const std::string& order = kOrder) const {
    // A failed ASSERT leaves only this method; the calling test goes on unless it checks for the
    // failure itself.
    ASSERT_TRUE(platform::WriteFileDurably(BackupPath(order), content));
    if (minutesAgo) {
      // 30 gives a time 1,800,000 ms before now and -5 one 300,000 ms ahead. The LL suffix makes
      // the product 64 bits wide. Without minutesAgo the file keeps the time at which it was
      // written.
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
      // The cut is at the first ": " only, so a later one, as in "Result/Response: ", stays in the
      // text. A line without one is kept whole.
      const size_t sep = line.find(": ");
      lines.push_back(sep == std::string::npos ? line : line.substr(sep + 2));
    }
    return lines;
  }

  // The operation of every message the traffic log says was posted, also
  // where nothing listened.
  std::vector<std::string> LoggedPosts() const {
    // OperationOf searches within the line, so the traffic prefix need not be removed first. A
    // logged message without a readable Body shows up as "?" and the line.
    std::vector<std::string> ops;
    for (const std::string& l : LogLines())
      if ((l).starts_with("POS->KestraSwitch: ")) ops.push_back(OperationOf(l));
    return ops;
  }

  // The purchase's own progress lines, in order.
  std::vector<std::string> PurchaseLines() const {
    // A line is kept when it starts with one of these. "Backup file" covers kFound, kTooOld,
    // kCorrupt and kStaleCheck alike; a progress line with a new beginning stays invisible to
    // RecoveryLines and ExpectLineOrder until its prefix is added.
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
          lines.push_back(l);
          // Leaves the prefix loop, so a line that fits two prefixes would still be listed once.
          break;
        }
    return lines;
  }

  // Progress lines between the start line and the release.
  std::vector<std::string> RecoveryLines() const {
    std::vector<std::string> all = PurchaseLines(), middle;
    bool inside = false;
    for (const std::string& l : all) {
      // The order of the three tests keeps both border lines out: the release ends the loop before
      // it is stored, and the start line sets the flag only after the store was passed. Separator,
      // start, kFound, kCreating, release gives kFound and kCreating. Only the first purchase in
      // the log is covered.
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
    std::vector<std::string> kinds;
    // Lines with changing details are reduced to a short word, while others keep their full text.
    // An unexpected line therefore breaks the comparison and is readable in its message. The slash
    // after the result text makes it match as a whole, not as the beginning of a longer one.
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
    // Without a result text a logged result line keeps its full wording in kinds and so fails the
    // comparison.
    if (resultText) expected.push_back("result");
    EXPECT_EQ(kinds, expected) << JoinLines(lines);
  }

  // Both folders are those of the latest StartCase; the path and log helpers read them at each
  // call.
  std::string logFolder;
  std::string recoveryFolder;
};

// The texts below that tests hand to ExpectLineOrder are compared by equality, so they must match
// the module's wording to the letter.
inline const std::string kFound =
    "Backup file Found. Checking Previous Transaction";
inline const std::string kTooOld =
    "Backup file is too old. Ignoring and Trying new Transaction";
inline const std::string kCorrupt =
    "Backup file seems corrupt. Ignoring and Trying new Transaction";
inline const std::string kCreating =
    "Creating Request Backup for FailOver Check";
inline const std::string kStaleCheck =
    "Backup file is too old. Checking Previous Transaction before a new one";
inline const std::string kNotReached =
    "The switch was not reached and nothing was charged; a retry starts a "
    "new transaction: ";

// CR LF stands between the fields but not after the last one, so an exact comparison fails on a
// trailing line break.
inline std::string NineEmptyFields() {
  return "RRN=\r\nSTAN=\r\nUTI=\r\nBATCH=\r\nAUTH=\r\nTSN=\r\nENTRY=\r\nPAN="
         "\r\nRESPONSECODE=";
}

}  // namespace purchase_test
