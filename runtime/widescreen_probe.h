// The widescreen tilemap provenance probe: a developer probe, armed only by
// environment variables, that watches a game's 2x2-tile block-draw routine,
// remembers which block drew each slot of a 32x32 tilemap, and at the end of
// the run reports whether the tiles a wider view needs could come from the
// game's tilemap ring or would alias.
#pragma once

#include <cstdint>

namespace gbakiln {

// Arms the probe from GBAKILN_WS_PROBE_PAINTCELL and the optional
// GBAKILN_WS_PROBE_* addresses; nothing when already armed.
void ws_provenance_init_from_env();
bool ws_provenance_armed();
// Block-draw calls seen so far.
uint64_t ws_provenance_draws();
// The report's first line.
extern const char kWsProvenanceReportHeader[];
// Writes the report to path; false when not armed, no path, no bus or the
// file cannot be written.
bool ws_provenance_dump(const char* path, int extra_px);
// Disarms and clears everything (tests and the process-wide reset).
void ws_provenance_reset();

}  // namespace gbakiln

extern "C" void ws_prov_fn_entry_hook(uint32_t addr);
