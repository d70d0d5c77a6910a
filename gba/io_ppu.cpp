/*
 * Each wrapper reads one timing field or forwards one call, so callers need only the
 * forward-declared GbaPpu.
 */
#include "gba/io_ppu.h"

#include "gba/ppu.h"

namespace gba {

uint32_t ppu_line(const GbaPpu& ppu) { return ppu.line; }
uint32_t ppu_dot(const GbaPpu& ppu) { return ppu.dot; }
uint16_t ppu_vcount(const GbaPpu& ppu) { return ppu.vcount; }
void ppu_note_affine_reference_write(GbaPpu& ppu, uint32_t bg, bool is_y) { ppu.note_affine_reference_write(bg, is_y); }

}  // namespace gba
