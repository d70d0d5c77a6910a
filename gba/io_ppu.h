#pragma once

// The few things the I/O block asks of the picture unit: its timing for the
// live DISPSTAT and VCOUNT reads, and the affine reference-point writes.

#include <cstdint>

namespace gba {

class GbaPpu;

uint32_t ppu_line(const GbaPpu& ppu);    // current line, 0..227
uint32_t ppu_dot(const GbaPpu& ppu);     // current dot within the line, 0..307
uint16_t ppu_vcount(const GbaPpu& ppu);  // the line number as the guest reads it
void ppu_note_affine_reference_write(GbaPpu& ppu, uint32_t bg, bool is_y);

}  // namespace gba
