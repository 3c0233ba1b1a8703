// What an answer must be to hold an outcome: a well-formed XML 1.0 document
// without a document type declaration, in one of the encodings the reader
// knows. Every other answer, however much of an approval it shows, holds no
// outcome.
#include <gtest/gtest.h>

#include <string>

#include "switch/transaction_response.h"
#include "xml/soap_document.h"

namespace {

// Serves as the default declaration of Approval; the UTF-16 rows and the DOCTYPE rows pass another
// one, or none, because this text names UTF-8.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// An approval with inner added inside the response element.
std::string Approval(const std::string& inner = "",
                     const std::string& declaration = kDeclaration) {
  // The approving status and the trace number 123456 stand ahead of inner, so an answer spoilt by
  // inner has already shown its whole approval before the spoilt place.
  return declaration +
         "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/"
         "envelope/\"><soapenv:Body><ns2:transactResponse xmlns:ns2=\"urn:k\">"
         "<status>APPROVED</status><systemTraceAuditNumber>123456"
         "</systemTraceAuditNumber>" +
         inner + "</ns2:transactResponse></soapenv:Body></soapenv:Envelope>";
}

// The same text in UTF-16, little-endian with its byte order mark (only
// ASCII in it).
std::string Utf16(const std::string& ascii) {
  // The bytes FF FE are the little-endian byte order mark; a caller that wants UTF-16 without the
  // mark cuts them off with substr(2).
  std::string wide = "\xFF\xFE";
  // Each character becomes its own byte followed by a zero byte, so 'A' turns into 41 00. A
  // two-byte UTF-8 character passed in would come out as two separate characters, hence the ASCII
  // limit.
  for (const char c : ascii) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

// One row of the table: an answer, whether it must be accepted, and the words that name the row
// when an expectation fails.
struct Shape {
  const char* why;
  std::string answer;
  bool outcome;  // read as the approval it shows
};

// Every call parses into a new response object, so no field of one answer can pass for a field of
// the next.
AnswerContent Read(const std::string& answer, std::string* status) {
  TRetailPosTransactionResponse r;
  r.ReadResponse(answer, "transactResponse");
  *status = r.Status;
  return r.content;
}

TEST(XmlReading, OnlyWellFormedAnswersHoldAnOutcome) {
  // The body carries no XML declaration because the DOCTYPE rows put text before it. A declaration
  // is allowed only at the very start, and one in the middle would get the answer refused for a
  // reason other than the DOCTYPE.
  const std::string body = Approval("", "");
  // Each refused row is the same approval with one thing wrong. Two accepted rows look wrong but
  // are not: XML bars ']]>' from character data, not from attribute values, and leading zeros in a
  // character reference do not count, so &#000000065; is 'A'.
  const Shape shapes[] = {
      {"the usual answer", Approval(), true},
      {"two status attributes",
       Approval("<x status=\"APPROVED\" status=\"DECLINED\"/>"), false},
      {"'<' in an attribute value", Approval("<x a=\"1<2\"/>"), false},
      {"'--' inside a comment", Approval("<!-- a -- b -->"), false},
      {"the declaration after a line break", "\n" + Approval(), false},
      {"a declaration without a version",
       Approval("", "<?xml encoding=\"UTF-8\"?>"), false},
      {"utf-16 declared over UTF-8 bytes",
       Approval("", "<?xml version=\"1.0\" encoding=\"utf-16\"?>"), false},
      {"an encoding the reader does not know",
       Approval("", "<?xml version=\"1.0\" encoding=\"x-kestra\"?>"), false},
      {"latin1, which is not the name ISO-8859-1",
       Approval("", "<?xml version=\"1.0\" encoding=\"latin1\"?>"), false},
      {"a byte that is no UTF-8", Approval("<m>a\xFF</m>"), false},
      {"a UTF-8 surrogate", Approval("<m>\xED\xA0\x80</m>"), false},
      {"a name starting with a multiplication sign", Approval("<\xC3\x97x/>"),
       false},
      {"a document type declaration", "<!DOCTYPE Envelope>" + body, false},
      {"an internal entity",
       "<!DOCTYPE Envelope [<!ENTITY s \"APPROVED\">]>" + body, false},
      {"an undefined entity", Approval("<m>&bogus;</m>"), false},
      {"UTF-16: an undefined entity", Utf16(Approval("<m>&bogus;</m>", "")),
       false},
      {"UTF-16: a control character", Utf16(Approval("<m>\x01</m>", "")),
       false},
      {"UTF-16: two status attributes",
       Utf16(Approval("<x status=\"A\" status=\"B\"/>", "")), false},
      // Well-formed, and read.
      {"UTF-16 with its byte order mark", Utf16(Approval("", "")), true},
      {"UTF-16 by its declaration",
       Utf16(Approval("", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>"))
           .substr(2),
       true},
      {"a character reference of nine digits", Approval("<m>&#000000065;</m>"),
       true},
      {"a prefix no declaration binds",
       Approval("<u:batchNumber>7</u:batchNumber>"), true},
      {"ISO-8859-1",
       Approval("<m>caf\xE9</m>",
                "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>"),
       true},
      {"US-ASCII",
       Approval("", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?>"), true},
      {"windows-1252",
       Approval("<m>5\x80</m>",
                "<?xml version=\"1.0\" encoding=\"windows-1252\"?>"),
       true},
      {"']]>' many times in an attribute value",
       Approval("<x a=\"" + std::string(3000, ']') + "]]>]]>\"/>"), true},
      {"many '&' without ';'",
       Approval("<m>" + std::string(5000, '&') + "</m>"), false},
  };
  for (const Shape& s : shapes) {
    std::string status;
    const AnswerContent content = Read(s.answer, &status);
    // An accepted row must give both the content kind and the status, since a well-formed answer
    // whose fields went unread would be no outcome.
    if (s.outcome) {
      EXPECT_EQ(content, AnswerContent::kResponse) << s.why;
      EXPECT_EQ(status, "APPROVED") << s.why;
    } else {
      // Either kind of refusal will do, as the table does not fix which of the two a given fault
      // leads to; the number in the message tells which other kind came back.
      EXPECT_TRUE(content == AnswerContent::kNotWellFormed ||
                  content == AnswerContent::kNoXml)
          << s.why << ": " << static_cast<int>(content);
    }
  }
}

// The texts of a prefixed, encoded answer read as the parser decodes them.
TEST(XmlReading, TextsAsTheParserDecodesThem) {
  // Character 49 is '1', so &#00000049;23 reads as 123. The first two hand-written rows differ
  // only in the root's name, which shows that the root decides whether fields are read. The CDATA
  // row expects 12: the 3 after the section is not part of the value.
  const struct {
    const char* why;
    std::string answer;
    std::string stan;
  } cases[] = {
      {"UTF-16", Utf16(Approval("", "")), "123456"},
      {"a zero-padded reference",
       "<E><Body><transactResponse><status>APPROVED</status>"
       "<systemTraceAuditNumber>&#00000049;23</systemTraceAuditNumber>"
       "</transactResponse></Body></E>",
       ""},  // the root is no Envelope: no field read
      {"a zero-padded reference in an envelope",
       "<Envelope><Body><transactResponse><status>APPROVED</status>"
       "<systemTraceAuditNumber>&#00000049;23</systemTraceAuditNumber>"
       "</transactResponse></Body></Envelope>",
       "123"},
      {"a CDATA section",
       "<Envelope><Body><transactResponse><status>APPROVED</status>"
       "<systemTraceAuditNumber><![CDATA[12]]>3</systemTraceAuditNumber>"
       "</transactResponse></Body></Envelope>",
       "12"},
  };
  for (const auto& c : cases) {
    TRetailPosTransactionResponse r;
    r.ReadResponse(c.answer, "transactResponse");
    // Only the trace number is compared here, so a row can expect an empty one even though its
    // text holds a status of APPROVED.
    EXPECT_EQ(r.STAN, c.stan) << c.why;
  }
}

}  // namespace
