// Time as the test program sees it: the exchange time-outs, the pauses
// between attempts and the system clock are test-only definitions linked into
// the test program (the release library has its own), so tests shorten the
// first, record the second and set the third. The module loaded at run time
// keeps the release definitions.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/http_client.h"

// Time-outs shortened for one scope.
class ScopedExchangeTimeouts {
 public:
  ScopedExchangeTimeouts(int connectMs, int idleMs);
  ~ScopedExchangeTimeouts();
  ScopedExchangeTimeouts(const ScopedExchangeTimeouts&) = delete;
  ScopedExchangeTimeouts& operator=(const ScopedExchangeTimeouts&) = delete;

 private:
  platform::ExchangeTimeouts saved_;
};

// Every pause asked for between attempts since the last call, in
// milliseconds; the pauses themselves take no time in the test program.
std::vector<int> TakeRetryWaits();

// The system clock set to utc (milliseconds since 1970, UTC) for one scope;
// it runs on from there. The wall clock follows it on POSIX.
class ScopedSystemClock {
 public:
  explicit ScopedSystemClock(std::int64_t utc);
  ~ScopedSystemClock();
  ScopedSystemClock(const ScopedSystemClock&) = delete;
  ScopedSystemClock& operator=(const ScopedSystemClock&) = delete;
  // Moves the clock to utc.
  void Set(std::int64_t utc);

 private:
  std::int64_t saved_;
};
