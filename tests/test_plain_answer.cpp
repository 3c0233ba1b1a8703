// The usual answer read straight from its text: which answers take that way,
// and that they come out exactly as the document tree reads them.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "switch/plain_answer.h"
#include "switch/transaction_response.h"
#include "tests/support/response_compare.h"

namespace {

// TakenPlain passes {2, 3} along with this array: those are the positions of the two
// AdditionalData names, counted from 0. A name put in before them, or a new order, needs that pair
// changed too.
constexpr std::string_view kFields[] = {"transactionId", "status",
                                        "merchantAdditionalData",
                                        "customerAdditionalData", "UTI"};

// Counts what reaches the sink.
struct Counting : plain_answer::EntrySink {
  int entries = 0;
  void Expect(int, size_t) override {}
  void Take(int, std::string_view, std::string_view) override { ++entries; }
};

// Reports just whether Read took the answer, and drops what it found. The values are checked
// elsewhere, by comparing whole records, so a true here says nothing about whether they are right.
bool TakenPlain(const std::string& answer, const std::string& element) {
  const plain_answer::Wanted wanted{
      element, kFields, std::size(kFields), {2, 3}};
  plain_answer::Found found;
  Counting sink;
  return plain_answer::Read(answer, wanted, &found, &sink);
}

// The body goes in straight under soap:Body, so the caller brings the response element along.
// Cases about the envelope itself, such as a fault in the Header or another root, write theirs out
// by hand.
std::string Envelope(const std::string& body) {
  return "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/"
         "envelope/\"><soap:Body>" +
         body + "</soap:Body></soap:Envelope>";
}

// The element carries the prefix ns2 while the tests ask for plain "transactResponse", so the
// cases built here also need names to be matched without their prefix. The case "cut short" keeps
// 90 characters of this text: 70 for the Envelope tag, 11 for the Body tag, and then "<ns2:tran",
// which ends inside a start tag.
std::string Response(const std::string& inner) {
  return Envelope("<ns2:transactResponse xmlns:ns2=\"urn:kestra\">" + inner +
                  "</ns2:transactResponse>");
}

// Entries on which two readers could easily differ: "Card" and "card", a name given again with no
// value, an entry without a name, an empty tag, an attribute spelled NAME, blanks around a value,
// and "Response Code" in both lists. No outcome is written down here; the tree's reading is the
// measure.
const std::string kLists =
    "<merchantAdditionalData><data name=\"Card\">VISA</data>"
    "<data name=\"card\">AMEX</data><data name=\"Gone\">x</data>"
    "<data name=\"Gone\"></data><data>no name</data><data name=\"Empty\"/>"
    "<data name=\"Response Code\">05</data><data name=\"Merchant ID\">M1"
    "</data><data NAME=\"Upper\" kind=\"k\">u</data></merchantAdditionalData>"
    "<customerAdditionalData>\r\n  <data name=\"Response Code\"> 00 </data>"
    "\r\n  <data name=\"Terminal ID\">T1</data>\r\n</customerAdditionalData>";

// Nested(2) gives "<n><n>x</n></n>". In the table it stands inside four more elements (Envelope,
// Body, the response and "other"), so depth 40 makes 44 levels, which are still read plain, and
// depth 100 makes 104, which are not.
std::string Nested(int depth) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<n>";
    close += "</n>";
  }
  return open + "x" + close;
}

// Names start over after count / 2 + 1 entries: with 5000 there are 2501 names, and entry 2501 is
// "Item 0" again with a new value. The + 1 keeps the divisor from being 0 when count is 1.
std::string ManyEntries(int count) {
  std::string entries;
  for (int i = 0; i < count; ++i)
    entries += "<data name=\"Item " + std::to_string(i % (count / 2 + 1)) +
               "\">value " + std::to_string(i) + "</data>";
  return "<merchantAdditionalData>" + entries + "</merchantAdditionalData>";
}

// A false in the last column is no failure. Such an answer must still give the same record as the
// tree; the column just pins down which way it was read, so that a reader which gave up on
// everything would not pass.
TEST(PlainAnswer, ReadersAgreeOnEveryShape) {
  const struct {
    const char* what;
    // A std::string and not a char pointer, because one case has a NUL in its declaration. That
    // one is built with its length of 22 bytes; taken as a C string it would end at the NUL.
    std::string answer;
    bool plain;  // read straight from the text
  } cases[] = {
      {"fields and lists",
       Response("<transactionId>T1</transactionId><status>APPROVED</status>"
                "<UTI>0f8fad5b-d9cb-469f-a165-70867728950e</UTI>" +
                kLists),
       true},
      {"declaration, header, line breaks and spaces",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<S:Envelope "
       "xmlns:S=\"urn:s\">\r\n <S:Header><a b='1'/></S:Header>\r\n <S:Body>"
       "\r\n  <transactResponse>\r\n   <status>\t APPROVED \r\n</status>\r\n"
       "  </transactResponse>\r\n </S:Body>\r\n</S:Envelope>\r\n",
       true},
      {"fields out of order, in other letter case",
       Response("<transactionId>T2</transactionId><STATUS>DECLINED</STATUS>" +
                kLists),
       true},
      // What two of a field mean together is the document reader's to judge.
      {"a field twice, in other letter case",
       Response("<STATUS>DECLINED</STATUS><transactionId>T2</transactionId>"
                "<status>APPROVED</status><Status>x</Status>" +
                kLists),
       false},
      {"a list twice", Response("<status>APPROVED</status>" + kLists + kLists),
       false},
      {"unknown elements, nested and empty",
       Response("<other a=\"1\"><deep><deeper>x</deeper></deep><e/></other>"
                "<status/><transactionId></transactionId>"),
       true},
      {"an empty response element", Envelope("<transactResponse/>"), true},
      {"thousands of entries, names repeated",
       Response("<status>APPROVED</status>" + ManyEntries(5000)), true},
      {"entries of other shapes after the usual one",
       Response("<merchantAdditionalData><data name=\"a\">1</data>"
                "<data  name=\"b\">2</data><data name='c'>3</data>"
                "<data name=\"d\" x=\"y\">4</data><data x=\"y\" name=\"e\">5"
                "</data><data name=\"f\" >6</data><item name=\"g\">7</item>"
                "<data name=\"h\"> 8 </data><data name=\"i\">a>b</data>"
                "<data name=\"j\"></data><data name=\"k\">\t</data>"
                "<data name=\"l\"/><data name=\"m\">13</data>"
                "</merchantAdditionalData>"),
       true},
      {"an entry's end tag with a space",
       Response("<merchantAdditionalData><data name=\"a\">1</data>"
                "<data name=\"b\">2</data ></merchantAdditionalData>"),
       false},
      {"elements nested deeper than the reader keeps track of",
       Response("<status>A</status><other>" + Nested(100) + "</other>"), false},
      {"nested deep, but not too deep",
       Response("<other>" + Nested(40) + "</other>"), true},
      {"a field holding an element",
       Response("<status>APP<b>R</b>OVED</status>"), false},
      {"an entry holding an element",
       Response("<merchantAdditionalData><data name=\"a\">1<i/></data>"
                "</merchantAdditionalData>"),
       false},
      {"an attribute on the response element",
       Envelope("<transactResponse status=\"APPROVED\"/>"), false},
      {"an entity", Response("<status>A&amp;B</status>"), false},
      {"a CDATA section", Response("<status><![CDATA[APPROVED]]></status>"),
       false},
      {"a comment", Response("<!--c--><status>APPROVED</status>"), false},
      {"a processing instruction", Response("<?pi x?><status>A</status>"),
       false},
      {"text that is not ASCII", Response("<status>caf\xc3\xa9</status>"),
       false},
      {"a control character", Response("<status>A\x01</status>"), false},
      {"a NUL in the declaration",
       std::string("<?xml version=\"1.0\0\"?>", 22) +
           Response("<status>APPROVED</status>"),
       false},
      {"a fault",
       Envelope("<soap:Fault><faultstring>no</faultstring></soap:Fault>"),
       false},
      {"an attribute named like a fault",
       Response("<merchantAdditionalData><data name=\"a\" FAULT=\"1\">1"
                "</data></merchantAdditionalData>"),
       false},
      {"a fault deep in another element",
       Response("<other><x:fault xmlns:x=\"urn:x\"/></other>"), false},
      {"a fault outside the Body",
       "<Envelope><Header><Fault/></Header><Body><transactResponse>"
       "<status>A</status></transactResponse></Body></Envelope>",
       false},
      {"names that only end like a fault",
       Response("<status>A</status><defaults/><xfault/>"), true},
      {"two bodies",
       "<Envelope><Body><transactResponse><status>A</status>"
       "</transactResponse></Body><Body/></Envelope>",
       false},
      {"two response elements",
       Envelope("<transactResponse><status>A</status></transactResponse>"
                "<transactResponse/>"),
       false},
      {"no response element", Envelope("<otherResponse/>"), false},
      {"another root", "<Other><Body><transactResponse/></Body></Other>",
       false},
      {"cut short", Response("<status>APPROVED</status>").substr(0, 90), false},
      {"an end tag that does not match",
       Envelope("<transactResponse><status>A</Status></transactResponse>"),
       false},
      {"text after the root", Response("") + "x", false},
      {"an end tag with a space",
       Envelope("<transactResponse></transactResponse >"), false},
      {"an attribute without a value",
       Envelope("<transactResponse><data name>1</data></transactResponse>"),
       false},
      {"attributes not apart",
       Response("<merchantAdditionalData><data name=\"a\"x=\"1\">1</data>"
                "</merchantAdditionalData>"),
       false},
  };
  for (const auto& c : cases) {
    // The second name is missing from nearly all of the answers, so both ways must also agree on a
    // response that is not there. In the case "no response element" it is the other way round, and
    // "otherResponse" is the one present.
    for (const char* element : {"transactResponse", "otherResponse"}) {
      // New records for each reading. A record that already holds entries goes through the tree,
      // so reusing one would leave the direct way untested from then on.
      TRetailPosTransactionResponse read, tree;
      read.ReadResponse(c.answer, element);
      // The reference: it goes to the document tree without trying the text first, whereas
      // ReadResponse picks the way itself.
      tree.ReadResponseTree(c.answer, element);
      EXPECT_EQ(ResponseDifference(read, tree), "")
          << c.what << ", " << element;
    }
    // Asked once for each case, outside the loop over names, since the expected column holds for
    // "transactResponse" alone.
    EXPECT_EQ(TakenPlain(c.answer, "transactResponse"), c.plain) << c.what;
  }
}

// The lists are filled as the text is read: an answer found not to be plain
// part way leaves nothing of its first entries behind.
TEST(PlainAnswer, EntriesOfAnAnswerGivenUpOnAreNotKept) {
  // The order matters: the entity in the status comes after both entries, so they have been handed
  // over by the time the direct reader has to give up. With the status in front there would be
  // nothing to take back.
  const std::string answer = Response(
      "<merchantAdditionalData><data name=\"a\">1</data><data name=\"b\">2"
      "</data></merchantAdditionalData><status>A&amp;B</status>");
  TRetailPosTransactionResponse r;
  r.ReadResponse(answer, "transactResponse");
  ASSERT_EQ(r.merchantAdditionalData.Count(), 2);
  EXPECT_EQ(r.merchantAdditionalData.Line(0), "a=1");
  EXPECT_EQ(r.merchantAdditionalData.Line(1), "b=2");
  // The decoded "&" shows that the answer was in fact read again through the tree, as the direct
  // reader takes no entities.
  EXPECT_EQ(r.Status, "A&B");
}

// A record that already holds entries is read through the tree, which adds
// to them as before.
TEST(PlainAnswer, EntriesAlreadyHeldAreKept) {
  TRetailPosTransactionResponse r;
  // The same fields and lists are read plain into an empty record, so this one entry is what sends
  // the reading through the tree.
  r.merchantAdditionalData.Set("Kept", "yes");
  r.ReadResponse(Response("<status>APPROVED</status>" + kLists),
                 "transactResponse");
  // Still the first line: the entries of the answer come behind it and do not push it out.
  EXPECT_EQ(r.merchantAdditionalData.Line(0), "Kept=yes");
  EXPECT_EQ(r.Status, "APPROVED");
}

}  // namespace
