// Alone in its file: a test program that defines CurrentExchangeTimeouts
// itself leaves this one out of its link.
#include "platform/http_client.h"

namespace platform {

ExchangeTimeouts CurrentExchangeTimeouts() {
  return {kConnectTimeoutSeconds * 1000, kIdleTimeoutSeconds * 1000};
}

}  // namespace platform
