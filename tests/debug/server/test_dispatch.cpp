/*
 * Exercises the debug server's request handling in-process, without a socket: a request line goes
 * in through ask() and the JSON reply text is compared, mostly character by character. The
 * argument readers and reply writers are checked alone first, then command selection and run
 * control, then the queries that read memory, picture, audio and trace state. A FakeMachine
 * supplies the emulator parts, and a Context decides which of them a command can reach, so leaving
 * a member unset tests the refusal path. Some state lives in process-wide runtime globals (break
 * address, cycle count, trace switch, interrupt log), so tests that touch these set them first,
 * put them back or allow for earlier contents.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "debug/debug_commands.h"
#include "debug/json.h"
#include "fake_machine.h"

using gbakiln::debug::TcpDebugServer;
namespace cmd = gbakiln::debug::cmd;

namespace {

// Builds the expected refusal reply. The message is pasted in unescaped, so it suits only texts
// without quotes, backslashes or control characters; expectations that contain those are written
// out in full.
std::string err(const char* m) { return std::string("{\"ok\":false,\"error\":\"") + m + "\"}"; }

// The reader takes the longest run of digits and ignores what follows, so 12abc gives 12 and 1e3
// gives 1. Quoted numbers and 0x prefixes count as numbers, while a minus sign or a bare 0x is
// refused. Overflow wraps modulo 2^64: 18446744073709551617 is 2^64 + 1 and reads as 1.
TEST(DebugArgs, ExtractUint) {
  struct Case {
    const char* line;
    bool ok;
    uint64_t value;
  } cases[] = {
      {R"({"n":123})", true, 123},   {R"({"n": 123})", true, 123},
      {R"({"n":"123"})", true, 123}, {R"({"n":0x7B})", true, 123},
      {R"({"n":0X7b})", true, 123},  {R"({"n":12abc})", true, 12},
      {R"({"n":1e3})", true, 1},     {R"({"n":-1})", false, 0},
      {R"({"n":0x})", false, 0},     {R"({"n":abc})", false, 0},
      {R"({"n":)", false, 0},        {R"({"m":5})", false, 0},
      {R"({"n"})", false, 0},        {R"({"n":18446744073709551617})", true, 1},  // wraps
      {R"({"n":	5})", false, 0},                                                  // a tab is not skipped
  };
  for (const auto& c : cases) {
    // A start value that no row expects shows that a failed read leaves the caller's variable
    // alone, so callers can preload a default.
    uint64_t v = 999;
    // The key is passed with its quotes, as it stands in the line.
    EXPECT_EQ(cmd::extract_uint(c.line, "\"n\"", v), c.ok) << c.line;
    EXPECT_EQ(v, c.ok ? c.value : 999u) << c.line;
  }
}

TEST(DebugArgs, ExtractString) {
  struct Case {
    const char* line;
    bool ok;
    const char* text;
  } cases[] = {
      {R"({"path":"a.sav"})", true, "a.sav"},
      {R"({"path":  "C:\\x\\y"})", true, "C:\\x\\y"},
      {R"({"path":"q\"uote"})", true, "q\"uote"},
      {R"({"path":"a\nb"})", true, "a\nb"},
      {R"({"path":"\u0041\u00e9"})", true, "A\xc3\xa9"},
      {R"({"path":"\ud83d\ude00.sav"})", true, "\xf0\x9f\x98\x80.sav"},
      {R"({"path":"\/tmp\tx"})", true, "/tmp\tx"},
      {R"({"path":"bad\q"})", false, ""},
      {R"({"path":"\u12G4"})", false, ""},
      {R"({"path":"\u12"})", false, ""},
      {R"({"path":""})", true, ""},
      {R"({"path":"open)", false, ""},
      {R"({"path":"ends\)", false, ""},
      {R"({"path":5})", false, ""},
      {R"({"other":"x"})", false, ""},
  };
  for (const auto& c : cases) {
    // An empty path is a successful read that yields "", so the start text is what tells it apart
    // from a failure, which must leave the output as it was.
    std::string out = "untouched";
    EXPECT_EQ(cmd::extract_string(c.line, "\"path\"", out), c.ok) << c.line;
    EXPECT_EQ(out, c.ok ? c.text : "untouched") << c.line;
  }
}

TEST(DebugArgs, HexAndErrors) {
  std::string r = "x";
  const uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  // The hex writer appends with its own quotes and keeps what is already in the string, here the
  // x. Zero bytes still give a pair of quotes, so the member stays valid JSON.
  cmd::json_emit_hex(r, bytes, 4);
  EXPECT_EQ(r, "x\"000fa5ff\"");
  r.clear();
  cmd::json_emit_hex(r, bytes, 0);
  EXPECT_EQ(r, "\"\"");
  // Unlike the hex writer, emit_error replaces the old contents: the "" left by the previous call
  // is gone from the result.
  cmd::emit_error(r, "a\"b\\c");
  EXPECT_EQ(r, "{\"ok\":false,\"error\":\"a\\\"b\\\\c\"}");
  // Control bytes never reach the reply raw, so it stays one valid JSON line.
  cmd::emit_error(r, "tab\there\nline\x01\x1f");
  EXPECT_EQ(r, "{\"ok\":false,\"error\":\"tab\\there\\nline\\u0001\\u001f\"}");
  // Reading the reply back with the project's own parser shows that the escaping loses nothing:
  // the control bytes return unchanged.
  gbakiln::json::Value v;
  std::string err;
  EXPECT_TRUE(gbakiln::json::parse(r, v, err)) << err;
  EXPECT_EQ(v.str("error", ""), "tab\there\nline\x01\x1f");
}

// Replies that depend on nothing but which members are wired.
TEST(DebugDispatch, FixedRepliesAndMissingMembers) {
  FakeMachine m;
  TcpDebugServer::Context none = m.bare();
  // With nothing wired, commands fall into two groups. Those that need a member refuse by naming
  // it, while ping, frame, counters, continue and pause still answer, with unwired counters
  // reported as 0. Rows such as set_break_pc, symbol and cyc_anchor show argument errors that
  // appear without any machine part. A bare word works as a command for ping, but case and leading
  // spaces must match exactly.
  struct Case {
    const char* line;
    std::string reply;
  } cases[] = {
      {"ping", R"({"ok":true,"who":"gbakiln_native"})"},
      {R"({"cmd":"ping"})", R"({"ok":true,"who":"gbakiln_native"})"},
      {"PING", err("unknown command")},
      {" ping", err("unknown command")},
      {"", err("unknown command")},
      {R"({"cmd":"frame"})", R"({"ok":true,"frame":0})"},
      {R"({"cmd":"step","frame":1})", err("step callback not wired")},
      {R"({"cmd":"step","frame":1,"x":"emu_y"})", err("step callback not wired")},
      {R"({"cmd":"run_frames","n":1})", err("step callback not wired")},
      {R"({"cmd":"step_to_vblank"})", err("step callback not wired")},
      {R"({"cmd":"step_inst"})", err("step_inst callback not wired")},
      {R"({"cmd":"continue"})", R"({"ok":true,"run":"running"})"},
      {R"({"cmd":"resume"})", R"({"ok":true,"run":"running"})"},
      {R"({"cmd":"pause"})", R"({"ok":true,"run":"paused"})"},
      {R"({"cmd":"run_status"})", R"({"ok":false,"error":"no run_status"})"},
      {R"({"cmd":"read_oam","addr":0,"len":1})", err("bus unavailable")},
      {R"({"cmd":"read_pal","addr":0,"len":1})", err("bus unavailable")},
      {R"({"cmd":"read_vram","addr":0,"len":1})", err("bus unavailable")},
      {R"({"cmd":"read_iwram","addr":0,"len":1})", err("bus unavailable")},
      {R"({"cmd":"read_ewram","addr":0,"len":1})", err("bus unavailable")},
      {R"({"cmd":"read_io","addr":0,"len":1})", err("bus unavailable")},
      {R"({"cmd":"matrix_state"})", err("bus unavailable")},
      {R"({"cmd":"m4a_dump"})", err("bus unavailable")},
      {R"({"cmd":"m4a_detect"})", err("bus unavailable")},
      {R"({"cmd":"set_keyinput","value":1})", err("bus unavailable")},
      {R"({"cmd":"set_break_pc"})", err("missing value")},
      {R"({"cmd":"symbol"})", err("missing addr")},
      {R"({"cmd":"ppu_state"})", err("ppu unavailable")},
      {R"({"cmd":"screenshot"})", err("ppu unavailable")},
      {R"({"cmd":"audio_samples"})", err("bus unavailable")},
      {R"({"cmd":"audio_cap"})", err("bus unavailable")},
      {R"({"cmd":"audio_state"})", err("bus unavailable")},
      {R"({"cmd":"audio_trace"})", err("bus unavailable")},
      {R"({"cmd":"runtime_trace"})", err("runtime trace unavailable")},
      {R"({"cmd":"cyc_anchor","count":3})", err("missing pc")},
      {R"({"cmd":"state_hash"})", err("bus unavailable")},
      {R"({"cmd":"registers"})", err("cpu unavailable")},
      {R"({"cmd":"counters"})",
       R"({"ok":true,"steps":0,"irq_entries":0,"swi_entries":0,"halt_steps":0,"vblank_irqs_raised":0,"cycles_elapsed":0,"last_step_cycles":0,"sync_frames":0})"},
      {R"({"cmd":"misses"})", err("misses_query callback not wired")},
      {R"({"cmd":"savestate_save"})", err("savestate_save callback not wired")},
      {R"({"cmd":"fp_save","path":"f"})", err("fp_save callback not wired (insn fingerprinting unavailable)")},
      {R"({"cmd":"savestate_load","path":"f"})", err("savestate_load callback not wired")},
      {R"({"cmd":"bogus"})", err("unknown command")},
  };
  for (const auto& c : cases) EXPECT_EQ(ask(none, c.line), c.reply) << c.line;

  // Only the bus: the picture commands still need the picture unit.
  TcpDebugServer::Context bus_only;
  bus_only.bus = m.bus;
  EXPECT_EQ(ask(bus_only, R"({"cmd":"ppu_state"})"), err("ppu unavailable"));
  // A picture unit alone is not enough for a screenshot, and the refusal still reads "ppu
  // unavailable", so that text does not prove that ppu is the null member.
  TcpDebugServer::Context ppu_only;
  ppu_only.ppu = m.ppu;
  EXPECT_EQ(ask(ppu_only, R"({"cmd":"screenshot"})"), err("ppu unavailable"));
}

// A request names its command by the text of its own "cmd" member and
// nothing else: a command's name elsewhere in the line (as a value, a
// member name, nested deeper or inside a text) chooses nothing.
TEST(DebugDispatch, CommandIsTheCmdMemberExactly) {
  FakeMachine m;
  TcpDebugServer::Context c = m.full();
  const std::string ping = R"({"ok":true,"who":"gbakiln_native"})";
  const std::string frame = R"({"ok":true,"frame":0})";
  struct Case {
    const char* line;
    std::string reply;
  } cases[] = {
      // Merely containing "quit" quits nothing.
      {R"({"cmd":"ping","note":"quit"})", ping},
      {R"({"note":"quit","cmd":"ping"})", ping},
      {R"({"quit":true,"cmd":"frame"})", frame},
      {R"({"x":"quit"})", err("unknown command")},
      {R"("quit")", err("unknown command")},
      {"quit", err("unknown command")},
      {R"({"args":{"cmd":"quit"},"cmd":"ping"})", ping},
      {R"({"args":{"cmd":"quit"}})", err("unknown command")},
      {R"({"list":["quit",{"cmd":"quit"}],"cmd":"frame"})", frame},
      {R"({"note":""cmd":"quit""})", err("unknown command")},
      {R"({"cmd":"quit ","x":1})", err("unknown command")},
      {R"({"cmd":"QUIT"})", err("unknown command")},
      {R"({"cmd":"quit","cmd":"ping"})", err("unknown command")},
      {R"({"cmd":["quit"]})", err("unknown command")},
      {R"({"op":"ping"})", err("unknown command")},
      {R"([{"cmd":"quit"}])", err("unknown command")},
      {R"({"a":1 "cmd":"quit"})", err("unknown command")},
      {R"({"cmd":"frame_x"})", err("unknown command")},
      {R"({"cmd":"run_frames_now","n":1})", err("unknown command")},
      // Loose member values before the command are skipped as the
      // arguments are read: hex, digits with letters, spaces.
      {R"({"n":0x3FE,"cmd":"frame"})", frame},
      {R"({"n":12abc,"cmd":"frame"})", frame},
      {R"(  { "cmd" : "frame" }  )", frame},
      {"{\"cmd\":\"fr\\u0061me\"}", frame},
      {R"({"cmd":"frame","x":"emu_y"})", frame},
      {R"({"cmd":"step_inst","x":"step"})", R"({"ok":true,"pc":273,"frame":0,"cycles":0,"cycles_elapsed":0)"
                                            R"(,"r0":256,"r1":257,"r2":258,"r3":259,"r4":260,"r5":261,"r6":262)"
                                            R"(,"r7":263,"r8":264,"r9":265,"r10":266,"r11":267,"r12":268,"r13":269)"
                                            R"(,"r14":270,"cpsr":1610612767})"},
  };
  for (const auto& cs : cases) {
    // Declared per row, so a flag raised by one line can't be blamed on the next.
    bool quit = false;
    EXPECT_EQ(ask(c, cs.line, &quit), cs.reply) << cs.line;
    EXPECT_FALSE(quit) << cs.line;
  }
  // The positive case: with cmd as a real member, even after another one, the same word does raise
  // the flag.
  bool quit = false;
  EXPECT_EQ(ask(c, R"({"n":1,"cmd":"quit"})", &quit), R"({"ok":true,"bye":true})");
  EXPECT_TRUE(quit);
}

TEST(DebugDispatch, QuitAndExtension) {
  FakeMachine m;
  TcpDebugServer::Context c = m.bare();
  bool quit = false;
  EXPECT_EQ(ask(c, R"({"cmd":"quit"})", &quit), R"({"ok":true,"bye":true})");
  EXPECT_TRUE(quit);

  std::string seen;
  // The hook records what it was given and claims only lines containing touch_. Returning true
  // means its reply is final; returning false hands the line on to the built-in commands.
  c.extension = [&](const std::string& line, std::string& reply) {
    seen = line;
    if (line.find("touch_") == std::string::npos) return false;
    reply = R"({"ok":true,"touch":1})";
    return true;
  };
  // The flag is still true from the quit request above, so the check below also shows that an
  // ordinary request clears it.
  EXPECT_EQ(ask(c, R"({"cmd":"touch_tap","x":"quit"})", &quit), R"({"ok":true,"touch":1})");
  EXPECT_FALSE(quit);
  EXPECT_EQ(seen, R"({"cmd":"touch_tap","x":"quit"})");
  // ping is built in, yet the hook sees it too: the extension is offered the raw line even for
  // commands the server knows itself.
  EXPECT_EQ(ask(c, "ping"), R"({"ok":true,"who":"gbakiln_native"})");
  EXPECT_EQ(seen, "ping");
}

// Checks the limit, the early stop and the counts in the reply. One million frames is the largest
// accepted n. A value of -1 is reported as missing, because the number reader does not take a
// sign.
TEST(DebugDispatch, RunFrames) {
  struct Case {
    // calls counts attempts, not completed frames: when the third step fails, the reply says 2
    // frames but the callback has run 3 times.
    const char* line;
    int fail_at;
    std::string reply;
    int calls;
  } cases[] = {
      {R"({"cmd":"run_frames","n":0})", 0, R"({"ok":true,"frames":0,"frame":0})", 0},
      {R"({"cmd":"run_frames","n":"5"})", 0, R"({"ok":true,"frames":5,"frame":5})", 5},
      {R"({"cmd":"run_frames","n":10})", 3, R"({"ok":false,"frames":2,"frame":2})", 3},
      {R"({"cmd":"run_frames","n":1000001})", 0, err("n too large"), 0},
      {R"({"cmd":"run_frames","n":-1})", 0, err("missing n"), 0},
      {R"({"cmd":"run_frames"})", 0, err("missing n"), 0},
  };
  for (const auto& c : cases) {
    // A new machine per row keeps frame numbers and call counts starting at 0.
    FakeMachine m;
    m.step_fail_at = c.fail_at;
    EXPECT_EQ(ask(m.full(), c.line), c.reply) << c.line;
    EXPECT_EQ(m.step_calls, c.calls) << c.line;
  }
  FakeMachine m;
  // The upper bound itself must run to the end; 1000001 in the table above is the first value
  // refused.
  EXPECT_EQ(ask(m.full(), R"({"cmd":"run_frames","n":1000000})"), R"({"ok":true,"frames":1000000,"frame":1000000})");
}

TEST(DebugDispatch, KeysAndBreakAddress) {
  FakeMachine m;
  auto c = m.full();
  // The keyinput argument is applied as part of the run request. The key register is active low,
  // so 0x3FE is all ten bits set but the lowest, meaning one button held.
  EXPECT_EQ(ask(c, R"({"cmd":"run_frames","n":1,"keyinput":0x3FE})"), R"({"ok":true,"frames":1,"frame":1})");
  EXPECT_EQ(m.bus->io.host_keys, 0x3FE);
  // Only the ten key bits are kept: 0x7FD & 0x3FF is 0x3FD.
  EXPECT_EQ(ask(c, R"({"cmd":"set_keyinput","value":0x7FD})"), R"({"ok":true})");
  EXPECT_EQ(m.bus->io.host_keys, 0x3FD);
  EXPECT_EQ(ask(c, R"({"cmd":"set_keyinput"})"), err("missing value"));

  // keyinput without a bus fails before any step.
  auto nobus = m.full();
  nobus.bus = nullptr;
  // Taken as a baseline because the same machine has already stepped once above; the refused
  // request must not add to it.
  int before = m.step_calls;
  EXPECT_EQ(ask(nobus, R"({"cmd":"run_frames","n":3,"keyinput":1})"), err("bus unavailable"));
  EXPECT_EQ(m.step_calls, before);

  EXPECT_EQ(ask(c, R"({"cmd":"set_break_pc","value":4429185228})"), R"({"ok":true})");  // 2^32 + 0x080000CC
  EXPECT_EQ(g_runtime_break_pc, 0x080000CCu);
  // Zero is an accepted value, distinct from the missing argument. It also puts the global back so
  // that no break address outlives this test.
  EXPECT_EQ(ask(c, R"({"cmd":"set_break_pc","value":0})"), R"({"ok":true})");
  EXPECT_EQ(g_runtime_break_pc, 0u);
}

TEST(DebugDispatch, StepsAndRegisters) {
  FakeMachine m;
  auto c = m.full();
  // Without a frame argument, step advances one frame. step_to_vblank goes through the same step
  // callback, as the count of 2 below shows.
  EXPECT_EQ(ask(c, R"({"cmd":"step"})"), R"({"ok":true,"frame":1})");
  EXPECT_EQ(ask(c, R"({"cmd":"step_to_vblank"})"), R"({"ok":true,"frame":2})");
  EXPECT_EQ(m.step_calls, 2);

  m.wire_counters(c);
  // Must follow wire_counters, which gives this counter the 17 seen in the Counters test. The new
  // value shows up in the reply because the context holds a pointer to the counter, not a copy.
  m.sync = 9;
  std::string expect = R"({"ok":true,"pc":273,"frame":9,"cycles":18,"cycles_elapsed":16)";
  // r0 to r14 hold 0x100 + i, so r0 prints 256 and r14 prints 270. The program counter has its own
  // pc member and is not repeated as r15.
  for (int i = 0; i < 15; ++i) expect += ",\"r" + std::to_string(i) + "\":" + std::to_string(0x100 + i);
  expect += ",\"cpsr\":1610612767}";
  EXPECT_EQ(ask(c, R"({"cmd":"step_inst"})"), expect);
  EXPECT_EQ(m.step_inst_calls, 1);
  EXPECT_EQ(m.step_calls, 2);  // never taken for step

  // A second context over the same machine, made without wire_counters, so both cycle members fall
  // back to 0.
  auto nocpu = m.full();
  nocpu.cpu = nullptr;
  nocpu.sync_frames = nullptr;  // the picture unit's counter is next
  m.ppu->frame = 33;
  // With no register source at all, pc is 0 and the r and cpsr members are left out, but the step
  // still succeeds.
  EXPECT_EQ(ask(nocpu, R"({"cmd":"step_inst"})"), R"({"ok":true,"pc":0,"frame":33,"cycles":0,"cycles_elapsed":0})");

  // The fallback register file with its flags composed into a status word.
  armv4t::CPUState fb{};
  for (int i = 0; i < 16; ++i) fb.r[i] = static_cast<uint32_t>(i * 3);
  fb.cpsr.n = 1;
  fb.cpsr.c = 1;
  fb.cpsr.t = 1;
  fb.cpsr.i = 1;
  fb.cpsr.mode = 0x12;
  // Used because cpu is null in this context. The pointer refers to a local, so fb has to outlive
  // the request below.
  nocpu.fallback_cpu = &fb;
  std::string regs = "{\"ok\":true";
  for (int i = 0; i < 16; ++i) regs += ",\"r" + std::to_string(i) + "\":" + std::to_string(i * 3);
  regs += ",\"cpsr\":" + std::to_string(0x80000000u | 0x20000000u | 0x80u | 0x20u | 0x12u) + "}";
  EXPECT_EQ(ask(nocpu, R"({"cmd":"registers"})"), regs);
}

TEST(DebugDispatch, RunControlCallbacks) {
  FakeMachine m;
  auto c = m.full();
  int resumed = 0, paused = 0;
  c.resume = [&] { ++resumed; };
  c.pause = [&] { ++paused; };
  EXPECT_EQ(ask(c, R"({"cmd":"continue"})"), R"({"ok":true,"run":"running"})");
  // Once a run_status callback is wired, pause reports its answer, the same "x" as the query
  // below, in place of the fixed "paused" of a bare context. continue keeps its fixed "running".
  EXPECT_EQ(ask(c, R"({"cmd":"pause"})"), R"({"ok":true,"run":"x"})");
  EXPECT_EQ(ask(c, R"({"cmd":"run_status"})"), R"({"ok":true,"run":"x"})");
  EXPECT_EQ(ask(c, R"({"cmd":"misses"})"), R"({"ok":true,"misses":[1]})");
  EXPECT_EQ(resumed, 1);
  EXPECT_EQ(paused, 1);
}

TEST(DebugDispatch, SaveStatesAndFingerprints) {
  FakeMachine m;
  auto c = m.full();
  // The path is decoded for the callback and escaped again for the reply. The callback gets single
  // backslashes and plain quotes, as the comparison with saved_paths shows.
  EXPECT_EQ(ask(c, R"({"cmd":"savestate_save","path":"C:\\saves\\a \"1\".gbas"})"),
            R"({"ok":true,"saved":"C:\\saves\\a \"1\".gbas"})");
  ASSERT_EQ(m.saved_paths.size(), 1u);
  EXPECT_EQ(m.saved_paths[0], "C:\\saves\\a \"1\".gbas");
  // A raw tab in the path is echoed escaped.
  EXPECT_EQ(ask(c, "{\"cmd\":\"savestate_save\",\"path\":\"a\tb\"}"), R"({"ok":true,"saved":"a\tb"})");
  ASSERT_EQ(m.saved_paths.size(), 2u);
  EXPECT_EQ(m.saved_paths[1], "a\tb");
  // Drops the tab path again, so the size check further down can expect exactly one saved path and
  // notice any refused request that still reached the callback.
  m.saved_paths.pop_back();
  // An empty path is treated like an absent one, although the string reader itself accepts "".
  EXPECT_EQ(ask(c, R"({"cmd":"savestate_save","path":""})"), err("missing path"));
  EXPECT_EQ(ask(c, R"({"cmd":"savestate_load"})"), err("missing path"));
  EXPECT_EQ(ask(c, R"({"cmd":"fp_save","path":""})"), err("missing path"));
  // An escaped NUL would end the file's name short of the path the reply
  // names: every path command refuses it before its callback runs.
  for (const char* cmd : {"savestate_save", "savestate_load", "fp_save"}) {
    const std::string line = std::string(R"({"cmd":")") + cmd + R"(","path":"a.state\u0000.txt"})";
    EXPECT_EQ(ask(c, line), err("path holds a NUL character")) << cmd;
  }
  // The counts come from the callbacks, so they prove that the refusals happened before any save
  // or load was attempted.
  EXPECT_EQ(m.saved_paths.size(), 1u);
  EXPECT_TRUE(m.loaded_paths.empty());
  EXPECT_EQ(ask(c, R"({"cmd":"fp_save","path":"fp.bin"})"), R"({"ok":true,"count":42})");

  // After a load the reply reports where the machine now stands: pc 271 is 0x10F, next in line
  // after r14's 0x10E, and the frame is the number set here.
  m.frames = 7;
  EXPECT_EQ(ask(c, R"({"cmd":"savestate_load","path":"s"})"), R"({"ok":true,"pc":271,"frame":7})");

  // A failing callback that leaves no message gives the generic "<command> failed" text.
  m.save_ok = false;
  EXPECT_EQ(ask(c, R"({"cmd":"savestate_save","path":"s"})"), err("savestate_save failed"));
  EXPECT_EQ(ask(c, R"({"cmd":"savestate_load","path":"s"})"), err("savestate_load failed"));
  // A message from the callback replaces the generic text, and it is escaped because it may quote
  // a path.
  m.save_error = "cannot open \"D:\\x\"";
  EXPECT_EQ(ask(c, R"({"cmd":"savestate_save","path":"s"})"), R"({"ok":false,"error":"cannot open \"D:\\x\""})");
}

TEST(DebugQueries, MemoryRegions) {
  FakeMachine m;
  auto c = m.full();
  // The first 16 bytes carry a pattern, and the last byte of the region gets its own mark, so both
  // edges of the range check can be read back.
  for (int i = 0; i < 16; ++i) m.bus->iwram[i] = static_cast<uint8_t>(0xA0 + i);
  m.bus->iwram[0x7FFF] = 0x5A;
  m.bus->oam[0x3FF] = 0x11;
  const std::string first16 = R"("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf")";
  // addr may be a full bus address or an offset from the region's start, and base in the reply is
  // the full address either way. A read may end exactly at the region's end: offset 0x7FF0 with 17
  // bytes reaches 0x8001 and fails, while zero bytes at offset 0x8000 pass. The row with len 2^64
  // - 1 matters because a plain sum of address and length would wrap round to 0x02FFFFFF and look
  // small.
  struct Case {
    const char* line;
    std::string reply;
  } cases[] = {
      {R"({"cmd":"read_iwram","addr":50331648,"len":16})",
       R"({"ok":true,"base":50331648,"len":16,"data":)" + first16 + "}"},
      {R"({"cmd":"read_iwram","addr":0,"len":16})", R"({"ok":true,"base":50331648,"len":16,"data":)" + first16 + "}"},
      {R"({"cmd":"read_iwram","addr":0x03007FFF,"len":1})", R"({"ok":true,"base":50364415,"len":1,"data":"5a"})"},
      {R"({"cmd":"read_iwram","addr":0x03007FF0,"len":17})", err("out of range")},
      {R"({"cmd":"read_iwram","addr":0x03008000,"len":0})", R"({"ok":true,"base":50364416,"len":0,"data":""})"},
      {R"({"cmd":"read_iwram","addr":0x03000000,"len":18446744073709551615})", err("out of range")},
      {R"({"cmd":"read_iwram","addr":0x03000001,"len":32768})", err("out of range")},
      {R"({"cmd":"read_iwram","addr":1})", err("missing addr/len")},
      {R"({"cmd":"read_ewram","addr":0x03000000,"len":1})", err("out of range")},
      {R"({"cmd":"read_oam","addr":0x070003FF,"len":1})", R"({"ok":true,"base":117441535,"len":1,"data":"11"})"},
      {R"({"cmd":"read_io","addr":1023,"len":1})", R"({"ok":true,"base":67109887,"len":1,"data":"00"})"},
      {R"({"cmd":"read_io","addr":1024,"len":0})", R"({"ok":true,"base":67109888,"len":0,"data":""})"},
      {R"({"cmd":"read_io","addr":0,"len":1025})", err("out of range")},
      {R"({"cmd":"read_io","len":1})", err("missing addr/len")},
  };
  for (const auto& cs : cases) EXPECT_EQ(ask(c, cs.line), cs.reply) << cs.line;

  // VCOUNT comes from the picture unit, not the register image.
  m.ppu->vcount = 77;
  // Zero in the register image would print as 00, so the expected 4d (77) can come only from the
  // picture unit.
  m.bus->io.regs[6] = 0;
  EXPECT_EQ(ask(c, R"({"cmd":"read_io","addr":0x04000006,"len":1})"),
            R"({"ok":true,"base":67108870,"len":1,"data":"4d"})");

  // A whole EWRAM read is one reply of about half a megabyte.
  std::string big = ask(c, R"({"cmd":"read_ewram","addr":0x02000000,"len":262144})");
  // Two hex digits per byte, plus 3 for the opening quote, the closing quote and the closing
  // brace.
  EXPECT_EQ(big.size(), std::string(R"({"ok":true,"base":33554432,"len":262144,"data":)").size() + 2 * 262144 + 3);
}

TEST(DebugQueries, StateHash) {
  FakeMachine m;
  auto c = m.full();
  g_runtime_cycles = 1000;
  std::string a = ask(c, R"({"cmd":"state_hash"})");
  // Asking twice gives the same text, so the query does not disturb the state it measures.
  EXPECT_EQ(a, ask(c, R"({"cmd":"state_hash"})"));
  // Reference values computed here independently of the handler.
  auto fnv = [](const uint8_t* p, size_t n) {
    uint64_t h = 0x14650FB0739D0383ull;
    for (size_t i = 0; i < n; ++i) {
      h ^= p[i];
      h *= 0x100000001B3ull;
    }
    return h;
  };
  // Sixteen hex digits and the terminator. The %016llx format pads with zeros, so a digest with a
  // small top part keeps its full width.
  char iw[17];
  std::snprintf(iw, sizeof iw, "%016llx", static_cast<unsigned long long>(fnv(m.bus->iwram, 0x8000)));
  EXPECT_NE(a.find(std::string("\"iwram\":\"") + iw + "\""), std::string::npos) << a;
  EXPECT_EQ(a.rfind("{\"ok\":true,\"cycles\":1000,", 0), 0u) << a;

  // Cuts one "key":value piece out of a reply, up to the next comma or brace, and gives an empty
  // string when the key is absent. Two replies can then be compared member by member.
  auto member = [](const std::string& r, const char* key) {
    size_t at = r.find(std::string("\"") + key + "\":");
    return at == std::string::npos ? std::string() : r.substr(at, r.find_first_of(",}", at) - at);
  };
  // One flipped bit in OAM must change the oam digest and the combined hash, and leave the other
  // regions' digests as they were.
  m.bus->oam[5] ^= 1;
  std::string b = ask(c, R"({"cmd":"state_hash"})");
  for (const char* k : {"iwram", "ewram", "vram", "pal", "cycles"}) EXPECT_EQ(member(a, k), member(b, k)) << k;
  EXPECT_NE(member(a, "oam"), member(b, "oam"));
  EXPECT_NE(member(a, "hash"), member(b, "hash"));
  // Memory is untouched here, so the change in the combined hash shows that it covers the cycle
  // count as well as the regions.
  g_runtime_cycles = 2000;
  std::string d = ask(c, R"({"cmd":"state_hash"})");
  EXPECT_EQ(member(b, "oam"), member(d, "oam"));
  EXPECT_NE(member(b, "hash"), member(d, "hash"));
  EXPECT_NE(member(b, "cycles"), member(d, "cycles"));
  // The cycle count is a process-wide global, so it is put back for the tests that follow.
  g_runtime_cycles = 0;
}

TEST(DebugQueries, PictureAndMapper) {
  FakeMachine m;
  auto c = m.full();
  // 32-bit reference point from two halves; signed registers not extended.
  m.bus->io.regs[0x28] = 0x34;
  // Bytes 0x28 to 0x2B are little-endian and give 0x0FFF1234, printed as 268374580. The pair at
  // 0x20 gives 0xFF00, printed as 65280 and not as -256.
  m.bus->io.regs[0x29] = 0x12;
  m.bus->io.regs[0x2A] = 0xFF;
  m.bus->io.regs[0x2B] = 0x0F;
  m.bus->io.regs[0x20] = 0x00;
  m.bus->io.regs[0x21] = 0xFF;
  std::string s = ask(c, R"({"cmd":"ppu_state"})");
  EXPECT_NE(s.find(",\"bg2x\":268374580,"), std::string::npos) << s;
  EXPECT_NE(s.find(",\"bg2pa\":65280,"), std::string::npos) << s;
  EXPECT_NE(s.find("\"bg3vofs\":0,\"bg2pa\""), std::string::npos) << s;
  EXPECT_EQ(s.rfind("{\"ok\":true,\"frame\":0,\"dispcnt\":", 0), 0u) << s;

  const std::string head = R"({"ok":true,"w":240,"h":160,"data":")";
  // Marks the stored frame as current, so the screenshot returns the 0xAB bytes written below
  // instead of drawing a new picture.
  m.ppu->latched = true;
  std::memset(m.ppu->latched_framebuffer.get(), 0xAB, 240 * 160 * 3);
  std::string shot = ask(c, R"({"cmd":"screenshot"})");
  // Three bytes per pixel make six hex digits; the 2 is the closing quote and brace.
  ASSERT_EQ(shot.size(), head.size() + 240 * 160 * 6 + 2);
  EXPECT_EQ(shot.substr(0, head.size() + 6), head + "ababab");
  // A margin change clears the latch: the frame is rendered at the new size.
  m.ppu->set_view_margins(8, 8, 0, 0);
  std::string wide = ask(c, R"({"cmd":"screenshot"})");
  EXPECT_EQ(wide.rfind(R"({"ok":true,"w":256,"h":160,"data":")", 0), 0u);
  // head can be reused for the length because 256 has as many digits as 240. The new width is 240
  // plus 8 on each side.
  EXPECT_EQ(wide.size(), head.size() + 256 * 160 * 6 + 2);

  // The reply uses other words for these fields: source becomes physical, dest becomes virtual,
  // length becomes size and remap_count becomes commands. Marking only the last page shows that
  // all 16 mappings are listed in order.
  m.bus->matrix.enabled = true;
  m.bus->matrix.command = 0x11;
  m.bus->matrix.source = 0x1000;
  m.bus->matrix.dest = 0x2000;
  m.bus->matrix.length = 0x200;
  m.bus->matrix.remap_count = 3;
  m.bus->matrix.pages[15] = 9;
  EXPECT_EQ(
      ask(c, R"({"cmd":"matrix_state"})"),
      R"({"ok":true,"active":true,"command":17,"physical":4096,"virtual":8192,"size":512,"commands":3,"mappings":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,9]})");
  EXPECT_EQ(ask(c, R"({"cmd":"m4a_detect"})"), R"({"ok":true,"sigs":[]})");
  // No sound driver pointer in work RAM: the driver's own "not live" reply.
  EXPECT_EQ(ask(c, R"({"cmd":"m4a_dump"})"),
            R"({"ok":true,"live":false,"reason":"SoundInfo ptr 0x00000000 out of RAM","sound_info":0})");
  // The address is echoed with its full 64-bit value, 2^32 + 1. A lookup without a match gives
  // null names and zero offsets, not an error.
  EXPECT_EQ(ask(c, R"({"cmd":"symbol","addr":0x100000001})"),
            R"({"ok":true,"addr":4294967297,"name":null,"offset":0,"data_name":null,"data_offset":0})");
}

TEST(DebugQueries, Counters) {
  FakeMachine m;
  auto c = m.full();
  // Each counter gets its own value from 11 to 18, so two swapped members would show up in the
  // reply.
  m.wire_counters(c);
  EXPECT_EQ(
      ask(c, R"({"cmd":"counters"})"),
      R"({"ok":true,"steps":11,"irq_entries":12,"swi_entries":13,"halt_steps":14,"vblank_irqs_raised":15,"cycles_elapsed":16,"last_step_cycles":18,"sync_frames":17})");
}

TEST(DebugQueries, TraceCounts) {
  FakeMachine m;
  auto c = m.full();
  std::vector<uint32_t> asked;
  // Records the capacity it is asked for and returns at most two entries. For a capacity of 0 it
  // insists on a null buffer: anything else returns 999, which would spoil the empty reply
  // expected further down.
  c.trace_copy = [&](RuntimeTraceEntry* out, uint32_t cap) -> uint32_t {
    asked.push_back(cap);
    if (cap == 0) return out == nullptr ? 0 : 999;
    uint32_t k = cap < 2 ? cap : 2;
    for (uint32_t i = 0; i < k; ++i) {
      out[i] = RuntimeTraceEntry{};
      out[i].seq = 7 + i;
      out[i].r14 = 99;
    }
    return k;
  };
  // With no argument the capacity is 128, and requests are capped at 4096. When both max and count
  // are given, max decides.
  struct Case {
    const char* line;
    uint32_t cap;
  } cases[] = {
      {R"({"cmd":"runtime_trace"})", 128},
      {R"({"cmd":"runtime_trace","max":10000})", 4096},
      {R"({"cmd":"runtime_trace","max":3,"count":9})", 3},
      {R"({"cmd":"runtime_trace","count":9})", 9},
  };
  for (const auto& cs : cases) {
    asked.clear();
    std::string r = ask(c, cs.line);
    // One request must mean one copy call. The reply's count is then the number of entries
    // returned, 2, and not the capacity asked for.
    ASSERT_EQ(asked.size(), 1u) << cs.line;
    EXPECT_EQ(asked[0], cs.cap) << cs.line;
    EXPECT_NE(r.find("\"count\":2,\"entries\":[{\"seq\":7,"), std::string::npos) << r;
    EXPECT_NE(r.find("\"r14\":99}]}"), std::string::npos) << r;
  }
  // The enabled member mirrors this global, so it is set explicitly instead of relying on what ran
  // before.
  g_runtime_trace_enabled = 0;
  EXPECT_EQ(ask(c, R"({"cmd":"runtime_trace","max":0})"), R"({"ok":true,"enabled":false,"count":0,"entries":[]})");

  // Rings that are off answer empty lists.
  EXPECT_EQ(ask(c, R"({"cmd":"cyc_anchor","pc":0x08000000,"hits":5})"),
            R"({"ok":true,"pc":134217728,"armed":0,"fp_count":0,"count":0,"cyc":[]})");
  // Fewer interrupts than asked for: all of them, oldest first.
  uint32_t before = runtime_irq_log_count();
  runtime_irq_log_record(1, 0x08000100, 0x1F);
  runtime_irq_log_record(4, 0x08000200, 0x3F);
  // Here count decides and max does not limit the result, the reverse of runtime_trace: both
  // entries come back despite max being 1.
  std::string irq = ask(c, R"({"cmd":"irq_cap","count":3,"max":1})");
  if (before == 0) {
    EXPECT_EQ(irq.rfind(R"({"ok":true,"total":2,"count":2,"entries":[{"cycle":)", 0), 0u) << irq;
  }
  EXPECT_NE(irq.find(R"("src":1,"ret":134217984,"cpsr":31,"from_halt":0},{"cycle":)"), std::string::npos) << irq;
  EXPECT_NE(irq.find(R"("src":4,"ret":134218240,"cpsr":63,"from_halt":0}]})"), std::string::npos) << irq;
  EXPECT_NE(ask(c, R"({"cmd":"irq_cap","count":1})").find(R"("count":1,"entries":[{"cycle":)"), std::string::npos);
  // A start past the end of an empty ring is echoed as first, with no entries.
  std::string mmio = ask(c, R"({"cmd":"mmio_cap","start":5})");
  EXPECT_EQ(mmio, R"({"ok":true,"enabled":false,"total":0,"oldest":0,"first":5,"count":0,"entries":[]})");
}

TEST(DebugQueries, Audio) {
  FakeMachine m;
  auto c = m.full();
  std::string st = ask(c, R"({"cmd":"audio_state"})");
  EXPECT_EQ(
      st.rfind(
          R"({"ok":true,"rate":32768,"samples_generated":0,"soundbias":512,"cycles_per_sample":512,"samples_per_event":2,)",
          0),
      0u)
      << st;
  EXPECT_NE(
      st.find(
          R"("fifo_a":{"write":0,"read":0,"count":0,"shift_word":0,"bytes_remaining":0,"samples":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})"),
      std::string::npos)
      << st;
  EXPECT_NE(st.find(R"(,"dma2":{"next_source":0,"next_dest":0,"runs":0,"words":0}})"), std::string::npos) << st;

  // Output ring with known samples: drained once, never twice.
  auto& a = m.bus->audio;
  // Sample i holds i - 2, so the first three are -2, -1 and 0. As little-endian 16-bit values they
  // print as feff, ffff and 0000.
  for (int i = 0; i < 300; ++i) a.ring[static_cast<size_t>(i)] = static_cast<int16_t>(i - 2);
  a.ring_read = 0;
  a.ring_write = 300;
  // Asking for zero samples must consume nothing: the next request still begins at -2.
  EXPECT_EQ(ask(c, R"({"cmd":"audio_samples","count":0})"),
            R"({"ok":true,"rate":32768,"count":0,"samples_generated":0,"data":""})");
  EXPECT_EQ(ask(c, R"({"cmd":"audio_samples","samples":3})"),
            R"({"ok":true,"rate":32768,"count":3,"samples_generated":0,"data":"feffffff0000"})");
  // max wins over count, so one sample is returned, and its value 1 shows that reading resumes
  // after the three already taken.
  EXPECT_EQ(ask(c, R"({"cmd":"audio_samples","max":1,"count":50})"),
            R"({"ok":true,"rate":32768,"count":1,"samples_generated":0,"data":"0100"})");
  // An oversized request is cut to what is left: 300 - 3 - 1 = 296.
  std::string rest = ask(c, R"({"cmd":"audio_samples","count":100000})");
  EXPECT_NE(rest.find("\"count\":296,"), std::string::npos) << rest.substr(0, 80);

  // Capture ring: 100 records generated.
  for (int i = 0; i < 100; ++i) {
    a.capture[static_cast<size_t>(i)].mixed = static_cast<int16_t>(i);
    a.capture[static_cast<size_t>(i)].direct_b = -1;
  }
  a.samples_generated = 100;
  std::string cap = ask(c, R"({"cmd":"audio_cap"})");
  EXPECT_EQ(cap.rfind(R"({"ok":true,"rate":32768,"count":100,"first":0,"head":100,"oldest":0,"mixed":"00000100)", 0),
            0u)
      << cap.substr(0, 120);
  EXPECT_NE(cap.find(R"("direct_b":"ffffffff)"), std::string::npos);
  // Records 98 and 99 print as 6200 and 6300, low byte first. The channels that were not filled
  // read as zeros.
  EXPECT_EQ(
      ask(c, R"({"cmd":"audio_cap","count":2,"start":98})"),
      R"({"ok":true,"rate":32768,"count":2,"first":98,"head":100,"oldest":0,"mixed":"62006300","ch1":"00000000","ch2":"00000000","ch3":"00000000","ch4":"00000000","direct_a":"00000000","direct_b":"ffffffff"})");
  // Without a start, the window is the last count records before head, so zero records put first
  // at head itself.
  EXPECT_EQ(
      ask(c, R"({"cmd":"audio_cap","count":0})"),
      R"({"ok":true,"rate":32768,"count":0,"first":100,"head":100,"oldest":0,"mixed":"","ch1":"","ch2":"","ch3":"","ch4":"","direct_a":"","direct_b":""})");
  EXPECT_EQ(ask(c, R"({"cmd":"audio_cap","start":500})").substr(0, 60),
            R"({"ok":true,"rate":32768,"count":0,"first":500,"head":100,"ol)");
  // The ring has wrapped by now: 300000 - 262144 = 37856 is the oldest record still held. A start
  // before it is moved up to it.
  a.samples_generated = 300000;
  std::string old = ask(c, R"({"cmd":"audio_cap","start":0,"count":1})");
  EXPECT_NE(old.find(R"("count":1,"first":37856,"head":300000,"oldest":37856,)"), std::string::npos) << old;

  EXPECT_EQ(ask(c, R"({"cmd":"audio_trace","count":5000})"), R"({"ok":true,"enabled":false,"entries":[]})");
}

}  // namespace
