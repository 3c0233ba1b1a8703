/*
 * Checks how module options are set by name, from an INI file and through the loaded module's
 * exported calls, and how long they last. The options are state shared by the whole module:
 * SetModuleOption and SetOptionsFromIni change it, Options() and IsUnknownTransactionFault read
 * it, and ResetOptions or DeInitSetup puts the defaults back. Tests of the inner functions read
 * the values directly, while the test of the exports judges by return codes and log lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/options.h"
#include "module/settings.h"
#include "platform/platform.h"
#include "tests/support/module_library.h"
#include "tests/support/options_fixture.h"

namespace {

const std::string kSep(1, platform::PathDelimiter());

class OptionsTest : public OptionsFixture {
 protected:
  OptionsTest() : OptionsFixture("options") {}
};

TEST_F(OptionsTest, ValuesTakenOrRefusedByName) {
  // Rows run in order against the same options. A name matches in any letter case, and the log
  // shows it in its declared spelling, as the second row expects. An empty value is taken for the
  // fault list and TlsCaFile but refused for the day count, which must be a whole number in range:
  // "7d", "0" and "99999" all fail.
  const struct {
    const char* name;
    const char* value;
    bool taken;
    const char* logged;  // part of the module log's last line
  } cases[] = {
      {"UnknownTransactionFaults", "E110, e120 ,,", true,
       "Option UnknownTransactionFaults set"},
      {"unknowntransactionfaults", "", true,
       "Option UnknownTransactionFaults set"},
      {"SettledRecordDays", "30", true, "Option SettledRecordDays set"},
      {"SettledRecordDays", "0", false, "SettledRecordDays refused: bad value"},
      {"SettledRecordDays", "7d", false,
       "SettledRecordDays refused: bad value"},
      {"SettledRecordDays", "", false, "SettledRecordDays refused: bad value"},
      {"SettledRecordDays", "99999", false,
       "SettledRecordDays refused: bad value"},
      // A file's authority is its own test (test_tls_ca_option.cpp).
      {"TlsCaFile", "", true, "Option TlsCaFile set"},
      {"RetryCount", "3", false, "unknown name \"RetryCount\""},
      {"", "3", false, "unknown name \"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetModuleOption(c.name, c.value), c.taken)
        << c.name << "=" << c.value;
    EXPECT_NE(LastLogLine().find(c.logged), std::string::npos)
        << c.name << "=" << c.value << ": " << LastLogLine();
  }
}

TEST_F(OptionsTest, ARefusedValueLeavesTheOptionAsItWas) {
  // 12 differs from the default of 7, so a refusal that reset the option would show as well as one
  // that stored -1.
  ASSERT_TRUE(SetModuleOption("SettledRecordDays", "12"));
  EXPECT_FALSE(SetModuleOption("SettledRecordDays", "-1"));
  EXPECT_EQ(Options().settledRecordDays, 12);
}

TEST_F(OptionsTest, ListedFaultCodesMatchTrimmedAndWithoutLetterCase) {
  ASSERT_TRUE(SetModuleOption("UnknownTransactionFaults", " E110 ,e777"));
  // Blanks and tabs are trimmed on both sides of the comparison, and the whole code must match:
  // with E110 listed, neither its prefix "E11" nor the longer "E1100" counts.
  const struct {
    const char* code;
    bool listed;
  } cases[] = {
      {"E110", true},   {" e110\t", true}, {"E777", true},  {"E11", false},
      {"E1100", false}, {"", false},       {"E500", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsUnknownTransactionFault(c.code), c.listed) << c.code;
  // Empty by default: no fault proves that nothing stands.
  ResetOptions();
  EXPECT_FALSE(IsUnknownTransactionFault("E110"));
}

TEST_F(OptionsTest, IniKeysSetOnlyWhatTheyName) {
  ASSERT_TRUE(SetModuleOption("SettledRecordDays", "9"));
  // A file the option would take where a file's authority is taken.
  const std::string pem = WriteFile(
      "other.pem",
      "-----BEGIN CERTIFICATE-----\nAA==\n-----END CERTIFICATE-----\n");
  // The key in lower case with blanks around "=" must still set its option.
  const std::string ini =
      WriteFile("options.ini",
               "[Merchant]\r\nPath=h\r\nunknowntransactionfaults = E110\r\n"
               "SettledRecordDays=bad\r\n[Other]\r\nTlsCaFile=" +
                   pem + "\r\n");
  SetOptionsFromIni(ini);
  EXPECT_EQ(Options().unknownTransactionFaults,
            std::vector<std::string>{"E110"});
  EXPECT_EQ(Options().tlsCaFile, "");         // another section's key
  EXPECT_EQ(Options().settledRecordDays, 9);  // a bad value changes nothing
}

// Through the loaded module, as a POS program sets them: an init call keeps
// the options, the INI's keys set them, DeInit drops them.
TEST_F(OptionsTest, ExportKeepsOptionsUntilDeInit) {
  ModuleLibrary& lib = ModuleLibrary::Get();
  const std::string logs = root_ + "export-logs" + kSep;
  lib.InitKestraSetupEx("h", "1", "M", "T", "D", "S", logs.c_str(), "");
  EXPECT_EQ(lib.SetKestraOption("SettledRecordDays", "3"), 1);
  EXPECT_EQ(lib.SetKestraOption("NoSuchOption", "3"), 0);
  // Null pointers are refused with 0, like an unknown name.
  EXPECT_EQ(lib.SetKestraOption(nullptr, nullptr), 0);
  lib.InitKestraSetupEx("h", "1", "M", "T", "D", "S", logs.c_str(), "");
  const std::string ini =
      WriteFile("export.ini", "[Merchant]\r\nPath=h\r\nSettledRecordDays=4\r\n");
  lib.InitKestraSetupINI(ini.c_str());
  const std::vector<std::string> lines =
      SplitCrLfLines(ReadFileText(TodaysLogFile(logs)));
  // Several calls have logged by now, so the text may stand on any line, not just the last.
  auto logged = [&](const std::string& part) {
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(logged("Option SettledRecordDays set to \"3\""));
  EXPECT_TRUE(logged("Option refused: unknown name \"NoSuchOption\""));
  EXPECT_TRUE(logged("Option SettledRecordDays set to \"4\""));
  // The checks above are EXPECTs, which do not end the test, so a failed one still reaches this
  // call and the options are dropped.
  lib.DeInit();
}

TEST_F(OptionsTest, InitKeepsAndDeInitDropsTheOptions) {
  ASSERT_TRUE(SetModuleOption("UnknownTransactionFaults", "E110"));
  ASSERT_TRUE(SetModuleOption("SettledRecordDays", "3"));
  InitSetupEx("h", "1", "M", "T", "D", "S", LogFolder(), "");
  // An INI that does not exist must leave the options alone too.
  InitSetupIni(root_ + "no-such.ini");
  EXPECT_TRUE(IsUnknownTransactionFault("E110"));
  EXPECT_EQ(Options().settledRecordDays, 3);
  DeInitSetup();
  EXPECT_FALSE(IsUnknownTransactionFault("E110"));
  // 7 is the default; 3 was set above so that the two can be told apart.
  EXPECT_EQ(Options().settledRecordDays, 7);
}

}  // namespace
