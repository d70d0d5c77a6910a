// Local UDP port checks and host:port endpoint texts for the netplay screens.
// The port checks bind a socket and close it at once; nothing is sent and no
// socket stays open.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kLauncherDefaultGamePort = 7777, kLauncherGuestPortFirst = 7778, kLauncherGuestPortCount = 32 };

// Starts the socket library once per process: the status of the starting call
// (0 on success), 1 on every call after a success.
int hwy_net_startup(void);
// 1 when a UDP socket can be bound to 0.0.0.0:port, else 0 (also for a port
// outside 1..65535 or a socket that cannot be made).
int launcher_udp_port_available(int port);
// The first bindable port of start, start + 1, ... (span ports, never past
// 65535), or -1. A start outside 1..65535 is 7777; a span below 1 is 32.
int launcher_udp_find_free_port(int start_port, int span);
// Writes "0.0.0.0:<port>" with the first bindable port of 7778..7809; 0 on
// success, -1 when none is free or the buffer is under 16 bytes.
int launcher_udp_prepare_guest_bind(char* buffer, size_t size);
// The port of a host:port text, or 7777. The port follows the last ':'
// outside brackets; a bracketed address without a port and a bare IPv6
// address ("fe80::1") have none.
int launcher_endpoint_port(const char* endpoint);
// Rewrites the text as host:port in place (a bracketed host keeps its
// brackets, a bare IPv6 host gets them); 0 on success, -1 otherwise.
int launcher_endpoint_set_port(char* endpoint, size_t size, int port);

#ifdef __cplusplus
}

// Tests replace the bind test with their own (null restores it), so that
// the port rules can be checked without holding real ports.
using LauncherUdpProbe = bool (*)(int port);
void launcher_udp_set_probe(LauncherUdpProbe probe);
#endif
