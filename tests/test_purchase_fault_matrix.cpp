// DoPurchase end to end: broken and unusual answers to each message of the
// flow.
#include "tests/support/purchase_fixture.h"

namespace {

using namespace purchase_test;

// Broken and unusual answers, each applied to a new transact, to the status
// enquiry of a call that settles an earlier attempt, and to the reversal that
// follows a time-out. None may delete the file of an open transaction.
TEST_F(DoPurchaseTest, FaultMatrixOfTransactEnquiryAndReversal) {
  const std::string servicePath = "/v2/services/retailposintegrationservice";
  const std::string html =
      "<html><body><h1>500 Internal Server Error</h1></body></html>";
  using Answers =
      std::function<std::vector<CannedExchange>(const std::string& element)>;
  // The response element is a parameter because a transact and a status enquiry expect different
  // ones. That lets one row of the table serve both.
  auto approval = [](const std::string& element) {
    return Response(element, "APPROVED", "");
  };
  auto redirect = [&](int status) -> Answers {
    // status is copied because the inner function runs long after redirect has returned. approval
    // and servicePath may be held by reference, as they live until the end of the test.
    return [&, status](const std::string& element) {
      CannedExchange moved = Answer("", status, "Moved");
      moved.redirectTo = servicePath;
      return std::vector<CannedExchange>{moved, Answer(approval(element))};
    };
  };
  // What one phase should end with. attempts stays at -1 unless the phase posts its message a
  // different number of times than the row says, and unreached is compared with how ResponseText
  // begins.
  struct Expect {
    const char* resultText;
    bool fileKept;
    bool reversal;
    int attempts = -1;       // of the message, when not the case's
    bool unreached = false;  // told that nothing reached the switch
  };
  // answers is a function and not a list, since the body depends on the element of the phase. It
  // also means that a row builds its answers only when it runs.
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
  // The outcome cannot be known: the purchase may have been charged. So a reversal is posted and
  // the file stays for a later call to settle.
  const Expect lost{"ERROR", true, true};
  const Expect approved{"APPROVED", false, false};
  // Nothing can have been charged: no file to settle, nothing to reverse.
  const Expect unreached{"ERROR", false, false, -1, true};
  // 502 and 504 end a transact at once: a gateway may have passed it on.
  const Expect lostAtOnce{"ERROR", true, true, 1};
  // Puts two status elements into one answer. DECLINED with APPROVED contradict each other and
  // count as no outcome, while APPROVED with approved differ only in case and are taken as one
  // approval.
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
  // The approval is queued behind the gateway's error. A status enquiry is posted again and
  // receives it. A new transact is not, so there the queued approval goes to the reversal, and the
  // result must stay ERROR all the same.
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
         // One entry is enough, because a closed connection is not followed by a second post of
         // the same message: the switch may already have acted on the first.
         return std::vector<CannedExchange>{NoAnswer()};
       },
       1, lost, lost},
      {"headers cut",
       [](const std::string&) {
         // The status line is whole and says 200, but the text stops within the name of a header.
         // A good status line alone must not count as an answer.
         return std::vector<CannedExchange>{
             RawAnswer("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConte")};
       },
       1, lost, lost},
      {"body cut",
       [&](const std::string& element) {
         // Content-Length gives the size of the whole body but only half of it follows, so the
         // reader can tell that something is missing.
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
         // Chunk sizes are written in hexadecimal, hence %zx. A complete answer would end with a
         // chunk of size zero, which is left out here.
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
         std::snprintf(size, sizeof size, "%zx", body.size());
         // The chunk announces body.size() bytes and delivers 20 fewer, so the connection closes
         // in the middle of it.
         return std::vector<CannedExchange>{RawAnswer(
             "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n"
             "Transfer-Encoding: chunked\r\n\r\n" +
             std::string(size) + "\r\n" + body.substr(0, body.size() - 20))};
       },
       1, lost, lost},
      {"empty 200",
       [](const std::string&) {
         // An empty body with status 200 tells nothing about a purchase. The reversal phase posts
         // once for it too, so it is not tried again there either.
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
         // The 9 is the length of "</status>", so the cut falls right behind it. The word APPROVED
         // is there in full, but the document does not end properly, and an approval from a broken
         // document must not be believed.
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
         // The response element is there and names a transaction, yet without a status there is
         // nothing to decide on.
         return std::vector<CannedExchange>{Answer(Envelope(
             "<ns2:" + element +
             "><transactionId>T</transactionId></ns2:" + element + ">"))};
       },
       1, lost, lost},
      {"PENDING",
       [](const std::string& element) {
         // The switch knows the transaction and has not finished it. Reversing could undo a
         // purchase that is about to be approved, so none is posted, and the file stays so that a
         // later call can ask again.
         return std::vector<CannedExchange>{
             Answer(Response(element, "PENDING", ""))};
       },
       1,
       {"PENDING", true, false},
       {"PENDING", true, false}},
      {"unknown status word",
       [](const std::string& element) {
         // A word the code does not know is treated like PENDING: it is passed on as it came, and
         // neither approval nor decline is assumed.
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
         // The 503 permits a second post, but that one is lost after it was sent. The last attempt
         // decides, so this ends like a lost answer and not like "503 twice", where nothing can
         // have been charged.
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
         // After a 503 the same message may be posted once more even for a new transact, which a
         // 502 does not allow.
         return std::vector<CannedExchange>{
             Answer("busy", 503, "Service Unavailable"),
             Answer(approval(element))};
       },
       2, approved, approved},
      {"400 with body",
       [](const std::string&) {
         // A 400 is not retried and its body is not taken as an outcome, although it is
         // well-formed XML.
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
         // 50 << 20 is 52,428,800 filler characters inside a valid approval. Size alone must not
         // turn an answer into a lost one.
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
      // A reversal follows a time-out reported by the switch, and a switch that cannot be reached
      // reports none.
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
      // The stored id differs from the TRN-0001 of the new call, which is how the check on
      // originalTransactionId below can tell whose transaction is reversed.
      if (settling) PlaceBackup(StoredEnquiry("OLD-0009"));
      const std::string element =
          settling ? kestra::kStatusResponse : kestra::kTransactResponse;
      std::string target = settling ? "getTransactionStatus" : "transact";
      if (phase == Phase::kReversal) {
        // Queued ahead of the row's answers, so the transact takes the time-out and the reversal
        // meets the broken answer.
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
      // In the reversal phase attempts is -1, so the row's own number applies. "502 then 200"
      // therefore expects two posts of a reversal or an enquiry but one of a transact: only the
      // transact could charge the card twice. For redirects the second post is the one sent to the
      // new place.
      EXPECT_EQ(std::count(ops.begin(), ops.end(), target),
                expect.attempts >= 0 ? expect.attempts : c.attempts)
          << JoinLines(ops);
      EXPECT_EQ(r.resultText, expect.resultText) << r.responseText;
      EXPECT_EQ(r.approved, r.resultText == "APPROVED");
      EXPECT_EQ(BackupExists(), expect.fileKept);
      // Both sides are truth values, so the row also fails when the text claims that nothing
      // reached the switch although something may have.
      EXPECT_EQ((r.responseText).starts_with(kNotReached), expect.unreached)
          << r.responseText;
      EXPECT_EQ(std::count(ops.begin(), ops.end(), "reversal") > 0,
                expect.reversal)
          << JoinLines(ops);
      // Receipts belong to a decided purchase. PENDING, QUEUED and ERROR print none, while a
      // time-out in the reversal phase is a DECLINED and does.
      const bool receipts =
          r.resultText == "APPROVED" || r.resultText == "DECLINED";
      EXPECT_EQ(!r.merchantReceipt.empty(), receipts);
      EXPECT_EQ(!r.customerReceipt.empty(), receipts);
      // Kept file and reversal together pick out the lost answers: PENDING keeps the file without
      // a reversal. The reversal phase is left out because its transact was answered, and that
      // answer does fill the result fields.
      if (expect.fileKept && expect.reversal && phase != Phase::kReversal) {
        // Handled like no answer: nothing printable, nothing to file.
        EXPECT_EQ(r.resultFields, "");
        EXPECT_EQ(r.stan, "");
      }
      const std::vector<RecordedRequest> posted = SwitchDouble::Requests();
      // The reversal is the last message of a settling call, so back() is the one to look at. The
      // list is empty in the "refused" row, where nothing was listening to record a request.
      if (settling && expect.reversal && !posted.empty()) {
        EXPECT_EQ(ElementText(posted.back().body, "originalTransactionId"),
                  "OLD-0009");
      }
      // rfind with position 0 can only match at the start, so this selects the five rows whose
      // names begin with "redirect".
      if (std::string(c.name).rfind("redirect", 0) == 0) {
        // The redirected post repeats method and body.
        const size_t first =
            std::find(ops.begin(), ops.end(), target) - ops.begin();
        // Also stops the test if the target was not found, since first is then the number of
        // operations. The same index can be used in both lists because in these rows ops was taken
        // from the recorded requests.
        ASSERT_LT(first + 1, posted.size());
        // HTTP clients commonly turn a POST into a GET without a body on 301, 302 and 303. The
        // message would then be lost on the way, so method and body are compared for every one of
        // the five statuses.
        EXPECT_EQ(posted[first + 1].method, "POST");
        EXPECT_EQ(posted[first + 1].body, posted[first].body);
      }
    }
  }
}

}  // namespace
