#include "debug/tcp_debug_server.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "debug/debug_commands.h"

namespace gbakiln::debug {

namespace {

constexpr char kLineTooLong[] = "{\"ok\":false,\"error\":\"line too long\"}\n";
constexpr char kHttpRefused[] = "{\"ok\":false,\"error\":\"not served: HTTP request\"}\n";

// A byte of an HTTP token (method or header field name).
bool token_byte(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

size_t token_length(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && token_byte(line[i])) ++i;
  return i;
}

// "POST / HTTP/1.1" or "Host: 127.0.0.1": what a web browser (or any HTTP
// client a web page can make send) writes, never a request of this service.
// Such a connection is not one of our clients, whatever its body says.
bool http_line(std::string_view line) {
  const size_t name = token_length(line);
  if (name == 0 || name == line.size()) return false;
  if (line[name] == ':') return true;  // a header field
  if (line[name] != ' ') return false;
  const size_t target_end = line.find(' ', name + 1);
  if (target_end == std::string_view::npos || target_end == name + 1) return false;
  return line.substr(target_end + 1).rfind("HTTP/", 0) == 0;
}

bool names_quit(std::string_view line) {
  std::string name;
  return cmd::command_name(line, name) && name == "quit";
}

}  // namespace

bool TcpDebugServer::run(int port, const Context& ctx) {
  using namespace platform;
  ignore_sigpipe();
  socket_t s = tcp_socket();
  if (s == kInvalidSocket) {
    std::fprintf(stderr, "tcp_debug_server: socket() failed\n");
    return false;
  }
  set_reuse_address(s);
  if (!bind_loopback(s, port)) {
    std::fprintf(stderr, "tcp_debug_server: bind 127.0.0.1:%d failed\n", port);
    close_socket(s);
    return false;
  }
  if (!platform::listen_socket(s, 1)) {
    std::fprintf(stderr, "tcp_debug_server: listen failed\n");
    close_socket(s);
    return false;
  }
  int actual = local_port(s);
  bound_port_.store(actual > 0 ? actual : port);
  std::printf("native: tcp_debug_server listening on 127.0.0.1:%d\n", port);
  std::fflush(stdout);

  // Only run() ever closes the listening socket; stop() merely shuts it
  // down, so the descriptor cannot be reused under a blocked accept.
  listen_socket.store(s);
  bool quit = stop_flag.load();
  int backoff_ms = 1;
  while (!quit && !stop_flag.load()) {
    AcceptError why = AcceptError::None;
    socket_t c = accept_client(s, &why);
    if (c == kInvalidSocket) {
      if (why == AcceptError::Interrupted) continue;
      if (why == AcceptError::Closed || stop_flag.load()) break;
      // Out of descriptors or a similar persistent error: do not spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(backoff_ms));
      backoff_ms = backoff_ms < 100 ? backoff_ms * 2 : 100;
      continue;
    }
    backoff_ms = 1;
    {
      std::lock_guard<std::mutex> lock(client_mutex_);
      client_socket.store(c);
    }
    // A stop() that ran between the accept and the publication above saw
    // no client to shut down; look again now that the client is visible.
    if (stop_flag.load()) shutdown_both(c);
    quit = serve_client(c, s, ctx);
    {
      std::lock_guard<std::mutex> lock(client_mutex_);
      client_socket.store(kInvalidSocket);
    }
    close_socket(c);
  }
  listen_socket.store(kInvalidSocket);
  close_socket(s);
  return true;
}

bool TcpDebugServer::wait_for_client(platform::socket_t c, platform::socket_t listener,
                                     std::chrono::steady_clock::time_point last_activity) const {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    const auto timeout = std::chrono::milliseconds(idle_timeout_ms_.load());
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - last_activity);
    if (idle < timeout) {
      // Not idle yet: only the client's own bytes (or its end) matter.
      const int left = static_cast<int>(std::min<int64_t>((timeout - idle).count() + 1, 60000));
      if (platform::wait_readable(c, platform::kInvalidSocket, left) != 0) return true;
      continue;
    }
    // Idle: serve it on when it speaks, give way when another one knocks.
    const int ready = platform::wait_readable(c, listener, -1);
    if (ready < 0 || (ready & 1)) return true;
    if (ready & 2) {
      if (!stop_flag.load()) {
        std::fprintf(stderr, "tcp_debug_server: dropped a client idle for %lld ms, another is waiting\n",
                     static_cast<long long>(idle.count()));
      }
      return false;
    }
  }
}

bool TcpDebugServer::serve_client(platform::socket_t c, platform::socket_t listener, const Context& ctx) {
  std::string buffer;
  std::string reply;
  char chunk[kChunk];
  auto last_activity = std::chrono::steady_clock::now();
  for (;;) {
    if (!wait_for_client(c, listener, last_activity)) return false;
    long n = platform::recv_some(c, chunk, sizeof chunk);
    if (n <= 0) return false;
    last_activity = std::chrono::steady_clock::now();
    buffer.append(chunk, static_cast<size_t>(n));
    bool drop = false;
    bool quit = false;
    size_t consumed = 0;
    for (;;) {
      size_t nl = buffer.find('\n', consumed);
      if (nl == std::string::npos) break;
      std::string_view line(buffer.data() + consumed, nl - consumed);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (http_line(line)) {
        // Nothing more it sent is looked at, not even a body that reads
        // like a request of ours.
        platform::send_all(c, kHttpRefused, sizeof kHttpRefused - 1);
        return false;
      }
      bool q = false;
      std::string hold_err;
      bool held = true;
      if (ctx.hold_guest) {
        held = ctx.hold_guest([&] { dispatch(ctx, line, reply, q); }, hold_err);
      } else {
        dispatch(ctx, line, reply, q);
      }
      if (!held) {
        // The guest could not be held still. Quit needs nothing of it, so a
        // wedged guest cannot keep the service from ending.
        if (names_quit(line)) {
          reply = "{\"ok\":true,\"bye\":true}";
          q = true;
        } else {
          cmd::emit_error(reply, hold_err.empty() ? "guest busy" : hold_err.c_str());
        }
      }
      reply.push_back('\n');
      bool sent = platform::send_all(c, reply.data(), reply.size());
      last_activity = std::chrono::steady_clock::now();
      if (!sent || q) {
        drop = true;
        quit = q;
        break;
      }
      consumed = nl + 1;
    }
    if (drop) return quit;
    if (consumed) buffer.erase(0, consumed);
    if (buffer.size() > kMaxPending && buffer.find('\n') == std::string::npos) {
      platform::send_all(c, kLineTooLong, sizeof kLineTooLong - 1);
      return false;
    }
  }
}

void TcpDebugServer::stop() {
  stop_flag.store(true);
  {
    // Under the lock the client cannot be closed (and its number reused)
    // between reading it and shutting it down.
    std::lock_guard<std::mutex> lock(client_mutex_);
    platform::shutdown_both(client_socket.load());
  }
  platform::shutdown_both(listen_socket.load());
}

}  // namespace gbakiln::debug
