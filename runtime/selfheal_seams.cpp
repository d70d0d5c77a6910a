// Where dispatch meets the self-heal machinery: run-time overlays, the
// handling of addresses without a generated function, and the interpreter
// steps. This unit holds the runtime's side of those seams until the
// overlay loader and the interpreter bridge are built; that work replaces
// this file as a whole.
#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"
#include "runtime/runtime_arm.h"
#include "runtime/runtime_internal.h"

extern "C" {

int g_force_interp = 0;
int g_runtime_force_interp_step_active = 0;

// No run-time overlays are installed yet.
int overlay_try_dispatch(uint32_t /*pc*/, int /*thumb*/) { return 0; }

void runtime_dispatch_miss(uint32_t target) {
  const uint32_t pc = target & ~1u;
  const char* state = (g_cpu.cpsr & CPSR_T_BIT) ? "thumb" : "arm";
  if (platform::env_on("GBAKILN_STRICT_STATIC")) {
    std::fprintf(stderr, "runtime_arm: strict static dispatch miss at pc=0x%08X (%s): no generated function\n", pc,
                 state);
    gbakiln::runtime_fatal_dump(96);
  }
  // The interpreter bridge that runs such code comes later; until then a
  // miss is fatal, with the same diagnostics.
  std::fprintf(stderr, "runtime_arm: dispatch miss at pc=0x%08X (%s): no generated function and no interpreter bridge\n",
               pc, state);
  gbakiln::runtime_fatal_dump(96);
}

void runtime_bridge_interpret(uint32_t pc, int thumb, uint32_t /*stop_pc*/, uint32_t /*max_instructions*/) {
  std::fprintf(stderr, "runtime_arm: bridge interpret for pc=0x%08X (%s) is not available in this build\n", pc & ~1u,
               thumb ? "thumb" : "arm");
  gbakiln::runtime_fatal_dump(96);
}

void runtime_force_interp_step(void) {
  std::fprintf(stderr, "runtime_arm: forced interpretation at pc=0x%08X is not available in this build\n",
               g_cpu.R[15]);
  gbakiln::runtime_fatal_dump(96);
}

void runtime_unimplemented_op(const char* op_name, uint32_t addr) {
  std::fprintf(stderr, "runtime_arm: generated code reached untranslated instruction %s at pc=0x%08X\n",
               op_name ? op_name : "?", addr);
  gbakiln::runtime_fatal_dump(96);
}

}  // extern "C"
