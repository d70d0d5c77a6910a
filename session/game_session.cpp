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

#include "base/switches.h"
#include "gba/bios.h"
#include "runtime/bios_hle.h"
#include "gba/bus.h"
#include "gba/machine.h"
#include "gba/mp2k.h"
#include "gba/ppu.h"
#include "gba/ppu_wide.h"
#include "gba/rom_header.h"
#include "gba/save_config.h"
#include "host/touch_hub.h"
#include "platform/file_read.h"
#include "platform/null_device.h"
#include "platform/platform.h"
#include "runtime/guest_fault.h"
#include "runtime/runtime_arm.h"
#include "runtime/widescreen_probe.h"
#include "runtime/widescreen_sidecar.h"
#include "runtime/selfheal.h"
#include "session/assets.h"
#include "session/image_digest.h"
#include "session/netplay_boot.h"
#include "session/frame_dump.h"
#include "session/output_guard.h"
#include "session/frame_loop.h"
#include "session/run_args.h"
#include "session/session.h"
#include "session/session_diagnostics.h"
#include "session/tcp_mode.h"
#include "session/view_layout.h"

namespace sw = gbakiln::switches;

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
  // A save kept as a link stays one: the file it leads to is replaced, in
  // its own folder.
  std::string target, detail;
  if (!platform::resolve_link(path, &target, &detail)) {
    *error = "could not open save file for write " + path + " (" + detail + ")";
    return false;
  }
  const std::string tmp = platform::temp_path_for(target);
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
  if (platform::atomic_write_file(target, image.data(), image.size(), &detail)) return true;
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

constexpr const char* kPrefix = "[gbakiln:runtime] ";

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

uint32_t env_u32(sw::Id name, uint32_t def) {
  const auto& v = sw::value(name);
  if (!v) return def;
  return static_cast<uint32_t>(std::strtoul(v->c_str(), nullptr, 0));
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

ClearDispatchHooks::~ClearDispatchHooks() {
  g_runtime_ram_dispatch_hook = nullptr;
  g_runtime_force_interp_hook = nullptr;
}

ActiveMachine::~ActiveMachine() {
  if (!published_) return;
  set_active_machine(nullptr);
}

void ActiveMachine::publish(gba::Machine* machine) {
  set_active_machine(machine);
  published_ = true;
}

void RuntimeGuard::start(gba::GbaBus* bus) {
  runtime_init(bus);
  started_ = true;
}

void RuntimeGuard::stop() {
  if (!started_) return;
  started_ = false;
  runtime_shutdown();
}

void OverlayLoaderGuard::start(const std::string& cache_base, const std::string& rom_sha1, const gba::GbaBios* bios) {
  overlay_loader_init(cache_base, rom_sha1, bios);
  started_ = true;
}

void OverlayLoaderGuard::stop() {
  if (!started_) return;
  started_ = false;
  overlay_loader_shutdown();
}

MemoryTrace::~MemoryTrace() {
  if (file) std::fclose(file);
}

void MemoryTrace::add(uint32_t base, const uint8_t* live, uint64_t size) {
  if (hi >= base && static_cast<uint64_t>(lo) < static_cast<uint64_t>(base) + size)
    regions.push_back(Region{base, live, size, std::vector<uint8_t>(size, 0)});
}

void MemoryTrace::run() {
  if (!file) return;
  for (Region& r : regions) {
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

Session::Session(int argc, char** argv, const RunOptions& options) : argc_(argc), argv_(argv), options_(options) {}

Session::~Session() = default;

int Session::run() {
  // A run starts from the runtime state of a fresh process, also when an
  // earlier run in this process left some behind.
  runtime_reset_process_state();
  if (!set_up()) return netplay_result_.value_or(1);

  // The headless debugging mode, in place of the window and the frame loop.
  // A start state given with it is loaded first: the boot left the intro
  // alone for it.
  if (args_.tcp_port >= 1) {
    if (!load_start_state()) return 1;
    const bool served = run_tcp();
    return shut_down(served && !guest_faulted(), Ending::kTcp);
  }

  if (const auto path = sw::value(sw::GBAKILN_FRAME_PHASE); path && !path->empty()) phase_.arm(*path);
  if (!(args_.window ? run_windowed() : run_windowless())) return 1;
  // A dead end of the guest was reported where it happened; the run failed.
  return shut_down(!guest_faulted(), Ending::kFrameLoop);
}

bool Session::set_up() {
  reset_process_hooks();
  if (!read_arguments() || !resolve_images() || !load_images()) return false;
  construct_machine();
  if (!configure_backend()) return false;
  configure_view();
  if (!configure_cartridge()) return false;
  boot();
  return true;
}

// Process-wide hooks back to their defaults.
void Session::reset_process_hooks() {
  gba::reset_widescreen_hooks_state();
  gba::reset_rom_read_overrides_state();
  g_runtime_fn_entry_hook = nullptr;
  g_runtime_thumb_alu_imm_override = nullptr;
  g_runtime_bus_read_override = nullptr;
}

// The run arguments, the gyro multiplier and the netplay flag.
bool Session::read_arguments() {
  std::string error;
  if (!build_run_args(argc_, argv_, options_, args_, &error)) {
    std::fprintf(stderr, "%s%s\n", kPrefix, error.c_str());
    return false;
  }
  program_ = argc_ > 0 && argv_[0] ? argv_[0] : "";

  const float user_gyro =
      std::isfinite(options_.gyro_multiplier) && options_.gyro_multiplier > 0.0f ? options_.gyro_multiplier : 1.0f;
  if (options_.launcher_gyro && user_gyro != 1.0f)
    std::fprintf(stderr, "gyro_sensitivity: user=%.2fx calibration=%.2f effective=%.2fx\n", user_gyro,
                 args_.gyro_sensitivity, user_gyro * args_.gyro_sensitivity);

  // This program's own run options never offer netplay.
  netplay_ = options_.netplay_runner && options_.netplay_runner->netplay_session;
  if (!netplay_) g_ws_affine_filter_enabled = args_.affine_filter ? 1 : 0;
  return true;
}

// The BIOS and ROM paths, then the choice between a windowed and a
// windowless run.
bool Session::resolve_images() {
  {
    AssetSpec spec;
    spec.kind = "GBA BIOS";
    spec.dialog_filter = "GBA BIOS (*.bin;*.BIN)\0*.bin;*.BIN\0";
    spec.dialog_title = "Select your GBA BIOS dump (gba_bios.bin)";
    spec.cache_file = "bios.cfg";
    spec.expected_size = gba::GbaBios::kSize;
    const std::string expected = args_.bios_sha1.empty() ? retail_bios_sha1() : args_.bios_sha1;
    spec.expected_sha1 = expected.c_str();
    spec.expected_crc32 = args_.bios_crc32;
    spec.reject_mismatch = false;
    spec.remember_path = true;
    AssetResult r = resolve_asset(args_.bios_path, spec, program_);
    if (!r.ok) {
      std::fprintf(stderr, "%sBIOS resolution failed: %s\n", kPrefix, r.error.c_str());
      return false;
    }
    args_.bios_path = r.path;
  }

  if (args_.rom_sha1.empty()) {
    std::fprintf(stderr, "%smissing expected ROM SHA-1; refusing to launch (per-game TOML must set [rom].sha1)\n",
                 kPrefix);
    return false;
  }
  {
    AssetSpec spec;
    const std::string label = args_.short_name.empty() ? "game ROM" : args_.short_name;
    spec.kind = label.c_str();
    spec.dialog_filter = "GBA ROM (*.gba;*.GBA)\0*.gba;*.GBA\0";
    spec.dialog_title = "Select the game ROM (.gba)";
    spec.cache_file = "rom.cfg";
    spec.expected_sha1 = args_.rom_sha1.c_str();
    spec.expected_crc32 = args_.rom_crc32;
    spec.reject_mismatch = false;
    // The launcher's patched copy is never remembered: the launcher keeps
    // the source image as the one to offer next time.
    const bool patched_copy = options_.rom_patch_cache && options_.patched_rom_sha1 &&
                              lower_ascii(options_.patched_rom_sha1) == lower_ascii(args_.rom_sha1);
    spec.remember_path = !patched_copy;
    AssetResult r = resolve_asset(args_.rom_path, spec, program_);
    if (!r.ok) {
      std::fprintf(stderr, "%sROM resolution failed: %s\n", kPrefix, r.error.c_str());
      return false;
    }
    args_.rom_path = r.path;
    // Loading the images takes these bytes instead of reading the file again.
    keep_image_bytes(r.path, r.stamp, std::move(r.bytes));
  }

  if (!netplay_ && !args_.has_steps && !args_.has_frames && args_.tcp_port < 1) {
    if (!args_.window_chosen) {
      args_.window = true;
      args_.quiet = true;
    } else if (!args_.window) {
      args_.frames = 1;
      args_.has_frames = true;
    }
  }
  return true;
}

// The BIOS image, the cartridge image with its digest and header, and the
// netplay hand-off.
bool Session::load_images() {
  std::string error;
  bios_ = std::make_unique<gba::GbaBios>();
  if (!bios_->load_from_file(args_.bios_path, "", &error)) {
    std::fprintf(stderr, "%s%s\n", kPrefix, error.c_str());
    return false;
  }

  constexpr uint64_t kMinRom = 192, kMaxRom = 67108864;
  {
    std::error_code ec;
    const auto size = fs::file_size(args_.rom_path, ec);
    if (!ec && (size < kMinRom || size > kMaxRom)) {
      std::fprintf(stderr, "%sinvalid ROM size: %zu bytes\n", kPrefix, static_cast<size_t>(size));
      return false;
    }
  }
  FileStamp rom_stamp;
  if (!take_image_bytes(args_.rom_path, kMaxRom + 1, rom_, &rom_stamp)) {
    rom_stamp = file_stamp(args_.rom_path);
    if (!read_file(args_.rom_path, rom_, error, kMaxRom + 1)) {
      std::fprintf(stderr, "%s%s\n", kPrefix, error.c_str());
      return false;
    }
  }
  if (rom_.size() < kMinRom || rom_.size() > kMaxRom) {
    std::fprintf(stderr, "%sinvalid ROM size: %zu bytes\n", kPrefix, rom_.size());
    return false;
  }
  rom_sha1_ = image_sha1_hex(args_.rom_path, rom_stamp, rom_);
  if (rom_sha1_ != lower_ascii(args_.rom_sha1)) {
    std::fprintf(stderr, "%sROM SHA-1 mismatch: got %s expected %s\n", kPrefix, rom_sha1_.c_str(),
                 args_.rom_sha1.c_str());
    return false;
  }
  header_ = gba::parse_rom(rom_.data(), rom_.size());
  if (!header_.valid) {
    std::fprintf(stderr, "%sinvalid ROM header: %s\n", kPrefix, header_.error.c_str());
    return false;
  }

  // A netplay session is booted by the host's runner instead of here.
  if (netplay_) {
    netplay_result_ =
        boot_netplay(options_, args_, program_, NetplayImages{bios_.get(), &rom_, rom_sha1_, header_.save_type});
    return false;
  }
  // The sound-driver scan reads the whole image, and only the shadow mixer
  // uses what it finds: it runs only when the shadow may be switched on, on
  // a thread of its own, and its hits are taken once the first frame is
  // behind.
  if (gba::GbaAudio::shadow_may_switch_on(args_.audio_shadow)) sound_driver_scan_.start(rom_.data(), rom_.size());

  status(args_, "bios_loaded sha1=%s size=%zu\n", bios_->sha1_hex.c_str(), static_cast<size_t>(gba::GbaBios::kSize));
  status(args_, "rom_loaded sha1=%s size=%zu title=\"%s\" code=%s entry=0x%08x save=%s signature=%s\n",
         rom_sha1_.c_str(), rom_.size(), header_.title.c_str(), header_.game_code.c_str(), header_.entry_address,
         gba::save_type_name(header_.save_type), header_.save_signature.c_str());
  return true;
}

// The machine over the loaded images.
void Session::construct_machine() {
  machine_ = std::make_unique<gba::Machine>();
  machine_->install_bios(*bios_);
  machine_->insert_cartridge(rom_.data(), rom_.size());
  bus_ = &machine_->bus;
  ppu_ = &machine_->ppu;
  bus_->shadow_default = args_.audio_shadow;
}

// The BIOS mode and the CPU backend.
bool Session::configure_backend() {
  apply_bios_env(args_);
  gba::bios_hle_set_mode(args_.bios_hle ? gba::kBiosHleHigh : gba::kBiosHleLow);
  status(args_, "bios_backend=%s\n", gba::bios_hle_mode_name(gba::bios_hle_mode()));

  g_force_interp = sw::is_on(sw::GBAKILN_FORCE_INTERP) ? 1 : 0;
  std::fprintf(stderr, "cpu_backend=%s\n", g_force_interp ? "interpreter (GBAKILN_FORCE_INTERP)" : "static-recompiled");
  if (sw::is_on(sw::GBAKILN_STRICT_STATIC) && g_force_interp) {
    std::fprintf(stderr, "force_interp=REJECTED strict static mode requires the generated native backend\n");
    g_force_interp = 0;
    return false;
  }
  status(args_, "force_interp=%s\n", g_force_interp ? "ENABLED" : "DISABLED");
  if (g_force_interp) status(args_, "force-interp: main-thread instructions interpreted (kiln backend disabled)\n");
  return true;
}

// The view switches, the requested width and the margins the game allows,
// published to the picture unit and the widescreen globals.
void Session::configure_view() {
  apply_view_env(args_);
  // The work-in-progress switch lifts the game's cap.
  const bool ws_wip = sw::is_on(sw::GBAKILN_WS_WIP);

  // A view that follows the window size needs a window and a game that can
  // render it.
  int32_t requested = args_.view_width;
  if (args_.resize_view) {
    const bool capable = options_.resize_capable && options_.resize_max_width >= 241;
    const bool resize_driven = capable && args_.window;
    state_.resize_driven = resize_driven;
    if (!args_.quiet) {
      std::fprintf(stderr, "%sresize-driven request: capability=%s window=%s max=%u enabled=%s\n", kPrefix,
                   capable ? "yes" : "no", args_.window ? "yes" : "no",
                   static_cast<unsigned>(options_.resize_max_width), resize_driven ? "yes" : "no");
      if (!resize_driven)
        std::fprintf(stderr,
                     capable ? "%sresize-driven view requires a host window; rendering the configured fixed view\n"
                             : "%sresize-driven view requested, but this game has not opted in; rendering "
                               "faithful/fixed view\n",
                     kPrefix);
    }
    if (resize_driven && args_.fullscreen != 0) requested = 240;
  }

  requested = env_requested_view_width(requested, args_.quiet);
  const uint32_t w = static_cast<uint32_t>(std::max<int32_t>(requested, 240));
  uint32_t v = 0, left = 0;
  bool opted_out = false;
  if (ws_wip) {
    v = std::min<uint32_t>(w, 576);
    left = v / 2 - 120;
  } else {
    const uint32_t cap = std::clamp<uint32_t>(options_.fixed_view_max_width, 240, 576);
    v = std::min(w, cap);
    left = v / 2 - 120;
    if (v == 240) {
      left = 0;
      if (requested != 240 && cap < 241) {
        opted_out = true;
        if (!args_.quiet)
          std::fprintf(stderr,
                       "%sextended view requested at %dx160, but this game has not opted in; rendering faithful "
                       "240x160\n",
                       kPrefix, requested);
      }
    }
  }
  const uint32_t right = v - 240 - left;
  if (!opted_out && static_cast<int64_t>(v) < requested && !args_.quiet)
    std::fprintf(stderr, "%srequested view %dx160 exceeds this game's validated maximum; clamping to %ux160\n", kPrefix,
                 requested, v);
  gba::GbaPpu& ppu = *ppu_;
  ppu.set_view_margins(left, right, 0, 0);
  publish_view_margins(ppu, args_);
  if (ppu.has_margins()) {
    if (options_.margins_callback) {
      options_.margins_callback(ppu.margin_left, ppu.margin_right);
      state_.margins_announced = true;
      publish_view_margins(ppu, args_);
    }
    if (ppu.has_margins() && !args_.quiet)
      std::fprintf(stderr, "%sextended view ON: requested=%dx160 effective=%ux%u margins=%u/%u; %s\n", kPrefix,
                   requested, ppu.view_width(), ppu.view_height(), ppu.margin_left, ppu.margin_right,
                   "set --view-width 240 for the faithful view");
  }
}

// The cartridge devices, the sound-driver shadow, the matrix mapper and the
// save chip with its battery save.
bool Session::configure_cartridge() {
  gba::GbaBus& bus = *bus_;
  const bool solar_present = options_.solar_present || sw::is_on(sw::GBAKILN_SOLAR);
  bus.matrix.configure(rom_.data(), rom_.size());
  bus.rtc.configure(rom_.data(), rom_.size());
  bus.gpio.attach(&bus.rtc);
  bus.gyro.configure(rom_.data(), rom_.size());
  bus.gpio.attach(&bus.gyro);
  bus.solar.configure(solar_present);
  bus.gpio.attach(&bus.solar);
  if (bus.solar.enabled) bus.solar.brightness_source = options_.solar_provider;

  // With the scan still to come the shadow stays as the sound unit starts
  // (off) until its hits arm it; without a scan it is configured now.
  if (sound_driver_scan_.pending())
    shadow_due_frame_ = ppu_->frame + 2;
  else
    configure_sound_shadow({});
  if (bus.matrix.enabled)
    status(args_, "matrix_mapper=active physical_size=%zu aperture=%zu page_size=%zu\n", rom_.size(),
           static_cast<size_t>(gba::GbaMatrixMemory::kWindowSize),
           static_cast<size_t>(gba::GbaMatrixMemory::kPageSize));
  return configure_save();
}

void Session::configure_sound_shadow(const std::vector<gba::Mp2kSig>& hits) {
  gba::GbaBus& bus = *bus_;
  bus.audio.configure_shadow(hits, rom_.data(), rom_.size(), bus.ewram, gba::GbaBus::kEwramSize, bus.iwram,
                             gba::GbaBus::kIwramSize, bus.shadow_default);
}

// Called at every VBlank: the first one two picture frames after set-up
// takes the scan's hits (waiting for the scan if it is still running) and
// arms the shadow with them.
void Session::arm_sound_shadow_when_due() {
  if (!sound_driver_scan_.pending() || ppu_->frame < shadow_due_frame_) return;
  configure_sound_shadow(sound_driver_scan_.take());
}

// The save configuration, the save chip and the battery save it starts from.
bool Session::configure_save() {
  std::string error;
  {
    const auto env_type = sw::value(sw::GBAKILN_SAVE_TYPE);
    std::optional<gba::SaveType> configured;
    if (args_.has_save_type) configured = args_.save_type;
    if (!resolve_save_configuration(header_.save_type, configured, args_.save_size,
                                    env_type ? env_type->c_str() : nullptr, &save_cfg_, &error)) {
      std::fprintf(stderr, "%s%s\n", kPrefix, error.c_str());
      return false;
    }
    if (save_cfg_.source != SaveTypeSource::RomSignature) {
      std::printf("save_config source=%s type=%s size=%zu (detected=%s signature=\"%s\" @ 0x%06X)\n",
                  save_type_source_name(save_cfg_.source), gba::save_type_name(save_cfg_.type),
                  static_cast<size_t>(save_cfg_.size), gba::save_type_name(header_.save_type),
                  header_.save_signature.c_str(), header_.save_signature_offset);
      std::fflush(stdout);
    }
    header_.save_type = save_cfg_.type;
    args_.save_size = save_cfg_.size;
  }

  gba::GbaSave& save = bus_->save;
  const char* chip = nullptr;
  const char* what = nullptr;
  uint64_t chip_size = 0;
  switch (save_cfg_.type) {
    case gba::SaveType::Sram:
      chip_size = save_cfg_.size ? save_cfg_.size : 32768;
      save.configure_sram(chip_size);
      chip = "SRAM is";
      what = "SRAM save";
      break;
    case gba::SaveType::Eeprom:
      chip_size = save_cfg_.size ? save_cfg_.size : 8192;
      save.configure_eeprom(chip_size);
      chip = "EEPROM is";
      what = "EEPROM save";
      break;
    case gba::SaveType::Flash64K:
    case gba::SaveType::Flash128K:
      chip_size = save_cfg_.size ? save_cfg_.size : (save_cfg_.type == gba::SaveType::Flash64K ? 65536 : 131072);
      save.configure_flash(chip_size);
      chip = "flash is";
      what = "flash save";
      break;
    case gba::SaveType::None: break;
  }
  if (chip && args_.save_path.empty()) args_.save_path = replace_extension(args_.rom_path, ".sav");
  if (!guard_outputs(chip != nullptr)) return false;
  if (!chip) return true;
  if (args_.save_is_default && !adopt_rom_save(chip_size)) return false;
  std::error_code ec;
  if (!fs::exists(args_.save_path, ec)) return true;
  std::vector<uint8_t> image;
  const auto file_size = fs::file_size(args_.save_path, ec);
  if (!ec && file_size > chip_size) {
    std::fprintf(stderr, "%ssave file too large: %s (%zu bytes, %s %zu bytes)\n", kPrefix, args_.save_path.c_str(),
                 static_cast<size_t>(file_size), chip, static_cast<size_t>(chip_size));
    return false;
  }
  if (!read_file(args_.save_path, image, error, chip_size)) {
    std::fprintf(stderr, "%s%s\n", kPrefix, error.c_str());
    return false;
  }
  bool loaded = false;
  if (save_cfg_.type == gba::SaveType::Sram)
    loaded = save.load_sram_bytes(image.data(), image.size());
  else if (save_cfg_.type == gba::SaveType::Eeprom)
    loaded = save.load_eeprom_bytes(image.data(), image.size());
  else
    loaded = save.load_flash_bytes(image.data(), image.size());
  if (!loaded) {
    std::fprintf(stderr, "%sfailed to load %s %s\n", kPrefix, what, args_.save_path.c_str());
    return false;
  }
  save.dirty = false;
  status(args_, "save_loaded path=\"%s\" size=%zu/%zu\n", args_.save_path.c_str(), image.size(),
         static_cast<size_t>(chip_size));
  return true;
}

bool Session::guard_outputs(bool has_save_chip) {
  const std::string program = platform::executable_path();
  std::vector<GuardedFile> guarded = {
      {"the cartridge image", args_.rom_path}, {"the BIOS image", args_.bios_path}, {"the program", program}};
  std::string refusal;
  if (has_save_chip) refusal = output_refusal("the battery save", args_.save_path, guarded);
  if (has_save_chip) guarded.push_back({"the battery save", args_.save_path});
  if (refusal.empty()) refusal = output_refusal("the PNG dump", args_.dump_png_path, guarded);
  if (refusal.empty()) refusal = output_refusal("the BMP dump", args_.dump_bmp_path, guarded);
  if (refusal.empty()) return true;
  std::fprintf(stderr, "%s%s\n", kPrefix, refusal.c_str());
  return false;
}

bool Session::adopt_rom_save(uint64_t chip_size) {
  const std::string& chosen = args_.save_path;
  const std::string old_save = replace_extension(args_.rom_path, ".sav");
  std::error_code ec;
  if (old_save.empty() || same_file(old_save, chosen) || !fs::is_regular_file(old_save, ec)) return true;
  // A note beside the save names the old file once it was dealt with, so
  // that each file is reported once.
  const std::string note = chosen + ".adopted";
  std::string noted;
  platform::read_regular_file(note, platform::kMaxTextFileBytes, noted);
  const bool reported = noted == old_save + "\n";
  auto remember = [&] {
    const std::string text = old_save + "\n";
    platform::atomic_write_file(note, text.data(), text.size());
  };

  if (fs::exists(chosen, ec) || ec) {
    if (!reported) {
      std::fprintf(stderr, "%sbattery save: playing %s; %s is left as it was\n", kPrefix, chosen.c_str(),
                   old_save.c_str());
      remember();
    }
    return true;
  }
  const auto size = fs::file_size(old_save, ec);
  if (ec || size != chip_size) {
    if (!reported) {
      std::fprintf(stderr, "%sbattery save: %s is not copied to %s: %llu bytes, the save chip holds %llu\n", kPrefix,
                   old_save.c_str(), chosen.c_str(), static_cast<unsigned long long>(ec ? 0 : size),
                   static_cast<unsigned long long>(chip_size));
      remember();
    }
    return true;
  }
  std::vector<uint8_t> image;
  std::string error;
  if (!read_file(old_save, image, error, chip_size) || image.size() != chip_size) {
    std::fprintf(stderr, "%scould not copy %s to %s: %s\n", kPrefix, old_save.c_str(), chosen.c_str(),
                 error.empty() ? "short read" : error.c_str());
    return false;
  }
  if (!write_battery_save(chosen, image, &error)) {
    std::fprintf(stderr, "%scould not copy %s to %s: %s\n", kPrefix, old_save.c_str(), chosen.c_str(), error.c_str());
    return false;
  }
  std::fprintf(stderr, "%sbattery save: copied %s to %s, the save this game plays from now on (the original stays)\n",
               kPrefix, old_save.c_str(), chosen.c_str());
  remember();
  return true;
}

// Machine start and BIOS boot, self-heal and the overlay loader, the memory
// trace, and the session state the runs share.
void Session::boot() {
  gba::GbaBus& bus = *bus_;
  active_machine_.publish(machine_.get());
  runtime_.start(bus_);
  runtime_trace_reset();
  g_cpu = ArmCpuState{};
  g_cpu.cpsr = ARM_MODE_SVC | CPSR_I_BIT | CPSR_F_BIT;
  g_cpu.R[13] = 0x03007FE0;
  g_cpu.r13_bank[ARM_BANK_USR] = 0x03007F00;
  g_cpu.r13_bank[ARM_BANK_IRQ] = 0x03007FA0;
  g_cpu.r13_bank[ARM_BANK_SVC] = 0x03007FE0;
  self_heal_reset();
  const bool skip_intro =
      args_.bios_skip_intro == 1 || (args_.bios_skip_intro == -1 && args_.bios_hle && !args_.bios_hle_keep_intro);
  if (skip_intro && args_.load_state_path.empty()) gba::bios_hle_boot_skip(0x08000000);
  if (args_.load_state_path.empty())
    status(args_, "bios_boot=%s (%s)\n", args_.bios_hle ? "HLE" : "LLE", skip_intro ? "intro skipped" : "real intro");

  self_heal_set_program_identity(header_.title.c_str(), header_.game_code.c_str(), rom_sha1_.c_str());
  overlays_.start("kiln_cache", rom_sha1_, &machine_->bios);
  ws_provenance_init_from_env();
  if (sw::is_on(sw::GBAKILN_WS_WIP)) ws_sidecar_init_from_env();

  if (const auto path = sw::value(sw::GBAKILN_WRAM_TRACE)) {
    trace_.file = std::fopen(path->empty() ? "gbakiln_trace.jsonl" : path->c_str(), "w");
    trace_.lo = env_u32(sw::GBAKILN_WRAM_TRACE_LO, 0);
    trace_.hi = env_u32(sw::GBAKILN_WRAM_TRACE_HI, 0xFFFFFFFFu);
    trace_.add(0x02000000, bus.ewram, gba::GbaBus::kEwramSize);
    trace_.add(0x03000000, bus.iwram, gba::GbaBus::kIwramSize);
    trace_.add(0x04000000, bus.io.regs, gba::GbaIo::kSize);
    trace_.add(0x05000000, bus.palette, gba::GbaBus::kPaletteSize);
    trace_.add(0x06000000, bus.vram, gba::GbaBus::kVramSize);
    trace_.add(0x07000000, bus.oam, gba::GbaBus::kOamSize);
  }

  state_.replay_active = sw::is_on(sw::GBAKILN_INPUT_REPLAY);
  snap_.session = &state_;
  snap_.machine = machine_.get();
  snap_.bus = bus_;
  snap_.ppu = ppu_;
  snap_.rom_sha1 = rom_sha1_;
  install_touch_input();
}

// The game's frame-start hook, when it has one, is called at set-up and at
// the start of every frame. The touch hub is drained at every VBlank in
// every session, so scripted touches of the debugging service play and their
// keys reach the key register; a game's touch provider also turns on its
// touch policy (claims). The hub starts from the presentation of a session
// without a window; an open window replaces it at every present.
void Session::install_touch_input() {
  if (options_.frame_start_hook) {
    auto hook = options_.frame_start_hook;
    gba::GbaPpu* ppu = ppu_;
    gba::GbaIo* io = &bus_->io;
    auto notify = [hook, ppu, io] {
      const FrameStartInfo info = make_frame_start_info(*ppu, *io);
      hook(&info);
    };
    clear_frame_start_hook_.install(notify);
    notify();
  }
  TouchHub& hub = TouchHub::instance();
  if (options_.touch_provider) {
    hub.set_claims(options_.touch_claims);
    status(args_, "touch_policy=ENABLED claims=0x%x%s\n", options_.touch_claims,
           state_.replay_active ? " (suspended: input replay)" : "");
  }
  hub.set_presentation(default_touch_presentation(*ppu_));
  touch_keys_.options = &options_;
  touch_keys_.io = &bus_->io;
  touch_keys_.ppu = ppu_;
  touch_keys_.replay_active = &state_.replay_active;
  clear_vblank_input_hook_.install([this] {
    arm_sound_shadow_when_due();
    touch_keys_.run();
  });
}

// The game's touch provider is told whether the window shows the touch pad.
void Session::attach_touch_window(WindowedRun* run) {
  touch_keys_.pad_context = run;
  touch_keys_.pad_visible = run ? +[](void* context) {
    return window_module(nullptr)->windowed_touch_pad_visible(static_cast<const WindowedRun*>(context));
  }
                                : nullptr;
}

bool Session::run_tcp() {
  TcpModeEnv tcp;
  tcp.snap = snap_;
  tcp.options = &options_;
  tcp.port = args_.tcp_port;
  if (trace_.file) tcp.trace_memory = [this] { trace_.run(); };
  tcp.save_dirty = [this] { return bus_->save.dirty; };
  tcp.flush_save = [this] { return flush_battery_save(); };
  tcp.protected_paths = {args_.rom_path, args_.bios_path, args_.save_path};
  state_.start_frame = ppu_->frame;
  state_.last_frame_handled = ppu_->frame;
  return run_tcp_mode(tcp);
}

bool Session::run_windowed() {
  std::string module_error;
  const GkWindowModule* module = window_module(&module_error);
  if (!module) {
    std::fprintf(stderr, "%s--window requested but %s\n", kPrefix, module_error.c_str());
    return false;
  }
  gba::GbaBus& bus = *bus_;
  gba::GbaPpu& ppu = *ppu_;
  WindowedEnv env;
  env.session = &state_;
  env.bus = &bus;
  env.ppu = &ppu;
  env.args = &args_;
  env.options = &options_;
  env.snap = snap_;
  env.program = program_;
  env.phase = &phase_;
  env.present_in_place = present_in_place();
  env.gyro_multiplier =
      std::isfinite(options_.gyro_multiplier) && options_.gyro_multiplier > 0.0f ? options_.gyro_multiplier : 1.0f;
  env.protected_paths = {args_.rom_path, args_.bios_path, args_.save_path};
  env.save_dirty = [&bus] { return bus.save.dirty; };
  env.flush_save = [this] { return flush_battery_save(); };
  windowed_ = std::unique_ptr<WindowedRun, WindowedRunEnd>(module->windowed_create(&env), WindowedRunEnd{module});
  if (!module->windowed_open(windowed_.get())) {
    windowed_.reset();
    return false;
  }
  attach_touch_window(windowed_.get());
  if (!prepare_run_aids()) {
    attach_touch_window(nullptr);
    windowed_.reset();
    return false;
  }
  WindowedEnv& w = *module->windowed_env(windowed_.get());
  w.has_slice_limit = loop_.has_slice_limit;
  w.slice_limit = loop_.slice_limit;
  w.record_file = record_file_.get();
  w.script = std::move(assist_script_);
  if (state_.replay_active) w.apply_replay = [this] { apply_replay(); };
  if (trace_.file) w.trace_memory = [this] { trace_.run(); };
  if (ws_sidecar_enabled()) w.widescreen = [this] { widescreen_frame(); };

  // A resumed picture is presented first.
  state_.start_frame = ppu.frame;
  state_.last_frame_handled = resumed_ ? ppu.frame - 1 : ppu.frame;
  if (sidecar_fills_margins()) ws_sidecar_active_fill();
  module->windowed_run(windowed_.get());
  end_frame_loop();
  terminate_suspended_ = module->windowed_suspend_written_on_terminate(windowed_.get());
  module->windowed_close(windowed_.get());
  attach_touch_window(nullptr);
  return true;
}

bool Session::run_windowless() {
  if (!prepare_run_aids()) return false;
  gba::GbaBus& bus = *bus_;
  gba::GbaPpu& ppu = *ppu_;

  loop_.session = &state_;
  loop_.bus = &bus;
  loop_.ppu = &ppu;
  loop_.args = &args_;
  if (const auto demo = sw::value(sw::GBAKILN_DEMO_INPUT)) {
    loop_.demo_input = true;
    loop_.demo_pattern = *demo;
    if (const auto boss = sw::value(sw::GBAKILN_BOSS_STRATEGY)) loop_.boss_strategy = *boss;
  }
  loop_.apply_replay = [this] { apply_replay(); };
  if (trace_.file) loop_.trace_memory = [this] { trace_.run(); };
  if (ws_sidecar_enabled()) loop_.widescreen = [this] { widescreen_frame(); };
  loop_.save_dirty = [&bus] { return bus.save.dirty; };
  loop_.flush_save = [this] { return flush_battery_save(); };

  state_.start_frame = ppu.frame;
  state_.last_frame_handled = ppu.frame;
  if (args_.frames >= 0 && !loop_.demo_input && !state_.replay_active && present_in_place()) {
    std::fprintf(stderr,
                 "%sheadless present-in-place ON (unwind at final frame only; GBAKILN_PRESENT_IN_PLACE=0 to "
                 "disable)\n",
                 kPrefix);
    const uint64_t start = state_.start_frame;
    const uint64_t frames = static_cast<uint64_t>(args_.frames);
    gba::GbaPpu* p = &ppu;
    frame_present_hook_.install([p, start, frames] { return p->frame - start >= frames; });
  }
  if (state_.replay_active) apply_replay();
  if (sidecar_fills_margins()) ws_sidecar_active_fill();

  run_windowless_loop(loop_);
  end_frame_loop();
  return true;
}

bool Session::prepare_run_aids() {
  // Key-input trace.
  state_.record_active = sw::is_on(sw::GBAKILN_INPUT_RECORD);
  state_.replay_active = sw::is_on(sw::GBAKILN_INPUT_REPLAY);
  if (state_.record_active && state_.replay_active) {
    std::fprintf(stderr, "%sGBAKILN_INPUT_RECORD and GBAKILN_INPUT_REPLAY are mutually exclusive\n", kPrefix);
    return false;
  }
  if (state_.record_active) {
    const std::string path = *sw::value(sw::GBAKILN_INPUT_RECORD);
    record_file_.reset(std::fopen(path.c_str(), "w"));
    if (!record_file_) {
      std::fprintf(stderr, "%scould not create input trace %s\n", kPrefix, path.c_str());
      return false;
    }
    std::fputs(kKeyTraceHeader, record_file_.get());
    std::fflush(record_file_.get());
    status(args_, "input_record=ENABLED path=\"%s\"\n", path.c_str());
  }
  if (state_.replay_active) {
    const std::string path = *sw::value(sw::GBAKILN_INPUT_REPLAY);
    std::string text;
    platform::ReadError why;
    if (!platform::read_regular_file(path, platform::kMaxRecordFileBytes, text, &why)) {
      std::fprintf(stderr, "%scould not open input trace %s\n", kPrefix, why.message.c_str());
      return false;
    }
    std::istringstream in(text);
    std::string bad;
    if (!parse_key_trace(in, replay_events_, &bad)) {
      std::fprintf(stderr, "%sinvalid input trace line: %s\n", kPrefix, bad.c_str());
      return false;
    }
    if (replay_events_.empty()) {
      std::fprintf(stderr, "%sinput trace has no events: %s\n", kPrefix, path.c_str());
      return false;
    }
    status(args_, "input_replay=ENABLED path=\"%s\" events=%zu\n", path.c_str(), replay_events_.size());
  } else {
    status(args_, "input_replay=DISABLED\n");
  }

  // The assist script acts through the host service, which needs a window.
  if (const auto& script = sw::value(sw::GBAKILN_ASSIST_SCRIPT); script && !script->empty()) {
    if (args_.window) {
      std::string bad;
      if (!parse_assist_script(*script, assist_script_, &bad)) {
        std::fprintf(stderr, "%sinvalid Assist script event: %s\n", kPrefix, bad.c_str());
        return false;
      }
      status(args_, "assist_script=ENABLED events=%zu\n", assist_script_.size());
    } else {
      std::fprintf(stderr, "%sGBAKILN_ASSIST_SCRIPT ignored: the assist script needs the game window\n", kPrefix);
    }
  }

  loop_.has_slice_limit = args_.has_steps;
  loop_.slice_limit = args_.has_steps ? static_cast<uint64_t>(std::max<int32_t>(args_.steps, 0)) : 0;
  if (!load_start_state()) return false;
  resume_from_suspend();
  return true;
}

void Session::resume_from_suspend() {
  if (!args_.load_state_path.empty() || !options_.resume_on_start) return;
  std::error_code ec;
  const std::string state = suspend_state_path(args_.rom_path);
  const std::string marker = suspend_pending_path(args_.rom_path);
  if (!fs::exists(marker, ec) || !fs::exists(state, ec)) return;
  std::string load_error;
  if (session_load_state(snap_, state.c_str(), load_error)) {
    std::printf("suspend_resumed path=\"%s\" frame=%llu\n", state.c_str(),
                static_cast<unsigned long long>(ppu_->frame));
    std::fflush(stdout);
    resumed_ = true;
  } else {
    std::fprintf(stderr, "%ssuspend resume failed: %s (booting normally)\n", kPrefix, load_error.c_str());
  }
  fs::remove(marker, ec);
}

// The start state of "--load-state": false when it was given and failed.
bool Session::load_start_state() {
  if (args_.load_state_path.empty()) return true;
  std::string load_error;
  if (!session_load_state(snap_, args_.load_state_path.c_str(), load_error)) {
    std::fprintf(stderr, "%s--load-state \"%s\" failed: %s\n", kPrefix, args_.load_state_path.c_str(),
                 load_error.c_str());
    return false;
  }
  std::printf("savestate_loaded path=\"%s\" pc=0x%08x frame=%llu\n", args_.load_state_path.c_str(), g_cpu.R[15],
              static_cast<unsigned long long>(ppu_->frame));
  std::fflush(stdout);
  return true;
}

// The keys of the newest replay event at or before the current frame.
void Session::apply_replay() {
  if (replay_events_.empty()) return;
  const uint64_t f = ppu_->frame;
  uint64_t k = replay_index_;
  while (k + 1 < replay_events_.size() && replay_events_[k + 1].frame <= f) ++k;
  replay_index_ = k;
  if (replay_events_[k].frame <= f) bus_->io.set_keyinput(replay_events_[k].keys);
}

void Session::end_frame_loop() {
  frame_present_hook_.clear();
  host_service_hook_.clear();
  uint64_t phase_written = 0;
  if (phase_.dump(&phase_written)) {
    std::fprintf(stderr, "[frame-phase] dumped %llu frames -> %s\n", static_cast<unsigned long long>(phase_written),
                 phase_.path.c_str());
    std::fflush(stderr);
  }
  if (const auto path = sw::value(sw::GBAKILN_MMIO_DUMP); path && !path->empty()) {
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
}

int Session::shut_down(bool ran_ok, Ending ending) {
  const bool flushed = flush_battery_save();
  // The suspend marker stays only for a start after a terminate report.
  if (ending == Ending::kFrameLoop && !terminate_suspended_) {
    std::error_code ec;
    fs::remove(suspend_pending_path(args_.rom_path), ec);
  }
  write_session_diagnostics(options_, "exit", ppu_->frame);
  if (ending == Ending::kFrameLoop) {
    write_final_frame();
    print_summary();
  }
  std::fflush(stdout);
  write_widescreen_reports();
  overlays_.stop();
  write_exit_dumps();
  runtime_.stop();
  return ran_ok && flushed ? 0 : 1;
}

bool Session::flush_battery_save() {
  // The chip's contents came from a state file that then drove the guest
  // into a dead end: they are not written over the player's save.
  if (guest_faulted() && state_.state_loaded) {
    if (bus_->save.dirty && !fault_flush_refused_) {
      fault_flush_refused_ = true;
      std::fprintf(stderr, "%sbattery save not written: the run stopped after a state was loaded\n", kPrefix);
    }
    return !bus_->save.dirty;
  }
  std::vector<uint8_t> image;
  if (args_.save_path.empty() || !bus_->save.dirty || !save_chip_image(bus_->save, &image)) return true;
  if (!write_battery_save(args_.save_path, image, &flush_error_)) {
    std::fprintf(stderr, "%s%s\n", kPrefix, flush_error_.c_str());
    return false;
  }
  bus_->save.dirty = false;
  status(args_, "save_flushed path=\"%s\" size=%zu\n", args_.save_path.c_str(), image.size());
  std::fflush(stdout);  // the line is seen as soon as the save is in place
  return true;
}

void Session::write_widescreen_reports() {
  const int extra = static_cast<int>(std::max(ppu_->margin_left, ppu_->margin_right));
  const auto probe = sw::value(sw::GBAKILN_WS_PROBE_DUMP);
  if (ws_provenance_armed() && probe && !probe->empty()) ws_provenance_dump(probe->c_str(), extra);
  const auto sidecar = sw::value(sw::GBAKILN_WS_SC_DUMP);
  if (ws_sidecar_enabled() && sidecar && !sidecar->empty()) ws_sidecar_dump(sidecar->c_str(), extra);
}

bool Session::present_in_place() const {
  // On unless set to a value starting with '0'; never while the sidecar
  // calls the guest between frames.
  return !(sw::value(sw::GBAKILN_PRESENT_IN_PLACE) && !sw::is_on(sw::GBAKILN_PRESENT_IN_PLACE)) &&
         !ws_sidecar_enabled();
}

bool Session::sidecar_fills_margins() const {
  return ws_sidecar_enabled() && ws_sidecar_active_mode() && ppu_->view_width() > 240;
}

void Session::widescreen_frame() {
  if (!ws_sidecar_enabled()) return;
  if (!ws_sidecar_active_mode())
    ws_sidecar_sync_frame();
  else if (sidecar_fills_margins())
    ws_sidecar_active_fill();
}

void Session::write_final_frame() {
  if (args_.dump_bmp_path.empty() && args_.dump_png_path.empty()) return;
  std::vector<uint8_t> picture;
  if (sidecar_fills_margins()) {
    // The margins the sidecar supplies come with a fresh fill and render.
    ws_sidecar_active_fill();
    picture.assign(ppu_->view_bytes(), 0);
    ppu_->render(picture.data(), bus_->io.read16(0), bus_->io.regs, bus_->vram, bus_->oam, bus_->palette);
  } else {
    take_picture(*bus_, *ppu_, picture);
  }
  const uint32_t w = ppu_->view_width(), h = ppu_->view_height();
  if (!args_.dump_bmp_path.empty() && !write_bmp(args_.dump_bmp_path, picture.data(), w, h))
    std::fprintf(stderr, "%sfailed to write %s\n", kPrefix, args_.dump_bmp_path.c_str());
  if (!args_.dump_png_path.empty() && !write_png(args_.dump_png_path, picture.data(), w, h))
    std::fprintf(stderr, "%sfailed to write %s\n", kPrefix, args_.dump_png_path.c_str());
}

void Session::print_summary() {
  const gba::GbaBus& bus = *bus_;
  std::printf(
      "\nfinal_pc=0x%08x unmapped=%zu io_unhandled=%zu steps=%llu cycles=%llu ppu_vcount=%u ppu_frames=%llu "
      "frames_presented=%d\n",
      g_cpu.R[15], static_cast<size_t>(bus.unmapped_count), static_cast<size_t>(bus.io.io_unhandled),
      static_cast<unsigned long long>(state_.steps), static_cast<unsigned long long>(state_.halted_cycles),
      static_cast<unsigned>(ppu_->vcount), static_cast<unsigned long long>(ppu_->frame), state_.frames_presented);
  std::printf("pal_nonzero=%zu/1024 vram_nonzero=%zu/98304 oam_nonzero=%zu/1024\n",
              count_nonzero(bus.palette, sizeof bus.palette), count_nonzero(bus.vram, sizeof bus.vram),
              count_nonzero(bus.oam, sizeof bus.oam));
  if (bus.matrix.enabled)
    std::printf("matrix_maps=%u matrix_highest_physical_end=0x%08x\n", bus.matrix.remap_count, bus.matrix.mapped_end);
}

// The miss report, coverage, logs and memory images asked for.
void Session::write_exit_dumps() {
  const gba::GbaBus& bus = *bus_;
  const std::string id = exit_dump_id(header_.game_code);
  const auto frag = sw::value(sw::GBAKILN_MISS_FRAG);
  self_heal_write_report(frag ? frag->c_str() : ("kiln_master_misses_" + id + ".toml.frag").c_str());
  const auto cov = sw::value(sw::GBAKILN_COVERAGE_JSON);
  self_heal_write_coverage_json(cov ? cov->c_str() : ("kiln_coverage_" + id + ".json").c_str());
  // A report switched off with the disabled-path value writes nothing.
  const auto asked = [](sw::Id var) {
    auto v = sw::value(var);
    if (v && platform::is_disabled_path(*v)) v.reset();
    return v;
  };
  if (const auto p = asked(sw::GBAKILN_FP_SAVE))
    std::printf("fp_ring_saved path=\"%s\" records=%u\n", p->c_str(), runtime_fp_save_file(p->c_str()));
  if (const auto p = asked(sw::GBAKILN_IRQ_LOG))
    std::printf("irq_log_saved path=\"%s\" records=%u\n", p->c_str(), runtime_irq_log_save_file(p->c_str()));
  if (const auto p = asked(sw::GBAKILN_SWI_LOG))
    std::printf("swi_log_saved path=\"%s\" records=%u\n", p->c_str(), runtime_swi_log_save_file(p->c_str()));
  if (const auto p = asked(sw::GBAKILN_IWRAM_DUMP)) {
    if (write_raw(*p, bus.iwram, sizeof bus.iwram))
      std::printf("iwram_dump_saved path=\"%s\" bytes=32768\n", p->c_str());
    else
      std::fprintf(stderr, "%scould not write IWRAM dump \"%s\"\n", kPrefix, p->c_str());
  }
  struct Dump {
    sw::Id var;
    const uint8_t* data;
    size_t size;
    const char* line;
  };
  const Dump dumps[] = {
      {sw::GBAKILN_VRAM_DUMP, bus.vram, sizeof bus.vram, "vram_dump_saved path=\"%s\" bytes=98304\n"},
      {sw::GBAKILN_PAL_DUMP, bus.palette, sizeof bus.palette, "pal_dump_saved path=\"%s\" bytes=1024\n"},
      {sw::GBAKILN_EWRAM_DUMP, bus.ewram, sizeof bus.ewram, "ewram_dump_saved path=\"%s\" bytes=262144\n"},
  };
  for (const Dump& d : dumps)
    if (const auto p = asked(d.var))
      if (write_raw(*p, d.data, d.size)) std::printf(d.line, p->c_str());
  std::fflush(stdout);
}

int run_game(int argc, char** argv, const RunOptions& options) {
  Session session(argc, argv, options);
  return session.run();
}

}  // namespace gbakiln
