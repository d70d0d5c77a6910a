/* Guest functions in the generated form over a small sorted dispatch table.
 * Built with the same sibling-call flags as generated units. */
#include "gen_form.h"

#include "runtime/runtime_arm.h"

uint32_t t_log[256];
uint32_t t_log_len;
uint32_t t_seen_resume;
uint32_t t_c_return_to;
uint64_t t_chain_hops;
uint64_t t_chain_limit;

void t_reset_log(void) {
  t_log_len = 0;
  t_seen_resume = 0xFFFFFFFFu;
}

static void note(uint32_t v) {
  if (t_log_len < 256) t_log[t_log_len++] = v;
}

/* The scheduler is not part of this test: minimal yield poll and tick.
 * Weak, so a program that links the real scheduler keeps it. */

/* Instruction frame: store R15, poll, fingerprint. */
#define INSN(addr)                    \
  g_cpu.R[15] = (addr);               \
  if (runtime_should_yield()) return; \
  if (g_runtime_insn_trace) runtime_insn_fp()

/* BL: link, push, charge, dispatch, then check that the callee came back. */
#define CALL(target, ret)            \
  g_cpu.R[14] = (ret);               \
  g_cpu.R[15] = (target);            \
  runtime_call_push_return(ret);     \
  runtime_tick(3);                   \
  runtime_dispatch(target);          \
  if (g_cpu.R[15] != (ret)) {        \
    runtime_call_cancel_return(ret); \
    return;                          \
  }

/* Return to the address held in R15. */
#define RETURN_VIA_R15()                               \
  if (runtime_call_should_return(g_cpu.R[15])) return; \
  GBAKILN_TAIL_DISPATCH(g_cpu.R[15])

static void enter_fresh(uint32_t entry) {
  if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(entry);
}

void gf_afunc_08000000(void) {
  g_runtime_resume_pc = 0;
  enter_fresh(0x08000000u);
  INSN(0x08000000u);
  note(T_MARK_ARM_08000000);
  runtime_tick(1);
}

void gf_tfunc_08000000(void) {
  g_runtime_resume_pc = 0;
  enter_fresh(0x08000000u);
  INSN(0x08000000u);
  note(T_MARK_THUMB_08000000);
  runtime_tick(1);
}

/* Three instructions; the later two are resume points. */
void gf_afunc_08000200(void) {
  uint32_t rp = g_runtime_resume_pc;
  t_seen_resume = rp;
  if (rp) {
    g_runtime_resume_pc = 0;
    switch (rp) {
      case 0x08000204u: goto L_08000204;
      case 0x08000208u: goto L_08000208;
      default: break;
    }
  }
  enter_fresh(0x08000200u);
  INSN(0x08000200u);
  note(0x08000200u);
  runtime_tick(1);
L_08000204:
  INSN(0x08000204u);
  note(0x08000204u);
  runtime_tick(1);
L_08000208:
  INSN(0x08000208u);
  note(0x08000208u);
  runtime_tick(1);
  g_cpu.R[15] = 0x0800020Cu;
}

/* M calls A, A calls B, B calls C. */
void gf_afunc_08000300(void) {
  uint32_t rp = g_runtime_resume_pc;
  if (rp) {
    g_runtime_resume_pc = 0;
    if (rp == 0x08000304u) goto L_08000304;
  }
  enter_fresh(0x08000300u);
  INSN(0x08000300u);
  note(0x08000300u);
  CALL(0x08000400u, 0x08000304u);
L_08000304:
  INSN(0x08000304u);
  note(0x08000304u);
  runtime_tick(1);
  g_cpu.R[15] = 0x08000308u;
}

void gf_afunc_08000400(void) {
  uint32_t rp = g_runtime_resume_pc;
  if (rp) {
    g_runtime_resume_pc = 0;
    if (rp == 0x08000404u) goto L_08000404;
  }
  enter_fresh(0x08000400u);
  INSN(0x08000400u);
  note(0x08000400u);
  CALL(0x08000500u, 0x08000404u);
L_08000404:
  INSN(0x08000404u);
  note(0x08000404u);
  runtime_tick(1);
  g_cpu.R[15] = 0x08000304u; /* pop {pc}: A's saved return address */
  RETURN_VIA_R15();
}

void gf_afunc_08000500(void) {
  uint32_t rp = g_runtime_resume_pc;
  if (rp) {
    g_runtime_resume_pc = 0;
    if (rp == 0x08000504u) goto L_08000504;
  }
  enter_fresh(0x08000500u);
  INSN(0x08000500u);
  note(0x08000500u);
  CALL(0x08000600u, 0x08000504u);
L_08000504:
  INSN(0x08000504u);
  note(0x08000504u);
  runtime_tick(1);
  g_cpu.R[15] = 0x08000404u; /* pop {pc}: B's saved return address */
  RETURN_VIA_R15();
}

void gf_afunc_08000600(void) {
  g_runtime_resume_pc = 0;
  enter_fresh(0x08000600u);
  INSN(0x08000600u);
  note(0x08000600u);
  runtime_tick(1);
  g_cpu.R[15] = t_c_return_to;
  RETURN_VIA_R15();
}

void gf_bios_3ffe(void) {
  g_runtime_resume_pc = 0;
  INSN(0x00003FFEu);
  note(T_MARK_BIOS_3FFE);
  runtime_tick(1);
}

void gf_tfunc_00004000(void) {
  g_runtime_resume_pc = 0;
  INSN(0x00004000u);
  note(T_MARK_CART_4000);
  runtime_tick(1);
}

/* Endless jump chain: ARM -> (exchange) Thumb -> (call by name) Thumb ->
 * (exchange) ARM -> (dispatch) ARM -> ... until t_chain_limit hops. */
#define CHAIN_HOP(self)                  \
  if (++t_chain_hops >= t_chain_limit) { \
    g_cpu.R[15] = (self);                \
    return;                              \
  }

void gf_tfunc_08001200(void);

void gf_afunc_08001000(void) {
  g_runtime_resume_pc = 0;
  INSN(0x08001000u);
  runtime_tick(3);
  CHAIN_HOP(0x08001000u);
  GBAKILN_TAIL_DISPATCH_WITH_EXCHANGE(0x08001101u);
}

void gf_tfunc_08001100(void) {
  g_runtime_resume_pc = 0;
  INSN(0x08001100u);
  runtime_tick(3);
  CHAIN_HOP(0x08001100u);
  GBAKILN_TAIL_CALL(gf_tfunc_08001200);
}

void gf_tfunc_08001200(void) {
  g_runtime_resume_pc = 0;
  INSN(0x08001200u);
  runtime_tick(3);
  CHAIN_HOP(0x08001200u);
  GBAKILN_TAIL_DISPATCH_WITH_EXCHANGE(0x08001300u);
}

void gf_afunc_08001300(void) {
  g_runtime_resume_pc = 0;
  INSN(0x08001300u);
  runtime_tick(3);
  CHAIN_HOP(0x08001300u);
  GBAKILN_TAIL_DISPATCH(0x08001000u);
}

const DispatchEntry kDispatchTable[] = {
    {0x00004000u, 1, 0, 0, gf_tfunc_00004000}, {0x08000000u, 0, 0, 0, gf_afunc_08000000},
    {0x08000000u, 1, 0, 0, gf_tfunc_08000000}, {0x08000200u, 0, 0, 0, gf_afunc_08000200},
    {0x08000204u, 0, 1, 0, gf_afunc_08000200}, {0x08000208u, 0, 1, 0, gf_afunc_08000200},
    {0x08000300u, 0, 0, 0, gf_afunc_08000300}, {0x08000304u, 0, 1, 0, gf_afunc_08000300},
    {0x08000400u, 0, 0, 0, gf_afunc_08000400}, {0x08000404u, 0, 1, 0, gf_afunc_08000400},
    {0x08000500u, 0, 0, 0, gf_afunc_08000500}, {0x08000504u, 0, 1, 0, gf_afunc_08000500},
    {0x08000600u, 0, 0, 0, gf_afunc_08000600}, {0x08001000u, 0, 0, 0, gf_afunc_08001000},
    {0x08001100u, 1, 0, 0, gf_tfunc_08001100}, {0x08001200u, 1, 0, 0, gf_tfunc_08001200},
    {0x08001300u, 0, 0, 0, gf_afunc_08001300},
};
const uint32_t kDispatchTableLen = sizeof kDispatchTable / sizeof kDispatchTable[0];

const DispatchEntry kBiosDispatchTable[] = {
    {0x00003FFEu, 1, 0, 0, gf_bios_3ffe},
};
const uint32_t kBiosDispatchTableLen = sizeof kBiosDispatchTable / sizeof kBiosDispatchTable[0];
