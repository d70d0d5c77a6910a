// Per-instruction costs of the scheduler and the bus interface over a real
// memory map and picture unit, and the host time of one guest frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "gba/machine.h"
#include "runtime/machine_internal.h"
#include "runtime/runtime_arm.h"

namespace {

struct Rig {
  std::unique_ptr<gba::Machine> machine = std::make_unique<gba::Machine>();
  gba::GbaBus* bus = &machine->bus;
  gba::GbaPpu* ppu = &machine->ppu;
  Rig() {
    g_cpu = ArmCpuState{};
    g_cpu.cpsr = ARM_MODE_SYS;
    g_cpu.R[15] = 0x08000100;
    gbakiln::set_active_machine(machine.get());
    runtime_init(bus);
    runtime_resync_horizon();
  }
  ~Rig() { gbakiln::set_active_machine(nullptr); }
};

// One generated instruction's runtime calls: the yield poll and a 1-cycle tick.
void BM_PollAndTick(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    benchmark::DoNotOptimize(runtime_should_yield());
    runtime_tick(1);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PollAndTick);

// A whole frame (280,896 cycles) charged 4 cycles at a time, devices included.
void BM_FrameOfTicks(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    for (uint32_t c = 0; c < 280896; c += 4) runtime_tick(4);
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameOfTicks)->Unit(benchmark::kMillisecond);

void BM_ReadWorkRam(benchmark::State& state) {
  Rig rig;
  uint32_t a = 0x03000000;
  for (auto _ : state) {
    benchmark::DoNotOptimize(bus_read_u32(a));
    a = 0x03000000 | ((a + 4) & 0x7FFC);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadWorkRam);

// VCOUNT read after a 4-cycle tick: the catch-up on every I/O access.
void BM_TickThenReadVcount(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    runtime_tick(4);
    benchmark::DoNotOptimize(bus_read_u16(0x04000006));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TickThenReadVcount);

}  // namespace
