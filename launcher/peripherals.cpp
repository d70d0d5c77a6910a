// Accessories of the consoles the launcher serves: memory cards, transfer
// paks, the multitap, the virtual stylus and the light gun. Each acts only
// when the host or the console offers it.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/model.h"
#include "launcher/pad_profiles.h"
#include "launcher/util.h"
#include "platform/platform.h"

using launcher_util::clamp;
using launcher_util::copy_text;
using launcher_util::empty;

namespace {

// Equals 1024 frames of 128 bytes, or 16 blocks of 8192; the formatter below relies on both
// divisions.
constexpr size_t kCardBytes = 131072;

// Dereferences m, so callers rule out a null model first; a model without a system simply counts
// as not PSX.
bool is_psx(const LauncherModel* m) { return m->system && std::strcmp(m->system->tag, "psx") == 0; }
bool slot_ok(int slot) { return slot == 0 || slot == 1; }
// The bound is the number of ports in use right now, so it moves with the multitap setting. It is
// at most 4 and is 0 for a null model, which rejects every port.
bool port_ok(const LauncherModel* m, int port) { return port >= 0 && port < launcher_model_pak_ports(m); }

// XORs the first 127 bytes into the last one, so it has to run after the other bytes of the
// 128-byte frame are set. The header frame holds 0x4D and 0x43, which gives 0x0E.
void set_frame_checksum(uint8_t* frame) {
  uint8_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= frame[i];
  frame[127] = x;
}

}  // namespace

extern "C" {

// Builds the whole image in memory and writes it once. Returns 0 on success and -1 for an empty
// path, a failed allocation or a failed write.
int kilnui_memcard_format_file(const char* path) {
  if (empty(path)) return -1;
  uint8_t* card = static_cast<uint8_t*>(std::calloc(kCardBytes, 1));
  if (!card) return -1;
  card[0] = 'M';
  card[1] = 'C';
  set_frame_checksum(card);
  // One directory frame for each of the 15 data blocks, marked free, with 0xFFFF as the link to a
  // next block. The two 0xFF bytes cancel out, so each checksum is 0xA0.
  for (int f = 1; f <= 15; ++f) {
    uint8_t* fr = card + 128 * f;
    fr[0] = 0xA0;
    fr[8] = 0xFF;
    fr[9] = 0xFF;
    set_frame_checksum(fr);
  }
  // The 20 frames of the bad-sector list, each marked as holding no entry. Frames 36 to 62 stay
  // zero from calloc.
  for (int f = 16; f <= 35; ++f) {
    uint8_t* fr = card + 128 * f;
    fr[0] = fr[1] = fr[2] = fr[3] = 0xFF;
    fr[8] = fr[9] = 0xFF;
    set_frame_checksum(fr);
  }
  // Frame 63 is the last of the first block (64 * 128 = 8192) and repeats the header, checksum
  // included, so the copy must come after the header is finished.
  std::memcpy(card + 128 * 63, card, 128);
  std::memset(card + 8192, 0xFF, kCardBytes - 8192);
  // Written through a temporary file, so a failed write never leaves a
  // half-formatted card over an existing one.
  const int rc = platform::atomic_write_file(path, card, kCardBytes) ? 0 : -1;
  std::free(card);
  return rc;
}

// Leaves the slot's earlier results untouched when there is no inspector, no path or a failed
// read. Callers that change the path therefore clear the flags first.
void lm_inspect_memcard(LauncherModel* m, int slot) {
  if (!m || !slot_ok(slot) || !m->memcard_inspect || !m->settings.memcard_path[slot][0]) return;
  LauncherMemcardInfo info;
  std::memset(&info, 0, sizeof info);
  if (!m->memcard_inspect(m->settings.memcard_path[slot], &info)) return;
  // Bit i stands for block i: with blocks 0 and 3 used the mask is 1 + 8 = 9.
  uint16_t mask = 0;
  for (int i = 0; i < 15; ++i) {
    if (info.block_used[i]) mask = static_cast<uint16_t>(mask | (1u << i));
  }
  m->memcard_blocks[slot] = mask;
  m->memcard_inspected[slot] = 1;
  m->memcard_formatted[slot] = info.formatted ? 1 : 0;
}

void launcher_model_set_memcard_path(LauncherModel* m, int slot, const char* path) {
  if (!m || !slot_ok(slot)) return;
  if (!launcher_util::copy_fitting(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[slot], path)) return;
  // Cleared before the inspection, so that if it fails the new path does not inherit the old
  // card's results.
  m->memcard_fresh[slot] = m->memcard_inspected[slot] = m->memcard_formatted[slot] = 0;
  lm_inspect_memcard(m, slot);
}

void launcher_model_toggle_memcard(LauncherModel* m, int slot) {
  if (!m || !slot_ok(slot)) return;
  m->settings.memcard_enabled[slot] = m->settings.memcard_enabled[slot] ? 0 : 1;
}

void launcher_model_new_memcard(LauncherModel* m, int slot, const char* path) {
  // The length is tested before formatting; otherwise a card could be written to disk under a path
  // too long for the settings to hold.
  if (!m || !slot_ok(slot) || empty(path) || std::strlen(path) >= sizeof m->settings.memcard_path[slot]) return;
  // Formatting replaces whatever file is at the path. On failure the slot keeps its previous card
  // and flags.
  if (kilnui_memcard_format_file(path) != 0) return;
  copy_text(m->settings.memcard_path[slot], sizeof m->settings.memcard_path[slot], path);
  m->memcard_fresh[slot] = m->memcard_inspected[slot] = m->memcard_formatted[slot] = 0;
  lm_inspect_memcard(m, slot);
  // Lets launcher_model_memcard_blocks_used report an empty card even when nothing can inspect it,
  // instead of the sample.
  m->memcard_fresh[slot] = 1;
}

// Returns the block mask, not a count. The sample value 37 is 32 + 4 + 1, so it shows blocks 0, 2
// and 5.
int launcher_model_memcard_blocks_used(const LauncherModel* m, int slot) {
  if (!m || !slot_ok(slot)) return 0;
  if (m->memcard_inspected[slot]) return m->memcard_blocks[slot];
  // With an inspector present, a card it could not read shows as empty rather than as the sample.
  if (m->memcard_fresh[slot] || m->memcard_inspect) return 0;
  // Without anything that can read a card, the panel shows a sample.
  return slot == 0 ? 37 : 9;
}

// Narrows the player count step by step. A four-player PSX game with the multitap off and a
// pak_port_limit of 1 goes from 4 to 2 to 1; a system with pak ports skips the limit, and the
// result stays within 0 to 4.
int launcher_model_pak_ports(const LauncherModel* m) {
  if (!m) return 0;
  int n = clamp(m->player_count, 1, 8);
  if (is_psx(m) && n > 2 && !m->settings.multitap_enabled) n = 2;
  if (!(m->system && m->system->has_pak_ports)) n = n < m->pak_port_limit ? n : m->pak_port_limit;
  return clamp(n, 0, 4);
}

// Clears the port's result before anything else, so a missing ROM or a failed inspection leaves it
// uninspected. It checks the fixed range 0 to 3, not port_ok, so a port hidden at the moment can
// be inspected too.
void lm_inspect_tpak(LauncherModel* m, int port) {
  if (!m || port < 0 || port > 3) return;
  std::memset(&m->tpak_info[port], 0, sizeof m->tpak_info[port]);
  m->tpak_inspected[port] = 0;
  if (!m->tpak_inspect || !m->settings.tpak_rom[port][0]) return;
  LauncherTpakInfo info;
  std::memset(&info, 0, sizeof info);
  // An unset save reaches the callback as a null pointer, not as an empty string.
  const char* save = m->settings.tpak_save[port][0] ? m->settings.tpak_save[port] : nullptr;
  if (m->tpak_inspect(m->settings.tpak_rom[port], save, &info)) {
    m->tpak_info[port] = info;
    m->tpak_inspected[port] = 1;
  }
}

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
  if (!m || !port_ok(m, port)) return;
  if (!launcher_util::copy_fitting(m->settings.tpak_rom[port], sizeof m->settings.tpak_rom[port], path)) return;
  // Choosing a ROM switches the port on even if it had been switched off; an empty path leaves the
  // state alone.
  if (!empty(path)) m->settings.tpak_state[port] = 1;
  lm_inspect_tpak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
  if (!m || !port_ok(m, port)) return;
  if (!launcher_util::copy_fitting(m->settings.tpak_save[port], sizeof m->settings.tpak_save[port], path)) return;
  // The save is an input of the inspection, so the result has to be made again.
  lm_inspect_tpak(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
  if (!m || !port_ok(m, port)) return;
  m->settings.tpak_rom[port][0] = '\0';
  m->settings.tpak_save[port][0] = '\0';
  m->settings.tpak_state[port] = 0;
  std::memset(&m->tpak_info[port], 0, sizeof m->tpak_info[port]);
  m->tpak_inspected[port] = 0;
}

// State 1 means on and -1 means off; otherwise the port counts as on when it has a ROM.
int launcher_model_tpak_enabled(const LauncherModel* m, int port) {
  if (!m || !port_ok(m, port)) return 0;
  const int state = m->settings.tpak_state[port];
  if (state == 1) return 1;
  if (state == -1) return 0;
  return m->settings.tpak_rom[port][0] ? 1 : 0;
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
  if (!m || !port_ok(m, port)) return;
  // Stores an explicit choice based on the effective state. With state 0 and a ROM the port reads
  // as on, so it becomes -1; going back to 0 would leave it on.
  m->settings.tpak_state[port] = launcher_model_tpak_enabled(m, port) ? -1 : 1;
}

int launcher_model_multitap_available(const LauncherModel* m) {
  return (m && m->player_count > 2 && is_psx(m)) ? 1 : 0;
}

// A stored setting counts only where a multitap is available, so a value left from another game
// has no effect.
int launcher_model_multitap_enabled(const LauncherModel* m) {
  return (launcher_model_multitap_available(m) && m->settings.multitap_enabled) ? 1 : 0;
}

int launcher_model_visible_player_count(const LauncherModel* m) {
  if (!m) return 0;
  const int n = clamp(m->player_count, 1, 8);
  if (is_psx(m) && n > 2 && !m->settings.multitap_enabled) return 2;
  return n;
}

void launcher_model_toggle_multitap(LauncherModel* m) {
  if (!launcher_model_multitap_available(m)) return;
  m->settings.multitap_enabled = m->settings.multitap_enabled ? 0 : 1;
  const int visible = launcher_model_visible_player_count(m);
  // Switching the multitap off can hide the player being configured: with index 4 and two visible
  // players, the index moves to 1.
  if (m->config_player >= visible) m->config_player = visible - 1;
}

int launcher_model_multitap_analog_available(const LauncherModel* m) {
  if (!launcher_model_multitap_available(m)) return 0;
  return (!m->analog_offered && m->default_pad_mode == 2) ? 0 : 1;
}

int launcher_model_multitap_analog_enabled(const LauncherModel* m) {
  return (launcher_model_multitap_analog_available(m) && m->settings.multitap_analog) ? 1 : 0;
}

void launcher_model_toggle_multitap_analog(LauncherModel* m) {
  if (launcher_model_multitap_analog_available(m)) m->settings.multitap_analog = m->settings.multitap_analog ? 0 : 1;
}

int launcher_model_virtual_stylus_available(const LauncherModel* m) { return (m && m->stylus_offered) ? 1 : 0; }

int launcher_model_virtual_stylus_enabled(const LauncherModel* m) {
  // An untouched setting of 0 counts as on; only a negative value means off, which is why the
  // toggle writes 1 or -1.
  return (launcher_model_virtual_stylus_available(m) && m->settings.virtual_stylus >= 0) ? 1 : 0;
}

void launcher_model_toggle_virtual_stylus(LauncherModel* m) {
  if (!launcher_model_virtual_stylus_available(m)) return;
  m->settings.virtual_stylus = m->settings.virtual_stylus < 0 ? 1 : -1;
}

// The light-gun options travel to the game in the NES binding file: each
// switch writes both.
void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
  if (!m || !m->zapper_offered) return;
  m->zapper_mouse = m->zapper_mouse ? 0 : 1;
  launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
  if (!m || !m->zapper_offered) return;
  m->zapper_crosshair = m->zapper_crosshair ? 0 : 1;
  launcher_binds_set_zapper(m->zapper_mouse, m->zapper_crosshair);
}

}  // extern "C"
