// The built module loaded at run time, as a POS program loads it, with its
// nine exports found by their plain names.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "include/MavonKestraSwitch.h"
#include "platform/platform.h"
#include "tools/module_exports.h"

struct ModuleLibrary : ModuleExports {
  // The module of this build (loaded once per test process); fails the
  // calling test when it cannot be loaded or an export is missing.
  static ModuleLibrary& Get();

  // False when the module could not be loaded or lacks an export; the
  // missing exports are then harmless stand-ins that do nothing.
  bool loaded = false;
  std::string loadError;
};

// Full path of the module file that Get() loads (and that a test host is
// given on its command line).
std::string ModuleFilePath();
// Folder of the running test program, ending with the platform's separator.
std::string TestProgramFolder();
// Full path of the built test host program (tests/host), which loads the
// module from the path given first on its command line and runs commands;
// see tests/host/test_host.cpp for them.
std::string TestHostPath();
// Runs a host program (the test host or a copy of it) with the module's path
// and then args, each passed as one argument: each goes in double quotes on
// the command line, so none may hold a double quote (nor "$" or "`" for a
// POSIX shell). With outputFile not empty the program's standard output goes
// to that file. Returns the exit code, -1 when it could not be run.
int RunTestHost(const std::string& hostProgram,
                const std::vector<std::string>& args,
                const std::string& outputFile = "");

// Sets (value not null) or removes an environment variable for one scope,
// restoring the earlier state afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const std::string& name, const char* value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool wasSet_ = false;
};

// A fresh folder below KESTRA_TEST_ROOT when that is set, else below
// "test-files" in the build folder (beside the test program's folder), ending
// with the platform's separator; removed by nothing: tests leave their logs
// for a person to read.
std::string MakeTestFolder(const std::string& tag);
// Whole file, or empty.
std::string ReadFileText(const std::string& path);
// Lines of a text split at CR LF, the ends removed; a last line without CR
// LF is kept as it is.
std::vector<std::string> SplitCrLfLines(const std::string& text);
// Today's module (and traffic) log file in a log folder ending with the
// platform's separator.
std::string TodaysLogFile(const std::string& logFolder);
