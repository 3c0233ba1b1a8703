// Windows side of the host tools.
#include <windows.h>

#include <cstdlib>

#include "platform/host_tools.h"

namespace platform {

std::unique_ptr<LoadedLibrary> LoadedLibrary::Open(const std::string& path,
                                                   std::string* error) {
  HMODULE module = ::LoadLibraryA(path.c_str());
  if (module == nullptr) {
    if (error)
      *error = "LoadLibrary failed for " + path + " (error " +
               std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  return std::unique_ptr<LoadedLibrary>(
      new LoadedLibrary(reinterpret_cast<void*>(module)));
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_) ::FreeLibrary(reinterpret_cast<HMODULE>(handle_));
}

void* LoadedLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(
      ::GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
}

// cmd.exe /c drops the first and the last quote of a line that starts with
// one, so a quoted program with quoted arguments gets one more pair.
int RunProgram(const std::string& commandLine) {
  std::string line = commandLine;
  if (!line.empty() && line.front() == '"') line = "\"" + line + "\"";
  return std::system(line.c_str());
}

bool SetEnvForTesting(const std::string& name, const char* value) {
  return SetEnvironmentVariableA(name.c_str(), value) != 0;
}

}  // namespace platform
