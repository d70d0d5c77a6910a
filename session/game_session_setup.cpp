// The session's set-up steps, from the run arguments to the booted machine.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/switches.h"
#include "gba/bios.h"
#include "runtime/bios_hle.h"
#include "gba/bus.h"
#include "gba/machine.h"
#include "gba/mp2k.h"
#include "gba/ppu.h"
#include "gba/ppu_wide.h"
#include "gba/rom_header.h"
#include "host/touch_hub.h"
#include "runtime/runtime_arm.h"
#include "runtime/widescreen_probe.h"
#include "runtime/widescreen_sidecar.h"
#include "runtime/selfheal.h"
#include "session/assets.h"
#include "session/frame_dump.h"
#include "session/image_digest.h"
#include "session/netplay_boot.h"
#include "session/run_args.h"
#include "session/session.h"
#include "session/view_layout.h"

namespace sw = gbakiln::switches;

namespace fs = std::filesystem;

namespace gbakiln {

namespace {

uint32_t env_u32(sw::Id name, uint32_t def) {
  const auto& v = sw::value(name);
  if (!v) return def;
  return static_cast<uint32_t>(std::strtoul(v->c_str(), nullptr, 0));
}

}  // namespace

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
    spec.cache_file = kBiosCfgName;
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
    spec.cache_file = kRomCfgName;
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
    trace_.file = std::fopen(path->empty() ? kMemoryTraceDefaultFile : path->c_str(), "w");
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

}  // namespace gbakiln
