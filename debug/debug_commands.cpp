/*
 * Answers one-line debug requests about a running GBA core with JSON replies. dispatch offers the
 * line to an optional extension first, then takes the command name from the top level of the
 * object and runs the matching branch, which checks the callbacks or core parts it needs before
 * using them. Arguments are picked out of the raw line by key, without building a document tree.
 * The core is reached through the Context's pointers and callbacks, so a missing one generally
 * becomes an error reply or a default value.
 */
#include "debug/debug_commands.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>

#include "debug/json.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "runtime/runtime_arm.h"
#include "src/armv4t/interpreter.h"

namespace gbakiln::debug {

namespace cmd {

// Reads an unsigned number after the key, which callers pass with its quotes. Plain and quoted
// values, decimal or 0x hex, are all accepted: "0x1F" gives 1 * 16 + 15 = 31. On false, out keeps
// its old value, so a caller can preset a default.
bool extract_uint(std::string_view line, std::string_view key, uint64_t& out) {
  size_t at = line.find(key);
  if (at == std::string_view::npos) return false;
  size_t colon = line.find(':', at);
  if (colon == std::string_view::npos) return false;
  size_t i = colon + 1;
  while (i < line.size() && (line[i] == ' ' || line[i] == '"')) ++i;
  if (i >= line.size()) return false;
  unsigned base = 10;
  if (line[i] == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // The prefix may have been the last thing on the line, so the bound is checked again before any
  // digit is read.
  if (i >= line.size()) return false;
  uint64_t v = 0;
  bool any = false;
  for (; i < line.size(); ++i) {
    char c = line[i];
    unsigned d;
    if (c >= '0' && c <= '9')
      d = static_cast<unsigned>(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = static_cast<unsigned>(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = static_cast<unsigned>(c - 'A' + 10);
    else
      break;
    v = v * base + d;  // unsigned: wraps
    any = true;
  }
  // At least one digit is required: a bare 0x, a minus sign or a word is refused instead of being
  // read as 0. Text after the digits just ends the number, so 12abc yields 12.
  if (!any) return false;
  out = v;
  return true;
}

// Unlike extract_uint this insists on a quoted value. The text is decoded into a local first, so
// out changes only when the whole string was valid.
bool extract_string(std::string_view line, std::string_view key, std::string& out) {
  size_t at = line.find(key);
  if (at == std::string_view::npos) return false;
  size_t colon = line.find(':', at);
  if (colon == std::string_view::npos) return false;
  size_t i = colon + 1;
  while (i < line.size() && line[i] == ' ') ++i;
  if (i >= line.size() || line[i] != '"') return false;
  // The value is a JSON string: decode it as the document reader does, so
  // \uXXXX and surrogate pairs come out as UTF-8 and a bad escape is refused.
  json::detail::Parser p;
  p.input = line;
  // The parser starts on the opening quote itself, not on the first character after it.
  p.pos = i;
  std::string text;
  if (!p.string(text)) return false;
  out = std::move(text);
  return true;
}

namespace {

// Moves past one member value without reading it: a string, a bracketed
// value with everything inside it, or a run of bytes up to the next comma,
// closing brace or space. False when the line ends inside a string or
// bracket.
bool skip_value(json::detail::Parser& p) {
  const std::string_view in = p.input;
  if (p.pos < in.size() && in[p.pos] == '"') {
    std::string ignored;
    return p.string(ignored);
  }
  // Counts open brackets so that commas inside a nested value do not end it. For {"a":[1,2]},"cmd"
  // the depth goes 1, 2, 1, 0 and the scan stops at the comma after the closing brace.
  int depth = 0;
  while (p.pos < in.size()) {
    const char c = in[p.pos];
    if (c == '"') {
      std::string ignored;
      if (!p.string(ignored)) return false;
      // The string was consumed whole, so brackets and commas within quotes never reach the depth
      // count; the parser has already advanced, hence no further step.
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to the enclosing object. It is left unread for the
      // caller, which then sees no comma and ends its loop.
      if (depth == 0) return true;
      --depth;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\t')) {
      return true;
    }
    ++p.pos;
  }
  return depth == 0;
}

}  // namespace

// Walks the members of the outer object and takes the name only from a key equal to cmd there. A
// cmd inside a nested value or inside a string is passed over by skip_value and cannot select a
// command. The bare word ping is accepted without any JSON around it.
bool command_name(std::string_view line, std::string& out) {
  if (line == "ping") {
    out = "ping";
    return true;
  }
  json::detail::Parser p;
  p.input = line;
  p.skip_ws();
  if (p.pos >= line.size() || line[p.pos] != '{') return false;
  ++p.pos;
  bool found = false;
  std::string name;
  for (;;) {
    p.skip_ws();
    if (p.pos >= line.size() || line[p.pos] != '"') break;  // the end, or no longer an object
    std::string key;
    if (!p.string(key)) break;
    p.skip_ws();
    if (p.pos >= line.size() || line[p.pos] != ':') break;
    ++p.pos;
    p.skip_ws();
    if (key == "cmd") {
      if (found) return false;  // which one was meant is anyone's guess
      if (p.pos >= line.size() || line[p.pos] != '"' || !p.string(name)) return false;
      // The walk goes on after a match, because a second cmd further along must still turn the
      // request down.
      found = true;
    } else if (!skip_value(p)) {
      break;
    }
    p.skip_ws();
    if (p.pos >= line.size() || line[p.pos] != ',') break;
    ++p.pos;
  }
  // Leaving the loop early is not an error by itself: if the text breaks off after cmd was read,
  // the name found so far still counts.
  if (!found) return false;
  out = std::move(name);
  return true;
}

void append_escaped(std::string& reply, std::string_view text) { json::append_escaped(reply, text); }

// Replaces the reply instead of appending, so text already built by a command cannot end up in
// front of the error object. A null message becomes an empty one.
void emit_error(std::string& reply, const char* message) {
  reply.assign("{\"ok\":false,\"error\":\"");
  append_escaped(reply, message ? message : "");
  reply.append("\"}");
}

void json_emit_hex(std::string& reply, const void* data, uint64_t count) {
  static const char kDigits[] = "0123456789abcdef";
  // Room for two digits per byte plus the two quotes, so the loop does not reallocate on large
  // regions.
  reply.reserve(reply.size() + 2 + count * 2);
  reply.push_back('"');
  const auto* p = static_cast<const uint8_t*>(data);
  for (uint64_t i = 0; i < count; ++i) {
    // High nibble first: the byte 0x3F comes out as 3f, and the bytes appear in memory order.
    reply.push_back(kDigits[p[i] >> 4]);
    reply.push_back(kDigits[p[i] & 15]);
  }
  reply.push_back('"');
}

// The sync_frames counter wins over the PPU's own frame count when both are present; with neither,
// the frame reads as 0.
uint64_t current_frame(const TcpDebugServer::Context& ctx) {
  if (ctx.sync_frames) return *ctx.sync_frames;
  if (ctx.ppu) return ctx.ppu->frame;
  return 0;
}

bool has_cpu(const TcpDebugServer::Context& ctx) { return ctx.cpu || ctx.fallback_cpu; }

// Reads from ctx.cpu when it is set and from the fallback interpreter otherwise, the same
// preference as cpu_cpsr, so registers and flags come from one source. The mask keeps the index
// within the sixteen registers.
uint32_t cpu_reg(const TcpDebugServer::Context& ctx, int n) {
  if (ctx.cpu) return ctx.cpu->R[n & 15];
  if (ctx.fallback_cpu) return ctx.fallback_cpu->r[n & 15];
  return 0;
}

uint32_t cpu_cpsr(const TcpDebugServer::Context& ctx) {
  if (ctx.cpu) return ctx.cpu->cpsr;
  if (!ctx.fallback_cpu) return 0;
  const armv4t::CPSR& p = ctx.fallback_cpu->cpsr;
  // The interpreter holds the flags as separate fields, so they are packed into the ARM status
  // word here. Z, C and T set with mode 0x1F give 0x40000000 + 0x20000000 + 0x20 + 0x1F =
  // 0x6000003F.
  uint32_t v = 0;
  v |= uint32_t{p.n} << 31;
  v |= uint32_t{p.z} << 30;
  v |= uint32_t{p.c} << 29;
  v |= uint32_t{p.v} << 28;
  v |= uint32_t{p.i} << 7;
  v |= uint32_t{p.f} << 6;
  v |= uint32_t{p.t} << 5;
  v |= uint32_t{p.mode} & 0x1F;
  return v;
}

}  // namespace cmd

namespace {

using cmd::appendf;
using cmd::emit_error;
using cmd::extract_string;
using cmd::extract_uint;

// Upper limit for one run_frames request, which occupies the caller until its loop ends.
constexpr uint64_t kMaxRunFrames = 1000000;

void reply_step_inst(const TcpDebugServer::Context& ctx, bool ok, std::string& reply) {
  reply.clear();
  appendf(reply, "{\"ok\":%s,\"pc\":%u,\"frame\":%llu,\"cycles\":%u,\"cycles_elapsed\":%llu", ok ? "true" : "false",
          cmd::cpu_reg(ctx, 15), static_cast<unsigned long long>(cmd::current_frame(ctx)),
          ctx.last_step_cycles ? *ctx.last_step_cycles : 0u,
          static_cast<unsigned long long>(cmd::counter(ctx.cycles_elapsed)));
  // Without a CPU the register members are left out altogether, while pc is still present as 0.
  // R15 is not repeated in the loop because it is already reported as pc.
  if (cmd::has_cpu(ctx)) {
    for (int i = 0; i < 15; ++i) appendf(reply, ",\"r%d\":%u", i, cmd::cpu_reg(ctx, i));
    appendf(reply, ",\"cpsr\":%u", cmd::cpu_cpsr(ctx));
  }
  reply.push_back('}');
}

// Needs ctx.step to be set, which dispatch checks beforehand. Both arguments are validated before
// the first step, so a refused request advances no frame.
void cmd_run_frames(const TcpDebugServer::Context& ctx, std::string_view line, std::string& reply) {
  uint64_t n = 0;
  if (!extract_uint(line, "\"n\"", n)) return emit_error(reply, "missing n");
  if (n > kMaxRunFrames) return emit_error(reply, "n too large");
  uint64_t keys = 0;
  if (extract_uint(line, "\"keyinput\"", keys)) {
    if (!ctx.bus) return emit_error(reply, "bus unavailable");
    // Set once ahead of the loop, so the first frame already sees these keys. Only the ten key
    // bits are kept.
    ctx.bus->io.set_keyinput(static_cast<uint16_t>(keys & 0x3FF));
  }
  uint64_t done = 0;
  while (done < n && ctx.step()) ++done;
  // done counts successful steps only: if the fourth of ten steps fails, the reply has ok false
  // and frames 3. A request for 0 frames steps nothing and reports ok true.
  appendf(reply, "{\"ok\":%s,\"frames\":%llu,\"frame\":%llu}", done == n ? "true" : "false",
          static_cast<unsigned long long>(done), static_cast<unsigned long long>(cmd::current_frame(ctx)));
}

// Save, fingerprint save and load share the path argument.
bool read_path(std::string_view line, std::string& path, std::string& reply) {
  if (!extract_string(line, "\"path\"", path) || path.empty()) {
    emit_error(reply, "missing path");
    return false;
  }
  // A file name ends at a NUL byte: the file would be another than the one
  // the reply names.
  if (path.find('\0') != std::string::npos) {
    emit_error(reply, "path holds a NUL character");
    return false;
  }
  return true;
}

// Runs the save-state callback named `what` on the request's path; false
// (with the error reply written) when it is not wired, the path is missing
// or the callback fails.
bool run_state_file(const std::function<bool(const char*, std::string&)>& fn, const char* what, std::string_view line,
                    std::string& path, std::string& reply) {
  // The callback is tested before the path, so an unwired command reports that even when its path
  // is missing too.
  if (!fn) {
    emit_error(reply, (std::string(what) + " callback not wired").c_str());
    return false;
  }
  if (!read_path(line, path, reply)) return false;
  std::string err;
  if (!fn(path.c_str(), err)) {
    // A callback may fail without a message, in which case one is made from its name. The
    // temporary string lives until the end of the full expression, so its c_str() stays valid
    // throughout the call.
    emit_error(reply, err.empty() ? (std::string(what) + " failed").c_str() : err.c_str());
    return false;
  }
  return true;
}

void cmd_savestate_save(const TcpDebugServer::Context& ctx, std::string_view line, std::string& reply) {
  std::string path;
  if (!run_state_file(ctx.savestate_save, "savestate_save", line, path, reply)) return;
  reply = "{\"ok\":true,\"saved\":\"";
  cmd::append_escaped(reply, path);
  reply += "\"}";
}

void cmd_fp_save(const TcpDebugServer::Context& ctx, std::string_view line, std::string& reply) {
  if (!ctx.fp_save) {
    return emit_error(reply, "fp_save callback not wired (insn fingerprinting unavailable)");
  }
  std::string path;
  if (!read_path(line, path, reply)) return;
  std::string err;
  const uint32_t count = ctx.fp_save(path.c_str(), err);
  // This callback returns a count instead of a success flag, so a non-empty err is what marks
  // failure. A count of 0 with no error is reported as success.
  if (!err.empty()) return emit_error(reply, err.c_str());
  appendf(reply, "{\"ok\":true,\"count\":%u}", count);
}

void cmd_savestate_load(const TcpDebugServer::Context& ctx, std::string_view line, std::string& reply) {
  std::string path;
  if (!run_state_file(ctx.savestate_load, "savestate_load", line, path, reply)) return;
  // Both values are read after the callback has returned, so they show where execution stands
  // following the load.
  appendf(reply, "{\"ok\":true,\"pc\":%u,\"frame\":%llu}", cmd::cpu_reg(ctx, 15),
          static_cast<unsigned long long>(cmd::current_frame(ctx)));
}

}  // namespace

// Leaves the reply for one request in reply. quit is only ever raised here, never lowered, so the
// caller has to start it at false.
void dispatch(const TcpDebugServer::Context& ctx, std::string_view line, std::string& reply, bool& quit) {
  reply.clear();
  if (ctx.extension) {
    std::string text(line);
    if (ctx.extension(text, reply)) return;
    // An extension that declines may still have written something, and it is dropped before the
    // built-in commands are tried.
    reply.clear();
  }
  auto* bus = ctx.bus;
  std::string name;
  if (!cmd::command_name(line, name)) return emit_error(reply, "unknown command");
  auto is = [&name](std::string_view command) { return name == command; };

  if (is("ping")) {
    reply = "{\"ok\":true,\"who\":\"gbakiln_native\"}";
  } else if (is("run_frames")) {
    if (!ctx.step) return emit_error(reply, "step callback not wired");
    cmd_run_frames(ctx, line, reply);
  } else if (is("frame")) {
    appendf(reply, "{\"ok\":true,\"%s\":%llu}", "frame", static_cast<unsigned long long>(cmd::current_frame(ctx)));
  } else if (is("step_inst")) {
    if (!ctx.step_inst) return emit_error(reply, "step_inst callback not wired");
    // The callback runs before the reply is built, so the registers listed are those after the
    // instruction.
    bool ok = ctx.step_inst();
    reply_step_inst(ctx, ok, reply);
  } else if (is("step") || is("step_to_vblank")) {
    if (!ctx.step) return emit_error(reply, "step callback not wired");
    bool ok = ctx.step();
    appendf(reply, "{\"ok\":%s,\"frame\":%llu}", ok ? "true" : "false",
            static_cast<unsigned long long>(cmd::current_frame(ctx)));
  } else if (is("continue") || is("resume")) {
    // The callback is optional here; the reply is the same with or without it.
    if (ctx.resume) ctx.resume();
    reply = "{\"ok\":true,\"run\":\"running\"}";
  } else if (is("pause")) {
    if (ctx.pause) ctx.pause();
    // The status is asked for after the pause callback has run, and the fixed text stands in when
    // no status callback is set.
    reply = ctx.run_status ? ctx.run_status() : std::string("{\"ok\":true,\"run\":\"paused\"}");
  } else if (is("run_status")) {
    reply = ctx.run_status ? ctx.run_status() : std::string("{\"ok\":false,\"error\":\"no run_status\"}");
  } else if (is("read_oam")) {
    if (!bus) return emit_error(reply, "bus unavailable");
    // sizeof gives the region's byte count only while the Bus member is a true array; a pointer
    // member would shrink it to the pointer's size. The last argument is the region's start
    // address on the GBA, and the other memory reads below follow the same pattern.
    cmd::cmd_read_region(bus->oam, sizeof bus->oam, line, reply, 0x07000000u);
  } else if (is("read_pal")) {
    if (!bus) return emit_error(reply, "bus unavailable");
    cmd::cmd_read_region(bus->palette, sizeof bus->palette, line, reply, 0x05000000u);
  } else if (is("read_vram")) {
    if (!bus) return emit_error(reply, "bus unavailable");
    cmd::cmd_read_region(bus->vram, sizeof bus->vram, line, reply, 0x06000000u);
  } else if (is("read_iwram")) {
    if (!bus) return emit_error(reply, "bus unavailable");
    cmd::cmd_read_region(bus->iwram, sizeof bus->iwram, line, reply, 0x03000000u);
  } else if (is("read_ewram")) {
    if (!bus) return emit_error(reply, "bus unavailable");
    cmd::cmd_read_region(bus->ewram, sizeof bus->ewram, line, reply, 0x02000000u);
  } else if (is("read_io")) {
    if (!bus) return emit_error(reply, "bus unavailable");
    cmd::cmd_read_io_dynamic(*bus, line, reply);
  } else if (is("matrix_state")) {
    if (!bus) return emit_error(reply, "bus unavailable");
    cmd::cmd_matrix_state(*bus, reply);
  } else if (is("m4a_dump")) {
    if (!bus) return emit_error(reply, "bus unavailable");
    cmd::cmd_m4a_dump(*bus, reply);
  } else if (is("m4a_detect")) {
    if (!bus) return emit_error(reply, "bus unavailable");
    cmd::cmd_m4a_detect(*bus, reply);
  } else if (is("set_keyinput")) {
    if (!bus) return emit_error(reply, "bus unavailable");
    uint64_t v = 0;
    if (!extract_uint(line, "\"value\"", v)) return emit_error(reply, "missing value");
    bus->io.set_keyinput(static_cast<uint16_t>(v & 0x3FF));
    reply = "{\"ok\":true}";
  } else if (is("set_break_pc")) {
    uint64_t v = 0;
    if (!extract_uint(line, "\"value\"", v)) return emit_error(reply, "missing value");
    // This is a runtime global, not part of the Context, so the command works without a bus or
    // CPU. Only the low 32 bits of the value are kept.
    g_runtime_break_pc = static_cast<uint32_t>(v);
    reply = "{\"ok\":true}";
  } else if (is("symbol")) {
    cmd::cmd_symbol(line, reply);
  } else if (is("ppu_state")) {
    // These branches dereference both pointers, so either one missing is reported as the PPU being
    // unavailable.
    if (!bus || !ctx.ppu) return emit_error(reply, "ppu unavailable");
    cmd::cmd_ppu_state(*bus, *ctx.ppu, reply);
  } else if (is("screenshot")) {
    if (!bus || !ctx.ppu) return emit_error(reply, "ppu unavailable");
    cmd::cmd_screenshot(*bus, *ctx.ppu, reply);
  } else if (is("audio_samples")) {
    if (!bus) return emit_error(reply, "bus unavailable");
    cmd::cmd_audio_samples(*bus, line, reply);
  } else if (is("audio_cap")) {
    if (!bus) return emit_error(reply, "bus unavailable");
    cmd::cmd_audio_cap(*bus, line, reply);
  } else if (is("audio_state")) {
    if (!bus) return emit_error(reply, "bus unavailable");
    cmd::cmd_audio_state(*bus, reply);
  } else if (is("audio_trace")) {
    if (!bus) return emit_error(reply, "bus unavailable");
    cmd::cmd_audio_trace(*bus, line, reply);
  } else if (is("runtime_trace")) {
    cmd::cmd_runtime_trace(ctx, line, reply);
  } else if (is("cyc_anchor")) {
    cmd::cmd_cyc_anchor(line, reply);
  } else if (is("irq_cap")) {
    cmd::cmd_irq_cap(line, reply);
  } else if (is("mmio_cap")) {
    cmd::cmd_mmio_cap(line, reply);
  } else if (is("state_hash")) {
    if (!bus) return emit_error(reply, "bus unavailable");
    cmd::cmd_state_hash(*bus, reply);
  } else if (is("registers")) {
    if (!cmd::has_cpu(ctx)) return emit_error(reply, "cpu unavailable");
    cmd::cmd_registers(ctx, reply);
  } else if (is("counters")) {
    cmd::cmd_counters(ctx, reply);
  } else if (is("misses")) {
    if (!ctx.misses_query) return emit_error(reply, "misses_query callback not wired");
    reply = ctx.misses_query();
  } else if (is("savestate_save")) {
    cmd_savestate_save(ctx, line, reply);
  } else if (is("fp_save")) {
    cmd_fp_save(ctx, line, reply);
  } else if (is("savestate_load")) {
    cmd_savestate_load(ctx, line, reply);
  } else if (is("quit")) {
    reply = "{\"ok\":true,\"bye\":true}";
    // Only the flag is set; the goodbye reply is already complete, so the caller can send it
    // before stopping.
    quit = true;
  } else {
    emit_error(reply, "unknown command");
  }
}

}  // namespace gbakiln::debug
