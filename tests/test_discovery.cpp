// GetKestraSetup end to end: the built module loaded as a POS program loads
// it, asking the switch double for its terminals and PEDs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "switch/operations.h"
#include "tests/support/guarded_pages.h"
#include "tests/support/module_library.h"
#include "tests/support/switch_double.h"
#include "util/text.h"

namespace {

std::string Envelope(const std::string& body) {
  return "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/"
         "envelope/\"><soapenv:Body>" +
         body + "</soapenv:Body></soapenv:Envelope>";
}

// The terminal id is fixed and only the merchant varies, because the merchant is what the tests
// expect from this list.
std::string TerminalList(const std::string& merchant) {
  return Envelope("<ns2:getTerminalListResponse xmlns:ns2=\"" +
                  std::string(kestra::kServiceNamespace) +
                  "\"><terminals><terminalId>T1</terminalId><merchantId>" +
                  merchant +
                  "</merchantId></terminals></ns2:getTerminalListResponse>");
}

std::string PedList(const std::string& peds) {
  return Envelope("<ns2:getPedDeviceListResponse xmlns:ns2=\"" +
                  std::string(kestra::kServiceNamespace) + "\">" + peds +
                  "</ns2:getPedDeviceListResponse>");
}

// The parameters are not in the order of the module's device line. Ped("PED0001", "SN1", "T0001",
// "Counter 1", "true") is expected back as "@@PED0001=T0001|SN1|Counter 1|M100|true": the terminal
// comes before the serial, and the merchant before the online flag, which travels as an attribute.
std::string Ped(const std::string& uniqueId, const std::string& serial,
                const std::string& terminal, const std::string& name,
                const std::string& online,
                const std::string& merchant = "M100") {
  return "<pedDevices isOnline=\"" + online + "\"><deviceId><uniqueId>" +
         uniqueId + "</uniqueId><serialNumber>" + serial +
         "</serialNumber></deviceId><pedHasTerminalParameters><terminalId>" +
         terminal + "</terminalId><merchantId>" + merchant +
         "</merchantId></pedHasTerminalParameters><pedDeviceDetails>"
         "<deviceName>" +
         name + "</deviceName></pedDeviceDetails></pedDevices>";
}

// A PED list entry without terminal parameters or details.
std::string BarePed(const std::string& uniqueId, const std::string& serial) {
  // What is left out shows in the device line: BarePed("PED0009", "SN9") is expected as
  // "@@PED0009=|SN9|Unknown or Offline||". The terminal, merchant and online fields stay empty but
  // keep their separators, and the name gets a text of its own.
  return "<pedDevices><deviceId><uniqueId>" + uniqueId +
         "</uniqueId><serialNumber>" + serial +
         "</serialNumber></deviceId></pedDevices>";
}

const std::string kFault = Envelope(
    "<soapenv:Fault><faultcode>soapenv:Server</faultcode>"
    "<faultstring>Service down</faultstring>"
    "<detail><error><code>E500</code></error></detail></soapenv:Fault>");

// The fault is a well-formed SOAP answer although the status is 500, and the cases expect its body
// to be read and logged.
CannedExchange ServerFault() {
  return Answer(kFault, 500, "Internal Server Error");
}

// The two buffers, prefilled with non-zero bytes and followed by guard bytes
// that the call must never touch.
class SetupBuffers {
 public:
  static constexpr size_t kGuard = 32;
  // Two different bytes, neither of them zero, so that zeroing, leaving alone and running over the
  // end each look different.
  static constexpr char kFill = 'X', kGuardByte = '\x5A';

  SetupBuffers()
      : merchant_(KESTRA_MERCHANT_TEXT_SIZE + kGuard, kGuardByte),
        devices_(KESTRA_DEVICE_LIST_TEXT_SIZE + kGuard, kGuardByte) {
    // The constructor has filled both vectors with the guard byte to the end; this overwrites the
    // part that belongs to the caller and leaves the last kGuard bytes.
    std::fill_n(merchant_.begin(), KESTRA_MERCHANT_TEXT_SIZE, kFill);
    std::fill_n(devices_.begin(), KESTRA_DEVICE_LIST_TEXT_SIZE, kFill);
  }
  char* Merchant() { return merchant_.data(); }
  char* Devices() { return devices_.data(); }

  // Every byte as the caller left it.
  bool Untouched() const {
    // Stricter than an empty text: even a single zero written to either buffer fails this, as the
    // cases without a result require.
    return Prefilled(merchant_, KESTRA_MERCHANT_TEXT_SIZE) &&
           Prefilled(devices_, KESTRA_DEVICE_LIST_TEXT_SIZE);
  }
  std::string MerchantText() const {
    return Text(merchant_, KESTRA_MERCHANT_TEXT_SIZE);
  }
  std::string DeviceText() const {
    return Text(devices_, KESTRA_DEVICE_LIST_TEXT_SIZE);
  }
  // Text, zeros to the end of the size, guard bytes untouched.
  void ExpectWrittenWithinSize() const {
    ExpectWithin(merchant_, KESTRA_MERCHANT_TEXT_SIZE, "MerchantText");
    ExpectWithin(devices_, KESTRA_DEVICE_LIST_TEXT_SIZE, "DeviceListText");
  }

 private:
  static bool Prefilled(const std::vector<char>& b, size_t size) {
    return std::all_of(b.begin(), b.begin() + size,
                       [](char c) { return c == kFill; }) &&
           GuardIntact(b, size);
  }
  static bool GuardIntact(const std::vector<char>& b, size_t size) {
    return std::all_of(b.begin() + size, b.end(),
                       [](char c) { return c == kGuardByte; });
  }
  static std::string Text(const std::vector<char>& b, size_t size) {
    // Bounded by the size, so that an untouched or unended buffer can still be printed in a
    // failure message.
    return std::string(b.data(), strnlen(b.data(), size));
  }
  static void ExpectWithin(const std::vector<char>& b, size_t size,
                           const char* what) {
    // A buffer without a zero gives len == size. The first check then fails, and the second looks
    // at an empty range and passes, so the message names the right fault.
    const size_t len = strnlen(b.data(), size);
    EXPECT_LT(len, size) << what << " holds no terminating zero";
    EXPECT_TRUE(std::all_of(b.begin() + len, b.begin() + size,
                            [](char c) { return c == 0; }))
        << what << " not zeroed behind its text";
    EXPECT_TRUE(GuardIntact(b, size)) << what << " written past its end";
  }

  std::vector<char> merchant_, devices_;
};

// Two lists are compared as one text each, so a missing, extra or misplaced line fails the
// comparison and the output shows both lists in full.
std::string Join(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

class GetKestraSetupTest : public ::testing::Test {
 protected:
  void SetUp() override { StartCase(); }

  // A fresh log folder, an empty double and a module set up for it.
  void StartCase() {
    // The folder must exist before Init() hands its name to the module. Tests with several cases
    // call StartCase() for each, so that neither log lines nor requests of one case are counted in
    // the next.
    logFolder = MakeTestFolder("discovery-log");
    SwitchDouble::Reset();
    Init(SwitchDouble::Host(), SwitchDouble::Port());
  }

  // Kept apart from StartCase() so that a test can point the module at another address and go on
  // with the same log folder.
  void Init(const std::string& host, const std::string& port) {
    ModuleLibrary::Get().InitKestraSetupEx(host.c_str(), port.c_str(), "M1",
                                           "T1", "PED-U1", "PED-S1",
                                           logFolder.c_str(), "");
  }

  bool Call(SetupBuffers& b) {
    return ModuleLibrary::Get().GetKestraSetup(b.Merchant(), b.Devices()) == 1;
  }

  // The discovery's own module log lines, time stamps dropped; traffic
  // lines and the initialisation line are left out.
  std::vector<std::string> DiscoveryLines() const {
    // Only lines beginning with one of these texts are returned. A new log text of the discovery
    // has to be added here, or the tests will not notice it.
    static const char* const kPrefixes[] = {
        "Building Communicators", "Building Streams",
        "Sending Request ",       "Reading Request ",
        "Request Processed ",     "Could not read request",
        "Device Count: "};
    std::vector<std::string> lines;
    const std::string all = ReadFileText(TodaysLogFile(logFolder));
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find("\r\n", start);
      // The last line may lack its line end; it then runs to the end of the text and the loop
      // stops after it.
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(start, end - start);
      // Cuts at the first ": " only. Behind a time stamp, "Device Count: 2" therefore keeps its
      // own colon and still matches its prefix.
      const size_t sep = line.find(": ");
      if (sep != std::string::npos) line = line.substr(sep + 2);
      for (const char* p : kPrefixes)
        if (line.starts_with(p)) {
          lines.push_back(line);
          // A line is taken once, however many prefixes it might match.
          break;
        }
      start = end + 2;
    }
    return lines;
  }

  std::string logFolder;
};

const std::string kTerminals = TerminalList("M100");
const std::string kTwoPeds =
    PedList(Ped("PED0001", "SN1", "T0001", "Counter 1", "true") +
            Ped("PED0002", "SN2", "T0002", "Counter 2", "false"));
// The lines follow one another with no separator but the leading "@@", in the order of the PEDs in
// the answer.
const std::string kTwoPedLines =
    "@@PED0001=T0001|SN1|Counter 1|M100|true"
    "@@PED0002=T0002|SN2|Counter 2|M100|false";

// Scripted answers to the two exchanges and what the caller and the log get.
struct DiscoveryCase {
  const char* name;
  std::vector<CannedExchange> answers;
  // True stands for a return value of 1. It does not mean that anything was found: two unanswered
  // exchanges also give true.
  bool result;
  bool written;  // false: both buffers keep the caller's bytes
  // Compared only when written is true; otherwise the buffers must hold their fill and these two
  // stay empty.
  std::string merchant, devices;
  // 1 where the call must stop after the first answer, otherwise 2.
  size_t requests;
  // An empty list means that the log is not compared for this case.
  std::vector<std::string> log;
};

std::vector<DiscoveryCase> DiscoveryCases() {
  const std::string req1 = kestra::TerminalListEnvelope();
  const std::string req2 = kestra::PedDeviceListEnvelope();
  // The first PED is complete and the second has no uniqueId. One unreadable entry makes the whole
  // call fail, and the good PED before it is not delivered.
  const std::string unreadablePeds =
      PedList(Ped("PED0001", "SN1", "T0001", "Counter 1", "true") +
              "<pedDevices><deviceId><serialNumber>SN9</serialNumber>"
              "</deviceId></pedDevices>");
  // The cases draw a line between two kinds of failure. No answer, or a SOAP fault, counts as an
  // empty list: the second request is still sent and the call returns true. An empty or plain-text
  // first answer, or a PED without uniqueId, ends the call with false and no "Device Count" line.
  // In the log, "Request Processed 1" is followed by the answer but "Request Processed 2" by the
  // request. Buffers are written only when at least one PED was read.
  return {
      {"two PEDs",
       {Answer(kTerminals), Answer(kTwoPeds)},
       true,
       true,
       "M100",
       kTwoPedLines,
       2,
       {"Building Communicators", "Building Streams",
        "Sending Request 1: " + req1, "Reading Request 1: " + kTerminals,
        "Request Processed 1: " + kTerminals, "Sending Request 2: " + req2,
        "Reading Request 2: " + kTwoPeds, "Request Processed 2: " + req2,
        "Device Count: 2"}},
      {"a merchant but no PED",
       {Answer(kTerminals), Answer(PedList(""))},
       true,
       false,
       "",
       "",
       2,
       {"Building Communicators", "Building Streams",
        "Sending Request 1: " + req1, "Reading Request 1: " + kTerminals,
        "Request Processed 1: " + kTerminals, "Sending Request 2: " + req2,
        "Reading Request 2: " + PedList(""), "Request Processed 2: " + req2,
        "Device Count: 0"}},
      {"both exchanges without an answer",
       {NoAnswer(), NoAnswer()},
       true,
       false,
       "",
       "",
       2,
       {"Building Communicators", "Building Streams",
        "Sending Request 1: " + req1, "Could not read request",
        "Sending Request 2: " + req2, "Could not read request",
        "Device Count: 0"}},
      {"first without an answer, PEDs from the second",
       {NoAnswer(), Answer(kTwoPeds)},
       true,
       true,
       "",  // only the terminal list names the merchant

       kTwoPedLines,
       2,
       {"Building Communicators", "Building Streams",
        "Sending Request 1: " + req1, "Could not read request",
        "Sending Request 2: " + req2, "Reading Request 2: " + kTwoPeds,
        "Request Processed 2: " + req2, "Device Count: 2"}},
      {"fault with status 500 to the first",
       {ServerFault(), Answer(kTwoPeds)},
       true,
       true,
       "",  // only the terminal list names the merchant

       kTwoPedLines,
       2,
       {"Building Communicators", "Building Streams",
        "Sending Request 1: " + req1, "Reading Request 1: " + kFault,
        "Request Processed 1: " + kFault, "Sending Request 2: " + req2,
        "Reading Request 2: " + kTwoPeds, "Request Processed 2: " + req2,
        "Device Count: 2"}},
      {"faults to both",
       {ServerFault(), ServerFault()},
       true,
       false,
       "",
       "",
       2,
       {"Building Communicators", "Building Streams",
        "Sending Request 1: " + req1, "Reading Request 1: " + kFault,
        "Request Processed 1: " + kFault, "Sending Request 2: " + req2,
        "Reading Request 2: " + kFault, "Request Processed 2: " + req2,
        "Device Count: 0"}},
      {"empty first answer stops the call",
       {Answer(""), Answer(kTwoPeds)},
       false,
       false,
       "",
       "",
       1,
       {"Building Communicators", "Building Streams",
        "Sending Request 1: " + req1, "Reading Request 1: "}},
      {"plain-text first answer stops the call",
       {Answer("switch says no"), Answer(kTwoPeds)},
       false,
       false,
       "",
       "",
       1,
       {"Building Communicators", "Building Streams",
        "Sending Request 1: " + req1, "Reading Request 1: switch says no"}},
      {"PED without uniqueId stops the call after the second answer",
       {Answer(kTerminals), Answer(unreadablePeds)},
       false,
       false,
       "",
       "",
       2,
       {"Building Communicators", "Building Streams",
        "Sending Request 1: " + req1, "Reading Request 1: " + kTerminals,
        "Request Processed 1: " + kTerminals, "Sending Request 2: " + req2,
        "Reading Request 2: " + unreadablePeds}},
      {"PED list without merchantId empties the merchant",
       {Answer(kTerminals),
        Answer(PedList(BarePed("PED0009", "SN9") +
                       "<pedDevices><deviceId><uniqueId>PED0010"
                       "</uniqueId><serialNumber>SN10"
                       "</serialNumber></deviceId>"
                       "<pedHasTerminalParameters><terminalId>T7"
                       "</terminalId></pedHasTerminalParameters>"
                       "</pedDevices>"))},
       true,
       true,
       "",
       "@@PED0009=|SN9|Unknown or Offline||@@PED0010=T7|SN10|Unknown or "
       "Offline||",
       2,
       {}},
  };
}

}  // namespace

TEST_F(GetKestraSetupTest, AnswersBuffersAndLogLines) {
  for (const DiscoveryCase& c : DiscoveryCases()) {
    SCOPED_TRACE(c.name);
    // SetUp() ran once for the whole test; each case needs its own log and an empty double.
    StartCase();
    // The cases that must stop after one request still queue two answers, so a second request
    // would be answered and show up in the count.
    for (const CannedExchange& e : c.answers) SwitchDouble::Enqueue(e);

    SetupBuffers b;
    EXPECT_EQ(Call(b), c.result);
    if (c.written) {
      // Comes before the text comparisons because it also proves that both buffers were written to
      // their full size.
      b.ExpectWrittenWithinSize();
      EXPECT_EQ(b.MerchantText(), c.merchant);
      EXPECT_EQ(b.DeviceText(), c.devices);
    } else {
      EXPECT_TRUE(b.Untouched()) << "merchant '" << b.MerchantText()
                                 << "' devices '" << b.DeviceText() << "'";
    }
    EXPECT_EQ(SwitchDouble::Requests().size(), c.requests);
    if (!c.log.empty()) {
      // Compares the full sequence, so the order and the number of the lines count as well as
      // their words.
      EXPECT_EQ(Join(DiscoveryLines()), Join(c.log));
    }
  }
}

TEST_F(GetKestraSetupTest, PostsBothFixedRequestsInOrder) {
  SwitchDouble::Enqueue(Answer(kTerminals));
  SwitchDouble::Enqueue(Answer(kTwoPeds));
  SetupBuffers b;
  ASSERT_TRUE(Call(b));

  const std::vector<RecordedRequest> posted = SwitchDouble::Requests();
  // The loop below reads two elements, so a wrong count has to end the test here.
  ASSERT_EQ(posted.size(), 2u);
  // The terminal list is asked for first; the index ties each request to its place.
  const std::string expected[] = {kestra::TerminalListEnvelope(),
                                  kestra::PedDeviceListEnvelope()};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(posted[i].method, "POST");
    EXPECT_EQ(posted[i].path, kestra::kServicePath);
    EXPECT_EQ(posted[i].body, expected[i]);
    EXPECT_NE(
        text::LowerAscii(posted[i].headers).find("content-type: text/xml"),
        std::string::npos)
        << posted[i].headers;
    // Neither request may carry this header, so adding it to the shared posting code would fail
    // here.
    EXPECT_FALSE(posted[i].HasHeader("SOAPAction"));
  }
}

TEST_F(GetKestraSetupTest, SwitchModeListsItsInstallation) {
  // The double's own answers, as an integrator first sees them.
  SetupBuffers b;
  // Nothing is queued, so both answers are the double's own and the texts below must change along
  // with its list of PEDs.
  ASSERT_TRUE(Call(b));
  b.ExpectWrittenWithinSize();
  EXPECT_EQ(b.MerchantText(), "M000123");
  EXPECT_EQ(b.DeviceText(),
            "@@PED0001=T0001|SN80000001|Counter 1|M000123|true"
            "@@PED0002=T0002|SN80000002|Counter 2|M000123|false");
}

TEST_F(GetKestraSetupTest, UnwritableMerchantBufferCostsOnlyThatBuffer) {
  // The merchant buffer runs from a writable page into an inaccessible one.
  GuardedPages pages(GuardedPages::Access::kNone);
  // Without the guarded page the test would have no bad memory to offer, so it ends here.
  ASSERT_TRUE(pages.IsValid());
  SwitchDouble::Enqueue(Answer(kTerminals));
  SwitchDouble::Enqueue(Answer(kTwoPeds));
  SetupBuffers b;
  // The buffer begins half its size before the protected page, so its first half can be written
  // and its second cannot. "M100" itself fits into the first half; it is the zeros up to the full
  // size that run into the protected page. The call must still return 1 and fill the device list.
  EXPECT_EQ(ModuleLibrary::Get().GetKestraSetup(
                pages.Protected() - KESTRA_MERCHANT_TEXT_SIZE / 2, b.Devices()),
            1);
  // The merchant buffer is not looked at, since part of it cannot be read.
  EXPECT_NE(b.DeviceText(), "");
  EXPECT_EQ(SwitchDouble::Requests().size(), 2u);
}

TEST_F(GetKestraSetupTest, LongTextsAreCutToTheBuffers) {
  // Enough PEDs to pass 1,023 characters, cut inside a line.
  std::string peds, lines;
  // The expected text is built beside the input, PED by PED. If Pad() fills to the given width, a
  // line has 114 characters for i below 10 and 115 from there on, 3,440 in all. Eight lines make
  // 912, so 1,023 characters end 111 into the ninth, within its "|true".
  for (int i = 0; i < 30; ++i) {
    const std::string id = "PED" + text::Pad(i, 4);
    const std::string serial = "SERIAL-" + text::Pad(i, 6);
    peds += Ped(id, serial, "TERM" + text::Pad(i, 3),
                "Counter number " + std::to_string(i), "true",
                std::string(60, 'M'));
    lines += "@@" + id + "=TERM" + text::Pad(i, 3) + "|" + serial +
             "|Counter number " + std::to_string(i) + "|" +
             std::string(60, 'M') + "|true";
  }
  // Makes sure that the input really is too long; with fewer PEDs the comparison at the end would
  // no longer test the cut.
  ASSERT_GT(lines.size(), 1024u);
  SwitchDouble::Enqueue(Answer(TerminalList(std::string(60, 'M'))));
  SwitchDouble::Enqueue(Answer(PedList(peds)));

  SetupBuffers b;
  ASSERT_TRUE(Call(b));
  b.ExpectWrittenWithinSize();
  // 49 of the 60 letters, which leaves room for the ending zero. Both lengths here are plain
  // numbers and must follow if the buffer sizes change.
  EXPECT_EQ(b.MerchantText(), std::string(49, 'M'));
  EXPECT_EQ(b.DeviceText(), lines.substr(0, 1023));
}

TEST_F(GetKestraSetupTest, UnreachableSwitchLeavesBuffersAlone) {
  // After DeInit the address is empty, as before any initialisation; a
  // closed port fails the same way. The log folder survives DeInit.
  struct {
    const char* name;
    bool deInit;
  } const cases[] = {{"closed port", false}, {"settings dropped", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartCase();
    // DeInit() follows StartCase(), which has just set the module up, so the settings are there to
    // be dropped and the log folder is already known.
    if (c.deInit)
      ModuleLibrary::Get().DeInit();
    else
      Init("127.0.0.1", "1");
    SetupBuffers b;
    // An unreachable switch is not a failed call: it returns true, and the untouched buffers are
    // the caller's only sign.
    EXPECT_TRUE(Call(b));
    EXPECT_TRUE(b.Untouched());
    const std::vector<std::string> lines = DiscoveryLines();
    // Two lines, because the second request is tried even after the first found no switch.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Could not read request"),
              2)
        << Join(lines);
    // lines.back() on an empty list would be undefined, so the test stops first.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "Device Count: 0");
    // Confirms that the calls failed for want of a connection and did not reach the double at its
    // old address.
    EXPECT_TRUE(SwitchDouble::Requests().empty());
  }
}
