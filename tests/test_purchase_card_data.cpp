// DoPurchase end to end: card data reaches no file and no buffer, and every
// output stays within its buffer.
#include "tests/support/purchase_fixture.h"

namespace {

using namespace purchase_test;

TEST_F(DoPurchaseTest, AnswerEchoingCardDataReachesNoLogInTheClear) {
  // A 400 answer quoting the card ends up in ResponseText, masked, and so in
  // the result line of the module log.
  const std::string track2 = ";4000000000000002=30121010000000000000?";
  const std::string track1 = "%B4000000000000002^TEST/CARD^3012101?";
  StartCase("echo");
  // One body quotes the card in three ways: track 2 in plain text, the bare number in an attribute
  // with double quotes and track 1 in one with single quotes. Masking therefore has to work inside
  // mark-up and must not swallow the quotes around a value.
  SwitchDouble::Enqueue(Answer("rejected " + track2 + " <x pan=\"" +
                                   "4000000000000002\" track1='" + track1 +
                                   "'/>",
                               400, "Bad Request"));
  const PurchaseResult r = Run(PurchaseCall{});
  // Two rules meet here. A bare number of 16 digits keeps its first six and last four,
  // 400000******0002, while a track is replaced as a whole. Only the 400 answer is queued, with
  // none for the reversal that follows, and so the text ends by saying that it was not confirmed.
  EXPECT_EQ(
      r.responseText,
      "<error><message>rejected Encrypted Data <x pan=\"400000******0002\""
      " track1='Encrypted Data'/></message></error>; the reversal was not "
      "confirmed");
  const std::string log = ReadFileText(TodaysLogFile(logFolder));
  for (const std::string& secret :
       {track2, track1, std::string("4000000000000002")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in\n" << log;
  // This check and the next prove that the text did get into the log. Without them the searches
  // above would also pass on an empty file.
  EXPECT_NE(log.find("KestraSwitch Result -  Result/Response: "),
            std::string::npos);
  EXPECT_NE(log.find("rejected Encrypted Data"), std::string::npos) << log;
}

// Every file below a folder, by its path and its content.
std::vector<std::pair<std::string, std::string>> FilesBelow(
    const std::string& folder) {
  std::vector<std::pair<std::string, std::string>> files;
  // With an error code the iterator starts out at its end when the folder cannot be opened, so a
  // missing folder gives an empty list and no exception. The caller counts the files it gets,
  // which keeps an empty list from passing as a good result.
  std::error_code error;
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
  // text is written as XML source, so it may differ from what a parser makes of it, and secrets
  // lists what must not be found in either form. In "digit entity-encoded" the entity stands for
  // the digit 4: one secret is the rest of the number as it stands in the raw answer, the other
  // the full number after decoding.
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
    // The UTI has 16 digits like a card number but must stay readable on the receipt, while the
    // entry named PAN must be masked. Together they show that length alone does not decide.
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
    // The order number matters because it reaches the recovery files as well, so the file names
    // are searched below too. Shapes spelled in XML take their name instead, for example "ORD-in
    // CDATA".
    call.order = t.starts_with("&") || t.starts_with("<")
                     ? "ORD-" + std::string(shape.name)
                     : t;
    // The same text goes in as the message and, through fields, as an entry of both receipts, so
    // one answer covers ResponseText and the two receipt buffers.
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
    SwitchDouble::Enqueue(Answer(
        Envelope("<soap:Fault><faultcode>soap:Server</faultcode><faultstring>" +
                 t + "</faultstring></soap:Fault>"),
        500, "Internal Server Error"));
    // The file left by the echo makes this a settling call, so the fault answers an enquiry and
    // not a transact. A fault leaves a stored attempt open, and the recovery file is therefore
    // still there to be searched and counted.
    const PurchaseResult fault = Run(call);

    SwitchDouble::Enqueue(Answer(Envelope(
        "<ns2:readMediaResponse xmlns:ns2=\"" +
        std::string(kestra::kServiceNamespace) +
        "\"><track1>%B4000000000000002^A/B^3012?</track1><track2><track2>x"
        "</track2>" +
        t + "</track2><message>" + t + "</message></ns2:readMediaResponse>")));
    char tracks[3][KESTRA_TRACK_SIZE];
    // This call and GetKestraSetup are made for what they write to the files. Their own output
    // buffers are not looked at below.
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
      // Counted afresh for every secret. The number shows that there was something to search: with
      // a wrong folder or no files written, the searches in the loop would pass without having
      // looked at anything.
      size_t files = 0;
      for (const std::string& folder : {logFolder, recoveryFolder})
        for (const auto& [path, content] : FilesBelow(folder)) {
          ++files;
          EXPECT_EQ(path.find(secret), std::string::npos) << path;
          EXPECT_EQ(content.find(secret), std::string::npos)
              << secret << " in " << path << ":\n"
              << content;
        }
      EXPECT_EQ(files, 4u) << "the day's log, the order's recovery file, the "
                              "lock file and the reversal ids' mark";
    }
    // ResponseText ends up in a log line, so it has to be a single line whatever the answer held.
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
  // The carriage return and the line feed each become one space, so "No", the two references and
  // "funds" give "No  funds" with two spaces. The receipt prints the same text in capitals,
  // ResponseText keeps its case.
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
  // The line feed sits in the name of the entry and the tab in its value, so both halves of a
  // receipt line have to be cleaned.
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
  ASSERT_TRUE(pages.IsValid());
  SwitchDouble::Enqueue(Answer(Transact("APPROVED")));
  PurchaseBuffers b;
  PurchaseCall c;
  // Called directly because one output must point into the protected page. It takes the place of
  // buffer 0, the result text, and the other eight are ordinary buffers. The return value must
  // still be 1, as the money has been taken whether or not the text could be stored.
  EXPECT_EQ(lib().DoPurchase(c.shift.c_str(), c.till.c_str(), c.tran.c_str(),
                             c.operatorId.c_str(), c.operatorName.c_str(),
                             c.order.c_str(), c.supervisorId.c_str(),
                             c.supervisorName.c_str(), c.amount, c.amountOther,
                             pages.Protected(), b[1], b[2], b[3], b[4], b[5],
                             b[6], b[7], b[8]),
            1);
  // Reading the page is allowed, and the empty string shows that no part of "APPROVED" was
  // written.
  EXPECT_EQ(std::string(pages.Protected()), "");
  EXPECT_EQ(b.Text(2), "654321");
  EXPECT_NE(b.Text(4).find("MERCHANT COPY"), std::string::npos);
  EXPECT_EQ(b.Text(8).substr(0, 4), "RRN=");
  // A file kept here would make the next call settle a purchase that is already approved.
  EXPECT_FALSE(BackupExists());
}

// --- buffers ---------------------------------------------------------------

TEST_F(DoPurchaseTest, LongTextsAreCutToTheirBuffers) {
  const std::string longText(3000, 'L');
  std::string bigData;
  // Forty entries with 60 characters each make 2400 characters of values alone, before names and
  // mark-up, which is meant to overfill a receipt.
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
  // The numbers in cutBuffers are positions among the output buffers: 0 is the result text, 1 the
  // response text, 2 and 3 STAN and RRN, 4 and 5 the receipts and 8 the result fields.
  struct Case {
    const char* name;
    std::string status;
    std::vector<size_t> cutBuffers;  // buffers filled to size - 1
  };
  // The two rows complement each other. "APPROVED" fits buffer 0, so a status of 30 letters is
  // needed to overfill it, but such a status prints no receipts and fills no STAN or RRN, which
  // only the approval row can test.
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

    // The buffers are passed in so that they can be read by position afterwards.
    Run(PurchaseCall{}, &buffers);  // checks zeros and guards

    // Exactly size less one is demanded, not merely at most: a text cut too early, or dropped
    // because it was too long, fails as well.
    for (size_t i : c.cutBuffers)
      EXPECT_EQ(buffers.Text(i).size(), PurchaseBuffers::kSizes[i] - 1)
          << "buffer " << i;
  }
}

}  // namespace
