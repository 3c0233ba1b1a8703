// kestra-pos: load the payment module as a POS program does and call its
// exports from the command line or from a script.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "tools/kestra-pos/harness.h"

// KESTRA_BUILD_ID: the release, or the commit it was built from.
#include "kestra_build_id.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kModuleError = 3;

// The harness's own version and the one the module file carries; a file
// that is no usable module says so after its version.
int PrintVersion(const std::string& modulePath) {
  const std::string own = KESTRA_BUILD_ID;
  std::cout << "kestra-pos " << (own.empty() ? "(unversioned build)" : own)
            << "\n";
  const std::string version = platform::ModuleFileVersion(modulePath);
  std::cout << "module " << modulePath << ": "
            << (version.empty() ? "carries no version" : "version " + version)
            << "\n";
  ModuleExports module;
  std::string error;
  if (!module.Load(modulePath, &error)) {
    std::cout << "module " << modulePath << " cannot be used: " << error
              << "\n";
    return kModuleError;
  }
  return 0;
}

int Main(int argc, char** argv) {
  kestrapos::OutputOptions options;
  std::string modulePath;
  std::vector<std::string> words;
  bool version = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Harness options may stand anywhere; the value of a purchase option
    // (--operator-name --raw) stays a word of its command.
    const bool value =
        !words.empty() && kestrapos::IsPurchaseOptionWithValue(words.back());
    if (!value && a == "--module") {
      if (i + 1 >= argc) {
        std::cerr << "kestra-pos: --module needs a PATH\n";
        return kUsageError;
      }
      modulePath = argv[++i];
    } else if (!value && a == "--json") {
      options.json = true;
    } else if (!value && a == "--raw") {
      options.rawReceipts = true;
    } else if (!value && a == "--show-tracks") {
      options.showTracks = true;
    } else if (!value && a == "--width") {
      char* end = nullptr;
      const long width = i + 1 < argc ? std::strtol(argv[i + 1], &end, 10) : 0;
      if (i + 1 >= argc || *end != '\0' || width < 16 || width > 200) {
        std::cerr << "kestra-pos: --width needs a number of columns from 16 "
                     "to 200\n";
        return kUsageError;
      }
      options.paperWidth = static_cast<size_t>(width);
      ++i;
    } else if (!value && a == "--version") {
      version = true;
    } else if (!value && (a == "--help" || a == "-h")) {
      std::cout << kestrapos::Usage();
      return 0;
    } else if (words.empty() && a.size() > 2 && a.compare(0, 2, "--") == 0) {
      std::cerr << "kestra-pos: unknown option " << a << "\n\n"
                << kestrapos::Usage();
      return kUsageError;
    } else {
      words.push_back(a);
    }
  }
  if (modulePath.empty()) modulePath = kestrapos::DefaultModulePath();
  if (version) return PrintVersion(modulePath);

  std::vector<kestrapos::Command> commands;
  std::string error;
  if (!kestrapos::CollectCommands(words, &commands, &error)) {
    std::cerr << "kestra-pos: " << error << "\n";
    if (words.empty()) std::cerr << "\n" << kestrapos::Usage();
    return kUsageError;
  }

  ModuleExports module;
  if (!module.Load(modulePath, &error)) {
    std::cerr << "kestra-pos: " << error << "\n";
    return kModuleError;
  }

  // Wine's console prints the escapes as text.
  options.boldEscapes = !options.json && platform::StdoutIsTerminal() &&
                        !platform::RunsUnderWine();
  options.progressOnTerminal = platform::StderrIsTerminal();
  kestrapos::RunCommands(module, commands, options, std::cout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "kestra-pos: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "kestra-pos: unexpected failure\n";
  }
  return 1;
}
