// The in-line forms of the overlay header, compiled here as an overlay
// compiles them (overlay_probe.cpp includes nothing of the runtime), so that
// the tests can hold them against the runtime's own forms.
#pragma once

#include <cstdint>

namespace overlay_probe {

// Points the probe's table pointer at a callbacks table.
void use_table(const void* callbacks);

int cond_passes(uint32_t cond);
// kind: 0 nz, 1 nzc_logic, 2 add, 3 adc, 4 sub, 5 sbc.
void set_flags(int kind, uint32_t a, uint32_t b, uint32_t carry, uint32_t result);
// kind: 0 lsl, 1 lsr, 2 asr, 3 ror.
uint32_t shift(int kind, uint32_t value, uint32_t amount, int set_carry);
uint32_t mem_cycles(uint32_t addr, uint32_t width, uint32_t sequential);
uint32_t read(unsigned width, uint32_t addr);
void write(unsigned width, uint32_t addr, uint32_t value);
bool should_yield();
void tick(uint32_t cycles);
bool insn_trace();
bool trace_enabled();

}  // namespace overlay_probe
