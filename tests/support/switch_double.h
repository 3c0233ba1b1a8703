// Test side of the switch double (tools/kestra-switch-sim): a separate process
// on 127.0.0.1 that the test run starts and names in KESTRA_SIM_URL. Tests
// queue canned exchanges and read back every request it received.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct CannedExchange {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int delayMs = 0;
  bool closeWithoutAnswer = false;
  bool resetWithoutAnswer = false;  // closed with a reset (RST)
  std::string redirectTo;  // a path on the double; status 3xx with Location
  bool raw = false;  // body goes out as it is, status line and all; then close
  int trickleMs =
      0;  // with raw: the head, then each body byte after this pause
  // Answered once the test calls SwitchDouble::Release() (the double gives
  // up waiting after 30 s, so that a client that should not wait is caught).
  bool heldUntilReleased = false;
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string protocol;  // "HTTP/1.1"
  std::string headers;   // raw "Name: value\r\n" lines
  std::string body;
  bool HasHeader(const std::string& name) const;  // case-insensitive
};

// An answer of the double; a connection closed without any.
CannedExchange Answer(const std::string& body, int status = 200,
                      const std::string& reason = "OK");
CannedExchange NoAnswer();
// These bytes on the wire, then the connection closed: a broken answer.
CannedExchange RawAnswer(const std::string& bytes);

class SwitchDouble {
 public:
  // "http://127.0.0.1:PORT"; the test fails when KESTRA_SIM_URL is unset.
  static std::string Address();
  static std::string Host();  // "127.0.0.1"
  static std::string Port();  // "PORT"
  // Clears the queue, the record and the journal of the switch mode.
  static void Reset();
  // Answers the next request (in the order queued); with the queue empty the
  // double answers like a switch.
  static void Enqueue(const CannedExchange& exchange);
  // Lets one held answer go (the first held one when several wait).
  static void Release();
  static std::vector<RecordedRequest> Requests();
  // The switch mode's journal, one line per transaction (tab-separated:
  // transactionId, type, cents, status, STAN, reversedBy, order number).
  static std::vector<std::string> Journal();
};
