#include <gtest/gtest.h>

#include "kestra_build_id.h"

#include <algorithm>
#include <string>
#include <vector>

#include "module/settings.h"
#include "module/translations.h"
#include "platform/host_tools.h"
#include "platform/platform.h"
#include "tests/support/guarded_pages.h"
#include "tests/support/module_library.h"
#include "tests/support/switch_double.h"

namespace {

// A string and not a char, because adding a char to a literal such as "till" would move the
// pointer instead of joining texts.
const std::string kSep(1, platform::PathDelimiter());
// Counted from the pattern: 10 for the date, 1 blank, 12 for the time with milliseconds, then a
// colon and a blank make 25.
const size_t kStampLength = 25;  // "dd/mm/yyyy HH:NN:SS:zzz: "
const std::string kService = "/v2/services/retailposintegrationservice";

std::string InitLine(const std::string& address, const std::string& merchant,
                     const std::string& terminal, const std::string& device,
                     const std::string& serial) {
  return "Kestra Setup Initialized - Server: " + address + kService +
         ", Merc/Term: " + merchant + "/" + terminal +
         ", DeviceId/Serial: " + device + "/" + serial +
         ", Version: " KESTRA_BUILD_ID;
}

// Texts of a log file's lines, time stamps removed; the line on the kept
// recovery files that follows each initialisation is tested with the
// recovery files.
std::vector<std::string> LogTexts(const std::string& file) {
  std::vector<std::string> texts;
  for (const std::string& line : SplitCrLfLines(ReadFileText(file))) {
    std::string text = line.size() >= kStampLength ? line.substr(kStampLength)
                                                   : "<short> " + line;
    if (!text.starts_with("Recovery files kept in ") &&
        !text.starts_with("Recovery folder "))
      texts.push_back(std::move(text));
  }
  return texts;
}

// The placeholder avoids calling back() on an empty vector, which is undefined, and names the file
// in the failure message.
std::string LastLogText(const std::string& file) {
  std::vector<std::string> texts = LogTexts(file);
  return texts.empty() ? "<no line in " + file + ">" : texts.back();
}

// An empty folder leaves the bare file name. The 8 characters after the 13 of "KestraSwitch-" are
// its date part, so the tests share the naming code's own date format.
std::string Today() {
  return TodaysLogFile("").substr(std::string("KestraSwitch-").size(), 8);
}

// The default log folder, ALLUSERSPROFILE, points into a fresh test folder
// (given without its closing separator, as Windows sets it); the regional
// settings are pinned.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest()
      : root_(MakeTestFolder("settings")),
        profile_(root_ + "profile"),
        env_("ALLUSERSPROFILE", profile_.c_str()) {}
  void SetUp() override {
    platform::RegionalSettings r;
    platform::OverrideRegionalSettingsForTesting(&r);
    saved_ = Settings();
  }
  // Runs even when an ASSERT has left the test early, so changed settings and added translations
  // do not reach the next test in this process.
  void TearDown() override {
    Settings() = saved_;
    ReleaseTranslations();
    platform::OverrideRegionalSettingsForTesting(nullptr);
  }
  // Built from profile_ and not from the environment. A test that gives ALLUSERSPROFILE another
  // value must state its own expected folder.
  std::string DefaultLogFolder() const {
    return profile_ + kSep + "Mavon" + kSep + "logs" + kSep;
  }
  static ModuleLibrary& lib() { return ModuleLibrary::Get(); }

  // The order of these members matters: they are initialised as declared, profile_ is built from
  // root_, and env_ takes its value from profile_.
  std::string root_;
  std::string profile_;
  ScopedEnv env_;
  ModuleSettings saved_;
};

// --- internals
// ------------------------------------------------------------------

TEST_F(SettingsTest, HostProgramChoosesTheLogFolder) {
  const std::string shop = kSep + "till" + kSep + "shop" + kSep;
  // The program name is looked for without regard to case and as a part of the path, so
  // "mypelmo.exe.bak" counts while "pelmo.ex" does not. The log folder is built on everything up
  // to the last separator. With "/till/shop/kolbex.exe/pelmo.exe" that is
  // "/till/shop/kolbex.exe/", to which "data/logs/" is added. When both names occur, pelmo wins
  // whichever stands first.
  struct Case {
    std::string host, expected;
  } cases[] = {
      {shop + "pelmo.exe", shop + "data" + kSep + "logs" + kSep},
      {shop + "PeLMo.EXE", shop + "data" + kSep + "logs" + kSep},
      {shop + "kolbex.exe", shop + "logs" + kSep},
      {shop + "KOLBEX.EXE", shop + "logs" + kSep},
      // Anywhere in the path, the first row first.
      {shop + "pelmo.exe" + kSep + "kolbex.exe",
       shop + "pelmo.exe" + kSep + "data" + kSep + "logs" + kSep},
      {shop + "kolbex.exe" + kSep + "pelmo.exe",
       shop + "kolbex.exe" + kSep + "data" + kSep + "logs" + kSep},
      {shop + "mypelmo.exe.bak", shop + "data" + kSep + "logs" + kSep},
      {shop + "pelmo.ex", DefaultLogFolder()},
      {shop + "till.exe", DefaultLogFolder()},
      {"", DefaultLogFolder()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HostProgramLogFolder(c.host), c.expected) << "host: " << c.host;
}

TEST_F(SettingsTest, UnsetOrEmptyProfileGivesAFolderAtTheRootOnWindows) {
  // Only names are checked: writing there would touch the machine's root.
  if (kSep != "\\") GTEST_SKIP() << "Windows rule";
  // With nothing in front, the default folder starts at the separator itself, which on Windows
  // means the root of the current drive.
  const std::string rooted = kSep + "Mavon" + kSep + "logs" + kSep;
  // The cast gives both elements the same type; nullptr beside a literal would leave the type of
  // the list undeducible.
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    ScopedEnv env("ALLUSERSPROFILE", value);
    EXPECT_EQ(HostProgramLogFolder(kSep + "shop" + kSep + "till.exe"), rooted);
    // Emptied in each round, so that the file name is worked out from this round's variable and
    // not from a folder set earlier.
    Settings().logFolder.clear();
    EXPECT_EQ(ModuleLogFileName(), rooted + "KestraSwitch-" + Today() + ".log");
  }
}

TEST_F(SettingsTest, UnsetOrEmptyProfileGivesTheUsersStateFolderOnPosix) {
  // Where ALLUSERSPROFILE is normally unset, logs go where the user may
  // write: the XDG state folder, else the one below the home folder.
  if (kSep != "/") GTEST_SKIP() << "POSIX rule";
  const std::string logs = "/Mavon/logs/";
  // An empty variable counts as unset, for the profile as for the state folder. A closing
  // separator is not doubled: "/var/state/" gives "/var/state/Mavon/logs/". A relative state
  // folder is passed over in favour of the home folder, and a profile that has a value wins over
  // both.
  struct Case {
    const char* profile;
    const char* state;
    const char* home;
    std::string folder;
  } const cases[] = {
      {nullptr, "/var/state", "/home/till", "/var/state" + logs},
      {"", "/var/state/", "/home/till", "/var/state" + logs},
      {nullptr, "", "/home/till", "/home/till/.local/state" + logs},
      {nullptr, nullptr, "/home/till/", "/home/till/.local/state" + logs},
      {nullptr, "relative/state", "/home/till",
       "/home/till/.local/state" + logs},
      {"/srv/shop", "/var/state", "/home/till", "/srv/shop" + logs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("ALLUSERSPROFILE ") +
                 (c.profile ? c.profile : "unset") + ", XDG_STATE_HOME " +
                 (c.state ? c.state : "unset") + ", HOME " + c.home);
    ScopedEnv profile("ALLUSERSPROFILE", c.profile);
    ScopedEnv state("XDG_STATE_HOME", c.state);
    ScopedEnv home("HOME", c.home);
    // This path holds neither of the known program names, so the choice falls through to the
    // default folder.
    EXPECT_EQ(HostProgramLogFolder("/shop/till"), c.folder);
    Settings().logFolder.clear();
    EXPECT_EQ(ModuleLogFileName(),
              c.folder + "KestraSwitch-" + Today() + ".log");
  }
}

TEST_F(SettingsTest, ModuleLogFileNameJoinsFolderAndDailyName) {
  Settings().logFolder = root_ + "logs" + kSep;
  EXPECT_EQ(ModuleLogFileName(),
            root_ + "logs" + kSep + "KestraSwitch-" + Today() + ".log");
  Settings().logFolder = root_ + "logs";  // nothing is added
  EXPECT_EQ(ModuleLogFileName(),
            root_ + "logsKestraSwitch-" + Today() + ".log");
  // An empty folder is not simply joined, which would give a bare name in the working folder; the
  // default folder takes its place.
  Settings().logFolder.clear();
  EXPECT_EQ(ModuleLogFileName(), TodaysLogFile(DefaultLogFolder()));
}

TEST_F(SettingsTest, EachInitialisationSetsItsOwnSettings) {
  const std::string logs = root_ + "logs" + kSep;
  const std::string ini = root_ + "setup.ini";
  // Each value differs from the one passed to InitSetupEx below, so a setting left over from the
  // first call would show.
  ASSERT_TRUE(platform::WriteFileDurably(
      ini,
      "[Merchant]\r\nPath=ini-host\r\nPort=81\r\nTerminalId=IT\r\n"
      "MerchantID=IM\r\nDeviceID=ID\r\nDeviceSerial=IS\r\n"));

  InitSetupEx("h", "80", "M", "T", "D", "S", logs, "recovery");
  ModuleSettings s = Settings();
  EXPECT_EQ(s.serverAddress, "http://h:80");
  EXPECT_EQ(s.servicePath, kService);
  EXPECT_EQ(s.merchantId, "M");
  EXPECT_EQ(s.terminalId, "T");
  EXPECT_EQ(s.deviceId, "D");
  EXPECT_EQ(s.deviceSerial, "S");
  EXPECT_EQ(s.logFolder, logs);
  EXPECT_EQ(s.recoveryFolder, "recovery");

  InitSetupIni(ini);  // both folders stay
  s = Settings();
  EXPECT_EQ(s.serverAddress, "http://ini-host:81");
  EXPECT_EQ(s.merchantId, "IM");
  EXPECT_EQ(s.terminalId, "IT");
  EXPECT_EQ(s.deviceId, "ID");
  EXPECT_EQ(s.deviceSerial, "IS");
  EXPECT_EQ(s.logFolder, logs);
  EXPECT_EQ(s.recoveryFolder, "recovery");

  // Unlike the INI route, this one chooses the log folder anew from the host program and empties
  // the recovery folder.
  InitSetup("h2", "82", "M2", "T2", "D2", "S2");  // the test program is no
  s = Settings();                                 // known host program
  EXPECT_EQ(s.serverAddress, "http://h2:82");
  EXPECT_EQ(s.logFolder, DefaultLogFolder());
  EXPECT_EQ(s.recoveryFolder, "");

  // Comparing the whole file also shows that the third initialisation wrote nothing here; its line
  // is looked for in the default folder.
  const std::vector<std::string> expected = {
      InitLine("http://h:80", "M", "T", "D", "S"),
      InitLine("http://ini-host:81", "IM", "IT", "ID", "IS")};
  EXPECT_EQ(LogTexts(TodaysLogFile(logs)), expected);
  EXPECT_EQ(LastLogText(TodaysLogFile(DefaultLogFolder())),
            InitLine("http://h2:82", "M2", "T2", "D2", "S2"));
}

TEST_F(SettingsTest, DeInitKeepsTheFoldersAndDropsTheRest) {
  InitSetupEx("h", "80", "M", "T", "D", "S", root_, "recovery");
  // Gives the translations something to lose, so that the null pointer after DeInitSetup means
  // they were dropped.
  AddTranslationLine("Card Type", "Kaart");
  DeInitSetup();
  const ModuleSettings s = Settings();
  EXPECT_EQ(s.serverAddress, "");
  EXPECT_EQ(s.servicePath, "");
  EXPECT_EQ(s.merchantId, "");
  EXPECT_EQ(s.terminalId, "");
  EXPECT_EQ(s.deviceId, "");
  EXPECT_EQ(s.deviceSerial, "");
  EXPECT_EQ(s.logFolder, root_);
  EXPECT_EQ(s.recoveryFolder, "recovery");
  EXPECT_EQ(Translations(), nullptr);
  DeInitSetup();  // twice is harmless
  EXPECT_EQ(Settings().logFolder, root_);
}

TEST(CopyToBuffer, ZeroesTheWholeSizeAndNeverWritesPastIt) {
  const size_t kSize = 50;
  // Neither zero nor a letter used in the texts, so a changed guard byte can be told from an
  // untouched one.
  const char kGuard = '\x5A';
  // One byte is kept for the closing zero, so a size of 50 holds 49 characters. A text of 50 loses
  // its last one, while a text of 49 just fits.
  struct Case {
    std::string text;
    std::string kept;
  } cases[] = {
      {std::string(60, 'x'), std::string(49, 'x')},
      {std::string(50, 'y'), std::string(49, 'y')},
      {std::string(49, 'z'), std::string(49, 'z')},
      {"abc", "abc"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(kSize + 8, kGuard);
    CopyToBuffer(buffer.data(), kSize, c.text);
    EXPECT_EQ(std::string(buffer.data()), c.kept)
        << "text length " << c.text.size();
    // Starts at the closing zero and runs to the end of the size: for "abc" these are bytes 3 to
    // 49. Stale bytes behind a short text must not survive.
    for (size_t i = c.kept.size(); i < kSize; ++i)
      ASSERT_EQ(buffer[i], 0)
          << "byte " << i << ", text length " << c.text.size();
    for (size_t i = kSize; i < buffer.size(); ++i)
      ASSERT_EQ(buffer[i], kGuard) << "written past the buffer at " << i;
  }
}

TEST(CopyToBuffer, NullBufferAndSizeOneAreHarmless) {
  CopyToBuffer(nullptr, 50, "text");
  char one[2] = {'a', 'b'};
  // A size of 1 has room for the closing zero alone, so no character of the text is kept and the
  // second byte stays as it was.
  CopyToBuffer(one, 1, "text");
  EXPECT_EQ(one[0], 0);
  EXPECT_EQ(one[1], 'b');
}

// Runs check(pages, readable) over a second page that can be read but not
// written, and over one that cannot be touched at all.
template <typename Check>
void OnEachGuardedPage(Check check) {
  // An ASSERT inside check returns from check only, so the second kind of page is still tried
  // after a failure on the first.
  for (GuardedPages::Access access :
       {GuardedPages::Access::kReadOnly, GuardedPages::Access::kNone}) {
    GuardedPages pages(access);
    ASSERT_TRUE(pages.IsValid());
    // Tells check whether it may look at the page afterwards; reading the inaccessible one would
    // itself fault.
    const bool readable = access == GuardedPages::Access::kReadOnly;
    SCOPED_TRACE(readable ? "read-only page" : "inaccessible page");
    check(pages, readable);
  }
}

// What a buffer of size holds once text is copied into it.
std::string Filled(const std::string& text, size_t size) {
  // The text must not be longer than size: the subtraction is unsigned and would wrap to a huge
  // count. Comparing against the full length covers the zeros behind the text too.
  return text + std::string(size - text.size(), '\0');
}

TEST(CopyToBuffer, UnwritableBuffersAreSkippedWithoutAFault) {
  // A fault here would end the test program, as it would the host.
  const size_t kSize = 50;
  OnEachGuardedPage([&](const GuardedPages& pages, bool readable) {
    // The first and the last 50 bytes of the page, so both a buffer starting at its lower edge and
    // one ending at its upper edge are tried.
    CopyToBuffer(pages.Protected(), kSize, "text");
    CopyToBuffer(pages.Protected() + pages.PageSize() - kSize, kSize, "text");
    // From a writable page into the protected one.
    CopyToBuffer(pages.Protected() - 10, kSize, "text");
    // The page is expected to hold zeros throughout, so any other byte means that a copy got
    // through. For the straddling buffer only its 40 bytes inside the page are checked, not the 10
    // in front.
    if (readable) {
      for (size_t i = 0; i < pages.PageSize(); ++i)
        ASSERT_EQ(pages.Protected()[i], 0) << "byte " << i << " changed";
    }
    // A later buffer is still written.
    char ok[kSize];
    std::fill_n(ok, kSize, 'x');
    CopyToBuffer(ok, kSize, "text");
    EXPECT_EQ(std::string(ok), "text");
  });
}

TEST(CopyToBuffer, BuffersWrittenTogetherSkipOnlyTheUnwritableOne) {
  const size_t kSize = 40;
  OnEachGuardedPage([&](const GuardedPages& pages, bool readable) {
    // The bad one first, in the middle, last, and straddling into the page.
    for (size_t bad = 0; bad < 4; ++bad) {
      char good[3][kSize];
      for (auto& g : good) std::fill_n(g, kSize, 'x');
      // In round 3 the buffer starts 10 bytes before the page, so its beginning is writable and
      // its other 30 bytes are not.
      char* bad_buffer = bad == 3 ? pages.Protected() - 10 : pages.Protected();
      char* order[4] = {good[0], good[1], good[2], nullptr};
      const size_t at = bad == 3 ? 1 : bad;
      // Shifts the good buffers up from the end to free the slot at. With at = 1 the order becomes
      // good[0], bad, good[1], good[2]. Going upwards instead would overwrite entries before they
      // were moved.
      for (size_t i = 3; i > at; --i) order[i] = order[i - 1];
      order[at] = bad_buffer;
      const std::string texts[4] = {"zero", "one", "two", "three"};
      CopyToBuffers({{order[0], kSize, texts[0]},
                     {order[1], kSize, texts[1]},
                     {order[2], kSize, texts[2]},
                     {order[3], kSize, texts[3]}});
      for (size_t i = 0; i < 4; ++i) {
        if (i != at) {
          // The length is given explicitly, so the comparison runs past the first zero and finds
          // any 'x' left from the fill above.
          EXPECT_EQ(std::string(order[i], kSize), Filled(texts[i], kSize))
              << bad << i;
        }
      }
      if (readable) {
        EXPECT_EQ(pages.Protected()[0], 0);
      }
    }
  });
}

// Buffers that meet in memory go to the system as one range: the part of it
// that cannot be written still costs only the buffers that lie there.
TEST(CopyToBuffer, BuffersThatMeetSkipOnlyThoseOnTheUnwritablePage) {
  const size_t kSize = 40;
  OnEachGuardedPage([&](const GuardedPages& pages, bool readable) {
    char* const edge = pages.Protected();  // first byte that cannot be written
    // Offsets are signed because buffers lie on both sides of the edge; negating the unsigned
    // kSize without the cast would wrap. In the layout with the middle one across the edge they
    // are -50, -10 and 30, so each buffer starts where the one before it ends. The last layout
    // passes the buffers in another order than they have in memory, so the result must not depend
    // on the order given.
    struct Layout {
      const char* what;
      std::ptrdiff_t offsets[3];  // of each buffer from the edge
      bool writable[3];
    } layouts[] = {
        {"two before the edge, one behind it",
         {-2 * static_cast<std::ptrdiff_t>(kSize),
          -static_cast<std::ptrdiff_t>(kSize), 0},
         {true, true, false}},
        {"one before, two behind",
         {-static_cast<std::ptrdiff_t>(kSize), 0,
          static_cast<std::ptrdiff_t>(kSize)},
         {true, false, false}},
        {"the middle one across the edge",
         {-static_cast<std::ptrdiff_t>(kSize) - 10, -10,
          static_cast<std::ptrdiff_t>(kSize) - 10},
         {true, false, false}},
        {"behind the edge first, then the two before it",
         {0, -2 * static_cast<std::ptrdiff_t>(kSize),
          -static_cast<std::ptrdiff_t>(kSize)},
         {false, true, true}},
    };
    for (const Layout& l : layouts) {
      SCOPED_TRACE(l.what);
      // Refills the 120 writable bytes before the edge for each layout. Otherwise texts and zeros
      // from the layout before could pass for a fresh copy.
      std::fill_n(edge - 3 * kSize, 3 * kSize, 'x');
      char* b[3];
      for (int i = 0; i < 3; ++i) b[i] = edge + l.offsets[i];
      const std::string texts[3] = {"zero", "one", "two"};
      CopyToBuffers({{b[0], kSize, texts[0]},
                     {b[1], kSize, texts[1]},
                     {b[2], kSize, texts[2]}});
      for (int i = 0; i < 3; ++i) {
        // A buffer across the edge counts as unwritable as a whole, and what becomes of its bytes
        // before the edge is left open.
        if (!l.writable[i]) continue;
        EXPECT_EQ(std::string(b[i], kSize), Filled(texts[i], kSize))
            << "buffer " << i;
      }
      if (readable) {
        for (size_t i = 0; i < pages.PageSize(); ++i)
          ASSERT_EQ(edge[i], 0) << "byte " << i << " changed";
      }
    }
  });
}

// --- through the loaded module
// ---------------------------------------------------

TEST_F(SettingsTest, ExportsTrimEveryArgument) {
  const std::string logs = root_ + "trim" + kSep;
  const std::string blanks = " \t\r\n";
  const std::string ini = root_ + "trim.ini";
  // Quotes of either kind go, and so do the blanks inside them: ' IT\t' is read as IT, and the
  // quoted blanks of DeviceID become an empty text.
  ASSERT_TRUE(platform::WriteFileDurably(
      ini,
      "[Merchant]\r\nPath=\" \tini-host\t \"\r\nPort=\t81\t\r\n"
      "TerminalId=' IT\t'\r\nMerchantID=IM\r\nDeviceID=\" \t \"\r\n"
      "DeviceSerial= IS \r\n"));
  // Control characters are trimmed like blanks, so "\x01S1\x1F" gives S1. The log folder has
  // blanks at both ends as well; finding the line under logs shows that it was trimmed too.
  lib().InitKestraSetupEx(" \thost\r\n", "\t8080 ", "\r\nM1 ", " T1\t", "D1\n",
                          "\x01S1\x1F", (blanks + logs + blanks).c_str(),
                          " rec ");
  lib().InitKestraSetupEx(blanks.c_str(), blanks.c_str(), blanks.c_str(),
                          blanks.c_str(), blanks.c_str(), blanks.c_str(),
                          logs.c_str(), blanks.c_str());
  // Takes no log folder, so its line joins the two before it in the same file.
  lib().InitKestraSetupINI(ini.c_str());
  const std::vector<std::string> expected = {
      InitLine("http://host:8080", "M1", "T1", "D1", "S1"),
      InitLine("http://:", "", "", "", ""),
      InitLine("http://ini-host:81", "IM", "IT", "", "IS"),
  };
  EXPECT_EQ(LogTexts(TodaysLogFile(logs)), expected);

  lib().InitKestraSetup(" \thost\r\n", "\t8080 ", "\r\nM1 ", " T1\t", "D1\n",
                        "\x01S1\x1F");
  EXPECT_EQ(LastLogText(TodaysLogFile(DefaultLogFolder())),
            InitLine("http://host:8080", "M1", "T1", "D1", "S1"));
}

TEST_F(SettingsTest, ExportsReadNullPointersAsEmptyTexts) {
  const std::string empty = InitLine("http://:", "", "", "", "");
  lib().InitKestraSetup(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(LastLogText(TodaysLogFile(DefaultLogFolder())), empty);
  lib().InitKestraSetupEx(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr);
  // An empty log folder falls back to the default folder.
  EXPECT_EQ(LogTexts(TodaysLogFile(DefaultLogFolder())),
            (std::vector<std::string>{empty, empty}));
  // No file name still counts as an initialisation: the settings become empty, one more line is
  // written, and the log folder in force stays.
  lib().InitKestraSetupINI(nullptr);
  EXPECT_EQ(LogTexts(TodaysLogFile(DefaultLogFolder())),
            (std::vector<std::string>{empty, empty, empty}));
}

TEST_F(SettingsTest, IniFileMissingOrMisnamedGivesEmptySettings) {
  const std::string logs = root_ + "ini" + kSep;
  const std::string ini = root_ + "good.ini";
  ASSERT_TRUE(platform::WriteFileDurably(
      ini, "[Merchant]\r\nPath=h\r\nPort=1\r\nMerchantID=M\r\n"));
  const std::string noSection = root_ + "nosection.ini";
  ASSERT_TRUE(platform::WriteFileDurably(noSection, "[Other]\r\nPath=h\r\n"));
  // Sets the log folder for the whole test; the INI calls that follow have no argument for it and
  // keep it.
  lib().InitKestraSetupEx("", "", "", "", "", "", logs.c_str(), "");
  lib().InitKestraSetupINI(ini.c_str());
  lib().InitKestraSetupINI((root_ + "missing.ini").c_str());
  lib().InitKestraSetupINI(noSection.c_str());
  // The file name is not trimmed: with a blank in front, it names no file.
  // (Behind the name a blank would not do: Windows drops trailing blanks
  // from every file name.)
  lib().InitKestraSetupINI((" " + ini).c_str());
  const std::string empty = InitLine("http://:", "", "", "", "");
  // In the order of the calls. The good file comes second, so the empty line after it shows that a
  // missing file clears the earlier settings instead of leaving them in force.
  const std::vector<std::string> expected = {
      empty, InitLine("http://h:1", "M", "", "", ""), empty, empty, empty};
  EXPECT_EQ(LogTexts(TodaysLogFile(logs)), expected);
}

TEST_F(SettingsTest, LogFolderWithoutItsClosingSeparatorPrefixesTheName) {
  const std::string shopLogs = root_ + "shop" + kSep + "logs";
  // The folder is used as it stands, so "logs" becomes the start of the file name. The folder
  // "shop" is not made by the test; the module creates it when it writes the line.
  lib().InitKestraSetupEx("h", "1", "M", "T", "D", "S", shopLogs.c_str(), "");
  const std::string file =
      root_ + "shop" + kSep + "logsKestraSwitch-" + Today() + ".log";
  EXPECT_EQ(LogTexts(file), std::vector<std::string>{
                                InitLine("http://h:1", "M", "T", "D", "S")});
  // Makes sure that no second log went into a folder "logs", as it would if a separator were
  // added.
  EXPECT_FALSE(platform::FileExists(TodaysLogFile(shopLogs + kSep)));
}

TEST_F(SettingsTest, DeInitThroughTheModuleKeepsTheLogFolder) {
  const std::string logs = root_ + "deinit" + kSep;
  lib().InitKestraSetupEx("h", "1", "M", "T", "D", "S", logs.c_str(), "");
  // Called twice, and later again after translations were added without a new initialisation: none
  // of these calls may depend on settings being present.
  lib().DeInit();
  lib().DeInit();
  lib().ClearTranslations();
  lib().AddTranslation("Card Type", "Kaart");
  lib().DeInit();
  // The next initialisation's line goes to the folder that DeInit kept.
  lib().InitKestraSetupINI((root_ + "missing.ini").c_str());
  // Exactly two lines, one for each initialisation; DeInit and the translation calls leave none in
  // this log.
  const std::vector<std::string> expected = {
      InitLine("http://h:1", "M", "T", "D", "S"),
      InitLine("http://:", "", "", "", "")};
  EXPECT_EQ(LogTexts(TodaysLogFile(logs)), expected);
}

// --- host programs
// ---------------------------------------------------------------

struct HostCase {
  std::string program;  // below the case's folder
  // Also below the case's folder; empty stands for the default log folder.
  std::string logFolder;
};

TEST_F(SettingsTest, InitKestraSetupLogsWhereTheHostProgramSays) {
  const HostCase cases[] = {
      {"kolbex.exe", "logs" + kSep},
      {"pelmo.exe", "data" + kSep + "logs" + kSep},
      {"pelmo.exe" + kSep + "kolbex.exe",
       "pelmo.exe" + kSep + "data" + kSep + "logs" + kSep},
      {"till.exe", ""},  // neither: the default folder
  };
  int n = 0;
  for (const HostCase& c : cases) {
    // A new folder for each case, so a line found there cannot come from another case.
    const std::string folder = root_ + "host" + std::to_string(n++) + kSep;
    const std::string program = folder + c.program;
    // In the third case this also makes a folder called "pelmo.exe", which puts that name in the
    // path of a program called kolbex.exe.
    ASSERT_TRUE(platform::CreateFolderOf(program));
    // The module goes by the path of the running program, so the same test host is copied under
    // each name to play a different one.
    ASSERT_TRUE(platform::CopyWholeFile(TestHostPath(), program));
    // The blanks around the address must be gone in the log, which shows that the exports trim for
    // a separate host process as well.
    ASSERT_EQ(RunTestHost(program, {"init", " h ", "1", "M", "T", "D", "S"}), 0)
        << program;
    const std::string logs =
        c.logFolder.empty() ? DefaultLogFolder() : folder + c.logFolder;
    EXPECT_EQ(LastLogText(TodaysLogFile(logs)),
              InitLine("http://h:1", "M", "T", "D", "S"))
        << "host program " << c.program;
  }
}

TEST_F(SettingsTest, HostProgramWithoutProfileLogsInTheUsersStateFolder) {
  // The folder is made with its parents, as the profile's folder is.
  if (kSep != "/") GTEST_SKIP() << "POSIX rule";
  const std::string state = root_ + "xdg-state";
  const std::string home = root_ + "home";
  struct Case {
    const char* state;
    std::string logs;
  } const cases[] = {
      {state.c_str(), state + "/Mavon/logs/"},
      {nullptr, home + "/.local/state/Mavon/logs/"},
  };
  for (const Case& c : cases) {
    // Set before the host is started, because a new process receives its environment at that
    // moment. HOME is set in both cases, so the first also shows that XDG_STATE_HOME goes before
    // it.
    ScopedEnv profile("ALLUSERSPROFILE", nullptr);
    ScopedEnv xdg("XDG_STATE_HOME", c.state);
    ScopedEnv homeEnv("HOME", home.c_str());
    ASSERT_EQ(
        RunTestHost(TestHostPath(), {"init", "h", "1", "M", "T", "D", "S"}), 0);
    EXPECT_EQ(LastLogText(TodaysLogFile(c.logs)),
              InitLine("http://h:1", "M", "T", "D", "S"))
        << c.logs;
  }
}

TEST_F(SettingsTest, LogFileThatCannotBeOpenedLosesOnlyItsLine) {
  const std::string folder = root_ + "kolbex" + kSep;
  const std::string program = folder + "KOLBEX.EXE";
  ASSERT_TRUE(platform::CreateFolderOf(program));
  ASSERT_TRUE(platform::CopyWholeFile(TestHostPath(), program));
  // A folder in the way of the host's log file: that line is lost, the
  // host goes on, and the next line goes to the next log folder.
  ASSERT_TRUE(platform::CreateFolders(TodaysLogFile(folder + "logs" + kSep)));
  // Both initialisations run in one process. "init" takes six values and logs below the program's
  // folder, where the way is blocked; "init-ex" takes eight, the last two being the log folder and
  // the recovery folder.
  EXPECT_EQ(
      RunTestHost(program, {"init", "h", "1", "M", "T", "D", "S", "init-ex",
                            "h2", "1", "M", "T", "D", "S", folder, ""}),
      0);
  // The file holds the second line alone, so the lost line is not kept back and written later.
  EXPECT_EQ(
      LogTexts(TodaysLogFile(folder)),
      std::vector<std::string>{InitLine("http://h2:1", "M", "T", "D", "S")});
}

// A POS program that loads the module by name and initialises it from its
// INI file: the initialisation line shows in the daily log.
TEST_F(SettingsTest, HostProgramInitialisesFromItsIniFile) {
  const std::string folder = root_ + "ini-host" + kSep;
  const std::string program = folder + "till.exe";
  ASSERT_TRUE(platform::CreateFolderOf(program));
  ASSERT_TRUE(platform::CopyWholeFile(TestHostPath(), program));
  const std::string ini = folder + "till.ini";
  // Section and key names match in any case, and blanks around the equals sign are dropped. Path
  // under [Other] must be passed over, and of the two under [merchant] the first counts, giving
  // switch.local. The quotes around "M 1" go while the blank inside stays.
  ASSERT_TRUE(platform::WriteFileDurably(
      ini,
      "[Other]\r\nPath=wrong\r\n[merchant]\r\nPath = switch.local \r\n"
      "PORT=51000\r\nMerchantID=\"M 1\"\r\nTerminalId=T1\r\n"
      "DeviceID=PED1\r\nDeviceSerial=SN1\r\nPath=second\r\n"));
  // The log folder comes from the earlier initialisation and is kept.
  EXPECT_EQ(RunTestHost(program, {"init-ex", "h", "1", "M", "T", "D", "S",
                                  folder, "", "init-ini", ini}),
            0);
  EXPECT_EQ(LastLogText(TodaysLogFile(folder)),
            InitLine("http://switch.local:51000", "M 1", "T1", "PED1", "SN1"));
}

// --- the recovery folder, seen where a purchase keeps its backup
// -------------------

// A purchase that gets no answer keeps its backup file; where it lies shows
// the recovery folder in force.
TEST_F(SettingsTest, RecoveryFolderKeptByTheIniEmptiedByInitKestraSetup) {
  const std::string tmp = root_ + "tmp" + kSep;
  const std::string recovery = root_ + "recovery" + kSep;
  const std::string logs = root_ + "recovery-logs" + kSep;
  ASSERT_TRUE(platform::CreateFolders(tmp));
  ASSERT_TRUE(platform::CreateFolders(recovery));
  // With no recovery folder set, the backup is expected in the temporary folder, so TMP is pointed
  // at a folder that the test can look into.
  ScopedEnv tmpVariable("TMP", tmp.c_str());
  const std::string host = SwitchDouble::Host(), port = SwitchDouble::Port();
  const std::string ini = root_ + "sim.ini";
  ASSERT_TRUE(platform::WriteFileDurably(
      ini, "[Merchant]\r\nPath=" + host + "\r\nPort=" + port + "\r\n"));

  auto purchaseWithoutAnswer = [&](const std::string& order) {
    SwitchDouble::Reset();
    CannedExchange lost;
    lost.closeWithoutAnswer = true;
    SwitchDouble::Enqueue(lost);
    // Queued twice, so that a second request within the same purchase would get no answer either.
    SwitchDouble::Enqueue(lost);
    // One block of 4096 bytes for each of the nine output buffers that DoPurchase is given.
    std::vector<std::vector<char>> b(9, std::vector<char>(4096));
    lib().DoPurchase("1", "2", "3", "4", "Op", order.c_str(), "", "", 10.0, 0,
                     b[0].data(), b[1].data(), b[2].data(), b[3].data(),
                     b[4].data(), b[5].data(), b[6].data(), b[7].data(),
                     b[8].data());
  };
  // The order number becomes part of the backup's file name, so a file left by the first case
  // cannot satisfy the second.
  const struct {
    const char* what;
    std::string order;
    bool viaIni;
    std::string folder;
  } cases[] = {
      {"InitKestraSetupINI after InitKestraSetupEx", "set-ini", true, recovery},
      {"InitKestraSetup after InitKestraSetupEx", "set-init", false, tmp},
  };
  for (const auto& c : cases) {
    // Each case starts by setting the recovery folder. The second initialisation then either keeps
    // it, as the INI route does, or empties it, as InitKestraSetup does.
    lib().InitKestraSetupEx(host.c_str(), port.c_str(), "M", "T", "D", "S",
                            logs.c_str(), recovery.c_str());
    if (c.viaIni)
      lib().InitKestraSetupINI(ini.c_str());
    else
      lib().InitKestraSetup(host.c_str(), port.c_str(), "M", "T", "D", "S");
    purchaseWithoutAnswer(c.order);
    const std::string name = "AOOLLP18723_" + c.order + ".cfx";
    EXPECT_TRUE(platform::FileExists(c.folder + name)) << c.what;
    // Looks in the other of the two folders as well: a backup written to both would pass the check
    // above.
    EXPECT_FALSE(
        platform::FileExists((c.folder == tmp ? recovery : tmp) + name))
        << c.what;
  }
}

}  // namespace
