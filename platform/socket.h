// Stream sockets on the loopback interface, for the debugging service and
// its tests. Thin wrappers over the BSD calls; every handle is an int with
// kInvalidSocket for "none".
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using socket_t = int;
constexpr socket_t kInvalidSocket = -1;

// Makes writes to a peer that went away fail with an error instead of
// raising SIGPIPE (process-wide, idempotent).
void ignore_sigpipe();

// IPv4 TCP socket, or kInvalidSocket.
socket_t tcp_socket();
// SO_REUSEADDR; result ignored by callers that do not care.
bool set_reuse_address(socket_t s);
// Binds to 127.0.0.1:port (low 16 bits used; 0 picks a free port).
bool bind_loopback(socket_t s, int port);
bool listen_socket(socket_t s, int backlog);
// Port the socket is bound to, or -1.
int local_port(socket_t s);

// Result of accept_client: a socket, or why there is none.
enum class AcceptError { None, Interrupted, Closed, Transient };
// Blocks until a client connects or the listening socket is shut down.
socket_t accept_client(socket_t listener, AcceptError* why);

// recv: >0 bytes read, 0 peer closed, <0 error (EINTR is retried).
long recv_some(socket_t s, void* buf, size_t len);
// Sends every byte, retrying short writes and interruptions; false when the
// peer is gone or the socket failed.
bool send_all(socket_t s, const void* data, size_t len);

// Waits until a or b can be read from (data, a waiting connection, or the
// socket closed or shut down), at most timeout_ms (negative: no limit).
// kInvalidSocket is not waited on. Bit 0 set: a is ready; bit 1: b. 0 when
// the time ran out, -1 on an error.
int wait_readable(socket_t a, socket_t b, int timeout_ms);

// shutdown(SHUT_RDWR): wakes a thread blocked in accept or recv on s.
void shutdown_both(socket_t s);
void close_socket(socket_t s);

// Client side, for tools and tests: connects to 127.0.0.1:port.
socket_t connect_loopback(int port);
// Receive timeout in milliseconds (0 = none).
bool set_recv_timeout(socket_t s, int ms);

}  // namespace platform
