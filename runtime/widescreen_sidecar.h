// The widescreen sidecar: a developer mechanism, armed only by environment
// variables, that supplies the wide view's margin tiles for a game drawing
// its background maps in 2x2-tile blocks through one guest routine into
// three tilemap buffers.
//
// It keeps a store of world tiles (three layers, a ring of 32 rows by 64
// columns over the world, each cell stamped with the world tile it holds)
// and answers the wide compositor as its tilemap provider. Passive mode
// copies what the game's own buffers hold for the blocks it has watched being
// drawn; active mode calls the block routine itself for the margin blocks the
// store lacks, drawing into scratch maps in video memory, and sets the camera
// the provider needs. Only active mode supplies margin tiles to the picture.
#pragma once

#include <cstdint>

namespace gbakiln {

// Arms the sidecar from GBAKILN_WS_SIDECAR and the GBAKILN_WS_SC_*
// variables; nothing when already armed or not asked for.
void ws_sidecar_init_from_env();
bool ws_sidecar_enabled();
bool ws_sidecar_active_mode();

// Passive fill: copies the game's buffers into the store for every slot
// whose world position is known.
void ws_sidecar_sync_frame();
// Active fill: draws the missing margin blocks around the player.
void ws_sidecar_active_fill();

// The store's entry for pixel (x, y) of background bg (1-3), relative to
// the native picture's top-left; false when it has none.
bool ws_sidecar_tilemap_entry(int bg, int x, int y, uint16_t* out);

// The verify report's first line.
extern const char kWsSidecarReportHeader[];
// Writes the verify report to path; false when not armed, no path, no bus
// or the file cannot be written.
bool ws_sidecar_dump(const char* path, int extra_px);

// Provider counters (calls, answers).
extern uint64_t g_prov_calls;
extern uint64_t g_prov_hits;

// Counters of the store, for reports and tests.
struct WsSidecarStats {
  uint64_t draws = 0;         // watched block-draw calls
  uint64_t syncs = 0;         // passive fills
  uint64_t active_calls = 0;  // guest calls made by active fills
  uint64_t cache_fills = 0;   // store cells that became valid
  int cells_valid = 0;        // valid store cells now
  bool camera_valid = false;
  int32_t camera_x = 0, camera_y = 0;  // world tile of the view's top-left
};
WsSidecarStats ws_sidecar_stats();

// Disarms and clears everything (tests and the process-wide reset).
void ws_sidecar_reset();

}  // namespace gbakiln

extern "C" {
// The runtime's function-entry hook while the sidecar is armed.
void ws_sidecar_fn_entry_hook(uint32_t addr);
// Installed as g_ws_tilemap_provider: 1 with the entry in *out, 0 for none.
int ws_sidecar_provider_adapter(unsigned bg, int x, int y, uint16_t* out);
}
