/*
 * Supplies the exchange time-outs and the pause before a retry from variables that tests control.
 * One mutex guards both the time-outs and the recorded pauses, and a pause returns as soon as it
 * is noted.
 */
#include "tests/support/test_clock.h"

#include <mutex>

#include "transport/retry_wait.h"

namespace {

std::mutex mutex;
platform::ExchangeTimeouts timeouts = {platform::kConnectTimeoutSeconds * 1000,
                                       platform::kIdleTimeoutSeconds * 1000};
std::vector<int> waits;

}  // namespace

namespace platform {

ExchangeTimeouts CurrentExchangeTimeouts() {
  std::lock_guard<std::mutex> lock(mutex);
  return timeouts;
}

}  // namespace platform

void WaitBeforeRetry(int milliseconds) {
  std::lock_guard<std::mutex> lock(mutex);
  waits.push_back(milliseconds);
}

// Saves the values in force, not the defaults, so scopes can nest as long as they end in reverse
// order.
ScopedExchangeTimeouts::ScopedExchangeTimeouts(int connectMs, int idleMs) {
  std::lock_guard<std::mutex> lock(mutex);
  saved_ = timeouts;
  timeouts = {connectMs, idleMs};
}

ScopedExchangeTimeouts::~ScopedExchangeTimeouts() {
  std::lock_guard<std::mutex> lock(mutex);
  timeouts = saved_;
}

std::vector<int> TakeRetryWaits() {
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<int> taken;
  // Reads and empties the list under one lock, so no pause is lost or returned twice.
  taken.swap(waits);
  return taken;
}
