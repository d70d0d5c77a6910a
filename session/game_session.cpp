#include "session/game_session.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>

#include "gba/bios.h"
#include "gba/bios_hle.h"
#include "gba/bus.h"
#include "gba/mp2k.h"
#include "gba/ppu.h"
#include "gba/ppu_wide.h"
#include "gba/rom_header.h"
#include "gba/save_config.h"
#include "gba/sha1.h"
#include "platform/platform.h"
#include "runtime/runtime_arm.h"
#include "runtime/selfheal.h"
#include "session/assets.h"
#include "session/frame_dump.h"
#include "session/frame_loop.h"
#include "session/run_args.h"
#include "session/tcp_mode.h"

namespace fs = std::filesystem;

namespace gbakiln {

bool parse_key_trace(std::istream& in, std::vector<ReplayEvent>& events, std::string* bad_line) {
  events.clear();
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    unsigned long long frame = 0;
    unsigned int keys = 0;
    char tail = 0;
    const int n = std::sscanf(line.c_str(), "%llu,0x%x%c", &frame, &keys, &tail);
    const bool ok =
        n == 2 && keys < 1024 && (events.empty() || frame >= events.back().frame) && line[0] >= '0' && line[0] <= '9';
    if (!ok) {
      if (bad_line) *bad_line = line;
      return false;
    }
    events.push_back(ReplayEvent{frame, static_cast<uint16_t>(keys)});
  }
  return true;
}

bool save_chip_image(const gba::GbaSave& save, std::vector<uint8_t>* out) {
  if (save.sram_enabled) {
    *out = save.sram_bytes();
  } else if (save.flash_enabled) {
    *out = save.flash_bytes();
  } else if (save.eeprom_enabled) {
    *out = save.eeprom_bytes();
  } else {
    return false;
  }
  return true;
}

bool write_battery_save(const std::string& path, const std::vector<uint8_t>& image, std::string* error) {
  const std::string tmp = path + ".tmp";
  const fs::path parent = fs::path(tmp).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      *error = "could not create save directory " + parent.string() + ": " + ec.message();
      return false;
    }
  }
  // Written beside the old save, flushed to disk and renamed over it: the
  // previous file stays whole until the new one is complete.
  std::string detail;
  if (platform::atomic_write_file(path, image.data(), image.size(), &detail)) return true;
  if (detail.rfind("cannot create", 0) == 0)
    *error = "could not open save file for write " + tmp;
  else if (detail.rfind("cannot replace", 0) == 0)
    *error = "save rename failed: " + detail;
  else
    *error = "could not write save file " + tmp + " (" + detail + ")";
  return false;
}

std::string exit_dump_id(const std::string& game_code) {
  std::string id;
  for (char c : game_code)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) id += c;
  return id.empty() ? "unknown" : id;
}

namespace {

void append_to_string(void* context, const void* bytes, uint64_t count) {
  if (!context || !bytes || count == 0) return;
  static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), static_cast<size_t>(count));
}

}  // namespace

void write_session_diagnostics(const RunOptions& options, const char* reason, uint64_t frame) {
  if (!options.touch_provider && !options.diagnostics_provider) return;
  if (!platform::env_on("GBAKILN_SESSION_DIAGNOSTICS")) return;
  const fs::path dir = "diagnostics";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const long long now = static_cast<long long>(std::time(nullptr));
  char name[96];
  std::snprintf(name, sizeof name, "session-%lld-%llu-%s.json", now, static_cast<unsigned long long>(frame), reason);
  std::string text;
  text.reserve(1048576);
  char head[160];
  std::snprintf(head, sizeof head, "{\"reason\":\"%s\",\"unix_time\":%lld,\"frame\":%llu,\"touch\":", reason, now,
                static_cast<unsigned long long>(frame));
  text += head;
  // No touch input system in this build: the member is null.
  text += "null";
  text += ",\"game\":";
  std::string game;
  if (options.diagnostics_provider) options.diagnostics_provider(append_to_string, &game);
  text += game.empty() ? std::string("null") : game;
  text += "}\n";
  const fs::path final_path = dir / name;
  const fs::path tmp_path = dir / (std::string(name) + ".tmp");
  {
    std::ofstream out(tmp_path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    if (!out) {
      std::fprintf(stderr, "[gbakiln:runtime] session diagnostics write FAILED: %s\n", tmp_path.string().c_str());
      return;
    }
  }
  fs::rename(tmp_path, final_path, ec);
  std::vector<fs::path> found;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string fname = it->path().filename().string();
    if (fname.size() > 7 && fname.rfind("session-", 0) == 0 && it->path().extension() == ".json")
      found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  while (found.size() > 8) {
    fs::remove(found.front(), ec);
    found.erase(found.begin());
  }
  std::fprintf(stderr, "[gbakiln:runtime] session diagnostics (%s): %s (%zu bytes)\n", reason,
               final_path.string().c_str(), text.size());
  std::fflush(stderr);
}

namespace {

constexpr const char* kPrefix = "[gbakiln:runtime] ";

// Clears a runtime hook slot when the session leaves by any path.
struct ClearVblankInputHook {
  ~ClearVblankInputHook() { runtime_set_vblank_input_hook({}); }
};
struct ClearFrameStartHook {
  ~ClearFrameStartHook() { runtime_set_frame_start_hook({}); }
};
struct ClearDispatchHooks {
  ~ClearDispatchHooks() {
    g_runtime_ram_dispatch_hook = nullptr;
    g_runtime_force_interp_hook = nullptr;
  }
};
// Detaches the machine from the runtime before it is destroyed.
struct ActiveMachineGuard {
  bool engaged = false;
  ~ActiveMachineGuard() {
    if (!engaged) return;
    runtime_set_frame_present_hook({});
    runtime_set_host_service_hook({});
    set_active_bus(nullptr);
    set_active_ppu(nullptr);
  }
};

void status(const Args& args, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void status(const Args& args, const char* fmt, ...) {
  if (args.quiet) return;
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
}

std::string replace_extension(const std::string& path, const char* ext) {
  fs::path p(path);
  p.replace_extension(ext);
  return p.string();
}

size_t count_nonzero(const uint8_t* p, size_t n) {
  return static_cast<size_t>(std::count_if(p, p + n, [](uint8_t b) { return b != 0; }));
}

bool write_raw(const std::string& path, const uint8_t* p, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(p), static_cast<std::streamsize>(n));
  out.close();
  return static_cast<bool>(out);
}

struct TraceRegion {
  uint32_t base = 0;
  const uint8_t* live = nullptr;
  uint64_t size = 0;
  std::vector<uint8_t> shadow;
};

struct MemoryTrace {
  FILE* file = nullptr;
  uint32_t lo = 0;
  uint32_t hi = 0xFFFFFFFFu;
  bool armed = false;
  uint64_t pass = 0;
  std::vector<TraceRegion> regions;

  ~MemoryTrace() {
    if (file) std::fclose(file);
  }
  void add(uint32_t base, const uint8_t* live, uint64_t size) {
    if (hi >= base && static_cast<uint64_t>(lo) < static_cast<uint64_t>(base) + size)
      regions.push_back(TraceRegion{base, live, size, std::vector<uint8_t>(size, 0)});
  }
  void run() {
    if (!file) return;
    for (TraceRegion& r : regions) {
      for (uint64_t i = 0; i < r.size; ++i) {
        const uint8_t now = r.live[i];
        if (now == r.shadow[i]) continue;
        const uint64_t addr = r.base + i;
        if (armed && addr >= lo && addr <= hi)
          std::fprintf(file, "{\"f\":%llu,\"adr\":\"0x%08x\",\"old\":\"0x%02x\",\"val\":\"0x%02x\"}\n",
                       static_cast<unsigned long long>(pass), static_cast<unsigned>(addr), r.shadow[i], now);
        r.shadow[i] = now;
      }
    }
    armed = true;
    ++pass;
    std::fflush(file);
  }
};

uint32_t env_u32(const char* name, uint32_t def) {
  const auto v = platform::env_value(name);
  if (!v) return def;
  return static_cast<uint32_t>(std::strtoul(v->c_str(), nullptr, 0));
}

bool header_flag_on(const char* name, bool current) {
  const auto v = platform::env_value(name);
  if (!v) return current;
  return !v->empty() && (*v)[0] != '0';
}

void take_picture(gba::GbaBus& bus, gba::GbaPpu& ppu, std::vector<uint8_t>& out) {
  const size_t bytes = static_cast<size_t>(ppu.view_width()) * ppu.view_height() * 3;
  out.assign(bytes, 0);
  if (ppu.latched && ppu.latched_framebuffer) {
    std::memcpy(out.data(), ppu.latched_framebuffer.get(), bytes);
  } else {
    ppu.render(out.data(), bus.io.read16(0), bus.io.regs, bus.vram, bus.oam, bus.palette);
  }
}

}  // namespace

int run_game(int argc, char** argv, const RunOptions& options) {
  ClearDispatchHooks clear_dispatch_hooks;
  ClearVblankInputHook clear_vblank_input_hook;
  ClearFrameStartHook clear_frame_start_hook;

  // 1. Process-wide hooks back to their defaults.
  gba::ws_reset_hooks();
  g_ws_pillarbox = 0;
  g_ws_pillarbox_left = 0;
  g_ws_pillarbox_right = 0;
  g_ws_authored_margin_layers = 0;
  g_ws_affine_filter_enabled = 0;
  gba::g_rom_read16_override = nullptr;
  gba::g_rom_read32_override = nullptr;
  g_runtime_fn_entry_hook = nullptr;
  g_runtime_thumb_alu_imm_override = nullptr;
  g_runtime_bus_read_override = nullptr;

  // 2-5. Run arguments.
  Args args;
  std::string error;
  if (!build_run_args(argc, argv, options, args, &error)) {
    std::fprintf(stderr, "%s%s\n", kPrefix, error.c_str());
    return 1;
  }
  const std::string program = argc > 0 && argv[0] ? argv[0] : "";

  // 6. Gyro multiplier.
  const float user_gyro =
      std::isfinite(options.gyro_multiplier) && options.gyro_multiplier > 0.0f ? options.gyro_multiplier : 1.0f;
  if (options.launcher_gyro && user_gyro != 1.0f)
    std::fprintf(stderr, "gyro_sensitivity: user=%.2fx calibration=%.2f effective=%.2fx\n", user_gyro,
                 args.gyro_sensitivity, user_gyro * args.gyro_sensitivity);

  // 7. Netplay is never offered by this program.
  const bool netplay = options.netplay_runner && options.netplay_runner->netplay_session;
  if (!netplay) g_ws_affine_filter_enabled = args.affine_filter ? 1 : 0;

  // 8. BIOS.
  {
    AssetSpec spec;
    spec.kind = "GBA BIOS";
    spec.dialog_filter = "GBA BIOS (*.bin;*.BIN)\0*.bin;*.BIN\0";
    spec.dialog_title = "Select your GBA BIOS dump (gba_bios.bin)";
    spec.cache_file = "bios.cfg";
    spec.expected_size = gba::GbaBios::kSize;
    const std::string expected = args.bios_sha1.empty() ? retail_bios_sha1() : args.bios_sha1;
    spec.expected_sha1 = expected.c_str();
    spec.expected_crc32 = args.bios_crc32;
    spec.reject_mismatch = false;
    spec.remember_path = true;
    AssetResult r = resolve_asset(args.bios_path, spec, program);
    if (!r.ok) {
      std::fprintf(stderr, "%sBIOS resolution failed: %s\n", kPrefix, r.error.c_str());
      return 1;
    }
    args.bios_path = r.path;
  }

  // 9. ROM.
  if (args.rom_sha1.empty()) {
    std::fprintf(stderr, "%smissing expected ROM SHA-1; refusing to launch (per-game TOML must set [rom].sha1)\n",
                 kPrefix);
    return 1;
  }
  {
    AssetSpec spec;
    const std::string label = args.short_name.empty() ? "game ROM" : args.short_name;
    spec.kind = label.c_str();
    spec.dialog_filter = "GBA ROM (*.gba;*.GBA)\0*.gba;*.GBA\0";
    spec.dialog_title = "Select the game ROM (.gba)";
    spec.cache_file = "rom.cfg";
    spec.expected_sha1 = args.rom_sha1.c_str();
    spec.expected_crc32 = args.rom_crc32;
    spec.reject_mismatch = false;
    spec.remember_path = true;
    AssetResult r = resolve_asset(args.rom_path, spec, program);
    if (!r.ok) {
      std::fprintf(stderr, "%sROM resolution failed: %s\n", kPrefix, r.error.c_str());
      return 1;
    }
    args.rom_path = r.path;
  }

  // 10. Windowed or windowless. No window build exists yet.
  const bool window_available = false;
  if (!netplay && !args.has_steps && !args.has_frames && args.tcp_port < 1) {
    if (!args.window_chosen && window_available) {
      args.window = true;
      args.quiet = true;
    } else if (!args.window) {
      args.frames = 1;
      args.has_frames = true;
    }
  }

  // 11. BIOS image.
  auto bios = std::make_unique<gba::GbaBios>();
  if (!bios->load_from_file(args.bios_path, "", &error)) {
    std::fprintf(stderr, "%s%s\n", kPrefix, error.c_str());
    return 1;
  }

  // 12. Cartridge image.
  constexpr uint64_t kMinRom = 192, kMaxRom = 67108864;
  std::vector<uint8_t> rom;
  {
    std::error_code ec;
    const auto size = fs::file_size(args.rom_path, ec);
    if (!ec && (size < kMinRom || size > kMaxRom)) {
      std::fprintf(stderr, "%sinvalid ROM size: %zu bytes\n", kPrefix, static_cast<size_t>(size));
      return 1;
    }
  }
  if (!read_file(args.rom_path, rom, error, kMaxRom + 1)) {
    std::fprintf(stderr, "%s%s\n", kPrefix, error.c_str());
    return 1;
  }
  if (rom.size() < kMinRom || rom.size() > kMaxRom) {
    std::fprintf(stderr, "%sinvalid ROM size: %zu bytes\n", kPrefix, rom.size());
    return 1;
  }
  const std::string rom_sha1 = gba::sha1(rom.data(), rom.size()).hex();
  if (rom_sha1 != lower_ascii(args.rom_sha1)) {
    std::fprintf(stderr, "%sROM SHA-1 mismatch: got %s expected %s\n", kPrefix, rom_sha1.c_str(),
                 args.rom_sha1.c_str());
    return 1;
  }
  gba::RomHeader header = gba::parse_rom(rom.data(), rom.size());
  if (!header.valid) {
    std::fprintf(stderr, "%sinvalid ROM header: %s\n", kPrefix, header.error.c_str());
    return 1;
  }

  // 13. Netplay hand-off.
  if (netplay) throw std::runtime_error("netplay requires this build's original ROM and retail BIOS");

  // 14. Images loaded.
  status(args, "bios_loaded sha1=%s size=%zu\n", bios->sha1_hex.c_str(), static_cast<size_t>(gba::GbaBios::kSize));
  status(args, "rom_loaded sha1=%s size=%zu title=\"%s\" code=%s entry=0x%08x save=%s signature=%s\n", rom_sha1.c_str(),
         rom.size(), header.title.c_str(), header.game_code.c_str(), header.entry_address,
         gba::save_type_name(header.save_type), header.save_signature.c_str());

  // 15. The machine.
  auto bus = std::make_unique<gba::GbaBus>();
  auto ppu = std::make_unique<gba::GbaPpu>();
  bus->bios = bios.get();
  bus->shadow_default = args.audio_shadow;
  bus->rom_data = rom.data();
  bus->rom_size = rom.size();

  // 16. BIOS mode.
  args.bios_hle = header_flag_on("GBAKILN_BIOS_HLE", args.bios_hle);
  args.bios_hle_keep_intro = header_flag_on("GBAKILN_BIOS_HLE_KEEP_INTRO", args.bios_hle_keep_intro);
  if (platform::env_value("GBAKILN_BIOS_SKIP_INTRO"))
    args.bios_skip_intro = platform::env_on("GBAKILN_BIOS_SKIP_INTRO") ? 1 : 0;
  gba::bios_hle_set_mode(args.bios_hle ? gba::kBiosHleHigh : gba::kBiosHleLow);
  status(args, "bios_backend=%s\n", gba::bios_hle_mode_name(gba::bios_hle_mode()));

  // 17. CPU backend.
  g_force_interp = platform::env_on("GBAKILN_FORCE_INTERP") ? 1 : 0;
  std::fprintf(stderr, "cpu_backend=%s\n", g_force_interp ? "interpreter (GBAKILN_FORCE_INTERP)" : "static-recompiled");
  if (platform::env_on("GBAKILN_STRICT_STATIC") && g_force_interp) {
    std::fprintf(stderr, "force_interp=REJECTED strict static mode requires the generated native backend\n");
    g_force_interp = 0;
    return 1;
  }
  status(args, "force_interp=%s\n", g_force_interp ? "ENABLED" : "DISABLED");
  if (g_force_interp) status(args, "force-interp: main-thread instructions interpreted (kiln backend disabled)\n");

  // 18. View switches; the work-in-progress switch lifts the game's cap.
  apply_view_env(args);
  const bool ws_wip = platform::env_on("GBAKILN_WS_WIP");

  // 19. Resize-driven view (needs a window, so it stays off here).
  int32_t requested = args.view_width;
  if (args.resize_view) {
    const bool capable = options.resize_capable && options.resize_max_width >= 241;
    const bool resize_driven = capable && args.window;
    if (!args.quiet) {
      std::fprintf(stderr, "%sresize-driven request: capability=%s window=%s max=%u enabled=%s\n", kPrefix,
                   capable ? "yes" : "no", args.window ? "yes" : "no", static_cast<unsigned>(options.resize_max_width),
                   resize_driven ? "yes" : "no");
      if (!resize_driven)
        std::fprintf(stderr,
                     capable ? "%sresize-driven view requires a host window; rendering the configured fixed view\n"
                             : "%sresize-driven view requested, but this game has not opted in; rendering "
                               "faithful/fixed view\n",
                     kPrefix);
    }
    if (resize_driven && args.fullscreen != 0) requested = 240;
  }

  // 20-21. Requested width and the margins the game allows.
  requested = env_requested_view_width(requested, args.quiet);
  {
    const uint32_t w = static_cast<uint32_t>(std::max<int32_t>(requested, 240));
    uint32_t v = 0, left = 0;
    bool opted_out = false;
    if (ws_wip) {
      v = std::min<uint32_t>(w, 576);
      left = v / 2 - 120;
    } else {
      const uint32_t cap = std::clamp<uint32_t>(options.fixed_view_max_width, 240, 576);
      v = std::min(w, cap);
      left = v / 2 - 120;
      if (v == 240) {
        left = 0;
        if (requested != 240 && cap < 241) {
          opted_out = true;
          if (!args.quiet)
            std::fprintf(stderr,
                         "%sextended view requested at %dx160, but this game has not opted in; rendering faithful "
                         "240x160\n",
                         kPrefix, requested);
        }
      }
    }
    const uint32_t right = v - 240 - left;
    if (!opted_out && static_cast<int64_t>(v) < requested && !args.quiet)
      std::fprintf(stderr, "%srequested view %dx160 exceeds this game's validated maximum; clamping to %ux160\n",
                   kPrefix, requested, v);
    ppu->set_view_margins(left, right, 0, 0);
    auto publish = [&] {
      g_ws_extra_left = ppu->margin_left;
      g_ws_extra_right = ppu->margin_right;
      g_ws_extra = std::max(ppu->margin_left, ppu->margin_right);
      g_ws_view_width = ppu->view_width();
      g_ws_active = ppu->has_margins() ? 1 : 0;
      args.view_width = static_cast<int32_t>(ppu->view_width());
    };
    publish();
    if (ppu->has_margins()) {
      if (options.margins_callback) {
        options.margins_callback(ppu->margin_left, ppu->margin_right);
        publish();
      }
      if (ppu->has_margins() && !args.quiet)
        std::fprintf(stderr, "%sextended view ON: requested=%dx160 effective=%ux%u margins=%u/%u; %s\n", kPrefix,
                     requested, ppu->view_width(), ppu->view_height(), ppu->margin_left, ppu->margin_right,
                     "set --view-width 240 for the faithful view");
    }
  }

  // 22-23. Cartridge devices.
  const bool solar_present = options.solar_present || platform::env_on("GBAKILN_SOLAR");
  bus->matrix.configure(rom.data(), rom.size());
  bus->rtc.configure(rom.data(), rom.size());
  bus->gpio.attach(&bus->rtc);
  bus->gyro.configure(rom.data(), rom.size());
  bus->gpio.attach(&bus->gyro);
  bus->solar.configure(solar_present);
  bus->gpio.attach(&bus->solar);
  if (bus->solar.enabled) bus->solar.brightness_source = options.solar_provider;

  // 24-25. Sound-driver shadow and the matrix mapper.
  bus->audio.configure_shadow(gba::mp2k_detect(rom.data(), rom.size()), rom.data(), rom.size(), bus->ewram,
                              gba::GbaBus::kEwramSize, bus->iwram, gba::GbaBus::kIwramSize, bus->shadow_default);
  if (bus->matrix.enabled)
    status(args, "matrix_mapper=active physical_size=%zu aperture=%zu page_size=%zu\n", rom.size(),
           static_cast<size_t>(gba::GbaMatrixMemory::kWindowSize),
           static_cast<size_t>(gba::GbaMatrixMemory::kPageSize));

  // 27. Save configuration.
  SaveConfiguration save_cfg;
  {
    const auto env_type = platform::env_value("GBAKILN_SAVE_TYPE");
    std::optional<gba::SaveType> configured;
    if (args.has_save_type) configured = args.save_type;
    if (!resolve_save_configuration(header.save_type, configured, args.save_size,
                                    env_type ? env_type->c_str() : nullptr, &save_cfg, &error)) {
      std::fprintf(stderr, "%s%s\n", kPrefix, error.c_str());
      runtime_shutdown();
      return 1;
    }
    if (save_cfg.source != SaveTypeSource::RomSignature) {
      std::printf("save_config source=%s type=%s size=%zu (detected=%s signature=\"%s\" @ 0x%06X)\n",
                  save_type_source_name(save_cfg.source), gba::save_type_name(save_cfg.type),
                  static_cast<size_t>(save_cfg.size), gba::save_type_name(header.save_type),
                  header.save_signature.c_str(), header.save_signature_offset);
      std::fflush(stdout);
    }
    header.save_type = save_cfg.type;
    args.save_size = save_cfg.size;
  }

  // 28. Save chip and battery save.
  {
    const char* chip = nullptr;
    const char* what = nullptr;
    uint64_t chip_size = 0;
    switch (save_cfg.type) {
      case gba::SaveType::Sram:
        chip_size = save_cfg.size ? save_cfg.size : 32768;
        bus->save.configure_sram(chip_size);
        chip = "SRAM is";
        what = "SRAM save";
        break;
      case gba::SaveType::Eeprom:
        chip_size = save_cfg.size ? save_cfg.size : 8192;
        bus->save.configure_eeprom(chip_size);
        chip = "EEPROM is";
        what = "EEPROM save";
        break;
      case gba::SaveType::Flash64K:
      case gba::SaveType::Flash128K:
        chip_size = save_cfg.size ? save_cfg.size : (save_cfg.type == gba::SaveType::Flash64K ? 65536 : 131072);
        bus->save.configure_flash(chip_size);
        chip = "flash is";
        what = "flash save";
        break;
      case gba::SaveType::None: break;
    }
    if (chip) {
      if (args.save_path.empty()) args.save_path = replace_extension(args.rom_path, ".sav");
      std::error_code ec;
      if (fs::exists(args.save_path, ec)) {
        std::vector<uint8_t> image;
        const auto file_size = fs::file_size(args.save_path, ec);
        if (!ec && file_size > chip_size) {
          std::fprintf(stderr, "%ssave file too large: %s (%zu bytes, %s %zu bytes)\n", kPrefix, args.save_path.c_str(),
                       static_cast<size_t>(file_size), chip, static_cast<size_t>(chip_size));
          return 1;
        }
        if (!read_file(args.save_path, image, error, chip_size)) {
          std::fprintf(stderr, "%s%s\n", kPrefix, error.c_str());
          return 1;
        }
        bool loaded = false;
        if (save_cfg.type == gba::SaveType::Sram)
          loaded = bus->save.load_sram_bytes(image.data(), image.size());
        else if (save_cfg.type == gba::SaveType::Eeprom)
          loaded = bus->save.load_eeprom_bytes(image.data(), image.size());
        else
          loaded = bus->save.load_flash_bytes(image.data(), image.size());
        if (!loaded) {
          std::fprintf(stderr, "%sfailed to load %s %s\n", kPrefix, what, args.save_path.c_str());
          return 1;
        }
        bus->save.dirty = false;
        status(args, "save_loaded path=\"%s\" size=%zu/%zu\n", args.save_path.c_str(), image.size(),
               static_cast<size_t>(chip_size));
      }
    }
  }

  // Start-up steps 1-2: machine start and BIOS boot.
  ActiveMachineGuard machine_guard;
  bus->io.bus = bus.get();
  bus->io.ppu = ppu.get();
  set_active_bus(bus.get());
  set_active_ppu(ppu.get());
  machine_guard.engaged = true;
  runtime_init(bus.get());
  runtime_trace_reset();
  g_cpu = ArmCpuState{};
  g_cpu.cpsr = ARM_MODE_SVC | CPSR_I_BIT | CPSR_F_BIT;
  g_cpu.R[13] = 0x03007FE0;
  g_cpu.r13_bank[ARM_BANK_USR] = 0x03007F00;
  g_cpu.r13_bank[ARM_BANK_IRQ] = 0x03007FA0;
  g_cpu.r13_bank[ARM_BANK_SVC] = 0x03007FE0;
  self_heal_reset();
  const bool skip_intro =
      args.bios_skip_intro == 1 || (args.bios_skip_intro == -1 && args.bios_hle && !args.bios_hle_keep_intro);
  if (skip_intro && args.load_state_path.empty()) gba::bios_hle_boot_skip(0x08000000);
  if (args.load_state_path.empty())
    status(args, "bios_boot=%s (%s)\n", args.bios_hle ? "HLE" : "LLE", skip_intro ? "intro skipped" : "real intro");

  // 3. Self-heal identity and overlays.
  self_heal_set_program_identity(header.title.c_str(), header.game_code.c_str(), rom_sha1.c_str());
  overlay_loader_init("kiln_cache", rom_sha1, bios.get());
  auto stop_runtime = [&] {
    overlay_loader_shutdown();
    runtime_shutdown();
  };

  // 4. Memory trace.
  MemoryTrace trace;
  if (const auto path = platform::env_value("GBAKILN_WRAM_TRACE")) {
    trace.file = std::fopen(path->empty() ? "gbakiln_trace.jsonl" : path->c_str(), "w");
    trace.lo = env_u32("GBAKILN_WRAM_TRACE_LO", 0);
    trace.hi = env_u32("GBAKILN_WRAM_TRACE_HI", 0xFFFFFFFFu);
    trace.add(0x02000000, bus->ewram, gba::GbaBus::kEwramSize);
    trace.add(0x03000000, bus->iwram, gba::GbaBus::kIwramSize);
    trace.add(0x04000000, bus->io.regs, gba::GbaIo::kSize);
    trace.add(0x05000000, bus->palette, gba::GbaBus::kPaletteSize);
    trace.add(0x06000000, bus->vram, gba::GbaBus::kVramSize);
    trace.add(0x07000000, bus->oam, gba::GbaBus::kOamSize);
  }

  GameSession session;
  session.replay_active = platform::env_on("GBAKILN_INPUT_REPLAY");

  // The snapshot context of every save and load of this session.
  SessionSnapshot snap;
  snap.session = &session;
  snap.bus = bus.get();
  snap.ppu = ppu.get();
  snap.rom_sha1 = rom_sha1;

  // Battery-save flush.
  std::string flush_error;
  auto flush_battery_save = [&]() -> bool {
    std::vector<uint8_t> image;
    if (args.save_path.empty() || !bus->save.dirty || !save_chip_image(bus->save, &image)) return true;
    if (!write_battery_save(args.save_path, image, &flush_error)) {
      std::fprintf(stderr, "%s%s\n", kPrefix, flush_error.c_str());
      return false;
    }
    bus->save.dirty = false;
    status(args, "save_flushed path=\"%s\" size=%zu\n", args.save_path.c_str(), image.size());
    return true;
  };

  // Exit dumps: the miss report, coverage, logs and memory images asked for.
  auto write_exit_dumps = [&] {
    const std::string id = exit_dump_id(header.game_code);
    const auto frag = platform::env_value("GBAKILN_MISS_FRAG");
    self_heal_write_report(frag ? frag->c_str() : ("kiln_master_misses_" + id + ".toml.frag").c_str());
    const auto cov = platform::env_value("GBAKILN_COVERAGE_JSON");
    self_heal_write_coverage_json(cov ? cov->c_str() : ("kiln_coverage_" + id + ".json").c_str());
    if (const auto p = platform::env_value("GBAKILN_FP_SAVE"))
      std::printf("fp_ring_saved path=\"%s\" records=%u\n", p->c_str(), runtime_fp_save_file(p->c_str()));
    if (const auto p = platform::env_value("GBAKILN_IRQ_LOG"))
      std::printf("irq_log_saved path=\"%s\" records=%u\n", p->c_str(), runtime_irq_log_save_file(p->c_str()));
    if (const auto p = platform::env_value("GBAKILN_SWI_LOG"))
      std::printf("swi_log_saved path=\"%s\" records=%u\n", p->c_str(), runtime_swi_log_save_file(p->c_str()));
    if (const auto p = platform::env_value("GBAKILN_IWRAM_DUMP")) {
      if (write_raw(*p, bus->iwram, sizeof bus->iwram))
        std::printf("iwram_dump_saved path=\"%s\" bytes=32768\n", p->c_str());
      else
        std::fprintf(stderr, "%scould not write IWRAM dump \"%s\"\n", kPrefix, p->c_str());
    }
    struct Dump {
      const char* var;
      const uint8_t* data;
      size_t size;
      const char* line;
    };
    const Dump dumps[] = {
        {"GBAKILN_VRAM_DUMP", bus->vram, sizeof bus->vram, "vram_dump_saved path=\"%s\" bytes=98304\n"},
        {"GBAKILN_PAL_DUMP", bus->palette, sizeof bus->palette, "pal_dump_saved path=\"%s\" bytes=1024\n"},
        {"GBAKILN_EWRAM_DUMP", bus->ewram, sizeof bus->ewram, "ewram_dump_saved path=\"%s\" bytes=262144\n"},
    };
    for (const Dump& d : dumps)
      if (const auto p = platform::env_value(d.var))
        if (write_raw(*p, d.data, d.size)) std::printf(d.line, p->c_str());
    std::fflush(stdout);
  };

  // The start state of "--load-state": false when it was given and failed.
  auto load_start_state = [&]() -> bool {
    if (args.load_state_path.empty()) return true;
    std::string load_error;
    if (!session_load_state(snap, args.load_state_path.c_str(), load_error)) {
      std::fprintf(stderr, "%s--load-state \"%s\" failed: %s\n", kPrefix, args.load_state_path.c_str(),
                   load_error.c_str());
      return false;
    }
    std::printf("savestate_loaded path=\"%s\" pc=0x%08x frame=%llu\n", args.load_state_path.c_str(), g_cpu.R[15],
                static_cast<unsigned long long>(ppu->frame));
    std::fflush(stdout);
    return true;
  };

  // 7. The headless debugging mode, in place of the window and the frame
  // loop. A start state given with it is loaded first: the boot above left
  // the intro alone for it.
  if (args.tcp_port >= 1) {
    if (!load_start_state()) {
      stop_runtime();
      return 1;
    }
    TcpModeEnv tcp;
    tcp.snap = snap;
    tcp.options = &options;
    tcp.port = args.tcp_port;
    if (trace.file) tcp.trace_memory = [&] { trace.run(); };
    session.start_frame = ppu->frame;
    session.last_frame_handled = ppu->frame;
    const bool served = run_tcp_mode(tcp);
    const bool flushed = flush_battery_save();
    write_session_diagnostics(options, "exit", ppu->frame);
    std::fflush(stdout);
    overlay_loader_shutdown();
    write_exit_dumps();
    runtime_shutdown();
    return served && flushed ? 0 : 1;
  }

  // 8. Phase timing.
  FramePhaseRing phase;
  if (const auto path = platform::env_value("GBAKILN_FRAME_PHASE"); path && !path->empty()) phase.arm(*path);

  // 9. The window.
  if (args.window) {
    std::fprintf(stderr, "%s--window requested but SDL2 is not available in this build\n", kPrefix);
    stop_runtime();
    return 1;
  }

  // 12. Key-input trace.
  session.record_active = platform::env_on("GBAKILN_INPUT_RECORD");
  session.replay_active = platform::env_on("GBAKILN_INPUT_REPLAY");
  std::unique_ptr<FILE, int (*)(FILE*)> record_file(nullptr, &std::fclose);
  std::vector<ReplayEvent> replay_events;
  uint64_t replay_index = 0;
  if (session.record_active && session.replay_active) {
    std::fprintf(stderr, "%sGBAKILN_INPUT_RECORD and GBAKILN_INPUT_REPLAY are mutually exclusive\n", kPrefix);
    stop_runtime();
    return 1;
  }
  if (session.record_active) {
    const std::string path = *platform::env_value("GBAKILN_INPUT_RECORD");
    record_file.reset(std::fopen(path.c_str(), "w"));
    if (!record_file) {
      std::fprintf(stderr, "%scould not create input trace %s\n", kPrefix, path.c_str());
      stop_runtime();
      return 1;
    }
    std::fputs(kKeyTraceHeader, record_file.get());
    std::fflush(record_file.get());
    status(args, "input_record=ENABLED path=\"%s\"\n", path.c_str());
  }
  if (session.replay_active) {
    const std::string path = *platform::env_value("GBAKILN_INPUT_REPLAY");
    std::ifstream in(path);
    if (!in) {
      std::fprintf(stderr, "%scould not open input trace %s\n", kPrefix, path.c_str());
      stop_runtime();
      return 1;
    }
    std::string bad;
    if (!parse_key_trace(in, replay_events, &bad)) {
      std::fprintf(stderr, "%sinvalid input trace line: %s\n", kPrefix, bad.c_str());
      stop_runtime();
      return 1;
    }
    if (replay_events.empty()) {
      std::fprintf(stderr, "%sinput trace has no events: %s\n", kPrefix, path.c_str());
      stop_runtime();
      return 1;
    }
    status(args, "input_replay=ENABLED path=\"%s\" events=%zu\n", path.c_str(), replay_events.size());
  } else {
    status(args, "input_replay=DISABLED\n");
  }
  auto apply_replay = [&] {
    if (replay_events.empty()) return;
    const uint64_t f = ppu->frame;
    uint64_t k = replay_index;
    while (k + 1 < replay_events.size() && replay_events[k + 1].frame <= f) ++k;
    replay_index = k;
    if (replay_events[k].frame <= f) bus->io.set_keyinput(replay_events[k].keys);
  };

  // 13. The assist script acts through the host service, which needs a window.
  if (platform::env_on("GBAKILN_ASSIST_SCRIPT"))
    std::fprintf(stderr, "%sGBAKILN_ASSIST_SCRIPT ignored: the assist script needs the game window\n", kPrefix);

  // 16-18. Slice limit, start state, demo input.
  FrameLoopEnv env;
  env.session = &session;
  env.bus = bus.get();
  env.ppu = ppu.get();
  env.args = &args;
  env.has_slice_limit = args.has_steps;
  env.slice_limit = args.has_steps ? static_cast<uint64_t>(std::max<int32_t>(args.steps, 0)) : 0;
  if (!load_start_state()) {
    stop_runtime();
    return 1;
  }
  if (const auto demo = platform::env_value("GBAKILN_DEMO_INPUT")) {
    env.demo_input = true;
    env.demo_pattern = *demo;
    if (const auto boss = platform::env_value("GBAKILN_BOSS_STRATEGY")) env.boss_strategy = *boss;
  }

  env.apply_replay = apply_replay;
  if (trace.file) env.trace_memory = [&] { trace.run(); };
  env.save_dirty = [&] { return bus->save.dirty; };
  env.flush_save = flush_battery_save;

  // 19. Loop entry.
  session.start_frame = ppu->frame;
  session.last_frame_handled = ppu->frame;
  const bool present_in_place =
      !(platform::env_value("GBAKILN_PRESENT_IN_PLACE") && !platform::env_on("GBAKILN_PRESENT_IN_PLACE"));
  if (args.frames >= 0 && !env.demo_input && !session.replay_active && present_in_place) {
    std::fprintf(stderr,
                 "%sheadless present-in-place ON (unwind at final frame only; GBAKILN_PRESENT_IN_PLACE=0 to "
                 "disable)\n",
                 kPrefix);
    const uint64_t start = session.start_frame;
    const uint64_t frames = static_cast<uint64_t>(args.frames);
    gba::GbaPpu* p = ppu.get();
    runtime_set_frame_present_hook([p, start, frames] { return p->frame - start >= frames; });
  }
  if (session.replay_active) apply_replay();

  run_windowless_loop(env);

  // Shutdown.
  runtime_set_frame_present_hook({});
  runtime_set_host_service_hook({});
  uint64_t phase_written = 0;
  if (phase.dump(&phase_written)) {
    std::fprintf(stderr, "[frame-phase] dumped %llu frames -> %s\n", static_cast<unsigned long long>(phase_written),
                 phase.path.c_str());
    std::fflush(stderr);
  }
  if (const auto path = platform::env_value("GBAKILN_MMIO_DUMP"); path && !path->empty()) {
    if (FILE* f = std::fopen(path->c_str(), "w")) {
      std::fputs("idx,cycle,pc,addr,value,size\n", f);
      const uint64_t oldest = gba::gba_mmio_cap_oldest();
      const uint64_t total = gba::gba_mmio_cap_total();
      std::vector<gba::MmioCapEntry> batch(1024);
      for (uint64_t start = oldest; start < total;) {
        uint64_t first = 0;
        const uint64_t n = gba::gba_mmio_cap_query(start, batch.size(), batch.data(), first);
        if (n == 0) break;
        for (uint64_t i = 0; i < n; ++i) {
          const gba::MmioCapEntry& e = batch[i];
          std::fprintf(f, "%llu,%llu,0x%08x,0x%08x,0x%x,%u\n", static_cast<unsigned long long>(first + i),
                       static_cast<unsigned long long>(e.cycle), e.pc, e.addr, e.value, static_cast<unsigned>(e.size));
        }
        start = first + n;
      }
      std::fclose(f);
      std::fprintf(stderr, "[mmio-dump] wrote %llu..%llu -> %s\n", static_cast<unsigned long long>(oldest),
                   static_cast<unsigned long long>(total), path->c_str());
    }
  }
  const bool flushed = flush_battery_save();
  write_session_diagnostics(options, "exit", ppu->frame);
  if (!args.dump_bmp_path.empty() || !args.dump_png_path.empty()) {
    std::vector<uint8_t> picture;
    take_picture(*bus, *ppu, picture);
    const uint32_t w = ppu->view_width(), h = ppu->view_height();
    if (!args.dump_bmp_path.empty() && !write_bmp(args.dump_bmp_path, picture.data(), w, h))
      std::fprintf(stderr, "%sfailed to write %s\n", kPrefix, args.dump_bmp_path.c_str());
    if (!args.dump_png_path.empty() && !write_png(args.dump_png_path, picture.data(), w, h))
      std::fprintf(stderr, "%sfailed to write %s\n", kPrefix, args.dump_png_path.c_str());
  }
  std::printf(
      "\nfinal_pc=0x%08x unmapped=%zu io_unhandled=%zu steps=%llu cycles=%llu ppu_vcount=%u ppu_frames=%llu "
      "frames_presented=%d\n",
      g_cpu.R[15], static_cast<size_t>(bus->unmapped_count), static_cast<size_t>(bus->io.io_unhandled),
      static_cast<unsigned long long>(session.steps), static_cast<unsigned long long>(session.halted_cycles),
      static_cast<unsigned>(ppu->vcount), static_cast<unsigned long long>(ppu->frame), session.frames_presented);
  std::printf("pal_nonzero=%zu/1024 vram_nonzero=%zu/98304 oam_nonzero=%zu/1024\n",
              count_nonzero(bus->palette, sizeof bus->palette), count_nonzero(bus->vram, sizeof bus->vram),
              count_nonzero(bus->oam, sizeof bus->oam));
  if (bus->matrix.enabled)
    std::printf("matrix_maps=%u matrix_highest_physical_end=0x%08x\n", bus->matrix.remap_count, bus->matrix.mapped_end);
  std::fflush(stdout);
  overlay_loader_shutdown();

  write_exit_dumps();
  runtime_shutdown();
  return flushed ? 0 : 1;
}

}  // namespace gbakiln
