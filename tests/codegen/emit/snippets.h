// Table of small guest programs (snippets) shared by the snippet generator,
// the compile checks and the differential tests. Snippet i lies in the
// cartridge image at kSnippetBase + i * kSnippetStride.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "src/armv4t/instr.h"

namespace snippets {

constexpr uint32_t kSnippetBase = 0x08000000u;
constexpr uint32_t kSnippetStride = 0x200u;
// Where snippets leave to: a stop function sits there in both states.
constexpr uint32_t kSentinel = 0x08F00000u;

// Initial machine states the snippets run from.
enum class Start : uint8_t {
  System,  // System mode, the flag combinations below
  Irq,     // IRQ mode, SPSR = System with Z and C
  Fiq,     // FIQ mode, banked r8-r12 differ from the User ones
  User,    // User mode
};

struct Snippet {
  std::string name;
  bool thumb = false;
  std::vector<uint32_t> code;  // words (ARM) or halfwords (Thumb)
  Start start = Start::System;
};

const std::vector<Snippet>& all();

inline uint32_t address_of(size_t index) { return kSnippetBase + uint32_t(index) * kSnippetStride; }
inline uint32_t width_of(const Snippet& s) { return s.thumb ? 2u : 4u; }
inline uint32_t end_of(const Snippet& s, size_t index) {
  return address_of(index) + uint32_t(s.code.size()) * width_of(s);
}

// The cartridge image holding every snippet (little-endian).
std::vector<uint8_t> rom_image();

// Addresses outside the snippet that a direct branch of it targets.
std::vector<uint32_t> direct_exits(const Snippet& s, size_t index);

}  // namespace snippets
