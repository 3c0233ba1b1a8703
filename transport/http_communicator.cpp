/*
 * Sends one request body over HTTP and turns whatever happens into an answer or an error text. A
 * send logs the masked request, makes one client, builds one request and repeats the attempt while
 * its verdict is kAgain and attempts remain. Each attempt clears answerBody first, and a body
 * still empty after a failed send is filled from lastError_. The status, attempt number and
 * unprocessed flag are reset at the start of a send, so they describe the latest one only. The
 * free functions at the end work out escaping, the log folder and the address.
 */
#include "transport/http_communicator.h"

#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "platform/platform.h"
#include "transport/log_writer.h"
#include "transport/retry_wait.h"
#include "util/build_identity.h"
#include "util/text.h"

namespace {

constexpr char kCouldNotLoad[] = "Could not load HTTP Client";
// Paused after every attempt that ends in kAgain: a two-attempt send answered 503 twice asks for
// 1000 ms two times before it reports failure.
constexpr int kRetryWaitMs = 1000;

std::string XmlError(const std::string& message) {
  return "<error><message>" + message + "</message></error>";
}

std::string JsonError(int code, const std::string& message) {
  return "{\"error\": " + std::to_string(code) + ", \"message\": \"" + message +
         "\"}";
}

// The code appears only in the JSON form; the XML form has to carry any such hint in its message,
// as "Exception 2 -" does. Callers pass -1 for no client, -3 for an exception outside the
// attempts, -4 when the attempts left no text, or an HTTP status.
std::string ErrorText(bool json, int code, const std::string& xmlMessage,
                      const std::string& jsonMessage) {
  return json ? JsonError(code, jsonMessage) : XmlError(xmlMessage);
}

// A client that breaks its promise not to throw still ends the attempt as a
// failed exchange.
platform::HttpResult Exchange(platform::HttpClient& client,
                              const platform::HttpRequest& request) {
  try {
    return client.Exchange(request);
  } catch (const std::exception& e) {
    platform::HttpResult failed;
    failed.failure = e.what();
    return failed;
  } catch (...) {
    platform::HttpResult failed;
    failed.failure = "unknown failure of the HTTP client";
    return failed;
  }
}

}  // namespace

THTTPCommunicator::THTTPCommunicator(const std::string& name,
                                     const std::string& serverAddress,
                                     const std::string& serverURL,
                                     const std::string& logFolder)
    : communicatorName(name),
      ServerURL(serverURL),
      ServerAddress(serverAddress),
      logPath(logFolder) {}

// Gateway errors are always retried on this path: a 502 or 504 counts as worth another try up to
// maxAttempts.
bool THTTPCommunicator::SendRequest(
    const RequestStream& requestBody, std::string& answerBody,
    const std::string& contentType, const std::string& method,
    const std::vector<std::string>* customHeaders,
    const platform::HttpCredentials* authentication, int maxAttempts,
    bool jsonErrors) {
  return Send(requestBody, answerBody, contentType, method, customHeaders,
              authentication, maxAttempts, jsonErrors, true);
}

// The inner try turns exceptions into an error text; the outer one is there because building that
// text can itself throw, and nothing may escape to the caller.
bool THTTPCommunicator::Send(const RequestStream& requestBody,
                             std::string& answerBody,
                             const std::string& contentType,
                             const std::string& method,
                             const std::vector<std::string>* customHeaders,
                             const platform::HttpCredentials* authentication,
                             int maxAttempts, bool jsonErrors,
                             bool retryGatewayErrors) {
  unprocessed_ = false;
  lastStatus_ = -1;
  answeredAttempt_ = 0;
  bool result = false;
  try {
    try {
      LogRequest(requestBody);
      // An empty std::function would throw when called, so it is treated like a factory that
      // returned nullptr. The client made here serves all attempts of this send.
      std::unique_ptr<platform::HttpClient> client =
          makeHttpClient ? makeHttpClient() : nullptr;
      if (!client) {
        unprocessed_ = true;  // nothing went out
        answerBody = ErrorText(jsonErrors, -1, kCouldNotLoad, kCouldNotLoad);
        WriteLogLine(trafficLogFile,
                     std::string("Error on Comms: ") + kCouldNotLoad);
      } else {
        const platform::HttpRequest request = BuildRequest(
            requestBody, contentType, method, customHeaders, authentication);
        Attempts attempts{jsonErrors, retryGatewayErrors};
        for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
          // When the last attempt also says kAgain, the loop simply ends with result still false
          // and answerBody empty, which the fallback text below relies on.
          const Step step =
              Attempt(*client, request, attempt, attempts, answerBody);
          if (step == Step::kAgain) continue;
          result = step == Step::kAnswer;
          if (result) answeredAttempt_ = attempt;
          break;
        }
        // True only if every attempt was provably not acted on: 503 then 404 keeps it true, 503
        // then 502 makes it false for good.
        unprocessed_ = !result && attempts.unprocessed;
        lastStatus_ = attempts.lastStatus;
      }
    } catch (const std::exception& e) {
      // The exception may have come after a request had left, so the send must not be reported as
      // unprocessed.
      result = false;
      unprocessed_ = false;
      FailOutsideAttempts(e.what(), jsonErrors, answerBody);
    } catch (...) {
      result = false;
      unprocessed_ = false;
      FailOutsideAttempts("unknown failure", jsonErrors, answerBody);
    }
    // Reached with an empty body after retries ran out or after a 502 or 504 that may not be
    // retried. A successful answer with an empty body is left empty.
    if (!result && answerBody.empty())
      answerBody =
          ErrorText(jsonErrors, -4, " Exception 4 -" + lastError_, lastError_);
  } catch (...) {
    // Only running out of memory while writing an error text gets here.
    result = false;
  }
  return result;
}

// Has to run before anything else is logged, because it sets trafficLogFile for the whole send.
// The name is worked out anew for each send, so a new day starts a new file.
void THTTPCommunicator::LogRequest(const RequestStream& requestBody) {
  const std::string folder =
      TrafficLogFolder(logPath, platform::HostProgramPath());
  // The log writer makes the folder it writes into, when it is missing.
  trafficLogFile = DailyLogFileName(folder, communicatorName);
  const std::string_view shown = requestBody.isTextBuffer
                                     ? std::string_view(requestBody.bytes)
                                     : std::string_view("Encrypted Data");
  std::string line;
  // The 8 counts the fixed characters: 5 for "POS->", 2 for ": " and 1 for the ":" before the
  // body.
  line.reserve(8 + communicatorName.size() + ServerAddress.size() +
               ServerURL.size() + shown.size());
  line += "POS->";
  line += communicatorName;
  line += ": ";
  line += ServerAddress;
  line += ServerURL;
  line += ':';
  line += shown;
  WriteLogLine(trafficLogFile, MaskLogLine(line, readableNumbers));
}

platform::HttpRequest THTTPCommunicator::BuildRequest(
    const RequestStream& requestBody, const std::string& contentType,
    const std::string& method, const std::vector<std::string>* customHeaders,
    const platform::HttpCredentials* authentication) const {
  platform::HttpRequest request;
  request.method = method;
  request.url = RequestAddress(ServerAddress, ServerURL, OverridePort);
  request.headers.emplace_back("Content-Type", contentType);
  if (customHeaders) {
    for (const std::string& line : *customHeaders) {
      // Split at the first "=", so a value may hold more of them: "X-Key=a=b" gives the name
      // "X-Key" and the value "a=b".
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      request.headers.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
  }
  request.body = requestBody.bytes;
  request.userAgent = build::UserAgent();
  // An SSLMethod of 0 or less means no TLS settings at all: the method is passed as 0 and the
  // private CA file is left unset.
  request.tls = SSLMethod > 0;
  request.tlsMethod = request.tls ? SSLMethod : 0;
  if (request.tls) request.privateCaFile = TlsCaFile;
  request.credentials = authentication;
  return request;
}

THTTPCommunicator::Step THTTPCommunicator::Attempt(
    platform::HttpClient& client, const platform::HttpRequest& request,
    int attempt, Attempts& attempts, std::string& answerBody) {
  const bool json = attempts.jsonErrors;
  answerBody.clear();
  platform::HttpResult answer = Exchange(client, request);
  // An attempt without a status keeps the earlier one. After a 503 followed by a lost connection,
  // the JSON error text therefore carries 503; with no status so far it carries -1.
  if (answer.status > 0) attempts.lastStatus = answer.status;
  // 503 and 404 say the request was not acted on, as does a request that
  // never left.
  attempts.unprocessed =
      attempts.unprocessed &&
      (answer.answered ? answer.status == 503 || answer.status == 404
                       : !answer.requestSent);

  // No answer ends the send at once, even with attempts left.
  if (!answer.answered) {
    answerBody = ErrorText(json, attempts.lastStatus,
                           "Exception 2 -" + answer.failure, answer.failure);
    return Step::kFailed;
  }
  if (answer.status >= 200 && answer.status <= 299) {
    // Moved before logging, so the log line must read answerBody and no longer answer.body.
    answerBody = std::move(answer.body);
    WriteLogLine(trafficLogFile,
                 communicatorName + "->POS: " +
                     MaskForTrafficLog(answerBody, readableNumbers));
    return Step::kAnswer;
  }
  WriteLogLine(trafficLogFile,
               MaskLogLine("Failed on Request (Retry: " +
                           std::to_string(attempt) + ": " + answer.statusLine));
  if (answer.status == 400) {
    answerBody = ErrorText(json, 400, answer.body, JsonEscape(answer.body));
    return Step::kFailed;
  }
  if (answer.status == 500) {
    // With process500Result set, a 500 counts as an answer: the send returns true with the
    // server's body, and only LastStatus() tells it from a 2xx. The log gets the status line, not
    // this body.
    if (process500Result) {
      answerBody = std::move(answer.body);
      return Step::kAnswer;
    }
    answerBody = ErrorText(json, 500, answer.statusLine, answer.statusLine);
    return Step::kFailed;
  }
  // Kept for Send, which builds the final error text from it, since answerBody stays empty on the
  // ways out below.
  lastError_ = answer.statusLine;
  // A gateway that gave up waiting may have passed the request on: a second
  // one could be acted on twice.
  if (!attempts.retryGatewayErrors &&
      (answer.status == 502 || answer.status == 504))
    return Step::kFailed;
  // Worth another try; the pause also follows the last attempt.
  WaitBeforeRetry(kRetryWaitMs);
  return Step::kAgain;
}

void THTTPCommunicator::FailOutsideAttempts(const std::string& message,
                                            bool jsonErrors,
                                            std::string& answerBody) {
  answerBody = ErrorText(jsonErrors, -3, "Exception 3 - " + message, message);
  WriteLogLine(trafficLogFile, MaskLogLine("Error on Comms: " + message));
  lastError_ = message;
}

// With retryGatewayErrors false, a 502 or 504 ends the send on the first attempt, while a 503 or
// 404 still gets its second one.
bool THTTPCommunicator::PostEnvelope(const std::string& envelope,
                                     std::string& answerBody,
                                     bool retryGatewayErrors) {
  return Send({envelope, true}, answerBody, "text/xml", "POST", nullptr,
              nullptr, 2, false, retryGatewayErrors);
}

// Works in two passes so that backslashes added by the second are not taken for pairs by the
// first: a\"b"c becomes a|b"c and then a|b\"c.
std::string JsonEscape(const std::string& s) {
  std::string pairsReplaced;
  pairsReplaced.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size() && s[i + 1] == '"') {
      pairsReplaced.push_back('|');
      ++i;
    } else {
      pairsReplaced.push_back(s[i]);
    }
  }
  std::string out;
  out.reserve(pairsReplaced.size());
  for (char c : pairsReplaced) {
    if (c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string TrafficLogFolder(const std::string& logPath,
                             const std::string& hostProgramPath) {
  const char sep = platform::PathDelimiter();
  // The separator matters because DailyLogFileName appends the file name directly: without it the
  // folder's last part would run into the name.
  if (!logPath.empty()) return logPath.back() == sep ? logPath : logPath + sep;
  const bool pelmo =
      text::LowerAscii(hostProgramPath).find("pelmo.exe") != std::string::npos;
  return text::FolderOf(hostProgramPath) +
         (pelmo ? text::FolderPath({"data", "logs"})
                : text::FolderPath({"logs"}));
}

std::string RequestAddress(const std::string& serverAddress,
                           const std::string& serverURL, int overridePort) {
  const std::string full = serverAddress + serverURL;
  const size_t schemeEnd = full.find("://");
  if (schemeEnd == std::string::npos) return full;  // the client refuses it
  const size_t hostStart = schemeEnd + 3;
  size_t authorityEnd = full.find_first_of("/?#", hostStart);
  if (authorityEnd == std::string::npos) authorityEnd = full.size();
  const std::string authority =
      full.substr(hostStart, authorityEnd - hostStart);

  // The port's colon stands behind any user part and any [IPv6] literal.
  const size_t at = authority.rfind('@');
  // A colon before the host belongs to the user part: in "u:p@host" the last colon is at 1 and the
  // host starts at 4, so no port is named. In "[::1]" the last colon, at 2, lies before the
  // bracket at 4 and is dropped likewise.
  const size_t hostFrom = at == std::string::npos ? 0 : at + 1;
  const size_t bracket = authority.rfind(']');
  size_t colon = authority.rfind(':');
  if (colon != std::string::npos &&
      (colon < hostFrom || (bracket != std::string::npos && colon < bracket)))
    colon = std::string::npos;
  // A colon with nothing behind it falls through, and the final substr cuts it off before the port
  // is added.
  if (colon != std::string::npos && colon + 1 < authority.size()) return full;

  const bool https = text::LowerAscii(full.substr(0, schemeEnd)) == "https";
  int port = overridePort;
  // Both 80 and 443 give way to the scheme's own default, so an override of 443 on an http address
  // yields 80.
  if (port <= 0 || port == 80 || port == 443) port = https ? 443 : 80;
  return full.substr(0, hostStart) + authority.substr(0, colon) + ":" +
         std::to_string(port) + full.substr(authorityEnd);
}
