/*
 * Wraps the BSD stream calls for IPv4 loopback and turns their results into booleans,
 * kInvalidSocket or small codes. A server calls tcp_socket, bind_loopback and listen_socket, then
 * accept_client; a client calls connect_loopback, and both move bytes with recv_some and send_all.
 * Handles are plain ints without an owner, so whoever receives one must pass it to close_socket;
 * shutdown_both leaves the descriptor open.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace platform {

void ignore_sigpipe() {
  // The initialiser of a static local runs once, even when several threads arrive together.
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

socket_t tcp_socket() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return s < 0 ? kInvalidSocket : s;
}

bool set_reuse_address(socket_t s) {
  int one = 1;
  return ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0;
}

bool bind_loopback(socket_t s, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool listen_socket(socket_t s, int backlog) { return ::listen(s, backlog) == 0; }

// After binding to port 0 this is how a caller learns which port the system picked.
int local_port(socket_t s) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return -1;
  return ntohs(a.sin_port);
}

socket_t accept_client(socket_t listener, AcceptError* why) {
  int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (c >= 0) {
    if (why) *why = AcceptError::None;
    return c;
  }
  if (why) {
    // On Linux, accept on a listener that was shut down fails with EINVAL, so that counts as
    // Closed. Errors that may pass, such as ECONNABORTED or EMFILE, fall to Transient.
    switch (errno) {
      case EINTR: *why = AcceptError::Interrupted; break;
      case EBADF:
      case EINVAL:
      case ENOTSOCK: *why = AcceptError::Closed; break;
      default: *why = AcceptError::Transient; break;
    }
  }
  return kInvalidSocket;
}

long recv_some(socket_t s, void* buf, size_t len) {
  for (;;) {
    ssize_t n = ::recv(s, buf, len, 0);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

int wait_readable(socket_t a, socket_t b, int timeout_ms) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  for (;;) {
    // A negative descriptor is skipped by poll.
    const int n = ::poll(fds, 2, timeout_ms < 0 ? -1 : timeout_ms);
    if (n < 0 && errno == EINTR) continue;  // the wait starts over: callers re-check their clocks
    if (n <= 0) return n;
    int ready = 0;
    // Tests for any event, because poll reports POLLHUP and POLLERR unasked; the following read or
    // accept then learns what happened.
    if (fds[0].revents != 0) ready |= 1;
    if (fds[1].revents != 0) ready |= 2;
    return ready;
  }
}

bool send_all(socket_t s, const void* data, size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    // MSG_NOSIGNAL turns a vanished peer into EPIPE even if ignore_sigpipe was not called.
    ssize_t n = ::send(s, p, len, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    len -= static_cast<size_t>(n);
  }
  return true;
}

void shutdown_both(socket_t s) {
  if (s != kInvalidSocket) ::shutdown(s, SHUT_RDWR);
}

void close_socket(socket_t s) {
  if (s != kInvalidSocket) ::close(s);
}

socket_t connect_loopback(int port) {
  socket_t s = tcp_socket();
  if (s == kInvalidSocket) return s;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (;;) {
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    if (errno == EINTR) continue;
    ::close(s);
    return kInvalidSocket;
  }
}

bool set_recv_timeout(socket_t s, int ms) {
  timeval tv{};
  // 1500 ms becomes 1 s and 500000 us, since tv_usec must stay below one million.
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  return ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

}  // namespace platform
