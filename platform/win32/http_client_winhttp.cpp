// The HTTP client on Windows: WinHTTP, a system DLL, so the module still
// ships alone. WinHTTP's own redirect handling is off: it would turn a
// redirected POST into a GET, so redirects are followed here instead.
#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fault_point.h"
#include "platform/http_client.h"
#include "platform/platform.h"

namespace platform {
namespace {

class Handle {
 public:
  explicit Handle(HINTERNET handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (handle_) WinHttpCloseHandle(handle_);
  }
  Handle(Handle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HINTERNET get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void reset(HINTERNET handle) {
    if (handle_) WinHttpCloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HINTERNET handle_;
};

// A failure of one step, with WinHTTP's error code: ends the exchange.
struct StepFailure {
  std::string message;
};

std::wstring Widen(const std::string& s) {
  // The conversion call treats a length of 0 as an error, so empty text is answered here.
  if (s.empty()) return {};
  // The first call asks for the length, the second converts. The size is given explicitly, so no
  // terminator is counted or written into the result. If the conversion fails, n is 0 and the
  // result is empty.
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(),
                                    static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0)
    MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()),
                        out.data(), n);
  return out;
}

// The reverse of Widen, with the same two calls. A character that the ANSI code page lacks comes
// out as the system's default replacement.
std::string Narrow(const std::wstring& s) {
  if (s.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()),
                          nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, 0, s.data(), static_cast<int>(s.size()),
                        out.data(), n, nullptr, nullptr);
  return out;
}

// Wine reports some failures by the sockets' codes, not WinHTTP's (a
// time-out as 10060, a reset answer as 12152): both say what happened.
std::string ErrorText(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "the operation timed out";
    case ERROR_WINHTTP_INVALID_URL:
      return "the address is not valid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the address scheme is not supported";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
      return "the host name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server: refused or unreachable";
    case WSAECONNREFUSED:
      return "could not connect to the server: the connection was refused";
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
      return "could not connect to the server: it cannot be reached";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
    case WSAECONNABORTED:
      return "the connection was reset or closed";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server's answer could not be read: the connection was "
             "reset or closed, or the answer is not HTTP";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the TLS connection or the server's certificate failed";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "the TLS channel could not be set up";
    case ERROR_WINHTTP_SECURE_INVALID_CA:
      return "the server's certificate is not from a trusted authority";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      return "the server's certificate names another host";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "the server's certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
      return "the server's certificate is not valid";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "the server asks for a client certificate";
    case ERROR_WINHTTP_OPERATION_CANCELLED:
      return "the operation was cancelled";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "out of memory";
    default:
      break;
  }
  // Codes without a text above are looked up in winhttp.dll's message table and then in the
  // system's. The buffer is allocated by FormatMessageA and has to be released with LocalFree.
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
          FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleA("winhttp.dll"), code, 0, reinterpret_cast<char*>(&text),
      0, nullptr);
  std::string out;
  if (n > 0 && text) {
    out.assign(text, n);
    // System messages end in a full stop and a line break, which would look odd inside Fail's
    // brackets: "Access is denied.\r\n" becomes "Access is denied".
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n' ||
                            out.back() == ' ' || out.back() == '.'))
      out.pop_back();
  }
  if (text) LocalFree(text);
  return out.empty() ? "unknown error" : out;
}

// Call it directly after the failing step: the error code is read first, before another call can
// overwrite it. A time-out while sending becomes "sending the request failed: error 12002 (the
// operation timed out)".
[[noreturn]] void Fail(const char* step) {
  const DWORD code = GetLastError();
  throw StepFailure{std::string(step) + " failed: error " +
                    std::to_string(code) + " (" + ErrorText(code) + ")"};
}

// Just s is lowered, and just its ASCII letters, so prefix must be given in lower case. An s
// shorter than prefix does not match.
bool StartsWithIgnoringCase(const std::wstring& s, const wchar_t* prefix) {
  size_t i = 0;
  for (; prefix[i]; ++i) {
    if (i >= s.size()) return false;
    wchar_t c = s[i];
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

struct Target {
  bool https = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query
};

Target Crack(const std::wstring& url) {
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 with a null pointer asks for a pointer into url instead of a copy. Those parts
  // are not terminated, so they are copied below by length.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
    Fail("reading the address");
  Target target;
  target.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
  target.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  target.port = parts.nPort;
  if (parts.lpszUrlPath)
    target.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo)
    target.path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (target.path.empty()) target.path = L"/";
  return target;
}

// Location of a redirect, made absolute against the address that answered.
std::wstring ResolveLocation(const std::wstring& base,
                             const std::wstring& location) {
  const size_t scheme = location.find(L"://");
  if (scheme != std::wstring::npos && location.find_first_of(L"/?#") > scheme)
    return location;
  // A location such as "//other/x" keeps just the scheme of the base: "https:" is put in front of
  // it.
  const size_t baseScheme = base.find(L"://");
  if (location.rfind(L"//", 0) == 0)
    return base.substr(0, baseScheme + 1) + location;
  size_t originEnd = base.find(L'/', baseScheme + 3);
  if (originEnd == std::wstring::npos) originEnd = base.size();
  if (!location.empty() && location[0] == L'/')
    return base.substr(0, originEnd) + location;
  std::wstring directory = base.substr(0, base.find_first_of(L"?#", originEnd));
  const size_t slash = directory.rfind(L'/');
  directory = slash != std::wstring::npos && slash >= originEnd
                  ? directory.substr(0, slash + 1)
                  : directory + L"/";
  return directory + location;
}

// A header as text; empty when the answer has none of that kind.
std::wstring QueryText(HINTERNET request, DWORD what) {
  // Most headers fit a small buffer: one call instead of asking the size.
  wchar_t small[128];
  // Sizes here are in bytes, not characters, hence the divisions by sizeof(wchar_t). After a
  // successful call size leaves out the terminator.
  DWORD size = sizeof small;
  if (WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, small,
                          &size, WINHTTP_NO_HEADER_INDEX))
    return std::wstring(small, size / sizeof(wchar_t));
  // Any failure other than a short buffer counts as a missing header. For a short buffer size now
  // holds the bytes needed, which the second call takes as its limit.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX,
                           buffer.data(), &size, WINHTTP_NO_HEADER_INDEX))
    return {};
  return std::wstring(buffer.data(), size / sizeof(wchar_t));
}

int QueryStatus(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof(status);
  // The number flag makes WinHTTP store a DWORD instead of text. An answer whose status cannot be
  // read ends the exchange here and is not reported as status 0.
  if (!WinHttpQueryHeaders(
          request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
          WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
          WINHTTP_NO_HEADER_INDEX))
    Fail("reading the status code");
  return static_cast<int>(status);
}

std::string ReadBody(HINTERNET request) {
  std::string body;
  for (;;) {
    DWORD available = 0;
    // Waits until data is there or the answer has ended; 0 bytes available is the normal end.
    if (!WinHttpQueryDataAvailable(request, &available))
      Fail("reading the answer");
    if (available == 0) break;
    // The body grows by what is available and is then cut to what was read: with 100 bytes in, 50
    // available and 30 read, it goes to 150 and back to 130.
    const size_t at = body.size();
    body.resize(at + available);
    DWORD read = 0;
    if (!WinHttpReadData(request, body.data() + at, available, &read))
      Fail("reading the answer");
    body.resize(at + read);
    if (read == 0) break;
  }
  // WinHTTP ends a body at a closed connection without a word: an answer
  // shorter than it announced is a broken exchange, not a short answer.
  const std::wstring length = QueryText(request, WINHTTP_QUERY_CONTENT_LENGTH);
  // A chunked answer has no length to compare with, and a value that is not all digits is ignored.
  // If 500 bytes were announced and 320 came, the exchange fails with "after 320 of 500 bytes".
  if (!length.empty()) {
    unsigned long long announced = 0;
    bool digits = true;
    for (wchar_t c : length) {
      if (c < L'0' || c > L'9') {
        digits = false;
        break;
      }
      announced = announced * 10 + static_cast<unsigned>(c - L'0');
    }
    if (digits && body.size() < announced)
      throw StepFailure{
          "reading the answer failed: the connection closed after " +
          std::to_string(body.size()) + " of " + std::to_string(announced) +
          " bytes"};
  }
  return body;
}

// Other 3xx codes, such as 304, are handed to the caller as ordinary answers.
bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

// Takes the first scheme in the list that the server offers. Basic is last because it sends the
// password merely encoded: a server offering Digest and Basic gets Digest. 0 means nothing usable,
// and Run then delivers the 401 itself.
DWORD PickAuthScheme(HINTERNET request) {
  DWORD supported = 0, first = 0, target = 0;
  if (!WinHttpQueryAuthSchemes(request, &supported, &first, &target)) return 0;
  for (DWORD scheme : {WINHTTP_AUTH_SCHEME_NEGOTIATE, WINHTTP_AUTH_SCHEME_NTLM,
                       WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC})
    if (supported & scheme) return scheme;
  return 0;
}

// TLS 1.2 or later unless the caller asks for an older protocol. WinHTTP
// verifies the server's certificate and host name against the Windows store
// unless told otherwise, which it never is here.
void SetTlsProtocols(HINTERNET session, int tlsMethod) {
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1;
  if (tlsMethod == 2)
    protocols |= WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 |
                 WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 |
                 WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  else if (tlsMethod >= 3)
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 |
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (tlsMethod == 1 ||
      WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                       sizeof(protocols)))
    return;
  // Older Windows does not know TLS 1.3.
  protocols &= ~static_cast<DWORD>(WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3);
  WinHttpSetOption(session, WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols,
                   sizeof(protocols));
}

// WinHTTP says when a connection stands; until then no byte of the request
// can have left.
void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID,
                       DWORD) {
  // context is the address of Run's connected flag. The sending notice counts too, since a request
  // on a connection kept open goes out without a new connect. The flag is never lowered here, so
  // it covers all sends of one request handle.
  if (context != 0 && (status == WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER ||
                       status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST))
    *reinterpret_cast<bool*>(context) = true;
}

// Failures of a send that come before any connection stood.
bool FailsBeforeConnecting(DWORD code) {
  // A time-out can also strike after connecting, so the code alone proves nothing; Run combines it
  // with the connected flag.
  return code == ERROR_WINHTTP_CANNOT_CONNECT ||
         code == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
         code == ERROR_WINHTTP_TIMEOUT;
}

// Failures of the TLS handshake, which comes before the request is written.
bool FailsInTheHandshake(DWORD code) {
  return code == ERROR_WINHTTP_SECURE_FAILURE ||
         code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR ||
         code == ERROR_WINHTTP_SECURE_INVALID_CA ||
         code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID ||
         code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID ||
         code == ERROR_WINHTTP_SECURE_INVALID_CERT;
}

Handle OpenSession(const HttpRequest& request, const ExchangeTimeouts& t) {
  // A session of its own: no connection outlives the exchange.
  Handle session(WinHttpOpen(
      Widen(request.userAgent).c_str(), WINHTTP_ACCESS_TYPE_NO_PROXY,
      WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session) Fail("opening the HTTP session");
  // WinHTTP's send and receive time-outs hold for each single send and
  // receive: they are the idle rule, nothing arriving for that long.
  if (!WinHttpSetTimeouts(session.get(), 0, t.connectMs, t.idleMs, t.idleMs))
    Fail("setting the time-outs");
  if (request.tls) SetTlsProtocols(session.get(), request.tlsMethod);
  return session;
}

// The request handle of one address, its headers set, redirects left to the
// caller, and a callback that tells when a connection stood.
class RequestHandles {
 public:
  RequestHandles(HINTERNET session, const Target& target,
                 const std::wstring& method, const std::wstring& headers,
                 const ExchangeTimeouts& timeouts)
      : connection_(
            WinHttpConnect(session, target.host.c_str(), target.port, 0)) {
    if (!connection_) Fail("connecting");
    const wchar_t* accept[] = {L"*/*", nullptr};
    request_.reset(WinHttpOpenRequest(
        connection_.get(), method.c_str(), target.path.c_str(), L"HTTP/1.1",
        WINHTTP_NO_REFERER, accept, target.https ? WINHTTP_FLAG_SECURE : 0));
    if (!request_) Fail("opening the request");
    HINTERNET h = request_.get();
    DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&connected);
    watched = WinHttpSetOption(h, WINHTTP_OPTION_CONTEXT_VALUE, &context,
                               sizeof(context)) &&
              WinHttpSetStatusCallback(h, OnStatus,
                                       WINHTTP_CALLBACK_FLAG_CONNECT_TO_SERVER |
                                           WINHTTP_CALLBACK_FLAG_SEND_REQUEST,
                                       0) != WINHTTP_INVALID_STATUS_CALLBACK;
    // The wait for the whole header block has a limit of its own: the
    // same, so that a card-holder's time at the PED is never cut shorter.
    DWORD headerWait = static_cast<DWORD>(timeouts.idleMs);
    WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerWait,
                     sizeof(headerWait));
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    if (!WinHttpSetOption(h, WINHTTP_OPTION_REDIRECT_POLICY, &policy,
                          sizeof(policy))) {
      DWORD feature = WINHTTP_DISABLE_REDIRECTS;
      WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &feature,
                       sizeof(feature));
    }
    if (!headers.empty() &&
        !WinHttpAddRequestHeaders(h, headers.c_str(), static_cast<DWORD>(-1L),
                                  WINHTTP_ADDREQ_FLAG_ADD))
      Fail("adding the request headers");
  }
  HINTERNET get() const { return request_.get(); }

  // Written by the callback while the request handle lives.
  bool connected = false;
  bool watched = false;

 private:
  Handle connection_;
  Handle request_;
};

// Sends the request and reads the status line, answering up to three
// authentication challenges; returns the final status.
int SendAndReceive(RequestHandles& exchange, const HttpRequest& request,
                   const std::string& wireBody, HttpResult* result) {
  for (int challenges = 0, resends = 0;;) {
    void* body = !wireBody.empty() ? const_cast<char*>(wireBody.data())
                                   : WINHTTP_NO_REQUEST_DATA;
    const DWORD length = static_cast<DWORD>(wireBody.size());
    FaultPoint("before http send");
    const bool sent =
        WinHttpSendRequest(exchange.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                           body, length, length, 0) != FALSE;
    if (!sent || !WinHttpReceiveResponse(exchange.get(), nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_WINHTTP_RESEND_REQUEST && resends < 3) {
        ++resends;
        result->requestSent = true;
        continue;
      }
      // Only a send that failed before any connection stood, as WinHTTP
      // told, or in the handshake, kept the whole request here.
      const bool kept = !sent && ((exchange.watched && !exchange.connected &&
                                   FailsBeforeConnecting(code)) ||
                                  FailsInTheHandshake(code));
      if (!kept) result->requestSent = true;
      SetLastError(code);
      Fail("sending the request");
    }
    result->requestSent = true;
    FaultPoint("after http send");
    const int status = QueryStatus(exchange.get());
    result->status = status;
    if (status != 401 || !request.credentials || challenges >= 3) return status;
    const DWORD scheme = PickAuthScheme(exchange.get());
    if (scheme == 0) return status;
    ++challenges;
    ReadBody(exchange.get());  // the challenge's own body is not wanted
    if (!WinHttpSetCredentials(exchange.get(), WINHTTP_AUTH_TARGET_SERVER,
                               scheme, Widen(request.credentials->user).c_str(),
                               Widen(request.credentials->password).c_str(),
                               nullptr))
      return status;
  }
}

// The final answer's status line and body into result.
void TakeAnswer(const RequestHandles& exchange, int status,
                HttpResult* result) {
  std::string statusLine =
      Narrow(QueryText(exchange.get(), WINHTTP_QUERY_VERSION)) + " " +
      std::to_string(status);
  const std::string reason =
      Narrow(QueryText(exchange.get(), WINHTTP_QUERY_STATUS_TEXT));
  if (!reason.empty()) statusLine += " " + reason;
  result->body = ReadBody(exchange.get());
  FaultPoint("after http answer");
  result->statusLine = std::move(statusLine);
  result->answered = true;
}

class WinHttpClient : public HttpClient {
 public:
  HttpResult Exchange(const HttpRequest& request) override {
    HttpResult result;
    // Set where a step tells that nothing can have left.
    result.requestSent = false;
    // No exception leaves this method. Run fills result through a pointer, so requestSent and
    // status keep what was learnt before a failure.
    try {
      Run(request, &result);
    } catch (const StepFailure& failure) {
      result.answered = false;
      result.failure = failure.message;
    } catch (const std::exception& e) {
      result.answered = false;
      result.failure = e.what();
    } catch (...) {
      result.answered = false;
      result.failure = "unexpected failure in the HTTP client";
    }
    return result;
  }

 private:
  static void Run(const HttpRequest& request, HttpResult* result) {
    std::wstring url = Widen(request.url);
    const bool https = StartsWithIgnoringCase(url, L"https://");
    if (!https && !StartsWithIgnoringCase(url, L"http://"))
      throw StepFailure{"unsupported address: " + request.url};
    const ExchangeTimeouts timeouts = CurrentExchangeTimeouts();
    const Handle session = OpenSession(request, timeouts);

    const std::wstring method = Widen(request.method);
    const bool sendsBody = request.method == "POST" || request.method == "PUT";
    // The envelopes declare no encoding, so XML reads them as UTF-8: the
    // module's ANSI text goes out converted, as answers come back converted.
    const std::string wireBody =
        sendsBody ? ModuleTextToUtf8(request.body) : std::string();
    std::wstring headers;
    for (const auto& [name, value] : request.headers)
      headers += Widen(name) + L": " + Widen(value) + L"\r\n";

    for (int redirects = 0;; ++redirects) {
      const Target target = Crack(url);
      if (target.https && !request.tls)
        throw StepFailure{"no TLS layer attached for the https address " +
                          Narrow(url)};
      if (https && !target.https)
        throw StepFailure{"a redirect from https to the clear address " +
                          Narrow(url) + " is not followed"};
      RequestHandles exchange(session.get(), target, method, headers, timeouts);
      const int status = SendAndReceive(exchange, request, wireBody, result);
      if (IsRedirect(status)) {
        const std::wstring location =
            QueryText(exchange.get(), WINHTTP_QUERY_LOCATION);
        if (!location.empty()) {
          if (redirects >= kMaxRedirects)
            throw StepFailure{"more than " + std::to_string(kMaxRedirects) +
                              " redirects in a row"};
          url = ResolveLocation(url, location);
          continue;
        }
      }
      TakeAnswer(exchange, status, result);
      return;
    }
  }
};

}  // namespace

std::string PrivateCaProblem(const std::string&) {
  // WinHTTP verifies the server by the Windows store alone, within the
  // send: a file's authority could only be checked after the request left.
  return "WinHTTP trusts only the Windows certificate store: add the "
         "certificate authority there (Local Computer, Trusted Root "
         "Certification Authorities) instead";
}

// Returns nullptr when the client cannot be created, for example when memory runs out, so the
// caller has to check.
std::unique_ptr<HttpClient> MakeHttpClient() {
  try {
    return std::make_unique<WinHttpClient>();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace platform
