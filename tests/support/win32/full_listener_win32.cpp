/*
 * Listens on a loopback port chosen by the system and takes up its queue with connections of its
 * own, after starting Winsock. The port is set last, so any earlier return leaves the object
 * invalid, with the destructor closing what was stored.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/support/full_listener.h"

namespace {

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Winsock must be started before the first socket call. The one static instance does this once per
// process, however many listeners are made, and it stays started until the process ends.
struct WinsockStarted {
  bool ok;
  WinsockStarted() {
    WSADATA data;
    ok = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
};

}  // namespace

FullListener::FullListener() {
  static const WinsockStarted winsock;
  if (!winsock.ok) return;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return;
  listener_ = static_cast<std::intptr_t>(s);
  // Port 0 lets the system choose; getsockname then replaces it in a with the real one.
  sockaddr_in a = Loopback(0);
  int length = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(s, 0) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    return;
  // A queue of length zero still takes one or two connections: fill it.
  for (int i = 0; i < 4; ++i) {
    const SOCKET c = ::socket(AF_INET, SOCK_STREAM, 0);
    if (c == INVALID_SOCKET) break;
    fillers_.push_back(static_cast<std::intptr_t>(c));
    // A blocking connect would hold up the constructor once the queue is full.
    u_long nonBlocking = 1;
    ::ioctlsocket(c, FIONBIO, &nonBlocking);
    sockaddr_in to = Loopback(ntohs(a.sin_port));
    ::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::Sleep(200);  // for the handshakes of the fillers
  port_ = ntohs(a.sin_port);
}

FullListener::~FullListener() {
  for (std::intptr_t c : fillers_) ::closesocket(static_cast<SOCKET>(c));
  if (listener_ != -1) ::closesocket(static_cast<SOCKET>(listener_));
}
