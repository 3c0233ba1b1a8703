// The shipped library passes every fault point; the crash tests link their
// own definition into a test build of the module instead.
#include "platform/fault_point.h"

namespace platform {

void FaultPoint(const char*) {}

}  // namespace platform
