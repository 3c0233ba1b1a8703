// The HTTP client on POSIX: one libcurl easy handle per exchange.
#include <curl/curl.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/fault_point.h"
#include "platform/http_client.h"

namespace platform {
namespace {

// Once per process and never undone: the host may use libcurl itself.
struct CurlGlobal {
  CURLcode code;
  CurlGlobal() : code(curl_global_init(CURL_GLOBAL_DEFAULT)) {}
};

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

using Clock = std::chrono::steady_clock;

struct Received {
  std::string statusLine;
  bool headersEnded = false;  // the blank line after the last status line
  std::string body;
  // The idle rule: the exchange fails once nothing has arrived (nor gone
  // out) for idleMs.
  Clock::time_point lastActivity = Clock::now();
  curl_off_t sent = 0;
  int idleMs = 0;
  bool idleExpired = false;
};

// Called by libcurl about once a second also while nothing moves.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t,
               curl_off_t uploaded) {
  auto* received = static_cast<Received*>(user);
  const Clock::time_point now = Clock::now();
  if (uploaded != received->sent) {
    received->sent = uploaded;
    received->lastActivity = now;
  }
  if (now - received->lastActivity >=
      std::chrono::milliseconds(received->idleMs)) {
    received->idleExpired = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

bool StartsWithIgnoringCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// Every answer on the way (100 Continue, a redirect, a challenge) starts with
// its status line; the last one seen belongs to the final answer, and so
// does only the body that follows it.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  try {
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      FaultPoint("after http send");
      while (!line.empty() &&
             (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
      auto* received = static_cast<Received*>(user);
      received->statusLine.assign(line);
      received->headersEnded = false;
      received->body.clear();
    } else if (line == "\r\n" || line == "\n") {
      static_cast<Received*>(user)->headersEnded = true;
    }
    static_cast<Received*>(user)->lastActivity = Clock::now();
  } catch (...) {
    return 0;  // aborts the transfer as a write error
  }
  return n;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  const size_t n = size * count;
  try {
    auto* received = static_cast<Received*>(user);
    received->body.append(data, n);
    received->lastActivity = Clock::now();
  } catch (...) {
    return 0;
  }
  return n;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  *out = text.str();
  return !in.bad();
}

std::string DurationText(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                        : std::to_string(ms) + " ms";
}

HttpResult Failure(const std::string& message, int status = 0,
                   bool requestSent = true) {
  HttpResult result;
  result.failure = message;
  result.status = status;
  result.requestSent = requestSent;
  return result;
}

// Whether any byte of the request may have left: told by everything libcurl
// counts, so that one count it misses never makes a sent request unsent.
bool RequestMayHaveLeft(CURL* h, const Received& received) {
  curl_off_t connectUs = 0;
  long requestBytes = 0, redirects = 0;
  if (curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connectUs) != CURLE_OK ||
      curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes) != CURLE_OK ||
      curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK)
    return true;
  return connectUs > 0 || requestBytes > 0 || redirects > 0 ||
         !received.statusLine.empty() || received.sent > 0;
}

// The request's headers: the caller's, an empty value sent as such, and no
// "Expect: 100-continue" pause before a larger body.
HeaderList RequestHeaders(const HttpRequest& request) {
  HeaderList headers;
  auto add = [&headers](const std::string& line) {
    curl_slist* head = curl_slist_append(headers.get(), line.c_str());
    if (!head) throw std::bad_alloc();
    if (!headers) headers.reset(head);
  };
  for (const auto& [name, value] : request.headers)
    add(value.empty() ? name + ";" : name + ": " + value);
  add("Expect:");
  add(std::string("Accept: ") + kAccept);
  return headers;
}

void SetMethod(CURL* h, const HttpRequest& request) {
  if (request.method == "POST" || request.method == "PUT") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method == "PUT")
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
  } else if (request.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
}

bool ReadPrivateCa(const std::string& file, std::string* pem,
                   std::string* problem) {
  if (!ReadWholeFile(file, pem)) {
    *problem = "the certificate authority file " + file + " cannot be read";
    return false;
  }
  if (pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    *problem =
        "the certificate authority file " + file + " holds no PEM certificate";
    return false;
  }
  return true;
}

// The certificate authorities a server is verified against: the system's
// bundle, as libcurl would read it, and the private one after it. libcurl
// takes one file or one blob, so the two go in one blob.
std::string TrustedAuthorities(CURL* h, const std::string& privateCaFile,
                               std::string* problem) {
  std::string own;
  if (!ReadPrivateCa(privateCaFile, &own, problem)) return {};
  std::string bundle;
  char* systemFile = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CAINFO, &systemFile) == CURLE_OK &&
      systemFile)
    ReadWholeFile(systemFile, &bundle);
  if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
  return bundle + own;
}

// TLS 1.2 or later unless the caller asks for an older protocol; the
// server's certificate and host name are always verified. Empty, or why the
// exchange cannot start.
std::string SetTls(CURL* h, const HttpRequest& request, std::string* blob) {
  if (!request.tls) return {};
  long version = CURL_SSLVERSION_TLSv1_2;
  if (request.tlsMethod == 1) {
    // Each as a long first: the two enumerations' OR is no enumerator.
    const long lowest = CURL_SSLVERSION_TLSv1_0;
    const long highest = CURL_SSLVERSION_MAX_TLSv1_0;
    version = lowest | highest;
  } else if (request.tlsMethod == 2) {
    version = CURL_SSLVERSION_DEFAULT;
  }
  curl_easy_setopt(h, CURLOPT_SSLVERSION, version);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (request.privateCaFile.empty()) return {};
  std::string problem;
  *blob = TrustedAuthorities(h, request.privateCaFile, &problem);
  if (!problem.empty()) return problem;
  curl_blob authorities{blob->data(), blob->size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &authorities);
  return {};
}

// The options every exchange has, whatever its method.
void SetCommonOptions(CURL* h, const HttpRequest& request, char* errorBuffer,
                      curl_slist* headers, Received& received) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect never takes an https exchange into clear text.
  const char* redirects = "http";
  if (request.tls)
    redirects = StartsWithIgnoringCase(request.url, "https://") ? "https"
                                                                : "http,https";
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, redirects);
  curl_easy_setopt(h, CURLOPT_PROXY, "");  // no proxy from the environment
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
  curl_easy_setopt(h, CURLOPT_POSTREDIR,
                   static_cast<long>(CURL_REDIR_POST_ALL));
  curl_easy_setopt(h, CURLOPT_USERAGENT, request.userAgent.c_str());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // An average speed limit would cut an answer that trickles in: the rule
  // is time since the last byte.
  const ExchangeTimeouts timeouts = CurrentExchangeTimeouts();
  received.idleMs = timeouts.idleMs;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(timeouts.connectMs));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &received);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &received);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &received);
  if (request.credentials) {
    curl_easy_setopt(h, CURLOPT_USERNAME, request.credentials->user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD,
                     request.credentials->password.c_str());
    // Sent only in answer to a challenge.
    curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
  }
}

// A handshake that failed ends the exchange before the request is written:
// only a request that took no redirect is then known to be unsent.
bool TlsHandshakeFailure(CURLcode code) {
  return code == CURLE_PEER_FAILED_VERIFICATION ||
         code == CURLE_SSL_CONNECT_ERROR || code == CURLE_SSL_CACERT_BADFILE ||
         code == CURLE_SSL_CIPHER || code == CURLE_SSL_CERTPROBLEM;
}

HttpResult Outcome(CURL* h, CURLcode code, const char* errorBuffer,
                   Received& received) {
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (code != CURLE_OK) {
    long requestBytes = 0, redirects = 0;
    const bool unsentHandshake =
        TlsHandshakeFailure(code) &&
        curl_easy_getinfo(h, CURLINFO_REQUEST_SIZE, &requestBytes) ==
            CURLE_OK &&
        curl_easy_getinfo(h, CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK &&
        requestBytes == 0 && redirects == 0 && received.statusLine.empty();
    const bool sent = !unsentHandshake && RequestMayHaveLeft(h, received);
    if (received.idleExpired)
      return Failure("Timeout was reached: nothing arrived for " +
                         DurationText(received.idleMs),
                     static_cast<int>(status), sent);
    std::string message = curl_easy_strerror(code);
    if (errorBuffer[0] != '\0') message += std::string(": ") + errorBuffer;
    return Failure(message, static_cast<int>(status), sent);
  }
  // libcurl takes a header block that the connection cut short for a
  // whole answer without a body; its end must have been seen.
  if (!received.headersEnded)
    return Failure("the answer's header block was cut short",
                   static_cast<int>(status), true);
  HttpResult result;
  result.answered = true;
  result.status = static_cast<int>(status);
  result.statusLine = std::move(received.statusLine);
  result.body = std::move(received.body);
  return result;
}

class CurlHttpClient : public HttpClient {
 public:
  HttpResult Exchange(const HttpRequest& request) override {
    try {
      return Run(request);
    } catch (const std::exception& e) {
      return Failure(e.what());
    } catch (...) {
      return Failure("unexpected failure in the HTTP client");
    }
  }

 private:
  static HttpResult Run(const HttpRequest& request) {
    const bool https = StartsWithIgnoringCase(request.url, "https://");
    if (!https && !StartsWithIgnoringCase(request.url, "http://"))
      return Failure("unsupported address: " + request.url, 0, false);
    if (https && !request.tls)
      return Failure(
          "no TLS layer attached for the https address " + request.url, 0,
          false);

    Easy easy(curl_easy_init());
    if (!easy) return Failure("libcurl could not make a handle", 0, false);
    CURL* h = easy.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Received received;
    const HeaderList headers = RequestHeaders(request);
    SetCommonOptions(h, request, errorBuffer, headers.get(), received);
    SetMethod(h, request);
    std::string authorities;  // lives until the exchange ends
    const std::string tlsProblem = SetTls(h, request, &authorities);
    if (!tlsProblem.empty()) return Failure(tlsProblem, 0, false);

    FaultPoint("before http send");
    received.lastActivity = Clock::now();
    const CURLcode code = curl_easy_perform(h);
    FaultPoint("after http answer");
    return Outcome(h, code, errorBuffer, received);
  }
};

}  // namespace

std::string PrivateCaProblem(const std::string& file) {
  std::string pem, problem;
  ReadPrivateCa(file, &pem, &problem);
  return problem;
}

std::unique_ptr<HttpClient> MakeHttpClient() {
  try {
    static const CurlGlobal global;
    if (global.code != CURLE_OK) return nullptr;
    return std::make_unique<CurlHttpClient>();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace platform
