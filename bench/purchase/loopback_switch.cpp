// A fast stand-in for the switch on 127.0.0.1, so that the purchase
// benchmark measures the module and not its counterpart: one thread, one
// canned approval for every POST, the connection closed after each answer.
//
//   kestra-bench-switch PORTFILE      writes the port it listens on to PORTFILE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// An array rather than a pointer, so that sizeof gives its length; main subtracts 1 for the
// closing zero. Every request gets this same text, whatever order it names.
const char kAnswer[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
    "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
    "<ns2:transactResponse "
    "xmlns:ns2=\"http://v2.retailposintegration.services.kestra.co.za/\">"
    "<transactionId>T1250</transactionId><merchantId>M000123</merchantId>"
    "<terminalId>T0001</terminalId><retrievalReferenceNumber>635614000001"
    "</retrievalReferenceNumber><transactionDateTime>2026-12-22T14:52:13.883"
    "+00:00</transactionDateTime><systemTraceAuditNumber>000001"
    "</systemTraceAuditNumber><UTI>2612220000000001</UTI><amount>1250</amount>"
    "<amountother>0</amountother><pan>400000******0002</pan>"
    "<authorisationCode>228186</authorisationCode><batchNumber>001"
    "</batchNumber><transactionSequenceNumber>0001</transactionSequenceNumber>"
    "<status>APPROVED</status><declinedMessage></declinedMessage>"
    "<signatureRequired>false</signatureRequired><budgetPeriod>0"
    "</budgetPeriod><merchantAdditionalData><additionalData name=\"Merchant "
    "ID\">M000123</additionalData><additionalData name=\"Card\">VISA"
    "</additionalData></merchantAdditionalData><customerAdditionalData>"
    "<additionalData name=\"Response Code\">00</additionalData>"
    "</customerAdditionalData></ns2:transactResponse></soapenv:Body>"
    "</soapenv:Envelope>";

// Reads one request (headers and a Content-Length body); false when the
// peer closed first.
bool ReadRequest(int fd) {
  std::string in;
  char buf[8192];
  // npos means that the blank line ending the headers has not arrived yet. need stays 0 when no
  // Content-Length is sent, so such a request is complete at that blank line.
  size_t headerEnd = std::string::npos;
  size_t need = 0;
  for (;;) {
    // The 4 is the length of the blank line's "\r\n\r\n": with headerEnd at 100 and a body of 50,
    // the request is complete at 154 bytes. Testing before recv matters, as another read after the
    // last byte would wait for a peer that is itself waiting for the answer.
    if (headerEnd != std::string::npos && in.size() >= headerEnd + 4 + need)
      return true;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    in.append(buf, static_cast<size_t>(n));
    if (headerEnd == std::string::npos) {
      // The search covers all that was read so far, so an end mark split between two reads is
      // still found.
      headerEnd = in.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      for (size_t p = 0; p < headerEnd;) {
        size_t eol = in.find("\r\n", p);
        std::string line = in.substr(p, eol - p);
        // "content-length:" is 15 characters, and header names may come in any case. strtoul skips
        // the space before the number.
        if (line.size() > 15 &&
            strncasecmp(line.c_str(), "content-length:", 15) == 0)
          need = std::strtoul(line.c_str() + 15, nullptr, 10);
        p = eol + 2;
      }
    }
  }
}

// send may take only part of the text, so it repeats from where the last call stopped. On an error
// it gives up quietly, and main closes the connection.
void SendAll(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestra-bench-switch PORTFILE\n");
    return 2;
  }
  ::signal(SIGPIPE, SIG_IGN);
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  int on = 1;
  ::setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname reads back below.
  addr.sin_port = 0;
  if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(server, 64) != 0) {
    std::perror("kestra-bench-switch");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(server, reinterpret_cast<sockaddr*>(&addr), &len);
  {
    // Written under another name and then renamed, so a reader waiting for PORTFILE never finds it
    // half written. As listen has already succeeded, a client may connect as soon as the file
    // appears.
    const std::string tmp = std::string(argv[1]) + ".tmp";
    FILE* f = std::fopen(tmp.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "%d\n", ntohs(addr.sin_port));
    std::fclose(f);
    std::rename(tmp.c_str(), argv[1]);
  }
  // Built once before the loop, so that answering costs little more than the send.
  const std::string response =
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n"
      "Connection: close\r\nContent-Length: " +
      std::to_string(sizeof kAnswer - 1) + "\r\n\r\n" + kAnswer;
  for (;;) {
    // Connections are served one at a time; up to the backlog, others wait in the queue.
    int fd = ::accept(server, nullptr, nullptr);
    if (fd < 0) continue;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // A peer that closed before its request was complete gets no answer, just the close.
    if (ReadRequest(fd)) SendAll(fd, response);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
  }
}
