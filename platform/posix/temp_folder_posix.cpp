/*
 * Picks the temporary folder from the environment, taking TMP before TMPDIR; an unset variable
 * counts like an empty one, and the fallback is "/tmp".
 */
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

}  // namespace platform
