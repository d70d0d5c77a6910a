// Read-only queries of the debugging service: memory, registers, picture,
// hashes, diagnostic rings and the sound unit.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "debug/debug_commands.h"
#include "gba/bus.h"
#include "gba/mp2k.h"
#include "gba/ppu.h"
#include "runtime/runtime_arm.h"

namespace gbakiln::debug::cmd {

namespace {

void region_reply(std::string& reply, uint32_t base, uint64_t len, const uint8_t* data) {
  reply.clear();
  appendf(reply, "{\"ok\":true,\"base\":%u,\"len\":%llu,\"data\":", base, static_cast<unsigned long long>(len));
  json_emit_hex(reply, data, len);
  reply.push_back('}');
}

// offset/len against a region of `size` bytes, overflow-proof.
bool in_range(uint64_t offset, uint64_t len, uint64_t size) {
  // Bounding each value by size first keeps the sum from wrapping: offset 0xFFFFFFFFFFFFFFFF with
  // len 2 would add up to 1 and pass the last test alone. An empty read at the very end, offset
  // equal to size with len 0, is accepted.
  return offset <= size && len <= size && offset + len <= size;
}

// The first count key present, else the default; clamped to the largest.
uint64_t count_arg(std::string_view line, std::initializer_list<std::string_view> keys, uint64_t fallback,
                   uint64_t largest) {
  uint64_t v = fallback;
  // The order of keys decides, not their order in the request: with max before count, a request
  // holding count 10 and max 20 yields 20. An explicit 0 is kept and does not bring back the
  // fallback.
  for (auto k : keys) {
    uint64_t x;
    if (extract_uint(line, k, x)) {
      v = x;
      break;
    }
  }
  // Callers size their arrays from this result, so the clamp also bounds the memory one request
  // can claim; 5000 against a largest of 4096 becomes 4096.
  return std::min(v, largest);
}

uint32_t audio_rate(const gba::GbaAudio& a) {
  return a.cycles_per_sample ? gba::GbaAudio::kClockHz / a.cycles_per_sample : 0;
}

}  // namespace

// Taking the start value as h lets a hash run on over several pieces: passing the result for one
// block as h for the next equals hashing both joined together. The wrap modulo 2^64 is part of the
// hash. With n 0 the start value comes back.
uint64_t state_hash(const uint8_t* data, uint64_t n, uint64_t h) {
  for (uint64_t i = 0; i < n; ++i) h = (h ^ data[i]) * 0x100000001B3ull;
  return h;
}

void cmd_read_region(const uint8_t* region, uint64_t size, std::string_view line, std::string& reply, uint32_t base) {
  uint64_t addr = 0, len = 0;
  if (!extract_uint(line, "\"addr\"", addr) || !extract_uint(line, "\"len\"", len)) {
    return emit_error(reply, "missing addr/len");
  }
  // addr may be absolute or relative to the region. With base 0x02000000, both 0x02000010 and 0x10
  // give offset 0x10. An address below base is taken as an offset, so one meant for a lower region
  // fails the range test unless this region is that large.
  uint64_t offset = addr >= base ? addr - base : addr;
  if (!in_range(offset, len, size)) return emit_error(reply, "out of range");
  region_reply(reply, static_cast<uint32_t>(offset + base), len, region + offset);
}

// Takes addresses as cmd_read_region does, but builds each byte with bus.io.read8 instead of
// copying bus.io.regs, so the reply shows what read8 returns for a register.
void cmd_read_io_dynamic(gba::GbaBus& bus, std::string_view line, std::string& reply) {
  uint64_t addr = 0, len = 0;
  if (!extract_uint(line, "\"addr\"", addr) || !extract_uint(line, "\"len\"", len)) {
    return emit_error(reply, "missing addr/len");
  }
  uint64_t offset = addr >= 0x04000000u ? addr - 0x04000000u : addr;
  if (!in_range(offset, len, gba::GbaIo::kSize)) return emit_error(reply, "out of range");
  uint8_t buf[gba::GbaIo::kSize];
  for (uint64_t i = 0; i < len; ++i) buf[i] = bus.io.read8(static_cast<uint32_t>(offset + i));
  region_reply(reply, static_cast<uint32_t>(0x04000000u + offset), len, buf);
}

void cmd_matrix_state(gba::GbaBus& bus, std::string& reply) {
  const gba::GbaMatrixMemory& m = bus.matrix;
  reply.clear();
  // Several reply keys differ from the fields behind them: physical is source, virtual is dest,
  // size is length and commands is remap_count. Renaming a field need not touch the keys.
  appendf(reply,
          "{\"ok\":true,\"active\":%s,\"command\":%u,\"physical\":%u,\"virtual\":%u,\"size\":%u,"
          "\"commands\":%u,\"mappings\":[",
          m.enabled ? "true" : "false", m.command, m.source, m.dest, m.length, m.remap_count);
  for (int i = 0; i < gba::GbaMatrixMemory::kPages; ++i) {
    appendf(reply, i ? ",%u" : "%u", m.pages[i]);
  }
  reply += "]}";
}

void cmd_m4a_dump(gba::GbaBus& bus, std::string& reply) {
  reply.clear();
  gba::mp2k_dump_live(bus, reply);
}

void cmd_m4a_detect(gba::GbaBus& bus, std::string& reply) {
  std::vector<gba::Mp2kSig> sigs;
  // Without a loaded ROM the list stays empty and the reply is still ok with no entries, so a
  // client sees the same answer as for a ROM with no match.
  if (bus.rom_data && bus.rom_size) sigs = gba::mp2k_detect(bus.rom_data, bus.rom_size);
  reply = "{\"ok\":true,\"sigs\":[";
  for (size_t i = 0; i < sigs.size(); ++i) {
    appendf(reply, "%s{\"sound_main_off\":%llu,\"sound_main_ram\":%u}", i ? "," : "",
            static_cast<unsigned long long>(sigs[i].sound_main_off), sigs[i].sound_main_ram);
  }
  reply += "]}";
}

void cmd_symbol(std::string_view line, std::string& reply) {
  uint64_t addr = 0;
  if (!extract_uint(line, "\"addr\"", addr)) return emit_error(reply, "missing addr");
  uint32_t a = static_cast<uint32_t>(addr);
  uint32_t off = 0, doff = 0;
  // The two lookups are independent, and a miss in either is no error: its name becomes a bare
  // JSON null with offset 0.
  const char* name = gba_symbol_lookup(a, &off);
  const char* dname = gba_data_symbol_lookup(a, &doff);
  reply.clear();
  appendf(reply, "{\"ok\":true,\"addr\":%llu,\"name\":", static_cast<unsigned long long>(addr));
  if (name)
    appendf(reply, "\"%s\",\"offset\":%u", name, off);
  else
    reply += "null,\"offset\":0";
  reply += ",\"data_name\":";
  if (dname)
    appendf(reply, "\"%s\",\"data_offset\":%u", dname, doff);
  else
    reply += "null,\"data_offset\":0";
  reply.push_back('}');
}

void cmd_ppu_state(gba::GbaBus& bus, gba::GbaPpu& ppu, std::string& reply) {
  reply = "{\"ok\":true";
  appendf(reply, ",\"frame\":%llu", static_cast<unsigned long long>(ppu.frame));
  auto r16 = [&](const char* key, uint32_t off) {
    appendf(reply, ",\"%s\":%llu", key, static_cast<unsigned long long>(bus.io.read16(off)));
  };
  auto r32 = [&](const char* key, uint32_t off) {
    // Widening before the shift keeps a set top bit out of a signed int's sign bit. Halves 0x8000
    // and 0x0001 give 0x18000, printed as 98304; the value is shown unsigned, with no sign
    // extension.
    uint64_t v = bus.io.read16(off) | (uint64_t{bus.io.read16(off + 2)} << 16);
    appendf(reply, ",\"%s\":%llu", key, static_cast<unsigned long long>(v));
  };
  r16("dispcnt", 0x00);
  r16("dispstat", 0x04);
  r16("vcount", 0x06);
  // Control registers lie two bytes apart, scroll registers four, in horizontal and vertical
  // pairs. For bg 2 that gives 0x0C, 0x18 and 0x1A. The longest key, such as bg2hofs, needs 8 of
  // the 16 bytes.
  for (int bg = 0; bg < 4; ++bg) {
    char key[16];
    std::snprintf(key, sizeof key, "bg%dcnt", bg);
    r16(key, 0x08 + 2 * bg);
    std::snprintf(key, sizeof key, "bg%dhofs", bg);
    r16(key, 0x10 + 4 * bg);
    std::snprintf(key, sizeof key, "bg%dvofs", bg);
    r16(key, 0x12 + 4 * bg);
  }
  r16("bg2pa", 0x20);
  r16("bg2pb", 0x22);
  r16("bg2pc", 0x24);
  r16("bg2pd", 0x26);
  r32("bg2x", 0x28);
  r32("bg2y", 0x2C);
  r16("bg3pa", 0x30);
  r16("bg3pb", 0x32);
  r16("bg3pc", 0x34);
  r16("bg3pd", 0x36);
  r32("bg3x", 0x38);
  r32("bg3y", 0x3C);
  r16("win0h", 0x40);
  r16("win1h", 0x42);
  r16("win0v", 0x44);
  r16("win1v", 0x46);
  r16("winin", 0x48);
  r16("winout", 0x4A);
  r16("mosaic", 0x4C);
  r16("bldcnt", 0x50);
  r16("bldalpha", 0x52);
  r16("bldy", 0x54);
  reply.push_back('}');
}

void cmd_screenshot(gba::GbaBus& bus, gba::GbaPpu& ppu, std::string& reply) {
  const uint32_t w = ppu.view_width();
  const uint32_t h = ppu.view_height();
  const size_t bytes = ppu.view_bytes();
  // Declared outside the branch because pixels points into it until the hex is written; inside,
  // the buffer would be freed too early.
  std::unique_ptr<uint8_t[]> rendered;
  const uint8_t* pixels = nullptr;
  // A latched picture is used as it is and must hold view_bytes bytes. Otherwise one is drawn now,
  // so it shows the registers and memory as they are at the time of the request.
  if (ppu.latched && ppu.latched_framebuffer) {
    pixels = ppu.latched_framebuffer.get();
  } else {
    rendered = std::make_unique<uint8_t[]>(bytes);  // zero-filled
    ppu.render(rendered.get(), bus.io.read16(0), bus.io.regs, bus.vram, bus.oam, bus.palette);
    pixels = rendered.get();
  }
  reply.clear();
  appendf(reply, "{\"ok\":true,\"w\":%u,\"h\":%u,\"data\":", w, h);
  json_emit_hex(reply, pixels, bytes);
  reply.push_back('}');
}

void cmd_state_hash(gba::GbaBus& bus, std::string& reply) {
  uint64_t parts[6];
  parts[0] = state_hash(bus.iwram, sizeof bus.iwram);
  parts[1] = state_hash(bus.ewram, sizeof bus.ewram);
  parts[2] = state_hash(bus.vram, sizeof bus.vram);
  parts[3] = state_hash(bus.palette, sizeof bus.palette);
  parts[4] = state_hash(bus.oam, sizeof bus.oam);
  // The cycle count enters the combined hash, so two runs with equal memory but different timing
  // differ in hash while the five region hashes still agree. CPU registers are not covered.
  parts[5] = g_runtime_cycles;
  uint8_t le[48];
  for (int i = 0; i < 6; ++i) {
    // Fixed little-endian order makes the combined hash independent of the host's byte order. Six
    // values of 8 bytes fill the 48; value 1 starts at byte 8, lowest byte first.
    for (int b = 0; b < 8; ++b) le[i * 8 + b] = static_cast<uint8_t>(parts[i] >> (8 * b));
  }
  uint64_t all = state_hash(le, sizeof le);
  reply.clear();
  appendf(reply,
          "{\"ok\":true,\"cycles\":%llu,\"iwram\":\"%016llx\",\"ewram\":\"%016llx\",\"vram\":\"%016llx\","
          "\"pal\":\"%016llx\",\"oam\":\"%016llx\",\"hash\":\"%016llx\"}",
          static_cast<unsigned long long>(parts[5]), static_cast<unsigned long long>(parts[0]),
          static_cast<unsigned long long>(parts[1]), static_cast<unsigned long long>(parts[2]),
          static_cast<unsigned long long>(parts[3]), static_cast<unsigned long long>(parts[4]),
          static_cast<unsigned long long>(all));
}

void cmd_registers(const TcpDebugServer::Context& ctx, std::string& reply) {
  reply = "{\"ok\":true";
  for (int i = 0; i < 16; ++i) appendf(reply, ",\"r%d\":%u", i, cpu_reg(ctx, i));
  appendf(reply, ",\"cpsr\":%u}", cpu_cpsr(ctx));
}

void cmd_counters(const TcpDebugServer::Context& ctx, std::string& reply) {
  reply.clear();
  using ull = unsigned long long;
  // A counter the context does not supply reads as 0, so 0 can mean either no events or no
  // counter.
  appendf(reply,
          "{\"ok\":true,\"steps\":%llu,\"irq_entries\":%llu,\"swi_entries\":%llu,\"halt_steps\":%llu,"
          "\"vblank_irqs_raised\":%llu,\"cycles_elapsed\":%llu,\"last_step_cycles\":%u,\"sync_frames\":%llu}",
          static_cast<ull>(counter(ctx.steps)), static_cast<ull>(counter(ctx.irq_entries)),
          static_cast<ull>(counter(ctx.swi_entries)), static_cast<ull>(counter(ctx.halt_steps)),
          static_cast<ull>(counter(ctx.vblank_irqs_raised)), static_cast<ull>(counter(ctx.cycles_elapsed)),
          ctx.last_step_cycles ? *ctx.last_step_cycles : 0u, static_cast<ull>(counter(ctx.sync_frames)));
}

void cmd_runtime_trace(const TcpDebugServer::Context& ctx, std::string_view line, std::string& reply) {
  if (!ctx.trace_copy) return emit_error(reply, "runtime trace unavailable");
  uint32_t n = static_cast<uint32_t>(count_arg(line, {"\"max\"", "\"count\""}, 128, 4096));
  std::vector<RuntimeTraceEntry> rows(n);
  uint32_t k = ctx.trace_copy(n ? rows.data() : nullptr, n);
  k = std::min(k, n);  // never trust a copier to stay inside the array
  reply.clear();
  // The entries are copied whether or not tracing is on, so enabled false does not imply an empty
  // list.
  appendf(reply, "{\"ok\":true,\"enabled\":%s,\"count\":%u,\"entries\":[", g_runtime_trace_enabled ? "true" : "false",
          k);
  for (uint32_t i = 0; i < k; ++i) {
    const RuntimeTraceEntry& e = rows[i];
    appendf(reply,
            "%s{\"seq\":%u,\"cycles\":%llu,\"kind\":%u,\"pc\":%u,\"cpsr\":%u,\"addr\":%u,\"value\":%u,"
            "\"aux\":%u,\"r0\":%u,\"r1\":%u,\"r2\":%u,\"r3\":%u,\"r4\":%u,\"r5\":%u,\"r12\":%u,\"r13\":%u,"
            "\"r14\":%u}",
            i ? "," : "", e.seq, static_cast<unsigned long long>(e.cycles), e.kind, e.pc, e.cpsr, e.addr, e.value,
            e.aux, e.r0, e.r1, e.r2, e.r3, e.r4, e.r5, e.r12, e.r13, e.r14);
  }
  reply += "]}";
}

void cmd_cyc_anchor(std::string_view line, std::string& reply) {
  uint64_t pc = 0;
  if (!extract_uint(line, "\"pc\"", pc)) return emit_error(reply, "missing pc");
  uint32_t n = static_cast<uint32_t>(count_arg(line, {"\"hits\"", "\"count\"", "\"max\""}, 256, 65536));
  std::vector<uint64_t> stamps(n);
  uint32_t k = runtime_fp_query_pc(static_cast<uint32_t>(pc), n, n ? stamps.data() : nullptr);
  k = std::min(k, n);
  uint32_t total = runtime_fp_count();
  reply.clear();
  // fp_count comes from a call that takes no pc, so it is not the number of matches; count is the
  // number of stamps listed. armed is written as 1 or 0, not as true or false.
  appendf(reply, "{\"ok\":true,\"pc\":%llu,\"armed\":%u,\"fp_count\":%u,\"count\":%u,\"cyc\":[",
          static_cast<unsigned long long>(pc), g_runtime_insn_trace ? 1u : 0u, total, k);
  for (uint32_t i = 0; i < k; ++i) {
    appendf(reply, i ? ",%llu" : "%llu", static_cast<unsigned long long>(stamps[i]));
  }
  reply += "]}";
}

void cmd_irq_cap(std::string_view line, std::string& reply) {
  uint32_t n = static_cast<uint32_t>(count_arg(line, {"\"count\"", "\"max\""}, 256, 65536));
  std::vector<RuntimeIrqLogEntry> rows(n);
  uint32_t k = runtime_irq_log_copy_recent(n ? rows.data() : nullptr, n);
  k = std::min(k, n);
  uint32_t total = runtime_irq_log_count();
  reply.clear();
  appendf(reply, "{\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", total, k);
  for (uint32_t i = 0; i < k; ++i) {
    const RuntimeIrqLogEntry& e = rows[i];
    appendf(reply, "%s{\"cycle\":%llu,\"src\":%u,\"ret\":%u,\"cpsr\":%u,\"from_halt\":%u}", i ? "," : "",
            static_cast<unsigned long long>(e.cycles), e.src, e.ret, e.cpsr, e.from_halt);
  }
  reply += "]}";
}

void cmd_mmio_cap(std::string_view line, std::string& reply) {
  uint64_t n = count_arg(line, {"\"count\"", "\"max\""}, 4096, 65536);
  uint64_t total = gba::gba_mmio_cap_total();
  uint64_t oldest = gba::gba_mmio_cap_oldest();
  uint64_t start = 0;
  // Without start, the newest n entries are wanted: total 10000 and n 4096 start at 5904. When n
  // covers the total, as with 3000 and 4096, reading starts at the oldest entry. A start given in
  // the request is passed on unchanged.
  if (!extract_uint(line, "\"start\"", start)) start = n < total ? total - n : oldest;
  std::vector<gba::MmioCapEntry> rows(n);
  uint64_t first = start;
  uint64_t k = gba::gba_mmio_cap_query(start, n, n ? rows.data() : nullptr, first);
  k = std::min(k, n);
  using ull = unsigned long long;
  reply.clear();
  appendf(reply,
          "{\"ok\":true,\"enabled\":%s,\"total\":%llu,\"oldest\":%llu,\"first\":%llu,\"count\":%llu,"
          "\"entries\":[",
          gba::gba_mmio_cap_enabled() ? "true" : "false", static_cast<ull>(total), static_cast<ull>(oldest),
          static_cast<ull>(first), static_cast<ull>(k));
  for (uint64_t i = 0; i < k; ++i) {
    const gba::MmioCapEntry& e = rows[i];
    appendf(reply, "%s{\"cycle\":%llu,\"addr\":%llu,\"value\":%llu,\"size\":%u,\"pc\":%llu}", i ? "," : "",
            static_cast<ull>(e.cycle), static_cast<ull>(e.addr), static_cast<ull>(e.value), e.size,
            static_cast<ull>(e.pc));
  }
  reply += "]}";
}

namespace {

// Writes a fragment with a leading comma, so it has to follow a field in an open object;
// append_dma works the same way. All 16 sample slots are listed, whatever count is.
void append_fifo_state(std::string& reply, const char* name, const gba::GbaAudio::FifoDebugState& s) {
  appendf(reply,
          ",\"%s\":{\"write\":%u,\"read\":%u,\"count\":%u,\"shift_word\":%u,\"bytes_remaining\":%u,"
          "\"samples\":[",
          name, s.write, s.read, s.count, s.shift_word, s.bytes_remaining);
  for (int i = 0; i < 16; ++i) appendf(reply, i ? ",%d" : "%d", s.samples[i]);
  reply += "]}";
}

void append_dma(std::string& reply, const gba::GbaIo& io, int ch) {
  appendf(reply, ",\"dma%d\":{\"next_source\":%u,\"next_dest\":%u,\"runs\":%llu,\"words\":%llu}", ch, io.dma_src[ch],
          io.dma_dst[ch], static_cast<unsigned long long>(io.dma_transfers[ch]),
          static_cast<unsigned long long>(io.dma_units[ch]));
}

// 16-bit values out little-endian, then as hex.
void emit_samples_hex(std::string& reply, const int16_t* v, uint64_t n, size_t stride_bytes) {
  // stride_bytes lets one member be picked out of an array of structs; v needs a readable 16-bit
  // value at each of the n strides. A sample of -2 is 0xFFFE, stored as FE FF and printed as feff.
  std::vector<uint8_t> le(n * 2);
  const auto* base = reinterpret_cast<const uint8_t*>(v);
  for (uint64_t i = 0; i < n; ++i) {
    int16_t s;
    std::memcpy(&s, base + i * stride_bytes, sizeof s);
    uint16_t u = static_cast<uint16_t>(s);
    le[i * 2] = static_cast<uint8_t>(u);
    le[i * 2 + 1] = static_cast<uint8_t>(u >> 8);
  }
  json_emit_hex(reply, le.data(), le.size());
}

}  // namespace

void cmd_audio_state(gba::GbaBus& bus, std::string& reply) {
  // Has to run before the numbers are read, since it works on the live unit and may change them.
  bus.audio.settle();
  const gba::GbaAudio& a = bus.audio;
  uint32_t rate = audio_rate(a);
  reply.clear();
  appendf(reply,
          "{\"ok\":true,\"rate\":%u,\"samples_generated\":%llu,\"soundbias\":%u,\"cycles_per_sample\":%u,"
          "\"samples_per_event\":%u,\"cycle_accumulator\":%u,\"cycles_until_event\":%u",
          rate, static_cast<unsigned long long>(a.samples_generated), a.soundbias,
          rate ? gba::GbaAudio::kClockHz / rate : 0u, a.samples_per_event(), a.cycle_accum,
          a.cycles_until_next_sample_event());
  append_fifo_state(reply, "fifo_a", a.debug_fifo_state(0));
  append_fifo_state(reply, "fifo_b", a.debug_fifo_state(1));
  // DMA channels 1 and 2 are the ones that can feed the sound FIFOs on this hardware, so the other
  // two are left out.
  append_dma(reply, bus.io, 1);
  append_dma(reply, bus.io, 2);
  reply.push_back('}');
}

void cmd_audio_samples(gba::GbaBus& bus, std::string_view line, std::string& reply) {
  uint64_t n = count_arg(line, {"\"max\"", "\"count\"", "\"samples\""}, 4096, gba::GbaAudio::kRingSize);
  std::vector<int16_t> buf(n);
  // This calls into the live unit rather than a const view as cmd_audio_cap does, so treat the
  // command as able to change sound state. A count of 0 skips the call.
  uint64_t k = n ? bus.audio.drain_samples(buf.data(), n) : 0;
  k = std::min(k, n);
  reply.clear();
  appendf(reply, "{\"ok\":true,\"rate\":%u,\"count\":%llu,\"samples_generated\":%llu,\"data\":", audio_rate(bus.audio),
          static_cast<unsigned long long>(k), static_cast<unsigned long long>(bus.audio.samples_generated));
  emit_samples_hex(reply, buf.data(), k, sizeof(int16_t));
  reply.push_back('}');
}

void cmd_audio_trace(gba::GbaBus& bus, std::string_view line, std::string& reply) {
  const gba::GbaAudio& a = bus.audio;
  uint64_t m = count_arg(line, {"\"max\"", "\"count\""}, 128, gba::GbaAudio::kTraceSize);
  uint32_t held = std::min<uint32_t>(a.trace_count, gba::GbaAudio::kTraceSize);
  uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(m, held));
  reply = gba::GbaAudio::debug_fifo_trace_enabled() ? "{\"ok\":true,\"enabled\":true,\"entries\":["
                                                    : "{\"ok\":true,\"enabled\":false,\"entries\":[";
  for (uint32_t i = 0; i < k; ++i) {
    // Walks the last k indices upwards: with 100 held and k 10, it asks for 90 to 99. k never
    // exceeds held, so the unsigned subtraction cannot wrap.
    gba::FifoTraceEntry e = a.debug_trace_entry(held - k + i);
    appendf(reply,
            "%s{\"base\":%llu,\"fifo\":%u,\"until\":%u,\"start\":%u,\"slots\":%u,\"count\":%u,\"remaining\":%u,"
            "\"sample\":%d}",
            i ? "," : "", static_cast<unsigned long long>(e.base), e.fifo, e.until, e.start, e.slots, e.count,
            e.remaining, e.sample);
  }
  reply += "]}";
}

void cmd_audio_cap(gba::GbaBus& bus, std::string_view line, std::string& reply) {
  bus.audio.settle();
  const gba::GbaAudio& a = bus.audio;
  uint64_t c = count_arg(line, {"\"count\"", "\"max\""}, 8192, gba::GbaAudio::kCaptureSize);
  uint64_t head = a.samples_generated;
  uint64_t start = 0;
  // Without start, the window is the last c samples: head 10000 and c 8192 start at 1808. With
  // fewer samples than asked for it starts at 0, since the unsigned difference would wrap.
  if (!extract_uint(line, "\"start\"", start)) start = c < head ? head - c : 0;
  std::vector<gba::GbaAudio::CapSample> rows(c);
  uint64_t first = start;
  uint64_t k = c ? a.query_capture(start, c, rows.data(), first) : 0;
  if (!c) first = start;
  k = std::min(k, c);
  // Smallest sample number a capture ring of this size could still hold, by count alone; it stays
  // 0 until more than kCaptureSize samples exist.
  uint64_t oldest = head > gba::GbaAudio::kCaptureSize ? head - gba::GbaAudio::kCaptureSize : 0;
  using ull = unsigned long long;
  reply.clear();
  appendf(reply, "{\"ok\":true,\"rate\":%u,\"count\":%llu,\"first\":%llu,\"head\":%llu,\"oldest\":%llu", audio_rate(a),
          static_cast<ull>(k), static_cast<ull>(first), static_cast<ull>(head), static_cast<ull>(oldest));
  constexpr size_t kStride = sizeof(gba::GbaAudio::CapSample);
  using Cap = gba::GbaAudio::CapSample;
  // Pairs a reply key with the member's place inside CapSample. A member added here has to be 16
  // bits wide, because emit_samples_hex reads two bytes at each stride.
  struct Member {
    const char* key;
    size_t offset;
  } members[] = {
      {"mixed", offsetof(Cap, mixed)},       {"ch1", offsetof(Cap, ch1)}, {"ch2", offsetof(Cap, ch2)},
      {"ch3", offsetof(Cap, ch3)},           {"ch4", offsetof(Cap, ch4)}, {"direct_a", offsetof(Cap, direct_a)},
      {"direct_b", offsetof(Cap, direct_b)},
  };
  // One pass over the rows per member gives parallel strings: four hex digits per row, so row 2 is
  // at digits 8 to 11 in each of them.
  for (const Member& m : members) {
    appendf(reply, ",\"%s\":", m.key);
    // With no rows the vector may have no storage, so no pointer is formed from it and the empty
    // string is written directly.
    if (k) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(rows.data()) + m.offset;
      emit_samples_hex(reply, reinterpret_cast<const int16_t*>(bytes), k, kStride);
    } else {
      reply += "\"\"";
    }
  }
  reply.push_back('}');
}

}  // namespace gbakiln::debug::cmd
