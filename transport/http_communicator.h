// The module's only way to the switch: one request body posted to one fixed
// address, with retries, error texts and a traffic log.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/http_client.h"
#include "xml/traffic_mask.h"

// The request body: a text buffer is logged with its text, any other stream
// as "Encrypted Data".
struct RequestStream {
  std::string bytes;
  bool isTextBuffer = true;
};

class THTTPCommunicator {
 public:
  THTTPCommunicator(const std::string& name, const std::string& serverAddress,
                    const std::string& serverURL, const std::string& logFolder);

  // customHeaders: lines "name=value"; a line without "=" is skipped.
  // Returns true when answerBody holds what the switch sent; false when it
  // holds an error text of the communicator. Never throws.
  bool SendRequest(const RequestStream& requestBody, std::string& answerBody,
                   const std::string& contentType, const std::string& method,
                   const std::vector<std::string>* customHeaders,
                   const platform::HttpCredentials* authentication,
                   int maxAttempts, bool jsonErrors);

  // Convenience for the module's callers: a text buffer, "text/xml", POST,
  // no headers, no credentials, two attempts, XML error texts. Without
  // retryGatewayErrors a 502 or 504 ends the exchange like no answer: for a
  // request that must not be acted on twice.
  bool PostEnvelope(const std::string& envelope, std::string& answerBody,
                    bool retryGatewayErrors = true);

  // After a failed send: every attempt ended before any byte of the request
  // left, or was answered 503 or 404, so the server cannot have acted on it.
  bool LastRequestUnprocessed() const { return unprocessed_; }
  // After a send that returned true: the HTTP status of the answer, and
  // which attempt (from 1) it answered. An answer to a later attempt may
  // follow an earlier one that the server acted on.
  int LastStatus() const { return lastStatus_; }
  int AnsweredAttempt() const { return answeredAttempt_; }

  std::string communicatorName;
  std::string trafficLogFile;
  std::string ServerURL;
  std::string ServerAddress;
  std::string logPath;
  bool process500Result = false;
  // The call's own numbers, which its traffic lines leave readable.
  Identifiers readableNumbers;
  int OverridePort = 51000;
  int SSLMethod = 0;
  // A PEM file of a private certificate authority trusted besides the
  // system's, for https addresses.
  std::string TlsCaFile;
  const std::string& LastError() const { return lastError_; }

  // Makes the HTTP client of each call; nullptr means none could be made.
  // Tests put a recording client here.
  std::function<std::unique_ptr<platform::HttpClient>()> makeHttpClient =
      platform::MakeHttpClient;

 private:
  enum class Step { kAnswer, kFailed, kAgain };
  // What the attempts of one send have in common.
  struct Attempts {
    bool jsonErrors;
    bool retryGatewayErrors;
    int lastStatus = -1;  // of the client's most recent answer
    bool unprocessed = true;
  };

  bool Send(const RequestStream& requestBody, std::string& answerBody,
            const std::string& contentType, const std::string& method,
            const std::vector<std::string>* customHeaders,
            const platform::HttpCredentials* authentication, int maxAttempts,
            bool jsonErrors, bool retryGatewayErrors);
  void LogRequest(const RequestStream& requestBody);
  platform::HttpRequest BuildRequest(
      const RequestStream& requestBody, const std::string& contentType,
      const std::string& method, const std::vector<std::string>* customHeaders,
      const platform::HttpCredentials* authentication) const;
  // One exchange, logged and judged.
  Step Attempt(platform::HttpClient& client,
               const platform::HttpRequest& request, int attempt,
               Attempts& attempts, std::string& answerBody);
  void FailOutsideAttempts(const std::string& message, bool jsonErrors,
                           std::string& answerBody);

  std::string lastError_;
  bool unprocessed_ = false;
  int lastStatus_ = -1;
  int answeredAttempt_ = 0;
};

// Backslash-quote pairs become "|", then every other double quote is
// preceded by a backslash.
std::string JsonEscape(const std::string& s);

// Folder of the traffic log, ending with the platform's separator: logPath,
// or below the host program's folder "data<sep>logs<sep>" for a program whose
// path holds "pelmo.exe" (in any letter case), else "logs<sep>".
std::string TrafficLogFolder(const std::string& logPath,
                             const std::string& hostProgramPath);

// serverAddress + serverURL with the port always named: an address without
// one (or with ":" and nothing behind it) gets overridePort, or the scheme's
// default when overridePort is 0 or less, 80 or 443.
std::string RequestAddress(const std::string& serverAddress,
                           const std::string& serverURL, int overridePort);
