// The search for the sound driver in the cartridge image, run on a thread
// of its own so that start-up does not wait for it. Only the shadow mixer
// uses what it finds, and the mixer is armed once the first frame is behind.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "gba/mp2k.h"

namespace gbakiln {

class SoundDriverScan {
 public:
  SoundDriverScan() = default;
  SoundDriverScan(const SoundDriverScan&) = delete;
  SoundDriverScan& operator=(const SoundDriverScan&) = delete;
  // A search still running is given up and its thread waited for: the image
  // must outlive the scan.
  ~SoundDriverScan();

  // Starts searching image (size bytes), which must stay as it is until the
  // hits are taken or the scan is destroyed.
  void start(const uint8_t* image, uint64_t size);
  // Started and not yet taken.
  bool pending() const { return thread_.joinable(); }
  // The hits, once the search has ended (waiting for it); empty when it was
  // never started or they were taken already.
  std::vector<gba::Mp2kSig> take();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<gba::Mp2kSig> hits_;
};

}  // namespace gbakiln
