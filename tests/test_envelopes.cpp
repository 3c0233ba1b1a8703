// Request envelopes sent to the switch: the exact bytes of each frame, the
// optional parts, the amount in cents and the escaping of values.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "switch/operations.h"
#include "switch/transaction_request.h"
#include "xml/soap_document.h"

namespace {

// The double blanks after the first namespace and after the Body tag belong to the expected frame.
// The golden tests compare whole strings, so tidying the spacing here makes them fail.
const std::string kTransactStart =
    "<soapenv:Envelope "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"  "
    "xmlns:v2=\"http://v2.retailposintegration.services.kestra.co.za/\"> "
    "<soapenv:Header/> <soapenv:Body>  <v2:transact>";
const std::string kTransactEnd =
    "</v2:transact></soapenv:Body></soapenv:Envelope>";

// The text between the start and end tags of the first element of that name.
std::string ElementText(const std::string& envelope, const std::string& name) {
  // The search text includes the angle brackets, so "transactionId" does not match inside
  // "originalTransactionId", and an element with attributes, such as operator, is reported as
  // absent. In "<amount>1250</amount>" b is 0, the open tag has 8 characters and e is 12, which
  // leaves 12 - 0 - 8 = 4 characters.
  const std::string open = "<" + name + ">";
  const size_t b = envelope.find(open);
  const size_t e = envelope.find("</" + name + ">");
  // A missing element gives "(absent)" and an empty one gives "", so a test that expects "" still
  // fails when the element is left out.
  if (b == std::string::npos || e == std::string::npos) return "(absent)";
  return envelope.substr(b + open.size(), e - b - open.size());
}

bool Contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// Gives nearly every field its own value, so that two swapped fields show up in a golden frame.
// Currency and entry method keep their defaults. Serial number and host address are both set,
// which makes the goldens also show that the serial number wins.
tRetailPosTransactionRequest FullRequest() {
  tRetailPosTransactionRequest r;
  r.amount = 12.5;
  r.amountOther = 3.25;
  r.operatorid = 42;
  r.uniqueid = "PED-U1";
  r.serialnumber = "SN123";
  r.sourceId = "TILL7";
  r.merchantOrderNumber = "ORD-9";
  // A text that is not empty is kept as it stands. An empty one would be replaced by an id from
  // the clock, and the golden frames could not be written down.
  r.set_transactionid("260101120000123");
  r.transactiontype = "Refund";
  r.terminalid = "T0001";
  r.supervisorname = "Sam";
  r.operatorname = "Olive";
  r.devicehostaddress = "10.0.0.5";
  r.supervisorID = "S9";
  r.merchantID = "M777";
  r.shiftid = "SH3";
  return r;
}

}  // namespace

TEST(RequestRecord, StartsWithTheThreeDefaults) {
  tRetailPosTransactionRequest r;
  EXPECT_EQ(r.transactionCurrencyCode, "710");
  EXPECT_EQ(r.entrymethod, "Card");
  EXPECT_EQ(r.transactiontype, "Purchase Goods And Services");
  // The record makes no id of its own on construction; one appears when the setter is called.
  EXPECT_EQ(r.transactionid(), "");
  EXPECT_EQ(r.amount, 0);
  EXPECT_EQ(r.operatorid, 0);
}

TEST(RequestRecord, TransactionIdSetterKeepsTextAndMakesIdFromClock) {
  tRetailPosTransactionRequest r;
  r.set_transactionid(" id with blanks ");
  EXPECT_EQ(r.transactionid(), " id with blanks ");

  // The clock is read on both sides of the setter, so the id's date must match one of the two
  // readings even when the day changes during the call.
  const platform::LocalTime before = platform::Now();
  r.set_transactionid("");
  const platform::LocalTime after = platform::Now();
  const std::string id = r.transactionid();
  // Six digits of date and nine more. A reversal's own id is one digit longer, see the reversal
  // tests.
  ASSERT_EQ(id.size(), 15u) << id;
  EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
  // YYMMDD of the clock (either reading, in case midnight fell between).
  auto day = [](const platform::LocalTime& t) {
    char buf[16];
    // Two digits for each part: 5 January 2026 gives "260105". The remainder by 100 keeps the year
    // to two digits, as in the id.
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.year % 100, t.month,
                  t.day);
    return std::string(buf);
  };
  EXPECT_TRUE(id.substr(0, 6) == day(before) || id.substr(0, 6) == day(after))
      << id;
  // If the clock gave zeros, both readings and the id could agree on a meaningless date and the
  // check above would pass. A plausible year rules that out.
  EXPECT_GE(before.year, 2000) << "clock not read";
}

// Shows which parts survive without a value. Plain elements stay as an empty pair of tags, the
// operator id shows as 0 while the amount 0 becomes empty, and order number, supervisor and device
// group leave no trace.
TEST(TransactEnvelope, FreshRecordGolden) {
  tRetailPosTransactionRequest r;
  EXPECT_EQ(r.BuildTransactEnvelope(),
            kTransactStart +
                "<sourceId></sourceId><transactionId></transactionId>"
                "<operator id=\"0\" name=\"\"/>"
                "<transactionType>Purchase Goods And Services</transactionType>"
                "<amount></amount><merchantId></merchantId>"
                "<terminalId></terminalId><shiftId></shiftId>"
                "<entryMethod>Card</entryMethod>" +
                kTransactEnd);
}

// Fixes the places of the optional parts: order number after amount, supervisor between terminalId
// and shiftId, device group between shiftId and entryMethod. The second amount and the host
// address are set in the record but do not appear.
TEST(TransactEnvelope, EveryFieldSetGolden) {
  const tRetailPosTransactionRequest r = FullRequest();
  EXPECT_EQ(r.BuildTransactEnvelope(),
            kTransactStart +
                "<sourceId>TILL7</sourceId>"
                "<transactionId>260101120000123</transactionId>"
                "<operator id=\"42\" name=\"Olive\"/>"
                "<transactionType>Refund</transactionType>"
                "<amount>1250</amount>"
                "<merchantOrderNumber>ORD-9</merchantOrderNumber>"
                "<merchantId>M777</merchantId><terminalId>T0001</terminalId>"
                "<supervisor id=\"S9\" name=\"Sam\"/>"
                "<shiftId>SH3</shiftId>"
                "<deviceId><serialNumber>SN123</serialNumber>"
                "<uniqueId>PED-U1</uniqueId></deviceId>"
                "<entryMethod>Card</entryMethod>" +
                kTransactEnd);
}

TEST(TransactEnvelope, NegativeOperatorIdKeepsItsSign) {
  tRetailPosTransactionRequest r;
  r.operatorid = -5;
  EXPECT_TRUE(
      Contains(r.BuildTransactEnvelope(), "<operator id=\"-5\" name=\"\"/>"));
}

// The amount is rounded to the nearest cent, not cut off: 0.29 * 100 is slightly below 29 in a
// double, and cutting would give 28. Half a cent goes up, so 0.005 gives "1", while 0.004 rounds
// to nothing and gives the same empty text as 0.
TEST(TransactEnvelope, AmountInCents) {
  const struct {
    double amount;
    const char* cents;
  } cases[] = {
      {0.1, "10"},
      {7, "700"},
      {12.5, "1250"},
      {0, ""},
      {10.006, "1001"},
      {10.004, "1000"},
      {0.29, "29"},
      {0.004, ""},
      {0.005, "1"},
      {19.99, "1999"},
      {1234567.89, "123456789"},
      {99999999.99, "9999999999"},  // beyond 32 bits
  };
  for (const auto& c : cases) {
    tRetailPosTransactionRequest r;
    r.amount = c.amount;
    EXPECT_EQ(ElementText(r.BuildTransactEnvelope(), "amount"), c.cents)
        << "amount " << c.amount;
    // The free function is checked with the same table, so that it and the envelope cannot drift
    // apart.
    EXPECT_EQ(AmountInCents(c.amount), c.cents) << "amount " << c.amount;
  }
}

// The serial number decides the form. With one, serialNumber and uniqueId are both written, even
// if the latter is empty, and the host is ignored. Without one, the host address stands alone.
// With neither, a unique id by itself produces no group.
TEST(TransactEnvelope, DeviceGroupForms) {
  const struct {
    const char* serial;
    const char* unique;
    const char* host;
    const char* group;
  } cases[] = {
      {"SN1", "U1", "10.0.0.5",
       "<deviceId><serialNumber>SN1</serialNumber><uniqueId>U1</uniqueId>"
       "</deviceId>"},
      {"SN1", "", "",
       "<deviceId><serialNumber>SN1</serialNumber><uniqueId></uniqueId>"
       "</deviceId>"},
      {"", "U1", "10.0.0.5",
       "<deviceId><deviceHostAddress>10.0.0.5</deviceHostAddress></deviceId>"},
      {"", "U1", "", ""},
  };
  for (const auto& c : cases) {
    tRetailPosTransactionRequest r;
    r.serialnumber = c.serial;
    r.uniqueid = c.unique;
    r.devicehostaddress = c.host;
    const std::string group = c.group;
    // The neighbours on both sides are part of the search text. With an empty group the match
    // therefore proves that nothing stands between shiftId and entryMethod.
    const std::string expectedTail =
        "<shiftId></shiftId>" + group + "<entryMethod>Card</entryMethod>";
    EXPECT_TRUE(Contains(r.BuildTransactEnvelope(), expectedTail))
        << "serial '" << c.serial << "' host '" << c.host << "'\n"
        << r.BuildTransactEnvelope();
    // The reversal uses the same group but has no shift or entry method, so the group comes last,
    // straight before the closing tag.
    EXPECT_TRUE(
        Contains(BuildReversalEnvelope(r),
                 "<terminalId></terminalId>" + group + "</v2:reversal>"))
        << "serial '" << c.serial << "' host '" << c.host << "'\n"
        << BuildReversalEnvelope(r);
  }
}

// The id decides whether the element is written: an id without a name gives an empty name
// attribute, a name without an id gives nothing. The place differs too, after terminalId in a
// transaction and before merchantId in a reversal.
TEST(TransactEnvelope, SupervisorOnlyWithItsId) {
  const struct {
    const char* id;
    const char* name;
    const char* element;  // empty: no supervisor element
  } cases[] = {
      {"S1", "Sue", "<supervisor id=\"S1\" name=\"Sue\"/>"},
      {"S1", "", "<supervisor id=\"S1\" name=\"\"/>"},
      {"", "Sue", ""},
  };
  for (const auto& c : cases) {
    tRetailPosTransactionRequest r;
    r.supervisorID = c.id;
    r.supervisorname = c.name;
    const std::string element = c.element;
    const std::string transact = r.BuildTransactEnvelope();
    const std::string reversal = BuildReversalEnvelope(r);
    EXPECT_TRUE(
        Contains(transact, "<terminalId></terminalId>" + element + "<shiftId>"))
        << "id '" << c.id << "' name '" << c.name << "'\n"
        << transact;
    EXPECT_TRUE(Contains(reversal,
                         "</originalTransactionId>" + element + "<merchantId>"))
        << "id '" << c.id << "' name '" << c.name << "'\n"
        << reversal;
    // The search for the bare word also catches a supervisor element that turns up in some other
    // place of the frame.
    EXPECT_EQ(Contains(transact, "supervisor"), !element.empty());
    EXPECT_FALSE(Contains(r.BuildStatusEnvelope(), "supervisor"));
  }
}

TEST(TransactEnvelope, OrderNumberOnlyWhenSet) {
  tRetailPosTransactionRequest r;
  EXPECT_FALSE(Contains(r.BuildTransactEnvelope(), "merchantOrderNumber"));
  r.merchantOrderNumber = "A1";
  EXPECT_TRUE(Contains(r.BuildTransactEnvelope(),
                       "<amount></amount><merchantOrderNumber>A1"
                       "</merchantOrderNumber><merchantId>"));
}

// The five predefined entities, in element content and attributes alike; the
// envelope stays well-formed and reads back to the original values.
TEST(TransactEnvelope, EscapesValuesAndStaysWellFormed) {
  // Holds the five characters that need escaping and ends in a blank, which shows further down how
  // attributes and element text differ when read back.
  const std::string nasty = "O'Neil \"Big\" & <Sons> ";
  const std::string escaped = "O&apos;Neil &quot;Big&quot; &amp; &lt;Sons&gt; ";
  tRetailPosTransactionRequest r;
  r.operatorname = nasty;
  r.supervisorID = "S&1";
  r.supervisorname = nasty;
  r.sourceId = nasty;
  r.serialnumber = "SN<&>";
  r.uniqueid = "U\"'";
  const std::string envelope = r.BuildTransactEnvelope();
  EXPECT_TRUE(
      Contains(envelope, "<operator id=\"0\" name=\"" + escaped + "\"/>"))
      << envelope;
  EXPECT_TRUE(Contains(envelope,
                       "<supervisor id=\"S&amp;1\" name=\"" + escaped + "\"/>"))
      << envelope;
  EXPECT_TRUE(Contains(envelope, "<sourceId>" + escaped + "</sourceId>"));
  EXPECT_TRUE(Contains(envelope,
                       "<serialNumber>SN&lt;&amp;&gt;</serialNumber>"
                       "<uniqueId>U&quot;&apos;</uniqueId>"));

  TSoapNativeXMl doc;
  doc.LoadFromText(envelope);
  SoapNode root = doc.RootElement();
  ASSERT_TRUE(root) << envelope;
  // The path leaves out the prefixes soapenv and v2, as the lookup goes by local names.
  SoapNode op = root.FindDescendant("/Envelope/Body/transact/operator");
  ASSERT_TRUE(op) << envelope;
  // An attribute comes back with its trailing blank, unlike the element text below.
  EXPECT_EQ(op.AttributeText("name"), nasty);
  SoapNode source = root.FindDescendant("sourceId");
  ASSERT_TRUE(source);
  // TextValue trims: the trailing blank of the value is not read back.
  EXPECT_EQ(source.TextValue(), "O'Neil \"Big\" & <Sons>");
  SoapNode serial = root.FindDescendant("serialNumber");
  ASSERT_TRUE(serial);
  EXPECT_EQ(serial.TextValue(), "SN<&>");
}

// The value is taken as plain text, so an "&amp;" that is already there is escaped once more and
// reads back as the same five characters.
TEST(XmlElementText, NeverSelfClosing) {
  const struct {
    const char* name;
    const char* value;
    const char* element;
  } cases[] = {
      {"a", "", "<a></a>"},
      {"amount", "1250", "<amount>1250</amount>"},
      {"x", "a&b<c>d\"e'f", "<x>a&amp;b&lt;c&gt;d&quot;e&apos;f</x>"},
      {"x", "&amp;", "<x>&amp;amp;</x>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(XmlElement(c.name, c.value), c.element) << c.value;
}

// The status frame uses the prefix ser, not v2, and puts the operator last instead of after the
// transaction id. The count at the end comes from the parser, so it also shows that the frame is
// well-formed.
TEST(StatusEnvelope, FiveChildrenUnderPrefixSer) {
  const tRetailPosTransactionRequest r = FullRequest();
  EXPECT_EQ(r.BuildStatusEnvelope(),
            "<soapenv:Envelope "
            "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"  "
            "xmlns:ser=\"http://v2.retailposintegration.services.kestra.co.za/"
            "\"> <soapenv:Header/> <soapenv:Body>  "
            "<ser:getTransactionStatus>"
            "<sourceId>TILL7</sourceId>"
            "<transactionId>260101120000123</transactionId>"
            "<merchantId>M777</merchantId><terminalId>T0001</terminalId>"
            "<operator id=\"42\" name=\"Olive\"/>"
            "</ser:getTransactionStatus></soapenv:Body></soapenv:Envelope>");

  TSoapNativeXMl doc;
  doc.LoadFromText(r.BuildStatusEnvelope());
  ASSERT_TRUE(doc.RootElement());
  SoapNode op =
      doc.RootElement().FindDescendant("/Envelope/Body/getTransactionStatus");
  ASSERT_TRUE(op);
  EXPECT_EQ(op.ChildElementCount(), 5);
}

TEST(ReversalEnvelope, GoldenApartFromItsOwnId) {
  const tRetailPosTransactionRequest r = FullRequest();
  std::string envelope = BuildReversalEnvelope(r);
  const std::string id = ElementText(envelope, "transactionId");
  // Must come before the replacement. A missing id would be "(absent)", which is not in the
  // envelope, and replace would throw at the position npos.
  ASSERT_EQ(id.size(), 16u) << envelope;
  // Only the reversal's own id changes from run to run, so it is swapped for a fixed word and the
  // rest can be compared byte for byte.
  envelope.replace(envelope.find(id), id.size(), "ID");
  EXPECT_EQ(envelope,
            "<soapenv:Envelope "
            "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"  "
            "xmlns:v2=\"http://v2.retailposintegration.services.kestra.co.za/"
            "\"> <soapenv:Header/> <soapenv:Body>  <v2:reversal>"
            "<sourceId>TILL7</sourceId><transactionId>ID</transactionId>"
            "<operator id=\"42\" name=\"Olive\"/>"
            "<originalTransactionId>260101120000123</originalTransactionId>"
            "<supervisor id=\"S9\" name=\"Sam\"/>"
            "<merchantId>M777</merchantId><terminalId>T0001</terminalId>"
            "<deviceId><serialNumber>SN123</serialNumber>"
            "<uniqueId>PED-U1</uniqueId></deviceId>"
            "</v2:reversal></soapenv:Body></soapenv:Envelope>");
}

TEST(ReversalEnvelope, EachHasANewIdFromTheClock) {
  const tRetailPosTransactionRequest r = FullRequest();
  const platform::LocalTime now = platform::Now();
  const std::string first =
      ElementText(BuildReversalEnvelope(r), "transactionId");
  // The id has whole seconds; wait for the next one.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const std::string second =
      ElementText(BuildReversalEnvelope(r), "transactionId");
  for (const std::string& id : {first, second}) {
    ASSERT_EQ(id.size(), 16u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    // A reversal id starts with the four-digit year and ends in 99. That makes 16 digits against
    // the 15 of an id from the transaction setter, which has a two-digit year.
    EXPECT_EQ(id.substr(14), "99") << id;
    EXPECT_EQ(id.substr(0, 4), std::to_string(now.year)) << id;
  }
  EXPECT_NE(first, second);
  // Building a reversal leaves the record's own id alone, and the frame names that id as the
  // original one.
  EXPECT_EQ(r.transactionid(), "260101120000123");
  EXPECT_EQ(ElementText(BuildReversalEnvelope(r), "originalTransactionId"),
            "260101120000123");
}

TEST(FixedEnvelopes, DiscoveryGolden) {
  // The spacing differs from kTransactStart: one blank between the namespaces, none after the Body
  // tag, and one before the last closing tag. The constants above can therefore not be reused
  // here.
  const std::string head =
      "<soapenv:Envelope "
      "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:v2=\"http://v2.retailposintegration.services.kestra.co.za/\"> "
      "<soapenv:Header/> <soapenv:Body>";
  EXPECT_EQ(kestra::TerminalListEnvelope(),
            head + "<v2:getTerminalList/></soapenv:Body> </soapenv:Envelope>");
  EXPECT_EQ(kestra::PedDeviceListEnvelope(),
            head + "<v2:getPedDeviceList/></soapenv:Body> </soapenv:Envelope>");
}

TEST(FixedEnvelopes, ReadMediaGolden) {
  const std::string head =
      "<soapenv:Envelope "
      "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
      "xmlns:v2=\"http://v2.retailposintegration.services.kestra.co.za/\"> "
      "<soapenv:Header/> <soapenv:Body><v2:readMedia><deviceId>";
  const std::string tail =
      "</deviceId><readMediaEntryTypeEnum>Mag Stripe</readMediaEntryTypeEnum>"
      "</v2:readMedia></soapenv:Body></soapenv:Envelope>";
  // Both device elements are written even when they are empty, whereas a transaction leaves out
  // the whole device group if it has neither serial number nor host.
  const struct {
    const char* serial;
    const char* unique;
    const char* inner;
  } cases[] = {
      {"SN1", "U1", "<serialNumber>SN1</serialNumber><uniqueId>U1</uniqueId>"},
      {"", "", "<serialNumber></serialNumber><uniqueId></uniqueId>"},
      {"A&B<C", "'\">",
       "<serialNumber>A&amp;B&lt;C</serialNumber>"
       "<uniqueId>&apos;&quot;&gt;</uniqueId>"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kestra::ReadMediaEnvelope(c.serial, c.unique),
              head + c.inner + tail)
        << "serial '" << c.serial << "' uniqueId '" << c.unique << "'";
}
