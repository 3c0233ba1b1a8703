// QueryPurchase end to end, and the settled records it answers from: the
// built module loaded as a POS program loads it, against the switch double.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "module/query.h"
#include "module/recovery_file.h"
#include "module/settings.h"
#include "module/settled_records.h"
#include "platform/folder_scan.h"
#include "platform/host_tools.h"
#include "platform/platform.h"
#include "platform/private_file.h"
#include "switch/operations.h"
#include "tests/support/module_library.h"
#include "tests/support/purchase_fixture.h"
#include "tests/support/switch_double.h"
#include "util/day_count.h"

namespace {

const std::string kOrder = "ORD-Q-1";

std::string Envelope(const std::string& body) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
         "envelope/\"><soap:Body>" +
         body + "</soap:Body></soap:Envelope>";
}

std::string Fields(const std::string& tran, const std::string& stan) {
  return "<transactionId>" + tran +
         "</transactionId><merchantId>M100</merchantId>"
         "<terminalId>T200</terminalId>"
         "<retrievalReferenceNumber>RRN-" +
         stan +
         "</retrievalReferenceNumber>"
         "<systemTraceAuditNumber>" +
         stan +
         "</systemTraceAuditNumber><UTI>UTI-9</UTI>"
         "<amount>1250</amount><amountother>300</amountother>"
         "<pan>4123450000001234</pan><authorisationCode>AUTH77</"
         "authorisationCode>";
}

std::string Answer(const char* element, const std::string& status,
                   const std::string& declined, const std::string& tran,
                   const std::string& stan) {
  return Envelope(std::string("<ns2:") + element + " xmlns:ns2=\"" +
                  kestra::kServiceNamespace + "\">" + Fields(tran, stan) +
                  "<status>" + status + "</status><declinedMessage>" +
                  declined + "</declinedMessage></ns2:" + element + ">");
}

const std::string kFault = Envelope(
    "<soap:Fault><faultcode>soap:Server</faultcode>"
    "<faultstring>Busy</faultstring>"
    "<detail><error><code>E503</code></error></detail></soap:Fault>");

std::string OperationOf(const std::string& body) {
  static const std::regex kOperation(
      R"(<[A-Za-z0-9]*:?Body>\s*<(?:\w+:)?(\w+))");
  std::smatch m;
  return std::regex_search(body, m, kOperation) ? m[1].str() : "?";
}

std::vector<std::string> Posted() {
  std::vector<std::string> ops;
  for (const RecordedRequest& r : SwitchDouble::Requests())
    ops.push_back(OperationOf(r.body));
  return ops;
}

struct Outputs {
  bool approved = false;
  std::string resultText, responseText, stan, rrn, merchantReceipt,
      customerReceipt, approvedAmount, approvedAmountOther, resultFields;
};

using purchase_test::PurchaseBuffers;

Outputs Read(const PurchaseBuffers& b, bool approved) {
  return Outputs{approved,  b.Text(0), b.Text(1), b.Text(2), b.Text(3),
                 b.Text(4), b.Text(5), b.Text(6), b.Text(7), b.Text(8)};
}

class QueryTest : public ::testing::Test {
 protected:
  void SetUp() override { StartCase("query"); }

  static ModuleLibrary& lib() { return ModuleLibrary::Get(); }

  void StartCase(const std::string& tag) {
    logFolder = MakeTestFolder(tag + "-log");
    recoveryFolder = MakeTestFolder(tag + "-backup");
    SwitchDouble::Reset();
    lib().InitKestraSetupEx(
        SwitchDouble::Host().c_str(), SwitchDouble::Port().c_str(), "M100",
        "T200", "PED-U1", "PED-S1", logFolder.c_str(), recoveryFolder.c_str());
    // The same folders for the records this process reads or writes itself.
    InitSetupEx(SwitchDouble::Host(), SwitchDouble::Port(), "M100", "T200",
                "PED-U1", "PED-S1", logFolder, recoveryFolder);
  }

  Outputs Purchase(const std::string& tran, const std::string& order = kOrder,
                   double amount = 12.5) {
    PurchaseBuffers o;
    const bool ok = lib().DoPurchase("S1", "TILL-3", tran.c_str(), "42",
                                     "Thandi", order.c_str(), "", "", amount,
                                     3.0, o[0], o[1], o[2], o[3], o[4], o[5],
                                     o[6], o[7], o[8]) == 1;
    return Read(o, ok);
  }

  Outputs Query(const std::string& order = kOrder,
                const std::string& till = "TILL-9") {
    PurchaseBuffers o;
    const bool ok = lib().QueryPurchase(till.c_str(), order.c_str(), o[0],
                                        o[1], o[2], o[3], o[4], o[5], o[6],
                                        o[7], o[8]) == 1;
    return Read(o, ok);
  }

  std::string BackupPath(const std::string& order = kOrder) const {
    return recoveryFolder +
           RecoveryFileBaseName(order,
                                platform::MaxFileNameLength(recoveryFolder),
                                platform::FileNamesIgnoreCase());
  }
  bool BackupExists() const { return platform::FileExists(BackupPath()); }

  std::vector<std::string> RecordFiles() const {
    std::vector<std::string> names;
    platform::FolderScan scan(recoveryFolder);
    std::string name;
    while (scan.Next(&name))
      if (name.starts_with(kSettledRecordPrefix)) names.push_back(name);
    return names;
  }

  // Leaves the order's recovery file as a killed till would: the purchase
  // posts its transact and the answer never comes.
  void LeaveRecoveryFile(const std::string& tran) {
    SwitchDouble::Enqueue(NoAnswer());
    SwitchDouble::Enqueue(NoAnswer());
    SwitchDouble::Enqueue(NoAnswer());
    SwitchDouble::Enqueue(NoAnswer());
    const Outputs r = Purchase(tran);
    ASSERT_EQ(r.resultText, "ERROR");
    ASSERT_TRUE(BackupExists());
    SwitchDouble::Reset();
  }

  std::string logFolder, recoveryFolder;
};

std::string LineOf(const std::string& fields, const std::string& label) {
  std::vector<std::string> lines = SplitCrLfLines(fields);
  for (const std::string& l : lines)
    if (l.starts_with(label)) return l;
  return "?";
}

std::vector<std::string> AttemptLines(const std::string& fields) {
  std::vector<std::string> out;
  for (const std::string& l : SplitCrLfLines(fields))
    if (l.starts_with("ATTEMPT=")) out.push_back(l);
  return out;
}

// After a purchase that settled, the query answers from the record alone:
// nothing posted, the purchase's own outputs and a line for the attempt.
TEST_F(QueryTest, AnswersASettledPurchaseFromItsRecordPostingNothing) {
  struct Case {
    const char* name;
    const char* status;
    const char* declined;
    const char* expected;
    bool fileKept;
  };
  for (const Case& c : {
           Case{"approval", "APPROVED", "", "APPROVED", false},
           Case{"decline", "DECLINED", "Insufficient funds", "DECLINED",
                false},
           Case{"reversed", "REVERSED", "", "REVERSED", false},
       }) {
    SCOPED_TRACE(c.name);
    StartCase("settled");
    SwitchDouble::Enqueue(::Answer(
        Answer(kestra::kTransactResponse, c.status, c.declined, "T1", "111")));
    const Outputs bought = Purchase("T1");
    ASSERT_EQ(bought.resultText, c.expected);
    EXPECT_EQ(BackupExists(), c.fileKept);
    SwitchDouble::Reset();

    const Outputs q = Query();
    EXPECT_TRUE(Posted().empty());
    EXPECT_EQ(q.resultText, c.expected);
    EXPECT_EQ(q.approved, std::string(c.expected) == "APPROVED");
    EXPECT_EQ(q.responseText, bought.responseText);
    EXPECT_EQ(q.stan, bought.stan);
    EXPECT_EQ(q.rrn, bought.rrn);
    EXPECT_EQ(q.merchantReceipt, bought.merchantReceipt);
    EXPECT_EQ(q.customerReceipt, bought.customerReceipt);
    EXPECT_EQ(q.approvedAmount, bought.approvedAmount);
    EXPECT_EQ(q.approvedAmountOther, bought.approvedAmountOther);
    // The answer's nine lines, with the PAN masked, then the attempt.
    EXPECT_TRUE(q.resultFields.starts_with("RRN=RRN-111\r\nSTAN=111\r\n"))
        << q.resultFields;
    EXPECT_EQ(LineOf(q.resultFields, "PAN="), "PAN=412345******1234");
    const std::vector<std::string> attempts = AttemptLines(q.resultFields);
    ASSERT_EQ(attempts.size(), 1u) << q.resultFields;
    const std::regex line(std::string("ATTEMPT=") + c.expected +
                          " \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d STAN=" +
                          bought.stan + " RRN=" + bought.rrn + " AMOUNT=" +
                          (bought.approvedAmount.empty()
                               ? "12" + platform::DecimalSeparator() + "50"
                               : bought.approvedAmount));
    EXPECT_TRUE(std::regex_match(attempts[0], line)) << attempts[0];
  }
}

// A PED time-out keeps its file: the query asks the switch with the stored
// enquiry (never a transact) and settles the order as a purchase's recovery
// step would.
TEST_F(QueryTest, SettlesAKeptFileByItsStoredEnquiry) {
  struct Case {
    const char* name;
    std::optional<std::string> answer;  // nullopt: no answer at all
    const char* resultText;
    bool approved;
    bool fileKept;
    std::vector<std::string> posted;
  };
  const std::vector<std::string> enquiry{"getTransactionStatus"},
      reversed{"getTransactionStatus", "reversal"};
  const char* status = kestra::kStatusResponse;
  for (const Case& c : {
           Case{"answered APPROVED",
                Answer(status, "APPROVED", "", "T1", "222"), "APPROVED", true,
                false, enquiry},
           Case{"answered DECLINED",
                Answer(status, "DECLINED", "Do not honour", "T1", ""),
                "DECLINED", false, false, enquiry},
           Case{"answered PENDING", Answer(status, "PENDING", "", "T1", ""),
                "PENDING", false, true, enquiry},
           Case{"answered a time-out decline",
                Answer(status, "DECLINED", "TIMEOUT at PED", "T1", ""),
                "DECLINED", false, true, reversed},
           Case{"answered a fault", kFault, "ERROR", false, true, enquiry},
           Case{"not answered", std::nullopt, "ERROR", false, true, reversed},
       }) {
    SCOPED_TRACE(c.name);
    StartCase("kept");
    SwitchDouble::Enqueue(::Answer(Answer(kestra::kTransactResponse,
                                          "DECLINED", "TIMEOUT - no card",
                                          "T1", "")));
    ASSERT_EQ(Purchase("T1").resultText, "DECLINED");
    ASSERT_TRUE(BackupExists());
    const std::string stored = ReadFileText(BackupPath());
    SwitchDouble::Reset();

    if (c.answer) {
      SwitchDouble::Enqueue(::Answer(*c.answer));
    } else {
      for (int i = 0; i < 4; ++i) SwitchDouble::Enqueue(NoAnswer());
    }
    SwitchDouble::Enqueue(::Answer("<ignored/>"));
    const Outputs q = Query();
    EXPECT_EQ(q.resultText, c.resultText);
    EXPECT_EQ(q.approved, c.approved);
    std::vector<std::string> posted = Posted();
    // The communicator's second attempt at a message is the same message.
    posted.erase(std::unique(posted.begin(), posted.end()), posted.end());
    EXPECT_EQ(posted, c.posted);
    // What goes out is the stored enquiry itself, not one made for the
    // asking till.
    ASSERT_FALSE(SwitchDouble::Requests().empty());
    EXPECT_EQ(SwitchDouble::Requests()[0].body, stored);
    EXPECT_EQ(BackupExists(), c.fileKept);
    if (c.approved) {
      EXPECT_EQ(q.stan, "222");
    }
    EXPECT_TRUE(AttemptLines(q.resultFields).empty());

    // A settled file leaves a record: the next query answers alike, posting
    // nothing; a kept one is asked again.
    SwitchDouble::Reset();
    if (!c.fileKept) {
      const Outputs again = Query();
      EXPECT_TRUE(Posted().empty());
      EXPECT_EQ(again.resultText, c.resultText);
      EXPECT_EQ(again.stan, q.stan);
      EXPECT_EQ(AttemptLines(again.resultFields).size(), 1u);
    } else {
      EXPECT_TRUE(RecordFiles().empty());
    }
  }
}

// The switch says it has no such transaction (a code the installation
// lists): a fresh file stays open until it is old enough to tell; an old one
// is settled as never charged, with no transact where a purchase would post
// one.
TEST_F(QueryTest, AnAttemptTheSwitchDoesNotKnow) {
  const std::string unknown = Envelope(
      "<soap:Fault><faultcode>soap:Client</faultcode>"
      "<faultstring>Unknown transaction</faultstring>"
      "<detail><error><code>E110</code></error></detail></soap:Fault>");
  ASSERT_EQ(lib().SetKestraOption("UnknownTransactionFaults", "E110"), 1);
  for (const bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "a file 31 minutes old" : "a fresh file");
    StartCase("unknown");
    ASSERT_EQ(lib().SetKestraOption("UnknownTransactionFaults", "E110"), 1);
    LeaveRecoveryFile("T1");
    if (stale) {
      ASSERT_TRUE(platform::SetFileLastWriteTime(
          BackupPath(), LocalTimeFromMilliseconds(
                            MillisecondsOf(platform::Now()) - 31 * 60000LL)));
    }
    SwitchDouble::Enqueue(::Answer(unknown, 500, "Internal Server Error"));
    const Outputs q = Query();
    EXPECT_EQ(Posted(), std::vector<std::string>{"getTransactionStatus"});
    EXPECT_FALSE(q.approved);
    EXPECT_EQ(q.resultText, stale ? "NO ATTEMPT KNOWN" : "ERROR");
    EXPECT_NE(q.responseText.find(stale ? "it charged nothing"
                                        : "the order stays open: ask again"),
              std::string::npos)
        << q.responseText;
    EXPECT_EQ(BackupExists(), !stale);
    EXPECT_TRUE(RecordFiles().empty());
  }
  ASSERT_EQ(lib().SetKestraOption("UnknownTransactionFaults", ""), 1);
}

// Without a file and a record the answer is its own, documented text.
TEST_F(QueryTest, AnOrderNeverPaidIsNoAttemptKnown) {
  const Outputs q = Query("ORD-NEVER");
  EXPECT_TRUE(Posted().empty());
  EXPECT_FALSE(q.approved);
  EXPECT_EQ(q.resultText, "NO ATTEMPT KNOWN");
  EXPECT_LT(q.resultText.size(), size_t{KESTRA_RESULT_TEXT_SIZE});
  EXPECT_NE(q.responseText.find("nothing was posted"), std::string::npos);
  EXPECT_TRUE(q.stan.empty());
  EXPECT_TRUE(q.resultFields.empty());
  // Another order's record is not this one's.
  SwitchDouble::Enqueue(::Answer(
      Answer(kestra::kTransactResponse, "APPROVED", "", "T1", "333")));
  ASSERT_TRUE(Purchase("T1", "ORD-OTHER").approved);
  SwitchDouble::Reset();
  EXPECT_EQ(Query("ORD-NEVER").resultText, "NO ATTEMPT KNOWN");
  EXPECT_EQ(Query("ORD-OTHE").resultText, "NO ATTEMPT KNOWN");
  EXPECT_TRUE(Posted().empty());
}

// Split tender: an approval stands whatever attempt of the order followed.
TEST_F(QueryTest, AnApprovedAttemptStandsAfterALaterDecline) {
  const char* t = kestra::kTransactResponse;
  SwitchDouble::Enqueue(::Answer(Answer(t, "DECLINED", "No", "T1", "")));
  SwitchDouble::Enqueue(::Answer(Answer(t, "APPROVED", "", "T2", "444")));
  SwitchDouble::Enqueue(::Answer(Answer(t, "DECLINED", "No", "T3", "")));
  const Outputs declined = Purchase("T1");
  const Outputs approved = Purchase("T2");
  const Outputs lastDecline = Purchase("T3");
  ASSERT_TRUE(approved.approved);
  // The purchase never reads the records: each of the three was charged
  // anew (three transacts).
  EXPECT_EQ(Posted(), (std::vector<std::string>{"transact", "transact",
                                                "transact"}));
  SwitchDouble::Reset();
  const Outputs q = Query();
  EXPECT_TRUE(Posted().empty());
  EXPECT_TRUE(q.approved);
  EXPECT_EQ(q.resultText, "APPROVED");
  EXPECT_EQ(q.stan, "444");
  EXPECT_EQ(q.customerReceipt, approved.customerReceipt);
  const std::vector<std::string> attempts = AttemptLines(q.resultFields);
  ASSERT_EQ(attempts.size(), 3u) << q.resultFields;
  EXPECT_TRUE(attempts[0].starts_with("ATTEMPT=DECLINED"));
  EXPECT_TRUE(attempts[1].starts_with("ATTEMPT=APPROVED"));
  EXPECT_NE(attempts[1].find("STAN=444"), std::string::npos);
  EXPECT_TRUE(attempts[2].starts_with("ATTEMPT=DECLINED"));
  (void)declined;
  (void)lastDecline;
}

// Many attempts: the newest that fit, whole lines only, within the buffer.
TEST_F(QueryTest, AttemptLinesStayWithinTheBuffer) {
  std::vector<SettledRecord> records(40);
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].status = i == 0 ? "APPROVED" : "DECLINED";
    records[i].stan = std::to_string(100000 + i);
    records[i].rrn = "RRN" + std::to_string(i);
    records[i].at = platform::Now();
  }
  std::string fields(400, 'F');
  AppendAttemptLines(records, fields);
  EXPECT_LT(fields.size(), size_t{KESTRA_RESULT_FIELDS_SIZE});
  const std::vector<std::string> lines = SplitCrLfLines(fields);
  ASSERT_GT(lines.size(), 2u);
  // The newest is last, and it is whole.
  EXPECT_NE(lines.back().find("STAN=100039 RRN=RRN39 AMOUNT="),
            std::string::npos);
  for (size_t i = 1; i < lines.size(); ++i)
    EXPECT_TRUE(lines[i].starts_with("ATTEMPT=DECLINED ")) << lines[i];
}

// A record older than the retention is no longer an answer, and the calls
// remove such records a batch at a time.
TEST_F(QueryTest, RecordsPastTheirRetentionAreGone) {
  SwitchDouble::Enqueue(::Answer(
      Answer(kestra::kTransactResponse, "APPROVED", "", "T1", "555")));
  ASSERT_TRUE(Purchase("T1").approved);
  ASSERT_EQ(RecordFiles().size(), 1u);
  // Aged by its name: the record's time is read from it.
  const std::string name = RecordFiles()[0];
  const platform::LocalTime old = LocalTimeFromMilliseconds(
      MillisecondsOf(platform::Now()) - 8 * 86400000LL);
  const std::string aged = SettledRecordName(recoveryFolder, kOrder, old);
  std::string content = ReadFileText(recoveryFolder + name);
  ASSERT_TRUE(platform::WriteFileDurably(aged, content));
  ASSERT_TRUE(platform::DeleteFile(recoveryFolder + name));
  SwitchDouble::Reset();

  EXPECT_EQ(Query().resultText, "NO ATTEMPT KNOWN");
  EXPECT_TRUE(RecordFiles().empty());  // the query's own walk removed it
  EXPECT_TRUE(Posted().empty());

  // A longer retention keeps it.
  ASSERT_TRUE(platform::WriteFileDurably(aged, content));
  ASSERT_EQ(lib().SetKestraOption("SettledRecordDays", "9"), 1);
  EXPECT_EQ(Query().resultText, "APPROVED");
  EXPECT_EQ(RecordFiles().size(), 1u);
  ASSERT_EQ(lib().SetKestraOption("SettledRecordDays", "7"), 1);
}

// Each call looks at a bounded number of names: many old records go over
// several calls, none is left once enough calls have run.
TEST_F(QueryTest, OldRecordsGoABatchPerCall) {
  const platform::LocalTime old = LocalTimeFromMilliseconds(
      MillisecondsOf(platform::Now()) - 30 * 86400000LL);
  const size_t count = 3 * kSettledPruneBatch;
  for (size_t i = 0; i < count; ++i)
    ASSERT_TRUE(platform::WriteFileDurably(
        SettledRecordName(recoveryFolder, "OLD-" + std::to_string(i), old),
        "x"));
  // Another module's walk of this folder may have begun already: from the
  // first call, only how many go per call is bounded.
  size_t before = RecordFiles().size();
  for (int call = 0; call < 8 && before > 0; ++call) {
    Query("ORD-NEVER");
    const size_t after = RecordFiles().size();
    EXPECT_LE(before - after, kSettledPruneBatch);
    before = after;
  }
  EXPECT_EQ(before, 0u);
}

// The asking till is only logged: what goes out is the stored enquiry of the
// till that started the sale, and any till reads the order's records.
TEST_F(QueryTest, AnotherTillAsksAboutTheSameOrder) {
  LeaveRecoveryFile("T1");
  const std::string stored = ReadFileText(BackupPath());
  SwitchDouble::Enqueue(::Answer(
      Answer(kestra::kStatusResponse, "APPROVED", "", "T1", "666")));
  const Outputs fromOther = Query(kOrder, "TILL-OTHER");
  EXPECT_EQ(fromOther.resultText, "APPROVED");
  ASSERT_EQ(SwitchDouble::Requests().size(), 1u);
  EXPECT_EQ(SwitchDouble::Requests()[0].body, stored);
  EXPECT_NE(stored.find("<sourceId>TILL-3</sourceId>"), std::string::npos);
  const std::string log = ReadFileText(TodaysLogFile(logFolder));
  EXPECT_NE(log.find("Starting KestraSwitch Query -  TillID/Order: "
                     "TILL-OTHER/" +
                     kOrder),
            std::string::npos);
  SwitchDouble::Reset();
  EXPECT_EQ(Query(kOrder, "TILL-3").stan, "666");
  EXPECT_TRUE(Posted().empty());
}

// A purchase of the order still running: refused at once, nothing posted,
// the running purchase's file untouched.
TEST_F(QueryTest, APurchaseInProgressIsNotWaitedFor) {
  CannedExchange held = ::Answer(
      Answer(kestra::kTransactResponse, "APPROVED", "", "T1", "777"));
  held.delayMs = 1500;
  SwitchDouble::Enqueue(held);
  std::atomic<bool> done{false};
  Outputs bought;
  std::thread running([&] {
    bought = Purchase("T1");
    done = true;
  });
  for (int i = 0; i < 1000 && SwitchDouble::Requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const Outputs q = Query();
  const bool beforePurchaseEnded = !done;
  running.join();
  EXPECT_TRUE(beforePurchaseEnded);
  EXPECT_EQ(q.resultText, "ERROR");
  EXPECT_NE(q.responseText.find("in progress"), std::string::npos);
  EXPECT_EQ(Posted(), std::vector<std::string>{"transact"});
  EXPECT_TRUE(bought.approved);
  EXPECT_EQ(Query().stan, "777");
}

// --- the records themselves -------------------------------------------------

TEST(SettledRecords, TextRoundTripsAndRefusesACutRecord) {
  SettledRecord r;
  r.order = "ORD%1\tX";
  r.status = "APPROVED";
  r.merchantReceipt = "LINE 1\r\nLINE 2\r\n%25 not an escape";
  r.resultFields = "RRN=1\r\nSTAN=2";
  r.at = platform::LocalTime{2027, 1, 4, 10, 11, 12, 345};
  const std::string text = FormatSettledRecord(r);
  SettledRecord back;
  ASSERT_TRUE(ParseSettledRecord(text, &back));
  EXPECT_EQ(back.order, r.order);
  EXPECT_EQ(back.merchantReceipt, r.merchantReceipt);
  EXPECT_EQ(back.resultFields, r.resultFields);
  EXPECT_EQ(back.at.millisecond, 345);
  // Every cut short of its end line is refused.
  const size_t end = text.rfind("End=");
  for (size_t cut = 0; cut <= end + 5; ++cut) {
    SettledRecord partial;
    EXPECT_FALSE(ParseSettledRecord(text.substr(0, cut), &partial))
        << "cut at " << cut;
  }
}

}  // namespace
