// Reading the switch's answers to transact and status requests into the
// response record: fields and their conversions, additional data, faults and
// answers that cannot be used.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "switch/transaction_response.h"

namespace {

// Writes the time with fixed widths and leading zeros, largest unit first, so comparing two stamps
// as strings compares the times. The tests rely on this for their "not before" and "not after"
// checks. Anything finer than a second is left out.
std::string Stamp(const platform::LocalTime& t) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.year,
                t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

// The answer as the switch writes it, prefixes and declarations included.
std::string Answer(const std::string& inner,
                   const std::string& element = "transactResponse") {
  // The inner text is pasted in unescaped. Tests depend on that both to place elements and to
  // place broken markup inside an otherwise correct envelope.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
         "envelope/\"><soap:Body><ns2:" +
         element +
         " xmlns:ns2=\"http://v2.retailposintegration.services.kestra.co.za/"
         "\">" +
         inner + "</ns2:" + element + "></soap:Body></soap:Envelope>";
}

std::string Entries(const std::string& list, const std::string& entries) {
  return "<" + list + ">" + entries + "</" + list + ">";
}

// Name and value are not escaped: a caller that wants "a & b" has to pass "a &amp; b".
std::string Entry(const std::string& name, const std::string& value) {
  return "<entry name=\"" + name + "\">" + value + "</entry>";
}

// Amounts are whole cents, and the time carries a fraction and an offset, to show what the reader
// does with each. No additional data is included, so a response code can only come from the
// default.
const char kFullFields[] =
    "<transactionId>260101120000123</transactionId>"
    "<merchantId>M777</merchantId>"
    "<terminalId>T0001</terminalId>"
    "<retrievalReferenceNumber>RRN42</retrievalReferenceNumber>"
    "<transactionDateTime>2026-01-02T03:04:05.678+02:00</transactionDateTime>"
    "<systemTraceAuditNumber>000321</systemTraceAuditNumber>"
    "<UTI>0f8fad5b-d9cb-469f-a165-70867728950e</UTI>"
    "<amount>1250</amount>"
    "<amountOther>325</amountOther>"
    "<pan>************1234</pan>"
    "<authorisationCode>A1B2C3</authorisationCode>"
    "<batchNumber>B17</batchNumber>"
    "<transactionSequenceNumber>SEQ9</transactionSequenceNumber>"
    "<status>APPROVED</status>"
    "<declinedMessage></declinedMessage>"
    "<signatureRequired>true</signatureRequired>"
    "<budgetPeriod>12</budgetPeriod>";

// A record whose every field holds something, to see what a read changes.
TRetailPosTransactionResponse FilledRecord() {
  // The old values differ from what an absent field turns into: true instead of false, non-zero
  // numbers, "old" instead of an empty string, and a time in 2001. A field that is reset can thus
  // be told from one that is left alone.
  TRetailPosTransactionResponse r;
  r.signatureRequired = true;
  r.amountOther = 1;
  r.Amount = 2;
  r.BudgetPeriod = 3;
  r.RRN = r.merchantID = r.declinedMessage = r.UTI = r.Status = r.PAN = r.STAN =
      r.transactionID = r.BatchNumber = r.terminalID = r.authorisationCode =
          r.transactionsequenceNr = r.ResponseCode = "old";
  r.transactionDateTime = {2001, 2, 3, 4, 5, 6, 7};
  r.merchantAdditionalData.Set("Kept", "yes");
  return r;
}

// Compares a sample of the fields with a fresh FilledRecord. The count of 1 is the "Kept" entry,
// so a list that was cleared or added to is noticed.
void ExpectUnchanged(const TRetailPosTransactionResponse& r,
                     const std::string& input) {
  const TRetailPosTransactionResponse old = FilledRecord();
  EXPECT_EQ(r.Status, "old") << input;
  EXPECT_EQ(r.declinedMessage, "old") << input;
  EXPECT_EQ(r.transactionID, "old") << input;
  EXPECT_EQ(r.Amount, old.Amount) << input;
  EXPECT_EQ(r.BudgetPeriod, old.BudgetPeriod) << input;
  EXPECT_TRUE(r.signatureRequired) << input;
  EXPECT_EQ(Stamp(r.transactionDateTime), Stamp(old.transactionDateTime))
      << input;
  EXPECT_EQ(r.merchantAdditionalData.Count(), 1) << input;
}

}  // namespace

TEST(ResponseReader, ReadsEveryFieldOfAnApproval) {
  TRetailPosTransactionResponse r;
  r.ReadResponse(Answer(kFullFields), "transactResponse");
  EXPECT_EQ(r.transactionID, "260101120000123");
  EXPECT_EQ(r.merchantID, "M777");
  EXPECT_EQ(r.terminalID, "T0001");
  EXPECT_EQ(r.RRN, "RRN42");
  // The clock time is taken as written: the offset +02:00 is dropped without converting to local
  // time, and so is the fraction.
  EXPECT_EQ(Stamp(r.transactionDateTime), "2026-01-02 03:04:05");
  EXPECT_EQ(r.STAN, "000321");
  EXPECT_EQ(r.UTI, "0f8fad5b-d9cb-469f-a165-70867728950e");
  // 1250 cents become 12.5, which a double holds exactly, so plain equality works here.
  EXPECT_EQ(r.Amount, 12.5);
  EXPECT_EQ(r.amountOther, 3.25);  // the element found whatever its case
  EXPECT_EQ(r.PAN, "************1234");
  EXPECT_EQ(r.authorisationCode, "A1B2C3");
  EXPECT_EQ(r.BatchNumber, "B17");
  EXPECT_EQ(r.transactionsequenceNr, "SEQ9");
  EXPECT_EQ(r.Status, "APPROVED");
  EXPECT_EQ(r.declinedMessage, "");
  EXPECT_TRUE(r.signatureRequired);
  EXPECT_EQ(r.BudgetPeriod, 12);
  // The answer has no "Response Code" entry; the status APPROVED alone supplies "00".
  EXPECT_EQ(r.ResponseCode, "00");
  EXPECT_FALSE(r.verifiedByPin);
  EXPECT_EQ(r.TSN, "");
  EXPECT_EQ(r.usedEntryMode, "");
}

// The name of the response element is an argument of ReadResponse, so the same reader serves both
// kinds of request. A declined answer without a response code leaves the code empty.
TEST(ResponseReader, StatusAnswerUnderItsOwnElement) {
  TRetailPosTransactionResponse r;
  r.ReadResponse(Answer("<status>DECLINED</status>"
                        "<declinedMessage>Insufficient funds</declinedMessage>"
                        "<amount>700</amount>",
                        "getTransactionStatusResponse"),
                 "getTransactionStatusResponse");
  EXPECT_EQ(r.Status, "DECLINED");
  EXPECT_EQ(r.declinedMessage, "Insufficient funds");
  EXPECT_EQ(r.Amount, 7);
  EXPECT_EQ(r.ResponseCode, "");
}

// The default "00" is filled in after both lists are read, and only if the code is still empty and
// the status is exactly APPROVED. The last "Response Code" entry wins, and the customer list comes
// after the merchant list: 05 followed by 07 gives 07.
TEST(ResponseReader, ResponseCodeDefaultsOnlyForExactApproved) {
  const struct {
    const char* status;
    std::string entries;
    const char* responseCode;
  } cases[] = {
      {"APPROVED", "", "00"},
      {"Approved", "", ""},
      {"approved", "", ""},
      {"DECLINED", "", ""},
      {"APPROVED",
       Entries("merchantAdditionalData", Entry("Response Code", "05")), "05"},
      {"APPROVED",
       Entries("merchantAdditionalData",
               Entry("Response Code", "05") + Entry("Response Code", "06")),
       "06"},
      {"APPROVED",
       Entries("merchantAdditionalData", Entry("Response Code", "05")) +
           Entries("customerAdditionalData", Entry("Response Code", "07")),
       "07"},
      // An empty entry leaves the code empty, and the default fills it.
      {"APPROVED",
       Entries("customerAdditionalData", Entry("Response Code", "")), "00"},
      // Only the exact name is the response code.
      {"DECLINED",
       Entries("merchantAdditionalData", Entry("response code", "05")), ""},
  };
  for (const auto& c : cases) {
    const std::string input =
        Answer(std::string("<status>") + c.status + "</status>" + c.entries);
    // A new record for each case is needed because a read that finds no code leaves the old one in
    // place, and "00" would pass from one case into the next.
    TRetailPosTransactionResponse r;
    r.ReadResponse(input, "transactResponse");
    EXPECT_EQ(r.Status, c.status) << input;
    EXPECT_EQ(r.ResponseCode, c.responseCode) << input;
  }
}

// A value that cannot be converted becomes false or 0 and does not make the answer unusable.
// Amounts take an optional sign and digits only, so "12.50" gives 0 and not 12.5. White space
// around a value is ignored, numbers that do not fit give 0 (2147483648 is one above the largest
// int), and "true" must be in lower case.
TEST(ResponseReader, FieldConversions) {
  const struct {
    const char* inner;  // elements of the answer
    bool signature;
    double amount;
    double amountOther;
    int budgetPeriod;
  } cases[] = {
      {"<signatureRequired>true</signatureRequired>", true, 0, 0, 0},
      {"<signatureRequired>TRUE</signatureRequired>", false, 0, 0, 0},
      {"<signatureRequired>True</signatureRequired>", false, 0, 0, 0},
      {"<signatureRequired>1</signatureRequired>", false, 0, 0, 0},
      {"<signatureRequired> true </signatureRequired>", true, 0, 0, 0},
      {"<amount>1250</amount><amountother>5</amountother>", false, 12.5, 0.05,
       0},
      {"<amount></amount>", false, 0, 0, 0},
      {"<amount/>", false, 0, 0, 0},
      {"", false, 0, 0, 0},
      {"<amount>12x</amount>", false, 0, 0, 0},
      {"<amount>12.50</amount>", false, 0, 0, 0},
      {"<amount>-1250</amount>", false, -12.5, 0, 0},
      {"<amount>+1250</amount>", false, 12.5, 0, 0},
      {"<amount>-</amount>", false, 0, 0, 0},
      {"<amount>\n  1250\n</amount>", false, 12.5, 0, 0},
      {"<amount>999999999999999999999999</amount>", false, 0, 0, 0},
      {"<amount>0x10</amount>", false, 0, 0, 0},
      {"<budgetPeriod>6</budgetPeriod>", false, 0, 0, 6},
      {"<budgetPeriod>-3</budgetPeriod>", false, 0, 0, -3},
      {"<budgetPeriod>2147483647</budgetPeriod>", false, 0, 0, 2147483647},
      {"<budgetPeriod>2147483648</budgetPeriod>", false, 0, 0, 0},
      {"<budgetPeriod>six</budgetPeriod>", false, 0, 0, 0},
      {"<budgetPeriod>6.0</budgetPeriod>", false, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string input = Answer(c.inner);
    // Starting from a filled record shows that an absent or unreadable element resets its field:
    // with empty inner text the amount goes from 2 to 0.
    TRetailPosTransactionResponse r = FilledRecord();
    r.ReadResponse(input, "transactResponse");
    EXPECT_EQ(r.signatureRequired, c.signature) << input;
    EXPECT_EQ(r.Amount, c.amount) << input;
    // The doubles are compared for equality, so 5 cents must give the very double that the literal
    // 0.05 stands for.
    EXPECT_EQ(r.amountOther, c.amountOther) << input;
    EXPECT_EQ(r.BudgetPeriod, c.budgetPeriod) << input;
  }
}

// The date needs all ten characters. A time is optional, but if present it must follow a 'T' or a
// blank and run to the seconds; what follows the seconds in these cases is ignored. Days are
// checked against the calendar: 2000-02-29 exists, 1900-02-29 and 2023-02-29 do not. Anything
// refused gives the current time, not an empty one.
TEST(ResponseReader, SwitchDateTimeForms) {
  const struct {
    const char* text;
    const char* stamp;  // nullptr: the current time
  } cases[] = {
      {"2024-03-05T14:07:09", "2024-03-05 14:07:09"},
      {"2024-03-05T14:07:09.123+02:00", "2024-03-05 14:07:09"},
      {"2024-03-05T14:07:09Z", "2024-03-05 14:07:09"},
      {"2024-03-05 14:07:09", "2024-03-05 14:07:09"},
      {"2024-03-05", "2024-03-05 00:00:00"},
      {"2024-02-29T23:59:59", "2024-02-29 23:59:59"},
      {"2000-02-29", "2000-02-29 00:00:00"},
      {"", nullptr},
      {"garbage", nullptr},
      {"2024-02-30", nullptr},
      {"1900-02-29", nullptr},
      {"2023-02-29T10:00:00", nullptr},
      {"2024-13-01", nullptr},
      {"2024-00-10", nullptr},
      {"2024-03-05T24:00:00", nullptr},
      {"2024-03-05T25:00:00", nullptr},
      {"2024-03-05T12:60:00", nullptr},
      {"2024-03-05T12:00:60", nullptr},
      {"2024-03-05t14:07:09", nullptr},
      {"2024-3-5", nullptr},
      {"05/03/2024 14:07:09", nullptr},
      {"2024-03-05T14:07", nullptr},
  };
  for (const auto& c : cases) {
    // The clock is read before and after the call, because the time it falls back to cannot be
    // known exactly. The result must lie between the two, which also holds when a second passes
    // during the call.
    const std::string before = Stamp(platform::Now());
    const std::string got = Stamp(ParseSwitchDateTime(c.text));
    const std::string after = Stamp(platform::Now());
    if (c.stamp) {
      EXPECT_EQ(got, c.stamp) << "'" << c.text << "'";
    } else {
      EXPECT_GE(got, before) << "'" << c.text << "'";
      EXPECT_LE(got, after) << "'" << c.text << "'";
    }
  }
  // If the clock gave nothing but zeros, the comparisons above would pass with three equal stamps;
  // this rules that out.
  EXPECT_GE(platform::Now().year, 2000) << "clock not read";
}

TEST(ResponseReader, MissingDateTimeGivesTheCurrentTime) {
  // The record starts with a time in 2001, so keeping the old value would fail the lower bound.
  TRetailPosTransactionResponse r = FilledRecord();
  const std::string before = Stamp(platform::Now());
  r.ReadResponse(Answer("<status>APPROVED</status>"), "transactResponse");
  const std::string after = Stamp(platform::Now());
  EXPECT_GE(Stamp(r.transactionDateTime), before);
  EXPECT_LE(Stamp(r.transactionDateTime), after);
}

TEST(ResponseReader, AdditionalDataEntries) {
  // "Merchant ID" and "Terminal ID" are left out of the lists, but only in this exact spelling:
  // "merchant id" is kept. Other names are matched without regard to case, so "AUTH" replaces
  // "Auth" along with its spelling. An empty value removes an earlier entry, as with "Gone", and
  // adds none, as with "Empty". An entry without a name is kept under an empty one.
  const std::string input = Answer(
      "<status>APPROVED</status>" +
      Entries("merchantAdditionalData",
              Entry("Merchant ID", "M777") + Entry("Terminal ID", "T0001") +
                  Entry("merchant id", "shown") + Entry("Card Type", "VISA") +
                  Entry("Auth", "first") + Entry("Gone", "soon") +
                  Entry("AUTH", "second") + Entry("Gone", "") +
                  "<entry>no name</entry>" + Entry("Empty", "")) +
      Entries("customerAdditionalData", Entry("Card Type", "MASTERCARD") +
                                            Entry("Terminal ID", "T0001") +
                                            Entry("Note", "a &amp; b")));
  TRetailPosTransactionResponse r;
  r.ReadResponse(input, "transactResponse");

  auto lines = [](const NameValueList& list) {
    std::string s;
    for (int i = 0; i < list.Count(); ++i) s += list.Line(i) + "\n";
    return s;
  };
  EXPECT_EQ(lines(r.merchantAdditionalData),
            "merchant id=shown\n"
            "Card Type=VISA\n"
            "AUTH=second\n"
            "=no name\n");
  // The two lists are independent: the customer's "Card Type" does not replace the merchant's
  // VISA.
  EXPECT_EQ(lines(r.customerAdditionalData),
            "Card Type=MASTERCARD\n"
            "Note=a & b\n");
  EXPECT_EQ(r.ResponseCode, "00");
}

// The message is the code, a colon with a blank, and the fault string; missing parts stay empty,
// so an empty fault gives ": ". Finding a fault and reading its text follow different rules. An
// element or attribute of that name below Body makes the answer an error even beside an APPROVED
// status, but the text is taken only from a fault directly under Body.
TEST(ResponseReader, SoapFaults) {
  const struct {
    std::string body;  // the content of Body
    const char* message;
    bool utf16 = false;
  } cases[] = {
      {"<soap:Fault><faultcode>soap:Server</faultcode>"
       "<faultstring>The card was declined by the issuer.</faultstring>"
       "<detail><ns2:error xmlns:ns2=\"urn:x\"><code>E042</code>"
       "<message>x</message></ns2:error></detail></soap:Fault>",
       "E042: The card was declined by the issuer."},
      {"<fault><faultstring>lower case</faultstring><detail><error>"
       "<code>E1</code></error></detail></fault>",
       "E1: lower case"},
      {"<FAULT><FAULTSTRING>upper case</FAULTSTRING><DETAIL><ERROR>"
       "<CODE>E2</CODE></ERROR></DETAIL></FAULT>",
       "E2: upper case"},
      {"<soap:Fault><faultcode>soap:Client</faultcode>"
       "<faultstring>No code here</faultstring></soap:Fault>",
       ": No code here"},
      {"<soap:Fault/>", ": "},
      // Found at any depth, but the message is read directly below Body.
      {"<transactResponse><status>APPROVED</status><Fault>"
       "<faultstring>deep</faultstring></Fault></transactResponse>",
       ": "},
      // Every way a name can stand in the text: an attribute, white space
      // or the end of the text after it, the answer in UTF-16.
      {"<transactResponse fault=\"1\"><status>APPROVED</status>"
       "</transactResponse>",
       ": "},
      {"<soap:Fault\r\n><faultstring>crlf</faultstring></soap:Fault\n>",
       ": crlf"},
      {"<transactResponse><status>APPROVED</status><x\tFAULT\n=''/>"
       "</transactResponse>",
       ": "},
      {"<soap:Fault><faultstring>utf-16</faultstring></soap:Fault>", ": utf-16",
       true},
  };
  for (const auto& c : cases) {
    std::string input =
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
        "envelope/\"><soap:Body>" +
        c.body + "</soap:Body></soap:Envelope>";
    if (c.utf16) {
      // FF FE is the byte order mark of little-endian UTF-16. Adding a zero byte to each character
      // is a full conversion only because the inputs are plain ASCII.
      std::string wide = "\xFF\xFE";
      // The braces build a string of two characters. With parentheses the first argument would be
      // a count, giving that many NULs instead.
      for (char ch : input) wide += std::string{ch, '\0'};
      input = wide;
    }
    TRetailPosTransactionResponse r = FilledRecord();
    r.ReadResponse(input, "transactResponse");
    EXPECT_EQ(r.Status, "ERROR") << input;
    EXPECT_EQ(r.declinedMessage, c.message) << input;
    EXPECT_EQ(r.transactionID, "old") << input;  // no field is read
    // Even the response code keeps its old value, so after an error only the status and the
    // message speak for this answer.
    EXPECT_EQ(r.ResponseCode, "old") << input;
  }
}

// Text that is not XML and a root named "error" both end as DECLINED, whereas a fault ends as
// ERROR. The text inside the error element is not passed on; a fixed message takes its place. For
// the other inputs the wording is left open, but some message must replace the old one.
TEST(ResponseReader, UnusableAnswersBecomeDeclines) {
  const struct {
    const char* input;
    const char* message;  // nullptr: any non-empty message
  } cases[] = {
      {"", nullptr},
      {"Service Unavailable", nullptr},
      {"{\"status\":\"APPROVED\"}", nullptr},
      {"<error><message>Could not load HTTP Client</message></error>",
       "Invalid Response from Server"},
      {"<error/>", "Invalid Response from Server"},
  };
  for (const auto& c : cases) {
    TRetailPosTransactionResponse r = FilledRecord();
    r.ReadResponse(c.input, "transactResponse");
    EXPECT_EQ(r.Status, "DECLINED") << "'" << c.input << "'";
    if (c.message)
      EXPECT_EQ(r.declinedMessage, c.message) << "'" << c.input << "'";
    else
      EXPECT_NE(r.declinedMessage, "old") << "'" << c.input << "'";
    EXPECT_NE(r.declinedMessage, "") << "'" << c.input << "'";
    // The other fields are not cleared, so the transaction number of an earlier read stays in the
    // record.
    EXPECT_EQ(r.transactionID, "old") << "'" << c.input << "'";
  }
}

// Without an Envelope as root and a Body directly under it, the read returns with the record as it
// was, status included. A caller that reuses a record would then see the previous outcome.
TEST(ResponseReader, AnswerWithoutBodyChangesNothing) {
  const char* inputs[] = {
      "<Envelope><Header/></Envelope>",
      "<Error><message>not ours</message></Error>",  // not exactly "error"
      "<Body><transactResponse><status>APPROVED</status></transactResponse>"
      "</Body>",
      "<Other><Envelope><Body/></Envelope></Other>",
  };
  for (const char* input : inputs) {
    TRetailPosTransactionResponse r = FilledRecord();
    r.ReadResponse(input, "transactResponse");
    ExpectUnchanged(r, input);
  }
}

// Envelope and Body are there, so the fields are read, but each of them is looked up under an
// element that does not exist and gets the value of a missing field. This differs from an answer
// without a Body, where the old values stay. The time becomes the current one.
TEST(ResponseReader, WrongResponseElementClearsEveryField) {
  TRetailPosTransactionResponse r = FilledRecord();
  const std::string before = Stamp(platform::Now());
  r.ReadResponse(Answer(kFullFields, "getTransactionStatusResponse"),
                 "transactResponse");
  const std::string after = Stamp(platform::Now());
  EXPECT_EQ(r.transactionID, "");
  EXPECT_EQ(r.merchantID, "");
  EXPECT_EQ(r.terminalID, "");
  EXPECT_EQ(r.RRN, "");
  EXPECT_EQ(r.STAN, "");
  EXPECT_EQ(r.UTI, "");
  EXPECT_EQ(r.Amount, 0);
  EXPECT_EQ(r.amountOther, 0);
  EXPECT_EQ(r.PAN, "");
  EXPECT_EQ(r.authorisationCode, "");
  EXPECT_EQ(r.BatchNumber, "");
  EXPECT_EQ(r.transactionsequenceNr, "");
  EXPECT_EQ(r.Status, "");
  EXPECT_EQ(r.declinedMessage, "");
  EXPECT_FALSE(r.signatureRequired);
  EXPECT_EQ(r.BudgetPeriod, 0);
  EXPECT_GE(Stamp(r.transactionDateTime), before);
  EXPECT_LE(Stamp(r.transactionDateTime), after);
  // Not among the fields read: kept.
  EXPECT_EQ(r.ResponseCode, "old");
  EXPECT_EQ(r.merchantAdditionalData.Count(), 1);
}

namespace {

// Which element a field comes from when the answer's shape is unusual: the
// first match of the path Envelope/Body/<response>/<field> in document order,
// an attribute of the response element before its children, and a fault only
// below the first Body.
TEST(ResponseReader, FieldsFollowThePathInUnusualShapes) {
  // The path is matched as a whole for each field, not tied to the first response element found,
  // so a status missing there can come from a second element or a second Body. For the list, "a"
  // replaces "A" and the empty "b" removes "B", which leaves "a=2". The second list is not read,
  // so "C" does not appear.
  struct Case {
    const char* why;
    const char* answer;
    AnswerContent content;
    const char* status;
    const char* merchantList;  // the merchant entries, joined by "|"
  } cases[] = {
      {"the attribute of the response element wins",
       "<Envelope><Body><transactResponse status=\"ATTR\"><status>EL</status>"
       "</transactResponse></Body></Envelope>",
       AnswerContent::kResponse, "ATTR", ""},
      {"a field missing in the first response element comes from the second",
       "<Envelope><Body><transactResponse/><transactResponse><status>SECOND"
       "</status></transactResponse></Body></Envelope>",
       AnswerContent::kResponse, "SECOND", ""},
      {"a field in the second Body",
       "<Envelope><Body/><Body><transactResponse><status>B2</status>"
       "</transactResponse></Body></Envelope>",
       AnswerContent::kResponse, "B2", ""},
      {"the first of two fields, prefixes stripped, letter case ignored",
       "<Envelope><Body><e:TRANSACTRESPONSE xmlns:e=\"u\"><STATUS> X "
       "</STATUS><status>Y</status></e:TRANSACTRESPONSE></Body></Envelope>",
       AnswerContent::kResponse, "X", ""},
      {"a field nested deeper is not the field",
       "<Envelope><Body><transactResponse><x><status>DEEP</status></x>"
       "</transactResponse></Body></Envelope>",
       AnswerContent::kResponse, "", ""},
      {"the first list, entries of the same name replace in place",
       "<Envelope><Body><transactResponse><merchantAdditionalData><e "
       "name=\"A\">1</e><e name=\"a\">2</e><e name=\"B\">3</e><e name=\"b\"/>"
       "</merchantAdditionalData><merchantAdditionalData><e name=\"C\">4</e>"
       "</merchantAdditionalData></transactResponse></Body></Envelope>",
       AnswerContent::kResponse, "", "a=2"},
      {"an attribute named Fault below Body is a fault",
       "<Envelope><Body><x Fault=\"1\"/><transactResponse><status>A</status>"
       "</transactResponse></Body></Envelope>",
       AnswerContent::kFault, "ERROR", ""},
      {"a Fault outside Body is none",
       "<Envelope Fault=\"x\"><Header><FAULT/></Header><Body>"
       "<transactResponse><status>A</status></transactResponse></Body>"
       "</Envelope>",
       AnswerContent::kResponse, "A", ""},
  };
  for (const Case& c : cases) {
    // A fresh record per case: an empty status in the table then means that none was found, and no
    // entry can come from an earlier case.
    TRetailPosTransactionResponse r;
    r.ReadResponse(c.answer, "transactResponse");
    EXPECT_EQ(r.content, c.content) << c.why;
    EXPECT_EQ(r.Status, c.status) << c.why;
    std::string list;
    // The separator goes before every entry but the first, so an empty list gives an empty string.
    for (int i = 0; i < r.merchantAdditionalData.Count(); ++i)
      list += (i ? "|" : "") + r.merchantAdditionalData.Line(i);
    EXPECT_EQ(list, c.merchantList) << c.why;
  }
}

// Two statuses that say different things leave the answer without one
// outcome; the same word twice is still that word.
TEST(ResponseReader, DifferingStatusesAreFlagged) {
  // Statuses are compared after trimming and without regard to case, and an empty one counts as a
  // different statement. All direct status elements are looked at, not just the first two, but
  // nested ones are not.
  struct Case {
    const char* why;
    std::string inner;
    bool differ;
  } cases[] = {
      {"one status", "<status>APPROVED</status>", false},
      {"declined, then approved",
       "<status>DECLINED</status><status>APPROVED</status>", true},
      {"approved, then empty", "<status>APPROVED</status><status/>", true},
      {"the same word in other case and padding",
       "<status>APPROVED</status><STATUS> approved </STATUS>", false},
      {"three, the last differing",
       "<status>A</status><status>A</status><x:status xmlns:x=\"u\">B"
       "</x:status>",
       true},
      {"a nested status is not the response's",
       "<status>APPROVED</status><x><status>DECLINED</status></x>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    TRetailPosTransactionResponse r;
    r.ReadResponse(Answer(c.inner), "transactResponse");
    // The content is still an ordinary response when the statuses differ. The flag is the only
    // sign, so a caller has to test it in addition to the content.
    EXPECT_EQ(r.content, AnswerContent::kResponse);
    EXPECT_EQ(r.statusesDiffer, c.differ);
  }
}

// Many entries: every one is read, in order, and a later one of the same
// name replaces the earlier in place.
TEST(ResponseReader, ThousandsOfAdditionalDataEntries) {
  // Looking for each name by walking the list would take about 200 million comparisons for 20000
  // entries, so the size also puts the lookup to the test.
  std::string entries;
  for (int i = 0; i < 20000; ++i)
    entries += Entry("Item " + std::to_string(i), std::to_string(i));
  entries += Entry("ITEM 7", "again");
  TRetailPosTransactionResponse r;
  r.ReadResponse(Answer(Entries("merchantAdditionalData", entries)),
                 "transactResponse");
  ASSERT_EQ(r.merchantAdditionalData.Count(), 20000);
  EXPECT_EQ(r.merchantAdditionalData.Line(0), "Item 0=0");
  EXPECT_EQ(r.merchantAdditionalData.Line(7), "ITEM 7=again");
  EXPECT_EQ(r.merchantAdditionalData.Line(19999), "Item 19999=19999");
}

}  // namespace

namespace {

// An answer that is not well-formed XML 1.0 holds no outcome, however much
// of an approval was read before the fault; the controls beside each fault
// are well-formed and read as usual.
TEST(ResponseReader, OnlyWellFormedAnswersHoldAnOutcome) {
  // The status stands before the broken part in the cases built from it, so a reader that stopped
  // at the first error and kept what it had would report an approval.
  const std::string approved = "<status>APPROVED</status>";
  const std::string whole = Answer(approved);
  // Rules differ by place: "]]>" is refused in text but allowed in an attribute, a comment or a
  // processing instruction, and '&' may stand bare in CDATA. After the root only white space,
  // comments and processing instructions may follow. Literals with a NUL pass their length, 12 for
  // "<UTI>\0</UTI>", since they would otherwise end early. Where the declaration is replaced,
  // substr cuts the original off just behind its "?>".
  const struct {
    const char* why;
    std::string answer;
    bool wellFormed;
  } cases[] = {
      {"the usual answer", whole, true},
      {"an undefined entity", Answer(approved + "<UTI>&nbsp;</UTI>"), false},
      {"an escaped ampersand naming it",
       Answer(approved + "<UTI>&amp;nbsp;</UTI>"), true},
      {"a bare ampersand", Answer(approved + "<UTI>a & b</UTI>"), false},
      {"an undefined entity in an attribute",
       Answer(approved + "<x a=\"&nbsp;\"/>"), false},
      {"an entity in upper case", Answer(approved + "<UTI>&AMP;</UTI>"), false},
      {"a reference to an allowed character",
       Answer(approved + "<UTI>&#x9;&#233;&#x1F600;</UTI>"), true},
      {"a reference to a control character",
       Answer(approved + "<UTI>&#1;</UTI>"), false},
      {"a reference to NUL", Answer(approved + "<UTI>&#0;</UTI>"), false},
      {"a control character in a text", Answer(approved + "<UTI>a\x01</UTI>"),
       false},
      {"a control character in an attribute",
       Answer(approved + "<x a=\"\x1F\"/>"), false},
      {"a NUL in a text", Answer(approved + std::string("<UTI>\0</UTI>", 12)),
       false},
      {"a NUL after the root", whole + std::string("\0", 1), false},
      {"]]> in a text", Answer(approved + "<UTI>a]]>b</UTI>"), false},
      {"]]> escaped", Answer(approved + "<UTI>a]]&gt;b</UTI>"), true},
      {"& and ]] in a CDATA section",
       Answer(approved + "<UTI><![CDATA[a & b]]]]></UTI>"), true},
      {"& in a comment and a processing instruction",
       Answer(approved + "<!-- a & b ]]> --><?pi & ]]>?>"), true},
      {"text after the root", whole + "x", false},
      {"a second element after the root", whole + "<Envelope/>", false},
      {"text ending in \">\" after the root", whole + "x>", false},
      {"a CDATA section after the root", whole + "<![CDATA[x]]>", false},
      {"]]> in an attribute value", Answer(approved + "<x a=\"]]>\"/>"), true},
      {"text before the root", "x" + whole, false},
      {"white space, a comment and a PI after the root",
       whole + "\r\n<!-- end --> <?pi x?>\n", true},
      {"a document type declaration",
       "<!DOCTYPE Envelope [<!ELEMENT a (#PCDATA)>]>" +
           whole.substr(whole.find("?>") + 2),
       false},
      {"a declaration without its end",
       "<?xml version=\"1.0\"?x" + whole.substr(whole.find("?>") + 2), false},
      {"an end tag one letter off",
       Answer(approved + "<merchantAdditionalData><e name=\"a\">1</e>"
                         "</merchantAdditionalDatX>"),
       false},
  };
  for (const auto& c : cases) {
    TRetailPosTransactionResponse r;
    r.ReadResponse(c.answer, "transactResponse");
    // A broken answer may be reported as either of two kinds, and the test does not fix which.
    // What matters is that neither is kResponse, so no outcome can be taken from it.
    if (c.wellFormed)
      EXPECT_EQ(r.content, AnswerContent::kResponse) << c.why;
    else
      EXPECT_TRUE(r.content == AnswerContent::kNotWellFormed ||
                  r.content == AnswerContent::kNoXml)
          << c.why << ": " << static_cast<int>(r.content);
  }
}

}  // namespace
