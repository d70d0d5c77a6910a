#include "debug/tcp_debug_server.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "debug/debug_commands.h"

namespace gbakiln::debug {

namespace {

constexpr char kLineTooLong[] = "{\"ok\":false,\"error\":\"line too long\"}\n";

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
    quit = serve_client(c, ctx);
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

bool TcpDebugServer::serve_client(platform::socket_t c, const Context& ctx) {
  std::string buffer;
  std::string reply;
  char chunk[kChunk];
  for (;;) {
    long n = platform::recv_some(c, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
    bool drop = false;
    bool quit = false;
    size_t consumed = 0;
    for (;;) {
      size_t nl = buffer.find('\n', consumed);
      if (nl == std::string::npos) break;
      std::string_view line(buffer.data() + consumed, nl - consumed);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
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
        if (line.find("\"quit\"") != std::string_view::npos) {
          reply = "{\"ok\":true,\"bye\":true}";
          q = true;
        } else {
          cmd::emit_error(reply, hold_err.empty() ? "guest busy" : hold_err.c_str());
        }
      }
      reply.push_back('\n');
      bool sent = platform::send_all(c, reply.data(), reply.size());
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
