// The flag atlas made from the colour emoji renderer: a 26 x 26 grid of
// cells (row = first letter of the region code, column = second), each
// holding the flag the renderer draws for that pair of regional indicators,
// or nothing when the pair is no flag.
#pragma once

#include <cstdint>
#include <vector>

// Fills rgba with a sheet of 26 * cell_w x 26 * cell_h straight-alpha RGBA
// pixels; drawn (when given) receives the number of flags drawn. False when
// the renderer is missing or a cell size is not 1..256.
bool emoji_flag_sheet_build(int cell_w, int cell_h, std::vector<uint8_t>* rgba, int* drawn);
