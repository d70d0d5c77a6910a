// Names of guest addresses for diagnostics: code and data symbol tables.
#include "runtime/runtime_arm.h"

namespace {

struct CodeTable {
  const GbaCodeSymbol* rows = nullptr;
  uint32_t count = 0;
};
struct DataTable {
  const GbaDataSymbol* rows = nullptr;
  uint32_t count = 0;
};
CodeTable s_cart;
CodeTable s_bios;
DataTable s_data;

// Index of the last row with address <= addr, or -1.
template <typename Row>
long last_at_or_below(const Row* rows, uint32_t count, uint32_t addr) {
  // Rows must be sorted by rising address. With rows at 0x100 and 0x200, address 0x1FF ends the
  // search at lo = 1 and gives row 0. Of several rows with the same address the last one is found.
  if (rows == nullptr) return -1;
  uint32_t lo = 0, hi = count;  // first row with address > addr
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (rows[mid].addr <= addr)
      lo = mid + 1;
    else
      hi = mid;
  }
  return static_cast<long>(lo) - 1;
}

// Code rows carry no end here, so an address far past the last row still gets that row's name,
// with a large offset.
const char* lookup_code(const CodeTable& t, uint32_t addr, uint32_t* out_offset) {
  const long i = last_at_or_below(t.rows, t.count, addr);
  if (i < 0) return nullptr;
  const GbaCodeSymbol& row = t.rows[i];
  if (out_offset) *out_offset = addr - row.addr;
  return row.name;
}

}  // namespace

extern "C" {

// The table is kept by pointer and not copied, so it must stay valid while lookups can run.
void gba_symbol_register_cart(const GbaCodeSymbol* table, uint32_t count) {
  s_cart.rows = table;
  s_cart.count = table ? count : 0;
}

void gba_symbol_register_bios(const GbaCodeSymbol* table, uint32_t count) {
  s_bios.rows = table;
  s_bios.count = table ? count : 0;
}

void gba_data_symbol_register_cart(const GbaDataSymbol* table, uint32_t count) {
  s_data.rows = table;
  s_data.count = table ? count : 0;
}

const char* gba_symbol_lookup(uint32_t addr, uint32_t* out_offset) {
  if (out_offset) *out_offset = 0;
  const char* name = nullptr;
  if (addr <= 0x3FFFu && s_bios.count != 0) name = lookup_code(s_bios, addr, out_offset);
  // A BIOS address that its own table cannot name falls through to the cartridge table.
  if (name == nullptr) name = lookup_code(s_cart, addr, out_offset);
  // A row without a name has already set the offset, so it is cleared again.
  if (name == nullptr && out_offset) *out_offset = 0;
  return name;
}

const char* gba_data_symbol_lookup(uint32_t addr, uint32_t* out_offset) {
  if (out_offset) *out_offset = 0;
  const long i = last_at_or_below(s_data.rows, s_data.count, addr);
  if (i < 0) return nullptr;
  const GbaDataSymbol& row = s_data.rows[i];
  // A row of size 0 is taken to cover 32 bytes: offset 31 still matches and 32 does not.
  const uint32_t size = row.size ? row.size : 32u;
  const uint32_t off = addr - row.addr;
  if (off >= size || row.name == nullptr) return nullptr;
  if (out_offset) *out_offset = off;
  return row.name;
}

}  // extern "C"
