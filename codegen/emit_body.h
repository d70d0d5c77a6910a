// The body emitter: one discovered guest function becomes the text of its C
// function (resume switch, hooks, one block per instruction from the
// instruction emitter of src/armv4t/emit.h, fall-through). The text is the
// contract with the runtime described in runtime/static_unit.h. The emitter
// keeps no state between calls and may run on any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "codegen/function.h"

namespace gbakiln {

// Forms the body emitter can add to the per-instruction form.
struct BodyOptions {
  // Before each straight-line stretch outside the BIOS, its fast form
  // (src/armv4t/emit_fast.h): taken when its entry check passes, else the
  // per-instruction form runs as without it.
  bool fast_stretches = false;
};

// Every line of one generated function between its braces. code/code_size/
// code_base describe the guest bytes (byte i is address code_base + i).
std::string emit_function_body_str(const Function& fn, const uint8_t* code, uint64_t code_size, uint32_t code_base,
                                   const std::unordered_map<uint64_t, std::string>& entry_names,
                                   const std::unordered_set<uint32_t>* alu_imm_overrides,
                                   const std::unordered_set<uint64_t>* mod_hook_keys);

// The same with the forms of `options` added.
std::string emit_function_body_str(const Function& fn, const uint8_t* code, uint64_t code_size, uint32_t code_base,
                                   const std::unordered_map<uint64_t, std::string>& entry_names,
                                   const std::unordered_set<uint32_t>* alu_imm_overrides,
                                   const std::unordered_set<uint64_t>* mod_hook_keys, const BodyOptions& options);

// The same text written to a stdio stream in one write.
void emit_function_body(FILE* out, const Function& fn, const uint8_t* code, uint64_t code_size, uint32_t code_base,
                        const std::unordered_map<uint64_t, std::string>& entry_names,
                        const std::unordered_set<uint32_t>* alu_imm_overrides,
                        const std::unordered_set<uint64_t>* mod_hook_keys);

}  // namespace gbakiln
