/*
 * Runs the search on one worker thread, which owns hits_ until a join hands it back, so no lock is
 * needed.
 */
#include "session/sound_driver_scan.h"

#include <utility>

namespace gbakiln {

SoundDriverScan::~SoundDriverScan() {
  // Relaxed order is enough: the flag carries no data.
  stop_.store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

void SoundDriverScan::start(const uint8_t* image, uint64_t size) {
  if (thread_.joinable()) return;
  stop_.store(false, std::memory_order_relaxed);
  hits_.clear();
  thread_ = std::thread([this, image, size] { hits_ = gba::mp2k_detect(image, size, &stop_); });
}

std::vector<gba::Mp2kSig> SoundDriverScan::take() {
  if (!thread_.joinable()) return {};
  thread_.join();
  return std::move(hits_);
}

}  // namespace gbakiln
