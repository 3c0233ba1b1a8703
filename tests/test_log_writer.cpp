#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <iostream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host_tools.h"
#include "platform/platform.h"
#include "tests/support/file_kinds.h"
#include "tests/support/foreign_writer.h"
#include "tests/support/module_library.h"
#include "transport/log_writer.h"

namespace {

const std::string kSep(1, platform::PathDelimiter());
const std::regex kStamp(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{3}: )");
const size_t kStampLength = 25;  // "dd/mm/yyyy HH:NN:SS:zzz: "

// Pins "/" and ":" so that the time stamp has one shape everywhere.
class LogWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RegionalSettings r;
    platform::OverrideRegionalSettingsForTesting(&r);
    folder_ = MakeTestFolder("logwriter");
  }
  void TearDown() override {
    platform::OverrideRegionalSettingsForTesting(nullptr);
  }
  // The file's lines, each checked for a whole time stamp and returned
  // without it.
  std::vector<std::string> Texts(const std::string& file) {
    std::vector<std::string> texts;
    for (const std::string& line : SplitCrLfLines(ReadFileText(file))) {
      std::smatch m;
      if (!std::regex_search(line, m, kStamp,
                             std::regex_constants::match_continuous)) {
        ADD_FAILURE() << "line without its time stamp: [" << line << "]";
        continue;
      }
      texts.push_back(line.substr(m.length(0)));
    }
    return texts;
  }
  std::string folder_;
};

TEST_F(LogWriter, LineIsStampSeparatorTextCrLf) {
  const std::string texts[] = {
      "Building Communicators",
      "",                          // stamp, ": " and CR LF only
      std::string("a\0b\xFF", 4),  // bytes unchanged
      "  blanks kept  ",
  };
  for (const std::string& text : texts) {
    const std::string file = folder_ + "one.log";
    platform::DeleteFile(file);
    WriteLogLine(file, text);
    const std::string content = ReadFileText(file);
    ASSERT_EQ(content.size(), kStampLength + text.size() + 2)
        << "text: [" << text << "]";
    EXPECT_TRUE(std::regex_search(content, kStamp,
                                  std::regex_constants::match_continuous))
        << content;
    EXPECT_EQ(content.substr(kStampLength), text + "\r\n");
  }
}

TEST_F(LogWriter, TextWithLineBreaksShowsAsSeveralLines) {
  const std::string file = folder_ + "breaks.log";
  WriteLogLine(file, "first\r\nsecond");
  WriteLogLine(file, "third");
  const std::vector<std::string> lines = SplitCrLfLines(ReadFileText(file));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(kStampLength), "first");
  EXPECT_EQ(lines[1], "second");  // no stamp of its own
  EXPECT_EQ(lines[2].substr(kStampLength), "third");
}

TEST_F(LogWriter, RegionalSeparatorsAndTheMillisecondsField) {
  platform::RegionalSettings r;
  r.dateSeparator = ".";
  r.timeSeparator = "-";
  platform::OverrideRegionalSettingsForTesting(&r);
  const std::string stamp = LogTimeStamp();
  // Every time field, the milliseconds too, follows the time separator.
  EXPECT_TRUE(std::regex_match(
      stamp, std::regex(R"(\d\d\.\d\d\.\d{4} \d\d-\d\d-\d\d-\d{3})")))
      << stamp;
  const platform::LocalTime t = platform::Now();
  EXPECT_EQ(stamp.substr(6, 4), std::to_string(t.year)) << stamp;
}

TEST_F(LogWriter, AppendsToWhatIsThere) {
  const std::string file = folder_ + "append.log";
  ASSERT_TRUE(platform::WriteFileDurably(file, "earlier content\r\n"));
  WriteLogLine(file, "one");
  WriteLogLine(file, "two");
  const std::string content = ReadFileText(file);
  ASSERT_EQ(content.rfind("earlier content\r\n", 0), 0u) << content;
  const std::vector<std::string> lines = SplitCrLfLines(content);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(kStampLength), "one");
  EXPECT_EQ(lines[2].substr(kStampLength), "two");
}

TEST_F(LogWriter, FileHeldOpenByAnotherWriterGetsTheLineAfterItsOwn) {
  const std::string file = folder_ + "shared.log";
  ForeignWriter other(file, true);
  ASSERT_TRUE(other.IsOpen());
  ASSERT_TRUE(other.Append("other before\r\n"));
  WriteLogLine(file, "ours");
  ASSERT_TRUE(other.Append("other after\r\n"));
  const std::vector<std::string> lines = SplitCrLfLines(ReadFileText(file));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "other before");
  EXPECT_EQ(lines[1].substr(kStampLength), "ours");
  EXPECT_EQ(lines[2], "other after");
}

TEST_F(LogWriter, FileKeptByAWriterThatSharesNoWritingLosesTheLineOnly) {
  if (!OpensCanDenyWriting()) GTEST_SKIP() << "opens deny nothing here";
  const std::string file = folder_ + "kept.log";
  {
    ForeignWriter keeper(file, false);
    ASSERT_TRUE(keeper.IsOpen());
    ASSERT_TRUE(keeper.Append("kept\r\n"));
    // The writer waits a little for its turn, then gives the line up.
    WriteLogLine(file, "lost");
    EXPECT_EQ(ReadFileText(file), "kept\r\n");
  }
  WriteLogLine(file, "after");
  const std::vector<std::string> lines = SplitCrLfLines(ReadFileText(file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(kStampLength), "after");
}

TEST_F(LogWriter, MissingFoldersAreCreated) {
  const std::string file =
      folder_ + "a" + kSep + "b" + kSep + "c" + kSep + "deep.log";
  WriteLogLine(file, "made");
  EXPECT_EQ(Texts(file), std::vector<std::string>{"made"});
}

TEST_F(LogWriter, LongTextIsCutSoThatTheLineStillEnds) {
  // The line, CR LF included, is at most 65,534 bytes.
  const size_t kLongestLine = 65534;
  const size_t room = kLongestLine - kStampLength - 2;
  struct Case {
    size_t textLength;
    size_t keptLength;
  } cases[] = {
      {room - 1, room - 1},
      {room, room},      // exactly 65,534 bytes with CR LF
      {room + 1, room},  // one byte too many
      {70000, room},
  };
  for (const Case& c : cases) {
    const std::string file = folder_ + "long.log";
    platform::DeleteFile(file);
    std::string text(c.textLength, 'x');
    text.back() = 'E';  // the end, to see whether it was kept
    WriteLogLine(file, text);
    WriteLogLine(file, "next");
    const std::vector<std::string> lines = SplitCrLfLines(ReadFileText(file));
    ASSERT_EQ(lines.size(), 2u) << "text length " << c.textLength;
    EXPECT_EQ(lines[0].size() + 2, kStampLength + c.keptLength + 2);
    EXPECT_LE(lines[0].size() + 2, kLongestLine);
    EXPECT_EQ(lines[0].substr(kStampLength), text.substr(0, c.keptLength))
        << "text length " << c.textLength;
    EXPECT_EQ(lines[1].substr(kStampLength), "next")
        << "text length " << c.textLength;
  }
}

TEST_F(LogWriter, UnopenableFileLosesTheLineQuietly) {
  const std::string existingFolder = folder_ + "afolder";
  ASSERT_TRUE(platform::CreateFolders(existingFolder));
  const std::string blockedByFile = folder_ + "plain" + kSep + "x.log";
  ASSERT_TRUE(platform::WriteFileDurably(folder_ + "plain", "a file"));
  // An empty name names the host program's data/logs folder itself.
  for (const std::string& name :
       {existingFolder, existingFolder + kSep, blockedByFile, std::string()}) {
    EXPECT_NO_THROW(WriteLogLine(name, "lost")) << "[" << name << "]";
  }
  EXPECT_FALSE(platform::FileExists(existingFolder));
  EXPECT_FALSE(platform::FileExists(blockedByFile));
  EXPECT_EQ(ReadFileText(folder_ + "plain"), "a file");
}

// Writes one line on a thread of its own: a write that never ends (an open
// waiting for a FIFO's reader) fails the test instead of holding it.
bool WriteLineEnds(const std::string& file) {
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> ended = done->get_future();
  std::thread([file, done] {
    WriteLogLine(file, "lost");
    done->set_value();
  }).detach();
  return ended.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
}

TEST_F(LogWriter, OnlyARegularFileReachedWithoutALinkTakesTheLine) {
  // A link is never followed (its target keeps what it held, a dangling one
  // makes no file); a FIFO neither holds the writer nor takes the line.
  const std::string aside = folder_ + "aside.log";
  struct Case {
    const char* name;
    std::function<bool(const std::string& log)> plant;
  } const cases[] = {
      {"link to a file",
       [&](const std::string& log) {
         return platform::WriteFileDurably(aside, "aside\r\n") &&
                MakeLinkOnAnyTarget(aside, log, false);
       }},
      {"dangling link",
       [&](const std::string& log) {
         return MakeLinkOnAnyTarget(aside, log, false);
       }},
      {"FIFO without a reader",
       [](const std::string& log) { return MakeFifo(log); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log =
        folder_ + "planted-" + std::to_string(&c - cases) + ".log";
    platform::DeleteFile(aside);
    if (!c.plant(log)) {
      std::cout << "[ SKIPPED  ] " << c.name << ": not made on this system\n";
      continue;
    }
    ASSERT_TRUE(WriteLineEnds(log));
    if (platform::FileExists(aside)) {
      EXPECT_EQ(ReadFileText(aside), "aside\r\n");
    } else {
      EXPECT_STRNE(c.name, "link to a file");
    }
  }
  const std::string fifo = folder_ + "read.log";
  if (MakeFifo(fifo)) {
    EXPECT_EQ(FifoReaderGets(fifo, [&] { WriteLogLine(fifo, "lost"); }), 0);
  }
  // Nothing planted is left for the tools that read the suites' logs.
  for (size_t i = 0; i < std::size(cases); ++i)
    platform::DeleteFile(folder_ + "planted-" + std::to_string(i) + ".log");
  platform::DeleteFile(fifo);
}

TEST_F(LogWriter, LogFolderThatIsALinkIsWrittenThrough) {
  const std::string real = folder_ + "real";
  ASSERT_TRUE(platform::CreateFolders(real));
  const std::string linked = folder_ + "linked";
  if (!MakeLinkOnAnyTarget(real, linked, true))
    GTEST_SKIP() << "no folder link made on this system";
  WriteLogLine(linked + kSep + "day.log", "through");
  EXPECT_EQ(Texts(real + kSep + "day.log"),
            std::vector<std::string>{"through"});
}

TEST_F(LogWriter, NameWithoutFolderGoesBelowTheHostProgram) {
  // A copy of the test host in a folder of its own is the host program.
  const std::string host = folder_ + "host" + kSep + "till.exe";
  ASSERT_TRUE(platform::CreateFolderOf(host));
  ASSERT_TRUE(platform::CopyWholeFile(TestHostPath(), host));
  const std::string logs =
      folder_ + "host" + kSep + "data" + kSep + "logs" + kSep;
  struct Case {
    std::string name;     // as given to the writer
    std::string written;  // below the host program's data/logs folder
  };
  std::vector<Case> cases = {
      {"bare.log", "bare.log"},
      {"sub" + kSep + "bare.log", "sub" + kSep + "bare.log"},
  };
  // Without a drive colon a rooted name and a network share are relative to
  // the host program too; the doubled separators fold into one folder. On
  // POSIX a name starting with '/' is absolute, so these rows are Windows'.
  if (kSep == "\\")
    cases.insert(cases.end(),
                 {{"\\rooted\\r.log", "rooted\\r.log"},
                  {"\\\\srv\\share\\unc.log", "srv\\share\\unc.log"}});
  for (const Case& c : cases) {
    ASSERT_EQ(RunTestHost(host, {"log-lines", c.name, "1", "line"}), 0)
        << c.name;
    EXPECT_EQ(Texts(logs + c.written), std::vector<std::string>{"line 0"})
        << c.name;
  }
}

TEST_F(LogWriter, ProcessesAppendingAtOnceKeepEveryLineWhole) {
  // Windows appends through an append-only handle at the end of the file in
  // one step; Wine (8.0) finds the end and then writes. Under Wine the
  // writers take turns, each holding the file to itself for its line; beside
  // a program that shares writing (and on Windows) they share it under a
  // byte-range lock.
  struct Case {
    const char* holder;
    bool foreignWriterHolds;
    int lines;  // per writer
  } cases[] = {
      {"nobody else", false, 5000},
      {"a program that shares writing", true, 2000},
  };
  const int kWriters = 8;
  // Long lines make a torn or overwritten write easy to see.
  const std::string pad(200, 'p');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.holder);
    const std::string file =
        folder_ + "together-" + std::to_string(&c - cases) + ".log";
    ForeignWriter other(file, true);
    if (!c.foreignWriterHolds) other.Close();
    std::vector<std::thread> threads;
    std::vector<int> exitCodes(kWriters, -1);
    for (int w = 0; w < kWriters; ++w)
      threads.emplace_back([&, w] {
        exitCodes[w] = RunTestHost(TestHostPath(),
                                   {"log-lines", file, std::to_string(c.lines),
                                    "writer" + std::to_string(w) + " " + pad});
      });
    for (std::thread& t : threads) t.join();
    for (int w = 0; w < kWriters; ++w) ASSERT_EQ(exitCodes[w], 0) << w;

    std::vector<int> nextOf(kWriters, 0);
    int damaged = 0;
    for (const std::string& text : Texts(file)) {
      // "writer<w> <pad> <i>"
      const std::string head = "writer";
      const size_t blank = text.find(' ');
      const bool shaped =
          text.rfind(head, 0) == 0 && blank == head.size() + 1 &&
          text.compare(blank + 1, pad.size(), pad) == 0 &&
          text.size() > blank + pad.size() + 2 &&
          text[blank + 1 + pad.size()] == ' ' &&
          text.find_first_not_of("0123456789", blank + pad.size() + 2) ==
              std::string::npos;
      const int w = shaped ? text[head.size()] - '0' : -1;
      if (w < 0 || w >= kWriters) {
        if (++damaged <= 3) ADD_FAILURE() << "torn line: " << text;
        continue;
      }
      // Each writer's lines arrive whole and in its own order.
      const int i = std::stoi(text.substr(blank + pad.size() + 2));
      if (i != nextOf[w] && ++damaged <= 3)
        ADD_FAILURE() << "writer " << w << " line " << i << " after "
                      << nextOf[w] - 1;
      nextOf[w] = i + 1;
    }
    EXPECT_EQ(damaged, 0);
    for (int w = 0; w < kWriters; ++w)
      EXPECT_EQ(nextOf[w], c.lines) << "lines lost by writer " << w;
  }
}

}  // namespace
