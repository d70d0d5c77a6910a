// The scanline engine built for processors with 256-bit integer vectors.
// The standard headers it uses come first, so that only the engine's own
// functions are compiled for those processors.
#include "gba/ppu_line_engine.h"

#if defined(GBA_HAS_AVX2_LINE_ENGINE)
#include <cstdint>
#include <algorithm>
#include <utility>
#include <bit>
#include <cstring>
#include <type_traits>
#include <emmintrin.h>
#include <immintrin.h>

#include "gba/ppu_bytes.h"
#include "gba/ppu_compositor.h"
#include "gba/ppu_wide.h"

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,lzcnt,popcnt"))), apply_to = function)
#else
#pragma GCC target("avx2,bmi,bmi2,lzcnt,popcnt")
#endif
#define GBA_LINE_ENGINE_NS line_engine_avx2
#define GBA_LINE_ENGINE_AVX2 1
#include "gba/ppu_line_engine_body.h"
#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
