// MP2K sound-driver support: detection of the driver in a cartridge image, a
// JSON dump of its live state, and a host-side re-mixer ("shadow") of its
// voices with a verifier that decides when the re-mix may replace the
// hardware FIFO output.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gba {

class GbaBus;

// One detection hit: where the driver's literal pool (or code window) sits in
// the cartridge image and the main routine's RAM address found there.
struct Mp2kSig {
  uint64_t sound_main_off = 0;
  uint32_t sound_main_ram = 0;
};

// Scans a cartridge image for the driver. At most four hits.
std::vector<Mp2kSig> mp2k_detect(const uint8_t* image, uint64_t size);
// The same, given up (no hits) soon after *stop is set from another thread.
std::vector<Mp2kSig> mp2k_detect(const uint8_t* image, uint64_t size, const std::atomic<bool>* stop);

// CRC-32 register (reflected 0xEDB88320, init 0xFFFFFFFF, no final inversion)
// over `n` bytes; used by the window scan.
uint32_t crc32_window(const uint8_t* p, size_t n);

// Appends a JSON report of the driver's state, read through the bus.
void mp2k_dump_live(GbaBus& bus, std::string& out);

// Read-only views of the cartridge image, EWRAM and IWRAM in host memory.
struct MemView {
  struct Region {
    const uint8_t* base = nullptr;
    uint64_t size = 0;
  };
  Region rom;
  Region ewram;
  Region iwram;

  // Host pointer to `length` bytes at a guest address, or null when the range
  // is not wholly inside one region.
  const uint8_t* slice(uint32_t address, uint64_t length) const;
  bool u8(uint32_t address, uint8_t& out) const;
  bool u32(uint32_t address, uint32_t& out) const;
};

// Envelope followers of the FIFO output and of the reference re-mix, with
// decimated histories for the correlation search.
struct ShadowSelfCheck {
  float followers[4] = {0, 0, 0, 0};
  std::vector<float> histories[4];
  uint32_t decimation = 0;

  static constexpr size_t kHistory = 1024;
  static constexpr uint32_t kDecimation = 64;

  // Feeds one output sample. Returns true with a correlation and level ratio
  // once per full history window while the FIFOs are not silent.
  bool push(float a, float b, float c, float d, float& correlation, float& level_ratio);
};

struct ShadowVerifier : ShadowSelfCheck {
  uint32_t strikes = 0;
  float gain = 1.0f;
  uint8_t calibrated = 0;
  float ratio_samples[3] = {0, 0, 0};
  uint32_t ratio_count = 0;
  uint8_t armed = 0;
  uint32_t goods_needed = 1;
  uint32_t goods = 0;
  uint64_t degrade_count = 0;
  std::string pending_message;
  float last_correlation = 0;
  float last_level_ratio = 0;
  uint8_t level_matched_uncorrelated = 0;

  enum Verdict { kNone = 0, kGood = 1, kBad = 2 };

  int judge(float a, float b, float c, float d);
  // Verdict from an already computed correlation and level ratio.
  int judge_result(float r, float q);
  void pause(std::string message);
};

class Mp2kShadow {
 public:
  static constexpr int kVoices = 12;
  static constexpr uint32_t kEchoStride = 1097;
  static constexpr uint32_t kEchoEntries = 16 * kEchoStride;  // 17,552

  struct Voice {
    uint8_t active = 0;
    uint32_t data_address = 0;
    uint32_t sample_count = 0;
    uint32_t loop_start = 0;
    uint8_t loops = 0;
    uint8_t compressed = 0;
    double position = 0;
    double step = 0;
    float gain_right_start = 0;
    float gain_left_start = 0;
    float gain_right_end = 0;
    float gain_left_end = 0;
    uint32_t decoded_block = 0xFFFFFFFFu;
    int8_t block[64] = {};
    float held_sample = 0;
    double hold_countdown = 0;
  };

  Mp2kShadow();
  ~Mp2kShadow();

  void init(const std::vector<Mp2kSig>& sigs);
  void frame_hook(const MemView& view, uint64_t shadow_samples, uint32_t sound_main_address);
  void render(const MemView& view, int8_t fifo_a_byte, int8_t fifo_b_byte, float& left, float& right,
              std::string& message);
  bool note_on(Voice& voice, const MemView& view, uint8_t type, uint32_t counter, uint32_t wave_address);
  float fetch(Voice& voice, const MemView& view, uint32_t index);
  float sample_voice(Voice& voice, const MemView& view);

  uint32_t sound_main[4] = {0, 0, 0, 0};
  uint8_t address_count = 0;
  uint8_t ready = 1;
  uint8_t live = 0;
  uint64_t frame_hooks = 0;
  uint64_t frames_without_driver = 0;
  uint64_t voices_rejected = 0;
  Voice voices[kVoices];
  uint32_t samples_since_frame_hook = 0;
  uint32_t frame_length = kEchoStride;
  uint64_t last_frame_hook_samples = 0;
  uint8_t reverb = 0;
  uint8_t echo_depth = 7;
  std::vector<std::pair<float, float>> echo_history;  // (right, left)
  uint64_t echo_write = 0;
  ShadowVerifier verifier;
  uint8_t start_from_counter = 0;
  uint32_t mismatch_count = 0;
  double hold_period = 65536.0 / 13379.0;
};

// Signed DPCM step table of the driver's compressed samples.
extern const int8_t kDpcmLut[16];

// Decodes one 33-byte compressed block into 64 samples.
void mp2k_decode_block(const uint8_t* in, int8_t* out);

}  // namespace gba
