// Helpers shared by the debugging service's command handlers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/appendf.h"
#include "debug/tcp_debug_server.h"

namespace gbakiln::debug::cmd {

// Reads the number after `key` (the argument name with its quotes), then a
// colon, spaces and quotes: decimal, or hex after 0x. Wraps on overflow.
bool extract_uint(std::string_view line, std::string_view key, uint64_t& out);
// Reads the JSON string after `key` and a colon, escapes decoded (\uXXXX
// as UTF-8); false when it is not a well-formed string.
bool extract_string(std::string_view line, std::string_view key, std::string& out);
// The command a request names: the bare line ping, or the text value of
// the request object's own "cmd" member (escapes decoded). The other
// members are skipped as loosely as their values are read (hex numbers,
// 12abc and the like), a member nested deeper is never taken for it, and a
// request naming "cmd" twice names nothing. False when it names none.
bool command_name(std::string_view line, std::string& out);
// {"ok":false,"error":"<message as an escaped JSON string>"}
void emit_error(std::string& reply, const char* message);
// Appends "<lowercase hex pairs>".
void json_emit_hex(std::string& reply, const void* data, uint64_t count);
// Appends text escaped for a JSON string (quotes, backslashes, control bytes).
void append_escaped(std::string& reply, std::string_view text);
// printf-style append.
using gbakiln::appendf;

// Values taken from the context by several commands.
uint64_t current_frame(const TcpDebugServer::Context& ctx);
bool has_cpu(const TcpDebugServer::Context& ctx);
uint32_t cpu_reg(const TcpDebugServer::Context& ctx, int n);
uint32_t cpu_cpsr(const TcpDebugServer::Context& ctx);
inline uint64_t counter(const uint64_t* p) { return p ? *p : 0; }

// Handlers of the query commands (each writes a whole reply or an error).
void cmd_read_region(const uint8_t* region, uint64_t size, std::string_view line, std::string& reply, uint32_t base);
void cmd_read_io_dynamic(gba::GbaBus& bus, std::string_view line, std::string& reply);
void cmd_matrix_state(gba::GbaBus& bus, std::string& reply);
void cmd_m4a_dump(gba::GbaBus& bus, std::string& reply);
void cmd_m4a_detect(gba::GbaBus& bus, std::string& reply);
void cmd_symbol(std::string_view line, std::string& reply);
void cmd_ppu_state(gba::GbaBus& bus, gba::GbaPpu& ppu, std::string& reply);
void cmd_screenshot(gba::GbaBus& bus, gba::GbaPpu& ppu, std::string& reply);
void cmd_state_hash(gba::GbaBus& bus, std::string& reply);
void cmd_registers(const TcpDebugServer::Context& ctx, std::string& reply);
void cmd_counters(const TcpDebugServer::Context& ctx, std::string& reply);
void cmd_runtime_trace(const TcpDebugServer::Context& ctx, std::string_view line, std::string& reply);
void cmd_cyc_anchor(std::string_view line, std::string& reply);
void cmd_irq_cap(std::string_view line, std::string& reply);
void cmd_mmio_cap(std::string_view line, std::string& reply);
void cmd_audio_state(gba::GbaBus& bus, std::string& reply);
void cmd_audio_samples(gba::GbaBus& bus, std::string_view line, std::string& reply);
void cmd_audio_trace(gba::GbaBus& bus, std::string_view line, std::string& reply);
void cmd_audio_cap(gba::GbaBus& bus, std::string_view line, std::string& reply);

// The memory hash: FNV-1a's prime from a start value of our own.
constexpr uint64_t kStateHashStart = 0x14650FB0739D0383ull;
uint64_t state_hash(const uint8_t* data, uint64_t n, uint64_t h = kStateHashStart);

}  // namespace gbakiln::debug::cmd
