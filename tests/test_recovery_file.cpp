// The purchase recovery file's name, folder, age and validity rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "module/order_attempt.h"
#include "module/recovery_file.h"
#include "module/settings.h"
#include "platform/host_tools.h"
#include "platform/platform.h"
#include "platform/temp_folder.h"
#include "switch/transaction_request.h"
#include "tests/support/file_kinds.h"
#include "tests/support/module_library.h"
#include "util/text.h"
#include "util/day_count.h"

namespace {

// RecoveryFileBaseName turns an order number into a file name, RecoveryFolder picks the folder,
// RecoveryFileName joins the two, and CheckRecoveryFile reports when that fails. The folder comes
// from the shared Settings(), which tests here overwrite, so the fixture saves it before each test
// and puts it back afterwards.
class RecoveryFileTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = Settings().recoveryFolder; }
  void TearDown() override { Settings().recoveryFolder = saved_; }

 private:
  std::string saved_;
};

TEST_F(RecoveryFileTest, OrderNumberBecomesOnePlainFileName) {
  struct Case {
    std::string order;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"ORD-1001", "AOOLLP18723_ORD-1001.cfx"},
      {"", "AOOLLP18723_.cfx"},
      {"A B !#$&'()+,;=@[]^_`{}~.",
       "AOOLLP18723_A B !#$&'()+,;=@[]^_`{}~..cfx"},
      {"a\\b", "AOOLLP18723_a%5Cb.cfx"},
      {"a/b", "AOOLLP18723_a%2Fb.cfx"},
      {"a:b", "AOOLLP18723_a%3Ab.cfx"},
      {"a*b", "AOOLLP18723_a%2Ab.cfx"},
      {"a?b", "AOOLLP18723_a%3Fb.cfx"},
      {"a\"b", "AOOLLP18723_a%22b.cfx"},
      {"a<b", "AOOLLP18723_a%3Cb.cfx"},
      {"a>b", "AOOLLP18723_a%3Eb.cfx"},
      {"a|b", "AOOLLP18723_a%7Cb.cfx"},
      {"a%b", "AOOLLP18723_a%25b.cfx"},
      {"a%2Fb", "AOOLLP18723_a%252Fb.cfx"},
      {"..", "AOOLLP18723_...cfx"},
      {"../..\\x", "AOOLLP18723_..%2F..%5Cx.cfx"},
      {std::string("a\0b", 3), "AOOLLP18723_a%00b.cfx"},
      {"a\tb\x1F", "AOOLLP18723_a%09b%1F.cfx"},
      {"\x7F\x80\xFF", "AOOLLP18723_%7F%80%FF.cfx"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RecoveryFileBaseName(c.order), c.name)
        << "order '" << c.order << "'";
}

TEST_F(RecoveryFileTest, FolderGetsOneSeparator) {
  const std::string sep(1, platform::PathDelimiter());
  ScopedEnv tmp("TMP", nullptr);
  struct Case {
    std::string recoveryFolder;
    std::string tmp;
    std::string folder;
  };
  // TMP names a folder of this user's that no one else may write to, so it
  // serves as it is on every system.
  const std::string temp = MakeTestFolder("tmp-as-is");
  const std::string bare = temp.substr(0, temp.size() - 1);
  const std::vector<Case> cases = {
      {"backups", "ignored", "backups" + sep},
      {"backups" + sep, "ignored", "backups" + sep},
      {"", bare, bare + sep},
      {"", bare + sep, bare + sep},
  };
  for (const Case& c : cases) {
    Settings().recoveryFolder = c.recoveryFolder;
    ASSERT_TRUE(platform::SetEnvForTesting("TMP", c.tmp.c_str()));
    EXPECT_EQ(RecoveryFolder(), c.folder)
        << "recovery folder '" << c.recoveryFolder << "', TMP '" << c.tmp
        << "'";
    EXPECT_EQ(RecoveryFilePath(RecoveryFolder(), "x"),
              c.folder + "AOOLLP18723_x.cfx");
  }
}

// The prefix "AOOLLP18723_" takes 12 bytes and ".cfx" takes 4, so 239 are left for the order
// within the default limit of 255. Length counts after escaping: 90 bytes of \xE9 become 270.
// Names that do not fit are cut and get "%~" and a hash of the order, which keeps orders with the
// same beginning apart. An escaped order cannot contain "%~" itself, as a "%" there is followed by
// hex digits.
TEST_F(RecoveryFileTest, LongOrderNumbersGetShortNamesOfTheirOwn) {
  const std::vector<std::string> orders = {
      std::string(239, '7'),        // fits exactly: 255 bytes
      std::string(240, '7'),        // one too many
      std::string(240, '7') + "8",  // same prefix, another order
      std::string(300, 'A'),
      std::string(90, '\xE9'),  // three bytes each once escaped
      std::string(120, '%'),
  };
  std::vector<std::string> names;
  for (const std::string& order : orders) {
    const std::string name = RecoveryFileBaseName(order);
    EXPECT_LE(name.size(), 255u) << name;
    // The 256 need not be the order's real length; it merely makes the sum 272, over the limit. So
    // the marker is expected in every name but the first, whose sum is exactly 255.
    EXPECT_EQ(name.find("%~") != std::string::npos,
              12 + 4 + (order == std::string(239, '7') ? 239u : 256u) > 255u)
        << name;
    names.push_back(name);
  }
  EXPECT_EQ(names[0], "AOOLLP18723_" + std::string(239, '7') + ".cfx");
  for (size_t i = 0; i < names.size(); ++i)
    for (size_t j = i + 1; j < names.size(); ++j)
      EXPECT_NE(names[i], names[j]) << i << " and " << j;
  // A prefix never ends inside an escape.
  EXPECT_EQ(names[4].find("%E%~"), std::string::npos) << names[4];
  // The companion of the check above: there the cut would have left "%E" in front of the marker,
  // here a lone "%".
  EXPECT_EQ(names[4].find("%%~"), std::string::npos) << names[4];
  // Where the whole path is limited, the name shrinks to fit, still apart.
  const std::string a = RecoveryFileBaseName(std::string(60, 'A'), 60);
  // With a limit of 60, prefix, suffix, marker and hash use 50, which leaves room for ten "A".
  // Both names show the same ten, so it is the hash that tells them apart.
  const std::string b = RecoveryFileBaseName(std::string(61, 'A'), 60);
  EXPECT_LE(a.size(), 60u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.substr(0, 12), "AOOLLP18723_");
  EXPECT_EQ(a.substr(a.size() - 4), ".cfx");
}

// Where file names ignore letter case, orders that differ only in case must
// still name different files; lower-case orders keep their plain names.
TEST_F(RecoveryFileTest, OrdersDifferingInCaseOnlyNameDifferentFiles) {
  const std::vector<std::string> orders = {"inv-7w", "INV-7w", "Inv-7w",
                                           "INV-7W", "inv-7W"};
  std::vector<std::string> folded;
  for (const std::string& order : orders) {
    // The third argument says that file names ignore case. An order with an upper-case letter then
    // gets the hash even if it is short, because the case it differs in would otherwise be lost.
    const std::string name = RecoveryFileBaseName(order, 255, true);
    const bool upper = order != text::LowerAscii(order);
    EXPECT_EQ(name.find("%~") != std::string::npos, upper) << name;
    // The order number stays readable in front of the hash.
    EXPECT_TRUE((name).starts_with("AOOLLP18723_" + order)) << name;
    // Without that argument case alone is enough to tell the files apart, and no hash is added.
    EXPECT_EQ(RecoveryFileBaseName(order), "AOOLLP18723_" + order + ".cfx");
    // Folding to upper case imitates a file system that ignores case: names that still differ
    // after it name different files there.
    folded.push_back(text::UpperAscii(name));
  }
  EXPECT_EQ(RecoveryFileBaseName("inv-7w", 255, true),
            "AOOLLP18723_inv-7w.cfx");
  for (size_t i = 0; i < folded.size(); ++i)
    for (size_t j = i + 1; j < folded.size(); ++j)
      EXPECT_NE(folded[i], folded[j]) << orders[i] << " and " << orders[j];
  // Long ones still fit.
  const std::string longName =
      RecoveryFileBaseName(std::string(300, 'A'), 100, true);
  EXPECT_LE(longName.size(), 100u);
  EXPECT_NE(longName, RecoveryFileBaseName(std::string(300, 'a'), 100, true));
}

TEST_F(RecoveryFileTest, FolderTooLongForAnyNameIsAFailureNotACutName) {
  // Longer than any path the platform takes, so no name of the order fits.
  const std::string sep(1, platform::PathDelimiter());
  Settings().recoveryFolder =
      MakeTestFolder("long-folder") + std::string(5000, 'f') + sep;
  const OrderAttempt attempt("x");
  EXPECT_EQ(attempt.path(), "");
  EXPECT_TRUE(attempt.problem().starts_with(
      "Could not write the purchase recovery file " +
      Settings().recoveryFolder + "AOOLLP18723_x.cfx"))
      << attempt.problem().substr(0, 100);
}

// A shortened name's prefix is cut before an escape, never one or two
// characters into it: with "%E9" at offsets 10 to 12, room for 11 or 12
// characters keeps 10, room for 13 keeps the whole escape.
TEST_F(RecoveryFileTest, ShortenedNamesCutBeforeAnEscape) {
  const std::string order = std::string(10, 'A') + std::string(20, '\xE9');
  // The prefix, the suffix and "%~" with the 32 digits of the hash.
  const size_t fixed = 12 + 4 + 34;
  const struct {
    size_t room;
    std::string kept;
  } cases[] = {
      {10, std::string(10, 'A')},
      {11, std::string(10, 'A')},  // the cut would follow the "%"
      {12, std::string(10, 'A')},  // the cut would follow "%E"
      {13, std::string(10, 'A') + "%E9"},
      {14, std::string(10, 'A') + "%E9"},
      {15, std::string(10, 'A') + "%E9"},
      {16, std::string(10, 'A') + "%E9%E9"},
  };
  for (const auto& c : cases) {
    const std::string name = RecoveryFileBaseName(order, fixed + c.room);
    EXPECT_LE(name.size(), fixed + c.room) << c.room;
    // Each case must be shortened, as the full name needs 12 + 70 + 4 = 86 bytes and the largest
    // limit is 66. This has to hold before the next line, which uses the marker's position to work
    // out a length.
    ASSERT_NE(name.find("%~"), std::string::npos) << name;
    EXPECT_EQ(name.substr(12, name.find("%~") - 12), c.kept) << c.room;
  }
}

// The orders have the shape of magnetic stripe data: track 2 with and without its sentinels, and
// track 1. Although they are short enough for a plain name, nothing of them is kept in front of
// the marker, so no card number ends up in a file name.
TEST_F(RecoveryFileTest, OrderNumberHoldingATrackIsNamedByItsHashAlone) {
  const std::string orders[] = {
      ";4000000000000002=30121010000000000000?",
      "4500001012345673=25121010000000000000",
      "%B4000000000000002^TEST/CARD^3012?",
  };
  std::vector<std::string> names;
  for (const std::string& order : orders) {
    const std::string name = RecoveryFileBaseName(order);
    EXPECT_TRUE(
        std::regex_match(name, std::regex("AOOLLP18723_%~[0-9A-F]{32}\\.cfx")))
        << name;
    names.push_back(name);
  }
  // With no readable part left, the hash alone has to keep two such orders apart.
  EXPECT_NE(names[0], names[1]);
  // Luhn-valid identifiers are no track: their names stay readable.
  EXPECT_EQ(RecoveryFileBaseName("4000000000000002"),
            "AOOLLP18723_4000000000000002.cfx");
}

TEST_F(RecoveryFileTest, WithoutFolderOrTmpPosixUsesAPrivateFolder) {
  if (platform::PathDelimiter() != '/') GTEST_SKIP() << "POSIX only";
  ScopedEnv tmp("TMP", nullptr), tmpdir("TMPDIR", nullptr);
  Settings().recoveryFolder.clear();
  const std::string base = MakeTestFolder("private-tmp");
  platform::SetEnvForTesting("TMP", "");
  platform::SetEnvForTesting("TMPDIR", base.c_str());
  const std::string expected = base + "MavonKestraSwitch-" + UserIdText() + "/";

  EXPECT_EQ(RecoveryFolder(), expected);
  unsigned mode = 0;
  ASSERT_TRUE(OwnEntryMode(expected, &mode));
  EXPECT_EQ(mode, 0700u);
  EXPECT_EQ(RecoveryFolder(), expected);  // the second call finds it

  // Made by someone else first: a link, or a folder others may enter.
  struct Case {
    const char* name;
    std::function<bool(const std::string& folder)> make;
  };
  const std::vector<Case> refused = {
      {"link to a folder",
       [&](const std::string& folder) {
         return platform::CreateFolders(base + "elsewhere") &&
                MakeSymbolicLink(base + "elsewhere", folder);
       }},
      {"folder open to others",
       [](const std::string& folder) {
         if (!platform::CreateFolders(folder)) return false;
         std::error_code error;
         std::filesystem::permissions(
             folder, static_cast<std::filesystem::perms>(0755), error);
         return !error;
       }},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    const std::string other = MakeTestFolder("private-tmp-taken");
    platform::SetEnvForTesting("TMPDIR", other.c_str());
    ASSERT_TRUE(c.make(other + "MavonKestraSwitch-" + UserIdText()));
    EXPECT_EQ(RecoveryFolder(), "");
    const OrderAttempt attempt("X");
    EXPECT_NE(attempt.problem().find("private temporary folder"),
              std::string::npos)
        << attempt.problem();
  }
  // TMP, when set, is the user's choice and is taken as it is.
  platform::SetEnvForTesting("TMP", base.c_str());
  EXPECT_EQ(RecoveryFolder(), base);
}

TEST(TemporaryFolder, PosixFallsBackFromTmpToTmpdirToSlashTmp) {
  // Windows reads TMP alone; the fallbacks are POSIX conventions.
  if (platform::PathDelimiter() != '/') GTEST_SKIP() << "POSIX only";
  ScopedEnv tmp("TMP", nullptr), tmpdir("TMPDIR", nullptr);
  struct Case {
    const char* tmp;
    const char* tmpdir;
    const char* folder;
  };
  // An empty variable is treated like an unset one. The folder is returned without a separator at
  // the end; RecoveryFolder is what adds it.
  const std::vector<Case> cases = {
      {"/a", "/b", "/a"},         {nullptr, "/b", "/b"}, {"", "/b", "/b"},
      {nullptr, nullptr, "/tmp"}, {"", "", "/tmp"},
  };
  for (const Case& c : cases) {
    platform::SetEnvForTesting("TMP", c.tmp);
    platform::SetEnvForTesting("TMPDIR", c.tmpdir);
    EXPECT_EQ(platform::TemporaryFolder(), c.folder)
        << "TMP " << (c.tmp ? c.tmp : "unset") << ", TMPDIR "
        << (c.tmpdir ? c.tmpdir : "unset");
  }
}

TEST(TemporaryFolder, WindowsTakesTmpAsItIs) {
  // POSIX falls back to TMPDIR and /tmp instead (test above).
  if (platform::PathDelimiter() != '\\') GTEST_SKIP() << "Windows only";
  ScopedEnv tmp("TMP", nullptr);
  platform::SetEnvForTesting("TMP", "C:\\Temp");
  EXPECT_EQ(platform::TemporaryFolder(), "C:\\Temp");
  platform::SetEnvForTesting("TMP", nullptr);
  // Unset, TMP gives an empty folder here, with nothing to fall back on.
  EXPECT_EQ(platform::TemporaryFolder(), "");
}

TEST(RecoveryFileAge, WholeMinutesEitherWay) {
  using platform::LocalTime;
  struct Case {
    LocalTime now, written;
    std::int64_t minutes;
  };
  const std::vector<Case> cases = {
      {{2026, 12, 22, 14, 30, 0, 0}, {2026, 12, 22, 14, 0, 0, 0}, 30},
      {{2026, 12, 22, 14, 29, 59, 999}, {2026, 12, 22, 14, 0, 0, 0}, 29},
      {{2026, 12, 22, 14, 0, 0, 0}, {2026, 12, 22, 14, 29, 59, 999}, 29},
      {{2026, 12, 22, 14, 0, 0, 0}, {2026, 12, 22, 14, 30, 0, 0}, 30},
      {{2026, 12, 22, 14, 0, 0, 0}, {2026, 12, 22, 14, 0, 0, 0}, 0},
      {{2027, 1, 1, 0, 10, 0, 0}, {2026, 12, 31, 23, 50, 0, 0}, 20},
      {{2024, 3, 1, 0, 0, 0, 0}, {2024, 2, 28, 23, 59, 0, 0}, 1441},
      {{2023, 3, 1, 0, 0, 0, 0}, {2023, 2, 28, 23, 59, 0, 0}, 1},
      {{2026, 12, 22, 0, 0, 0, 0}, {2025, 12, 22, 0, 0, 0, 0}, 365 * 1440},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MinutesBetween(c.now, c.written), c.minutes)
        << c.now.year << "-" << c.now.month << "-" << c.now.day << " "
        << c.now.hour << ":" << c.now.minute << " vs " << c.written.year << "-"
        << c.written.month << "-" << c.written.day << " " << c.written.hour
        << ":" << c.written.minute;
}

// Days are counted from 1 January 1970, with earlier dates negative. The dates on both sides of
// the end of February 2000 are one day apart, as that year has a 29th. Each count is also turned
// back into its date.
TEST(RecoveryFileAge, DayCountsOfKnownDatesAndBack) {
  struct Case {
    int year, month, day;
    std::int64_t days;
  };
  const std::vector<Case> cases = {
      {1970, 1, 1, 0},       {1969, 12, 31, -1},    {2000, 2, 29, 11016},
      {2000, 3, 1, 11017},   {1900, 3, 1, -25508},  {2024, 2, 29, 19782},
      {2026, 12, 22, 20809}, {1601, 1, 1, -134774},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DaysFromCivil(c.year, c.month, c.day), c.days)
        << c.year << "-" << c.month << "-" << c.day;
    int y = 0, m = 0, d = 0;
    CivilFromDays(c.days, &y, &m, &d);
    // Packing year, month and day into one number compares all three at once: 22 December 2026
    // becomes 20261222.
    EXPECT_EQ(y * 10000 + m * 100 + d, c.year * 10000 + c.month * 100 + c.day)
        << c.days;
  }
  const platform::LocalTime t{2026, 12, 22, 23, 59, 58, 7};
  // 23:59:58.007 plus 2.993 seconds is 00:00:01.000 on the next day, so milliseconds, seconds,
  // minutes, hours and the day all have to carry. The packed time is therefore just 1.
  const platform::LocalTime back =
      LocalTimeFromMilliseconds(MillisecondsOf(t) + 2993);
  EXPECT_EQ(back.year * 10000 + back.month * 100 + back.day, 20261223);
  EXPECT_EQ(back.hour * 10000 + back.minute * 100 + back.second, 1);
  EXPECT_EQ(back.millisecond, 0);
}

// Just the first and last bytes decide, and there must be at least one. A zero byte in the middle
// is accepted. The strings with zeros are built with a length, since otherwise they would end at
// the first one.
TEST(RecoveryFileContent, UsableWhenNeitherEndIsZero) {
  struct Case {
    std::string content;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"", false},
      {std::string(1, '\0'), false},
      {"x", true},
      {std::string("\0x", 2), false},
      {std::string("x\0", 2), false},
      {std::string("x\0y", 3), true},
      {"<soapenv:Envelope/>", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsUsableRecoveryText(c.content), c.usable)
        << "content of " << c.content.size() << " bytes";
}

}  // namespace
