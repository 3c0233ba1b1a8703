// Control client of the switch double, over the module's own HTTP client so
// that it runs the same way natively and under wine.
#include "tests/support/switch_double.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/http_client.h"
#include "platform/host_tools.h"
#include "platform/platform.h"

namespace {

// Only A to Z change, independent of the locale; other bytes pass through as they are.
std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string UrlEncode(const std::string& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: byte 0xC3 gives the digits C and 3, whereas a negative char would
  // index before the table. A blank becomes %20, and a slash stays as it is.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
        c == '~' || c == '/') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// One control exchange; the calling test fails when the double does not
// answer it with 200.
bool Control(
    const std::string& method, const std::string& path, const std::string& body,
    std::string* answer,
    const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  const std::string address = SwitchDouble::Address();
  // Address has already failed the test, so no second failure is added here.
  if (address.empty()) return false;
  auto client = platform::MakeHttpClient();
  if (!client) {
    ADD_FAILURE() << "no HTTP client for the switch double";
    return false;
  }
  platform::HttpRequest request;
  request.method = method;
  request.url = address + path;
  request.headers = headers;
  request.headers.emplace_back("Content-Type", "application/octet-stream");
  request.body = body;
  const platform::HttpResult result = client->Exchange(request);
  // An exchange without an answer has no usable status, so it is tested first; the message then
  // carries the transport's failure text instead of a status line.
  if (!result.answered || result.status != 200) {
    ADD_FAILURE() << "switch double control " << method << " " << path
                  << " failed: "
                  << (result.answered ? result.statusLine : result.failure);
    return false;
  }
  // Written only on success, so a caller's string keeps its earlier value after a failure.
  if (answer) *answer = result.body;
  return true;
}

// Index 0 and "body" ask for /__sim/requests/0/body. After a failed exchange the result is empty
// and the test is already marked as failed.
std::string RecordPart(int index, const char* part) {
  std::string value;
  Control("GET", "/__sim/requests/" + std::to_string(index) + "/" + part, "",
          &value);
  return value;
}

}  // namespace

bool RecordedRequest::HasHeader(const std::string& name) const {
  const std::string wanted = Lower(name);
  size_t start = 0;
  while (start < headers.size()) {
    size_t end = headers.find("\r\n", start);
    // A last line without CR LF runs to the end of the text; start then lands beyond the size and
    // the loop stops.
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(start, end - start);
    const size_t colon = line.find(':');
    // The whole name up to the colon must match, so asking for "Content" does not find
    // "Content-Type".
    if (colon != std::string::npos && Lower(line.substr(0, colon)) == wanted)
      return true;
    start = end + 2;
  }
  return false;
}

// Trailing slashes are removed because the control paths begin with one. The variable is read at
// each call, and an empty value counts as unset.
std::string SwitchDouble::Address() {
  bool isSet = false;
  std::string url = platform::GetEnv("KESTRA_SIM_URL", &isSet);
  if (!isSet || url.empty()) {
    ADD_FAILURE() << "KESTRA_SIM_URL is not set: start tools/kestra-switch-sim "
                     "and name its address there";
    return "";
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string SwitchDouble::Host() {
  const std::string address = Address();
  const size_t start = address.find("://");
  if (start == std::string::npos) return "";
  const std::string authority = address.substr(start + 3);
  return authority.substr(0, authority.rfind(':'));
}

std::string SwitchDouble::Port() {
  const std::string address = Address();
  const size_t colon = address.rfind(':');
  const size_t start = address.find("://");
  if (colon == std::string::npos || start == std::string::npos ||
      colon < start + 3)
    return "";
  return address.substr(colon + 1);
}

void SwitchDouble::Reset() { Control("POST", "/__sim/reset", "", nullptr); }

// The settings travel in the query and the canned body as the body of the control request. Options
// left at their defaults are not sent, apart from the status.
void SwitchDouble::Enqueue(const CannedExchange& exchange) {
  std::string path = "/__sim/enqueue?status=" + std::to_string(exchange.status);
  if (!exchange.reason.empty()) path += "&reason=" + UrlEncode(exchange.reason);
  if (exchange.delayMs > 0)
    path += "&delay_ms=" + std::to_string(exchange.delayMs);
  if (exchange.closeWithoutAnswer) path += "&close=1";
  if (exchange.resetWithoutAnswer) path += "&reset=1";
  if (exchange.raw) path += "&raw=1";
  if (exchange.heldUntilReleased) path += "&held=1";
  if (exchange.trickleMs > 0)
    path += "&trickle_ms=" + std::to_string(exchange.trickleMs);
  if (!exchange.redirectTo.empty())
    path += "&redirect=" + UrlEncode(exchange.redirectTo);
  // Each canned header is wrapped in an X-Sim-Header of its own, which keeps it apart from the
  // headers of the control request and allows repeated names.
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [name, value] : exchange.headers)
    headers.emplace_back("X-Sim-Header", name + ": " + value);
  Control("POST", path, exchange.body, nullptr, headers);
}

void SwitchDouble::Release() {
  Control("POST", "/__sim/release", "", nullptr);
}

std::vector<RecordedRequest> SwitchDouble::Requests() {
  std::vector<RecordedRequest> requests;
  std::string count;
  if (!Control("GET", "/__sim/requests/count", "", &count)) return requests;
  // A count that is not a number reads as 0 and gives an empty list. Each request takes five more
  // exchanges, so three requests cost 16 in all.
  const int n = std::atoi(count.c_str());
  for (int i = 0; i < n; ++i) {
    RecordedRequest r;
    r.method = RecordPart(i, "method");
    r.path = RecordPart(i, "path");
    r.protocol = RecordPart(i, "protocol");
    r.headers = RecordPart(i, "headers");
    r.body = RecordPart(i, "body");
    requests.push_back(std::move(r));
  }
  return requests;
}

std::vector<std::string> SwitchDouble::Journal() {
  std::vector<std::string> lines;
  std::string text;
  if (!Control("GET", "/__sim/journal", "", &text)) return lines;
  size_t start = text.find('\n');  // after the header line
  // start rests on the line break before the next line. In "h\na\nb\n" it goes from 1 to 3 to 5,
  // yielding "a" and "b", and stops because nothing follows position 5. A last line without a
  // break sets it to npos, which also ends the loop.
  while (start != std::string::npos && start + 1 < text.size()) {
    const size_t end = text.find('\n', start + 1);
    std::string line =
        text.substr(start + 1, end == std::string::npos ? std::string::npos
                                                        : end - start - 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(std::move(line));
    start = end;
  }
  return lines;
}

CannedExchange Answer(const std::string& body, int status,
                      const std::string& reason) {
  CannedExchange e;
  e.status = status;
  e.reason = reason;
  e.body = body;
  return e;
}

CannedExchange NoAnswer() {
  CannedExchange e;
  e.closeWithoutAnswer = true;
  return e;
}

// Status and reason keep their defaults here; the bytes must bring their own status line.
CannedExchange RawAnswer(const std::string& bytes) {
  CannedExchange e;
  e.raw = true;
  e.body = bytes;
  return e;
}
