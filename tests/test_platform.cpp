/*
 * Checks the platform layer against the real system: INI reading, name locks, files and folders,
 * environment, clock, text, regional settings, library loading and running programs. Cases that
 * write files do so in folders from MakeTestFolder, and many run as a table of inputs with
 * expected results. Clock and regional cases change process-wide state (TZ, the locale variables,
 * a settings pin) through scoped objects or TearDown, so the change has to end before the next
 * case starts. Some of them also call the loaded module and read the last line of its log to see
 * which zone or locale that call used.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/day_count.h"
#include "platform/host_tools.h"
#include "platform/name_lock.h"
#include "platform/platform.h"
#include "tests/support/file_kinds.h"
#include "tests/support/foreign_writer.h"
#include "tests/support/module_library.h"
#include "transport/log_writer.h"

namespace {

// A string rather than a char, so it can be joined into paths with +; comparing it with a
// backslash also tells the Windows target from POSIX.
const std::string kSep(1, platform::PathDelimiter());

// --- INI files ---------------------------------------------------------------

class PlatformIni : public ::testing::Test {
 protected:
  // One file carries the spellings that PrivateProfileRules looks up: blanks around names and
  // values, a repeated key, matched and unmatched quotes, an empty value, and a last line without
  // a line end.
  void SetUp() override {
    folder_ = MakeTestFolder("ini");
    file_ = folder_ + "setup.ini";
    // A fatal failure here keeps the test body from running, so no lookup is judged against a file
    // that was not written.
    ASSERT_TRUE(platform::WriteFileDurably(file_,
                                           "; comment line\r\n"
                                           "[Other]\r\n"
                                           "Path=other-host\r\n"
                                           "[  merchant  ]\r\n"
                                           "Path = switch.example \r\n"
                                           "PORT=8080\r\n"
                                           "Port=9090\r\n"
                                           "TerminalId=\"  T 1  \"\r\n"
                                           "MerchantID='M1'\r\n"
                                           "DeviceID=\"half\r\n"
                                           "DeviceSerial=\"a\" b \"c\"\r\n"
                                           "Empty=\r\n"
                                           "Tabs=\tx\t\r\n"
                                           "[Last]\r\n"
                                           "Path=last-host"));
  }
  // The default is a text that no line of the file holds, so a missing key (<default>) can be told
  // from a key that is present but empty.
  std::string Read(const std::string& section, const std::string& key) {
    return platform::ReadIniString(file_, section, key, "<default>");
  }
  std::string folder_, file_;
};

// PORT=8080 stands before Port=9090 in the file, and looking up Port gives 8080: names match
// without regard to case first, and then the earlier line counts.
TEST_F(PlatformIni, PrivateProfileRules) {
  struct Case {
    std::string section, key, expected;
  } cases[] = {
      {"Merchant", "Path", "switch.example"},  // trimmed
      {"MERCHANT", "path", "switch.example"},  // names without regard to case
      {"Merchant", "Port", "8080"},            // the first match wins
      {"Merchant", "TerminalId", "  T 1  "},   // quotes go, inner blanks stay
      {"Merchant", "MerchantID", "M1"},        // single quotes as well
      {"Merchant", "DeviceID", "\"half"},      // an unmatched quote stays
      {"Merchant", "DeviceSerial", "a\" b \"c"},
      {"Merchant", "Empty", ""},  // present but empty
      {"Merchant", "Tabs", "x"},
      {"Merchant", "Missing", "<default>"},
      {"Other", "Path", "other-host"},
      {"Other", "Port", "<default>"},  // not taken from another section
      {"Last", "Path", "last-host"},   // last line without CR LF
      {"Absent", "Path", "<default>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Read(c.section, c.key), c.expected)
        << "[" << c.section << "] " << c.key;
}

// UTF-16LE bytes of an ASCII text, after the byte-order mark.
std::string Utf16LeWithMark(const std::string& ascii) {
  // The bytes FF FE are the mark of little-endian UTF-16; without them the reader would have to
  // guess the encoding.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out += c;
    // Low byte first, then a zero high byte: "h" becomes 68 00. This holds for ASCII alone, since
    // other characters need a real high byte.
    out += '\0';
  }
  return out;
}

TEST_F(PlatformIni, FilesReadAsWindowsReadsThem) {
  // Each file as Windows' own private-profile reader reads it; the Windows
  // build asks that reader, so both targets must agree here.
  using namespace std::string_literals;
  struct Case {
    const char* name;
    // A std::string with its own length, because one case has a NUL inside the value; kept as a
    // char pointer, that content would end at the NUL and the rest of the line would be lost.
    std::string content;
    const char* key;
    std::string expected;
  } const cases[] = {
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF[Merchant]\r\nPath=h\r\n", "Path",
       "h"},
      {"UTF-16LE with byte-order mark",
       Utf16LeWithMark("[Merchant]\r\nPort=1\r\nPath=h\r\n"), "Path", "h"},
      {"CR-only line ends", "[Merchant]\rPort=1\rPath=h\r", "Path", "h"},
      {"LF-only line ends", "[Merchant]\nPath=h\n", "Path", "h"},
      {"blank lines of CR and LF", "[Merchant]\r\r\n\n\rPath=h", "Path", "h"},
      {"key without '=' before the key", "[Merchant]\r\nPath\r\nPath=h\r\n",
       "Path", "<default>"},
      {"section without ']'", "[Merchant\r\nPath=h\r\n", "Path", "<default>"},
      {"unclosed header stays in the section before",
       "[Merchant]\r\nPort=1\r\n[Other\r\nPath=h\r\n", "Path", "h"},
      {"NUL inside a value", "[Merchant]\r\nPath=a\0b\r\n"s, "Path", "a"},
      {"text after ']'", "[Merchant] x\r\nPath=h\r\n", "Path", "h"},
      // The name runs to the line's last ']'.
      {"']' doubled", "[Merchant]]\r\nPath=h\r\n", "Path", "<default>"},
      {"']' again after text", "[Merchant] x]\r\nPath=h\r\n", "Path",
       "<default>"},
      {"']' inside the name", "[Mer]chant]\r\nPath=h\r\n", "Path", "<default>"},
      {"']' doubled, then the section",
       "[Merchant]]\r\nPath=h\r\n"
       "[Merchant]\r\nPath=i\r\n",
       "Path", "i"},
      {"blanks before the last ']'", "[Merchant ] ]\r\nPath=h\r\n", "Path",
       "<default>"},
      {"'[' doubled", "[[Merchant]\r\nPath=h\r\n", "Path", "<default>"},
      {"text after ']' ends the section before",
       "[Merchant]\r\nPort=1\r\n[Other]]\r\nPath=h\r\n", "Path", "<default>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same name serves each case; this works because WriteFileDurably replaces the former
    // content, which WriteReadDeleteAndExistence checks.
    const std::string file = folder_ + "case.ini";
    ASSERT_TRUE(platform::WriteFileDurably(file, c.content));
    EXPECT_EQ(platform::ReadIniString(file, "Merchant", c.key, "<default>"),
              c.expected);
  }
}

// Reading must come back at once with the default for names that exist but are not regular files.
// The folder is tried on both targets, the FIFO and the device where the separator is a slash.
TEST_F(PlatformIni, NamesThatAreNoRegularFileAreNotRead) {
  // A FIFO would block the call until a writer comes; a device never ends.
  std::vector<std::string> names = {folder_};
  if (platform::PathDelimiter() == '/') {
    const std::string fifo = folder_ + "fifo.ini";
    // mkfifo ends with 0 only when the FIFO was made; without this check the name could simply be
    // missing, and the default would prove nothing about FIFOs.
    ASSERT_EQ(platform::RunProgram("mkfifo '" + fifo + "'"), 0);
    names.push_back(fifo);
    names.push_back("/dev/zero");
  }
  for (const std::string& name : names)
    EXPECT_EQ(platform::ReadIniString(name, "Merchant", "Path", "d"), "d")
        << name;
}

// The default comes back as given, even when it is empty, so a caller that passes an empty default
// cannot tell a missing file from an empty value.
TEST_F(PlatformIni, MissingFileGivesTheDefault) {
  EXPECT_EQ(
      platform::ReadIniString(folder_ + "none.ini", "Merchant", "Path", "d"),
      "d");
  EXPECT_EQ(
      platform::ReadIniString(folder_ + "none.ini", "Merchant", "Path", ""),
      "");
}

// --- files and folders
// ---------------------------------------------------------

// --- name locks
// ---------------------------------------------------------------

TEST(PlatformNameLock, AHeldNameIsRefusedAtOnceUntilItsHolderGoes) {
  using State = platform::NameLock::State;
  const std::string lockFile = MakeTestFolder("name-lock") + "names.lock";
  // Optional, so that the lock can be let go with reset() in the middle of the test while the test
  // goes on.
  std::optional<platform::NameLock> holder;
  holder.emplace(lockFile, "AOOLLP18723_Order-1.cfx");
  ASSERT_EQ(holder->state(), State::kHeld);
  {
    // Asked for from the same process as the holder: the refusal has to work between two objects
    // of one process, not just between two programs.
    platform::NameLock again(lockFile, "AOOLLP18723_Order-1.cfx");
    EXPECT_EQ(again.state(), State::kBusy);
    // Both names share one lock file, yet the second is free: what is locked is the name, not the
    // whole file.
    platform::NameLock other(lockFile, "AOOLLP18723_Order-2.cfx");
    EXPECT_EQ(other.state(), State::kHeld);
    // As the platform's file names compare: one file on Windows, two here.
    platform::NameLock otherCase(lockFile, "AOOLLP18723_ORDER-1.cfx");
    EXPECT_EQ(otherCase.state(), kSep == "\\" ? State::kBusy : State::kHeld);
  }
  // Destroying the holder frees the name; the lock file itself may stay behind, and its presence
  // must not count as a held lock.
  holder.reset();
  platform::NameLock after(lockFile, "AOOLLP18723_Order-1.cfx");
  EXPECT_EQ(after.state(), State::kHeld);

  // Checked only where OwnEntryMode can give a mode. 0600 lets the owner alone read and write, so
  // other users cannot open the file and hold a lock in it.
  unsigned mode = 0;
  if (OwnEntryMode(lockFile, &mode)) {
    EXPECT_EQ(mode, 0600u);
  }
}

TEST(PlatformNameLock, OnlyARegularFileOfThisUserIsALockFile) {
  using State = platform::NameLock::State;
  const std::string folder = MakeTestFolder("name-lock-planted");
  // A folder sits under the lock's name. The expected state is kFailed, not kBusy: a lock that
  // cannot be set up must not look like one that another call holds.
  ASSERT_TRUE(platform::CreateFolders(folder + "folder.lock"));
  EXPECT_EQ(platform::NameLock(folder + "folder.lock", "n").state(),
            State::kFailed);
  // The parent folder is missing and NameLock does not make it, so callers have to create the
  // folder before they take a lock.
  EXPECT_EQ(
      platform::NameLock(folder + "missing" + kSep + "x.lock", "n").state(),
      State::kFailed);
  if (!MakeFifo(folder + "fifo.lock")) return;  // the rest is POSIX
  EXPECT_EQ(platform::NameLock(folder + "fifo.lock", "n").state(),
            State::kFailed);
  // The link's target does not exist yet. An open that followed the link would create it, so the
  // check after the lock attempt that nothing lies under this name shows that the link was not
  // followed.
  const std::string aside = folder + "aside";
  ASSERT_TRUE(MakeSymbolicLink(aside, folder + "link.lock"));
  EXPECT_EQ(platform::NameLock(folder + "link.lock", "n").state(),
            State::kFailed);
  EXPECT_FALSE(platform::FileExists(aside));
  // Giving a file to another user takes root's rights, so this part is left out for other users.
  if (RunsAsRoot()) {
    ASSERT_TRUE(platform::WriteFileDurably(folder + "theirs.lock", ""));
    ASSERT_TRUE(GiveToAnotherUser(folder + "theirs.lock"));
    EXPECT_EQ(platform::NameLock(folder + "theirs.lock", "n").state(),
              State::kFailed);
  }
}

TEST(PlatformFiles, CreateFoldersMakesEveryMissingParent) {
  const std::string root = MakeTestFolder("folders");
  // Three levels are missing at once, so making only the last one would fail here.
  const std::string deep = root + "a" + kSep + "b" + kSep + "c";
  EXPECT_TRUE(platform::CreateFolders(deep));
  EXPECT_TRUE(platform::CreateFolders(deep + kSep));  // exists already
  EXPECT_TRUE(platform::WriteFileDurably(deep + kSep + "f.txt", "x"));

  const std::string file = root + "x" + kSep + "y" + kSep + "f.log";
  // Takes the path of a file and makes the folders above it; the write that follows needs them and
  // would fail otherwise.
  EXPECT_TRUE(platform::CreateFolderOf(file));
  EXPECT_TRUE(platform::WriteFileDurably(file, "x"));
  EXPECT_TRUE(platform::CreateFolderOf("bare-name.log"));  // nothing to make

  // A file is in the way of a folder.
  EXPECT_FALSE(platform::CreateFolders(file + kSep + "sub"));
  // An empty name is refused, while CreateFolderOf on a bare file name succeeds because there is
  // nothing to make.
  EXPECT_FALSE(platform::CreateFolders(""));
}

TEST(PlatformFiles, ForwardSlashesAreSeparatorsToo) {
  // On Windows both separators are taken; on POSIX "/" is the separator.
  const std::string root = MakeTestFolder("slashes");
  EXPECT_TRUE(platform::CreateFolders(root + "p/q/r"));
  EXPECT_TRUE(platform::WriteFileDurably(root + "p/q/r/f.txt", "x"));
  EXPECT_TRUE(platform::FileExists(root + "p/q/r/f.txt"));
}

TEST(PlatformFiles, WriteReadDeleteAndExistence) {
  const std::string root = MakeTestFolder("files");
  const std::string file = root + "f.bin";
  // The length of 6 is given because a NUL is the second byte; without it the text would be cut to
  // "a". CR LF and FF are there to show a text-mode translation or a character conversion.
  const std::string content("a\0b\r\n\xFF", 6);
  EXPECT_FALSE(platform::FileExists(file));
  ASSERT_TRUE(platform::WriteFileDurably(file, content));
  EXPECT_TRUE(platform::FileExists(file));
  std::string back;
  ASSERT_TRUE(platform::ReadWholeFile(file, &back));
  EXPECT_EQ(back, content);

  ASSERT_TRUE(platform::WriteFileDurably(file, "short"));  // truncates
  ASSERT_TRUE(platform::ReadWholeFile(file, &back));
  EXPECT_EQ(back, "short");
  // An empty file reads successfully. The variable still holds "short" from the read before, so
  // the check also shows that ReadWholeFile replaces the old text rather than leaving or extending
  // it.
  ASSERT_TRUE(platform::WriteFileDurably(file, ""));
  ASSERT_TRUE(platform::ReadWholeFile(file, &back));
  EXPECT_EQ(back, "");

  EXPECT_TRUE(platform::DeleteFile(file));
  EXPECT_FALSE(platform::FileExists(file));
  // Deleting a file that is already gone reports false, so a false result does not by itself mean
  // that the file still exists.
  EXPECT_FALSE(platform::DeleteFile(file));
  EXPECT_FALSE(platform::ReadWholeFile(file, &back));
}

TEST(PlatformFiles, AFolderIsNotAFile) {
  const std::string root = MakeTestFolder("notafile");
  const std::string folder = root + "sub";
  ASSERT_TRUE(platform::CreateFolders(folder));
  std::string back;
  EXPECT_FALSE(platform::FileExists(folder));
  EXPECT_FALSE(platform::ReadWholeFile(folder, &back));
  EXPECT_FALSE(platform::WriteFileDurably(folder, "x"));
  EXPECT_FALSE(platform::WriteFileDurably(root + "missing" + kSep + "f", "x"));
  // The constructor reports its failure through IsOpen, and Append on a file that did not open
  // returns false.
  platform::AppendFile append(folder);
  EXPECT_FALSE(append.IsOpen());
  EXPECT_FALSE(append.Append("x"));
  platform::AppendFile unnamed("");
  EXPECT_FALSE(unnamed.IsOpen());
  // Neither a folder nor its contents are deleted as a file.
  ASSERT_TRUE(platform::WriteFileDurably(folder + kSep + "inside", "x"));
  EXPECT_FALSE(platform::DeleteFile(folder));
  // A trailing separator must not change the outcome; the file inside, checked next, shows that
  // the contents survived both attempts.
  EXPECT_FALSE(platform::DeleteFile(folder + kSep));
  EXPECT_TRUE(platform::FileExists(folder + kSep + "inside"));
  // Without its folder, the open reports the missing folder, which the log
  // writer then makes.
  platform::AppendFile lost(root + "nowhere" + kSep + "f.log");
  EXPECT_FALSE(lost.IsOpen());
  EXPECT_TRUE(lost.FolderMissing());
  // The folder standing in the way of the first append file is a different failure from a missing
  // parent: making folders would not help there.
  EXPECT_FALSE(append.FolderMissing());
}

TEST(PlatformFiles, LastWriteTimeRoundTrip) {
  const std::string file = MakeTestFolder("mtime") + "f.txt";
  ASSERT_TRUE(platform::WriteFileDurably(file, "x"));
  // The fields run year, month, day, hour, minute, second, millisecond. Milliseconds are zero and
  // not compared.
  const platform::LocalTime cases[] = {
      {2024, 1, 31, 14, 5, 8, 0},
      {2023, 7, 15, 23, 59, 58, 0},  // summer time where the zone has one
      {2030, 12, 1, 0, 0, 0, 0},
  };
  for (const platform::LocalTime& when : cases) {
    ASSERT_TRUE(platform::SetFileLastWriteTime(file, when));
    platform::LocalTime got;
    ASSERT_TRUE(platform::FileLastWriteTime(file, &got));
    EXPECT_EQ(got.year, when.year);
    EXPECT_EQ(got.month, when.month);
    EXPECT_EQ(got.day, when.day);
    // The hour is the field that goes wrong when today's offset from UTC is used in place of the
    // one valid on the file's date: a July time set in winter would come back an hour off.
    EXPECT_EQ(got.hour, when.hour) << when.year << "-" << when.month;
    EXPECT_EQ(got.minute, when.minute);
    EXPECT_EQ(got.second, when.second);
  }
  platform::LocalTime none;
  EXPECT_FALSE(platform::FileLastWriteTime(file + ".missing", &none));
}

TEST(PlatformFiles, AppendKeepsContentAndSharesTheFile) {
  const std::string file = MakeTestFolder("append") + "f.log";
  ASSERT_TRUE(platform::WriteFileDurably(file, "old\r\n"));
  // Another program that shares writing holds the file throughout.
  ForeignWriter other(file, true);
  platform::AppendFile ours(file);  // both open at once
  ASSERT_TRUE(other.IsOpen());
  ASSERT_TRUE(ours.IsOpen());
  EXPECT_TRUE(other.Append("one\r\n"));
  // Ours was opened when the file held 5 bytes, and the other writer has since added 5 more. The
  // line must land at offset 10, the present end; a position kept from the open would overwrite
  // "one".
  EXPECT_TRUE(ours.Append("two\r\n"));
  EXPECT_TRUE(other.Append("three\r\n"));
  EXPECT_EQ(ReadFileText(file), "old\r\none\r\ntwo\r\nthree\r\n");
}

TEST(PlatformFiles, CopyKeepsBytes) {
  const std::string root = MakeTestFolder("copy");
  // Three bytes with a NUL in the middle, so a copy that treats the content as text would come out
  // short.
  const std::string content("x\0y", 3);
  ASSERT_TRUE(platform::WriteFileDurably(root + "a", content));
  ASSERT_TRUE(platform::CopyWholeFile(root + "a", root + "b"));
  EXPECT_EQ(ReadFileText(root + "b"), content);
  // A missing source is reported as false rather than copied as an empty file.
  EXPECT_FALSE(platform::CopyWholeFile(root + "missing", root + "c"));
}

// --- environment, paths, clock
// -------------------------------------------------

TEST(PlatformEnvironment, SetEmptyAndUnsetAreTold) {
  const std::string name = "KESTRA_PLATFORM_TEST_VARIABLE";
  // Starts as true so that the first check proves GetEnv wrote false; a function that left the
  // flag alone would otherwise pass.
  bool isSet = true;
  {
    // A null value takes the variable out of the environment for this block; the empty result
    // alone could not tell that from a variable set to nothing, which is why the flag is read.
    ScopedEnv env(name, nullptr);
    EXPECT_EQ(platform::GetEnv(name, &isSet), "");
    EXPECT_FALSE(isSet);
  }
  {
    ScopedEnv env(name, "C:\\Program Data");
    EXPECT_EQ(platform::GetEnv(name, &isSet), "C:\\Program Data");
    EXPECT_TRUE(isSet);
    EXPECT_EQ(platform::GetEnv(name), "C:\\Program Data");
  }
  {
    // 3000 characters against the 260 of MAX_PATH: a fixed buffer of that size would cut the value
    // or fail to return it.
    ScopedEnv env(name, std::string(3000, 'v').c_str());  // past MAX_PATH
    EXPECT_EQ(platform::GetEnv(name), std::string(3000, 'v'));
  }
}

TEST(PlatformPaths, HostProgramIsThisTestProgram) {
  const std::string self = platform::HostProgramPath();
  // This ties the test to the name of its own program file: renaming the executable means changing
  // the text here.
  EXPECT_NE(self.find("kestra_tests"), std::string::npos) << self;
  EXPECT_TRUE(platform::FileExists(self)) << self;
  EXPECT_FALSE(platform::IsHostRelativeLogPath(self)) << self;
}

TEST(PlatformPaths, HostRelativeLogPaths) {
  EXPECT_TRUE(platform::IsHostRelativeLogPath("bare.log"));
  // An empty path counts as relative too, so callers do not need a check of their own before
  // asking.
  EXPECT_TRUE(platform::IsHostRelativeLogPath(""));
  EXPECT_TRUE(platform::IsHostRelativeLogPath("sub" + kSep + "x.log"));
  // Absolute on this target: the folder of a temporary file.
  EXPECT_FALSE(platform::IsHostRelativeLogPath(MakeTestFolder("abs") + "x"));
}

TEST(PlatformClock, NowIsAPlausibleLocalTime) {
  const platform::LocalTime t = platform::Now();
  // The lower bound catches a clock left at 1970 and a year still counted from 1900, such as 126
  // for 2026.
  EXPECT_GE(t.year, 2020);
  EXPECT_TRUE(t.month >= 1 && t.month <= 12);
  EXPECT_TRUE(t.day >= 1 && t.day <= 31);
  EXPECT_TRUE(t.hour >= 0 && t.hour <= 23);
  EXPECT_TRUE(t.minute >= 0 && t.minute <= 59);
  // 60 is allowed because the C library's seconds run from 0 to 60 to leave room for a leap
  // second.
  EXPECT_TRUE(t.second >= 0 && t.second <= 60);
  EXPECT_TRUE(t.millisecond >= 0 && t.millisecond <= 999);
}

// The C library's clock, independent of the module's: local time of the
// process's zone, and universal time.
platform::LocalTime FromTm(const std::tm& tm) {
  // std::tm counts years from 1900 and months from 0, so tm_year 126 with tm_mon 0 becomes January
  // 2026. It has no milliseconds, hence the zero.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
          tm.tm_min,         tm.tm_sec,     0};
}

TEST(PlatformClock, NowFileTimesAndLogStampsAreTheZonesLocalTime) {
  // Recovery file ages compare a file's time with Now(), and log lines
  // carry local time: a clock read as UTC passes only in a UTC zone, so
  // the test run sets another one.
  const std::time_t t = std::time(nullptr);
  // The fields are copied out before the next call, because localtime and gmtime may return the
  // same static buffer.
  const platform::LocalTime local = FromTm(*std::localtime(&t));
  const platform::LocalTime utc = FromTm(*std::gmtime(&t));
  const platform::LocalTime now = platform::Now();
  // One minute of slack covers a minute that turns between the two readings, yet stays far below
  // the offset of a zone mistaken for another.
  EXPECT_LE(MinutesBetween(now, local), 1);

  const std::string file = MakeTestFolder("clock") + "written.txt";
  ASSERT_TRUE(platform::WriteFileDurably(file, "x"));
  platform::LocalTime written;
  ASSERT_TRUE(platform::FileLastWriteTime(file, &written));
  EXPECT_LE(MinutesBetween(written, local), 1);

  // "dd/mm/yyyy HH:NN:SS:zzz" with the regional separators.
  const std::string stamp = LogTimeStamp();
  // Sixteen characters are "dd/mm/yyyy HH:NN": ten for the date, a blank, five for the time. A
  // shorter stamp would make the substr calls below throw or read too little.
  ASSERT_GE(stamp.size(), 16u) << stamp;
  platform::LocalTime stamped = local;
  // The positions 11 and 14 rest on separators of one character each; a longer regional separator
  // would shift them.
  stamped.hour = std::stoi(stamp.substr(11, 2));
  stamped.minute = std::stoi(stamp.substr(14, 2));
  // The stamp is read only to the minute, so the seconds are zeroed on both sides of the
  // comparison.
  stamped.second = 0;
  platform::LocalTime localMinute = local;
  localMinute.second = 0;
  EXPECT_LE(MinutesBetween(stamped, localMinute), 1) << stamp;

  // Placed last so that the checks above still run and can fail in UTC; the skip tells that a pass
  // there would prove less.
  if (MinutesBetween(local, utc) == 0)
    GTEST_SKIP() << "the process runs in UTC: a clock read as UTC would pass "
                    "too (run it with TZ set to another zone)";
}

// Now() keeps the last second's fields: a new second, and a zone changed
// within the same second, must still give the C library's local time.
bool SameSecond(const platform::LocalTime& a, const std::tm& b) {
  return a.year == b.tm_year + 1900 && a.month == b.tm_mon + 1 &&
         a.day == b.tm_mday && a.hour == b.tm_hour && a.minute == b.tm_min &&
         a.second == b.tm_sec;
}

// Now() read between two readings of the C library's clock is one of the
// seconds from the first to the second. (The system clock, not time(),
// which may run a little behind it.)
::testing::AssertionResult NowWithinTheCLibrarysSeconds() {
  using std::chrono::system_clock;
  const std::time_t before = system_clock::to_time_t(system_clock::now());
  const platform::LocalTime now = platform::Now();
  const std::time_t after = system_clock::to_time_t(system_clock::now());
  // Usually one or two seconds are tried. If the first reading falls in second 100 and the second
  // in 101, Now() may rightly show either, so a turn of the second in between does not fail the
  // check.
  for (std::time_t t = before; t <= after; ++t) {
    const std::tm* local = std::localtime(&t);
    if (local && SameSecond(now, *local)) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "Now() " << now.day << "/" << now.month << "/" << now.year << " "
         << now.hour << ":" << now.minute << ":" << now.second
         << " is none of the local seconds " << before << ".." << after;
}

TEST(PlatformClock, NowTurnsOverWithTheSecond) {
  // Read over and over until the second changes (within a second, unless
  // the machine stalls for seconds); as a plain call and as an exported
  // call, under a regional settings hold, reads it.
  for (bool held : {false, true}) {
    SCOPED_TRACE(held ? "under a hold" : "without a hold");
    // Empty in the first pass; in the second it keeps the hold alive until the pass ends, so each
    // reading of the loop falls under one and the same hold.
    std::optional<platform::RegionalSettingsHold> hold;
    if (held) hold.emplace();
    // Measured on the steady clock, so that setting the system clock during the test neither ends
    // the wait early nor prolongs it.
    const auto giveUp =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    const int first = platform::Now().second;
    bool turned = false;
    while (!turned && std::chrono::steady_clock::now() < giveUp) {
      // An ASSERT, because the loop spins without a pause: the first wrong reading ends the test
      // instead of being reported again with each round.
      ASSERT_TRUE(NowWithinTheCLibrarysSeconds());
      // Compared with != rather than >, since the seconds go from 59 back to 0.
      turned = platform::Now().second != first;
    }
    EXPECT_TRUE(turned);
    // Read once more after the turn, when the fields kept for the old second would be out of date.
    EXPECT_TRUE(NowWithinTheCLibrarysSeconds());
  }
}

TEST(PlatformClock, NowFollowsAZoneChangeWithinTheSameSecond) {
  if (platform::PathDelimiter() == '\\')
    GTEST_SKIP() << "Windows keeps its zone in the system settings, not TZ";
  // Zones without summer time, far apart, several times in one second.
  const char* zones[] = {"UTC0", "NPT-5:45", "<-0330>3:30", "UTC0", "NPT-5:45"};
  // In TZ the sign is the reverse of the usual one: NPT-5:45 lies 5:45 ahead of UTC, and
  // <-0330>3:30 lies 3:30 behind it. Offsets that are not whole hours show a mistake in the
  // minutes as well.
  for (const char* zone : zones) {
    ScopedEnv tz("TZ", zone);
    // The C library takes up the changed variable here, so that its reading and Now() are compared
    // in the same zone.
    tzset();
    EXPECT_TRUE(NowWithinTheCLibrarysSeconds()) << zone;
  }
  // The last ScopedEnv has ended, but the C library may still keep its zone; without this call the
  // tests that follow could run in it.
  tzset();
  EXPECT_TRUE(NowWithinTheCLibrarysSeconds()) << "zone of the test run";
}

TEST(PlatformClock, EachExportedCallSeesTheZoneAsItIsThen) {
  if (platform::PathDelimiter() == '\\')
    GTEST_SKIP() << "Windows keeps its zone in the system settings, not TZ";
  ModuleLibrary& lib = ModuleLibrary::Get();
  ASSERT_TRUE(lib.loaded) << lib.loadError;
  const std::string logs = MakeTestFolder("zone-calls");
  // Twelve hours apart, back and forth: a zone kept from the call before
  // shows in the hour.
  const char* zones[] = {"UTC0", "<+12>-12", "UTC0", "<+12>-12"};
  for (const char* zone : zones) {
    ScopedEnv tz("TZ", zone);
    tzset();
    // The readings on both sides of the call bound the time of the log line, which is written
    // somewhere between them.
    const std::time_t before = std::time(nullptr);
    lib.InitKestraSetupEx("127.0.0.1", "1", "M", "T", "D", "S", logs.c_str(),
                          logs.c_str());
    // The extra second widens the window, since time() may run a little behind the clock that the
    // stamp is read from.
    const std::time_t after = std::time(nullptr) + 1;
    const std::vector<std::string> lines =
        SplitCrLfLines(ReadFileText(TodaysLogFile(logs)));
    ASSERT_FALSE(lines.empty());
    // The calls share one log folder, so earlier lines may precede; the last line is the one this
    // call wrote.
    const std::string& line = lines.back();
    ASSERT_GE(line.size(), 16u) << line;
    // "dd/mm/yyyy HH:NN": hour and minute after the regional separators.
    const int hour = std::stoi(line.substr(11, 2));
    const int minute = std::stoi(line.substr(14, 2));
    bool found = false;
    for (std::time_t t = before; t <= after && !found; ++t) {
      const std::tm* local = std::localtime(&t);
      // Only hour and minute are compared, which is enough for these zones: 09:20 in UTC0 is 21:20
      // in the other, so a kept zone cannot match by chance.
      found = local->tm_hour == hour && local->tm_min == minute;
    }
    EXPECT_TRUE(found) << zone << ": " << line;
  }
  // Takes up the test run's own zone again after the last scoped change.
  tzset();
}

// --- text
// ----------------------------------------------------------------------

TEST(PlatformText, SameTextIgnoringCase) {
  // Letter case is all that is forgiven: a longer text or a trailing blank makes two texts differ,
  // and nothing is trimmed before comparing.
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"Card Type", "CARD TYPE", true},
      {"", "", true},
      {"Card", "Cards", false},
      {"Card ", "Card", false},
      {"a=b", "A=B", true},
      {"x", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::SameTextIgnoringCase(c.a, c.b), c.same)
        << "[" << c.a << "] [" << c.b << "]";
}

TEST(PlatformText, AsciiIsModuleTextUnchanged) {
  // Characters that mean something in markup are included to show that this conversion does no
  // escaping.
  EXPECT_EQ(platform::Utf8ToModuleText("APPROVED 12:00 <x>"),
            "APPROVED 12:00 <x>");
  EXPECT_EQ(platform::Utf8ToModuleText(""), "");
}

// --- regional settings
// -----------------------------------------------------------

class PlatformRegional : public ::testing::Test {
 protected:
  // Runs after a failed assertion as well, so pinned settings cannot leak into later tests, which
  // would then format dates and money with them.
  void TearDown() override {
    platform::OverrideRegionalSettingsForTesting(nullptr);
  }
};

TEST_F(PlatformRegional, PinnedSettingsFormatMoney) {
  platform::RegionalSettings r;
  r.dateSeparator = "-";
  r.timeSeparator = ".";
  r.decimalSeparator = ",";
  r.thousandsSeparator = ".";
  r.currencySymbol = "R";
  platform::OverrideRegionalSettingsForTesting(&r);
  EXPECT_EQ(platform::DateSeparator(), "-");
  EXPECT_EQ(platform::TimeSeparator(), ".");
  EXPECT_EQ(platform::DecimalSeparator(), ",");
  // Rounding comes before grouping: 999.999 becomes 1000.00 and so gains a thousands separator.
  // The sign is decided after rounding too, and stands ahead of the currency symbol.
  struct Case {
    double amount;
    std::string expected;
  } cases[] = {
      {0, "R0,00"},
      {5.5, "R5,50"},
      {999.999, "R1.000,00"},
      {123456.78, "R123.456,78"},
      {1234567.8, "R1.234.567,80"},
      {-1234.5, "-R1.234,50"},
      {-0.001, "R0,00"},  // rounds to zero: no sign
  };
  for (const Case& c : cases)
    EXPECT_EQ(platform::FormatMoney(c.amount), c.expected)
        << "amount: " << c.amount;
}

TEST_F(PlatformRegional, ReleasingThePinGivesTheUserSettingsBack) {
  // Read before the pin is set, as the value that must come back; a fixed text could not be used
  // because it depends on the machine's settings.
  const std::string decimal = platform::DecimalSeparator();
  platform::RegionalSettings r;
  r.decimalSeparator = "#";
  platform::OverrideRegionalSettingsForTesting(&r);
  EXPECT_EQ(platform::DecimalSeparator(), "#");
  platform::OverrideRegionalSettingsForTesting(nullptr);
  EXPECT_EQ(platform::DecimalSeparator(), decimal);
}

TEST_F(PlatformRegional, UserMoneyFormatUsesTheUserDecimalSeparator) {
  const std::string decimal = platform::DecimalSeparator();
  // With an empty separator the search below would look for a bare "50" and find it in an amount
  // without any decimal separator.
  ASSERT_FALSE(decimal.empty());
  const std::string money = platform::FormatMoney(1234.5);
  EXPECT_NE(money.find(decimal + "50"), std::string::npos) << money;
  EXPECT_FALSE(platform::DateSeparator().empty());
  EXPECT_FALSE(platform::TimeSeparator().empty());
}

TEST_F(PlatformRegional, EnvironmentLocaleIsReadWithoutTouchingTheProcess) {
  // A null locale only asks for the current setting. The answer is copied into a string because a
  // later setlocale call may overwrite the memory it points to.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  struct Case {
    const char* locale;
    std::string date, time, decimal, money;  // money: a part of 1234.5
  } cases[] = {
      {"de_DE.UTF-8", ".", ":", ",", "1.234,50"},
      {"en_US.UTF-8", "/", ":", ".", "$1,234.50"},  // times are "%r"
      {"en_ZA.UTF-8", "/", ":", ".", "R1,234.50"},  // times are "%T"
      {"C", "/", ":", ".", "1234.50"},
  };
  {
    // de_DE, the first case, tells whether this target follows the
    // environment at all: Windows reads the user's regional settings.
    ScopedEnv probe("LC_ALL", cases[0].locale);
    if (platform::DateSeparator() != cases[0].date)
      GTEST_SKIP() << cases[0].locale << " is not installed (see "
                   << "scripts/install-deps.sh), or this target does not take "
                      "regional settings from the environment";
  }
  for (const Case& c : cases) {
    try {
      // The constructor throws when the system lacks the locale, which is how its presence is
      // tested. The object is not made global, so the process's locale stays as it was.
      std::locale installed(c.locale);
    } catch (const std::exception&) {
      continue;  // not installed here
    }
    ScopedEnv all("LC_ALL", c.locale);
    EXPECT_EQ(platform::DateSeparator(), c.date) << c.locale;
    EXPECT_EQ(platform::TimeSeparator(), c.time) << c.locale;
    EXPECT_EQ(platform::DecimalSeparator(), c.decimal) << c.locale;
    // Only the digits and separators are searched for, together with the symbol where it comes
    // first; de_DE places its symbol elsewhere, and that is left open.
    EXPECT_NE(platform::FormatMoney(1234.5).find(c.money), std::string::npos)
        << c.locale << ": " << platform::FormatMoney(1234.5);
  }
  // The other variables that choose the locale are followed as well, LC_ALL
  // before them and LC_TIME before LANG, and a change is seen at once.
  ScopedEnv noAll("LC_ALL", nullptr);
  {
    ScopedEnv lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(platform::DateSeparator(), ".");
    EXPECT_EQ(platform::DecimalSeparator(), ",");
    {
      // LC_TIME changes the date alone: the decimal separator still comes from LANG, so date and
      // number can follow two different locales at once.
      ScopedEnv time("LC_TIME", "en_US.UTF-8");
      EXPECT_EQ(platform::DateSeparator(), "/");
      EXPECT_EQ(platform::DecimalSeparator(), ",");
      // LC_ALL outranks both, which shows in the decimal separator: it turns from the comma of
      // LANG to a point.
      ScopedEnv all("LC_ALL", "C");
      EXPECT_EQ(platform::DateSeparator(), "/");
      EXPECT_EQ(platform::DecimalSeparator(), ".");
    }
    // The two inner variables are back to what they were, and LANG decides again without anything
    // having to be refreshed.
    EXPECT_EQ(platform::DateSeparator(), ".");
  }
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
}

// Each exported call reads the regional settings once: a change made between
// two calls shows in the second call's log line.
TEST_F(PlatformRegional, EachExportedCallSeesTheEnvironmentAsItIsThen) {
  {
    ScopedEnv probe("LC_ALL", "de_DE.UTF-8");
    if (platform::DateSeparator() != ".")
      GTEST_SKIP() << "de_DE is not installed, or this target does not take "
                      "regional settings from the environment";
  }
  ModuleLibrary& lib = ModuleLibrary::Get();
  ASSERT_TRUE(lib.loaded) << lib.loadError;
  const std::string logs = MakeTestFolder("regional-calls");
  const char* locales[] = {"de_DE.UTF-8", "C", "de_DE.UTF-8", "C"};
  for (const char* locale : locales) {
    ScopedEnv all("LC_ALL", locale);
    lib.InitKestraSetupEx("127.0.0.1", "1", "M", "T", "D", "S", logs.c_str(),
                          logs.c_str());
    const std::vector<std::string> lines =
        SplitCrLfLines(ReadFileText(TodaysLogFile(logs)));
    ASSERT_FALSE(lines.empty());
    const std::string& line = lines.back();
    ASSERT_GE(line.size(), 10u) << line;
    // The log stamp starts with "dd/mm/yyyy", so characters 2 and 5 are its date separators.
    // Alternating the locales makes a separator kept from the call before show up as the wrong
    // one.
    const char expected = std::string(locale) == "C" ? '/' : '.';
    EXPECT_EQ(line[2], expected) << locale << ": " << line;
    EXPECT_EQ(line[5], expected) << locale << ": " << line;
  }
  // Holds inside one another read once, at the outermost.
  ScopedEnv all("LC_ALL", "de_DE.UTF-8");
  {
    const platform::RegionalSettingsHold outer;
    EXPECT_EQ(platform::DateSeparator(), ".");
    {
      const platform::RegionalSettingsHold inner;
      // The variable changes while the outer hold is in force, and the inner hold does not read it
      // afresh: the separator stays the one read at the start.
      ScopedEnv c("LC_ALL", "C");
      EXPECT_EQ(platform::DateSeparator(), ".");
    }
    EXPECT_EQ(platform::DateSeparator(), ".");
  }
  ScopedEnv c("LC_ALL", "C");
  // With both earlier holds gone this one is outermost again, so it reads the environment as it is
  // now; the variable therefore has to be set before the hold is made.
  const platform::RegionalSettingsHold next;
  EXPECT_EQ(platform::DateSeparator(), "/");
}

// --- libraries and programs
// -----------------------------------------------------

TEST(PlatformLibrary, LoadsTheModuleAndFindsExportsByPlainName) {
  std::string error;
  auto library = platform::LoadedLibrary::Open(ModuleFilePath(), &error);
  ASSERT_NE(library, nullptr) << error;
  // The names are looked up exactly as a host program would give them, so a name decorated by the
  // calling convention or mangled as C++ would give null here.
  for (const char* name :
       {"InitKestraSetup", "InitKestraSetupEx", "InitKestraSetupINI", "DeInit",
        "AddTranslation", "ClearTranslations", "GetKestraSetup",
        "ReadCardDetails", "DoPurchase"})
    EXPECT_NE(library->Symbol(name), nullptr) << name;
  EXPECT_EQ(library->Symbol("WriteLogLine"), nullptr);  // internal
  EXPECT_EQ(library->Symbol("NoSuchExport"), nullptr);
}

TEST(PlatformLibrary, MissingLibraryIsReported) {
  std::string error;
  // The folder has just been made for this test, so the library is certain to be missing from it.
  auto library = platform::LoadedLibrary::Open(
      MakeTestFolder("nolib") + "missing-module.so", &error);
  EXPECT_EQ(library, nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(PlatformProgram, ExitCodesComeBack) {
  // Checked first, because an empty path would turn the command lines below into something else
  // and their exit codes would mean nothing.
  ASSERT_FALSE(TestHostPath().empty());
  EXPECT_EQ(RunTestHost(TestHostPath(), {}), 0);
  // The usage errors go to a file of their own, not among the test output,
  // where they would read like failures.
  const std::string folder = MakeTestFolder("exit-codes");
  // The quotes keep a path with blanks together as one word when the command line is split.
  const std::string quotedHost = "\"" + TestHostPath() + "\" ";
  // Exit code 2 stands for an unknown command with a module that loads, and 3 further down for a
  // module that does not. Two different non-zero codes show that the code itself comes back, not
  // merely success or failure.
  EXPECT_EQ(
      platform::RunProgram(quotedHost + "\"" + ModuleFilePath() +
                           "\" no-such-command 2> \"" + folder + "usage.txt\""),
      2);
  // The message names the bad command, which shows that the program received its arguments whole
  // and that the 2> redirection was carried out.
  EXPECT_NE(ReadFileText(folder + "usage.txt").find("no-such-command"),
            std::string::npos);
  EXPECT_EQ(platform::RunProgram(quotedHost + "\"" + folder +
                                 "missing.so\" 2> \"" + folder + "load.txt\""),
            3);
  EXPECT_NE(ReadFileText(folder + "load.txt").find("missing.so"),
            std::string::npos);
}

}  // namespace
