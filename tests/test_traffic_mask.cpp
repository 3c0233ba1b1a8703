/*
 * Checks how card data is taken out of text before it is logged or passed on. MaskCase tables feed
 * one parameterized test that hands an XML answer to MaskForTrafficLog; MaskLogLine, MaskForPos
 * and MaskReceipt have tests of their own and can be given identifiers that must stay readable. In
 * all of them track data becomes "Encrypted Data", and a card number keeps its first six and last
 * four digits. Cases that must stay unchanged stand beside those that must change, so a rule that
 * grows too wide fails as surely as one that grows too narrow.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "xml/traffic_mask.h"

namespace {

// One row of a table. The name also becomes the end of the GoogleTest test name, so it may hold
// only letters, digits and underscores and must be unique within its table. Two tables may share a
// name, as with NeverClosed, because each suite has its own prefix.
struct MaskCase {
  const char* name;
  std::string answer;
  std::string logged;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it a failure
// would show the raw bytes of the struct.
void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

class TrafficMask : public ::testing::TestWithParam<MaskCase> {};

// Each case is the content of an answer's root element, or a whole answer
// when it begins with its declaration.
TEST_P(TrafficMask, ShowsTheAnswerWithoutCardData) {
  const MaskCase& c = GetParam();
  // rfind with position 0 tests only the start of the string. An XML declaration may stand nowhere
  // but at the very beginning, so such an answer cannot be wrapped in a root element.
  if (c.answer.rfind("<?xml", 0) == 0) {
    EXPECT_EQ(MaskForTrafficLog(c.answer), c.logged) << "answer: " << c.answer;
    return;
  }
  // The wrapper gives bare text and fragments with several elements a single root. It is part of
  // both sides, so the mask must leave it alone too.
  EXPECT_EQ(MaskForTrafficLog("<r>" + c.answer + "</r>"),
            "<r>" + c.logged + "</r>")
      << "answer: " << c.answer;
}

// An element counts as a track when its whole name, without prefix and in whatever case, is
// track1, track2 or track3: track10 and mytrack1 do not count. Only the text is replaced. Tags
// keep their spelling, attributes and blanks, an empty track stays empty, and nested elements each
// get their own replacement, so two inner values give "Encrypted Data" twice.
const MaskCase kTrackCases[] = {
    {"PlainTrack", "<track1>%B4000001234560002^A/B^2512?</track1>",
     "<track1>Encrypted Data</track1>"},
    {"PrefixedTrack", "<ns2:track2>;4000001234560002=2512?</ns2:track2>",
     "<ns2:track2>Encrypted Data</ns2:track2>"},
    {"UpperCaseName", "<TRACK3>;0123=45?</TRACK3>",
     "<TRACK3>Encrypted Data</TRACK3>"},
    {"EndTagInOtherCase", "<Track1>x</TRACK1>",
     "<Track1>Encrypted Data</TRACK1>"},
    {"EndTagWithBlank", "<track1>x</track1 >",
     "<track1>Encrypted Data</track1 >"},
    {"Attributes", "<track1 enc=\"none\" len='3'>abc</track1>",
     "<track1 enc=\"none\" len='3'>Encrypted Data</track1>"},
    {"QuotedGreaterThan", "<track1 a=\"x>y\">secret</track1>",
     "<track1 a=\"x>y\">Encrypted Data</track1>"},
    {"EmptyTrack", "<track2></track2>", "<track2></track2>"},
    {"SelfClosingTrack", "<a><track2/><track3 /></a>",
     "<a><track2/><track3 /></a>"},
    {"NestedContent", "<track1><v>1</v><v>2</v></track1>",
     "<track1><v>Encrypted Data</v><v>Encrypted Data</v></track1>"},
    // The fault's end tag and what follows it are left to the digit rule.
    {"NeverClosed", "<r><track2>;4000001234560002=2512?</r>",
     "<r><track2>Encrypted Data</r>"},
    {"SimilarNamesKept",
     "<track>a</track><track10>b</track10><mytrack1>c</mytrack1>"
     "<track1x>d</track1x><ns:trackData>e</ns:trackData>",
     "<track>a</track><track10>b</track10><mytrack1>c</mytrack1>"
     "<track1x>d</track1x><ns:trackData>e</ns:trackData>"},
    {"ReadMediaAnswer",
     "<?xml version=\"1.0\"?><soap:Envelope "
     "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
     "<ns2:readMediaResponse><return><track1>%B40^X^25?</track1>"
     "<track2>;40=25?</track2><track3>;99?</track3><status>OK</status>"
     "</return></ns2:readMediaResponse></soap:Body></soap:Envelope>",
     "<?xml version=\"1.0\"?><soap:Envelope "
     "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
     "<ns2:readMediaResponse><return><track1>Encrypted Data</track1>"
     "<track2>Encrypted Data</track2><track3>Encrypted Data</track3>"
     "<status>OK</status></return></ns2:readMediaResponse></soap:Body>"
     "</soap:Envelope>"},
};
INSTANTIATE_TEST_SUITE_P(Tracks, TrafficMask, ::testing::ValuesIn(kTrackCases),
                         [](const auto& info) { return info.param.name; });

// Digits are counted, not characters: in "4000 0012 3456 0002" the first six are "4000 00", the
// last four "0002", and the six between become stars while the blanks stay. Eleven digits leave
// one to mask, ten leave none. Inside a pan element the Luhn check is not asked for:
// 4000001234560002 fails it and is still shortened, while the same number in a span element is
// kept.
const MaskCase kPanCases[] = {
    {"SixteenDigits", "<pan>4000001234560002</pan>",
     "<pan>400000******0002</pan>"},
    {"ElevenDigits", "<pan>12345678901</pan>", "<pan>123456*8901</pan>"},
    {"TenDigitsKept", "<pan>1234567890</pan>", "<pan>1234567890</pan>"},
    {"AlreadyMaskedKept", "<pan>400000******0002</pan>",
     "<pan>400000******0002</pan>"},
    {"OnlyDigitsMasked", "<pan>4000 0012 3456 0002</pan>",
     "<pan>4000 00** **** 0002</pan>"},
    {"PrefixAndCase", "<ns2:PAN>5123450000000008</ns2:PAN>",
     "<ns2:PAN>512345******0008</ns2:PAN>"},
    {"NeverClosed", "<pan>4000001234560002", "<pan>400000******0002"},
    {"EmptyPan", "<pan></pan><pan/>", "<pan></pan><pan/>"},
    {"SimilarNamesKept",
     "<span>4000001234560002</span><panHash>12345678901"
     "</panHash>",
     "<span>4000001234560002</span><panHash>12345678901</panHash>"},
    {"TransactAnswer",
     "<ns2:transactResponse><return><status>APPROVED</status>"
     "<pan>4000001234560002</pan><amount>1000</amount><stan>123456789012"
     "</stan></return></ns2:transactResponse>",
     "<ns2:transactResponse><return><status>APPROVED</status>"
     "<pan>400000******0002</pan><amount>1000</amount><stan>123456789012"
     "</stan></return></ns2:transactResponse>"},
};
INSTANTIATE_TEST_SUITE_P(CardNumber, TrafficMask,
                         ::testing::ValuesIn(kPanCases),
                         [](const auto& info) { return info.param.name; });

// Attribute names are matched like element names, without prefix and in either case. Values under
// other names are judged by content: 4000000000000002 passes the Luhn check and is shortened,
// 4000000000000003 fails it and stays. In EmptyValues nothing is masked, so the tag is not
// rewritten and pan='' keeps its single quotes, whereas a rewritten tag also loses the blanks
// around '='.
const MaskCase kAttributeCases[] = {
    {"TrackAttributes",
     "<x track2=\";4000000000000002=30121010000000000000?\" "
     "Track1='%B4000000000000002^TEST/CARD^3012?'/>",
     // A tag with a masked value is written anew, its values in double quotes.
     "<x track2=\"Encrypted Data\" Track1=\"Encrypted Data\"/>"},
    {"PrefixedTrackAttribute",
     "<r t:track3 = \";011400000000000000200=000?\">ok</r>",
     "<r t:track3=\"Encrypted Data\">ok</r>"},
    {"PanAttribute", "<card pan=\"4000001234560002\" id=\"7\"/>",
     "<card pan=\"400000******0002\" id=\"7\"/>"},
    {"OnATrackElement", "<track1 track2=\";4000000000000002=3012?\">t</track1>",
     "<track1 track2=\"Encrypted Data\">Encrypted Data</track1>"},
    {"OtherAttributesKept",
     "<x id=\"4000000000000003\" track=\"a\" ptrack1=\"b\" pan2=\"c\"/>",
     "<x id=\"4000000000000003\" track=\"a\" ptrack1=\"b\" pan2=\"c\"/>"},
    // An attribute is not one of the answer's identifiers.
    {"CardNumberInAnAttribute", "<x uti=\"4000000000000002\"/>",
     "<x uti=\"400000******0002\"/>"},
    {"EmptyValues", "<x track1=\"\" pan=''/>", "<x track1=\"\" pan=''/>"},
};
INSTANTIATE_TEST_SUITE_P(Attributes, TrafficMask,
                         ::testing::ValuesIn(kAttributeCases),
                         [](const auto& info) { return info.param.name; });

// Here the shape alone gives the track away. Behind a ';' one digit after '=' is enough, as in
// ";123456789012=1", and the closing '?' goes with the track when it is there. The number must
// have 12 to 19 digits, so runs of 11 and 20 are left alone. The text around the track stays,
// including escaped tags such as "&lt;track2&gt;".
const MaskCase kTrackShapedCases[] = {
    {"Track2InText", "Bad request: ;4000000000000002=30121010000000000000? x",
     "Bad request: Encrypted Data x"},
    {"Track2WithoutEndSentinel", "echo ;5123450000000008=3012101",
     "echo Encrypted Data"},
    {"Track1InText",
     "<error>%B4000000000000002^SMITH/JOHN Q^30121010000000000000?</error>",
     "<error>Encrypted Data</error>"},
    {"Track1LowerCaseFormatCode", "%b4000000000000002^A/B^3012 rest",
     "Encrypted Data rest"},
    {"EscapedInsideAnotherElement",
     "<message>&lt;track2&gt;;4000000000000002=3012?&lt;/track2&gt;"
     "</message>",
     "<message>&lt;track2&gt;Encrypted Data&lt;/track2&gt;</message>"},
    // Numbers that pass the Luhn check but are no track stay readable.
    {"LuhnIdentifiersKept",
     "<UTI>4000000000000002</UTI> id 79927398713 ;4000=12 %B40^X^",
     "<UTI>4000000000000002</UTI> id 79927398713 ;4000=12 %B40^X^"},
    {"ShortOrLongDigitRunsKept", ";12345678901=1 ;12345678901234567890=1",
     ";12345678901=1 ;12345678901234567890=1"},
    // Card numbers run from 12 to 19 digits: both edges are card data.
    {"Track2With12And19Digits", ";123456789012=1 ;1234567890123456789=1?",
     "Encrypted Data Encrypted Data"},
    {"Track1With12And19Digits",
     "%B123456789012^A/B^3012? %B1234567890123456789^A/B^3012?",
     "Encrypted Data Encrypted Data"},
};
// The shapes a track takes where no track element holds it.
const MaskCase kMoreTrackShapes[] = {
    {"Track2WithoutSentinels",
     "<declinedMessage>4000000000000002=30121010000000000000</declinedMessage>",
     "<declinedMessage>Encrypted Data</declinedMessage>"},
    // '=' is enough: a test card need not pass the Luhn check.
    {"Track2WithoutSentinelsNotLuhn", "x 4500001012345673=2512101000 y",
     "x Encrypted Data y"},
    // Four digits behind '=' are enough, three are not (the card number
    // is then shortened as any other).
    {"Track2WithoutSentinelsFourDigits",
     "x 4000000000000002=3012 y 4000000000000002=301 z",
     "x Encrypted Data y 400000******0002=301 z"},
    {"Track2WithD", "4000000000000002D30121010000000000000F", "Encrypted Data"},
    {"Track2WithSentinelAndD", ";4500001012345673D2512?", "Encrypted Data"},
    {"Track1WithoutPercent", "a B5123450000000008^TEST/CARD^3012101 b",
     "a Encrypted Data b"},
    {"EntityEncodedSentinelsAndSeparator",
     "<m>&#59;4000000000000002&#x3D;30121010000000000000&#63;</m>",
     "<m>Encrypted Data</m>"},
    {"EntityEncodedDigit", "<m>&#52;000000000000002=3012101000</m>",
     "<m>Encrypted Data</m>"},
    {"EncodedTwice", "<m>4000000000000002&amp;#61;3012101000</m>",
     "<m>Encrypted Data</m>"},
    {"EncodedThreeTimes", "<m>4000000000000002&amp;amp;#61;3012101000</m>",
     "<m>Encrypted Data</m>"},
    {"Track1EncodedCaret", "%B4000000000000002&#94;A/B&#94;3012?",
     "Encrypted Data"},
    {"InCdata", "<m><![CDATA[4000000000000002=30121010000000000000]]></m>",
     "<m><![CDATA[Encrypted Data]]></m>"},
    {"InAnAttributeOfAnyName",
     "<e note=\"4000000000000002=30121010000000000000\"/>",
     "<e note=\"Encrypted Data\"/>"},
    {"NestedTrackElement",
     "<track2><track2>x</track2>;4000000000000002=2512?</track2><a>1</a>",
     "<track2><track2>Encrypted Data</track2>Encrypted Data</track2><a>1</a>"},
    // The digits behind a track are not the card number of another.
    {"TrackRunningIntoASeparator", "4000000000000002D3012400000000002D3800 x",
     "Encrypted DataD3800 x"},
    {"TrackInsideAPan", "<pan>;4000000000000002=3012101?</pan>",
     "<pan>Encrypted Data</pan>"},
    // Kept: no separator, too few digits behind it, a 'D' after a number
    // that fails the Luhn check, a run of 20 digits, blanks around '='.
    {"IdentifiersKept",
     "<UTI>4000000000000002</UTI> 4000000000000002=12 "
     "4500001012345673D2512 12345678901234567890=1234 "
     "4000000000000002 = 3012 B4000000000000002-A",
     "<UTI>4000000000000002</UTI> 4000000000000002=12 "
     "4500001012345673D2512 12345678901234567890=1234 "
     "4000000000000002 = 3012 B4000000000000002-A"},
};
// Without a start sentinel the rules are stricter. '=' needs four digits behind it, and a 'D'
// counts as separator only after a number that passes the Luhn check: 4000000000000002 does,
// 4500001012345673 does not. With ';' in front, the 'D' is accepted for the second number as well.
// Character references are read before the shape is judged, but the text that is kept goes out as
// it came.
INSTANTIATE_TEST_SUITE_P(MoreTrackShapes, TrafficMask,
                         ::testing::ValuesIn(kMoreTrackShapes),
                         [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(TrackShaped, TrafficMask,
                         ::testing::ValuesIn(kTrackShapedCases),
                         [](const auto& info) { return info.param.name; });

// A line that is not an answer is not parsed: track shapes (references
// read) and card numbers passing the Luhn check are masked wherever they
// stand, the call's own numbers aside.
TEST(LogLineMask, TracksAndCardNumbersOutsideTheCallsNumbers) {
  // The last argument holds the numbers of the call that must stay readable. 4000000000000002
  // passes the Luhn check and is kept when it is in that list, but shortened when the list holds
  // only 4000000000000003. The 18-digit number in the STAN/RRN line passes as well and is kept for
  // the same reason. 4000001234560002 fails the check and stays without being listed, since a line
  // is not parsed for pan elements.
  const struct {
    const char* line;
    Identifiers ids;
    const char* logged;
  } cases[] = {
      {"ERROR/<error><message><pan>4000000000000002</pan>"
       ";4000000000000002=3012?</message></error>",
       {},
       "ERROR/<error><message><pan>400000******0002</pan>Encrypted Data"
       "</message></error>"},
      {"Result: &#59;4000000000000002&#61;3012101?", {}, "Result: Encrypted Data"},
      // The separator encoded three times: an answer quoted twice over.
      {"Result: 4000000000000002&amp;amp;#61;3012101000", {},
       "Result: Encrypted Data"},
      {"TillID/TranID: 1/4000000000000002", {"4000000000000002", "7"},
       "TillID/TranID: 1/4000000000000002"},
      {"STAN/RRN: 123456/400000000000000200", {"123456", "400000000000000200"},
       "STAN/RRN: 123456/400000000000000200"},
      {"order 4000000000000002", {"4000000000000003"}, "order 400000******0002"},
      {"not a card: 4000001234560002", {}, "not a card: 4000001234560002"},
      {"Kestra Setup Initialized - Server: http://h:1", {},
       "Kestra Setup Initialized - Server: http://h:1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MaskLogLine(c.line, c.ids), c.logged) << c.line;
}

// Names count only as markup: "track1=" and "pan" in plain text mask nothing, and here the digits
// behind them are neither a full track nor a number that passes the Luhn check. Broken markup
// comes back unchanged; an unclosed start tag also swallows the wrapper's end tag, which must
// still be returned.
const MaskCase kOtherCases[] = {
    {"Empty", "", ""},
    {"NoMarkup", "track1=;4000=25? pan 4000001234560002",
     "track1=;4000=25? pan 4000001234560002"},
    {"LoneAngleBracket", "a < b <", "a < b <"},
    {"UnclosedStartTag", "<track1 a=\"x", "<track1 a=\"x"},
    {"CommentAndDeclarationSkipped", "<!-- c --><?pi x?><a>1</a>",
     "<!-- c --><?pi x?><a>1</a>"},
    {"Mixed", "<track1>t</track1><pan>4000001234560002</pan><track1>u</track1>",
     "<track1>Encrypted Data</track1><pan>400000******0002</pan>"
     "<track1>Encrypted Data</track1>"},
};
INSTANTIATE_TEST_SUITE_P(Other, TrafficMask, ::testing::ValuesIn(kOtherCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// CR and LF become one blank each, so "\r\n" leaves two and the text keeps its length there. A tab
// is passed through, unlike in MaskReceipt below.
TEST(PosTextMask, OneLineWithoutCardData) {
  EXPECT_EQ(MaskForPos("Declined\r\nsee 4000000000000002=3012101000\n"),
            "Declined  see Encrypted Data ");
  EXPECT_EQ(MaskForPos("UTI 4000000000000002\tok", {"4000000000000002"}),
            "UTI 4000000000000002\tok");
  // A list that does not hold the number gives it no protection.
  EXPECT_EQ(MaskForPos("card 4000000000000002 declined", {"1"}),
            "card 400000******0002 declined");
}

// "[LF]" is plain text to the mask and stays; only real CR, LF and TAB characters become blanks.
// Blanks and dashes may group the digits of one card number, but "12 6011000990139424" must not be
// taken as a single run of 18 digits: the 12 stays and the 16 digits are shortened on their own.
TEST(ReceiptMask, CardNumbersShortenedIdentifiersKeptNoLineBreaks) {
  struct Case {
    const char* name;
    std::string receipt, printed;
  } const cases[] = {
      {"card number", "Card:6011000990139424[LF]", "Card:601100******9424[LF]"},
      {"grouped", "Card:6011 0009 9013 9424[LF]",
       "Card:6011 00** **** 9424[LF]"},
      {"dashes", "6011-0009-9013-9424", "6011-00**-****-9424"},
      {"number beside a grouped one", "12 6011000990139424",
       "12 601100******9424"},
      {"fails the Luhn check", "Card:6011000990139425[LF]",
       "Card:6011000990139425[LF]"},
      {"identifier of the answer", "UTI: 8000000000000003[LF]MID: 123[LF]",
       "UTI: 8000000000000003[LF]MID: 123[LF]"},
      {"already masked", "Card:************9424", "Card:************9424"},
      {"track", "Card:;6011000990139424=3012?[LF]", "Card:Encrypted Data[LF]"},
      {"CR, LF and TAB", "a\rb\nc\td\r\n", "a b c d  "},
  };
  // The same list serves all cases. Its empty entry must match nothing, or the card numbers in the
  // other rows would stay readable.
  for (const Case& c : cases)
    EXPECT_EQ(MaskReceipt(c.receipt, {"8000000000000003", "", "M1"}), c.printed)
        << c.name;
}

}  // namespace
