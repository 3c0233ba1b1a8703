// Any text masked as a log line, a POS text and a receipt: no fault, and
// what comes out shows no track (by a matcher of its own) and no line break.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/track_matcher.h"
#include "xml/traffic_mask.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (ShowsATrack(MaskLogLine(text))) std::abort();
  const std::string pos = MaskForPos(text);
  if (pos.find_first_of("\r\n") != std::string::npos || ShowsATrack(pos))
    std::abort();
  const std::string receipt = MaskReceipt(text, {"8000000000000003"});
  if (receipt.find_first_of("\r\n\t") != std::string::npos ||
      ShowsATrack(receipt))
    std::abort();
  return 0;
}
