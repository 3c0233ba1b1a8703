// Reading the answers to getTerminalList and getPedDeviceList into the
// merchant identifier and one line per PED.
#include <gtest/gtest.h>

#include <string>

#include "switch/setup_information.h"

namespace {

// Puts the given markup directly below the SOAP Body. That position matters: the "list deeper than
// Body" case below shows that a response element inside a further wrapper is not read.
std::string Envelope(const std::string& body) {
  return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/"
         "envelope/\"><soapenv:Body>" +
         body + "</soapenv:Body></soapenv:Envelope>";
}

// Builds a getTerminalList answer from ready-made terminals elements. The ns2 prefix is there on
// purpose, since the response has to be recognised by its plain name.
// TerminalListWinsOverAPedListInTheSameAnswer uses the same names without a prefix.
std::string TerminalList(const std::string& inner) {
  return Envelope("<ns2:getTerminalListResponse xmlns:ns2=\"urn:kestra\">" +
                  inner + "</ns2:getTerminalListResponse>");
}

// The counterpart for PED lists. The inner markup becomes the direct children of the response,
// which is where pedDevices elements are looked for.
std::string PedList(const std::string& inner) {
  return Envelope("<ns2:getPedDeviceListResponse xmlns:ns2=\"urn:kestra\">" +
                  inner + "</ns2:getPedDeviceListResponse>");
}

// One pedDevices element with every part.
std::string Ped(const std::string& uniqueId, const std::string& serial,
                const std::string& terminal = "T1",
                const std::string& merchant = "M1",
                const std::string& name = "Counter 1",
                const std::string& online = "true") {
  // The values go into the markup unescaped, so they must not contain characters such as < or &.
  // An empty online value still writes the attribute, as isOnline="".
  return "<pedDevices isOnline=\"" + online + "\"><deviceId><uniqueId>" +
         uniqueId + "</uniqueId><serialNumber>" + serial +
         "</serialNumber></deviceId><pedHasTerminalParameters><terminalId>" +
         terminal + "</terminalId><merchantId>" + merchant +
         "</merchantId></pedHasTerminalParameters><pedDeviceDetails>"
         "<deviceName>" +
         name + "</deviceName></pedDeviceDetails></pedDevices>";
}

// Joins the entries in index order, each ended by a line break, so one comparison checks count,
// order and content. An entry reads
// uniqueId=terminalId|serialNumber|deviceName|merchantId|isOnline, and no entries give an empty
// string.
std::string Lines(const TKestraSetupInformation& info) {
  std::string s;
  for (int i = 0; i < info.DeviceCount(); ++i) s += info.DeviceEntry(i) + "\n";
  return s;
}

}  // namespace

TEST(SetupInformation, StartsEmpty) {
  TKestraSetupInformation info;
  EXPECT_EQ(info.MerchantId, "");
  EXPECT_EQ(info.DeviceCount(), 0);
}

// The identifier is the first merchantId found below a terminals element, with blanks trimmed. In
// the second case the first terminals element has none, so the search goes on to M2, and M3 no
// longer changes it.
TEST(SetupInformation, TerminalListNamesTheMerchant) {
  const struct {
    std::string answer;
    const char* merchant;
  } cases[] = {
      {TerminalList("<terminals><terminalId>T1</terminalId>"
                    "<merchantId> M777 </merchantId></terminals>"),
       "M777"},
      {TerminalList("<terminals><terminalId>T1</terminalId></terminals>"
                    "<terminals><merchantId>M2</merchantId></terminals>"
                    "<terminals><merchantId>M3</merchantId></terminals>"),
       "M2"},
      {TerminalList("<terminals><terminalId>T1</terminalId></terminals>"), ""},
      // A merchantId elsewhere in the answer does not count.
      {TerminalList("<other><merchantId>X</merchantId></other>"), ""},
  };
  for (const auto& c : cases) {
    TKestraSetupInformation info;
    // The preset value shows that a terminal list without a usable merchantId empties the
    // identifier instead of leaving the old one, while the read still succeeds.
    info.MerchantId = "before";
    EXPECT_TRUE(info.ReadSetupResponse(c.answer)) << c.answer;
    EXPECT_EQ(info.MerchantId, c.merchant) << c.answer;
    EXPECT_EQ(info.DeviceCount(), 0) << c.answer;
  }
}

TEST(SetupInformation, ThreePedsInAnswerOrder) {
  TKestraSetupInformation info;
  // The terminal list is read first so that the PED list after it has a merchant it could disturb.
  ASSERT_TRUE(info.ReadSetupResponse(
      TerminalList("<terminals><merchantId>M777</merchantId></terminals>")));
  ASSERT_TRUE(info.ReadSetupResponse(
      PedList(Ped("U1", "S1") + Ped("U2", "S2", "T2", "M2", "Back", "false") +
              Ped("U3", "S3", "T3", "M3", "Side", ""))));
  // The PEDs carry M1, M2 and M3, but these go only into their own lines. The merchant from the
  // terminal list stays.
  EXPECT_EQ(info.MerchantId, "M777");
  // The third PED has an empty isOnline, so its line ends with the bare separator.
  EXPECT_EQ(Lines(info),
            "U1=T1|S1|Counter 1|M1|true\n"
            "U2=T2|S2|Back|M2|false\n"
            "U3=T3|S3|Side|M3|\n");
}

// A repeated uniqueId replaces the earlier line in place. PED-A comes third in the answer but
// takes over the first position, together with its own spelling and all its new values, and OTHER
// stays second.
TEST(SetupInformation, UniqueIdsDifferingInCaseShareOneLine) {
  TKestraSetupInformation info;
  ASSERT_TRUE(info.ReadSetupResponse(
      PedList(Ped("ped-a", "S1") + Ped("OTHER", "S9") +
              Ped("PED-A", "S2", "T2", "M2", "Second", "false"))));
  EXPECT_EQ(Lines(info),
            "PED-A=T2|S2|Second|M2|false\n"
            "OTHER=T1|S9|Counter 1|M1|true\n");
}

// Reading a second PED list does not clear the first, so two different uniqueIds give two lines.
TEST(SetupInformation, LaterAnswersAddToWhatIsHeld) {
  TKestraSetupInformation info;
  ASSERT_TRUE(info.ReadSetupResponse(PedList(Ped("U1", "S1"))));
  ASSERT_TRUE(info.ReadSetupResponse(PedList(Ped("U2", "S2"))));
  EXPECT_EQ(info.DeviceCount(), 2);
}

// Only uniqueId and serialNumber are required. A missing deviceName gives "Unknown or Offline",
// but one that is present and empty stays empty. An empty uniqueId is accepted too and gives a
// line starting with "=". The attribute name is matched in any case, and its value is copied as it
// stands, as "yes" shows.
TEST(SetupInformation, OptionalPartsMissing) {
  const struct {
    std::string ped;
    const char* line;
    const char* merchantAfter;  // MerchantId was "M777" before
  } cases[] = {
      {"<pedDevices><deviceId><uniqueId>U</uniqueId>"
       "<serialNumber>S</serialNumber></deviceId></pedDevices>",
       "U=|S|Unknown or Offline||", "M777"},
      {"<pedDevices isOnline=\"true\"><deviceId><uniqueId>U</uniqueId>"
       "<serialNumber>S</serialNumber></deviceId><pedHasTerminalParameters>"
       "<terminalId>T</terminalId></pedHasTerminalParameters>"
       "<pedDeviceDetails><deviceName>N</deviceName></pedDeviceDetails>"
       "</pedDevices>",
       "U=T|S|N||true", ""},
      {"<pedDevices><deviceId><uniqueId>U</uniqueId>"
       "<serialNumber>S</serialNumber></deviceId><pedHasTerminalParameters>"
       "<merchantId>M</merchantId></pedHasTerminalParameters>"
       "<pedDeviceDetails/></pedDevices>",
       "U=|S|Unknown or Offline|M|", "M777"},
      {"<pedDevices><deviceId><uniqueId>U</uniqueId>"
       "<serialNumber>S</serialNumber></deviceId><pedDeviceDetails>"
       "<deviceName></deviceName></pedDeviceDetails></pedDevices>",
       "U=|S|||", "M777"},
      {"<pedDevices ISONLINE=\"yes\"><deviceId><uniqueId></uniqueId>"
       "<serialNumber>S</serialNumber></deviceId></pedDevices>",
       "=|S|Unknown or Offline||yes", "M777"},
      // The online state is read from the attribute only.
      {"<pedDevices><isOnline>true</isOnline><deviceId><uniqueId>U</uniqueId>"
       "<serialNumber>S</serialNumber></deviceId></pedDevices>",
       "U=|S|Unknown or Offline||", "M777"},
  };
  for (const auto& c : cases) {
    TKestraSetupInformation info;
    // Set beforehand to tell apart the one case that changes it: a PED with a terminalId but no
    // merchantId empties MerchantId. Having neither, or only a merchantId, leaves it alone.
    info.MerchantId = "M777";
    const std::string answer = PedList(c.ped);
    EXPECT_TRUE(info.ReadSetupResponse(answer)) << answer;
    EXPECT_EQ(Lines(info), std::string(c.line) + "\n") << answer;
    EXPECT_EQ(info.MerchantId, c.merchantAfter) << answer;
  }
}

// U2 has no terminal parameters, details or attribute. If values were carried over from the PED
// before, its line would show T1, Counter 1, M1 and true.
TEST(SetupInformation, EachPedStartsWithEmptyFields) {
  TKestraSetupInformation info;
  ASSERT_TRUE(info.ReadSetupResponse(
      PedList(Ped("U1", "S1") +
              "<pedDevices><deviceId><uniqueId>U2</uniqueId><serialNumber>S2"
              "</serialNumber></deviceId></pedDevices>")));
  EXPECT_EQ(Lines(info),
            "U1=T1|S1|Counter 1|M1|true\n"
            "U2=|S2|Unknown or Offline||\n");
}

TEST(SetupInformation, OnlyChildrenNamedExactlyPedDevicesCount) {
  TKestraSetupInformation info;
  // Holds both required identifiers, so a wrongly accepted PedDevices or peddevices element would
  // show up as a line for X instead of failing the read.
  const std::string other =
      "<deviceId><uniqueId>X</uniqueId><serialNumber>SX</serialNumber>"
      "</deviceId>";
  ASSERT_TRUE(info.ReadSetupResponse(
      PedList("<PedDevices>" + other + "</PedDevices><peddevices>" + other +
              "</peddevices><status>OK</status>" + Ped("U1", "S1"))));
  EXPECT_EQ(Lines(info), "U1=T1|S1|Counter 1|M1|true\n");
}

// In contrast to the pedDevices element itself, whose name must match exactly, the names below it
// and its attribute are found in any case.
TEST(SetupInformation, SearchesBelowAPedIgnoreCase) {
  TKestraSetupInformation info;
  ASSERT_TRUE(info.ReadSetupResponse(
      PedList("<pedDevices isonline=\"1\"><DEVICEID><UniqueID>U</UniqueID>"
              "<SERIALNUMBER>S</SERIALNUMBER></DEVICEID>"
              "<PedDeviceDetails><DeviceName>N</DeviceName></PedDeviceDetails>"
              "</pedDevices>")));
  EXPECT_EQ(Lines(info), "U=|S|N||1\n");
}

// A SOAP fault, an empty Body and the response to another request all count as read: the result is
// true, so it does not tell the caller that a list was found.
TEST(SetupInformation, AnswersWithNeitherResponseAreReadWithoutEffect) {
  const std::string answers[] = {
      Envelope("<soapenv:Fault><faultcode>soapenv:Server</faultcode>"
               "<faultstring>Switch offline</faultstring></soapenv:Fault>"),
      Envelope(""),
      Envelope("<ns2:readMediaResponse xmlns:ns2=\"urn:k\"/>"),
  };
  for (const std::string& answer : answers) {
    TKestraSetupInformation info;
    info.MerchantId = "M777";
    // Fills the object first, because only held data can show that the next answer leaves it
    // untouched.
    ASSERT_TRUE(info.ReadSetupResponse(PedList(Ped("U1", "S1"))));
    EXPECT_TRUE(info.ReadSetupResponse(answer)) << answer;
    EXPECT_EQ(info.MerchantId, "M777") << answer;
    EXPECT_EQ(Lines(info), "U1=T1|S1|Counter 1|M1|true\n") << answer;
  }
}

// The PED list stands first in the Body, so document order does not decide. Once a terminal list
// is found, the PED list beside it is not read at all and U1 gets no line.
TEST(SetupInformation, TerminalListWinsOverAPedListInTheSameAnswer) {
  TKestraSetupInformation info;
  ASSERT_TRUE(info.ReadSetupResponse(Envelope(
      "<getPedDeviceListResponse>" + Ped("U1", "S1") +
      "</getPedDeviceListResponse><getTerminalListResponse><terminals>"
      "<merchantId>M9</merchantId></terminals></getTerminalListResponse>")));
  EXPECT_EQ(info.MerchantId, "M9");
  EXPECT_EQ(info.DeviceCount(), 0);
}

// The read fails when there is no Body, when the Body has content but no response directly inside
// it as in the wrapper case, or when a PED lacks deviceId, uniqueId or serialNumber. Identifiers
// placed outside deviceId do not count.
TEST(SetupInformation, UnreadableAnswers) {
  const std::string noSerial =
      "<pedDevices><deviceId><uniqueId>U2</uniqueId></deviceId></pedDevices>";
  const struct {
    const char* what;
    std::string answer;
    // A failed read is not rolled back: PEDs before the faulty one keep their lines, and those
    // after it are not reached. So U1 is kept when it precedes the PED without a serialNumber, but
    // is missing when it follows the one without a uniqueId.
    const char* linesKept;
  } cases[] = {
      {"empty text", "", ""},
      {"plain words", "Service Unavailable", ""},
      {"no Body",
       "<soapenv:Envelope xmlns:soapenv=\"urn:s\"><soapenv:Header/>"
       "</soapenv:Envelope>",
       ""},
      {"communicator error",
       "<error><message>Could not connect</message>"
       "</error>",
       ""},
      {"missing serialNumber", PedList(Ped("U1", "S1") + noSerial),
       "U1=T1|S1|Counter 1|M1|true\n"},
      {"missing uniqueId",
       PedList("<pedDevices><deviceId><serialNumber>S</serialNumber>"
               "</deviceId></pedDevices>" +
               Ped("U1", "S1")),
       ""},
      {"missing deviceId",
       PedList("<pedDevices><uniqueId>U</uniqueId>"
               "<serialNumber>S</serialNumber></pedDevices>"),
       ""},
      {"list deeper than Body",
       Envelope("<wrapper><getPedDeviceListResponse>" + Ped("U1", "S1") +
                "</getPedDeviceListResponse></wrapper>"),
       ""},
  };
  for (const auto& c : cases) {
    TKestraSetupInformation info;
    info.MerchantId = "M777";
    EXPECT_FALSE(info.ReadSetupResponse(c.answer)) << c.what;
    EXPECT_EQ(Lines(info), c.linesKept) << c.what;
    // Whatever made the read fail, the merchant known before it must survive.
    EXPECT_EQ(info.MerchantId, "M777") << c.what;
  }
}
