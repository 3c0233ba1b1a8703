// PLACEHOLDER: replaced by the real implementation.
#include "platform/http_client.h"
namespace platform {
std::unique_ptr<HttpClient> MakeHttpClient() { return nullptr; }
}  // namespace platform
