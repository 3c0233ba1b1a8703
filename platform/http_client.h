// One HTTP exchange, as the communicator asks for it. libcurl on POSIX,
// WinHTTP on Windows.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Connect within this many seconds; an exchange during which nothing arrives
// for kIdleTimeoutSeconds fails. A purchase waits for the card-holder at the
// PED, so neither is ever shorter.
inline constexpr int kConnectTimeoutSeconds = 30;
inline constexpr int kIdleTimeoutSeconds = 300;
// The time-outs in force, in milliseconds: the two above in the library; a
// test program links its own definition to shorten them.
struct ExchangeTimeouts {
  int connectMs;
  int idleMs;
};
ExchangeTimeouts CurrentExchangeTimeouts();
// Redirects followed in a row before the exchange gives up.
inline constexpr int kMaxRedirects = 10;
// The client's own Accept header, sent with every request.
inline constexpr char kAccept[] = "*/*";

struct HttpCredentials {
  std::string user;
  std::string password;
};

struct HttpRequest {
  std::string method;  // "POST", "GET", ...
  // Full address: scheme "://" host ":" port path. The caller always names
  // the port explicitly.
  std::string url;
  // Request headers besides the client's own defaults; Content-Type is one.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent with POST and PUT only
  std::string userAgent;
  bool tls = false;  // TLS layer attached
  // 1: TLS 1.0, 2: negotiated, 3+: TLS 1.2 or later. The server's
  // certificate is verified against the system's trusted authorities and
  // privateCaFile, and must name the address's host.
  int tlsMethod = 0;
  std::string privateCaFile;  // PEM; empty: the system's authorities only
  const HttpCredentials* credentials = nullptr;  // answer 401 at most 3 times
};

struct HttpResult {
  // True when a final HTTP answer arrived (any status); false when the
  // exchange failed (refused, broken, name not resolved, TLS, time-out).
  bool answered = false;
  // Code of the final answer; when the exchange failed, that of the last
  // answer received on the way (a redirect, a challenge), 0 when none.
  int status = 0;
  std::string statusLine;  // "HTTP/1.1 503 Service Unavailable"
  std::string body;
  std::string failure;  // message when !answered
  // False only when no byte of the request can have gone out: the exchange
  // failed before a connection was made (refused, unreachable, name not
  // resolved, connect time-out). True whenever that is not certain.
  bool requestSent = true;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // One exchange on a new connection: HTTP/1.1 also for POST, redirects
  // followed with the same method, no SOAPAction header, no proxy. Only http
  // and https addresses; https only with the TLS layer attached. Never
  // throws: every failure comes back in the result.
  virtual HttpResult Exchange(const HttpRequest& request) = 0;
};

// Empty when this platform's client verifies servers against the private
// certificate authority in that PEM file before any request is sent; else
// why it cannot.
std::string PrivateCaProblem(const std::string& file);

// A new client, or nullptr when none can be made.
std::unique_ptr<HttpClient> MakeHttpClient();

}  // namespace platform
