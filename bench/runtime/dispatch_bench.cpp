// Throughput of dispatch (cache hits and table searches), the call-return
// stack and the flag helpers, over a game-sized dispatch table.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "runtime/runtime_arm.h"

namespace {
uint64_t g_calls;
}

extern "C" __attribute__((noinline)) void bench_fn(void) {
  g_runtime_resume_pc = 0;
  ++g_calls;
}

namespace {

constexpr uint32_t kRows = 262144;

void BM_DispatchSameTarget(benchmark::State& state) {
  g_cpu.cpsr = 0x1F;
  for (auto _ : state) runtime_dispatch(0x08000100u);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DispatchSameTarget);

// Targets spread over the whole table: mostly cache misses and searches.
void BM_DispatchScatteredTargets(benchmark::State& state) {
  g_cpu.cpsr = 0x1F;
  uint32_t x = 12345;
  for (auto _ : state) {
    x = x * 1664525u + 1013904223u;
    runtime_dispatch(0x08000000u + 4u * ((x >> 8) % kRows));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DispatchScatteredTargets);

// A working set of 256 targets: what a game's inner loops look like.
void BM_DispatchWorkingSet256(benchmark::State& state) {
  g_cpu.cpsr = 0x1F;
  uint32_t i = 0;
  for (auto _ : state) {
    runtime_dispatch(0x08000000u + 4u * ((i * 977u) % kRows));
    i = (i + 1) & 255u;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_DispatchWorkingSet256);

void BM_CallPushAndReturn(benchmark::State& state) {
  runtime_init(nullptr);
  for (auto _ : state) {
    runtime_call_push_return(0x08000104u);
    benchmark::DoNotOptimize(runtime_call_should_return(0x08000104u));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CallPushAndReturn);

void BM_CondAndFlags(benchmark::State& state) {
  uint32_t a = 1;
  for (auto _ : state) {
    const uint32_t r = a + 0x7FFFFFFFu;
    arm_set_nzcv_add(a, 0x7FFFFFFFu, r);
    benchmark::DoNotOptimize(arm_cond_passes(a & 15u));
    a = r;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_CondAndFlags);

}  // namespace
