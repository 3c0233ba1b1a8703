// kestra-pos, the integrator's harness: its receipt layout in-process, and
// the built program run against the switch double with small scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kestra_build_id.h"
#include "module/recovery_file.h"
#include "platform/console.h"
#include "platform/host_tools.h"
#include "platform/platform.h"
#include "tests/support/module_library.h"
#include "tests/support/switch_double.h"
#include "tools/kestra-pos/advice.h"
#include "tools/kestra-pos/receipt_render.h"

namespace {

// The bars make padding visible in a failed comparison, so a row short of a trailing space does
// not pass for a full one.
std::string Framed(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += "|" + l + "|\n";
  return all;
}

}  // namespace

TEST(PosReceiptRender, ApprovedCustomerCopy) {
  // A customer copy as the module builds it.
  const std::string markup =
      "[LF][LEFT]2026/12/22                    10:11:12[LF]"
      "MID: M100                    TID: T200[LF][LF]"
      "[CENTRE]PURCHASE[LF]CUSTOMER COPY[LF][LF]"
      "[BOLD]APPROVED[LF][NORMAL]RESPONSE CODE: 00[LF][LEFT]"
      "UTI: UTI-9[LF]Card:  VISA[LF]TOTAL: R12.50    [LF]"
      "[LF][CENTRE]THANK YOU[LF]PROCESSED BY KESTRA SWITCH[LF][LEFT][LF]";
  // Sixteen rows of 38 columns. The opening [LF] gives the first blank row, and the [LF] after the
  // last [LEFT] ends the final blank one. Centring splits the spare columns: the 17 characters of
  // RESPONSE CODE: 00 leave 21, so 10 go left and 11 right.
  const std::string golden =
      "|                                      |\n"
      "|2026/12/22                    10:11:12|\n"
      "|MID: M100                    TID: T200|\n"
      "|                                      |\n"
      "|               PURCHASE               |\n"
      "|            CUSTOMER COPY             |\n"
      "|                                      |\n"
      "|               APPROVED               |\n"
      "|          RESPONSE CODE: 00           |\n"
      "|UTI: UTI-9                            |\n"
      "|Card:  VISA                           |\n"
      "|TOTAL: R12.50                         |\n"
      "|                                      |\n"
      "|              THANK YOU               |\n"
      "|      PROCESSED BY KESTRA SWITCH      |\n"
      "|                                      |\n";
  EXPECT_EQ(Framed(kestrapos::RenderReceipt(markup, false)), golden);

  // On a terminal only the weight changes: escapes sit inside the padding.
  const std::vector<std::string> bold = kestrapos::RenderReceipt(markup, true);
  // Stops the test here on a wrong row count, since the checks below index rows 7 and 8.
  ASSERT_EQ(bold.size(), 16u);
  // APPROVED has 8 letters, so 30 columns are left, 15 a side. The escape bytes take no column on
  // a terminal and must not be counted in the padding.
  EXPECT_EQ(bold[7], std::string(15, ' ') + "\x1b[1mAPPROVED\x1b[22m" +
                         std::string(15, ' '));
  // The row after [NORMAL] comes out byte for byte as without bold: a row with no bold text
  // carries no escapes.
  EXPECT_EQ(bold[8], kestrapos::RenderReceipt(markup, false)[8]);
}

TEST(PosReceiptRender, LinesAlignmentWeightAndWidth) {
  // The escape pair the renderer writes around bold text: bold on, and back to normal weight.
  const std::string b = "\x1b[1m", n = "\x1b[22m";
  // Six columns over the 38 that the other rows are padded to. The widest row sets the width for
  // all, so the centred "ab" below has 42 spare columns, 21 a side.
  const std::string wide(44, 'W');
  // Each row goes through RenderReceipt once with its mark-up and bold flag, and the whole list of
  // lines must match, padding included. Empty mark-up gives no line at all, while a lone [LF]
  // gives one blank line.
  const struct {
    const char* name;
    std::string markup;
    bool bold;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty mark-up", "", false, {}},
      {"one line feed", "[LF]", false, {std::string(38, ' ')}},
      {"text after the last line feed",
       "A[LF]B",
       false,
       {"A" + std::string(37, ' '), "B" + std::string(37, ' ')}},
      {"a closing line feed adds no line",
       "A[LF]",
       false,
       {"A" + std::string(37, ' ')}},
      {"a wide line widens the receipt and its centring",
       "[CENTRE]" + wide + "[LF]ab",
       false,
       {wide, std::string(21, ' ') + "ab" + std::string(21, ' ')}},
      {"odd space goes to the right",
       "[CENTRE]abc",
       false,
       {std::string(17, ' ') + "abc" + std::string(18, ' ')}},
      {"alignment in force at the first character",
       "[CENTRE]AB[LEFT][LF]CD[CENTRE][LF]",
       false,
       {std::string(18, ' ') + "AB" + std::string(18, ' '),
        "CD" + std::string(36, ' ')}},
      {"bold holds across a line feed",
       "[BOLD]AB[LF]CD[NORMAL]E",
       true,
       {b + "AB" + n + std::string(36, ' '),
        b + "CD" + n + "E" + std::string(35, ' ')}},
      {"weight dropped off a terminal",
       "[BOLD]AB[NORMAL]C",
       false,
       {"ABC" + std::string(35, ' ')}},
      {"other brackets printed as they stand",
       "[RIGHT]x[lf]y",
       false,
       {"[RIGHT]x[lf]y" + std::string(25, ' ')}},
  };
  // Every row is checked even after one fails; the trace names the row and its mark-up in the
  // failure text.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.markup);
    EXPECT_EQ(kestrapos::RenderReceipt(c.markup, c.bold), c.lines);
  }
}

namespace {

// One argument of a command line, whole for both the POSIX shell and the
// Windows command line; a closing backslash is doubled for the latter.
std::string Quoted(const std::string& arg) {
  // Walks back over the closing backslashes, so that arg.substr(end) is just that run, and empty
  // when the argument ends in another character.
  size_t end = arg.size();
  while (end > 0 && arg[end - 1] == '\\') --end;
  return "\"" + arg + arg.substr(end) + "\"";
}

// The build gives either a path or a bare file name. A value holding a path delimiter is taken as
// it stands, and a bare name is looked for beside the test program. The two parts are joined as
// they are, so TestProgramFolder() has to end in a delimiter.
std::string HarnessPath() {
  const std::string file = KESTRA_POS_PROGRAM;
  if (file.find(platform::PathDelimiter()) != std::string::npos) return file;
  return TestProgramFolder() + file;
}

// Splits at line feeds and drops one carriage return before each. Blank lines are kept, a closing
// line feed adds no line, and a last line without one still counts: "a\r\n\nb" gives "a", "" and
// "b".
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    // Steps over the line feed. After a last line without one, start lands past the end of the
    // text, which ends the loop.
    start = end + 1;
  }
  return lines;
}

// Gives each test its own folders and a switch double without earlier requests, since the double
// is shared by the tests of the process. The helpers write the command text, run the program and
// leave what it printed in out and err for the test to search.
class PosHarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = MakeTestFolder("pos-harness");
    // Both folder names end in the path delimiter, because tests build the expected file paths by
    // adding a file name straight after them.
    logFolder = folder + "logs" + platform::PathDelimiter();
    recoveryFolder = folder + "backup" + platform::PathDelimiter();
    ASSERT_TRUE(platform::CreateFolders(logFolder));
    ASSERT_TRUE(platform::CreateFolders(recoveryFolder));
    // Tests count the recorded requests, so those of the test before must be gone.
    SwitchDouble::Reset();
  }

  // Runs the harness with options and a script, stdout and stderr to files.
  int Run(const std::string& options, const std::string& script) {
    // The same three files are used again by each Run, so a test with several runs must look at
    // out and err before the next one.
    const std::string scriptFile = folder + "tour.txt";
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in
    // a method that returns int.
    EXPECT_TRUE(platform::WriteFileDurably(scriptFile, script));
    // The options go in as they are, ahead of the word script, so a caller has to quote paths
    // inside them. The redirection also means that the program sees files and not a terminal,
    // which turns bold escapes off.
    std::string line = Quoted(HarnessPath()) + " " + options + " script " +
                       Quoted(scriptFile) + " > " + Quoted(folder + "out.txt") +
                       " 2> " + Quoted(folder + "err.txt");
    const int rc = platform::RunProgram(line);
    out = ReadFileText(folder + "out.txt");
    err = ReadFileText(folder + "err.txt");
    return rc;
  }

  std::string InitLine() const {
    return "init-ex " + SwitchDouble::Host() + " " + SwitchDouble::Port() +
           " M000123 T0001 PED0001 SN80000001 '" + logFolder + "' '" +
           recoveryFolder + "'\n";
  }

  // Nine commands; the comment line, the trailing comment and the blank line must count for
  // nothing. The double answers by amount: 51.08 is approved and 51.01 declined. The last discover
  // comes after deinit, to show what a call does once the settings are gone.
  std::string Tour() const {
    return "# a tour of the exports\n" + InitLine() +
           "discover\n"
           "read-card   # the test card\n"
           "translate 'Entry Mode' Entry\n"
           "purchase 51.08 --order H-1 --till TILL-9 --operator 7 "
           "--operator-name \"Thandi M\"\n"
           "\n"
           "refund 5.00 --order H-2\n"
           "purchase 51.01 --order H-3\n"
           "deinit\n"
           "discover\n";
  }

  // out and err hold the output of the latest run only.
  std::string folder, logFolder, recoveryFolder, out, err;
};

}  // namespace

TEST_F(PosHarnessTest, ScriptAsJsonOneObjectPerCall) {
  // The exit code is 0 although one purchase of the tour is declined: a decline is a result of the
  // call and not a failure of the harness.
  ASSERT_EQ(Run("--json", Tour()), 0) << err;
  const std::vector<std::string> lines = Lines(out);
  // One line for each of the nine commands. The loop below uses the line number as index into the
  // table, so the counts have to agree first.
  ASSERT_EQ(lines.size(), 9u) << out;
  // One row per command, in the order of Tour(). A refund goes through the same export as a
  // purchase, and only its "command" value and the receipt tell them apart. The approved amount is
  // written with the decimal separator of the machine, hence the call in that row.
  const struct {
    // The underscore is needed because export is a C++ keyword.
    const char* export_;
    std::vector<std::string> holds;
  } expected[] = {
      {"InitKestraSetupEx", {"\"result\":null", "\"buffers\":{}"}},
      {"GetKestraSetup",
       {"\"result\":true", "\"MerchantText\":\"M000123\"",
        "\"DeviceListText\":\"@@PED0001=T0001|SN80000001|Counter 1|M000123|"
        "true@@PED0002=T0002|SN80000002|Counter 2|M000123|false\""}},
      {"ReadCardDetails",
       {"\"Track2\":\"*400000******0002**********************\""}},
      {"AddTranslation", {"\"args\":[\"Entry Mode\",\"Entry\"]"}},
      {"DoPurchase",
       {"\"result\":true", "\"ResultText\":\"APPROVED\"", "\"STAN\":\"000001\"",
        "\"CustomerReceipt\":\"[LF][LEFT]", "[LF]Entry: Chip[LF]",
        "\\r\\nSTAN=000001\\r\\n"}},
      {"DoPurchase",
       {"\"command\":\"refund\"", "\"result\":true", "REFUND",
        "\"ApprovedAmount\":\"5" + platform::DecimalSeparator() + "00\""}},
      {"DoPurchase",
       {"\"result\":false", "\"ResultText\":\"DECLINED\"",
        "\"ResponseText\":\"Do not honour\"", "\"STAN\":\"\""}},
      {"DeInit", {"\"result\":null"}},
      // Settings dropped: nothing reaches the switch, nothing is written.
      {"GetKestraSetup",
       {"\"result\":true", "\"MerchantText\":null", "\"DeviceListText\":null"}},
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // A brace at both ends shows that the object is whole on its one line, with nothing printed
    // before or after it.
    EXPECT_EQ(lines[i].front(), '{');
    EXPECT_EQ(lines[i].back(), '}');
    EXPECT_NE(lines[i].find(std::string("\"export\":\"") + expected[i].export_ +
                            "\""),
              std::string::npos);
    for (const std::string& h : expected[i].holds)
      EXPECT_NE(lines[i].find(h), std::string::npos) << h;
    EXPECT_EQ(lines[i].find("overrun"), std::string::npos);
  }

  // Several calls in one process: the settings of the first reach them all.
  const std::vector<RecordedRequest> posted = SwitchDouble::Requests();
  // Requests in the order they were posted. The three payments are the last three, indexes 3 to 5;
  // the calls before them account for the first three, and the discover after deinit adds none.
  ASSERT_EQ(posted.size(), 6u);
  EXPECT_NE(posted[3].body.find("Thandi M"), std::string::npos)
      << posted[3].body;
  EXPECT_NE(posted[3].body.find("H-1"), std::string::npos) << posted[3].body;
  // The refund is told to the switch as element text in the body, so the angle brackets keep a
  // stray "Refund" elsewhere from matching.
  EXPECT_NE(posted[4].body.find(">Refund<"), std::string::npos)
      << posted[4].body;
}

TEST_F(PosHarnessTest, ReadableOutputAndRawReceipts) {
  // A framed, centred row shows that the receipt was rendered. The same word in raw mark-up has no
  // frame, so this text also tells the two output forms apart.
  const std::string approved = "|               APPROVED               |";
  const struct {
    const char* options;
    // What a form must not show counts as much as what it must: readable output has no mark-up
    // left in it, raw output has no framed row, and neither has an escape, as stdout is a file.
    std::vector<std::string> holds, lacks;
  } cases[] = {
      {"",
       {"> purchase 51.08 --order H-1 --till TILL-9 --operator 7 "
        "--operator-name \"Thandi M\"",
        "DoPurchase: 1 (approved)", "DoPurchase: 0 (not approved)",
        "GetKestraSetup: 1 (ran to its end)", "PED PED0002=", approved,
        "|       DECLINED - DO NOT HONOUR       |", "STAN=000001",
        "(not written)"},
       {"\x1b[", "[LF]"}},
      {"--raw",
       {"DoPurchase: 1 (approved)", "[LF][LEFT]", "[BOLD]APPROVED[LF]"},
       {approved, "\x1b["}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("options '") + c.options + "'");
    SwitchDouble::Reset();
    ASSERT_EQ(Run(c.options, Tour()), 0) << err;
    for (const std::string& h : c.holds)
      EXPECT_NE(out.find(h), std::string::npos) << h << "\n" << out;
    for (const std::string& l : c.lacks)
      EXPECT_EQ(out.find(l), std::string::npos) << l << "\n" << out;
  }
}

// The whole script is checked before its first command runs. Most rows put a good init line, and
// some a good discover too, ahead of the bad one, and still nothing may be printed on stdout or
// reach the switch.
TEST_F(PosHarnessTest, UsageErrorsRunNothing) {
  const std::string init = InitLine();
  const struct {
    const char* name;
    std::string options, script;
    // 2 stands for a mistake in the options or the script, 3 for a module that cannot be used
    // although the script is good.
    int exitCode;
    std::string message;
  } cases[] = {
      {"unknown command", "", init + "frobnicate\n", 2, "line 2"},
      {"amount not a number", "", init + "purchase 12,50\n", 2, "AMOUNT"},
      {"option without its value", "", init + "purchase 1 --order\n", 2,
       "--order"},
      {"unknown purchase option", "", init + "refund 1 --colour red\n", 2,
       "--colour"},
      {"too few words", "", "init a b c\n", 2, "init"},
      {"words after a bare command", "", init + "discover now\n", 2,
       "discover"},
      {"bad line after good ones", "", init + "discover\nread-card\ninit-ex\n",
       2, "line 4"},
      {"unclosed quote", "", init + "translate 'Card Type\n", 2, "unclosed"},
      {"script inside a script", "", "script other.txt\n", 2, "script"},
      {"empty script", "", "# nothing\n", 2, "no command"},
      {"unknown harness option", "--colour", init + "discover\n", 2,
       "--colour"},
      {"an INI that is not there", "",
       "init-ini " + Quoted(folder + "none.ini") + "\ndiscover\n", 2,
       "no such file"},
      {"paper width not a number", "--width wide", init + "discover\n", 2,
       "--width"},
      {"module that is not there",
       "--module " + Quoted(folder + "no-such-module"), init + "discover\n", 3,
       "no-such-module"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchDouble::Reset();
    EXPECT_EQ(Run(c.options, c.script), c.exitCode) << out << err;
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    EXPECT_TRUE(out.empty()) << out;
    // Together with the empty stdout this proves that the good lines ahead of the bad one were not
    // run either.
    EXPECT_TRUE(SwitchDouble::Requests().empty());
  }
}

namespace {

// Declared ahead of its definition because RunWords in the class below already calls it.
std::string Unix(const std::string& text);

// The harness's words straight on its command line, no script.
class PosHarnessCommandLineTest : public PosHarnessTest {
 protected:
  // Unlike Run, this hands the words to the command line as they are, so the caller quotes what
  // needs it, and it folds line ends at once, so tests can compare text across lines on either
  // platform.
  int RunWords(const std::string& words) {
    const std::string line = Quoted(HarnessPath()) + " " + words + " > " +
                             Quoted(folder + "out.txt") + " 2> " +
                             Quoted(folder + "err.txt");
    const int rc = platform::RunProgram(line);
    out = Unix(ReadFileText(folder + "out.txt"));
    err = Unix(ReadFileText(folder + "err.txt"));
    return rc;
  }

  // Takes the port so that a test can aim at one where nothing listens. The folders are quoted for
  // the command line here, and no line feed follows, since the next command comes after " -- ".
  std::string Init(const std::string& port) const {
    return "init-ex " + SwitchDouble::Host() + " " + port +
           " M000123 T0001 PED0001 SN80000001 " + Quoted(logFolder) + " " +
           Quoted(recoveryFolder);
  }
};

// Windows programs end their lines with CR LF on a file.
std::string Unix(const std::string& text) {
  // Drops a carriage return only where a line feed follows: "a\r\nb\rc" becomes "a\nb\rc". A lone
  // one stays, so a test can still find it.
  std::string out;
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      out += text[i];
  return out;
}

// Counts matches that do not overlap, going on after the end of each. The part must not be empty,
// or the search would stay at the same place for ever.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos;
       at = text.find(part, at + part.size()))
    ++n;
  return n;
}

}  // namespace

TEST_F(PosHarnessTest, OrderNumberWaitLineAndWhatToDoNext) {
  // The double loses the answer to 51.09, and the second purchase with the same order number
  // settles it. The last purchase names no order, so the harness has to make one up.
  const std::string script = InitLine() +
                             "purchase 12.50 --order W-1\n"
                             "purchase 51.09 --order W-2   # lost answer\n"
                             "purchase 51.09 --order W-2   # settled\n"
                             "purchase 3.00\n";
  ASSERT_EQ(Run("", script), 0) << err;
  out = Unix(out);
  err = Unix(err);
  // Ends at "before " so that the test does not depend on the words that follow.
  const std::string settle =
      "the outcome is not known, the card may have been charged: retry the "
      "same order (purchase 51.09 --order W-2, or query W-2, which never "
      "charges) before ";
  const struct {
    const char* what;
    std::string holds;
    // An exact count: the hint and the fresh number must show up for the one call they belong to
    // and for no other of the four purchases.
    size_t times;
  } cases[] = {
      {"given order", "\n  order W-1\nDoPurchase: 1 (approved)", 1},
      {"fresh order", "\n  order POS", 1},
      {"fresh order marked", " (a fresh number)\nDoPurchase: 1", 1},
      {"no answer", "\n  the switch did not answer: Exception", 1},
      {"hint after ERROR only", "\n  " + settle, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Count(out, c.holds), c.times) << c.holds << "\n" << out;
  }
  // The hint follows the lost answer, not the settled retry.
  const size_t hint = out.find(settle);
  const size_t settled = out.find("ResultText           REVERSED");
  // Needed before the comparison below: find returns the largest size_t when the text is absent,
  // and the hint would then pass as coming first.
  ASSERT_NE(settled, std::string::npos) << out;
  EXPECT_LT(hint, settled);

  // stderr is a file here: one plain line per call that waits.
  EXPECT_EQ(Count(err, "kestra-pos: purchase "), 4u) << err;
  EXPECT_NE(err.find("kestra-pos: purchase 51.09 (order W-2): waiting for "
                     "the switch and the card holder ...\n"),
            std::string::npos)
      << err;
  // The line ends were folded above, so a carriage return found now would be one used to write
  // over a line, which has no place in a file.
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;

  SwitchDouble::Reset();
  // In JSON the same facts go into the call's own object: the order number, and the lost answer as
  // a note.
  ASSERT_EQ(Run("--json", InitLine() + "purchase 51.09 --order W-3\n"), 0);
  EXPECT_NE(out.find("\"order\":\"W-3\",\"notes\":[\"the switch did not "
                     "answer: Exception"),
            std::string::npos)
      << out;
}

TEST_F(PosHarnessCommandLineTest, NothingAnsweredSaysSo) {
  // Nothing listens on port 1 of the loopback address.
  ASSERT_EQ(RunWords(Init("1") + " -- discover -- read-card -- purchase 2.00 "
                                 "--order N-1"),
            0)
      << err;
  // Texts of several lines are matched whole, to pin which value each explanation stands under.
  // Buffers the call left alone read "(not written)", while an empty track reads "(empty)". As the
  // switch was not reached at all, the purchase is said to be uncharged, unlike one whose answer
  // was lost.
  const std::vector<std::string> holds = {
      "GetKestraSetup: 1 (ran to its end)\n  MerchantText    (not written)\n"
      "  DeviceListText  (not written)\n  no PED came back: the switch did "
      "not answer, or it lists none",
      "  Track3  (empty)\n  no track came back: the switch did not answer",
      "  the switch was not reached: Exception",
      "  nothing reached the switch, so the card was not charged: the same "
      "order, retried, starts a new transaction (purchase 2.00 --order N-1)",
      "(the log " + logFolder + "KestraSwitch-"};
  for (const std::string& h : holds)
    EXPECT_NE(out.find(h), std::string::npos) << h << "\n" << out;
  // Three waiting lines for four commands: discover, read-card and purchase each wait for the
  // switch, and init-ex writes none.
  EXPECT_EQ(Count(err, "kestra-pos: "), 3u) << err;
}

// The harness's own options count wherever they stand, also after a command, except where a
// purchase option takes the word as its value: in the last row --raw is the operator's name and
// the receipt stays framed.
TEST_F(PosHarnessCommandLineTest, HarnessOptionsAnywhere) {
  const struct {
    const char* name;
    std::string words;
    std::vector<std::string> holds, lacks;
  } cases[] = {
      {"--raw after the command",
       Init(SwitchDouble::Port()) + " -- purchase 4.00 --raw",
       {"[LF][LEFT]"},
       {"+------"}},
      {"--json at the end",
       Init(SwitchDouble::Port()) + " -- discover --json",
       {"{\"command\":\"discover\""},
       {"GetKestraSetup: 1"}},
      {"a purchase option's value stays its value",
       Init(SwitchDouble::Port()) +
           " -- purchase 4.00 --operator-name --raw --order O-9",
       {"+------", "  order O-9\n"},
       {"[LF][LEFT]"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchDouble::Reset();
    ASSERT_EQ(RunWords(c.words), 0) << err;
    for (const std::string& h : c.holds)
      EXPECT_NE(out.find(h), std::string::npos) << h << "\n" << out;
    for (const std::string& l : c.lacks)
      EXPECT_EQ(out.find(l), std::string::npos) << l << "\n" << out;
  }
  // Each pass resets the double, so these are the requests of the last row alone: a single
  // purchase, with --raw sent as the operator's name.
  const std::vector<RecordedRequest> posted = SwitchDouble::Requests();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_NE(posted[0].body.find("name=\"--raw\""), std::string::npos)
      << posted[0].body;
}

TEST_F(PosHarnessCommandLineTest, VersionOfHarnessAndModule) {
  // --version wins over the command beside it: discover is not run, though no init came first, and
  // nothing is posted.
  ASSERT_EQ(RunWords("discover --version"), 0) << err;
  const std::vector<std::string> lines = Lines(out);
  ASSERT_EQ(lines.size(), 2u) << out;
  EXPECT_EQ(lines[0], "kestra-pos " KESTRA_BUILD_ID) << out;
  // rfind with position 0 looks at the start of the line only, so this is a test for the prefix.
  EXPECT_EQ(lines[1].rfind("module ", 0), 0u) << out;
  // Both wordings are accepted, as the module under test may or may not carry a version.
  EXPECT_TRUE(lines[1].find(": version ") != std::string::npos ||
              lines[1].find(": carries no version") != std::string::npos)
      << out;
  EXPECT_TRUE(SwitchDouble::Requests().empty());

  // A module that cannot be used gives exit code 3 here as well, but the report goes to stdout,
  // being the answer that was asked for.
  ASSERT_EQ(RunWords("--version --module " + Quoted(folder + "missing")), 3);
  EXPECT_NE(out.find("cannot be used"), std::string::npos) << out;
}

// The advice after each outcome follows the integrator's guide, and what
// the order's recovery file says.
TEST_F(PosHarnessTest, AdviceAfterEachOutcome) {
  // The common start of the advice for a lost outcome, without the order number, so that rows can
  // also demand its absence.
  const std::string unknown =
      "the outcome is not known, the card may have been charged: retry the "
      "same order";
  const std::string nothingSent = "nothing was sent to the switch";
  const std::string refused =
      "this attempt is over and its recovery file is gone: the switch "
      "refused it, nothing was charged";
  // An approval for 5106 cents, that is 51.06, queued against a purchase of 20.00, so that the two
  // amounts disagree.
  const std::string approvedOther =
      "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/"
      "envelope/\"><soapenv:Body><transactResponse><status>APPROVED</status>"
      "<amount>5106</amount><systemTraceAuditNumber>000042"
      "</systemTraceAuditNumber><retrievalReferenceNumber>600000000042"
      "</retrievalReferenceNumber></transactResponse></soapenv:Body>"
      "</soapenv:Envelope>";
  std::string offline = InitLine();
  // Swaps the 18 characters of terminal and serial number (7, a space and 10) for the second PED,
  // which the double lists as offline.
  offline.replace(offline.find("PED0001 SN80000001"), 18, "PED0002 SN80000002");
  const struct {
    const char* name;
    std::string script;
    std::string answer;  // queued for the transact; empty: the double's
    // Wrong advice is the danger here: a charged card must not be called free, nor a settled order
    // unknown. So most rows also name the sentences that must stay out.
    std::vector<std::string> holds, lacks;
  } cases[] = {
      {"answer that is no XML",
       InitLine() + "purchase 6.00 --order U-1\n",
       "<html><body>busy</body></html",
       {unknown + " (purchase 6.00 --order U-1, or query U-1, which never "
                  "charges) before ",
        "when its recovery file turns stale",
        "(details in the log " + logFolder + "KestraSwitch-"},
       {nothingSent, refused}},
      {"the switch has not finished",
       InitLine() + "refund 6.00 --order U-4\n",
       "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/"
       "envelope/\"><soapenv:Body><transactResponse><status>PENDING</status>"
       "<declinedMessage>Transaction in progress</declinedMessage>"
       "</transactResponse></soapenv:Body></soapenv:Envelope>",
       {"ResultText           PENDING",
        "the switch has not finished: do not hand over the goods; ask again "
        "in a few seconds with the same order (refund 6.00 --order U-4, or "
        "query U-4, which never charges) before "},
       {nothingSent, unknown}},
      {"amount the module refuses",
       InitLine() + "purchase 99999999999999 --order U-2\n",
       "",
       {nothingSent},
       {unknown}},
      {"approval",
       InitLine() + "purchase 6.00 --order U-3\n",
       "",
       {"approved: complete the sale"},
       {unknown, nothingSent, "!!"}},
      {"approval of another amount",
       InitLine() + "purchase 20.00 --order U-5\n",
       approvedOther,
       {"!! the switch approved 51.06, not the 20.00 asked"},
       {unknown}},
      {"PED offline",
       offline + "purchase 6.00 --order U-6\n",
       "",
       {"E106", refused},
       {unknown}},
      {"amount the switch refuses",
       InitLine() + "purchase 0 --order U-7\n",
       "",
       {"E107", refused},
       {unknown}},
      {"plain decline",
       InitLine() + "purchase 51.01 --order U-8\n",
       "",
       {"declined, nothing was charged (ResponseText says why): for another "
        "card or tender, start again with a new order number"},
       {unknown}},
      {"PED time-out",
       InitLine() + "purchase 51.02 --order U-9\n",
       "",
       // The switch confirms the reversal: that settles the order.
       {"declined, nothing was charged (ResponseText says why)"},
       {unknown, "recovery file stays"}},
      {"reversed",
       InitLine() + "purchase 51.09 --order U-10\n"
                    "purchase 51.09 --order U-10\n",
       "",
       {"reversed: nothing stands for this order"},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchDouble::Reset();
    // Queued after the reset and before the run. The scripts hold just init-ex and payments, so
    // the first request that takes the answer is the payment.
    if (!c.answer.empty()) SwitchDouble::Enqueue(Answer(c.answer));
    // The harness exits with 0 in every row, whatever became of the payment; the advice is in the
    // text alone.
    ASSERT_EQ(Run("", c.script), 0) << err;
    const std::string text = Unix(out);
    for (const std::string& h : c.holds)
      EXPECT_NE(text.find(h), std::string::npos) << h << "\n" << text;
    for (const std::string& l : c.lacks)
      EXPECT_EQ(text.find(l), std::string::npos) << l << "\n" << text;
  }
}

TEST_F(PosHarnessTest, PendingListsTheOrdersWithARecoveryFile) {
  // The lost answer to 51.09 leaves a recovery file and the approved 12.00 leaves none, so the
  // count goes from 0 to 1. The odd order number checks that the file name is turned back into
  // what was typed: the slash is stored as %2F and the percent sign as %25.
  ASSERT_EQ(Run("", InitLine() + "pending\n"
                                 "purchase 51.09 --order 'P 1/%'\n"
                                 "purchase 12.00 --order P-2\n"
                                 "pending\n"),
            0)
      << err;
  const std::string text = Unix(out);
  EXPECT_NE(text.find("> pending\nrecovery folder " + recoveryFolder +
                      ": 0 order(s) with a recovery file\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(": 1 order(s) with a recovery file\n  order P 1/%  age 0 "
                      "min "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("turns stale at "), std::string::npos) << text;
  // Each file's attempt and where it is, for the operator who clears it.
  EXPECT_NE(text.find("\n    transaction 2"), std::string::npos) << text;
  // (Where names ignore case, a hash follows the order's part.)
  EXPECT_NE(text.find("  file " + recoveryFolder + "AOOLLP18723_P 1%2F%25"),
            std::string::npos)
      << text;
  // The purchase itself prints "order P-2", so the search includes the "age" column that only the
  // pending list writes.
  EXPECT_EQ(text.find("order P-2  age"), std::string::npos) << text;
}

// A round trip: each order number is made into a file name and read back. A number that fits must
// return unchanged, and a shortened one can give back only its beginning.
TEST(PosRecoveryFileNames, OrderOfEachName) {
  const struct {
    std::string order;
    // The limit applies to the name as written: 100 percent signs become 300 characters as %25,
    // far over 80, so that row is shortened although the order itself has only 100.
    size_t maxLength;
    bool ignoreCase;
    bool shortened;
  } cases[] = {
      {"A-1", 255, false, false},
      {"50% off: a/b\\c*d?", 255, false, false},
      {std::string("caf\xE9", 4), 255, false, false},
      {std::string(300, '7'), 255, false, true},
      {std::string(100, '%'), 80, false, true},
      // Where names ignore case, the hash beside a whole order number.
      {"INV-7w", 255, true, false},
      {"P 1/%", 255, true, false},
      {std::string(300, 'Q'), 255, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    const std::string name =
        RecoveryFileBaseName(c.order, c.maxLength, c.ignoreCase);
    std::string order;
    bool shortened = false;
    ASSERT_TRUE(
        kestrapos::OrderOfRecoveryFile(name, c.ignoreCase, &order, &shortened));
    EXPECT_EQ(shortened, c.shortened);
    // The rest of a shortened order is not in the name, so what was read back only has to be the
    // start of the original.
    if (c.shortened)
      EXPECT_EQ(c.order.compare(0, order.size(), order), 0) << order;
    else
      EXPECT_EQ(order, c.order);
  }
  std::string order;
  bool shortened = false;
  // Names that are no recovery file are refused, not guessed at: another ending, a missing prefix,
  // and %ZZ, which is no hexadecimal escape.
  for (const char* other : {"AOOLLP18723_x.tmp", "notes.cfx",
                            "AOOLLP18723_%Z"
                            "Z.cfx"})
    EXPECT_FALSE(
        kestrapos::OrderOfRecoveryFile(other, false, &order, &shortened))
        << other;
}

TEST(PosTracks, MaskedUnlessATestCardIsAskedFor) {
  // Only the first six and last four digits of the card number stay readable. The last row hides
  // the test card's digits inside a longer run of 21: it is masked whole and not taken for the
  // test card.
  const struct {
    const char* track;
    const char* masked;
    bool testCard;
  } cases[] = {
      {"%B4000000000000002^TEST/CARD^30121010000000000000?",
       "**400000******0002********************************", true},
      {";4000000000000002=30121010000000000000?",
       "*400000******0002**********************", true},
      {";5413330089020011=25121010000000000000?",
       "*541333******0011**********************", false},
      {";011400000000000000200=000?", "***************************", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.track);
    EXPECT_EQ(kestrapos::MaskedTrack(c.track), c.masked);
    EXPECT_EQ(kestrapos::IsTestCardTrack(c.track), c.testCard);
  }
}

TEST_F(PosHarnessTest, TracksOnScreenAndReceiptsOnTheirPaper) {
  ASSERT_EQ(Run("--width 30", InitLine() + "read-card\n"
                                           "purchase 51.08 --order R-1\n"),
            0)
      << err;
  std::string text = Unix(out);
  EXPECT_NE(text.find("  Track2  *400000******0002*****"), std::string::npos)
      << text;
  // Looks through the whole output, receipts included, for the full card number.
  EXPECT_EQ(text.find("4000000000000002"), std::string::npos) << text;
  // Every framed receipt line holds 30 columns.
  size_t framed = 0;
  for (const std::string& line : Lines(text)) {
    // Receipt rows are indented by four spaces and open with a bar; all other output is passed
    // over.
    if (line.rfind("    |", 0) != 0) continue;
    ++framed;
    // Four spaces, a bar, 30 columns and a bar make 36. Bytes equal columns here because no
    // escapes are written to a file.
    EXPECT_EQ(line.size(), 4u + 1 + 30 + 1) << line;
  }
  // Without this the loop would also pass if no framed row had been found.
  EXPECT_GT(framed, 10u);
  ASSERT_EQ(Run("--show-tracks", InitLine() + "read-card\n"), 0) << err;
  // Only with --show-tracks does the track appear unmasked.
  EXPECT_NE(Unix(out).find(";4000000000000002=3012"), std::string::npos) << out;
}

TEST(PosModuleVersion, ReadFromTheFile) {
  const std::string folder = MakeTestFolder("pos-version");
  if (platform::PathDelimiter() == '\\') {
    // The test program carries a version resource of its own.
    EXPECT_EQ(platform::ModuleFileVersion(platform::HostProgramPath()),
              "9.8.7.6");
  } else {
    // libX.so -> libX.so.4 -> libX.so.4.5.6, as a versioned library ships.
    ASSERT_TRUE(platform::WriteFileDurably(folder + "libX.so.4.5.6", "x"));
    // The links are relative, so they are made from inside the folder. Each step is joined with
    // &&, so a failure in one shows in the exit code.
    ASSERT_EQ(platform::RunProgram("cd " + Quoted(folder) +
                                   " && ln -s libX.so.4.5.6 libX.so.4 && "
                                   "ln -s libX.so.4 libX.so"),
              0);
    ASSERT_TRUE(platform::WriteFileDurably(folder + "libY.so", "y"));
    ASSERT_TRUE(platform::WriteFileDurably(folder + "libZ.so.beta", "z"));
    // Away from Windows the version comes from the name at the end of the links: libX.so and
    // libX.so.4 both give 4.5.6, not nothing and not 4. A name without a numeric ending gives an
    // empty version.
    const struct {
      const char* file;
      const char* version;
    } cases[] = {{"libX.so", "4.5.6"},
                 {"libX.so.4", "4.5.6"},
                 {"libY.so", ""},
                 {"libZ.so.beta", ""}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file);
      EXPECT_EQ(platform::ModuleFileVersion(folder + c.file), c.version);
    }
  }
  // A file that does not exist gives an empty version on either platform, not an error.
  EXPECT_EQ(platform::ModuleFileVersion(folder + "missing"), "");
}
