// A test of the module's options and settings: both as the test found them
// afterwards, the options reset before, and the module log in a folder of
// the test's own.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/options.h"
#include "module/settings.h"
#include "platform/platform.h"
#include "tests/support/module_library.h"

class OptionsFixture : public ::testing::Test {
 protected:
  explicit OptionsFixture(const std::string& tag)
      : root_(MakeTestFolder(tag)) {}
  void SetUp() override {
    savedSettings_ = Settings();
    savedOptions_ = Options();
    ResetOptions();
    Settings().logFolder = LogFolder();
  }
  void TearDown() override {
    Settings() = savedSettings_;
    Options() = savedOptions_;
  }
  std::string LogFolder() const {
    return root_ + "logs" + platform::PathDelimiter();
  }
  std::string LastLogLine() const {
    const std::vector<std::string> lines =
        SplitCrLfLines(ReadFileText(TodaysLogFile(LogFolder())));
    return lines.empty() ? "<no line>" : lines.back();
  }
  // A file of the test's folder; its path.
  std::string WriteFile(const std::string& name, const std::string& body) {
    const std::string path = root_ + name;
    EXPECT_TRUE(platform::WriteFileDurably(path, body));
    return path;
  }

  std::string root_;

 private:
  ModuleSettings savedSettings_;
  ModuleOptions savedOptions_;
};
