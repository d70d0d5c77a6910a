// Datagram sockets for the launcher's local port checks. The socket start-up
// of systems that need one is modelled by net_startup; on POSIX systems there
// is nothing to start and it always succeeds.
#pragma once

#include "platform/socket.h"

namespace platform {

// Starts the socket library at the given version (major, minor); 0 on success,
// else the library's error code.
int net_startup(int major, int minor);

// IPv4 UDP socket, or kInvalidSocket.
socket_t udp_socket();
// Binds to 0.0.0.0:port (low 16 bits used) with no socket options set.
bool bind_any(socket_t s, int port);

}  // namespace platform
