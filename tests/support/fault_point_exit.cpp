// The fault points of the crash-test build of the module. It counts the
// points passed and, at the N-th one (KESTRA_FAULT_POINT=N), ends the
// process at once, with no clean-up, as a crash of the POS program would.
// KESTRA_FAULT_POINT_LOG names a file that gets "N where" for every point
// passed, so that a run lists its points.
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/fault_point.h"

namespace platform {
namespace {

// The crash tests tell this exit code from any other end of the program.
constexpr int kEndedAtFaultPoint = 86;

long NumberFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::strtol(value, nullptr, 10) : 0;
}

}  // namespace

void FaultPoint(const char* where) {
  static std::atomic<long> passed{0};
  static const long endAt = NumberFromEnvironment("KESTRA_FAULT_POINT");
  const long n = ++passed;
  if (const char* log = std::getenv("KESTRA_FAULT_POINT_LOG")) {
    if (std::FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%ld %s\n", n, where);
      std::fclose(f);
    }
  }
  if (n == endAt) std::_Exit(kEndedAtFaultPoint);
}

}  // namespace platform
