/*
 * Hands the pause unchanged, zero or negative included, to the platform's sleep.
 */
#include "transport/retry_wait.h"

#include "platform/platform.h"

void WaitBeforeRetry(int milliseconds) {
  platform::SleepMilliseconds(milliseconds);
}
