#include "tests/support/module_library.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "platform/host_tools.h"
#include "platform/temp_folder.h"
#include "util/text.h"

namespace {

// Stand-ins for exports the module lacks, so that a broken build fails its
// tests instead of crashing them.
void KESTRA_CALL NoInit(const char*, const char*, const char*, const char*,
                        const char*, const char*) {}
void KESTRA_CALL NoInitEx(const char*, const char*, const char*, const char*,
                          const char*, const char*, const char*, const char*) {}
void KESTRA_CALL NoInitIni(const char*) {}
void KESTRA_CALL NoArguments(void) {}
void KESTRA_CALL NoAddTranslation(const char*, const char*) {}
// Returns 0 and leaves both buffers untouched, so a test finds in them only what it put there
// itself.
KestraBool KESTRA_CALL NoGetSetup(char*, char*) { return 0; }
void KESTRA_CALL NoReadCard(char*, char*, char*) {}
KestraBool KESTRA_CALL NoPurchase(const char*, const char*, const char*,
                                  const char*, const char*, const char*,
                                  const char*, const char*, double, double,
                                  char*, char*, char*, char*, char*, char*,
                                  char*, char*, char*) {
  return 0;
}

// A name given without a folder lies beside the test program.
std::string BesideTestProgram(const std::string& file) {
  // A single delimiter is enough to count as a folder, so a relative path is returned unchanged.
  if (file.find(platform::PathDelimiter()) != std::string::npos) return file;
  return TestProgramFolder() + file;
}

// One command-line argument, quoted so that both the POSIX shell and the
// Windows command line take it whole. Backslashes before the closing quote
// are doubled: both read a doubled one as one.
std::string Quoted(const std::string& arg) {
  size_t end = arg.size();
  while (end > 0 && arg[end - 1] == '\\') --end;
  return "\"" + arg + arg.substr(end) + "\"";
}

template <typename F>
void Resolve(ModuleLibrary& m, F*& slot, const char* name, F* standIn) {
  if (slot != nullptr) return;
  if (m.library)
    ADD_FAILURE() << "export " << name << " is missing from "
                  << ModuleFilePath();
  slot = standIn;
}

ModuleLibrary LoadModuleOfThisBuild() {
  ModuleLibrary m;
  std::string error;
  m.loaded = m.Load(ModuleFilePath(), &error);
  Resolve(m, m.InitKestraSetup, "InitKestraSetup", &NoInit);
  Resolve(m, m.InitKestraSetupEx, "InitKestraSetupEx", &NoInitEx);
  Resolve(m, m.InitKestraSetupINI, "InitKestraSetupINI", &NoInitIni);
  Resolve(m, m.DeInit, "DeInit", &NoArguments);
  Resolve(m, m.AddTranslation, "AddTranslation", &NoAddTranslation);
  Resolve(m, m.ClearTranslations, "ClearTranslations", &NoArguments);
  Resolve(m, m.GetKestraSetup, "GetKestraSetup", &NoGetSetup);
  Resolve(m, m.ReadCardDetails, "ReadCardDetails", &NoReadCard);
  Resolve(m, m.DoPurchase, "DoPurchase", &NoPurchase);
  if (!m.library) m.loadError = error;
  return m;
}

}  // namespace

// The static runs the load on the first call only. The library check stands outside it so that
// each test calling Get() fails when the module cannot be loaded, not just the first one.
ModuleLibrary& ModuleLibrary::Get() {
  static ModuleLibrary module = LoadModuleOfThisBuild();
  if (!module.library)
    ADD_FAILURE() << "cannot load the module " << ModuleFilePath() << ": "
                  << module.loadError;
  return module;
}

std::string ModuleFilePath() { return BesideTestProgram(KESTRA_MODULE_FILE); }

std::string TestProgramFolder() {
  std::string self = platform::HostProgramPath();
  // The separator is kept: "/b/bin/tests" gives "/b/bin/". Without one the result is empty, and
  // BesideTestProgram then returns the bare file name.
  size_t cut = self.rfind(platform::PathDelimiter());
  return cut == std::string::npos ? std::string() : self.substr(0, cut + 1);
}

std::string TestHostPath() {
#ifdef KESTRA_TEST_HOST
  return BesideTestProgram(KESTRA_TEST_HOST);
#else
  return std::string();
#endif
}

int RunTestHost(const std::string& hostProgram,
                const std::vector<std::string>& args,
                const std::string& outputFile) {
  std::string line = Quoted(hostProgram) + " " + Quoted(ModuleFilePath());
  for (const std::string& arg : args) line += " " + Quoted(arg);
  if (!outputFile.empty()) line += " > " + Quoted(outputFile);
  // -1: no process could be made (wine under load, several threads starting
  // programs at once); the program itself never ran, so try again.
  int rc = platform::RunProgram(line);
  for (int tries = 1; rc == -1 && tries < 4; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200 * tries));
    rc = platform::RunProgram(line);
  }
  return rc;
}

ScopedEnv::ScopedEnv(const std::string& name, const char* value) : name_(name) {
  // Must come before the variable is changed. wasSet_ tells a variable set to nothing from one not
  // set: the destructor restores the first and removes the second.
  old_ = platform::GetEnv(name, &wasSet_);
  platform::SetEnvForTesting(name, value);
}

ScopedEnv::~ScopedEnv() {
  platform::SetEnvForTesting(name_, wasSet_ ? old_.c_str() : nullptr);
}

std::string MakeTestFolder(const std::string& tag) {
  const char sep = platform::PathDelimiter();
  bool rootSet = false;
  std::string root = platform::GetEnv("KESTRA_TEST_ROOT", &rootSet);
  // By default inside the build folder: beside the folder of the test
  // program, never in the system's temporary folder.
  if (!rootSet || root.empty()) {
    std::string bin = TestProgramFolder();
    // Without its last separator the path can be cut at the parent: "/b/bin/" becomes "/b/bin",
    // then "/b/", and the root is "/b/test-files". Left in place, it would be the cut itself and
    // the root would lie inside the program's folder.
    if (!bin.empty()) bin.pop_back();
    const size_t cut = bin.find_last_of(std::string(1, sep) + "/");
    root = (cut == std::string::npos ? std::string(".") + sep
                                     : bin.substr(0, cut + 1)) +
           "test-files";
  }
  if (root.back() != sep && root.back() != '/') root += sep;
  // The counter separates folders made within the same millisecond by one process; the random
  // number below separates processes running at the same time.
  static std::atomic<unsigned> serial{0};
  static const unsigned long long run = std::random_device{}();
  const platform::LocalTime t = platform::Now();
  std::string folder =
      root + "kestra-" + tag + "-" + std::to_string(run % 1000000007ULL) + "-" +
      text::Pad(t.hour, 2) + text::Pad(t.minute, 2) + text::Pad(t.second, 2) +
      text::Pad(t.millisecond, 3) + "-" + std::to_string(serial++) + sep;
  if (!platform::CreateFolders(folder))
    ADD_FAILURE() << "cannot create the test folder " << folder;
  return folder;
}

std::string ReadFileText(const std::string& path) {
  std::string content;
  return platform::ReadWholeFile(path, &content) ? content : std::string();
}

std::vector<std::string> SplitCrLfLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  // "a\r\nb" gives "a" and "b"; "a\r\n" gives only "a", because pos then equals the size. An empty
  // text gives no lines, while an empty line between two ends is kept.
  while (pos < text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      lines.push_back(text.substr(pos));
      break;
    }
    lines.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

std::string TodaysLogFile(const std::string& logFolder) {
  // The date is read at each call, so a path kept past midnight names the previous day's file.
  const platform::LocalTime t = platform::Now();
  return logFolder + "KestraSwitch-" + text::Pad(t.year, 4) +
         text::Pad(t.month, 2) + text::Pad(t.day, 2) + ".log";
}
