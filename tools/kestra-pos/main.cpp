// kestra-pos: load the payment module as a POS program does and call its
// exports from the command line or from a script.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "tools/kestra-pos/harness.h"

namespace {

constexpr int kUsageError = 2;
constexpr int kModuleError = 3;

int Main(int argc, char** argv) {
  kestrapos::OutputOptions options;
  std::string modulePath;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Harness options stand before the first command.
    if (words.empty() && a == "--module") {
      if (i + 1 >= argc) {
        std::cerr << "kestra-pos: --module needs a PATH\n";
        return kUsageError;
      }
      modulePath = argv[++i];
    } else if (words.empty() && a == "--json") {
      options.json = true;
    } else if (words.empty() && a == "--raw") {
      options.rawReceipts = true;
    } else if (words.empty() && (a == "--help" || a == "-h")) {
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

  std::vector<kestrapos::Command> commands;
  std::string error;
  if (!kestrapos::CollectCommands(words, &commands, &error)) {
    std::cerr << "kestra-pos: " << error << "\n";
    if (words.empty()) std::cerr << "\n" << kestrapos::Usage();
    return kUsageError;
  }

  if (modulePath.empty()) modulePath = kestrapos::DefaultModulePath();
  ModuleExports module;
  if (!module.Load(modulePath, &error)) {
    std::cerr << "kestra-pos: " << error << "\n";
    return kModuleError;
  }

  options.boldEscapes = !options.json && platform::StdoutIsTerminal();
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
