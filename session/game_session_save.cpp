// The session's battery save and save states: the save chip and the save it
// starts from, the guard over the outputs, the flush, and the start and
// suspend states.
#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/switches.h"
#include "gba/bus.h"
#include "gba/ppu.h"
#include "gba/save_config.h"
#include "platform/file_read.h"
#include "platform/platform.h"
#include "runtime/guest_fault.h"
#include "runtime/runtime_arm.h"
#include "session/frame_dump.h"
#include "session/game_session.h"
#include "session/output_guard.h"
#include "session/run_args.h"
#include "session/session.h"

namespace sw = gbakiln::switches;

namespace fs = std::filesystem;

namespace gbakiln {

// Copies out the contents of whichever chip is enabled, tested in the order SRAM, flash, EEPROM.
// With no chip enabled it returns false and leaves *out as it was, which flush_battery_save takes
// as nothing to write.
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

// Replaces the file at path with image. On failure it returns false with a full sentence in *error
// that the callers print as it stands, so error must not be null.
bool write_battery_save(const std::string& path, const std::vector<uint8_t>& image, std::string* error) {
  // A save kept as a link stays one: the file it leads to is replaced, in
  // its own folder.
  std::string target, detail;
  if (!platform::resolve_link(path, &target, &detail)) {
    *error = "could not open save file for write " + path + " (" + detail + ")";
    return false;
  }
  // The folder of the temporary file is the one created below, and its name appears in the
  // messages for a failed open or write.
  const std::string tmp = platform::temp_path_for(target);
  const fs::path parent = fs::path(tmp).parent_path();
  // An empty parent means the current directory, which needs no creating.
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
  // The system's reason comes with the file's name: detail holds both.
  if (detail.rfind("cannot create", 0) == 0)
    *error = "could not open save file for write " + tmp + " (" + detail + ")";
  else if (detail.rfind("cannot replace", 0) == 0)
    *error = "save rename failed: " + detail;
  else
    *error = "could not write save file " + tmp + " (" + detail + ")";
  return false;
}

namespace {

// Only the last extension is swapped: "game.v1.gba" with ".sav" gives "game.v1.sav". A name
// without an extension gets ext appended.
std::string replace_extension(const std::string& path, const char* ext) {
  fs::path p(path);
  p.replace_extension(ext);
  return p.string();
}

}  // namespace

// The save configuration, the save chip and the battery save it starts from.
bool Session::configure_save() {
  std::string error;
  {
    // The optional stays in this scope because the call below is handed a pointer into its string.
    const auto env_type = sw::value(sw::GBAKILN_SAVE_TYPE);
    // Stays empty unless the run arguments gave a type, so "not given" remains distinct from a
    // given type of None.
    std::optional<gba::SaveType> configured;
    if (args_.has_save_type) configured = args_.save_type;
    if (!resolve_save_configuration(header_.save_type, configured, args_.save_size,
                                    env_type ? env_type->c_str() : nullptr, &save_cfg_, &error)) {
      std::fprintf(stderr, "%s%s\n", kPrefix, error.c_str());
      return false;
    }
    // Reported only when something other than the ROM's signature decided the type. This must come
    // before header_.save_type is overwritten below, since the line prints the detected type next
    // to the chosen one.
    if (save_cfg_.source != SaveTypeSource::RomSignature) {
      std::printf("save_config source=%s type=%s size=%zu (detected=%s signature=\"%s\" @ 0x%06X)\n",
                  save_type_source_name(save_cfg_.source), gba::save_type_name(save_cfg_.type),
                  static_cast<size_t>(save_cfg_.size), gba::save_type_name(header_.save_type),
                  header_.save_signature.c_str(), header_.save_signature_offset);
      std::fflush(stdout);
    }
    // From here on the header and the arguments hold the resolved type and size, not the detected
    // or requested ones.
    header_.save_type = save_cfg_.type;
    args_.save_size = save_cfg_.size;
  }

  gba::GbaSave& save = bus_->save;
  // A null chip means the cartridge has no save. Otherwise the text carries its own verb for the
  // "too large" message, as in "40000 bytes, SRAM is 32768 bytes".
  const char* chip = nullptr;
  const char* what = nullptr;
  uint64_t chip_size = 0;
  switch (save_cfg_.type) {
    case gba::SaveType::Sram:
      // A configured size of 0 means unspecified, and the usual size for the type is used: 32768
      // for SRAM, 8192 for EEPROM, and 65536 or 131072 for the two flash types.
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
  // The path is settled before guard_outputs, which checks it and protects it from the other
  // outputs. For "game.gba" it becomes "game.sav" in the same folder.
  if (chip && args_.save_path.empty()) args_.save_path = replace_extension(args_.rom_path, ".sav");
  // Runs without a save chip too, because the dumps and the outputs named by switches still have
  // to be checked.
  if (!guard_outputs(chip != nullptr)) return false;
  if (!chip) return true;
  // Adoption comes before the existence test below, so a save copied now is loaded in this same
  // run. A save path that is not the default is never filled from the ROM's folder.
  if (args_.save_is_default && !adopt_rom_save(chip_size)) return false;
  std::error_code ec;
  // No save file yet is a normal first start: the chip keeps the contents it was configured with.
  if (!fs::exists(args_.save_path, ec)) return true;
  std::vector<uint8_t> image;
  const auto file_size = fs::file_size(args_.save_path, ec);
  // When the size can't be read, this test is skipped and read_file, limited to chip_size,
  // decides.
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
  // The chip now matches the file, so flush_battery_save has nothing to write until dirty is set
  // again.
  save.dirty = false;
  status(args_, "save_loaded path=\"%s\" size=%zu/%zu\n", args_.save_path.c_str(), image.size(),
         static_cast<size_t>(chip_size));
  return true;
}

// Refuses the run when an output would land on a file the session depends on. The checks run in
// sequence and stop at the first refusal, which is the one printed.
bool Session::guard_outputs(bool has_save_chip) {
  const std::string program = platform::executable_path();
  std::vector<GuardedFile> guarded = program_files(platform::executable_dir(), options_, args_.config_path);
  guarded.insert(
      guarded.begin(),
      {{"the cartridge image", args_.rom_path}, {"the BIOS image", args_.bios_path}, {"the program", program}});
  std::string refusal;
  // Any regular file may be the save; the load below refuses one larger
  // than the chip.
  if (has_save_chip) refusal = output_refusal({"the battery save", {}, 0, "a save"}, args_.save_path, guarded);
  // Added only after the save's own check, since otherwise the save would be compared with itself.
  // From here on the dumps and the switch outputs are checked against it as well.
  if (has_save_chip) guarded.push_back({"the battery save", args_.save_path});
  if (refusal.empty())
    refusal = output_refusal({"the PNG dump", kPngSignature, 0, "a PNG file"}, args_.dump_png_path, guarded);
  if (refusal.empty())
    refusal = output_refusal({"the BMP dump", kBmpSignature, 0, "a BMP file"}, args_.dump_bmp_path, guarded);
  if (refusal.empty()) refusal = switch_output_refusal(guarded);
  if (refusal.empty()) return true;
  std::fprintf(stderr, "%s%s\n", kPrefix, refusal.c_str());
  return false;
}

// Brings a save lying beside the ROM over to the default save path. Leaving the old file alone
// counts as success; only a failed copy returns false, which stops the set-up. Playing on would
// let the next flush create the chosen file, and the copy would then never be tried again.
bool Session::adopt_rom_save(uint64_t chip_size) {
  const std::string& chosen = args_.save_path;
  const std::string old_save = replace_extension(args_.rom_path, ".sav");
  std::error_code ec;
  // There is nothing to adopt when both paths lead to the same file or the old one is not a
  // regular file.
  if (old_save.empty() || same_file(old_save, chosen) || !fs::is_regular_file(old_save, ec)) return true;
  // A note beside the save names the old file once it was dealt with, so
  // that each file is reported once.
  const std::string note = chosen + ".adopted";
  std::string noted;
  platform::read_regular_file(note, platform::kMaxTextFileBytes, noted);
  // The whole text must match, line end included, so a ROM at another path has its own old save
  // reported afresh.
  const bool reported = noted == old_save + "\n";
  // The result of the write is ignored: without the note, the message merely appears again at the
  // next start.
  auto remember = [&] {
    const std::string text = old_save + "\n";
    platform::atomic_write_file(note, text.data(), text.size());
  };

  // An error while looking counts as "exists", so a save that can't be examined is not replaced by
  // the copy.
  if (fs::exists(chosen, ec) || ec) {
    if (!reported) {
      std::fprintf(stderr, "%sbattery save: playing %s; %s is left as it was\n", kPrefix, chosen.c_str(),
                   old_save.c_str());
      remember();
    }
    return true;
  }
  const auto size = fs::file_size(old_save, ec);
  // Only an exact match is copied: an 8192-byte file is left alone when the chip holds 32768. A
  // size that can't be read is reported as 0 bytes.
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
  // The length is checked again because the file may have changed since its size was taken. An
  // empty error then means the read itself succeeded but the length was off, hence "short read".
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
  // Without this note the next start would find the chosen file present and report the old one as
  // left as it was.
  remember();
  return true;
}

// Writes the chip to the save file if it has changed. True means no unsaved change remains or
// there is nowhere to save it; false means changes are still only in memory.
bool Session::flush_battery_save() {
  // The chip's contents came from a state file that then drove the guest
  // into a dead end: they are not written over the player's save.
  if (guest_faulted() && state_.state_loaded) {
    // The flag keeps the message to one line however often the flush is called. Dirty stays set,
    // so each such call returns false.
    if (bus_->save.dirty && !fault_flush_refused_) {
      fault_flush_refused_ = true;
      std::fprintf(stderr, "%sbattery save not written: the run stopped after a state was loaded\n", kPrefix);
    }
    return !bus_->save.dirty;
  }
  std::vector<uint8_t> image;
  // Dirty is tested before save_chip_image, so an unchanged chip is not copied.
  if (args_.save_path.empty() || !bus_->save.dirty || !save_chip_image(bus_->save, &image)) return true;
  if (!write_battery_save(args_.save_path, image, &flush_error_)) {
    std::fprintf(stderr, "%s%s\n", kPrefix, flush_error_.c_str());
    return false;
  }
  // Cleared only after the write succeeded; a failed write leaves it set and the next flush tries
  // again.
  bus_->save.dirty = false;
  status(args_, "save_flushed path=\"%s\" size=%zu\n", args_.save_path.c_str(), image.size());
  std::fflush(stdout);  // the line is seen as soon as the save is in place
  return true;
}

// Continues from the suspend state when both it and its marker exist. It needs snap_, which boot()
// fills in. An explicit start state takes precedence and leaves the marker in place for a later
// start.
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
  // The marker goes whether or not the load worked, so a state that fails to load is not tried
  // again at every start. The state file itself stays.
  fs::remove(marker, ec);
}

// The start state of "--load-state": false when it was given and failed.
bool Session::load_start_state() {
  if (args_.load_state_path.empty()) return true;
  std::string load_error;
  // Loads through snap_, so boot() must have run first. The pc and frame printed below are read
  // afterwards and show where the loaded state continues.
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

}  // namespace gbakiln
