#include "platform/udp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform {

int net_startup(int major, int minor) {
  // BSD sockets need no start-up; any version the callers ask for is served.
  (void)major;
  (void)minor;
  return 0;
}

socket_t udp_socket() {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
  return s < 0 ? kInvalidSocket : s;
}

bool bind_any(socket_t s, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port & 0xFFFF));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  return ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

}  // namespace platform
