// Time as the test program sees it: the exchange time-outs and the pauses
// between attempts are test-only definitions linked into the test program
// (the release library has its own), so tests shorten the one and record the
// other. The module loaded at run time keeps the release definitions.
#pragma once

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
