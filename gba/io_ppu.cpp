#include "gba/io_ppu.h"

#include <cstdio>
#include <cstdlib>

// The picture unit's class is not part of this library yet. A GbaPpu pointer
// can only be non-null once that class exists, so until then these are never
// reached; reaching one anyway is a broken invariant.

namespace gba {

namespace {
[[noreturn]] void no_picture_unit(const char* what) {
  std::fprintf(stderr, "[gba:io] %s: picture unit not built into this program\n", what);
  std::abort();
}
}  // namespace

uint32_t ppu_line(const GbaPpu&) { no_picture_unit("line"); }
uint32_t ppu_dot(const GbaPpu&) { no_picture_unit("dot"); }
uint16_t ppu_vcount(const GbaPpu&) { no_picture_unit("vcount"); }
void ppu_note_affine_reference_write(GbaPpu&, uint32_t, bool) { no_picture_unit("affine reference"); }

}  // namespace gba
