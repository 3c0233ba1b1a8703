// Named points on the way of a purchase where a crash test can end the
// process: before and after each file write and each HTTP exchange. The
// module calls them; the shipped library does nothing there.
#pragma once

namespace platform {

// where: a short fixed text such as "before file write".
void FaultPoint(const char* where);

}  // namespace platform
