#include "launcher/udp_ports.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/udp.h"

namespace {

// Whether the network layer was started for the bind test, and the test a
// caller put in its place (null: the real one).
struct UdpPortsState {
  bool net_started = false;
  LauncherUdpProbe probe = nullptr;
};
UdpPortsState s_ports;

bool port_in_range(int port) { return port >= 1 && port <= 65535; }

bool port_bindable(int port) {
  if (s_ports.probe) return s_ports.probe(port);
  hwy_net_startup();
  platform::socket_t s = platform::udp_socket();
  if (s == platform::kInvalidSocket) return false;
  const bool ok = platform::bind_any(s, port);
  platform::close_socket(s);
  return ok;
}

// Where the host part of an endpoint ends: the index of the ':' before the
// port, or the text's length when it has no port. A bracketed host ends at
// its ']'; an unbracketed text with more than one ':' is a bare IPv6
// address and has no port.
size_t host_end(const char* t, bool* has_port, bool* bare_v6) {
  const size_t len = std::strlen(t);
  *has_port = false;
  *bare_v6 = false;
  if (t[0] == '[') {
    const char* close = std::strchr(t, ']');
    if (!close) return len;
    const size_t after = static_cast<size_t>(close - t) + 1;
    if (t[after] == ':') {
      *has_port = true;
      return after;
    }
    return len;
  }
  const char* last = std::strrchr(t, ':');
  if (!last) return len;
  if (std::strchr(t, ':') != last) {
    *bare_v6 = true;
    return len;
  }
  *has_port = true;
  return static_cast<size_t>(last - t);
}

// Leading decimal digits like atoi, without its overflow: 0 when none.
long leading_number(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  long v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*s)); ++s) {
    v = v * 10 + (*s - '0');
    if (v > 1000000) v = 1000000;
  }
  return neg ? -v : v;
}

}  // namespace

void launcher_udp_set_probe(LauncherUdpProbe probe) { s_ports.probe = probe; }

extern "C" {

int hwy_net_startup(void) {
  if (s_ports.net_started) return 1;
  const int rc = platform::net_startup(2, 2);
  if (rc == 0) s_ports.net_started = true;
  return rc;
}

int launcher_udp_port_available(int port) {
  if (!port_in_range(port)) return 0;
  return port_bindable(port) ? 1 : 0;
}

int launcher_udp_find_free_port(int start_port, int span) {
  if (!port_in_range(start_port)) start_port = kLauncherDefaultGamePort;
  if (span <= 0) span = 32;
  for (int i = 0; i < span; ++i) {
    const int port = start_port + i;
    if (port > 65535) break;
    if (port_bindable(port)) return port;
  }
  return -1;
}

int launcher_udp_prepare_guest_bind(char* buffer, size_t size) {
  for (int i = 0; i < kLauncherGuestPortCount; ++i) {
    const int port = kLauncherGuestPortFirst + i;
    if (!port_bindable(port)) continue;
    if (!buffer || size < 16) return -1;
    const int n = std::snprintf(buffer, size, "0.0.0.0:%d", port);
    return (n > 0 && static_cast<size_t>(n) < size) ? 0 : -1;
  }
  return -1;
}

int launcher_endpoint_port(const char* endpoint) {
  if (!endpoint || !*endpoint) return kLauncherDefaultGamePort;
  bool has_port = false, bare_v6 = false;
  const size_t end = host_end(endpoint, &has_port, &bare_v6);
  if (!has_port || endpoint[end + 1] == '\0') return kLauncherDefaultGamePort;
  const long v = leading_number(endpoint + end + 1);
  return (v >= 1 && v <= 65535) ? static_cast<int>(v) : kLauncherDefaultGamePort;
}

int launcher_endpoint_set_port(char* endpoint, size_t size, int port) {
  if (!endpoint || size < 4 || !port_in_range(port)) return -1;
  bool has_port = false, bare_v6 = false;
  const size_t end = host_end(endpoint, &has_port, &bare_v6);
  std::string host(endpoint, end);
  if (bare_v6) host = "[" + host.substr(0, 61) + "]";
  if (host.size() > 63) host.resize(63);
  if (host.empty()) host = "0.0.0.0";
  const int n = std::snprintf(endpoint, size, "%s:%d", host.c_str(), port);
  return (n >= 1 && static_cast<size_t>(n) < size) ? 0 : -1;
}

}  // extern "C"
