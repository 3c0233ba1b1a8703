// What the harness and the tests need of the operating system to act as a
// POS program: loading the module, running programs, changing the
// environment. Built into the tools' library only, never into the module.
#pragma once

#include <memory>
#include <string>

namespace platform {

// A shared library loaded at run time, as a POS program loads the module.
class LoadedLibrary {
 public:
  static std::unique_ptr<LoadedLibrary> Open(const std::string& path,
                                             std::string* error = nullptr);
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
  // Address of an export by its plain name, or nullptr.
  void* Symbol(const char* name) const;

 private:
  explicit LoadedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// Runs a command line and waits for it; returns its exit code or -1. Used by
// tools and tests only.
int RunProgram(const std::string& commandLine);

// Sets (or with value nullptr removes) a variable of the process environment
// so that TemporaryFolder and GetEnv see it; tests only.
bool SetEnvForTesting(const std::string& name, const char* value);

}  // namespace platform
