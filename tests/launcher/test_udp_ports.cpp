// The netplay screens' UDP port checks and endpoint texts.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "launcher/udp_ports.h"
#include "platform/udp.h"

namespace {

// A socket of the given type bound to 0.0.0.0 on a port the system picks,
// held until the object goes away.
class HeldPort {
 public:
  // If the socket or the bind fails, port_ stays 0. Tests therefore check that port() is above 0
  // before relying on the port being held.
  explicit HeldPort(int type) {
    fd_ = ::socket(AF_INET, type, 0);
    // Zeroing the address leaves the port at 0, which asks the system to choose one; getsockname
    // then reads the choice back into the same struct.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      socklen_t len = sizeof a;
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
      port_ = ntohs(a.sin_port);
      // Listening applies to stream sockets; a datagram socket holds its port from the bind alone.
      if (type == SOCK_STREAM) ::listen(fd_, 1);
    }
  }
  ~HeldPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// UDP and TCP number their ports separately, so a port held by a TCP listener must still count as
// free for UDP.
TEST(UdpPorts, HeldUdpPortIsBusyAndTcpHeldPortIsFree) {
  HeldPort udp(SOCK_DGRAM);
  ASSERT_GT(udp.port(), 0);
  EXPECT_EQ(launcher_udp_port_available(udp.port()), 0);

  int tcp_port = 0;
  {
    HeldPort tcp(SOCK_STREAM);
    ASSERT_GT(tcp.port(), 0);
    tcp_port = tcp.port();
    EXPECT_EQ(launcher_udp_port_available(tcp_port), 1);
    // The check closed its socket: the same test passes twice.
    EXPECT_EQ(launcher_udp_port_available(tcp_port), 1);
  }
}

TEST(UdpPorts, ReleasedPortIsFreeAgain) {
  int port = 0;
  {
    HeldPort udp(SOCK_DGRAM);
    port = udp.port();
    ASSERT_GT(port, 0);
    EXPECT_EQ(launcher_udp_port_available(port), 0);
    // A span of 1 tries just the given port, so a busy one gives -1 instead of moving on to the
    // next.
    EXPECT_EQ(launcher_udp_find_free_port(port, 1), -1);
  }
  // The inner block has ended, so the destructor has closed the socket and the port can be bound
  // again.
  EXPECT_EQ(launcher_udp_port_available(port), 1);
  EXPECT_EQ(launcher_udp_find_free_port(port, 1), port);
}

// Valid ports run from 1 to 65535. Without a range check, 70000 would wrap to 4464 in a 16-bit
// port field and a different port would be tested.
TEST(UdpPorts, PortsOutsideTheRangeAreNeverAvailable) {
  for (int port : {0, -1, 65536, 70000}) EXPECT_EQ(launcher_udp_port_available(port), 0) << port;
}

// The started state belongs to the whole process, so the first answer depends on which tests ran
// earlier, while later calls must give 1.
TEST(UdpPorts, StartupSucceedsOnceThenAnswersOne) {
  const int first = hwy_net_startup();
  EXPECT_TRUE(first == 0 || first == 1);  // another test may have started it
  EXPECT_EQ(hwy_net_startup(), 1);
  EXPECT_EQ(hwy_net_startup(), 1);
}

// The search rules, with a probe that records what was tried.
std::vector<int> g_tried;
std::set<int> g_busy;
// True means free. Tries are recorded in order, so tests can check where a search began and ended
// as well as its result.
bool recording_probe(int port) {
  g_tried.push_back(port);
  return g_busy.count(port) == 0;
}

class ProbedPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    g_tried.clear();
    g_busy.clear();
    launcher_udp_set_probe(recording_probe);
  }
  // The probe outlives the fixture, so it is removed here; otherwise tests that hold real sockets
  // could be answered from g_busy.
  void TearDown() override { launcher_udp_set_probe(nullptr); }
  // Both ends are included, and ports add to those already marked busy until the next SetUp.
  static void busy_range(int first, int last) {
    for (int p = first; p <= last; ++p) g_busy.insert(p);
  }
};

// A span of 32 from 65530 would run to 65561, so the search must end after six tries.
TEST_F(ProbedPorts, SearchStopsAtTheLastPort) {
  busy_range(1, 65535);
  EXPECT_EQ(launcher_udp_find_free_port(65530, 32), -1);
  EXPECT_EQ(g_tried, (std::vector<int>{65530, 65531, 65532, 65533, 65534, 65535}));
}

// A start of 0 or 70000 is replaced by 7777 and a span of 0 by 32, which makes the last port tried
// 7777 + 32 - 1 = 7808.
TEST_F(ProbedPorts, BadStartAndSpanMeanTheDefaultWindow) {
  busy_range(1, 65535);
  EXPECT_EQ(launcher_udp_find_free_port(0, 0), -1);
  ASSERT_EQ(g_tried.size(), 32u);
  EXPECT_EQ(g_tried.front(), 7777);
  EXPECT_EQ(g_tried.back(), 7808);
  g_tried.clear();
  EXPECT_EQ(launcher_udp_find_free_port(70000, -5), -1);
  EXPECT_EQ(g_tried.front(), 7777);
}

TEST_F(ProbedPorts, SearchReturnsTheFirstFreePort) {
  busy_range(7777, 7779);
  EXPECT_EQ(launcher_udp_find_free_port(7777, 32), 7780);
  // A span of 3 covers 7777 to 7779, all busy, so the free port 7780 lies just outside it.
  EXPECT_EQ(launcher_udp_find_free_port(7777, 3), -1);
}

// The guest search begins at 7778, one above the default port, and covers 32 ports up to 7809.
TEST_F(ProbedPorts, GuestBind) {
  char buf[64];
  busy_range(7778, 7780);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "0.0.0.0:7781");

  // A buffer below 16 bytes is refused even though a port is free.
  char small[15];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(small, sizeof small), -1);
  EXPECT_EQ(launcher_udp_prepare_guest_bind(nullptr, 64), -1);
  char exact[16];
  EXPECT_EQ(launcher_udp_prepare_guest_bind(exact, sizeof exact), 0);
  EXPECT_STREQ(exact, "0.0.0.0:7781");

  busy_range(7778, 7809);
  // Earlier calls in this test also recorded their tries, so the list is emptied before counting.
  g_tried.clear();
  EXPECT_EQ(launcher_udp_prepare_guest_bind(buf, sizeof buf), -1);
  EXPECT_EQ(g_tried.size(), 32u);
  EXPECT_EQ(g_tried.back(), 7809);
}

// A missing or out-of-range port gives 7777, but digits followed by letters count up to the first
// letter, so "12ab" gives 12. In a bare IPv6 address the last colon is not a port separator:
// "fe80::1" gives 7777, not 1.
TEST(Endpoints, PortOfAnEndpoint) {
  struct Case {
    const char* text;
    int port;
  } const cases[] = {
      {"192.168.1.5:7790", 7790},
      {"192.168.1.5:", 7777},
      {"192.168.1.5", 7777},
      {"192.168.1.5:0", 7777},
      {"192.168.1.5:70000", 7777},
      {"192.168.1.5:99999999999999999999", 7777},
      {"192.168.1.5:-5", 7777},
      {"192.168.1.5:12ab", 12},
      {"host:abc", 7777},
      {":7780", 7780},
      {"", 7777},
      {"[::1]:7777", 7777},
      {"[::1]:7801", 7801},
      {"[::1]", 7777},
      {"[::1", 7777},
      {"fe80::1", 7777},
      {"[fe80::1%eth0]:9000", 9000},
  };
  for (const Case& c : cases) EXPECT_EQ(launcher_endpoint_port(c.text), c.port) << c.text;
  EXPECT_EQ(launcher_endpoint_port(nullptr), 7777);
}

// A bare IPv6 address gains brackets so its port can be told apart from the address, and an empty
// host becomes 0.0.0.0.
TEST(Endpoints, SetPort) {
  struct Case {
    const char* before;
    int port;
    const char* after;
  } const cases[] = {
      {"192.168.1.5:7777", 7780, "192.168.1.5:7780"},
      {"192.168.1.5", 7780, "192.168.1.5:7780"},
      {"[::1]:7777", 7780, "[::1]:7780"},
      {"[::1]", 7780, "[::1]:7780"},
      {"fe80::1", 7780, "[fe80::1]:7780"},
      {"", 7780, "0.0.0.0:7780"},
      {":7777", 7780, "0.0.0.0:7780"},
      {"host:", 65535, "host:65535"},
  };
  for (const Case& c : cases) {
    char buf[96];
    // The port is set in place, so each case works on a writable copy of its text.
    std::snprintf(buf, sizeof buf, "%s", c.before);
    EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, c.port), 0) << c.before;
    EXPECT_STREQ(buf, c.after) << c.before;
    EXPECT_EQ(launcher_endpoint_port(buf), c.port) << c.before;
  }
}

TEST(Endpoints, SetPortRefusals) {
  char buf[32] = "10.0.0.1:7777";
  for (int port : {0, -1, 65536}) {
    EXPECT_EQ(launcher_endpoint_set_port(buf, sizeof buf, port), -1);
    EXPECT_STREQ(buf, "10.0.0.1:7777");
  }
  EXPECT_EQ(launcher_endpoint_set_port(nullptr, 32, 7780), -1);
  // The size passed is 3 although the buffer is larger; the call must refuse and leave the text as
  // it was.
  EXPECT_EQ(launcher_endpoint_set_port(buf, 3, 7780), -1);
  EXPECT_STREQ(buf, "10.0.0.1:7777");

  // A host longer than 63 characters is cut to 63.
  char longer[128];
  std::string host(80, 'h');
  // The text is 82 characters in a 128-byte buffer, so the cut comes from the host limit and not
  // from lack of room.
  std::snprintf(longer, sizeof longer, "%s:1", host.c_str());
  EXPECT_EQ(launcher_endpoint_set_port(longer, sizeof longer, 7780), 0);
  EXPECT_EQ(std::string(longer), std::string(63, 'h') + ":7780");

  // A buffer too small for the result keeps the cut text and says so.
  char tiny[8] = "1.2.3.4";
  EXPECT_EQ(launcher_endpoint_set_port(tiny, sizeof tiny, 7780), -1);
  EXPECT_STREQ(tiny, "1.2.3.4");
}

}  // namespace
