#include "debug/snapshot.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

#include "debug/mod_state.h"
#include "base/snapshot_stream.h"
#include "gba/bus.h"
#include "gba/machine.h"
#include "platform/file_read.h"
#include "platform/platform.h"
#include "runtime/runtime_arm.h"

namespace gbakiln::debug {

namespace {

constexpr size_t kHeaderBytes = 52;
constexpr size_t kSectionHeaderBytes = 8;
constexpr size_t kCpuWords = 45;
constexpr size_t kCpuBytes = kCpuWords * 4;
static_assert(sizeof(ArmCpuState) == kCpuBytes);

constexpr uint32_t tag(const char (&s)[5]) {
  return uint32_t{static_cast<uint8_t>(s[0])} | (uint32_t{static_cast<uint8_t>(s[1])} << 8) |
         (uint32_t{static_cast<uint8_t>(s[2])} << 16) | (uint32_t{static_cast<uint8_t>(s[3])} << 24);
}

// A device's section tag (four characters) as the word the image holds.
uint32_t tag_of(const gba::Device& d) {
  const char* t = d.snapshot_tag();
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t{static_cast<uint8_t>(t[i])} << (8 * i);
  return v;
}

constexpr uint32_t kTagCpu = tag("CPU0");
constexpr uint32_t kTagMeta = tag("META");
constexpr uint32_t kTagMods = tag("MODS");

bool fail(std::string* err, std::string msg) {
  if (err) *err = std::move(msg);
  return false;
}

bool catalog_active(const SnapshotContext& ctx) { return ctx.mods != nullptr && ctx.mods->size() > 0; }

std::array<char, 40> sha1_field(const char* sha1) {
  std::array<char, 40> f{};
  if (sha1) {
    for (size_t i = 0; i < f.size() && sha1[i] != '\0'; ++i) f[i] = sha1[i];
  }
  return f;
}

// The 45 words of the register block in their fixed order.
void cpu_to_words(const ArmCpuState& c, uint32_t* w) {
  size_t n = 0;
  for (uint32_t v : c.R) w[n++] = v;
  w[n++] = c.cpsr;
  for (uint32_t v : c.r13_bank) w[n++] = v;
  for (uint32_t v : c.r14_bank) w[n++] = v;
  for (uint32_t v : c.spsr_bank) w[n++] = v;
  for (uint32_t v : c.r8_r12_usr) w[n++] = v;
  for (uint32_t v : c.r8_r12_fiq) w[n++] = v;
}

void words_to_cpu(const uint32_t* w, ArmCpuState& c) {
  size_t n = 0;
  for (uint32_t& v : c.R) v = w[n++];
  c.cpsr = w[n++];
  for (uint32_t& v : c.r13_bank) v = w[n++];
  for (uint32_t& v : c.r14_bank) v = w[n++];
  for (uint32_t& v : c.spsr_bank) v = w[n++];
  for (uint32_t& v : c.r8_r12_usr) v = w[n++];
  for (uint32_t& v : c.r8_r12_fiq) v = w[n++];
}

void write_cpu(SnapshotWriter& w) {
  uint32_t words[kCpuWords];
  cpu_to_words(g_cpu, words);
  for (uint32_t v : words) w.u32(v);
  const uint32_t depth = runtime_call_stack_depth();
  const uint32_t* stack = runtime_call_stack_data();
  w.u32(depth);
  for (uint32_t i = 0; i < depth; ++i) w.u32(stack[i]);
}

// A decoded "CPU0" payload.
struct CpuImage {
  ArmCpuState cpu{};
  std::vector<uint32_t> stack;
};

// The register block, the depth and exactly depth entries; a depth the
// call-return stack cannot hold is refused.
bool decode_cpu(SnapshotReader r, CpuImage& out) {
  uint32_t words[kCpuWords];
  for (uint32_t& v : words) v = r.u32();
  const uint32_t depth = r.u32();
  if (!r.ok() || depth > kMaxCallStackEntries || r.remaining() != uint64_t{depth} * 4) return false;
  words_to_cpu(words, out.cpu);
  out.stack.resize(depth);
  for (uint32_t& v : out.stack) v = r.u32();
  return r.ok();
}

// Code runs from the BIOS, the two work RAMs (with their mirrors) and the
// cartridge's three wait-state windows; anything else is no place to resume.
bool executable_address(uint32_t a) {
  const uint32_t region = a >> 24;
  return (region == 0x00 && a < 0x4000u) || region == 0x02 || region == 0x03 || (region >= 0x08 && region <= 0x0D);
}

bool processor_mode(uint32_t mode) {
  switch (mode) {
    case 0x10:  // user
    case 0x11:  // FIQ
    case 0x12:  // IRQ
    case 0x13:  // supervisor
    case 0x17:  // abort
    case 0x1B:  // undefined
    case 0x1F:  // system
      return true;
    default: return false;
  }
}

// Why a decoded CPU block cannot be resumed; empty when it can.
std::string cpu_problem(const CpuImage& img) {
  char text[160];
  const uint32_t mode = img.cpu.cpsr & 0x1Fu;
  if (!processor_mode(mode)) {
    std::snprintf(text, sizeof text, "snapshot: CPU0 mode 0x%02X is not a processor mode", mode);
    return text;
  }
  const uint32_t pc = img.cpu.R[15];
  const bool thumb = (img.cpu.cpsr & 0x20u) != 0;
  if ((pc & (thumb ? 1u : 3u)) != 0) {
    std::snprintf(text, sizeof text, "snapshot: CPU0 pc 0x%08X is not aligned for %s state", pc,
                  thumb ? "Thumb" : "ARM");
    return text;
  }
  if (!executable_address(pc)) {
    std::snprintf(text, sizeof text, "snapshot: CPU0 pc 0x%08X is outside executable memory", pc);
    return text;
  }
  for (size_t i = 0; i < img.stack.size(); ++i) {
    if (!executable_address(img.stack[i])) {
      std::snprintf(text, sizeof text, "snapshot: CPU0 call-return entry %zu (0x%08X) is outside executable memory", i,
                    img.stack[i]);
      return text;
    }
  }
  return {};
}

void commit_cpu(const CpuImage& img) {
  g_cpu = img.cpu;
  runtime_call_stack_restore(img.stack.data(), static_cast<uint32_t>(img.stack.size()));
}

void append_section(SnapshotWriter& image, uint32_t t, const std::vector<uint8_t>& payload) {
  image.u32(t);
  image.u32(static_cast<uint32_t>(payload.size()));
  image.bytes(payload.data(), payload.size());
}

template <typename Fn>
std::vector<uint8_t> payload_of(Fn&& fn) {
  SnapshotWriter w;
  fn(w);
  return std::move(w.data());
}

// The current machine, kept while a load commits so that an unexpected
// refusal half way can put everything back: the CPU block and each section
// in the machine's order.
struct Backup {
  CpuImage cpu;
  std::vector<std::vector<uint8_t>> sections;
};

Backup take_backup(const SnapshotContext& ctx) {
  Backup b;
  b.cpu.cpu = g_cpu;
  const uint32_t depth = runtime_call_stack_depth();
  const uint32_t* stack = runtime_call_stack_data();
  b.cpu.stack.assign(stack, stack + depth);
  for (const gba::Device* d : ctx.machine->sections())
    b.sections.push_back(payload_of([&](SnapshotWriter& w) { d->serialize(w); }));
  return b;
}

bool deserialize_whole(gba::Device& d, const uint8_t* p, uint64_t n) {
  SnapshotReader r(p, static_cast<size_t>(n));
  return d.deserialize(r) && r.ok();
}

// The scheduler's cycles not yet handed to the devices and its event budget
// are not part of the image. Saving hands the devices every pending cycle and
// starts a fresh budget; loading drops what the live run had pending and
// starts a fresh budget from the loaded devices. So a run continued after a
// load, in this process or another, meets the same device events as the run
// the state was taken from.
void settle_scheduler_for_save(const SnapshotContext& ctx) {
  if (gbakiln::active_bus() != &ctx.machine->bus) return;
  runtime_mmio_catch_up();
  runtime_resync_horizon();
}

void restart_scheduler_after_load(const SnapshotContext& ctx) {
  if (gbakiln::active_bus() != &ctx.machine->bus) return;
  gbakiln::RuntimeTimingContext t;
  gbakiln::runtime_capture_timing_context(t);
  t.pending_cycles = 0;
  t.yielded_vblank_start = t.vblank_starts;
  gbakiln::runtime_restore_timing_context(t);
  runtime_resync_horizon();
}

}  // namespace

bool save_state_bytes(std::vector<uint8_t>* out, const SnapshotContext& ctx, std::string* err) {
  if (out == nullptr) return fail(err, "snapshot: output buffer not provided");
  if (ctx.machine == nullptr) return fail(err, "snapshot: bus/ppu not wired");

  settle_scheduler_for_save(ctx);
  const std::array<char, 40> sha = sha1_field(ctx.rom_sha1);
  const bool with_mods = catalog_active(ctx);
  SnapshotWriter mods;
  if (with_mods && !ctx.mods->serialize(mods, err)) return false;

  SnapshotWriter image;
  image.u32(kMagic);
  image.u32(kSnapshotVersion);
  image.bytes(sha.data(), sha.size());
  const auto& devices = ctx.machine->sections();
  image.u32(static_cast<uint32_t>(1 + devices.size() + 1 + (with_mods ? 1 : 0)));
  append_section(image, kTagCpu, payload_of([](SnapshotWriter& w) { write_cpu(w); }));
  for (const gba::Device* d : devices)
    append_section(image, tag_of(*d), payload_of([&](SnapshotWriter& w) { d->serialize(w); }));
  append_section(image, kTagMeta, payload_of([&](SnapshotWriter& w) {
                   for (uint64_t* m : ctx.meta) w.u64(m ? *m : 0);
                 }));
  if (with_mods) append_section(image, kTagMods, mods.data());
  *out = std::move(image.data());
  return true;
}

namespace {

// What a state's container says of itself: its version and where each
// tagged section lies.
struct Catalog {
  struct Found {
    uint32_t tag;
    Span span;
  };
  uint32_t version = 0;
  uint32_t count = 0;
  std::vector<Found> sections;
  const Span* find(uint32_t t) const {
    for (const Found& f : sections) {
      if (f.tag == t) return &f.span;
    }
    return nullptr;
  }
};

// Reads the header (version, the ROM the state was saved against) and the
// section table; every section lies inside the image and no tag repeats.
bool read_catalog(const uint8_t* data, uint64_t size, const SnapshotContext& ctx, Catalog& c, std::string* err) {
  SnapshotReader hdr(data + 4, static_cast<size_t>(size - 4));
  c.version = hdr.u32();
  const uint32_t version = c.version;
  if (version != 1 && version != 2)
    return fail(err, "snapshot: version mismatch (file v" + std::to_string(version) + ", runtime v2)");
  char sha[40];
  hdr.bytes(sha, sizeof sha);
  if (ctx.rom_sha1 != nullptr && ctx.rom_sha1[0] != '\0') {
    const std::array<char, 40> want = sha1_field(ctx.rom_sha1);
    if (std::memcmp(want.data(), sha, sizeof sha) != 0)
      return fail(err, "snapshot: ROM SHA-1 mismatch (state was saved against a different ROM)");
  }
  c.count = hdr.u32();
  const uint32_t count = c.count;
  if (!hdr.ok()) return fail(err, "snapshot: truncated header");
  if (count > (size - kHeaderBytes) / kSectionHeaderBytes) return fail(err, "snapshot: impossible section count");

  // Tag table. The count is bounded by the image size above, and tags are
  // unique, so the table stays small for any image that gets this far.
  std::vector<Catalog::Found>& sections = c.sections;
  uint64_t pos = kHeaderBytes;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - pos < kSectionHeaderBytes) return fail(err, "snapshot: truncated section header");
    SnapshotReader sh(data + pos, kSectionHeaderBytes);
    const uint32_t t = sh.u32();
    const uint32_t len = sh.u32();
    pos += kSectionHeaderBytes;
    if (len > size - pos) return fail(err, "snapshot: section overruns file");
    for (const Catalog::Found& f : sections) {
      if (f.tag == t) return fail(err, "snapshot: duplicate section");
    }
    sections.push_back({t, Span{pos, len}});
    pos += len;
  }
  if (pos != size) return fail(err, "snapshot: trailing container data");
  return true;
}

}  // namespace

bool load_state_bytes(const uint8_t* data, uint64_t size, const SnapshotContext& ctx, std::string* err) {
  if (ctx.machine == nullptr) return fail(err, "snapshot: bus/ppu not wired");
  if (data == nullptr || size == 0) return fail(err, "snapshot: empty/unreadable memory state");
  if (size < 4 || std::memcmp(data, "GBAS", 4) != 0) return fail(err, "snapshot: bad magic (not a GBAS file)");

  Catalog catalog;
  if (!read_catalog(data, size, ctx, catalog, err)) return false;
  const uint32_t version = catalog.version;
  const uint32_t count = catalog.count;
  auto find = [&](uint32_t t) { return catalog.find(t); };
  const auto& live = ctx.machine->sections();
  bool complete = find(kTagCpu) != nullptr;
  for (const gba::Device* d : live) complete = complete && find(tag_of(*d)) != nullptr;
  if (!complete) return fail(err, "snapshot: missing required section");
  if (version == 1 && (count != 7 || find(kTagMeta) == nullptr))
    return fail(err, "snapshot: unsupported legacy v1 section catalog");

  const bool active = catalog_active(ctx);
  const Span* mods = find(kTagMods);
  if (active && version == 1) return fail(err, "snapshot: legacy v1 has no MODS migration for active mod catalog");
  if (active && mods == nullptr) return fail(err, "snapshot: missing MODS section for active mod catalog");

  auto reader_for = [&](const Span* s) {
    return s ? SnapshotReader(data + s->offset, static_cast<size_t>(s->length)) : SnapshotReader(nullptr, 0);
  };
  if (mods != nullptr) {
    ModStateRegistry empty;
    const ModStateRegistry& reg = ctx.mods ? *ctx.mods : empty;
    SnapshotReader r = reader_for(mods);
    std::string why;
    if (!reg.preflight(r, &why)) return fail(err, why.empty() ? "snapshot: MODS preflight failed" : why);
  }

  // Decode every section before the machine is touched: the CPU block into a
  // local copy, the devices into freshly built ones.
  CpuImage cpu;
  if (!decode_cpu(reader_for(find(kTagCpu)), cpu)) return fail(err, "snapshot: malformed CPU0 section");
  if (const std::string why = cpu_problem(cpu); !why.empty()) return fail(err, why);
  // Sections a fresh machine can take are decoded into one; the others check
  // their own payload when they are loaded, first.
  {
    auto scratch = std::make_unique<gba::Machine>();
    for (gba::Device* d : scratch->sections()) {
      if (!d->decodes_apart()) continue;
      const Span* s = find(tag_of(*d));
      if (!deserialize_whole(*d, data + s->offset, s->length))
        return fail(err, std::string("snapshot: ") + d->snapshot_tag() + " section rejected");
    }
  }
  const Span* meta = find(kTagMeta);
  uint64_t meta_values[3] = {};
  if (meta != nullptr) {
    SnapshotReader r = reader_for(meta);
    for (uint64_t& v : meta_values) v = r.u64();
    if (!r.ok()) return fail(err, "snapshot: META section rejected");
  }

  // Commit: the sections that check themselves (a refusal there leaves them
  // unchanged), then the CPU block, then the others in the machine's order.
  Backup backup = take_backup(ctx);
  std::vector<size_t> order;
  for (size_t i = 0; i < live.size(); ++i)
    if (!live[i]->decodes_apart()) order.push_back(i);
  for (size_t i = 0; i < live.size(); ++i)
    if (live[i]->decodes_apart()) order.push_back(i);
  size_t done = 0;
  bool cpu_committed = false;
  for (; done < order.size(); ++done) {
    gba::Device& d = *live[order[done]];
    if (!cpu_committed && d.decodes_apart()) {
      commit_cpu(cpu);
      cpu_committed = true;
    }
    const Span* s = find(tag_of(d));
    if (!deserialize_whole(d, data + s->offset, s->length)) break;
  }
  // Puts back the first `count` sections of the commit order and the CPU
  // block; false when a section refused its own earlier payload.
  auto put_back = [&](size_t count) {
    bool back = true;
    for (size_t k = 0; k < count; ++k) {
      const std::vector<uint8_t>& b = backup.sections[order[k]];
      back &= deserialize_whole(*live[order[k]], b.data(), b.size());
    }
    if (cpu_committed) commit_cpu(backup.cpu);
    return back;
  };
  const char* kNotPutBack = " (the previous machine state could not be fully put back)";
  if (done < order.size()) {
    const gba::Device& refused = *live[order[done]];
    std::string msg = std::string("snapshot: ") + refused.snapshot_tag() + " section rejected";
    if (const char* why = refused.refusal()) msg += std::string(": ") + why;
    // Refused by a section that checks itself: nothing has changed yet.
    if (done == 0 && !cpu_committed) return fail(err, msg);
    // The live machine refused what a fresh one accepted: put it back.
    return fail(err, put_back(done) ? msg : msg + kNotPutBack);
  }
  if (!cpu_committed) {
    commit_cpu(cpu);
    cpu_committed = true;
  }
  // The mods last: a provider that cannot take its payload leaves every mod
  // as it was (the registry puts back those already restored), and the
  // machine is put back too, so machine and mods stay in step.
  if (mods != nullptr && active) {
    SnapshotReader r = reader_for(mods);
    std::string mod_err;
    if (!ctx.mods->restore(r, &mod_err)) {
      if (mod_err.empty()) mod_err = "snapshot: mod state restore failed";
      return fail(err, put_back(order.size()) ? mod_err : mod_err + kNotPutBack);
    }
  }
  if (meta != nullptr) {
    for (size_t i = 0; i < 3; ++i) {
      if (ctx.meta[i]) *ctx.meta[i] = meta_values[i];
    }
  }
  restart_scheduler_after_load(ctx);
  return true;
}

bool save_state(const char* path, const SnapshotContext& ctx, std::string* err) {
  std::vector<uint8_t> image;
  if (!save_state_bytes(&image, ctx, err)) return false;
  const std::string p = path ? path : "";
  if (p.empty()) return fail(err, "snapshot: cannot open for write: " + p);
  std::string why;
  if (!platform::atomic_write_file(p, image.data(), image.size(), &why)) {
    if (why.rfind("cannot create", 0) == 0) return fail(err, "snapshot: cannot open for write: " + p);
    return fail(err, "snapshot: write failed: " + p);
  }
  return true;
}

bool load_state(const char* path, const SnapshotContext& ctx, std::string* err) {
  const std::string p = path ? path : "";
  std::vector<uint8_t> buf;
  platform::ReadError why;
  if (!platform::read_regular_file(p, platform::kMaxStateFileBytes, buf, &why)) {
    switch (why.kind) {
      case platform::ReadFailure::Read: return fail(err, "snapshot: read failed: " + why.message);
      case platform::ReadFailure::TooLarge: return fail(err, "snapshot: file too large: " + why.message);
      default: return fail(err, "snapshot: cannot open for read: " + why.message);
    }
  }
  if (buf.empty()) return fail(err, "snapshot: empty/unreadable: " + p);
  return load_state_bytes(buf.data(), buf.size(), ctx, err);
}

}  // namespace gbakiln::debug
