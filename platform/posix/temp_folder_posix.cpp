#include <stdlib.h>

#include "platform/temp_folder.h"

namespace platform {

namespace {
std::string NonEmptyVariable(const char* name) {
  const char* value = getenv(name);
  return value ? std::string(value) : std::string();
}
}  // namespace

std::string TemporaryFolder() {
  for (const char* name : {"TMP", "TMPDIR"}) {
    std::string value = NonEmptyVariable(name);
    if (!value.empty()) return value;
  }
  return "/tmp";
}

bool SetEnvForTesting(const std::string& name, const char* value) {
  if (value == nullptr) return unsetenv(name.c_str()) == 0;
  return setenv(name.c_str(), value, 1) == 0;
}

}  // namespace platform
