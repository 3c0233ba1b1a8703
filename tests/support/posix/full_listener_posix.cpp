/*
 * Listens on a loopback port chosen by the system and fills the queue with connections of its own.
 * The port is published last, so IsValid() stays false after any earlier return, while the
 * destructor still closes the sockets stored by then.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/full_listener.h"

namespace {

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

}  // namespace

FullListener::FullListener() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return;
  listener_ = s;
  // Port 0 lets the system choose; getsockname then writes the chosen port back into a.
  sockaddr_in a = Loopback(0);
  socklen_t length = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(s, 0) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0)
    return;
  // A queue of length zero still takes one or two connections: fill it.
  for (int i = 0; i < 4; ++i) {
    const int c = ::socket(AF_INET, SOCK_STREAM, 0);
    if (c < 0) break;
    // Stored before connecting, so it is closed whatever connect does. It is made non-blocking
    // because a connect that finds the queue full would hold up the constructor.
    fillers_.push_back(c);
    ::fcntl(c, F_SETFL, O_NONBLOCK);
    sockaddr_in to = Loopback(ntohs(a.sin_port));
    ::connect(c, reinterpret_cast<sockaddr*>(&to), sizeof to);
  }
  ::usleep(200 * 1000);  // for the handshakes of the fillers
  port_ = ntohs(a.sin_port);
}

FullListener::~FullListener() {
  for (std::intptr_t c : fillers_) ::close(static_cast<int>(c));
  if (listener_ >= 0) ::close(static_cast<int>(listener_));
}
