#include <windows.h>

#include <vector>

#include "platform/temp_folder.h"

namespace platform {

// The process environment block, not the C runtime's copy: the module links
// its own runtime, so only this block is shared with the host.
std::string TemporaryFolder() {
  DWORD needed = GetEnvironmentVariableA("TMP", nullptr, 0);
  if (needed == 0) return std::string();
  std::vector<char> value(needed);
  DWORD got = GetEnvironmentVariableA("TMP", value.data(), needed);
  if (got == 0 || got >= needed) return std::string();
  return std::string(value.data(), got);
}

}  // namespace platform
