// POSIX side of the host tools: dlopen, system() and setenv, which the
// module itself never uses.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>

#include "platform/host_tools.h"

namespace platform {

std::unique_ptr<LoadedLibrary> LoadedLibrary::Open(const std::string& path,
                                                   std::string* error) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error) {
      const char* why = ::dlerror();
      *error = why ? why : "cannot load " + path;
    }
    return nullptr;
  }
  return std::unique_ptr<LoadedLibrary>(new LoadedLibrary(handle));
}

LoadedLibrary::~LoadedLibrary() {
  if (handle_) ::dlclose(handle_);
}

void* LoadedLibrary::Symbol(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return ::dlsym(handle_, name);
}

int RunProgram(const std::string& commandLine) {
  int status = std::system(commandLine.c_str());
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool SetEnvForTesting(const std::string& name, const char* value) {
  if (value == nullptr) return unsetenv(name.c_str()) == 0;
  return setenv(name.c_str(), value, 1) == 0;
}

}  // namespace platform
