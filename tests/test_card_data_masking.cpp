// Card data reaches no log line, no output buffer and no file: checked on
// what leaves the module, with a matcher of its own rather than the
// masking's decoder.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "switch/transaction_response.h"
#include "tests/support/module_library.h"
#include "tests/support/switch_double.h"
#include "fuzz/track_matcher.h"
#include "xml/traffic_mask.h"

namespace {

const std::string kCard = "4000000000000002";  // passes the Luhn check
const std::string kTrack2 = ";" + kCard + "=30121010000000000000?";
const std::string kTrack1 = "%B" + kCard + "^TEST/CARD^3012101?";
const std::string kRrn = "400000000010";  // an identifier passing Luhn too

bool PassesLuhn(const std::string& digits) {
  int sum = 0;
  for (size_t i = 0; i < digits.size(); ++i) {
    int d = digits[digits.size() - 1 - i] - '0';
    if (i % 2 == 1) d = d * 2 > 9 ? d * 2 - 9 : d * 2;
    sum += d;
  }
  return sum % 10 == 0;
}

// Every run of 12 to 19 digits that passes the Luhn check and is not one of
// the allowed numbers: what a reader of the text could take as a card.
std::vector<std::string> CardNumbersIn(
    const std::string& text, const std::vector<std::string>& allowed) {
  std::vector<std::string> found;
  for (size_t i = 0; i < text.size();) {
    if (!isdigit(static_cast<unsigned char>(text[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && isdigit(static_cast<unsigned char>(text[j]))) ++j;
    const std::string run = text.substr(i, j - i);
    bool ok = true;
    for (const std::string& a : allowed) ok = ok && a != run;
    if (run.size() >= 12 && run.size() <= 19 && PassesLuhn(run) && ok)
      found.push_back(run);
    i = j;
  }
  return found;
}

std::string Utf16(const std::string& ascii) {
  std::string wide = "\xFF\xFE";
  for (const char c : ascii) {
    wide += c;
    wide += '\0';
  }
  return wide;
}

std::string Envelope(const std::string& inner) {
  return "<Envelope><Body><transactResponse>" + inner +
         "</transactResponse></Body></Envelope>";
}

// The card number as references padded with zeros.
std::string Padded(const std::string& s) {
  std::string out;
  for (const char c : s) out += "&#0000000" + std::to_string(int(c)) + ";";
  return out;
}

TEST(CardDataMasking, TrafficLogOfAnAnswerHoldsNoCardData) {
  const struct {
    const char* why;
    std::string answer;
    std::string shows;  // a part the log line must still show
  } cases[] = {
      {"a track in a text", Envelope("<m>" + kTrack2 + "</m>"),
       "<m>Encrypted Data</m>"},
      {"a UTF-16 answer", Utf16(Envelope("<track2>" + kTrack2 + "</track2>")),
       "<track2>Encrypted Data</track2>"},
      {"a UTF-16 pan", Utf16(Envelope("<pan>" + kCard + "</pan>")),
       "<pan>400000******0002</pan>"},
      {"references padded with zeros",
       Envelope("<m>" + Padded(kTrack2) + "</m>"), "<m>Encrypted Data</m>"},
      {"a card number in padded references",
       Envelope("<m>" + Padded(kCard) + "</m>"), "<m>400000******0002</m>"},
      {"a comment holding an end tag",
       Envelope("<pan><!--</pan>-->" + kCard + "</pan>"), "<!--</pan>-->"},
      {"a CDATA section holding an end tag",
       Envelope("<pan><![CDATA[</pan>]]>" + kCard + "</pan>"), "</pan>"},
      {"a track in a CDATA section",
       Envelope("<m><![CDATA[" + kTrack1 + "]]></m>"),
       "<m><![CDATA[Encrypted Data]]></m>"},
      {"a track in a comment", Envelope("<!-- " + kTrack2 + " -->"),
       "<!-- Encrypted Data -->"},
      {"a track in a processing instruction",
       Envelope("<?note " + kTrack1 + " ?>"), "<?note Encrypted Data ?>"},
      {"a track in an attribute", Envelope("<m a=\"" + kTrack1 + "\"/>"),
       "<m a=\"Encrypted Data\"/>"},
      {"a bare card number in a decline",
       Envelope("<declinedMessage>card " + kCard +
                " refused</declinedMessage>"),
       "card 400000******0002 refused"},
      {"the answer's own identifiers",
       Envelope("<retrievalReferenceNumber>" + kRrn +
                "</retrievalReferenceNumber><m>ref " + kRrn + "</m>"),
       "<m>ref " + kRrn + "</m>"},
      {"a fault, then a track", "<a><b></a>" + kTrack2, "<a><b>"},
      {"a fault, then references", "<a></b>" + Padded(kCard), "<a>"},
      {"a fault in UTF-16, the rest read as text", Utf16("<a></b>" + kTrack2),
       "<a></b>;*"},
      {"a document type declaration",
       "<!DOCTYPE a [<!ENTITY t \"" + kTrack2 + "\">]><a>&t;</a>", "<!DOCTYPE"},
      {"']]>' many times in an attribute",
       Envelope("<m a=\"" + std::string(2000, ']') + "]]>" + kCard + "\"/>"),
       "]]]]&gt;400000******0002"},
      {"a body of '&' without ';'", std::string(4000, '&') + kTrack2, "&&&"},
      // Decoded, too many digits for a card; as it stands, the reference's
      // ';' and the digits after it are a track to the eye.
      {"a reference's ';' before a track-shaped run",
       Envelope("<m>;400000000&#52;0000000000000002=3012</m>"), "<m>;4"},
      {"the same in an element never closed",
       Envelope("<m>&#0000059;&#52;0004000000000000002=3012"), "<m>"},
  };
  for (const auto& c : cases) {
    const std::string logged = MaskForTrafficLog(c.answer);
    EXPECT_EQ(logged.find(kCard), std::string::npos) << c.why << ": " << logged;
    EXPECT_TRUE(CardNumbersIn(logged, {kRrn}).empty())
        << c.why << ": " << logged;
    EXPECT_FALSE(ShowsATrack(logged)) << c.why << ": " << logged;
    EXPECT_NE(logged.find(c.shows), std::string::npos)
        << c.why << ": " << logged;
  }
}

// Every field that reaches a buffer of the POS: a track becomes
// "Encrypted Data", a whole card number in pan keeps six and four digits.
TEST(CardDataMasking, OutputFieldsHoldNoTrack) {
  const struct {
    const char* element;
    std::string value;
    std::string TRetailPosTransactionResponse::*field;
    std::string read;
  } cases[] = {
      {"systemTraceAuditNumber", kTrack2, &TRetailPosTransactionResponse::STAN,
       "Encrypted Data"},
      {"UTI", kTrack1, &TRetailPosTransactionResponse::UTI, "Encrypted Data"},
      {"retrievalReferenceNumber", kTrack2, &TRetailPosTransactionResponse::RRN,
       "Encrypted Data"},
      {"authorisationCode", kTrack2,
       &TRetailPosTransactionResponse::authorisationCode, "Encrypted Data"},
      {"batchNumber", kTrack1, &TRetailPosTransactionResponse::BatchNumber,
       "Encrypted Data"},
      {"pan", kTrack2, &TRetailPosTransactionResponse::PAN, "Encrypted Data"},
      {"pan", kCard, &TRetailPosTransactionResponse::PAN, "400000******0002"},
      {"pan", "400000******0002", &TRetailPosTransactionResponse::PAN,
       "400000******0002"},
      {"retrievalReferenceNumber", kRrn, &TRetailPosTransactionResponse::RRN,
       kRrn},
  };
  for (const auto& c : cases) {
    TRetailPosTransactionResponse r;
    r.ReadResponse(
        Envelope("<status>APPROVED</status><" + std::string(c.element) + ">" +
                 c.value + "</" + c.element + ">"),
        "transactResponse");
    EXPECT_EQ(r.*c.field, c.read) << c.element << " " << c.value;
  }
  TRetailPosTransactionResponse r;
  r.ReadResponse(Envelope("<status>APPROVED</status><customerAdditionalData>"
                          "<e name=\"Response Code\">" +
                          kTrack2 + "</e></customerAdditionalData>"),
                 "transactResponse");
  EXPECT_EQ(r.ResponseCode, "Encrypted Data");
}

class CardDataPurchaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logFolder = MakeTestFolder("card-data-log");
    recoveryFolder = MakeTestFolder("card-data-backup");
    SwitchDouble::Reset();
    ModuleLibrary::Get().InitKestraSetupEx(
        SwitchDouble::Host().c_str(), SwitchDouble::Port().c_str(), "M100",
        "T200", "PED-U1", "PED-S1", logFolder.c_str(), recoveryFolder.c_str());
  }

  struct Call {
    std::string till = "TILL-3", tran = "TRN-1", operatorId = "42",
                operatorName = "Thandi", order = "ORD-7",
                supervisorId = "SUP-1", supervisorName = "Sipho";
  };
  struct Result {
    bool approved;
    std::string text, response, stan, rrn, fields;
  };

  Result Run(const Call& c) {
    std::vector<std::vector<char>> b(9, std::vector<char>(70000, 'X'));
    Result r;
    r.approved =
        ModuleLibrary::Get().DoPurchase(
            "S", c.till.c_str(), c.tran.c_str(), c.operatorId.c_str(),
            c.operatorName.c_str(), c.order.c_str(), c.supervisorId.c_str(),
            c.supervisorName.c_str(), 12.5, 0, b[0].data(), b[1].data(),
            b[2].data(), b[3].data(), b[4].data(), b[5].data(), b[6].data(),
            b[7].data(), b[8].data()) == 1;
    r.text = b[0].data();
    r.response = b[1].data();
    r.stan = b[2].data();
    r.rrn = b[3].data();
    r.fields = b[8].data();
    return r;
  }

  std::string Log() const { return ReadFileText(TodaysLogFile(logFolder)); }

  std::string logFolder, recoveryFolder;
};

// A track in one of the till's own texts: refused before anything is stored
// or posted, since the stored enquiry must replay what was sent.
TEST_F(CardDataPurchaseTest, TrackInTheTillsTextsRefusesTheCall) {
  for (std::string Call::*field :
       {&Call::till, &Call::tran, &Call::operatorId, &Call::operatorName,
        &Call::supervisorId, &Call::supervisorName}) {
    SetUp();
    Call c;
    c.*field = kTrack2;
    const Result r = Run(c);
    EXPECT_FALSE(r.approved);
    EXPECT_EQ(r.text, "ERROR");
    EXPECT_NE(r.response.find("card track data"), std::string::npos)
        << r.response;
    EXPECT_TRUE(SwitchDouble::Requests().empty());
    EXPECT_TRUE(
        std::filesystem::is_empty(std::filesystem::path(recoveryFolder)));
    EXPECT_EQ(Log().find(kCard), std::string::npos);
  }
}

// A bare card number in a decline reaches neither the cashier nor the log
// whole; the call's own numbers stay readable.
TEST_F(CardDataPurchaseTest, CardNumbersShortenedOutsideTheCallsNumbers) {
  Call c;
  // A TranID that passes the Luhn check (not shaped like any card brand,
  // so that the file check after the suite does not take it for one).
  c.tran = "9000000000000001";
  SwitchDouble::Enqueue(
      Answer("<Envelope><Body><transactResponse><status>DECLINED</status>"
             "<declinedMessage>card " +
             kCard + " for " + c.tran +
             "</declinedMessage><retrievalReferenceNumber>" + kRrn +
             "</retrievalReferenceNumber><systemTraceAuditNumber>" + kTrack2 +
             "</systemTraceAuditNumber><pan>" + kCard +
             "</pan></transactResponse></Body></Envelope>"));
  const Result r = Run(c);
  EXPECT_EQ(r.text, "DECLINED");
  EXPECT_EQ(r.response, "card 400000******0002 for " + c.tran);
  EXPECT_NE(r.fields.find("PAN=400000******0002"), std::string::npos)
      << r.fields;
  EXPECT_NE(r.fields.find("STAN=Encrypted Data"), std::string::npos)
      << r.fields;
  EXPECT_NE(r.fields.find("RRN=" + kRrn), std::string::npos) << r.fields;
  const std::string log = Log();
  EXPECT_EQ(log.find(kCard), std::string::npos) << log;
  EXPECT_TRUE(CardNumbersIn(log, {kRrn, c.tran}).empty()) << log;
  EXPECT_NE(log.find(c.tran), std::string::npos) << log;
}

}  // namespace
