// Any text read as a discovery answer, twice into one object as the
// terminal list and the PED list are.
#include <cstddef>
#include <cstdint>
#include <string>

#include "switch/setup_information.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  TKestraSetupInformation info;
  info.ReadSetupResponse(answer);
  info.ReadSetupResponse(answer);
  for (int i = 0; i < info.DeviceCount(); ++i) (void)info.DeviceEntry(i);
  return 0;
}
