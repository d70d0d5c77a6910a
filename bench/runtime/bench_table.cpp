// A game-sized dispatch table (262,144 ARM rows, one function entry every
// eight rows) for the dispatch benchmarks. The rows have the layout of
// DispatchEntry; the table is built at compile time.
#include <cstdint>

extern "C" void bench_fn(void);

namespace bench {
constexpr uint32_t kRows = 262144;
struct Row {
  uint32_t pc;
  uint8_t thumb;
  uint8_t resume;
  uint16_t reserved;
  void (*fn)(void);
};
struct Table {
  Row rows[kRows];
};
constexpr Table make_table() {
  Table t{};
  for (uint32_t i = 0; i < kRows; ++i) t.rows[i] = Row{0x08000000u + 4u * i, 0, (i % 8) != 0, 0, bench_fn};
  return t;
}
}  // namespace bench

extern "C" {
extern const bench::Table kDispatchTable;
extern const uint32_t kDispatchTableLen;
const bench::Table kDispatchTable = bench::make_table();
const uint32_t kDispatchTableLen = bench::kRows;
}
