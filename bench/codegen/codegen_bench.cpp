// Guest instructions per second of a CPU-heavy cartridge (heapsort, CRC-32,
// LZ77 round trip) through the generated code and through the reference
// interpreter, over the same memory map, and their ratio; beside them the
// time of the same workload compiled for the host, and what share of that
// speed each reaches.
//
// Usage: codegen_bench [--runs N] (N from 1 to 100, default 5). A run of 1
// suits an instruction count under callgrind with
// --toggle-collect='*run_until_pc*' (the generated run's slices).
//
// The interpreter run counts the instructions up to the cartridge's final
// loop; the generated run executes the same path (both must leave the same
// checksum and cycle count), so its rate is that count over its time.
// Exits non-zero when the runs disagree or one does not finish.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine_harness.h"
#include "platform/platform.h"
#include "runtime/interp_fetch.h"
#include "src/armv4t/decode_cache.h"
#include "src/armv4t/interpreter.h"
#include "src/armv4t/interpreter_run.h"

extern "C" {
int workload_main(void);
uint32_t workload_result(void);
}

namespace {

constexpr int kDefaultRuns = 5;
constexpr uint64_t kMaxSteps = 20'000'000'000ull;

struct Outcome {
  uint64_t instructions = 0;
  uint64_t cycles = 0;
  uint32_t checksum = 0;
  double seconds = 0;
  std::string error;
};

double seconds_since(uint64_t start_ns) { return double(platform::monotonic_ns() - start_ns) * 1e-9; }

// What the interpreter's run needs of the bus: the fetch bookkeeping the
// bridge does before each instruction, and the memory code is read from in
// place under interp_fetch's rule.
struct BenchHost {
  gba::GbaBus& bus;

  void before(uint32_t pc, bool thumb) {
    bus.last_pc = pc;
    bus.last_thumb = thumb;
    bus.bios_readable = pc <= 0x3FFFu;
  }
  uint32_t fetch(uint32_t pc, bool thumb) { return gbakiln::interp_fetch(bus, pc, thumb); }
  armv4t::CodeWindow window(uint32_t pc, bool) const { return gbakiln::code_window(bus, pc); }
};

// The reference interpreter over a memory map of its own, from the state the
// harness boots a cartridge with, until the first execution of halt_pc.
Outcome run_interpreter(const std::vector<uint8_t>& rom, uint32_t halt_pc) {
  using namespace armv4t;
  Outcome out;
  auto machine = std::make_unique<gba::Machine>();
  machine->install_bios(machine->bios);
  machine->insert_cartridge(rom.data(), rom.size());
  gba::GbaBus& bus = machine->bus;
  bus.matrix.configure(rom.data(), rom.size());

  CPUState s{};
  cpsr_unpack(s.cpsr, ARM_MODE_SYS);
  s.r[13] = e2e::kSysStack;
  s.r13_bank[ARM_BANK_IRQ] = e2e::kIrqStack;
  s.r13_bank[ARM_BANK_SVC] = e2e::kSvcStack;
  s.r[15] = e2e::kCartEntry;
  s.thumb = false;

  auto cache = std::make_unique<DecodeCache>();
  BenchHost host{bus};
  const uint64_t t0 = platform::monotonic_ns();
  uint64_t n = 0;
  uint64_t cycles = 0;
  while (s.r[15] != halt_pc) {
    if (n == kMaxSteps) {
      out.error = "interpreter step limit reached";
      break;
    }
    const RunOutcome o = run(s, bus, *cache, host, halt_pc, kMaxSteps - n);
    n += o.instructions;
    cycles += o.cycles;
    if (o.result == StepResult::Swi || o.result == StepResult::Undefined || o.result == StepResult::NotImplemented) {
      char msg[96];
      std::snprintf(msg, sizeof msg, "interpreter stopped at 0x%08X (result %d)", s.r[15], static_cast<int>(o.result));
      out.error = msg;
      break;
    }
  }
  out.seconds = seconds_since(t0);
  out.instructions = n;
  out.cycles = cycles;
  out.checksum = bus.read32(e2e::kResultAddr);
  return out;
}

Outcome run_generated(e2e::Machine& m, uint32_t halt_pc) {
  Outcome out;
  m.publish();
  m.boot_cart();
  g_runtime_break_pc = halt_pc;
  const uint64_t t0 = platform::monotonic_ns();
  const auto stop = m.run_until_pc(halt_pc, 100'000'000);
  out.seconds = seconds_since(t0);
  g_runtime_break_pc = 0;
  if (!stop.reached) out.error = "generated run did not reach the final loop";
  out.cycles = g_runtime_cycles;
  out.checksum = m.result_word();
  return out;
}

// The same workload natively: the host build of the cartridge's main.
Outcome run_native() {
  Outcome out;
  const uint64_t t0 = platform::monotonic_ns();
  workload_main();
  out.seconds = seconds_since(t0);
  out.checksum = workload_result();
  return out;
}

void print_rate(const char* name, uint64_t instructions, double seconds) {
  std::printf("%-12s %" PRIu64 " instr, %.3f s, %.1f Minstr/s\n", name, instructions, seconds,
              seconds > 0 ? double(instructions) / seconds * 1e-6 : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = kDefaultRuns;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || n < 1 || n > 100) {
        std::fprintf(stderr, "codegen_bench: --runs takes a number from 1 to 100\n");
        return 2;
      }
      runs = static_cast<int>(n);
    } else {
      std::fprintf(stderr, "usage: codegen_bench [--runs N]\n");
      return 2;
    }
  }
  std::vector<uint8_t> rom;
  std::string err;
  if (!e2e::read_file(BENCH_CART_IMAGE, &rom, &err)) {
    std::fprintf(stderr, "codegen_bench: %s\n", err.c_str());
    return 2;
  }
  const uint32_t halt_pc = e2e::nm_symbol(BENCH_CART_SYMS, "_exit_loop");
  if (halt_pc == 0) {
    std::fprintf(stderr, "codegen_bench: no _exit_loop in %s\n", BENCH_CART_SYMS);
    return 2;
  }

  e2e::Machine m;
  if (!m.load_rom_file(BENCH_CART_IMAGE, &err)) {
    std::fprintf(stderr, "codegen_bench: %s\n", err.c_str());
    return 2;
  }

  std::vector<Outcome> gen, interp, native;
  for (int i = 0; i < runs; ++i) {
    gen.push_back(run_generated(m, halt_pc));
    interp.push_back(run_interpreter(rom, halt_pc));
    native.push_back(run_native());
  }

  bool ok = true;
  const Outcome& ref = interp.front();
  for (const Outcome& o : gen) {
    if (!o.error.empty()) std::fprintf(stderr, "codegen_bench: %s\n", o.error.c_str()), ok = false;
  }
  for (const Outcome& o : interp) {
    if (!o.error.empty()) std::fprintf(stderr, "codegen_bench: %s\n", o.error.c_str()), ok = false;
  }
  for (int i = 0; ok && i < runs; ++i) {
    if (gen[i].checksum != ref.checksum || interp[i].checksum != ref.checksum || native[i].checksum != ref.checksum) {
      std::fprintf(stderr,
                   "codegen_bench: checksums differ: generated 0x%08X, interpreter 0x%08X, native 0x%08X (run %d)\n",
                   gen[i].checksum, interp[i].checksum, native[i].checksum, i + 1);
      ok = false;
    } else if (gen[i].cycles != ref.cycles || interp[i].instructions != ref.instructions) {
      std::fprintf(stderr,
                   "codegen_bench: runs took different paths: generated %" PRIu64 " cycles, interpreter %" PRIu64
                   " cycles and %" PRIu64 " instructions (run %d)\n",
                   gen[i].cycles, ref.cycles, interp[i].instructions, i + 1);
      ok = false;
    }
  }
  if (!ok) {
    std::fprintf(stderr, "codegen_bench: FAILED, no figures\n");
    return 1;
  }

  std::printf("checksum 0x%08X, %" PRIu64 " guest cycles, %d runs each (best shown)\n", ref.checksum, ref.cycles, runs);
  auto best = [](const std::vector<Outcome>& v) {
    return std::min_element(v.begin(), v.end(),
                            [](const Outcome& a, const Outcome& b) { return a.seconds < b.seconds; })
        ->seconds;
  };
  const double tg = best(gen), ti = best(interp), tn = best(native);
  print_rate("generated:", ref.instructions, tg);
  print_rate("interpreter:", ref.instructions, ti);
  std::printf("native:      %.4f s (the same work compiled for the host)\n", tn);
  std::printf("ratio:       %.1f (generated over interpreter)\n", tg > 0 ? ti / tg : 0.0);
  std::printf("of native:   generated %.3f, interpreter %.3f\n", tg > 0 ? tn / tg : 0.0, ti > 0 ? tn / ti : 0.0);
  for (int i = 0; i < runs; ++i)
    std::printf("  run %d: generated %.3f s, interpreter %.3f s, native %.4f s\n", i + 1, gen[i].seconds,
                interp[i].seconds, native[i].seconds);
  return 0;
}
