/*
 * Checks how THTTPCommunicator sends an envelope, retries it, words the answer or error text and
 * writes the traffic log. The exchange tests queue canned answers in SwitchDouble, post through
 * the platform's client and then compare the answer, the recorded requests and the log lines. The
 * seam tests put a RecordingClient in through makeHttpClient, so the request handed to the client
 * can be read field by field without a server. The double's queue and records are shared state, so
 * the fixture resets them before a test, and loops that queue new answers reset them in each
 * round.
 */
#include <gtest/gtest.h>

#include "kestra_build_id.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "platform/host_tools.h"
#include "platform/platform.h"
#include "switch/operations.h"
#include "tests/support/full_listener.h"
#include "tests/support/module_library.h"
#include "tests/support/switch_double.h"
#include "tests/support/test_clock.h"
#include "transport/http_communicator.h"
#include "util/text.h"

namespace {

// This string and the ones after it are built at start-up in the order they stand, and the table
// kOutcomes copies them into its rows. They have to stay above that table, or its rows would be
// built from strings that do not exist yet.
const std::string kEnvelope =
    "<soapenv:Envelope "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
    "<soapenv:Body><v2:getTerminalList/></soapenv:Body></soapenv:Envelope>";
const std::string kAnswer =
    "<soap:Envelope><soap:Body><ns2:getTerminalListResponse><terminals>"
    "<merchantId>M1</merchantId></terminals></ns2:getTerminalListResponse>"
    "</soap:Body></soap:Envelope>";
const std::string kFault =
    "<soap:Envelope><soap:Body><soap:Fault><faultcode>soap:Server</faultcode>"
    "<faultstring>Terminal unknown</faultstring></soap:Fault></soap:Body>"
    "</soap:Envelope>";
// Status lines as they are expected in the log, in the error texts and in LastError.
const std::string k503 = "HTTP/1.1 503 Service Unavailable";
const std::string k500 = "HTTP/1.1 500 Internal Server Error";

// A path on the platform: '/' becomes the platform's separator.
std::string OnPlatform(std::string path) {
  for (char& c : path)
    if (c == '/') c = platform::PathDelimiter();
  return path;
}

std::string Today() {
  const platform::LocalTime now = platform::Now();
  // Four digits of year, then month and day, as in the log file's name: 5 January 2026 gives
  // "20260105".
  return text::Pad(now.year, 4) + text::Pad(now.month, 2) +
         text::Pad(now.day, 2);
}

// The texts of a log file's lines, time stamps removed.
std::vector<std::string> LogTexts(const std::string& file) {
  const std::string all = ReadFileText(file);
  std::vector<std::string> texts;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find("\r\n", start);
    // A last line without a line end still counts. The end is then the text's size, and start
    // moves past it, which stops the loop.
    if (end == std::string::npos) end = all.size();
    const std::string line = all.substr(start, end - start);
    // The first ": " is the one that closes the time stamp. Later ones stay in the text, so
    // "POS->KestraSwitch: " survives at the start of a request line.
    const size_t stamp = line.find(": ");
    texts.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
    start = end + 2;
  }
  return texts;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += "  [" + l + "]\n";
  return out;
}

// Status first, as the tables read.
CannedExchange Canned(int status, const std::string& reason,
                      const std::string& body = "") {
  // Turns the arguments round for Answer, which takes the body first.
  return Answer(body, status, reason);
}

// --- against the switch double ----------------------------------------------

class HttpCommunicatorExchange : public ::testing::Test {
 protected:
  // The reset drops answers and requests left by the test before. The tests compare the log's
  // lines as a whole, so they count on a folder that holds no earlier log.
  void SetUp() override {
    SwitchDouble::Reset();
    folder_ = MakeTestFolder("http-communicator");
  }

  THTTPCommunicator Make(const std::string& address) const {
    THTTPCommunicator c("KestraSwitch", address, kestra::kServicePath, folder_);
    // A new communicator has this off. The fixture turns it on, and tests that want a 500 to count
    // as a failure turn it off again.
    c.process500Result = true;
    return c;
  }
  THTTPCommunicator Make() const { return Make(SwitchDouble::Address()); }

  // The first log line of a call. It shows the address and path as they were given to the
  // communicator, followed by a colon and the body.
  std::string RequestLine(const THTTPCommunicator& c,
                          const std::string& body) const {
    return "POS->KestraSwitch: " + c.ServerAddress + c.ServerURL + ":" + body;
  }

  std::string folder_;
};

// One row of the outcome table: the answers to queue, the options of the call, and then what must
// come back, be logged and be sent.
struct ExchangeCase {
  const char* name;
  std::vector<CannedExchange> answers;
  bool process500Result;
  bool jsonErrors;
  int maxAttempts;
  bool result;
  std::string answerBody;
  bool answerIsPrefix;  // the rest is the client's own failure message
  // Without the request line, which the test puts in front itself.
  std::vector<std::string> linesAfterRequest;
  // Holds the status line of the last retried failure. It stays empty after a 400 or 500, and it
  // is kept even when a later attempt succeeds, as in UnavailableThenAnswer.
  std::string lastError;
  // Can be less than the number of queued answers: OneAttemptOnly queues two and must use one.
  size_t exchanges;
};

// GoogleTest finds this function by the argument's type. Without it, a failing case would be
// printed as the raw bytes of the struct.
void PrintTo(const ExchangeCase& c, std::ostream* os) { *os << c.name; }

class HttpCommunicatorOutcome
    : public HttpCommunicatorExchange,
      public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(HttpCommunicatorOutcome, ResultAnswerLogAndAttempts) {
  const ExchangeCase& c = GetParam();
  // The answers have to be queued before the call, as the double hands them out in turn while
  // SendRequest runs.
  for (const auto& answer : c.answers) SwitchDouble::Enqueue(answer);
  THTTPCommunicator comm = Make();
  comm.process500Result = c.process500Result;

  std::string answer;
  // The flag beside the envelope marks it as a text buffer, which lets the log show it. With false
  // the log would hold a substitute text, see RequestLineShowsTextBuffersOnly.
  const bool result =
      comm.SendRequest({kEnvelope, true}, answer, "text/xml", "POST", nullptr,
                       nullptr, c.maxAttempts, c.jsonErrors);

  EXPECT_EQ(result, c.result);
  if (c.answerIsPrefix) {
    EXPECT_TRUE(answer.starts_with(c.answerBody)) << answer;
    // In the JSON form the 2 stands for the closing quote and brace, so anything longer has a
    // message between them.
    EXPECT_GT(answer.size(), c.answerBody.size() + 2) << "no failure message";
  } else {
    EXPECT_EQ(answer, c.answerBody);
  }
  std::vector<std::string> expectedLines{RequestLine(comm, kEnvelope)};
  expectedLines.insert(expectedLines.end(), c.linesAfterRequest.begin(),
                       c.linesAfterRequest.end());
  // The file name can be read only after the call: a new communicator has it empty, and each call
  // works it out.
  const std::vector<std::string> lines = LogTexts(comm.trafficLogFile);
  EXPECT_EQ(lines, expectedLines) << Joined(lines);
  EXPECT_EQ(comm.LastError(), c.lastError);

  const std::vector<RecordedRequest> requests = SwitchDouble::Requests();
  EXPECT_EQ(requests.size(), c.exchanges);
  // Each attempt must carry the full envelope again, not the rest of a body already read by the
  // attempt before.
  for (const auto& r : requests)
    EXPECT_EQ(r.body, kEnvelope) << "re-sent whole";
}

// The text between the m tags holds a backslash followed by a quote. The JSON form turns that pair
// into "|" and a quote on its own into an escaped quote, so one body covers both rules.
const std::string kEnvelope400 =
    "<soap:Envelope xmlns:soap=\"urn:s\"><m a=\"1\">x\\\"y</m></soap:Envelope>";

// Longer than a header usually is, so it is read in a second step.
const std::string kLongReason = "Gateway Timeout " + std::string(300, 'r');

// The rules behind the rows: a 2xx gives back the body. A 400 or 500 ends the call at once, and a
// 500 counts as success if process500Result is set. Other error statuses use up an attempt; after
// the last one the text says "Exception 4" or code -4. An exchange that breaks off ends the call
// with "Exception 2"; its JSON code is the last status seen, such as 503, or -1 if there was none.
// With zero or fewer attempts nothing is sent and the message is empty.
const ExchangeCase kOutcomes[] = {
    {"EmptyTwoHundred",
     {Canned(200, "OK")},
     true,
     false,
     2,
     true,
     "",
     false,
     {"KestraSwitch->POS: "},
     "",
     1},
    {"TwoHundredWithAnswer",
     {Canned(200, "OK", kAnswer)},
     true,
     false,
     2,
     true,
     kAnswer,
     false,
     {"KestraSwitch->POS: " + kAnswer},
     "",
     1},
    {"OtherTwoHundredStatus",
     {Canned(202, "Accepted", kAnswer)},
     true,
     false,
     2,
     true,
     kAnswer,
     false,
     {"KestraSwitch->POS: " + kAnswer},
     "",
     1},
    {"FaultWith500Processed",
     {Canned(500, "Internal Server Error", kFault)},
     true,
     false,
     2,
     true,
     kFault,
     false,
     {"Failed on Request (Retry: 1: " + k500},
     "",
     1},
    {"FaultWith500NotProcessed",
     {Canned(500, "Internal Server Error", kFault)},
     false,
     false,
     2,
     false,
     "<error><message>" + k500 + "</message></error>",
     false,
     {"Failed on Request (Retry: 1: " + k500},
     "",
     1},
    {"FaultWith500NotProcessedJson",
     {Canned(500, "Internal Server Error", kFault)},
     false,
     true,
     2,
     false,
     "{\"error\": 500, \"message\": \"" + k500 + "\"}",
     false,
     {"Failed on Request (Retry: 1: " + k500},
     "",
     1},
    {"BadRequestNestsTheBody",
     {Canned(400, "Bad Request", kEnvelope400)},
     true,
     false,
     2,
     false,
     "<error><message>" + kEnvelope400 + "</message></error>",
     false,
     {"Failed on Request (Retry: 1: HTTP/1.1 400 Bad Request"},
     "",
     1},
    {"BadRequestJsonEscapesTheBody",
     {Canned(400, "Bad Request", kEnvelope400)},
     true,
     true,
     2,
     false,
     "{\"error\": 400, \"message\": \"<soap:Envelope xmlns:soap=\\\"urn:s\\\">"
     "<m a=\\\"1\\\">x|y</m></soap:Envelope>\"}",
     false,
     {"Failed on Request (Retry: 1: HTTP/1.1 400 Bad Request"},
     "",
     1},
    {"EmptyBadRequest",
     {Canned(400, "Bad Request")},
     true,
     false,
     2,
     false,
     "<error><message></message></error>",
     false,
     {"Failed on Request (Retry: 1: HTTP/1.1 400 Bad Request"},
     "",
     1},
    {"TwiceUnavailable",
     {Canned(503, "Service Unavailable"), Canned(503, "Service Unavailable")},
     true,
     false,
     2,
     false,
     "<error><message> Exception 4 -" + k503 + "</message></error>",
     false,
     {"Failed on Request (Retry: 1: " + k503,
      "Failed on Request (Retry: 2: " + k503},
     k503,
     2},
    {"TwiceUnavailableJson",
     {Canned(503, "Service Unavailable"), Canned(503, "Service Unavailable")},
     true,
     true,
     2,
     false,
     "{\"error\": -4, \"message\": \"" + k503 + "\"}",
     false,
     {"Failed on Request (Retry: 1: " + k503,
      "Failed on Request (Retry: 2: " + k503},
     k503,
     2},
    {"StatusLineFromTheWire",
     {Canned(504, "Gateway Timeout"), Canned(502, "Upstream Gone")},
     true,
     false,
     2,
     false,
     "<error><message> Exception 4 -HTTP/1.1 502 Upstream Gone"
     "</message></error>",
     false,
     {"Failed on Request (Retry: 1: HTTP/1.1 504 Gateway Timeout",
      "Failed on Request (Retry: 2: HTTP/1.1 502 Upstream Gone"},
     "HTTP/1.1 502 Upstream Gone",
     2},
    {"LongStatusLineKeptWhole",
     {Canned(504, kLongReason), Canned(502, "Upstream Gone")},
     true,
     false,
     2,
     false,
     "<error><message> Exception 4 -HTTP/1.1 502 Upstream Gone"
     "</message></error>",
     false,
     {"Failed on Request (Retry: 1: HTTP/1.1 504 " + kLongReason,
      "Failed on Request (Retry: 2: HTTP/1.1 502 Upstream Gone"},
     "HTTP/1.1 502 Upstream Gone",
     2},
    {"UnavailableThenAnswer",
     {Canned(503, "Service Unavailable", "busy"), Canned(200, "OK", kAnswer)},
     true,
     false,
     2,
     true,
     kAnswer,
     false,
     {"Failed on Request (Retry: 1: " + k503, "KestraSwitch->POS: " + kAnswer},
     k503,
     2},
    {"UnauthorisedWithoutCredentialsIsRetried",
     {Canned(401, "Unauthorized"), Canned(200, "OK", kAnswer)},
     true,
     false,
     2,
     true,
     kAnswer,
     false,
     {"Failed on Request (Retry: 1: HTTP/1.1 401 Unauthorized",
      "KestraSwitch->POS: " + kAnswer},
     "HTTP/1.1 401 Unauthorized",
     2},
    {"NotFoundThenBadRequest",
     {Canned(404, "Not Found"), Canned(400, "Bad Request", "bad")},
     true,
     false,
     2,
     false,
     "<error><message>bad</message></error>",
     false,
     {"Failed on Request (Retry: 1: HTTP/1.1 404 Not Found",
      "Failed on Request (Retry: 2: HTTP/1.1 400 Bad Request"},
     "HTTP/1.1 404 Not Found",
     2},
    {"OneAttemptOnly",
     {Canned(503, "Service Unavailable"), Canned(200, "OK", kAnswer)},
     true,
     false,
     1,
     false,
     "<error><message> Exception 4 -" + k503 + "</message></error>",
     false,
     {"Failed on Request (Retry: 1: " + k503},
     k503,
     1},
    {"ClosedWithoutAnswer",
     {NoAnswer(), Canned(200, "OK", kAnswer)},
     true,
     false,
     2,
     false,
     "<error><message>Exception 2 -",
     true,
     {},
     "",
     1},
    {"ClosedAfterUnavailableJsonKeepsTheLastCode",
     {Canned(503, "Service Unavailable"), NoAnswer()},
     true,
     true,
     2,
     false,
     "{\"error\": 503, \"message\": \"",
     true,
     {"Failed on Request (Retry: 1: " + k503},
     k503,
     2},
    {"NoAttempt",
     {},
     true,
     false,
     0,
     false,
     "<error><message> Exception 4 -</message></error>",
     false,
     {},
     "",
     0},
    {"NegativeAttempts",
     {},
     true,
     true,
     -1,
     false,
     "{\"error\": -4, \"message\": \"\"}",
     false,
     {},
     "",
     0},
};
// The row names become part of the test names. GoogleTest wants them unique and made of letters,
// digits and underscores, so a new row must not have blanks or dashes in its name.
INSTANTIATE_TEST_SUITE_P(Table, HttpCommunicatorOutcome,
                         ::testing::ValuesIn(kOutcomes),
                         [](const auto& info) { return info.param.name; });

TEST_F(HttpCommunicatorExchange, RequestAsTheSwitchReceivesIt) {
  SwitchDouble::Enqueue(Canned(200, "OK", kAnswer));
  THTTPCommunicator comm = Make();
  std::string answer;
  // PostEnvelope adds the content type text/xml and the method POST by itself; the checks below
  // look at what arrived.
  ASSERT_TRUE(comm.PostEnvelope(kEnvelope, answer)) << answer;
  EXPECT_EQ(answer, kAnswer);

  const auto requests = SwitchDouble::Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, kestra::kServicePath);
  EXPECT_EQ(r.protocol, "HTTP/1.1");
  EXPECT_EQ(r.body, kEnvelope);
  EXPECT_NE(r.headers.find("Content-Type: text/xml\r\n"), std::string::npos)
      << r.headers;
  EXPECT_FALSE(r.HasHeader("SOAPAction")) << r.headers;
  // KESTRA_BUILD_ID is a string literal, joined to its neighbours at compile time. The line end
  // belongs to the search text, so nothing may follow the build id.
  EXPECT_NE(r.headers.find("User-Agent: MavonKestraSwitch/" KESTRA_BUILD_ID
                           "\r\n"),
            std::string::npos)
      << r.headers;
  EXPECT_TRUE(r.HasHeader("Accept")) << r.headers;
  // With "Expect: 100-continue" a client holds the body back until the server sends an interim
  // answer, which would delay a request.
  EXPECT_FALSE(r.HasHeader("Expect")) << r.headers;
}

TEST_F(HttpCommunicatorExchange, TextGoesOutAsUtf8AndIsLoggedAsModuleText) {
  // An envelope declares no encoding, so the switch reads UTF-8: on Windows
  // the ANSI "é" (one byte) must arrive as its two UTF-8 bytes.
  const std::string utf8 = "<name>Jos\xC3\xA9 \xE2\x82\xAC</name>";
  // The communicator is given text in the module's encoding and has to turn it back into UTF-8 for
  // the body. The log line keeps the module's text, which is why the two checks below expect
  // different strings.
  const std::string moduleText = platform::Utf8ToModuleText(utf8);
  SwitchDouble::Enqueue(Canned(200, "OK", kAnswer));
  THTTPCommunicator comm = Make();
  std::string answer;
  ASSERT_TRUE(comm.PostEnvelope(moduleText, answer)) << answer;
  const auto requests = SwitchDouble::Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, utf8);
  const auto lines = LogTexts(comm.trafficLogFile);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], RequestLine(comm, moduleText));
}

TEST_F(HttpCommunicatorExchange, RetriesPauseOneSecondAfterEachRetryFailure) {
  // The pause also follows the last attempt; answers that end the request
  // (a 2xx, 400, 500, a failed exchange) are followed by none.
  struct Case {
    const char* name;
    std::vector<CannedExchange> answers;
    int maxAttempts;
    // In milliseconds, one entry for each pause. Three attempts that all meet 502 give three
    // entries, as the last failure is followed by a pause too.
    std::vector<int> waits;
  };
  const Case cases[] = {
      {"answer at once", {Canned(200, "OK")}, 2, {}},
      {"unavailable, then answer",
       {Canned(503, "Service Unavailable"), Canned(200, "OK")},
       2,
       {1000}},
      {"unavailable twice",
       {Canned(503, "Service Unavailable"), Canned(503, "Service Unavailable")},
       2,
       {1000, 1000}},
      {"one attempt only", {Canned(404, "Not Found")}, 1, {1000}},
      {"three attempts",
       {Canned(502, "Bad Gateway"), Canned(502, "Bad Gateway"),
        Canned(502, "Bad Gateway")},
       3,
       {1000, 1000, 1000}},
      {"bad request", {Canned(400, "Bad Request")}, 2, {}},
      {"server error", {Canned(500, "Internal Server Error")}, 2, {}},
      {"no answer", {NoAnswer()}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchDouble::Reset();
    // Called for its side effect: it drops waits recorded earlier, so that the check below sees
    // those of this case alone.
    TakeRetryWaits();
    for (const auto& a : c.answers) SwitchDouble::Enqueue(a);
    THTTPCommunicator comm = Make();
    comm.process500Result = false;
    std::string answer;
    comm.SendRequest({kEnvelope, true}, answer, "text/xml", "POST", nullptr,
                     nullptr, c.maxAttempts, false);
    EXPECT_EQ(TakeRetryWaits(), c.waits);
    // The queue must be used up exactly, which shows that no attempt was left out and none was
    // added.
    EXPECT_EQ(SwitchDouble::Requests().size(), c.answers.size());
  }
}

TEST_F(HttpCommunicatorExchange, SilentServerFailsAfterTheIdleTime) {
  // The answer would come after 5 s; nothing arrives for 1 s before.
  ScopedExchangeTimeouts timeouts(30000, 1000);
  CannedExchange late = Canned(200, "OK", kAnswer);
  // The answer would start after 5 s, but the idle limit set above is 1 s, so the call has to give
  // up first. The connect limit of 30 s plays no part, as the connection itself is made.
  late.delayMs = 5000;
  SwitchDouble::Enqueue(late);
  THTTPCommunicator comm = Make();
  std::string answer;
  EXPECT_FALSE(comm.PostEnvelope(kEnvelope, answer)) << answer;
  EXPECT_TRUE(answer.starts_with("<error><message>Exception 2 -"))
      << answer;
  EXPECT_EQ(SwitchDouble::Requests().size(), 1u);  // not tried again
}

TEST_F(HttpCommunicatorExchange, TricklingAnswerLivesWhileBytesKeepComing) {
  // A byte every 1.5 s is under 1 byte/s on average, long enough for the
  // header block's burst to leave any speed average, yet never 2.5 s without
  // a byte: the answer is whole.
  ScopedExchangeTimeouts timeouts(30000, 2500);
  CannedExchange slow = RawAnswer(
      "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nConnection: close\r\n\r\n"
      "trickle");
  // Seven bytes at 1.5 s apart take around ten seconds in all, several times the idle limit of 2.5
  // s. A limit on the whole exchange would break this; the limit must start anew with each byte.
  slow.trickleMs = 1500;
  SwitchDouble::Enqueue(slow);
  THTTPCommunicator comm = Make();
  std::string answer;
  EXPECT_TRUE(comm.PostEnvelope(kEnvelope, answer)) << answer;
  EXPECT_EQ(answer, "trickle");
}

TEST_F(HttpCommunicatorExchange,
       ConnectionThatIsNeverMadeFailsAfterTheConnectTime) {
  // The connection has to stay pending. A refusal would fail at once and say nothing about the
  // connect limit, which is 1 s here, while the idle limit of 300 s is far too long to end the
  // call instead.
  FullListener listener;
  ASSERT_TRUE(listener.IsValid());
  ScopedExchangeTimeouts timeouts(1000, 300000);
  THTTPCommunicator comm = Make("http://127.0.0.1:" + listener.Port());
  std::string answer;
  EXPECT_FALSE(comm.PostEnvelope(kEnvelope, answer)) << answer;
  EXPECT_TRUE(answer.starts_with("<error><message>Exception 2 -"))
      << answer;
}

TEST_F(HttpCommunicatorExchange, CustomHeadersNeedAnEqualsSign) {
  SwitchDouble::Enqueue(Canned(200, "OK"));
  THTTPCommunicator comm = Make();
  // A header is split at its first equals sign: "X-Pair=a=b" gives the name X-Pair and the value
  // a=b. An entry without the sign is left out, and the call goes on.
  const std::vector<std::string> headers = {"X-Skipped-Line", "X-Till=7",
                                            "X-Pair=a=b", "X-Empty="};
  std::string answer;
  ASSERT_TRUE(comm.SendRequest({kEnvelope, true}, answer, "text/xml", "POST",
                               &headers, nullptr, 2, false))
      << answer;
  const auto requests = SwitchDouble::Requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& h = requests[0].headers;
  EXPECT_NE(h.find("X-Till: 7\r\n"), std::string::npos) << h;
  EXPECT_NE(h.find("X-Pair: a=b\r\n"), std::string::npos) << h;
  EXPECT_FALSE(requests[0].HasHeader("X-Skipped-Line")) << h;
  // A header with an empty value must still go out. With libcurl this takes a special form, as a
  // name followed by a bare colon removes the header instead of sending it empty.
  EXPECT_TRUE(requests[0].HasHeader("X-Empty")) << h;
}

TEST_F(HttpCommunicatorExchange, MethodsSendABodyOnlyWithPostAndPut) {
  struct Case {
    const char* method;
    bool bodySent;
  };
  // The envelope is passed with all four methods, but for GET and DELETE it must not reach the
  // server.
  for (const Case& c : {Case{"POST", true}, Case{"PUT", true},
                        Case{"GET", false}, Case{"DELETE", false}}) {
    SCOPED_TRACE(c.method);
    SwitchDouble::Reset();
    SwitchDouble::Enqueue(Canned(200, "OK", "done"));
    THTTPCommunicator comm = Make();
    std::string answer;
    EXPECT_TRUE(comm.SendRequest({kEnvelope, true}, answer, "text/xml",
                                 c.method, nullptr, nullptr, 2, false))
        << answer;
    EXPECT_EQ(answer, "done");
    const auto requests = SwitchDouble::Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].body, c.bodySent ? kEnvelope : "");
  }
}

TEST_F(HttpCommunicatorExchange, RedirectKeepsMethodAndBody) {
  CannedExchange redirect;
  redirect.redirectTo = "/v2/services/moved";
  SwitchDouble::Enqueue(redirect);
  SwitchDouble::Enqueue(Canned(200, "OK", kAnswer));
  THTTPCommunicator comm = Make();
  std::string answer;
  ASSERT_TRUE(comm.PostEnvelope(kEnvelope, answer)) << answer;
  EXPECT_EQ(answer, kAnswer);

  const auto requests = SwitchDouble::Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].path, "/v2/services/moved");
  EXPECT_EQ(requests[1].body, kEnvelope);
  const auto lines = LogTexts(comm.trafficLogFile);
  // Two lines for two requests: the redirect is followed inside the client, so it leaves no line
  // and uses up no attempt.
  EXPECT_EQ(lines, (std::vector<std::string>{RequestLine(comm, kEnvelope),
                                             "KestraSwitch->POS: " + kAnswer}))
      << Joined(lines);
}

TEST_F(HttpCommunicatorExchange, EveryRedirectStatusRepeatsThePost) {
  // Many clients turn a POST into a GET without a body after 301, 302 or 303. The envelope would
  // be lost that way, so these three must behave like 307 and 308.
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    SwitchDouble::Reset();
    CannedExchange redirect = Canned(status, "Moved");
    redirect.redirectTo = "/v2/services/moved";
    SwitchDouble::Enqueue(redirect);
    SwitchDouble::Enqueue(Canned(200, "OK", kAnswer));
    THTTPCommunicator comm = Make();
    std::string answer;
    ASSERT_TRUE(comm.PostEnvelope(kEnvelope, answer)) << answer;
    EXPECT_EQ(answer, kAnswer);
    const auto requests = SwitchDouble::Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/v2/services/moved");
    EXPECT_EQ(requests[1].body, kEnvelope);
  }
}

TEST_F(HttpCommunicatorExchange, TenRedirectsInARowAreFollowedNotEleven) {
  // With 10 redirects the first request and ten followed ones make 11, and the last of them gets
  // the 200. With 11 the eleventh request is answered by one more redirect, the client stops
  // there, and the 200 stays in the queue.
  for (int redirects : {10, 11}) {
    SCOPED_TRACE(std::to_string(redirects) + " redirects");
    SwitchDouble::Reset();
    for (int i = 0; i < redirects; ++i) {
      CannedExchange redirect = Canned(307, "Temporary Redirect");
      redirect.redirectTo = "/hop/" + std::to_string(i);
      SwitchDouble::Enqueue(redirect);
    }
    SwitchDouble::Enqueue(Canned(200, "OK", kAnswer));
    THTTPCommunicator comm = Make();
    std::string answer;
    const bool followed = redirects <= platform::kMaxRedirects;
    EXPECT_EQ(comm.PostEnvelope(kEnvelope, answer), followed) << answer;
    // Eleven requests either way: the eleventh redirect is not followed.
    EXPECT_EQ(SwitchDouble::Requests().size(), 11u);
    if (!followed) {
      // A chain that is too long counts as a broken exchange, not as an HTTP error, so the text
      // says "Exception 2" and not "Exception 4".
      EXPECT_TRUE(answer.starts_with("<error><message>Exception 2 -"))
          << answer;
    }
  }
}

TEST_F(HttpCommunicatorExchange, CredentialsAnswerTheChallenge) {
  CannedExchange challenge = Canned(401, "Unauthorized");
  // The credentials are sent in reply to this header. The 401 in the outcome table comes without
  // it and without credentials, and there it is an ordinary failed attempt.
  challenge.headers.emplace_back("WWW-Authenticate", "Basic realm=\"switch\"");
  SwitchDouble::Enqueue(challenge);
  SwitchDouble::Enqueue(Canned(200, "OK", kAnswer));
  THTTPCommunicator comm = Make();
  const platform::HttpCredentials credentials{"till", "secret"};
  std::string answer;
  ASSERT_TRUE(comm.SendRequest({kEnvelope, true}, answer, "text/xml", "POST",
                               nullptr, &credentials, 2, false))
      << answer;
  EXPECT_EQ(answer, kAnswer);
  const auto requests = SwitchDouble::Requests();
  ASSERT_EQ(requests.size(), 2u);
  // base64 of "till:secret"
  EXPECT_NE(requests[1].headers.find("Authorization: Basic dGlsbDpzZWNyZXQ="),
            std::string::npos)
      << requests[1].headers;
  EXPECT_EQ(requests[1].body, kEnvelope);
  // The challenge was answered inside the client: no retry, no wait.
  const auto lines = LogTexts(comm.trafficLogFile);
  // The request line and the answer line. A retry would have added a "Failed on Request" line
  // between them and set LastError.
  EXPECT_EQ(lines.size(), 2u) << Joined(lines);
  EXPECT_EQ(comm.LastError(), "");
}

TEST_F(HttpCommunicatorExchange, RefusedCredentialsEndAsAnHttpError) {
  CannedExchange challenge = Canned(401, "Unauthorized");
  challenge.headers.emplace_back("WWW-Authenticate", "Basic realm=\"switch\"");
  // Eight challenges are more than the client may use, so the queue does not run dry and the
  // result depends on the client's own limit.
  for (int i = 0; i < 8; ++i) SwitchDouble::Enqueue(challenge);
  THTTPCommunicator comm = Make();
  const platform::HttpCredentials credentials{"till", "wrong"};
  std::string answer;
  EXPECT_FALSE(comm.SendRequest({kEnvelope, true}, answer, "text/xml", "POST",
                                nullptr, &credentials, 1, false));
  EXPECT_EQ(answer,
            "<error><message> Exception 4 -HTTP/1.1 401 Unauthorized"
            "</message></error>");
  // The first request and at most three answers to the challenge.
  const size_t exchanges = SwitchDouble::Requests().size();
  // At least two requests show that the credentials were tried and not dropped. The upper bound
  // keeps a wrong password from being repeated without end.
  EXPECT_GE(exchanges, 2u);
  EXPECT_LE(exchanges, 4u);
}

TEST_F(HttpCommunicatorExchange, FailureTextsSayWhatHappened) {
  // What a till meets, in words both clients use (libcurl's own texts, the
  // WinHTTP client's for its and the sockets' error codes).
  struct Case {
    const char* name;
    std::string address;  // empty: the switch double
    CannedExchange answer;
    const char* word;  // in the text, any letter case
  };
  CannedExchange late = Canned(200, "OK", kAnswer);
  // Later than the idle limit of 1 s set below, so this row ends in a time-out.
  late.delayMs = 3000;
  CannedExchange reset;
  reset.resetWithoutAnswer = true;
  const Case cases[] = {
      {"time-out", "", late, "time"},
      {"refused", "http://127.0.0.1:1", {}, "connect"},
      // A label of 64 letters is no DNS name: the resolver fails it without
      // asking any server.
      {"name not resolved",
       "http://" + std::string(64, 'a') + ".invalid:8080",
       {},
       "resolve"},
      {"connection reset", "", reset, "reset"},
  };
  ScopedExchangeTimeouts timeouts(30000, 1000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchDouble::Reset();
    // The rows with an address of their own do not reach the double, so nothing is queued for
    // them.
    if (c.address.empty()) SwitchDouble::Enqueue(c.answer);
    THTTPCommunicator comm = c.address.empty() ? Make() : Make(c.address);
    std::string answer;
    EXPECT_FALSE(comm.PostEnvelope(kEnvelope, answer));
    EXPECT_TRUE(answer.starts_with("<error><message>Exception 2 -"))
        << answer;
    // The two clients word and capitalise their messages differently, so one key word is looked
    // for in lower case.
    EXPECT_NE(text::LowerAscii(answer).find(c.word), std::string::npos)
        << answer;
    // Guards against a client that falls back to a general text for an error code it ought to
    // know.
    EXPECT_EQ(answer.find("unknown error"), std::string::npos) << answer;
  }
}

TEST_F(HttpCommunicatorExchange, RefusedConnectionIsNotTriedAgain) {
  // Port 1 (tcpmux) is never served on a test machine; a refused connection
  // is what is wanted here.
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "xml");
    THTTPCommunicator comm = Make("http://127.0.0.1:1");
    // The check below expects exactly one line, so each round points the log at a test folder
    // before it sends.
    comm.logPath = MakeTestFolder("http-refused");
    std::string answer;
    EXPECT_FALSE(comm.SendRequest({kEnvelope, true}, answer, "text/xml", "POST",
                                  nullptr, nullptr, 2, json));
    // No status was ever received, so the JSON code is -1. Had an earlier attempt met a 503, that
    // number would stand here instead.
    const std::string prefix = json ? "{\"error\": -1, \"message\": \""
                                    : "<error><message>Exception 2 -";
    EXPECT_TRUE(answer.starts_with(prefix)) << answer;
    EXPECT_GT(answer.size(), prefix.size() + 2) << "no failure message";
    const auto lines = LogTexts(comm.trafficLogFile);
    EXPECT_EQ(lines, std::vector<std::string>{RequestLine(comm, kEnvelope)})
        << Joined(lines);
    // LastError records statuses that led to a retry and errors in making the client, not a broken
    // exchange.
    EXPECT_EQ(comm.LastError(), "");
  }
}

// Whether the server can have acted on a failed request: only when no byte
// of it left, or every answer said it was not taken (503, 404). Told by
// each platform's client.
TEST_F(HttpCommunicatorExchange, FailedRequestSaysWhetherItCanHaveArrived) {
  struct Case {
    const char* name;
    std::vector<CannedExchange> answers;
    bool unprocessed;
    std::string address;  // empty: the double
    // Has a default so that rows which go to the double or to a fixed address can leave it out.
    bool fullListener = false;
  };
  CannedExchange late = Canned(200, "OK", kAnswer);
  late.delayMs = 3000;
  const std::vector<Case> cases = {
      {"refused at connect", {}, true, "http://127.0.0.1:1"},
      {"connection never made", {}, true, "", true},
      {"503 twice",
       {Canned(503, "Service Unavailable"), Canned(503, "Service Unavailable")},
       true,
       ""},
      {"404, then 503",
       {Canned(404, "Not Found"), Canned(503, "Service Unavailable")},
       true,
       ""},
      {"closed after the request", {NoAnswer()}, false, ""},
      {"silent after the request", {late}, false, ""},
      {"503, then closed",
       {Canned(503, "Service Unavailable"), NoAnswer()},
       false,
       ""},
      {"503, then 502",
       {Canned(503, "Service Unavailable"), Canned(502, "Bad Gateway")},
       false,
       ""},
      {"400", {Canned(400, "Bad Request", "bad")}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchDouble::Reset();
    for (const auto& a : c.answers) SwitchDouble::Enqueue(a);
    // One second for the connection and one for silence, so that the pending connection and the
    // answer due after 3 s both fail quickly.
    ScopedExchangeTimeouts timeouts(1000, 1000);
    FullListener listener;
    std::string address =
        c.address.empty() ? SwitchDouble::Address() : c.address;
    if (c.fullListener) {
      ASSERT_TRUE(listener.IsValid());
      address = "http://127.0.0.1:" + listener.Port();
    }
    THTTPCommunicator comm = Make(address);
    comm.process500Result = false;
    std::string answer;
    EXPECT_FALSE(comm.PostEnvelope(kEnvelope, answer)) << answer;
    // One doubtful attempt is enough to make this false. In "503, then closed" the first attempt
    // was turned away, but the second may have been acted on before the connection closed. A 400
    // shows that the server read the request.
    EXPECT_EQ(comm.LastRequestUnprocessed(), c.unprocessed) << answer;
  }
  // An answer is no failure.
  SwitchDouble::Reset();
  SwitchDouble::Enqueue(Canned(200, "OK", kAnswer));
  THTTPCommunicator comm = Make();
  std::string answer;
  EXPECT_TRUE(comm.PostEnvelope(kEnvelope, answer));
  EXPECT_FALSE(comm.LastRequestUnprocessed());
}

// A gateway's 502 or 504 may hide a request the server acted on: a request
// that must not run twice is not posted again; 503 still is.
TEST_F(HttpCommunicatorExchange, GatewayErrorsEndARequestThatMustNotRunTwice) {
  struct Case {
    int status;
    const char* reason;
    // 503 says the request was not taken, so it is repeated even when gateway retries are off.
    bool retried;  // without gateway retries
  };
  for (const Case& c :
       {Case{502, "Bad Gateway", false}, Case{504, "Gateway Timeout", false},
        Case{503, "Service Unavailable", true}}) {
    for (bool retryGatewayErrors : {true, false}) {
      SCOPED_TRACE(std::to_string(c.status) +
                   (retryGatewayErrors ? ", retried" : ", not retried"));
      SwitchDouble::Reset();
      TakeRetryWaits();
      SwitchDouble::Enqueue(Canned(c.status, c.reason));
      // This answer can be reached only by a second attempt. A 502 with gateway retries off must
      // leave it in the queue and end as a failure.
      SwitchDouble::Enqueue(Canned(200, "OK", kAnswer));
      THTTPCommunicator comm = Make();
      std::string answer;
      const bool again = retryGatewayErrors || c.retried;
      EXPECT_EQ(comm.PostEnvelope(kEnvelope, answer, retryGatewayErrors),
                again);
      EXPECT_EQ(SwitchDouble::Requests().size(), again ? 2u : 1u);
      if (!again) {
        // The call ends early but uses the same wording as when the attempts have run out.
        EXPECT_EQ(answer, "<error><message> Exception 4 -HTTP/1.1 " +
                              std::to_string(c.status) + " " + c.reason +
                              "</message></error>");
        // Ending here also skips the pause, unlike the last attempt in the pause test above, which
        // is followed by one.
        EXPECT_TRUE(TakeRetryWaits().empty());
        EXPECT_FALSE(comm.LastRequestUnprocessed());
      }
    }
  }
}

TEST_F(HttpCommunicatorExchange, HttpsNeedsTheTlsLayer) {
  // SSLMethod stays at 0, so no TLS layer is attached and an https address cannot be used. The
  // double must see no request at all, since the envelope may not go out in clear instead.
  THTTPCommunicator comm =
      Make("https://" + SwitchDouble::Host() + ":" + SwitchDouble::Port());
  std::string answer;
  EXPECT_FALSE(comm.PostEnvelope(kEnvelope, answer));
  EXPECT_TRUE(answer.starts_with("<error><message>Exception 2 -"))
      << answer;
  EXPECT_TRUE(SwitchDouble::Requests().empty());
}

TEST_F(HttpCommunicatorExchange, TlsLayerLeavesHttpInClear) {
  SwitchDouble::Enqueue(Canned(200, "OK", kAnswer));
  THTTPCommunicator comm = Make();
  // A value above 0 attaches the TLS layer, but the address scheme decides whether it is used.
  // With http the double, which speaks no TLS, still gets the request.
  comm.SSLMethod = 2;
  std::string answer;
  EXPECT_TRUE(comm.PostEnvelope(kEnvelope, answer)) << answer;
  EXPECT_EQ(answer, kAnswer);
}

TEST_F(HttpCommunicatorExchange, AddressWithoutPortUsesOverridePort) {
  // A bare host and a host with a trailing colon both count as having no port, so both take
  // OverridePort.
  for (const char* tail : {"", ":"}) {
    SCOPED_TRACE(std::string("address ends with '") + tail + "'");
    SwitchDouble::Reset();
    SwitchDouble::Enqueue(Canned(200, "OK", kAnswer));
    THTTPCommunicator comm = Make("http://" + SwitchDouble::Host() + tail);
    // Replaces the default of 51000, where the double does not listen.
    comm.OverridePort = std::stoi(SwitchDouble::Port());
    std::string answer;
    EXPECT_TRUE(comm.PostEnvelope(kEnvelope, answer)) << answer;
    EXPECT_EQ(SwitchDouble::Requests().size(), 1u);
  }
}

TEST_F(HttpCommunicatorExchange, LastErrorOfAnEarlierCallShowsWithoutAttempt) {
  SwitchDouble::Enqueue(Canned(503, "Service Unavailable"));
  THTTPCommunicator comm = Make();
  std::string answer;
  EXPECT_FALSE(comm.SendRequest({kEnvelope, true}, answer, "text/xml", "POST",
                                nullptr, nullptr, 1, false));
  // With zero attempts nothing is sent, and the error text is built from the LastError that the
  // first call left behind. That is why it names a 503; on a new communicator the message would be
  // empty, as in the NoAttempt row.
  EXPECT_FALSE(comm.SendRequest({kEnvelope, true}, answer, "text/xml", "POST",
                                nullptr, nullptr, 0, false));
  EXPECT_EQ(answer,
            "<error><message> Exception 4 -" + k503 + "</message></error>");
  EXPECT_EQ(SwitchDouble::Requests().size(), 1u);
}

TEST_F(HttpCommunicatorExchange, RequestLineShowsTextBuffersOnly) {
  for (bool isText : {true, false}) {
    SCOPED_TRACE(isText ? "text buffer" : "other stream");
    SwitchDouble::Reset();
    SwitchDouble::Enqueue(Canned(200, "OK"));
    THTTPCommunicator comm = Make();
    comm.logPath = MakeTestFolder("http-request-line");
    std::string answer;
    EXPECT_TRUE(comm.SendRequest({kEnvelope, isText}, answer, "text/xml",
                                 "POST", nullptr, nullptr, 2, false));
    const auto lines = LogTexts(comm.trafficLogFile);
    ASSERT_FALSE(lines.empty());
    // A body not marked as a text buffer is replaced in the log by a fixed phrase, although the
    // same bytes are sent.
    EXPECT_EQ(lines[0],
              RequestLine(comm, isText ? kEnvelope : "Encrypted Data"));
    // The body goes out whole either way.
    const auto requests = SwitchDouble::Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].body, kEnvelope);
  }
}

TEST_F(HttpCommunicatorExchange, LogHoldsNoCardDataButTheAnswerDoes) {
  const std::string tracks =
      "<track1>%B4000001234560002^HOLDER/A^2512?</track1>"
      "<track2>;4000001234560002=2512?</track2><track3>;987654?</track3>";
  const std::string answerSent =
      "<soap:Envelope><soap:Body><ns2:transactResponse><return>"
      "<status>APPROVED</status><pan>4000001234560002</pan>" +
      tracks + "</return></ns2:transactResponse></soap:Body></soap:Envelope>";
  SwitchDouble::Enqueue(Canned(200, "OK", answerSent));
  THTTPCommunicator comm = Make();
  std::string answer;
  ASSERT_TRUE(comm.PostEnvelope(kEnvelope, answer)) << answer;
  // Masking applies to the log alone; the caller gets the answer as it came.
  EXPECT_EQ(answer, answerSent);

  const std::string log = ReadFileText(comm.trafficLogFile);
  // The card number also stands in track1 and track2, so masking just the pan element would still
  // fail here.
  for (const char* secret : {"4000001234560002", "HOLDER", "987654", "2512"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  // The first six and last four digits stay, and each digit between them becomes a star: 16 - 6 -
  // 4 = 6 stars.
  EXPECT_NE(log.find("<pan>400000******0002</pan>"), std::string::npos) << log;
  EXPECT_NE(log.find("<track2>Encrypted Data</track2>"), std::string::npos)
      << log;
}

TEST_F(HttpCommunicatorExchange, TrafficLogFileIsWorkedOutForEveryCall) {
  // A folder without a trailing separator, whose parents do not exist yet.
  const std::string base = MakeTestFolder("http-log-file");
  const std::string nested = base + OnPlatform("/a/b");
  THTTPCommunicator comm = Make();
  comm.logPath = nested;
  std::string answer;
  // The result is not looked at. The request line is written in any case, and it is enough to make
  // the file and its missing parent folders.
  comm.PostEnvelope(kEnvelope, answer);
  // The separator is added here because the log folder was given without one.
  const std::string expected =
      nested + platform::PathDelimiter() + "KestraSwitch-" + Today() + ".log";
  EXPECT_EQ(comm.trafficLogFile, expected);
  EXPECT_FALSE(LogTexts(expected).empty());

  // Empty: below the host program's folder, "logs" for any program but one.
  // A copy of the test host is that program, so that the log lands in the
  // test's folder and not beside the test program.
  const std::string programFolder = base + "till" + platform::PathDelimiter();
  const std::string program = programFolder + "till.exe";
  // The folder has to exist before the copy below can be written into it.
  ASSERT_TRUE(platform::CreateFolderOf(program));
  ASSERT_TRUE(platform::CopyWholeFile(TestHostPath(), program));
  // The child program inherits this variable, which keeps its module log inside the test's folder
  // as well.
  ScopedEnv profile("ALLUSERSPROFILE", base.c_str());  // the module log
  // The log folder depends on the path of the running program, so this part needs a process of its
  // own. The exit code 0 shows that the run finished before its log is read.
  ASSERT_EQ(RunTestHost(program,
                        {"init-ex", SwitchDouble::Host(), SwitchDouble::Port(),
                         "M", "T", "D", "S", "", "", "get-setup"},
                        base + "get-setup.txt"),
            0);
  const std::string trafficLog = programFolder + "logs" +
                                 platform::PathDelimiter() + "KestraSwitch-" +
                                 Today() + ".log";
  EXPECT_NE(ReadFileText(trafficLog).find("POS->KestraSwitch: "),
            std::string::npos)
      << trafficLog;
}

TEST(HttpCommunicatorTrafficLog, RelativeFolderIsMadeOnlyWhereItIsWritten) {
  // A relative folder names a place below the host program's data/logs
  // folder; nothing of that name may appear in the current folder.
  const std::string tag =
      "stray-" +
      std::to_string(
          std::chrono::steady_clock::now().time_since_epoch().count());
  THTTPCommunicator comm("KestraSwitch", "http://h:1", "/p",
                         OnPlatform(tag + "/logs/"));
  // Without a client the call ends before any connection, yet it still writes its log lines, which
  // is all this test needs.
  comm.makeHttpClient = [] { return nullptr; };
  std::string answer;
  comm.SendRequest({kEnvelope, true}, answer, "text/xml", "POST", nullptr,
                   nullptr, 1, false);
  const std::string hostLogs = TestProgramFolder() + OnPlatform("data/logs/");
  const std::string written =
      hostLogs + OnPlatform(tag + "/logs/KestraSwitch-") + Today() + ".log";
  EXPECT_FALSE(LogTexts(written).empty()) << written;
  // A relative name is looked up from the current folder, the very place where it must not appear.
  EXPECT_FALSE(std::filesystem::exists(tag))
      << "a folder " << tag << " appeared in the current folder";
  std::error_code ignored;
  // With the error_code argument a failed removal is reported there and not thrown, so cleaning up
  // cannot fail the test. The stray folder is removed too, in case the check above found one.
  std::filesystem::remove_all(hostLogs + tag, ignored);
  std::filesystem::remove_all(tag, ignored);
}

// --- seams: a recording client in place of the platform's -----------------

class RecordingClient : public platform::HttpClient {
 public:
  // The list of seen requests belongs to the fixture and is just pointed to, so it must outlive
  // the client. The requests can then still be read after the communicator has dropped its client.
  RecordingClient(std::vector<platform::HttpRequest>* seen,
                  std::vector<platform::HttpResult> answers, bool throws)
      : seen_(seen), answers_(std::move(answers)), throws_(throws) {}
  platform::HttpResult Exchange(const platform::HttpRequest& r) override {
    // Recorded before anything can throw, so a broken exchange also counts as a request seen.
    seen_->push_back(r);
    if (throws_) throw std::runtime_error("client broke");
    // The given answers are used in order. After them each exchange is an empty 200, which lets
    // tests that only look at the request pass no answers.
    if (next_ < answers_.size()) return answers_[next_++];
    platform::HttpResult ok;
    ok.answered = true;
    ok.status = 200;
    ok.statusLine = "HTTP/1.1 200 OK";
    return ok;
  }

 private:
  std::vector<platform::HttpRequest>* seen_;
  std::vector<platform::HttpResult> answers_;
  size_t next_ = 0;
  bool throws_;
};

class HttpCommunicatorSeam : public ::testing::Test {
 protected:
  THTTPCommunicator Make(const std::string& address,
                         std::vector<platform::HttpResult> answers = {},
                         bool throws = false) {
    THTTPCommunicator c("KestraSwitch", address, kestra::kServicePath,
                        MakeTestFolder("http-seam"));
    c.process500Result = true;
    // The answers and the flag are captured by copy, because the parameters are gone when the
    // factory runs. The fixture is captured by pointer, so the communicator may not be used after
    // the test ends.
    c.makeHttpClient = [this, answers, throws] {
      return std::make_unique<RecordingClient>(&seen_, answers, throws);
    };
    return c;
  }
  std::vector<platform::HttpRequest> seen_;
};

// A port in the address wins. Otherwise OverridePort is used, unless it is zero, negative, 80 or
// 443; then the scheme decides, so http with 443 gives port 80 and https with 80 gives 443. Colons
// in user:pw or inside the brackets of an IPv6 address do not count as a port.
TEST_F(HttpCommunicatorSeam, ThePortIsAlwaysNamed) {
  struct Case {
    const char* address;
    int overridePort;
    const char* url;
  };
  const std::string p = kestra::kServicePath;
  const Case cases[] = {
      {"http://10.0.0.5", 51000, "http://10.0.0.5:51000"},
      {"http://10.0.0.5:", 51000, "http://10.0.0.5:51000"},
      {"http://10.0.0.5:8080", 51000, "http://10.0.0.5:8080"},
      {"http://10.0.0.5:8080", 0, "http://10.0.0.5:8080"},
      {"http://switch.local", 0, "http://switch.local:80"},
      {"http://switch.local", -5, "http://switch.local:80"},
      {"http://switch.local", 80, "http://switch.local:80"},
      {"http://switch.local", 443, "http://switch.local:80"},
      {"https://switch.local", 443, "https://switch.local:443"},
      {"https://switch.local", 80, "https://switch.local:443"},
      {"HTTPS://switch.local:", 0, "HTTPS://switch.local:443"},
      {"https://switch.local", 51000, "https://switch.local:51000"},
      {"http://user:pw@switch.local", 9000, "http://user:pw@switch.local:9000"},
      {"http://[::1]", 9000, "http://[::1]:9000"},
      {"http://[::1]:7000", 9000, "http://[::1]:7000"},
  };
  for (const Case& c : cases) {
    // Make adds to the same list in each round, so it is emptied for the count of one below.
    seen_.clear();
    THTTPCommunicator comm = Make(c.address);
    comm.OverridePort = c.overridePort;
    std::string answer;
    comm.PostEnvelope(kEnvelope, answer);
    ASSERT_EQ(seen_.size(), 1u) << c.address;
    EXPECT_EQ(seen_[0].url, c.url + p)
        << c.address << " with OverridePort " << c.overridePort;
  }
}

TEST_F(HttpCommunicatorSeam, DefaultsOfANewCommunicator) {
  // Built directly and not with Make, which would already have changed process500Result and the
  // client factory.
  THTTPCommunicator comm("Name", "http://h:1", "/p", "logs");
  EXPECT_EQ(comm.communicatorName, "Name");
  EXPECT_EQ(comm.ServerAddress, "http://h:1");
  EXPECT_EQ(comm.ServerURL, "/p");
  EXPECT_EQ(comm.logPath, "logs");
  EXPECT_FALSE(comm.process500Result);
  EXPECT_EQ(comm.OverridePort, 51000);
  EXPECT_EQ(comm.SSLMethod, 0);
  EXPECT_EQ(comm.LastError(), "");
  EXPECT_EQ(comm.trafficLogFile, "");
}

TEST_F(HttpCommunicatorSeam, TlsLayerAttachedAboveZeroOnly) {
  for (int method : {-1, 0, 1, 2, 3, 7}) {
    seen_.clear();
    THTTPCommunicator comm = Make("http://h:1");
    comm.SSLMethod = method;
    std::string answer;
    comm.PostEnvelope(kEnvelope, answer);
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].tls, method > 0) << method;
    // The method number is passed on unchanged, even one as high as 7. Without a TLS layer its
    // value has no meaning and is not checked.
    if (method > 0) {
      EXPECT_EQ(seen_[0].tlsMethod, method);
    }
  }
}

TEST_F(HttpCommunicatorSeam, RequestCarriesContentTypeAndCredentials) {
  THTTPCommunicator comm = Make("http://h:1");
  const platform::HttpCredentials credentials{"u", "p"};
  const std::vector<std::string> headers = {"A=1", "junk"};
  std::string answer;
  comm.SendRequest({"body", true}, answer, "application/soap+xml", "PUT",
                   &headers, &credentials, 2, false);
  ASSERT_EQ(seen_.size(), 1u);
  const platform::HttpRequest& r = seen_[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.body, "body");
  // Compares addresses: the request points to the caller's own object, so the credentials must
  // live until the call returns.
  EXPECT_EQ(r.credentials, &credentials);
  using H = std::pair<std::string, std::string>;
  // Content-Type comes first and the caller's headers follow in their order. The entry "junk" has
  // no equals sign and is missing.
  EXPECT_EQ(r.headers, (std::vector<H>{{"Content-Type", "application/soap+xml"},
                                       {"A", "1"}}));
}

struct FailureCase {
  const char* name;
  // Where the call breaks: the factory gives no client, the factory throws, the client throws
  // during the exchange, or the client reports a failure after it has already seen a redirect
  // status.
  enum { kNoClient, kFactoryThrows, kClientThrows, kFailsAfterRedirect } kind;
  bool json;
  std::string answer;
  std::string logLine;  // after the request line, empty for none
  std::string lastError;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class HttpCommunicatorFailure
    : public HttpCommunicatorSeam,
      public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HttpCommunicatorFailure, ErrorTextLogAndLastError) {
  const FailureCase& c = GetParam();
  // Has a failure text and a status but is not marked as answered. Just the redirect row gets to
  // see it: a throwing client throws before it looks at its answers, and the other two kinds
  // replace the factory below.
  platform::HttpResult failed;
  failed.failure = "refused";
  failed.status = 307;
  THTTPCommunicator comm =
      Make("http://h:1", {failed}, c.kind == FailureCase::kClientThrows);
  if (c.kind == FailureCase::kNoClient)
    comm.makeHttpClient = [] { return nullptr; };
  if (c.kind == FailureCase::kFactoryThrows)
    comm.makeHttpClient = []() -> std::unique_ptr<platform::HttpClient> {
      throw std::runtime_error("no memory for the client");
    };
  std::string answer;
  EXPECT_FALSE(comm.SendRequest({kEnvelope, true}, answer, "text/xml", "POST",
                                nullptr, nullptr, 2, c.json));
  EXPECT_EQ(answer, c.answer);
  const auto lines = LogTexts(comm.trafficLogFile);
  std::vector<std::string> expected{"POS->KestraSwitch: http://h:1" +
                                    std::string(kestra::kServicePath) + ":" +
                                    kEnvelope};
  if (!c.logLine.empty()) expected.push_back(c.logLine);
  EXPECT_EQ(lines, expected) << Joined(lines);
  EXPECT_EQ(comm.LastError(), c.lastError);
}

// A client that could not be made adds an "Error on Comms" line, while a failure during the
// exchange leaves the request line alone in the log. The JSON code tells the cases apart: -3 for a
// throwing factory, -1 for a missing or throwing client, and the status, here 307, if one was
// seen. LastError is set by the throwing factory alone.
const FailureCase kFailures[] = {
    {"NoClient", FailureCase::kNoClient, false,
     "<error><message>Could not load HTTP Client</message></error>",
     "Error on Comms: Could not load HTTP Client", ""},
    {"NoClientJson", FailureCase::kNoClient, true,
     "{\"error\": -1, \"message\": \"Could not load HTTP Client\"}",
     "Error on Comms: Could not load HTTP Client", ""},
    {"FactoryThrows", FailureCase::kFactoryThrows, false,
     "<error><message>Exception 3 - no memory for the client</message></error>",
     "Error on Comms: no memory for the client", "no memory for the client"},
    {"FactoryThrowsJson", FailureCase::kFactoryThrows, true,
     "{\"error\": -3, \"message\": \"no memory for the client\"}",
     "Error on Comms: no memory for the client", "no memory for the client"},
    {"ClientThrows", FailureCase::kClientThrows, false,
     "<error><message>Exception 2 -client broke</message></error>", "", ""},
    {"ClientThrowsJson", FailureCase::kClientThrows, true,
     "{\"error\": -1, \"message\": \"client broke\"}", "", ""},
    {"FailsAfterRedirectJson", FailureCase::kFailsAfterRedirect, true,
     "{\"error\": 307, \"message\": \"refused\"}", "", ""},
};
INSTANTIATE_TEST_SUITE_P(Table, HttpCommunicatorFailure,
                         ::testing::ValuesIn(kFailures),
                         [](const auto& info) { return info.param.name; });

// A quote gets a backslash in front, but a backslash and quote that already stand together become
// "|". Of two backslashes before a quote, the first stays and the second goes into the "|". Other
// backslashes and line breaks pass unchanged.
TEST(HttpCommunicatorText, JsonEscape) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a\"b", "a\\\"b"},
      {"a\\\"b", "a|b"},
      {"\\\\\"", "\\|"},
      {"\"\\\"\"", "\\\"|\\\""},
      {"back\\slash", "back\\slash"},
      {"new\r\nline", "new\r\nline"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonEscape(c.in), c.out) << c.in;
}

// A given logPath wins and gets a separator if it lacks one. Otherwise the folder is "logs" beside
// the program, or "data/logs" if the program's path contains pelmo.exe in any letter case. The
// whole path is searched, so a folder named Pelmo.exe.d counts as well.
TEST(HttpCommunicatorText, TrafficLogFolder) {
  struct Case {
    std::string logPath, program, folder;
  };
  const Case cases[] = {
      {"/var/k/", "/opt/pos/pos.exe", "/var/k/"},
      {"/var/k", "/opt/pos/pos.exe", "/var/k/"},
      {"", "/opt/pos/pos.exe", "/opt/pos/logs/"},
      {"", "/opt/till/PELMO.EXE", "/opt/till/data/logs/"},
      {"", "/opt/Pelmo.exe.d/run", "/opt/Pelmo.exe.d/data/logs/"},
      {"", "/opt/till/pelmo.ex", "/opt/till/logs/"},
      {"/var/k", "/opt/till/pelmo.exe", "/var/k/"},
  };
  // The table is written with "/", so inputs and expected folders are both converted, and the same
  // rows serve each platform.
  for (const Case& c : cases)
    EXPECT_EQ(TrafficLogFolder(OnPlatform(c.logPath), OnPlatform(c.program)),
              OnPlatform(c.folder))
        << "logPath '" << c.logPath << "', program " << c.program;
}

}  // namespace
