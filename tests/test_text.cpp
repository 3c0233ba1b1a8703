/*
 * Checks the text helpers against tables of inputs and expected results: trimming, ASCII case,
 * replacement, amounts and padding. Amounts are checked in two ways: FormatAmount under a decimal
 * comma that the TextAmount fixture sets and takes back, and FixedDecimals against snprintf as the
 * reference. That reference has to run in the C locale, since printf takes its decimal point from
 * the locale in force.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "util/text.h"

namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

TEST(TextTrim, RemovesCodesUpTo32AtBothEndsOnly) {
  // The case with NULs passes its length, 3, because a plain literal would end at its first byte
  // and test an empty string.
  const TextCase cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"  abc  ", "abc"},
      {"\tabc\t", "abc"},
      {"\r\nabc\r\n", "abc"},
      {" \t\r\n a b \x01", "a b"},
      {std::string("\0x\0", 3), "x"},
      {" \t\r\n", ""},
      {"a \t b", "a \t b"},  // inner blanks stay
      {"!abc~", "!abc~"},    // 33 and above stay
      {"\xA0"
       "abc\xFF",
       "\xA0"
       "abc\xFF"},  // high bytes are not blanks
  };
  for (const TextCase& c : cases)
    EXPECT_EQ(text::Trim(c.input), c.expected) << "input: [" << c.input << "]";
}

TEST(TextTrim, NullArgumentReadsAsEmpty) {
  EXPECT_EQ(text::ArgText(nullptr), "");
  EXPECT_EQ(text::ArgText(" \tx\r\n"), "x");
}

TEST(TextCase, ChangesAsciiLettersOnly) {
  EXPECT_EQ(text::LowerAscii("PELMO.EXE \xC4\xD6"), "pelmo.exe \xC4\xD6");
  EXPECT_EQ(text::UpperAscii("timeout \xE4"), "TIMEOUT \xE4");
  EXPECT_TRUE(text::EqualsIgnoringAsciiCase("TimeOut", "TIMEOUT"));
  EXPECT_FALSE(text::EqualsIgnoringAsciiCase("TimeOut", "TIMEOUTS"));
  // Bytes above 127 are compared as they are: \xE4 and \xC4 are one letter in two cases in
  // Latin-1, yet they count as different.
  EXPECT_FALSE(text::EqualsIgnoringAsciiCase("\xE4", "\xC4"));
}

TEST(TextReplace, EveryOccurrenceWhateverItsCase) {
  struct Case {
    std::string s, what, with, expected;
  } cases[] = {
      {"a<PAN>b<pan>c", "<pan>", "*", "a*b*c"},
      {"no hit", "x", "y", "no hit"},
      {"aaa", "aa", "b", "ba"},  // left to right, no overlap
      {"abc", "", "z", "abc"},
      {"ABC", "abc", "", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text::ReplaceAllIgnoringCase(c.s, c.what, c.with), c.expected)
        << "input: " << c.s << " / " << c.what;
}

class TextAmount : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RegionalSettings r;
    r.decimalSeparator = ",";
    platform::OverrideRegionalSettingsForTesting(&r);
  }
  // nullptr takes the override back, so the comma does not reach the tests that run later.
  void TearDown() override {
    platform::OverrideRegionalSettingsForTesting(nullptr);
  }
};

TEST_F(TextAmount, TwoDecimalsRegionalPointNoGrouping) {
  struct Case {
    double value;
    std::string expected;
  } cases[] = {
      {0, "0,00"},       {12.5, "12,50"},
      {-12.5, "-12,50"}, {1234567.891, "1234567,89"},
      {0.004, "0,00"},   {0.999, "1,00"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text::FormatAmount(c.value), c.expected) << "value: " << c.value;
}

// Amounts are written without the C library, but digit for digit as it
// writes them in the C locale, rounding included.
TEST(TextFixedDecimals, SameDigitsAsPrintf) {
  // 1.005 is stored slightly below its decimal value and so prints as 1.00, while 0.125 is an
  // exact tie at two decimals. -0.0 prints with its sign.
  const double values[] = {0,     -0.0,   0.005,  0.015, 0.125,  1.005,
                           2.675, -2.675, 12.5,   1e15,  1e22,   123456.785,
                           1e300, -1e308, 5e-324, 0.995, 999.995};
  for (double v : values) {
    for (int decimals : {0, 1, 2}) {
      // -1e308 at two decimals takes a sign, 309 digits, a point, two decimals and the terminator:
      // 314 bytes.
      char expected[512];
      std::snprintf(expected, sizeof expected, "%.*f", decimals, v);
      EXPECT_EQ(text::FixedDecimals(v, decimals), expected) << v;
    }
  }
}

TEST(TextFixedDecimals, SameDigitsAsPrintfOverManyAmounts) {
  // Ties in binary (k/8), amounts a till sees (cents as typed, then scaled),
  // and bit patterns across every exponent up to 2^60.
  std::vector<double> values;
  for (int k = -4000; k <= 4000; ++k) values.push_back(k / 8.0);
  for (int cents = 0; cents < 20000; cents += 7)
    values.push_back(cents / 100.0 * 1.15);
  // The fixed seed makes each run test the same values.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    const std::uint64_t exponent = 1023 - 60 + (state >> 33) % 120;
    // Bits 0 to 51 are the fraction, 52 to 62 the exponent and 63 the sign. The exponent stays
    // between 963 and 1082, so no infinity or NaN can arise.
    const std::uint64_t bits =
        (state >> 11 & 0xFFFFFFFFFFFFFull) | exponent << 52 | (state & 1) << 63;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    values.push_back(v);
  }
  char expected[512];
  for (double v : values) {
    for (int decimals : {0, 2}) {
      std::snprintf(expected, sizeof expected, "%.*f", decimals, v);
      ASSERT_EQ(text::FixedDecimals(v, decimals), expected) << v;
    }
  }
}

TEST(TextPad, PadsNeverCuts) {
  EXPECT_EQ(text::Pad(7, 2), "07");
  EXPECT_EQ(text::Pad(42, 3), "042");
  EXPECT_EQ(text::Pad(2024, 2), "2024");
  // As printf pads: the sign counts towards the width.
  EXPECT_EQ(text::Pad(0, 4), "0000");
  EXPECT_EQ(text::Pad(-5, 3), "-05");
  // Written as a subtraction because 2147483648 does not fit in an int. The magnitude does not fit
  // either, so padding cannot rely on negating the value.
  EXPECT_EQ(text::Pad(-2147483647 - 1, 2), "-2147483648");
  EXPECT_EQ(text::PadRight("ab", 4), "ab  ");
  EXPECT_EQ(text::PadLeft("ab", 4), "  ab");
  EXPECT_EQ(text::PadRight("abcdef", 4), "abcdef");
  EXPECT_EQ(text::PadLeft("abcdef", 4), "abcdef");
}

}  // namespace
