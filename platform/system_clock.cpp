// Alone in its file: a test program that defines SystemClockUtc itself
// leaves this one out of its link.
#include <chrono>

#include "platform/platform.h"

namespace platform {

std::int64_t SystemClockUtc() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch())
      .count();
}

}  // namespace platform
