// Shared between the overlay units only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/selfheal.h"

namespace gbakiln {

std::string overlay_exe_dir();
// The TCC compiler of the toolchain folder beside the executable, or "".
std::string overlay_bundled_tcc_path();
// Include options, one argument each.
std::vector<std::string> overlay_include_flags();
// The compiler's argument vector for one source file.
std::vector<std::string> overlay_command(HealBackend backend, const std::string& tmp, const std::string& c);
// Time limit of one compiler run (GBAKILN_HEAL_COMPILE_TIMEOUT_MS, default 120 s).
uint64_t overlay_compile_timeout_ms();

}  // namespace gbakiln
