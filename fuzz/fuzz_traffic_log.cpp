// Any answer masked for the traffic log: no fault, and the line shows no
// track by a matcher that decodes nothing, whatever the answer's encoding,
// references, sections or faults.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/track_matcher.h"
#include "xml/traffic_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string answer(reinterpret_cast<const char*>(data), size);
  if (ShowsATrack(MaskForTrafficLog(answer))) std::abort();
  return 0;
}
