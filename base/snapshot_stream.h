// Little-endian field writer and reader used by every device's serialize and
// deserialize method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gbakiln::debug {

// Wider fields are split into halves, low half first, so u32(0x11223344) appends 44 33 22 11 on
// any host. No tags, lengths or padding are stored: the reader must ask for the same fields in the
// same order.
class SnapshotWriter {
 public:
  void u8(uint8_t v) { buf_.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void u64(uint64_t v) {
    u32(static_cast<uint32_t>(v));
    u32(static_cast<uint32_t>(v >> 32));
  }
  // n itself is not written, so the reading side has to know it.
  void bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    buf_.insert(buf_.end(), b, b + n);
  }
  void flag(bool v) { u8(v ? 1 : 0); }

  const std::vector<uint8_t>& data() const { return buf_; }
  std::vector<uint8_t>& data() { return buf_; }
  size_t size() const { return buf_.size(); }

 private:
  std::vector<uint8_t> buf_;
};

// Reads one section's payload. A read past the end yields zero bytes and
// clears the sticky ok flag.
class SnapshotReader {
 public:
  // Keeps pointers only; the payload must outlive the reader and stay unmoved.
  SnapshotReader(const uint8_t* data, size_t size) : cur_(data), end_(data + size) {}
  explicit SnapshotReader(const std::vector<uint8_t>& v) : SnapshotReader(v.data(), v.size()) {}

  uint8_t u8() {
    if (cur_ < end_) return *cur_++;
    ok_ = false;
    return 0;
  }
  uint16_t u16() {
    // Two statements fix the order of the reads, which a single expression would leave open.
    uint16_t lo = u8();
    uint16_t hi = u8();
    return static_cast<uint16_t>(lo | (hi << 8));
  }
  uint32_t u32() {
    uint32_t lo = u16();
    uint32_t hi = u16();
    return lo | (hi << 16);
  }
  uint64_t u64() {
    uint64_t lo = u32();
    uint64_t hi = u32();
    return lo | (hi << 32);
  }
  bool flag() { return u8() != 0; }
  void bytes(void* p, size_t n);

  size_t remaining() const { return static_cast<size_t>(end_ - cur_); }
  bool ok() const { return ok_; }
  // Lets a caller reject a value that was read in full; nothing sets the flag back.
  void fail() { ok_ = false; }

 private:
  const uint8_t* cur_;
  const uint8_t* end_;
  bool ok_ = true;
};

}  // namespace gbakiln::debug
