/*
 * Replaces the exchange time-outs, the retry pause and the system clock with process-wide values
 * that tests control. The scoped objects save the value in force and put it back when destroyed,
 * so nested scopes must end in reverse order. The mutex covers the time-outs and the recorded
 * waits; the clock shift is atomic.
 */
#include "tests/support/test_clock.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "transport/retry_wait.h"

namespace {

std::mutex mutex;
platform::ExchangeTimeouts timeouts = {platform::kConnectTimeoutSeconds * 1000,
                                       platform::kIdleTimeoutSeconds * 1000};
std::vector<int> waits;
// Added to the real clock.
std::atomic<std::int64_t> clockShift{0};

std::int64_t RealClock() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

namespace platform {

ExchangeTimeouts CurrentExchangeTimeouts() {
  std::lock_guard<std::mutex> lock(mutex);
  return timeouts;
}

std::int64_t SystemClockUtc() { return RealClock() + clockShift.load(); }

}  // namespace platform

void WaitBeforeRetry(int milliseconds) {
  std::lock_guard<std::mutex> lock(mutex);
  waits.push_back(milliseconds);
}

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
  // The swap empties the shared list under the same lock, so no wait is lost or returned twice.
  taken.swap(waits);
  return taken;
}

ScopedSystemClock::ScopedSystemClock(std::int64_t utc)
    : saved_(clockShift.load()) {
  Set(utc);
}

ScopedSystemClock::~ScopedSystemClock() { clockShift.store(saved_); }

void ScopedSystemClock::Set(std::int64_t utc) {
  // With the real clock at 1000 and utc 5000 the shift is 4000; 200 ms later the clock reads 5200.
  clockShift.store(utc - RealClock());
}
