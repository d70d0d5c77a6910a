#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>
#include <thread>

#include "fake_machine.h"
#include "loopback_client.h"

using gbakiln::debug::TcpDebugServer;

namespace {

const char kPing[] = R"({"ok":true,"who":"gbakiln_native"})";

// Runs a server on a free loopback port on a thread of its own.
struct LiveServer {
  TcpDebugServer server;
  TcpDebugServer::Context ctx;
  std::thread thread;
  std::atomic<bool> finished{false};
  std::atomic<bool> result{false};
  int port = 0;

  explicit LiveServer(TcpDebugServer::Context c, int want_port = 0) : ctx(std::move(c)) {
    thread = std::thread([this, want_port] {
      result = server.run(want_port, ctx);
      finished = true;
    });
    // Until the server has bound its port (or given up), a minute at most.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server.bound_port() == 0 && !finished && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    port = server.bound_port();
  }
  // Until run() has returned, a minute at most.
  bool wait_finished() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!finished && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return finished;
  }
  ~LiveServer() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
};

TEST(DebugTransport, LinesAndSegments) {
  FakeMachine m;
  LiveServer live(m.full());
  ASSERT_GT(live.port, 0);
  LoopbackClient c(live.port);
  ASSERT_TRUE(c.ok());
  std::string out;

  // CRLF: the carriage return is not part of the line.
  ASSERT_TRUE(c.send("ping\r\n"));
  ASSERT_TRUE(c.line(out));
  EXPECT_EQ(out, kPing);

  // Two requests in one segment, answered in order.
  ASSERT_TRUE(c.send("{\"cmd\":\"frame\"}\nping\n"));
  ASSERT_TRUE(c.line(out));
  EXPECT_EQ(out, R"({"ok":true,"frame":0})");
  ASSERT_TRUE(c.line(out));
  EXPECT_EQ(out, kPing);

  // Split over many segments: one reply, only after the newline.
  const std::string req = R"({"cmd":"read_iwram","addr":0,"len":2})";
  for (char ch : req) {
    ASSERT_TRUE(c.send(std::string(1, ch)));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  platform::set_recv_timeout(c.s, 100);
  EXPECT_FALSE(c.line(out));  // nothing yet
  platform::set_recv_timeout(c.s, 5000);
  ASSERT_TRUE(c.send("\n"));
  ASSERT_TRUE(c.line(out));
  EXPECT_EQ(out, R"({"ok":true,"base":50331648,"len":2,"data":"0000"})");

  // An empty line is a request too; a lone CR is an empty line.
  EXPECT_EQ(c.ask(""), R"({"ok":false,"error":"unknown command"})");
  EXPECT_EQ(c.ask("\r"), R"({"ok":false,"error":"unknown command"})");
}

TEST(DebugTransport, LineLimit) {
  FakeMachine m;
  LiveServer live(m.full());
  ASSERT_GT(live.port, 0);
  {
    // 262,144 bytes then the newline: always accepted, whatever the chunks.
    LoopbackClient c(live.port);
    ASSERT_TRUE(c.send(std::string(TcpDebugServer::kMaxPending, 'x')));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(c.ask(""), R"({"ok":false,"error":"unknown command"})");
    EXPECT_EQ(c.ask("ping"), kPing);
  }
  {
    // One byte more without a newline: error line, then the stream ends.
    LoopbackClient c(live.port);
    ASSERT_TRUE(c.send(std::string(TcpDebugServer::kMaxPending, 'y')));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(c.send("y"));
    std::string out;
    ASSERT_TRUE(c.line(out));
    EXPECT_EQ(out, R"({"ok":false,"error":"line too long"})");
    EXPECT_TRUE(c.at_eof());
  }
  // The next client is served.
  LoopbackClient c(live.port);
  EXPECT_EQ(c.ask("ping"), kPing);
}

TEST(DebugTransport, LargeRepliesArriveWhole) {
  FakeMachine m;
  auto ctx = m.full();
  ctx.extension = [](const std::string& line, std::string& reply) {
    if (line != "big") return false;
    reply = "{\"ok\":true,\"pad\":\"" + std::string(3 * 1024 * 1024, 'z') + "\"}";
    return true;
  };
  LiveServer live(ctx);
  LoopbackClient c(live.port);
  std::string out = c.ask("big");
  EXPECT_EQ(out.size(), 3u * 1024 * 1024 + 20);
  EXPECT_EQ(out.substr(out.size() - 3), "z\"}");
  // A full EWRAM dump and a screenshot in one go.
  std::string dump = c.ask(R"({"cmd":"read_ewram","addr":0,"len":262144})");
  EXPECT_EQ(dump.size(), 524288u + 50);
  std::string shot = c.ask(R"({"cmd":"screenshot"})");
  EXPECT_EQ(shot.size(), 240u * 160 * 6 + 37);
  EXPECT_EQ(c.ask("ping"), kPing);
}

TEST(DebugTransport, QuitEndsService) {
  FakeMachine m;
  LiveServer live(m.full());
  LoopbackClient c(live.port);
  EXPECT_EQ(c.ask(R"({"cmd":"quit"})"), R"({"ok":true,"bye":true})");
  EXPECT_TRUE(c.at_eof());
  ASSERT_TRUE(live.wait_finished());
  EXPECT_TRUE(live.result);
  // The port is closed.
  LoopbackClient late(live.port);
  EXPECT_FALSE(late.ok());
}

TEST(DebugTransport, StopFromAnotherThread) {
  FakeMachine m;
  {
    LiveServer live(m.full());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // blocked in accept
    live.server.stop();
    ASSERT_TRUE(live.wait_finished());
    EXPECT_TRUE(live.result);
  }
  {
    LiveServer live(m.full());
    LoopbackClient c(live.port);
    EXPECT_EQ(c.ask("ping"), kPing);
    live.server.stop();
    EXPECT_TRUE(c.at_eof());
    ASSERT_TRUE(live.wait_finished());
    EXPECT_TRUE(live.result);
  }
  {
    // Stopped before it ran: prints its line, accepts nothing, returns true.
    TcpDebugServer s;
    s.stop();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(s.run(0, m.full()));
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "native: tcp_debug_server listening on 127.0.0.1:0\n");
  }
}

TEST(DebugTransport, PortInUse) {
  platform::socket_t holder = platform::tcp_socket();
  ASSERT_TRUE(platform::bind_loopback(holder, 0));
  ASSERT_TRUE(platform::listen_socket(holder, 1));
  int port = platform::local_port(holder);
  FakeMachine m;
  TcpDebugServer s;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(s.run(port, m.full()));
  std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(printed, "tcp_debug_server: bind 127.0.0.1:" + std::to_string(port) + " failed\n");
  platform::close_socket(holder);
}

TEST(DebugTransport, OneClientAtATime) {
  FakeMachine m;
  LiveServer live(m.full());
  auto first = std::make_unique<LoopbackClient>(live.port);
  EXPECT_EQ(first->ask("ping"), kPing);
  LoopbackClient second(live.port, 150);
  ASSERT_TRUE(second.ok());  // waits in the backlog
  ASSERT_TRUE(second.send("ping\n"));
  std::string out;
  EXPECT_FALSE(second.line(out));
  first.reset();
  platform::set_recv_timeout(second.s, 5000);
  second.closed = false;
  ASSERT_TRUE(second.line(out));
  EXPECT_EQ(out, kPing);
}

TEST(DebugTransport, RandomLinesLeaveServiceAnswering) {
  FakeMachine m;
  auto ctx = m.full();
  m.wire_counters(ctx);
  LiveServer live(ctx);
  LoopbackClient c(live.port);
  ASSERT_TRUE(c.ok());
  std::mt19937 rng(12345);
  const char* tokens[] = {"\"ping\"",
                          "\"cmd\":",
                          "{\"cmd\":",
                          "\"frame\"",
                          "\"read_iwram\"",
                          "\"read_io\"",
                          "\"addr\":",
                          "\"len\":",
                          "\"n\":",
                          "0x",
                          "\"path\":\"",
                          "\\",
                          "\"",
                          "{",
                          "}",
                          ":",
                          "\"audio_cap\"",
                          "\"state_hash\"",
                          "\"registers\"",
                          "\"symbol\"",
                          "\"step\"",
                          "\"mmio_cap\"",
                          "\"start\":",
                          "99999999999999999999",
                          "\"set_break_pc\"",
                          "\"value\":"};
  auto start = std::chrono::steady_clock::now();
  int answered = 0;
  for (int i = 0; i < 10000; ++i) {
    std::string line;
    int parts = static_cast<int>(rng() % 12);
    for (int p = 0; p < parts; ++p) {
      if (rng() % 3 == 0) {
        line += tokens[rng() % (sizeof tokens / sizeof tokens[0])];
      } else {
        char b = static_cast<char>(rng() % 256);
        if (b != '\n') line.push_back(b);
      }
    }
    // A line that opens like an HTTP request or header line ends the
    // connection by design (tested on its own); the noise stays clear of it.
    if (!line.empty() &&
        (std::isalnum(static_cast<unsigned char>(line[0])) || std::strchr("!#$%&'*+-.^_`|~", line[0]) != nullptr)) {
      line.insert(0, 1, ' ');
    }
    std::string out = c.ask(line);
    ASSERT_FALSE(c.closed) << "line " << i;
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), '{');
    EXPECT_EQ(out.back(), '}');
    ++answered;
    if (std::chrono::steady_clock::now() - start > std::chrono::seconds(60)) break;
  }
  EXPECT_GT(answered, 1000);
  EXPECT_EQ(c.ask("ping"), kPing);
  g_runtime_break_pc = 0;
}

}  // namespace

namespace {

// Everything the client sends, then every line it gets back until the
// server closes the stream.
std::vector<std::string> exchange(int port, const std::string& bytes) {
  LoopbackClient c(port);
  std::vector<std::string> lines;
  if (!c.ok() || !c.send(bytes)) return {"<not sent>"};
  std::string out;
  while (c.line(out)) lines.push_back(out);
  return lines;
}

}  // namespace

// A web page can make a browser send a request to the loopback port; the
// body may read like one of ours. Such a connection gets one error and is
// closed before anything it sent is run.
TEST(DebugTransport, HttpRequestsAreRefusedBeforeAnythingRuns) {
  FakeMachine m;
  LiveServer live(m.full());
  ASSERT_GT(live.port, 0);
  const std::string refused = R"({"ok":false,"error":"not served: HTTP request"})";
  const std::string body = "{\"cmd\":\"savestate_save\",\"path\":\"evil.state\"}\n{\"cmd\":\"quit\"}\n";
  const std::string requests[] = {
      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n" + body,
      "GET /?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
      "OPTIONS * HTTP/1.1\r\n\r\n" + body,
      // A header line after a request of ours ends the connection there.
      "ping\nHost: 127.0.0.1\n" + body,
  };
  for (const std::string& r : requests) {
    SCOPED_TRACE(r.substr(0, 20));
    std::vector<std::string> got = exchange(live.port, r);
    const bool after_ping = r.rfind("ping\n", 0) == 0;
    std::vector<std::string> want;
    if (after_ping) want.push_back(kPing);
    want.push_back(refused);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(m.saved_paths.empty());
    EXPECT_FALSE(live.finished);
  }
  // A request line alone, its body still to come: refused at once.
  {
    LoopbackClient c(live.port);
    ASSERT_TRUE(c.send("POST /x HTTP/1.0\r\n"));
    std::string out;
    ASSERT_TRUE(c.line(out));
    EXPECT_EQ(out, refused);
    EXPECT_TRUE(c.at_eof());
  }
  // The program goes on serving; a request that merely mentions quit does
  // not end it either.
  LoopbackClient c(live.port);
  EXPECT_EQ(c.ask(R"({"cmd":"ping","note":"quit"})"), kPing);
  EXPECT_EQ(c.ask(R"({"note":"\"quit\""})"), R"({"ok":false,"error":"unknown command"})");
  EXPECT_EQ(c.ask(R"({"cmd":"frame","path":"a: b HTTP/1.1"})"), R"({"ok":true,"frame":0})");
  EXPECT_EQ(c.ask("ping"), kPing);
  EXPECT_FALSE(live.finished);
}

// A frame of the fake machine that the test holds until it lets go.
struct FrameGate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
  bool step() {
    std::unique_lock<std::mutex> lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
    return true;
  }
  bool wait_entered() {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(60), [this] { return entered; });
  }
  void let_go() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
};

// One client at a time still, but one that has gone quiet gives way to a
// waiting one; a client waiting on its own long request is never dropped.
// The idle timeout is what is tested, so the waits that must outlast it are
// sleeps, which never end early; everything that must happen before it has
// a timeout of seconds and is checked against when the client sent its
// last request, never against how fast a loaded machine answers.
TEST(DebugTransport, IdleClientGivesWayToAWaitingOne) {
  using Clock = std::chrono::steady_clock;
  FakeMachine m;
  auto ctx = m.full();
  FrameGate gate;
  ctx.step = [&gate] { return gate.step(); };
  LiveServer live(ctx);
  ASSERT_GT(live.port, 0);
  live.server.set_idle_timeout(std::chrono::milliseconds(300));

  LoopbackClient first(live.port);
  EXPECT_EQ(first.ask("ping"), kPing);
  // Idle beyond the timeout with nobody waiting: still served.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(first.ask("ping"), kPing);

  // From here on the first client must be able to speak again before it
  // counts as idle however loaded the machine is.
  const auto idle = std::chrono::seconds(3);
  live.server.set_idle_timeout(idle);
  // A request held for longer than the timeout while a second client
  // waits: answered.
  ASSERT_TRUE(first.send("{\"cmd\":\"run_frames\",\"n\":1}\n"));
  ASSERT_TRUE(gate.wait_entered()) << "the request's frame never started";
  LoopbackClient second(live.port, 60000);
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(second.send("ping\n"));
  std::this_thread::sleep_for(idle + std::chrono::milliseconds(500));
  gate.let_go();
  std::string out;
  ASSERT_TRUE(first.line(out));
  EXPECT_EQ(out, R"({"ok":true,"frames":1,"frame":0})");
  // The idle time counts from that reply: the first client goes on.
  const auto last_request = Clock::now();
  EXPECT_EQ(first.ask("ping"), kPing);

  // Then the first goes quiet: dropped once idle for the timeout, and only
  // then is the second answered.
  ASSERT_TRUE(second.line(out)) << "the waiting client was never answered";
  EXPECT_EQ(out, kPing);
  EXPECT_GE(Clock::now() - last_request, idle) << "the second client was served while the first was active";
  EXPECT_TRUE(first.at_eof());
  EXPECT_EQ(second.ask("ping"), kPing);
}
