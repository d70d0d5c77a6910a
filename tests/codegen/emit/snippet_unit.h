// C source of the snippet functions, in the static form (names, resume rows
// and a dispatch table) or in the overlay form (no names, mod hook).
#pragma once

#include <string>

namespace snippets {

// Name of snippet i's C function.
std::string function_name(size_t index);

// A whole translation unit: the header include, every snippet function and,
// for the static form, kDispatchTable with entry and resume rows of every
// snippet plus stop rows (calling gk_snippet_stop) at each snippet's end, its
// outside branch targets and around the stop address, and the table
// gk_snippet_fns of the functions.
// step > 1 keeps only every step-th snippet (a representative subset).
std::string static_unit_source(size_t step = 1);
std::string overlay_unit_source(size_t step = 1);

}  // namespace snippets
