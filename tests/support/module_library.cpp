// PLACEHOLDER: replaced by the real implementation.
#include "tests/support/module_library.h"
ModuleLibrary& ModuleLibrary::Get() { static ModuleLibrary m; return m; }
std::string MakeTestFolder(const std::string&) { return {}; }
std::string ReadFileText(const std::string&) { return {}; }
std::string TodaysLogFile(const std::string&) { return {}; }
