// ReadCardDetails end to end: the built module loaded as a POS program loads
// it, reading a card through the switch double.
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
  return "<S:Envelope xmlns:S=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<S:Body>" +
         body + "</S:Body></S:Envelope>";
}

// The ns2 prefix is declared on the response element, so inner may use it too, as the case with
// <ns2:track3> does.
std::string ReadMediaAnswer(const std::string& inner) {
  return Envelope("<ns2:readMediaResponse xmlns:ns2=\"" +
                  std::string(kestra::kServiceNamespace) + "\">" + inner +
                  "</ns2:readMediaResponse>");
}

const std::string kTrack1 =
    "%B4000000000000002^TEST/CARD^30121010000000000000?";
const std::string kTrack2 = ";4000000000000002=30121010000000000000?";
const std::string kTrack3 = ";011400000000000000200=000?";

// With the defaults a case can replace one track and keep the others: Tracks(longTrack) changes
// only track 1.
std::string Tracks(const std::string& t1 = kTrack1,
                   const std::string& t2 = kTrack2,
                   const std::string& t3 = kTrack3) {
  return "<track1>" + t1 + "</track1><track2>" + t2 + "</track2><track3>" + t3 +
         "</track3>";
}

// Sent with status 500 and with status 200, since a fault must give three empty tracks under
// either.
const std::string kFault = Envelope(
    "<S:Fault><faultcode>S:Client</faultcode>"
    "<faultstring>PED offline</faultstring>"
    "<detail><error><code>E106</code></error></detail></S:Fault>");

// Three track buffers, prefilled with non-zero bytes and followed by guard
// bytes the call must not touch.
class TrackBuffers {
 public:
  static constexpr size_t kGuard = 32;
  // Neither byte is zero and the two differ, so a zeroed byte, an untouched byte and a guard byte
  // can be told apart.
  static constexpr char kFill = 'X', kGuardByte = '\x5A';

  TrackBuffers() {
    for (std::vector<char>& b : buffers_) {
      // The whole vector first gets the guard byte, then the front part is overwritten with the
      // fill; only the last kGuard bytes stay guards.
      b.assign(KESTRA_TRACK_SIZE + kGuard, kGuardByte);
      std::fill_n(b.begin(), KESTRA_TRACK_SIZE, kFill);
    }
  }
  char* operator[](size_t i) { return buffers_[i].data(); }
  // The length is bounded by the buffer size, so a text without its ending zero comes back at full
  // size instead of running into the guard bytes.
  std::string Text(size_t i) const {
    return std::string(buffers_[i].data(),
                       strnlen(buffers_[i].data(), KESTRA_TRACK_SIZE));
  }
  // A buffer the call left alone fails here as well: it is full of 'X', so its length equals the
  // size. A failed read must therefore still empty all three buffers, not just leave them.
  void ExpectWrittenWithinSize() const {
    for (size_t i = 0; i < 3; ++i) {
      const std::vector<char>& b = buffers_[i];
      const size_t len = strnlen(b.data(), KESTRA_TRACK_SIZE);
      EXPECT_LT(len, KESTRA_TRACK_SIZE) << "track " << i + 1 << " unended";
      // The zeros must reach the end of the size, not only end the text, so nothing of the
      // caller's old bytes stays behind a short track.
      EXPECT_TRUE(std::all_of(b.begin() + len, b.begin() + KESTRA_TRACK_SIZE,
                              [](char c) { return c == 0; }))
          << "track " << i + 1 << " not zeroed behind its text";
      EXPECT_TRUE(std::all_of(b.begin() + KESTRA_TRACK_SIZE, b.end(),
                              [](char c) { return c == kGuardByte; }))
          << "track " << i + 1 << " written past its end";
    }
  }

 private:
  std::vector<char> buffers_[3];
};

// Holds the three tracks as one value, so that a test compares a whole read with a single
// EXPECT_EQ.
struct Tracks3 {
  std::string t1, t2, t3;
  bool operator==(const Tracks3&) const = default;
};

// GoogleTest finds this operator when a comparison fails and prints the track texts with it.
std::ostream& operator<<(std::ostream& os, const Tracks3& t) {
  return os << "['" << t.t1 << "', '" << t.t2 << "', '" << t.t3 << "']";
}

class ReadCardDetailsTest : public ::testing::Test {
 protected:
  void SetUp() override { StartCase("PED-S1", "PED-U1"); }

  // The serial comes first here, but InitKestraSetupEx takes the unique id before the serial; keep
  // both orders in mind when changing either. A test may call this again after SetUp() to begin
  // afresh with another PED, since the log folder, the double and the module's settings are all
  // renewed.
  void StartCase(const std::string& serial, const std::string& uniqueId) {
    logFolder = MakeTestFolder("cardread-log");
    SwitchDouble::Reset();
    ModuleLibrary::Get().InitKestraSetupEx(
        SwitchDouble::Host().c_str(), SwitchDouble::Port().c_str(), "M1", "T1",
        uniqueId.c_str(), serial.c_str(), logFolder.c_str(), "");
  }

  // The size and guard checks sit in here, so each test that reads through this method makes them
  // without asking.
  Tracks3 Read() {
    TrackBuffers b;
    ModuleLibrary::Get().ReadCardDetails(b[0], b[1], b[2]);
    b.ExpectWrittenWithinSize();
    return {b.Text(0), b.Text(1), b.Text(2)};
  }

  // Log lines (time stamps dropped) other than the traffic log's.
  std::vector<std::string> ModuleLines() const {
    std::vector<std::string> lines;
    const std::string all = ReadFileText(TodaysLogFile(logFolder));
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find("\r\n", start);
      // A last line without a line end is taken up to the end of the text; start then passes the
      // size and the loop ends.
      if (end == std::string::npos) end = all.size();
      std::string line = all.substr(start, end - start);
      // Only the first ": " is cut at, so a later one inside the message stays. A line without one
      // is kept whole.
      const size_t sep = line.find(": ");
      if (sep != std::string::npos) line = line.substr(sep + 2);
      // Traffic lines are known by how they begin, after the time stamp is gone; this test must
      // therefore follow the cut above.
      if (!line.starts_with("POS->KestraSwitch") &&
          !line.starts_with("KestraSwitch->POS") &&
          !line.starts_with("Failed on Request"))
        lines.push_back(line);
      start = end + 2;
    }
    return lines;
  }

  std::string logFolder;
};

}  // namespace

TEST_F(ReadCardDetailsTest, TracksFromTheAnswer) {
  // More than a track buffer takes: the case below expects the first 254 of these 300 characters
  // and the other two tracks unharmed.
  const std::string longTrack(300, '7');
  const struct {
    const char* name;
    CannedExchange answer;
    Tracks3 expected;
  } cases[] = {
      {"all three",
       Answer(ReadMediaAnswer(Tracks())),
       {kTrack1, kTrack2, kTrack3}},
      {"tracks in their own prefix",
       Answer(ReadMediaAnswer("<t:track1 xmlns:t=\"urn:tracks\">" + kTrack1 +
                              "</t:track1><t:track2 xmlns:t=\"urn:tracks\">" +
                              kTrack2 + "</t:track2><ns2:track3>" + kTrack3 +
                              "</ns2:track3>")),
       {kTrack1, kTrack2, kTrack3}},
      {"no prefixes at all",
       Answer("<Envelope><Body><readMediaResponse>" + Tracks() +
              "</readMediaResponse></Body></Envelope>"),
       {kTrack1, kTrack2, kTrack3}},
      {"capitalised track name",
       Answer(ReadMediaAnswer("<track1>" + kTrack1 + "</track1><Track2>" +
                              kTrack2 + "</Track2><TRACK3>" + kTrack3 +
                              "</TRACK3>")),
       {kTrack1, kTrack2, kTrack3}},
      {"tracks nested and out of order",
       Answer(ReadMediaAnswer("<media><track3>" + kTrack3 +
                              "</track3></media><track2>" + kTrack2 +
                              "</track2><track1>" + kTrack1 + "</track1>")),
       {kTrack1, kTrack2, kTrack3}},
      {"no track3",
       Answer(ReadMediaAnswer("<track1>" + kTrack1 + "</track1><track2>" +
                              kTrack2 + "</track2>")),
       {kTrack1, kTrack2, ""}},
      {"only track2",
       Answer(ReadMediaAnswer("<track2>" + kTrack2 + "</track2>")),
       {"", kTrack2, ""}},
      {"track longer than its buffer",
       Answer(ReadMediaAnswer(Tracks(longTrack))),
       {longTrack.substr(0, 254), kTrack2, kTrack3}},
      {"fault with status 500",
       Answer(kFault, 500, "Internal Server Error"),
       {"", "", ""}},
      {"fault with status 200", Answer(kFault), {"", "", ""}},
      {"empty body", Answer(""), {"", "", ""}},
      {"plain text", Answer("card read failed"), {"", "", ""}},
      {"tracks outside a readMediaResponse",
       Answer(Envelope(Tracks())),
       {"", "", ""}},
      {"readMediaResponse not directly in the Body",
       Answer(Envelope("<wrapper><readMediaResponse>" + Tracks() +
                       "</readMediaResponse></wrapper>")),
       {"", "", ""}},
      {"status 400 with tracks in the body",
       Answer(ReadMediaAnswer(Tracks()), 400, "Bad Request"),
       {"", "", ""}},
      {"connection closed without an answer", NoAnswer(), {"", "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the reset the requests of earlier cases would be counted in the check for exactly
    // one below.
    SwitchDouble::Reset();
    SwitchDouble::Enqueue(c.answer);
    EXPECT_EQ(Read(), c.expected);
    // One request even where the answer is a fault, is unreadable or never comes: the module does
    // not try again.
    EXPECT_EQ(SwitchDouble::Requests().size(), 1u);
  }
}

TEST_F(ReadCardDetailsTest, RequestNamesThePedOfTheSettings) {
  // The third case shows that the settings are escaped as they stand. "U&amp" is not taken for
  // text already escaped: its '&' becomes "&amp;", which gives "U&amp;amp".
  const struct {
    const char* name;
    std::string serial, uniqueId, expectedDeviceId;
  } cases[] = {
      {"both set", "PED-S1", "PED-U1",
       "<deviceId><serialNumber>PED-S1</serialNumber>"
       "<uniqueId>PED-U1</uniqueId></deviceId>"},
      {"both empty", "", "",
       "<deviceId><serialNumber></serialNumber><uniqueId></uniqueId>"
       "</deviceId>"},
      {"XML special characters", "S&1<2>\"'", "U&amp",
       "<deviceId><serialNumber>S&amp;1&lt;2&gt;&quot;&apos;</serialNumber>"
       "<uniqueId>U&amp;amp</uniqueId></deviceId>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before Enqueue(), because it resets the double.
    StartCase(c.serial, c.uniqueId);
    SwitchDouble::Enqueue(Answer(ReadMediaAnswer(Tracks())));
    Read();

    const std::vector<RecordedRequest> posted = SwitchDouble::Requests();
    // Ends the test here on a wrong count, since posted[0] needs an element.
    ASSERT_EQ(posted.size(), 1u);
    const RecordedRequest& r = posted[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, kestra::kServicePath);
    // Header names may be written in either case, so the headers are lowered before the search.
    EXPECT_NE(text::LowerAscii(r.headers).find("content-type: text/xml"),
              std::string::npos)
        << r.headers;
    // This compares with the envelope function from operations.h, so a mistake in that function
    // would pass. The two literal checks after it pin the device id and the entry type on their
    // own.
    EXPECT_EQ(r.body, kestra::ReadMediaEnvelope(c.serial, c.uniqueId));
    EXPECT_NE(r.body.find(c.expectedDeviceId), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<readMediaEntryTypeEnum>Mag Stripe"
                          "</readMediaEntryTypeEnum>"),
              std::string::npos)
        << r.body;
  }
}

TEST_F(ReadCardDetailsTest, TracksInAttributesAreReadButNeverLogged) {
  SwitchDouble::Enqueue(
      Answer(ReadMediaAnswer("<media track1=\"" + kTrack1 + "\" track2='" +
                             kTrack2 + "' track3=\"" + kTrack3 + "\"/>")));
  // The extra parentheses keep the commas in the braces from being read as further arguments of
  // the macro.
  EXPECT_EQ(Read(), (Tracks3{kTrack1, kTrack2, kTrack3}));
  const std::string log = ReadFileText(TodaysLogFile(logFolder));
  // Shows that the answer was logged in masked form; without it the search for the tracks would
  // also succeed on an empty log. The track was sent in single quotes and is expected in double
  // ones, so the log does not hold the element letter for letter.
  EXPECT_NE(log.find("track2=\"Encrypted Data\""), std::string::npos) << log;
  for (const std::string& t : {kTrack1, kTrack2, kTrack3})
    EXPECT_EQ(log.find(t), std::string::npos) << t << " in\n" << log;
}

TEST_F(ReadCardDetailsTest, WritesNoModuleLogLineAndMasksTheTracks) {
  SwitchDouble::Enqueue(Answer(ReadMediaAnswer(Tracks())));
  EXPECT_EQ(Read(), (Tracks3{kTrack1, kTrack2, kTrack3}));

  const std::vector<std::string> lines = ModuleLines();
  std::string all;
  // Joined only to show all the lines when a check fails.
  for (const std::string& l : lines) all += l + "\n";
  // The initialisation's two lines, and nothing of the card read.
  ASSERT_EQ(lines.size(), 2u) << all;
  // Reached only with exactly two lines, so both indexes are valid.
  EXPECT_TRUE(lines[0].starts_with("Kestra Setup Initialized"))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with("Recovery files kept in ")) << lines[1];

  const std::string log = ReadFileText(TodaysLogFile(logFolder));
  // The answer must be in the traffic log, or finding no track there would prove nothing.
  EXPECT_NE(log.find("KestraSwitch->POS: "), std::string::npos) << log;
  for (const std::string& t : {kTrack1, kTrack2, kTrack3})
    EXPECT_EQ(log.find(t), std::string::npos) << t << " in\n" << log;
}

// The second buffer lies in memory that cannot be written. The call must survive that and still
// fill the buffers before and after it.
TEST_F(ReadCardDetailsTest, UnwritableTrackBufferCostsOnlyThatTrack) {
  for (GuardedPages::Access access :
       {GuardedPages::Access::kReadOnly, GuardedPages::Access::kNone}) {
    SCOPED_TRACE(access == GuardedPages::Access::kReadOnly ? "read-only"
                                                           : "inaccessible");
    GuardedPages pages(access);
    ASSERT_TRUE(pages.IsValid());
    SwitchDouble::Enqueue(Answer(ReadMediaAnswer(Tracks())));
    TrackBuffers b;
    ModuleLibrary::Get().ReadCardDetails(b[0], pages.Protected(), b[2]);
    // ExpectWrittenWithinSize() cannot be used here: b[1] was never passed and still holds its
    // fill.
    EXPECT_EQ(b.Text(0), kTrack1);
    EXPECT_EQ(b.Text(2), kTrack3);
    // A read-only page can still be looked at and must read as empty. The inaccessible one would
    // fault in the test itself, so it is left alone.
    if (access == GuardedPages::Access::kReadOnly) {
      EXPECT_EQ(std::string(pages.Protected()), "");
    }
  }
}

// No answer is queued in this test, so what comes back is the double's own.
TEST_F(ReadCardDetailsTest, SwitchModeReadsTheTestCard) {
  // The double's own answer for its first PED.
  StartCase("SN80000001", "PED0001");
  // The double must answer with just these three constants, so they cannot be changed here alone.
  EXPECT_EQ(Read(), (Tracks3{kTrack1, kTrack2, kTrack3}));
  // An unknown PED is a fault: nothing read.
  StartCase("SN-NOPE", "PED-NOPE");
  EXPECT_EQ(Read(), (Tracks3{"", "", ""}));
}
