// The game session's headless debugging mode driven by a loopback client,
// and the start from a state file, both through the real program run as a
// child process. Every wait is bounded: connects retry a fixed number of
// times, replies have a receive timeout and the child a time limit.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "debug/debug_commands.h"
#include "host/touch_pad.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "tests/session/program_child.h"

namespace fs = std::filesystem;

namespace {

using session_test::slurp;

// The raw text of a JSON field (quotes of a string value removed); "" when
// the field is missing.
std::string field(const std::string& reply, const std::string& key) {
  const std::string needle = "\"" + key + "\":";
  const size_t at = reply.find(needle);
  if (at == std::string::npos) return "";
  size_t b = at + needle.size();
  if (b < reply.size() && reply[b] == '"') {
    const size_t e = reply.find('"', b + 1);
    return e == std::string::npos ? "" : reply.substr(b + 1, e - b - 1);
  }
  size_t e = b;
  while (e < reply.size() && reply[e] != ',' && reply[e] != '}' && reply[e] != ']') ++e;
  return reply.substr(b, e - b);
}

unsigned long long num(const std::string& reply, const std::string& key) {
  const std::string v = field(reply, key);
  EXPECT_FALSE(v.empty()) << key << " missing in " << reply.substr(0, 300);
  return v.empty() ? 0 : std::stoull(v, nullptr, 0);
}

using session_test::Child;
using session_test::Client;
using session_test::free_port;

struct RegionHashes {
  std::string iwram, ewram, vram, pal, oam;
  bool operator==(const RegionHashes&) const = default;
};

RegionHashes hashes_of(const std::string& reply) {
  return {field(reply, "iwram"), field(reply, "ewram"), field(reply, "vram"), field(reply, "pal"), field(reply, "oam")};
}

std::string hex64(uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// Registers r0..r15 and cpsr, as the registers reply gives them.
std::string register_block(const std::string& reply) {
  std::string out;
  for (int i = 0; i < 16; ++i) out += field(reply, "r" + std::to_string(i)) + ",";
  return out + field(reply, "cpsr");
}

const char* const kClearedEnv[] = {
    "GBAKILN_INPUT_RECORD", "GBAKILN_INPUT_REPLAY", "GBAKILN_DEMO_INPUT", "GBAKILN_WRAM_TRACE", "GBAKILN_FORCE_INTERP",
    "GBAKILN_FRAME_PHASE",  "GBAKILN_IWRAM_DUMP",   "GBAKILN_EWRAM_DUMP", "GBAKILN_VRAM_DUMP",  "GBAKILN_PAL_DUMP"};

class SessionTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::path(SESSION_TCP_TMP) / (std::string(info->test_suite_name()) + "_" + info->name());
    old_cwd_ = session_test::enter_fresh_folder(dir_, kClearedEnv);
    // Slices end at frame boundaries, as in the debugging mode.
    setenv("GBAKILN_PRESENT_IN_PLACE", "0", 1);
    platform::ignore_sigpipe();
  }
  void TearDown() override {
    fs::current_path(old_cwd_);
    for (const char* v : kClearedEnv) unsetenv(v);
    unsetenv("GBAKILN_PRESENT_IN_PLACE");
  }

  std::vector<std::string> game_argv(const std::vector<std::string>& extra) const {
    std::vector<std::string> argv = {
        SESSION_TCP_GAME, "--rom", SESSION_TCP_ROM, "--bios", SESSION_TCP_BIOS, "--save", (dir_ / "game.sav").string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
  }

  std::string next_log() { return (dir_ / ("run" + std::to_string(++runs_) + ".log")).string(); }

  // Starts argv plus "--tcp PORT" and connects; a port taken in between is
  // retried on another one.
  bool start_served(std::vector<std::string> argv) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int port = free_port();
      if (port <= 0) continue;
      std::vector<std::string> a = argv;
      a.push_back("--tcp");
      a.push_back(std::to_string(port));
      log_ = next_log();
      child_ = std::make_unique<Child>(a, log_, 120000);
      for (int i = 0; i < 400 && !child_->done(); ++i) {
        const platform::socket_t s = platform::connect_loopback(port);
        if (s != platform::kInvalidSocket) {
          client_ = std::make_unique<Client>(s);
          return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      child_->wait();
      child_.reset();
    }
    return false;
  }

  // Sends quit and waits for the process; its exit code.
  int quit() {
    EXPECT_EQ(client_->cmd("quit"), R"({"ok":true,"bye":true})");
    EXPECT_TRUE(client_->at_eof());
    const platform::ProcessResult r = child_->wait();
    EXPECT_FALSE(r.timed_out);
    client_.reset();
    child_.reset();
    return r.exit_code;
  }

  platform::ProcessResult run(const std::vector<std::string>& argv) {
    log_ = next_log();
    const platform::ProcessResult r = platform::run_process(argv, log_, 120000);
    EXPECT_TRUE(r.started) << r.error;
    EXPECT_FALSE(r.timed_out);
    return r;
  }

  fs::path dir_, old_cwd_;
  std::string log_;
  int runs_ = 0;
  std::unique_ptr<Child> child_;
  std::unique_ptr<Client> client_;
};

// Numbers of a JSON array field, e.g. "drawable":[960,640].
std::vector<double> numbers(const std::string& reply, const std::string& key) {
  std::vector<double> out;
  const size_t at = reply.find("\"" + key + "\":[");
  if (at == std::string::npos) return out;
  std::istringstream in(reply.substr(at + key.size() + 4));
  double v = 0;
  char sep = 0;
  while (in >> v) {
    out.push_back(v);
    if (!(in >> sep) || sep != ',') break;
  }
  return out;
}

// Every "frame":N,...,"synth":S pair of a key_synth page, in order.
std::vector<std::pair<unsigned long long, unsigned>> synth_samples(const std::string& page) {
  std::vector<std::pair<unsigned long long, unsigned>> out;
  for (size_t at = page.find("{\"frame\":"); at != std::string::npos; at = page.find("{\"frame\":", at + 1)) {
    const std::string entry = page.substr(at, page.find('}', at) - at + 1);
    out.emplace_back(num(entry, "frame"), static_cast<unsigned>(num(entry, "synth")));
  }
  return out;
}

TEST_F(SessionTcp, ScriptedTapOnThePadsAButtonReachesTheKeyRegister) {
  ASSERT_TRUE(start_served(game_argv({}))) << slurp(log_);
  Client& c = *client_;
  ASSERT_EQ(field(c.cmd("run_frames", R"("n":3)"), "ok"), "true");

  // Where the pad's A button is on the hub's presentation.
  const std::string status = c.cmd("touch_status");
  const std::vector<double> drawable = numbers(status, "drawable"), rect = numbers(status, "layout"),
                            view = numbers(status, "view");
  ASSERT_EQ(drawable.size(), 2u) << status;
  ASSERT_EQ(rect.size(), 4u);
  gbakiln::PadGeometry g;
  g.drawable_w = static_cast<int32_t>(drawable[0]);
  g.drawable_h = static_cast<int32_t>(drawable[1]);
  g.game_x = static_cast<int32_t>(rect[0]);
  g.game_y = static_cast<int32_t>(rect[1]);
  g.game_w = static_cast<int32_t>(rect[2]);
  g.game_h = static_cast<int32_t>(rect[3]);
  g.view_w = static_cast<int32_t>(view[0]);
  g.view_h = static_cast<int32_t>(view[1]);
  g.px_per_mm = static_cast<float>(std::stod(field(status, "px_per_mm")));
  const gbakiln::PadLayout pad = gbakiln::compute_pad_layout(g, gbakiln::TouchPadState{});
  // A point of A's circle that holds A alone (on this small surface the R
  // shoulder's touch margin reaches over the top of A).
  float x = pad.a_x, y = pad.a_y;
  for (float k = 0; k <= 1.2f && gbakiln::pad_buttons_at(pad, x, y, g.px_per_mm) != gbakiln::kPadA; k += 0.1f)
    y = pad.a_y + k * pad.a_radius;
  ASSERT_EQ(gbakiln::pad_buttons_at(pad, x, y, g.px_per_mm), gbakiln::kPadA);
  char tap[160];
  std::snprintf(tap, sizeof tap, R"("x":%.1f,"y":%.1f,"space":"drawable","hold_frames":4)", x, y);

  const unsigned long long queued_at = num(c.cmd("frame"), "frame");
  EXPECT_EQ(c.cmd("touch_tap", tap), R"({"ok":true,"queued_steps":2})");
  // The script's frame 0 is the next frame: A is down in the key register.
  ASSERT_EQ(field(c.cmd("run_frames", R"("n":1)"), "ok"), "true");
  EXPECT_EQ(field(c.cmd("read_io", R"("addr":"0x130","len":2)"), "data"), "fe03");
  ASSERT_EQ(field(c.cmd("run_frames", R"("n":5)"), "ok"), "true");
  EXPECT_EQ(field(c.cmd("read_io", R"("addr":"0x130","len":2)"), "data"), "ff03");

  // The samples: A held from the script's first frame for its four frames.
  const auto samples = synth_samples(c.cmd("key_synth", "\"since_frame\":" + std::to_string(queued_at)));
  ASSERT_GE(samples.size(), 6u) << c.cmd("key_synth");
  size_t first = 0;
  while (first < samples.size() && samples[first].second == 0x3FF) ++first;
  ASSERT_LT(first + 4, samples.size());
  const unsigned long long f0 = samples[first].first;
  EXPECT_LE(f0, queued_at + 1);
  for (size_t i = first; i < first + 4; ++i) {
    EXPECT_EQ(samples[i].second, 0x3FEu) << samples[i].first;
    EXPECT_EQ(samples[i].first, f0 + (i - first));
  }
  EXPECT_EQ(samples[first + 4].second, 0x3FFu);

  // The hub saw a tap from the debugging service, its up in frame f0 + 4.
  const std::string gestures = c.cmd("touch_gestures");
  EXPECT_EQ(field(gestures, "kind"), "tap") << gestures;
  EXPECT_EQ(field(gestures, "source"), "tcp");
  EXPECT_EQ(num(gestures, "frame"), f0 + 4);
  const std::string events = c.cmd("touch_events");
  EXPECT_EQ(num(events, "total"), 2u) << events;
  EXPECT_EQ(num(events, "frame"), f0);
  // Lines that are not touch commands still reach the service.
  EXPECT_EQ(c.cmd("ping"), R"({"ok":true,"who":"gbakiln_native"})");
  EXPECT_EQ(c.cmd("touch_nothing"), R"({"ok":false,"error":"unknown touch command"})");
  EXPECT_EQ(quit(), 0);
}

TEST_F(SessionTcp, ServiceStepsReadsAndQuits) {
  ASSERT_TRUE(start_served(game_argv({}))) << slurp(log_);
  Client& c = *client_;
  EXPECT_EQ(c.ask("ping"), R"({"ok":true,"who":"gbakiln_native"})");
  EXPECT_EQ(c.cmd("ping"), R"({"ok":true,"who":"gbakiln_native"})");

  const std::string status0 = c.cmd("run_status");
  EXPECT_EQ(field(status0, "run"), "paused") << status0;
  EXPECT_EQ(field(status0, "parked"), "true");
  EXPECT_EQ(num(status0, "frame"), 0u);

  // Steps end at VBlanks: after the first, each adds one frame.
  const std::string first = c.cmd("step");
  EXPECT_EQ(field(first, "ok"), "true") << first;
  const unsigned long long f1 = num(first, "frame");
  EXPECT_EQ(c.cmd("step"), "{\"ok\":true,\"frame\":" + std::to_string(f1 + 1) + "}");
  const unsigned long long vblanks = num(c.cmd("run_status"), "vblank_starts");
  EXPECT_GE(vblanks, 2u);

  // Keys given with run_frames reach the key register.
  EXPECT_EQ(c.cmd("run_frames", R"("n":3,"keyinput":"0x3F6")"),
            "{\"ok\":true,\"frames\":3,\"frame\":" + std::to_string(f1 + 4) + "}");
  EXPECT_EQ(field(c.cmd("read_io", R"("addr":"0x130","len":2)"), "data"), "f603");
  EXPECT_EQ(c.cmd("run_frames", R"("n":1000001)"), R"({"ok":false,"error":"n too large"})");

  // One slice on the service's thread: the slice counter moves by one and
  // the registers reply shows the same program counter.
  const unsigned long long steps_before = num(c.cmd("counters"), "steps");
  const std::string inst = c.cmd("step_inst");
  EXPECT_EQ(field(inst, "ok"), "true") << inst;
  const std::string counters = c.cmd("counters");
  EXPECT_EQ(num(counters, "steps"), steps_before + 1);
  EXPECT_EQ(num(counters, "sync_frames"), num(inst, "frame"));
  EXPECT_GT(num(counters, "irq_entries"), 0u) << counters;
  EXPECT_EQ(num(counters, "swi_entries"), 0u);
  const std::string regs = c.cmd("registers");
  EXPECT_EQ(field(regs, "r15"), field(inst, "pc"));
  EXPECT_EQ(field(regs, "cpsr"), field(inst, "cpsr"));

  // Region reads against the state hash of the same region.
  const std::string pal = c.cmd("read_pal", R"("addr":0,"len":1024)");
  ASSERT_EQ(field(pal, "data").size(), 2048u) << pal.substr(0, 200);
  std::vector<uint8_t> bytes(1024);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<uint8_t>(std::stoul(field(pal, "data").substr(2 * i, 2), nullptr, 16));
  const std::string hash = c.cmd("state_hash");
  EXPECT_EQ(field(hash, "pal"), hex64(gbakiln::debug::cmd::state_hash(bytes.data(), bytes.size())));
  EXPECT_EQ(num(hash, "cycles"), num(c.cmd("counters"), "cycles_elapsed"));
  EXPECT_EQ(c.cmd("read_iwram", R"("addr":"0x7FF0","len":32)"), R"({"ok":false,"error":"out of range"})");
  EXPECT_EQ(field(c.cmd("read_ewram", R"("addr":0,"len":4)"), "data").size(), 8u);

  const std::string shot = c.cmd("screenshot");
  EXPECT_EQ(num(shot, "w"), 240u);
  EXPECT_EQ(num(shot, "h"), 160u);
  EXPECT_EQ(field(shot, "data").size(), 240u * 160u * 3u * 2u);

  EXPECT_EQ(field(c.cmd("runtime_trace"), "ok"), "true");
  EXPECT_EQ(field(c.cmd("irq_cap"), "ok"), "true");
  const std::string audio = c.cmd("audio_samples");
  EXPECT_EQ(field(audio, "ok"), "true") << audio.substr(0, 200);
  EXPECT_GT(num(audio, "samples_generated"), 0u);
  const std::string misses = c.cmd("misses");
  EXPECT_EQ(field(misses, "program"), "TCPBUSY") << misses.substr(0, 300);
  EXPECT_EQ(field(misses, "code"), "KTCP");

  // A free run parks again on pause.
  EXPECT_EQ(c.cmd("resume"), R"({"ok":true,"run":"running"})");
  const std::string paused = c.cmd("pause");
  EXPECT_EQ(field(paused, "run"), "paused") << paused;
  EXPECT_EQ(field(paused, "parked"), "true");

  EXPECT_EQ(quit(), 0) << slurp(log_);
}

TEST_F(SessionTcp, StateSavesSpareTheRunningFilesAndTheBatterySaveIsFlushedWhileServing) {
  // Copies of the images, so that a write over them would show.
  const fs::path rom = dir_ / "game.gba", bios = dir_ / "bios.bin", sav = dir_ / "game.sav";
  fs::copy_file(SESSION_TCP_ROM, rom);
  fs::copy_file(SESSION_TCP_BIOS, bios);
  fs::create_symlink(rom, dir_ / "rom_link.gba");
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // The cartridge names no save chip; the game's settings file does.
  std::ofstream(dir_ / "game.toml") << "[save]\ntype = \"sram\"\n";
  ASSERT_TRUE(start_served({SESSION_TCP_GAME, "--rom", rom.string(), "--bios", bios.string(), "--save", sav.string()}))
      << slurp(log_);

  // The cartridge writes its battery save every frame: the service flushes
  // it on the frame loop's rule, long before quit.
  ASSERT_EQ(field(client_->cmd("run_frames", R"("n":200)"), "ok"), "true");
  ASSERT_TRUE(fs::exists(sav)) << slurp(log_);
  EXPECT_EQ(fs::file_size(sav), 32768u);
  const std::string rom_bytes = slurp(rom), bios_bytes = slurp(bios), sav_bytes = slurp(sav);

  struct Case {
    std::string path;
    std::string message;
  };
  const Case refused[] = {
      {rom.string(), "snapshot: refusing to write over " + rom.string() + ", a file of the running game"},
      {bios.string(), "snapshot: refusing to write over " + bios.string() + ", a file of the running game"},
      {sav.string(), "snapshot: refusing to write over " + sav.string() + ", a file of the running game"},
      {(dir_ / "sub" / ".." / "game.sav").string(),
       "snapshot: refusing to write over " + sav.string() + ", a file of the running game"},
      {(dir_ / "rom_link.gba").string(),
       "snapshot: refusing to write over " + rom.string() + ", a file of the running game"},
      {(dir_ / "folder").string(),
       "snapshot: refusing to write " + (dir_ / "folder").string() + ": is a folder, not a file"},
      {(dir_ / "fifo").string(),
       "snapshot: refusing to write " + (dir_ / "fifo").string() + ": is a FIFO, not a regular file"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.path);
    std::string escaped;
    gbakiln::debug::cmd::append_escaped(escaped, c.path);
    std::string msg;
    gbakiln::debug::cmd::append_escaped(msg, c.message);
    EXPECT_EQ(client_->cmd("savestate_save", "\"path\":\"" + escaped + "\""),
              "{\"ok\":false,\"error\":\"" + msg + "\"}");
  }
  // Loads of what is no state file are refused at once, the service goes on.
  for (const fs::path& p : {dir_ / "folder", dir_ / "fifo"}) {
    SCOPED_TRACE(p.string());
    const std::string reply = client_->cmd("savestate_load", "\"path\":\"" + p.string() + "\"");
    EXPECT_EQ(field(reply, "ok"), "false") << reply;
    EXPECT_NE(reply.find("snapshot: cannot open for read: " + p.string() + ": is a "), std::string::npos) << reply;
  }
  // Anywhere else the developer asked is written.
  const std::string state = (dir_ / "elsewhere.state").string();
  EXPECT_EQ(field(client_->cmd("savestate_save", "\"path\":\"" + state + "\""), "ok"), "true");
  EXPECT_TRUE(fs::exists(state));
  EXPECT_EQ(field(client_->cmd("run_frames", R"("n":1)"), "ok"), "true") << "the service keeps serving";

  EXPECT_EQ(slurp(rom), rom_bytes);
  EXPECT_EQ(slurp(bios), bios_bytes);
  EXPECT_EQ(slurp(sav).size(), sav_bytes.size());
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
  EXPECT_EQ(quit(), 0) << slurp(log_);
}

// Every command of the service that takes a path, against the files a
// client must never get at: the running program and the files beside it
// (ROM, BIOS, battery save, the remembered-path files), any other file,
// folders and FIFOs, links to each, a dangling link and paths through "..".
// Each is refused or, for a path where nothing is, writes only a new file.
TEST_F(SessionTcp, PathCommandsRefuseHostilePathsAndChangeNothing) {
  // The program runs from this folder, so the remembered-path files beside
  // it are the real ones.
  const fs::path program = dir_ / "game_program", rom = dir_ / "game.gba", bios = dir_ / "bios.bin",
                 sav = dir_ / "game.sav";
  fs::copy_file(SESSION_TCP_GAME, program);
  fs::permissions(program, fs::perms::owner_all);
  fs::copy_file(SESSION_TCP_ROM, rom);
  fs::copy_file(SESSION_TCP_BIOS, bios);
  std::ofstream(sav, std::ios::binary) << std::string(32768, '\xff');
  std::ofstream(dir_ / "rom.cfg") << rom.string() << "\n";
  std::ofstream(dir_ / "bios.cfg") << bios.string() << "\n";
  std::ofstream(dir_ / "notes.txt") << "a developer's notes\n";
  fs::create_directory(dir_ / "folder");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  std::ofstream(dir_ / "game.toml") << "[save]\ntype = \"sram\"\n";
  const std::vector<std::string> targets = {"game_program", "game.gba",  "bios.bin", "game.sav", "rom.cfg",
                                            "bios.cfg",     "notes.txt", "folder",   "fifo"};
  for (const std::string& t : targets) fs::create_symlink(dir_ / t, dir_ / ("link_" + t));
  fs::create_symlink(dir_ / "gone" / "x.state", dir_ / "dangling");
  const std::string up = "../" + dir_.filename().string() + "/";

  std::vector<std::string> hostile;
  for (const std::string& t : targets) {
    hostile.push_back((dir_ / t).string());
    hostile.push_back((dir_ / ("link_" + t)).string());
  }
  for (const char* p :
       {"dangling", "folder/../rom.cfg", "folder/../game_program", "link_folder/../bios.cfg", "notes.txt/.."}) {
    hostile.push_back((dir_ / p).string());
  }
  hostile.push_back(up + "notes.txt");
  hostile.push_back(up + "game.sav");
  hostile.push_back("rom.cfg");  // relative to the program's folder

  // Fingerprints are recorded, so a fingerprint save has something to write.
  setenv("GBAKILN_INSN_TRACE", "1", 1);
  const bool started =
      start_served({program.string(), "--rom", rom.string(), "--bios", bios.string(), "--save", sav.string()});
  unsetenv("GBAKILN_INSN_TRACE");
  ASSERT_TRUE(started) << slurp(log_);
  ASSERT_EQ(field(client_->cmd("run_frames", R"("n":2)"), "ok"), "true");

  // Every file as it is (the guest stays parked from here on, so its battery
  // save is not flushed either).
  auto picture = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const auto st = fs::symlink_status(e.path());
      std::string what = e.path().filename().string() + "=";
      if (fs::is_symlink(st)) {
        what += "link:" + fs::read_symlink(e.path()).string();
      } else if (fs::is_regular_file(st)) {
        what += e.path().extension() == ".log" ? "log" : slurp(e.path());
      } else {
        what += fs::is_directory(st) ? "folder" : "other";
      }
      out.push_back(what);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::vector<std::string> before = picture();

  for (const char* command : {"savestate_save", "fp_save", "savestate_load"}) {
    for (const std::string& p : hostile) {
      SCOPED_TRACE(std::string(command) + " " + p);
      std::string escaped;
      gbakiln::debug::cmd::append_escaped(escaped, p);
      const std::string reply = client_->cmd(command, "\"path\":\"" + escaped + "\"");
      EXPECT_EQ(field(reply, "ok"), "false") << reply;
      EXPECT_FALSE(field(reply, "error").empty()) << reply;
    }
  }
  EXPECT_EQ(picture(), before);

  // Where nothing is yet, both saves write a new file; saved again there,
  // each replaces only its own kind of file.
  const std::string state = (dir_ / "folder" / ".." / "new.state").string();
  const std::string fp = (dir_ / "new.fp").string();
  EXPECT_EQ(field(client_->cmd("savestate_save", "\"path\":\"" + state + "\""), "ok"), "true");
  const std::string fp_reply = client_->cmd("fp_save", "\"path\":\"" + fp + "\"");
  EXPECT_EQ(field(fp_reply, "ok"), "true") << fp_reply;
  EXPECT_GT(num(fp_reply, "count"), 0u);
  EXPECT_EQ(slurp(dir_ / "new.state").substr(0, 4), "GBAS");
  EXPECT_EQ(slurp(fp).substr(0, 4), "GFP1");
  EXPECT_EQ(field(client_->cmd("savestate_save", "\"path\":\"" + state + "\""), "ok"), "true");
  EXPECT_EQ(field(client_->cmd("fp_save", "\"path\":\"" + fp + "\""), "ok"), "true");
  EXPECT_EQ(field(client_->cmd("savestate_save", "\"path\":\"" + fp + "\""), "ok"), "false");
  EXPECT_EQ(field(client_->cmd("fp_save", "\"path\":\"" + state + "\""), "ok"), "false");
  EXPECT_EQ(slurp(fp).substr(0, 4), "GFP1");
  EXPECT_EQ(slurp(dir_ / "new.state").substr(0, 4), "GBAS");
  fs::remove(dir_ / "new.state");
  fs::remove(fp);
  EXPECT_EQ(picture(), before);
  EXPECT_EQ(quit(), 0) << slurp(log_);
}

// A path command that writes no file answers an error: a fingerprint save
// with nothing recorded, and a path holding an escaped NUL (whose file would
// be the part before it).
TEST_F(SessionTcp, PathCommandsThatWriteNothingAnswerAnError) {
  ASSERT_TRUE(start_served(game_argv({}))) << slurp(log_);
  ASSERT_EQ(field(client_->cmd("run_frames", R"("n":2)"), "ok"), "true");
  const std::string fp = (dir_ / "ring.fp").string();
  const std::string reply = client_->cmd("fp_save", "\"path\":\"" + fp + "\"");
  EXPECT_EQ(field(reply, "ok"), "false") << reply;
  EXPECT_NE(field(reply, "error").find("no file written"), std::string::npos) << reply;
  EXPECT_FALSE(fs::exists(fp));
  const std::string cut = (dir_ / "cut.state").string();
  for (const char* command : {"savestate_save", "fp_save", "savestate_load"}) {
    SCOPED_TRACE(command);
    const std::string r = client_->cmd(command, "\"path\":\"" + cut + "\\u0000.txt\"");
    EXPECT_EQ(r, R"({"ok":false,"error":"path holds a NUL character"})");
    EXPECT_FALSE(fs::exists(cut));
  }
  EXPECT_EQ(quit(), 0) << slurp(log_);
}

TEST_F(SessionTcp, SavedStateLoadsBackAndContinuesIdentically) {
  ASSERT_TRUE(start_served(game_argv({}))) << slurp(log_);
  Client& c = *client_;
  ASSERT_EQ(field(c.cmd("run_frames", R"("n":5)"), "ok"), "true");
  const std::string state = (dir_ / "mid.state").string();
  // Saved while running freely: the save parks the guest first.
  EXPECT_EQ(c.cmd("resume"), R"({"ok":true,"run":"running"})");
  EXPECT_EQ(c.cmd("savestate_save", "\"path\":\"" + state + "\""), "{\"ok\":true,\"saved\":\"" + state + "\"}");
  EXPECT_EQ(slurp(state).substr(0, 4), "GBAS");
  const std::string at_save = c.cmd("registers");
  const unsigned long long frame_at_save = num(c.cmd("frame"), "frame");
  const RegionHashes saved = hashes_of(c.cmd("state_hash"));

  ASSERT_EQ(field(c.cmd("run_frames", R"("n":4)"), "ok"), "true");
  const RegionHashes after_a = hashes_of(c.cmd("state_hash"));
  const std::string regs_a = register_block(c.cmd("registers"));
  ASSERT_NE(after_a, saved);

  EXPECT_EQ(c.cmd("savestate_load", "\"path\":\"" + state + "\""),
            "{\"ok\":true,\"pc\":" + field(at_save, "r15") + ",\"frame\":" + std::to_string(frame_at_save) + "}");
  EXPECT_EQ(hashes_of(c.cmd("state_hash")), saved);
  EXPECT_EQ(num(c.cmd("counters"), "cycles_elapsed"), 0u);
  EXPECT_EQ(register_block(c.cmd("registers")), register_block(at_save));
  ASSERT_EQ(field(c.cmd("run_frames", R"("n":4)"), "ok"), "true");
  EXPECT_EQ(hashes_of(c.cmd("state_hash")), after_a);
  EXPECT_EQ(register_block(c.cmd("registers")), regs_a);

  // Loads that fail leave the machine as it was.
  const std::string before = c.cmd("state_hash");
  const std::string missing = (dir_ / "missing.state").string();
  EXPECT_EQ(c.cmd("savestate_load", "\"path\":\"" + missing + "\""),
            "{\"ok\":false,\"error\":\"snapshot: cannot open for read: " + missing + ": No such file or directory\"}");
  const std::string junk = (dir_ / "junk.state").string();
  std::ofstream(junk) << "not a machine state";
  EXPECT_EQ(c.cmd("savestate_load", "\"path\":\"" + junk + "\""),
            R"x({"ok":false,"error":"snapshot: bad magic (not a GBAS file)"})x");
  EXPECT_EQ(c.cmd("savestate_load"), R"({"ok":false,"error":"missing path"})");
  EXPECT_EQ(c.cmd("state_hash"), before);
  EXPECT_EQ(quit(), 0) << slurp(log_);
}

// "--load-state" starts from the state and runs exactly as the session it
// was saved from went on slice by slice.
TEST_F(SessionTcp, LoadStateOptionContinuesTheSavedRun) {
  constexpr unsigned kFrames = 6;
  ASSERT_TRUE(start_served(game_argv({}))) << slurp(log_);
  Client& c = *client_;
  ASSERT_EQ(field(c.cmd("run_frames", R"("n":4)"), "ok"), "true");
  const std::string state = (dir_ / "start.state").string();
  ASSERT_EQ(field(c.cmd("savestate_save", "\"path\":\"" + state + "\""), "ok"), "true");
  const std::string at_save = c.cmd("registers");
  const unsigned long long start = num(c.cmd("frame"), "frame");
  // The run the state was taken from goes on the same way.
  std::string original;
  for (int i = 0; i < 200000; ++i) {
    original = c.cmd("step_inst");
    if (field(original, "ok") != "true" || num(original, "frame") - start >= kFrames) break;
  }
  ASSERT_EQ(num(original, "frame"), start + kFrames);
  const std::string original_hash = c.cmd("state_hash");
  EXPECT_EQ(quit(), 0) << slurp(log_);

  // A fresh session loads the state over the service and goes on slice by
  // slice, as the windowless loop does: it meets what the saving run met.
  ASSERT_TRUE(start_served(game_argv({}))) << slurp(log_);
  ASSERT_EQ(field(client_->cmd("savestate_load", "\"path\":\"" + state + "\""), "ok"), "true");
  std::string inst;
  for (int i = 0; i < 200000; ++i) {
    inst = client_->cmd("step_inst");
    if (field(inst, "ok") != "true" || num(inst, "frame") - start >= kFrames) break;
  }
  ASSERT_EQ(num(inst, "frame"), start + kFrames);
  const std::string hash = client_->cmd("state_hash");
  const std::string steps = field(client_->cmd("counters"), "steps");
  EXPECT_EQ(quit(), 0) << slurp(log_);
  EXPECT_EQ(field(inst, "pc"), field(original, "pc"));
  for (const char* key : {"iwram", "ewram", "vram", "pal", "oam"})
    EXPECT_EQ(field(hash, key), field(original_hash, key)) << key;

  setenv("GBAKILN_IWRAM_DUMP", (dir_ / "iwram.bin").c_str(), 1);
  setenv("GBAKILN_EWRAM_DUMP", (dir_ / "ewram.bin").c_str(), 1);
  setenv("GBAKILN_VRAM_DUMP", (dir_ / "vram.bin").c_str(), 1);
  const platform::ProcessResult r =
      run(game_argv({"--load-state", state, "--frames", std::to_string(kFrames), "--save", (dir_ / "b.sav").string()}));
  const std::string log = slurp(log_);
  ASSERT_EQ(r.exit_code, 0) << log;
  char line[256];
  std::snprintf(line, sizeof line, "savestate_loaded path=\"%s\" pc=0x%08llx frame=%llu\n", state.c_str(),
                std::stoull(field(at_save, "r15")), start);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find("bios_boot="), std::string::npos);
  char pc[32];
  std::snprintf(pc, sizeof pc, "final_pc=0x%08llx ", std::stoull(field(inst, "pc")));
  EXPECT_NE(log.find(pc), std::string::npos) << log;
  EXPECT_NE(log.find(" steps=" + steps + " "), std::string::npos) << log;
  EXPECT_NE(log.find(" ppu_frames=" + std::to_string(start + kFrames) + " "), std::string::npos) << log;
  const struct {
    const char* file;
    const char* key;
  } regions[] = {{"iwram.bin", "iwram"}, {"ewram.bin", "ewram"}, {"vram.bin", "vram"}};
  for (const auto& region : regions) {
    const std::string bytes = slurp(dir_ / region.file);
    ASSERT_FALSE(bytes.empty()) << region.file;
    EXPECT_EQ(hex64(gbakiln::debug::cmd::state_hash(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())),
              field(hash, region.key))
        << region.key;
  }
  // The debugging mode starts from the same state; its exit writes the
  // same memory images as the windowless run.
  ASSERT_TRUE(start_served(game_argv({"--load-state", state}))) << slurp(log_);
  EXPECT_EQ(num(client_->cmd("frame"), "frame"), start);
  EXPECT_EQ(register_block(client_->cmd("registers")), register_block(at_save));
  const std::string iwram_at_start = field(client_->cmd("read_iwram", R"("addr":0,"len":32768)"), "data");
  EXPECT_EQ(quit(), 0) << slurp(log_);
  const std::string dumped = slurp(dir_ / "iwram.bin");
  ASSERT_EQ(dumped.size() * 2, iwram_at_start.size());
  std::string dumped_hex;
  for (unsigned char b : dumped) {
    char h[3];
    std::snprintf(h, sizeof h, "%02x", b);
    dumped_hex += h;
  }
  EXPECT_EQ(dumped_hex, iwram_at_start);
}

// Edits the sections of a saved state file in place: fn gets each tag and
// payload.
void edit_state(const fs::path& file, const std::function<void(const std::string&, std::string&)>& fn) {
  std::string b = slurp(file);
  size_t pos = 52;
  auto u32 = [&](size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
  };
  while (pos + 8 <= b.size()) {
    const std::string tag = b.substr(pos, 4);
    const uint32_t len = u32(pos + 4);
    std::string payload = b.substr(pos + 8, len);
    fn(tag, payload);
    b.replace(pos + 8, len, payload);
    pos += 8 + len;
  }
  std::ofstream(file, std::ios::binary | std::ios::trunc) << b;
}

void put_word(std::string& p, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[at + i] = static_cast<char>(v >> (8 * i));
}

TEST_F(SessionTcp, StateThatRunsIntoADeadEndStopsTheRunNotTheProcess) {
  // A real state, then one whose CPU resumes in work RAM on an instruction
  // the interpreter cannot execute: it passes the load checks and fails once
  // it runs. The cartridge's SRAM is written every frame: the state holds
  // a save not yet flushed.
  std::ofstream(dir_ / "game.toml") << "[save]\ntype = \"sram\"\n";
  ASSERT_TRUE(start_served(game_argv({}))) << slurp(log_);
  ASSERT_EQ(field(client_->cmd("run_frames", R"("n":30)"), "ok"), "true");
  const fs::path good = dir_ / "good.state", bad = dir_ / "bad.state";
  ASSERT_EQ(field(client_->cmd("savestate_save", "\"path\":\"" + good.string() + "\""), "ok"), "true");
  EXPECT_EQ(quit(), 0) << slurp(log_);
  fs::copy_file(good, bad);
  edit_state(bad, [](const std::string& tag, std::string& payload) {
    if (tag == "CPU0") {
      put_word(payload, 15 * 4, 0x03007000u);  // pc
      put_word(payload, 16 * 4, 0x0000001Fu);  // system mode, ARM state, interrupts on
    } else if (tag == "BUS0") {
      for (uint32_t i = 0; i < 16; ++i) put_word(payload, 0x40000 + 0x7000 + 4 * i, 0xE7F000F0u);  // undefined
    }
  });

  // The windowless run ends with a message and exit code 1, not a signal,
  // and leaves no battery save behind: its contents came with the state.
  const fs::path sav = dir_ / "dead.sav";
  const platform::ProcessResult r =
      run(game_argv({"--load-state", bad.string(), "--frames", "120", "--save", sav.string()}));
  const std::string log = slurp(log_);
  EXPECT_EQ(r.exit_code, 1) << log;
  EXPECT_NE(
      log.find("[gbakiln:runtime] guest stopped: the interpreter cannot execute the instruction at pc=0x03007000"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("battery save not written"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(sav));

  // Over the service the load succeeds, the run that follows fails, and the
  // service goes on: a good state brings the machine back.
  ASSERT_TRUE(start_served(game_argv({"--save", sav.string()}))) << slurp(log_);
  EXPECT_EQ(field(client_->cmd("savestate_load", "\"path\":\"" + bad.string() + "\""), "ok"), "true");
  EXPECT_EQ(field(client_->cmd("run_frames", R"("n":5)"), "ok"), "false");
  EXPECT_EQ(field(client_->cmd("run_frames", R"("n":1)"), "ok"), "false") << "stopped until a state is loaded";
  EXPECT_EQ(client_->cmd("ping"), R"({"ok":true,"who":"gbakiln_native"})");
  EXPECT_EQ(field(client_->cmd("savestate_load", "\"path\":\"" + good.string() + "\""), "ok"), "true");
  EXPECT_EQ(field(client_->cmd("run_frames", R"("n":5)"), "ok"), "true");
  EXPECT_EQ(quit(), 0) << slurp(log_);
}

// A state of another save chip than the cartridge's is refused at the start
// and over the service, and the player's battery save stays as it was (its
// chip was not swapped for the state's, so nothing of another size is
// written over it).
TEST_F(SessionTcp, StateOfAnotherSaveChipIsRefusedAndTheBatterySaveKept) {
  struct Case {
    const char* name;
    const char* state_toml;
    const char* run_toml;
    size_t save_bytes;
    bool other_flash_id;  // the state's Flash answers with other ID bytes
    const char* chips;    // the message's tail
  };
  const Case cases[] = {
      {"Flash over SRAM", "type = \"flash1m\"", "type = \"sram\"", 32768, false,
       "(Flash of 131072 bytes, ID C2/09) is not the cartridge's (SRAM of 32768 bytes)"},
      {"EEPROM of 8 KiB over 512 bytes", "type = \"eeprom\"\nsize = 8192", "type = \"eeprom\"\nsize = 512", 512, false,
       "(EEPROM of 8192 bytes) is not the cartridge's (EEPROM of 512 bytes)"},
      {"Flash with another ID", "type = \"flash512\"", "type = \"flash512\"", 65536, true,
       "(Flash of 65536 bytes, ID BF/1C) is not the cartridge's (Flash of 65536 bytes, ID C2/1C)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path state = dir_ / "chip.state", sav = dir_ / "player.sav";
    fs::remove(sav);
    std::ofstream(dir_ / "game.toml", std::ios::trunc) << "[save]\n" << c.state_toml << "\n";
    ASSERT_TRUE(start_served(game_argv({"--save", (dir_ / "other.sav").string()}))) << slurp(log_);
    ASSERT_EQ(field(client_->cmd("run_frames", R"("n":10)"), "ok"), "true");
    ASSERT_EQ(field(client_->cmd("savestate_save", "\"path\":\"" + state.string() + "\""), "ok"), "true");
    EXPECT_EQ(quit(), 0) << slurp(log_);
    if (c.other_flash_id) {
      edit_state(state, [](const std::string& tag, std::string& payload) {
        if (tag != "SAV0") return;
        const uint32_t bits = uint32_t(uint8_t(payload[8210])) | uint32_t(uint8_t(payload[8211])) << 8;
        payload[8214 + bits + 22] = static_cast<char>(0xBF);  // manufacturer byte
      });
    }

    std::ofstream(dir_ / "game.toml", std::ios::trunc) << "[save]\n" << c.run_toml << "\n";
    const std::string player(c.save_bytes, '\x5A');
    std::ofstream(sav, std::ios::binary) << player;
    const std::string refusal = std::string("snapshot: SAV0 section rejected: the state's save chip ") + c.chips;
    const platform::ProcessResult r =
        run(game_argv({"--load-state", state.string(), "--frames", "10", "--save", sav.string()}));
    EXPECT_EQ(r.exit_code, 1) << slurp(log_);
    EXPECT_NE(slurp(log_).find(refusal), std::string::npos) << slurp(log_);
    EXPECT_EQ(slurp(sav), player);

    ASSERT_TRUE(start_served(game_argv({"--save", sav.string()}))) << slurp(log_);
    EXPECT_EQ(client_->cmd("savestate_load", "\"path\":\"" + state.string() + "\""),
              "{\"ok\":false,\"error\":\"" + refusal + "\"}");
    EXPECT_EQ(quit(), 0) << slurp(log_);
    EXPECT_EQ(slurp(sav), player);
  }
}

// A state whose interrupt handler (code in work RAM that clears the I bit
// and spins, never acknowledging VBlank) makes interrupts nest without end
// passes every load check: the run stops at the nesting limit with its
// message and the trace dump, exit code 1, and no battery save written from
// it; over the service the run fails and the service goes on.
TEST_F(SessionTcp, StateThatNestsInterruptsWithoutEndStopsTheRun) {
  std::ofstream(dir_ / "game.toml") << "[save]\ntype = \"sram\"\n";
  ASSERT_TRUE(start_served(game_argv({}))) << slurp(log_);
  ASSERT_EQ(field(client_->cmd("run_frames", R"("n":30)"), "ok"), "true");
  const fs::path good = dir_ / "good.state", bad = dir_ / "storm.state";
  ASSERT_EQ(field(client_->cmd("savestate_save", "\"path\":\"" + good.string() + "\""), "ok"), "true");
  EXPECT_EQ(quit(), 0) << slurp(log_);
  fs::copy_file(good, bad);
  edit_state(bad, [](const std::string& tag, std::string& payload) {
    if (tag != "BUS0") return;
    put_word(payload, 0x20000, 0xE321F012u);           // 0x02020000: msr cpsr_c, #0x12
    put_word(payload, 0x20004, 0xEAFFFFFEu);           // b .
    put_word(payload, 0x40000 + 0x7FFC, 0x02020000u);  // the handler the BIOS calls
  });

  const fs::path sav = dir_ / "storm.sav";
  const platform::ProcessResult r =
      run(game_argv({"--load-state", bad.string(), "--frames", "120", "--save", sav.string()}));
  const std::string log = slurp(log_);
  EXPECT_EQ(r.exit_code, 1) << log;
  const size_t at = log.find("runtime_irq: nesting depth ");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_NE(log.find("runtime_trace: last ", at), std::string::npos) << log;
  EXPECT_NE(log.find("[gbakiln:runtime] guest stopped: interrupts nested ", at), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(sav));

  ASSERT_TRUE(start_served(game_argv({"--save", sav.string()}))) << slurp(log_);
  EXPECT_EQ(field(client_->cmd("savestate_load", "\"path\":\"" + bad.string() + "\""), "ok"), "true");
  EXPECT_EQ(field(client_->cmd("run_frames", R"("n":5)"), "ok"), "false");
  EXPECT_EQ(client_->cmd("ping"), R"({"ok":true,"who":"gbakiln_native"})");
  EXPECT_EQ(field(client_->cmd("savestate_load", "\"path\":\"" + good.string() + "\""), "ok"), "true");
  EXPECT_EQ(field(client_->cmd("run_frames", R"("n":5)"), "ok"), "true");
  EXPECT_EQ(quit(), 0) << slurp(log_);
}

TEST_F(SessionTcp, BadStateFileEndsTheStartWithTheContainersMessage) {
  const std::string junk = (dir_ / "junk.state").string();
  std::ofstream(junk) << "GBAX and more";
  std::string header(52, '\0');
  header.replace(0, 4, "GBAS");
  header[4] = 7;  // version 7
  const std::string future = (dir_ / "future.state").string();
  std::ofstream(future, std::ios::binary) << header;
  const std::string missing = (dir_ / "missing.state").string();
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {junk, "snapshot: bad magic (not a GBAS file)"},
      {future, "snapshot: version mismatch (file v7, runtime v2)"},
      {missing, "snapshot: cannot open for read: " + missing + ": No such file or directory"},
  };
  for (const auto& k : cases) {
    const platform::ProcessResult r = run(game_argv({"--load-state", k.path, "--frames", "2"}));
    const std::string log = slurp(log_);
    EXPECT_EQ(r.exit_code, 1) << log;
    EXPECT_NE(log.find("[gbakiln:runtime] --load-state \"" + k.path + "\" failed: " + k.message + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("final_pc="), std::string::npos) << log;
  }
  // The debugging mode loads its start state before it serves.
  const platform::ProcessResult r = run(game_argv({"--load-state", junk, "--tcp", "1"}));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(slurp(log_).find("--load-state \"" + junk + "\" failed: snapshot: bad magic"), std::string::npos)
      << slurp(log_);
  EXPECT_EQ(slurp(log_).find("listening"), std::string::npos) << slurp(log_);
}

#ifdef SESSION_TCP_PROGRAM
// The program itself over the cartridge it is built from: served, stepped
// and ended by quit; its own state starts it, one of another cartridge is
// refused.
TEST_F(SessionTcp, ProgramServesOverItsCartridge) {
  const std::vector<std::string> argv = {SESSION_TCP_PROGRAM, "--rom",  SESSION_TCP_PROGRAM_ROM,  "--bios",
                                         SESSION_TCP_BIOS,    "--save", (dir_ / "p.sav").string()};
  ASSERT_TRUE(start_served(argv)) << slurp(log_);
  Client& c = *client_;
  EXPECT_EQ(c.ask("ping"), R"({"ok":true,"who":"gbakiln_native"})");
  ASSERT_EQ(field(c.cmd("run_frames", R"("n":3,"keyinput":"0x3FE")"), "ok"), "true");
  EXPECT_EQ(field(c.cmd("read_io", R"("addr":"0x130","len":2)"), "data"), "fe03");
  const std::string status = c.cmd("run_status");
  EXPECT_EQ(field(status, "parked"), "true") << status;
  EXPECT_GE(num(status, "vblank_starts"), 3u);
  const std::string own = (dir_ / "own.state").string();
  ASSERT_EQ(field(c.cmd("savestate_save", "\"path\":\"" + own + "\""), "ok"), "true");
  EXPECT_EQ(quit(), 0) << slurp(log_);

  // A state of the busy cartridge does not belong to this ROM.
  ASSERT_TRUE(start_served(game_argv({})));
  const std::string other = (dir_ / "other.state").string();
  ASSERT_EQ(field(client_->cmd("savestate_save", "\"path\":\"" + other + "\""), "ok"), "true");
  EXPECT_EQ(quit(), 0);
  std::vector<std::string> bad = argv;
  bad.insert(bad.end(), {"--no-window", "--frames", "1", "--load-state", other});
  EXPECT_EQ(run(bad).exit_code, 1);
  EXPECT_NE(slurp(log_).find("[gbakiln:runtime] --load-state \"" + other +
                             "\" failed: snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)\n"),
            std::string::npos)
      << slurp(log_);
  std::vector<std::string> good = argv;
  good.insert(good.end(), {"--no-window", "--frames", "1", "--load-state", own});
  EXPECT_EQ(run(good).exit_code, 0) << slurp(log_);
}
#endif

}  // namespace
