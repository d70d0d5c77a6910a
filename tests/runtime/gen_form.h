// Hand-written guest functions in the form the code generator emits, with
// the dispatch tables that cover them. Shared by the dispatch tests.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// What the functions did, in order (instruction addresses and markers).
extern uint32_t t_log[256];
extern uint32_t t_log_len;
// g_runtime_resume_pc as the 0x08000200 function saw it on entry.
extern uint32_t t_seen_resume;
// The yield poll returns true when R15 equals this (0: never).
// Address the 0x08000600 function returns to (an older caller or its own).
extern uint32_t t_c_return_to;
// Jump chain: number of hops made and where it stops.
extern uint64_t t_chain_hops;
extern uint64_t t_chain_limit;

void t_reset_log(void);

// Markers noted by the functions that only record their own entry.
#define T_MARK_ARM_08000000 0xA0000000u
#define T_MARK_THUMB_08000000 0xB0000000u
#define T_MARK_BIOS_3FFE 0xC0003FFEu
#define T_MARK_CART_4000 0xD0004000u

#ifdef __cplusplus
}
#endif
