// The pause between attempts in the module the suite loads: a hundredth of
// the one asked for, so that every retry still waits before it goes out but
// a run of the suite does not sit out a second for each.
#include "platform/platform.h"
#include "transport/retry_wait.h"

void WaitBeforeRetry(int milliseconds) {
  platform::SleepMilliseconds(milliseconds / 100);
}
