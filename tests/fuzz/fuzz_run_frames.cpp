// Save states that pass the loader, run for up to a few hundred frames the
// way the windowless loop runs them: its frame limit handed to the runtime
// before every slice, slices until the limit or a clean stop. The inputs
// damage a real state of a busy cartridge anywhere, or set words of its CPU
// block (where a state most easily sends the guest where it cannot go on).
// A run that does not end is a finding: more slices than its frames can
// take, a slice that never returns (the fuzzer's time limit), or frames run
// past the limit (the runtime ends a run stuck in an interrupt handler at
// the limit's VBlank, or at the latest as the next frame starts); so is a
// run that writes more than a bounded amount to standard error. A run that
// is merely slow (the interpreter bridge) is asked to end after a second,
// as a quit from another thread asks it, which the runtime obeys at the
// next frame start whatever runs the guest. The kept inputs in
// corpus/fuzz_run_frames are such runs, met before.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "busy_states.h"
#include "runtime/guest_fault.h"
#include "runtime/repeated_line.h"
#include "runtime/runtime_arm.h"

extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

constexpr uint64_t kMaxFrames = 300;
constexpr uint64_t kSlicesPerFrame = 4000;  // a frame is a few hundred slices at most
constexpr uint64_t kMaxOutput = 16u << 10;  // bytes of standard error per run
constexpr auto kQuitAfter = std::chrono::seconds(1);

// Asks the running input to end (request_run_end) once it has run for
// kQuitAfter.
class QuitTimer {
 public:
  QuitTimer() : thread_([this] { watch(); }) {}
  ~QuitTimer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void start() {
    std::lock_guard<std::mutex> lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() + kQuitAfter;
    running_ = true;
    cv_.notify_all();
  }
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    running_ = false;
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      if (!running_) {
        cv_.wait(lock);
      } else if (cv_.wait_until(lock, deadline_) == std::cv_status::timeout && running_) {
        gbakiln::request_run_end();
        running_ = false;
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point deadline_;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;
};

// Standard error while one input runs goes into a pipe, drained and counted
// after the run. Sanitizer reports go to the real standard error.
class StderrMeter {
 public:
  StderrMeter() {
    int fds[2];
    if (::pipe(fds) != 0) __builtin_trap();
    rd_ = fds[0];
    wr_ = fds[1];
    ::fcntl(rd_, F_SETFL, O_NONBLOCK);
    ::fcntl(wr_, F_SETFL, O_NONBLOCK);  // a run that fills it loses the rest, and is over the bound
    ::fcntl(wr_, F_SETPIPE_SZ, static_cast<int>(2 * kMaxOutput));
    saved_ = ::dup(2);
    if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(saved_)));
  }
  void begin() {
    std::fflush(stderr);
    ::dup2(wr_, 2);
  }
  // Bytes written since begin; the first of them in head.
  uint64_t end(std::string* head) {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    std::clearerr(stderr);
    uint64_t total = 0;
    char buf[4096];
    for (long n; (n = ::read(rd_, buf, sizeof buf)) > 0;) {
      if (head->size() < sizeof buf) head->append(buf, static_cast<size_t>(n));
      total += static_cast<uint64_t>(n);
    }
    return total;
  }

 private:
  int rd_ = -1, wr_ = -1, saved_ = -1;
};

[[noreturn]] void finding(const char* what, const std::string& output) {
  std::fprintf(stderr, "fuzz_run_frames: %s; the run's first output:\n%.4096s\n", what, output.c_str());
  std::fflush(stderr);
  __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static fuzz_states::BusyStates w;
  static StderrMeter meter;
  static QuitTimer quit_timer;
  if (size < 2) return 0;
  // data[0]: the seed, and with bit 7 the CPU-word form; data[1]: frames.
  // Then (24-bit offset, xor value) pairs, or in the CPU-word form (word
  // index, 32-bit value) records.
  std::vector<uint8_t> image;
  if (data[0] & 0x80) {
    image = w.damaged(data, 1, 2);
    size_t cpu = 0;  // the CPU block's payload: the sections follow the 52-byte header
    for (size_t at = 52; at + 8 <= image.size();) {
      const uint32_t len =
          image[at + 4] | (image[at + 5] << 8) | (image[at + 6] << 16) | (uint32_t{image[at + 7]} << 24);
      if (image[at] == 'C' && image[at + 1] == 'P' && image[at + 2] == 'U' && image[at + 3] == '0') {
        cpu = at + 8;
        break;
      }
      at += 8 + len;
    }
    if (cpu == 0) __builtin_trap();
    for (size_t i = 2; i + 5 <= size; i += 5) {
      const size_t word = cpu + 4 * (data[i] % 46u);
      for (size_t k = 0; k < 4; ++k) image[word + k] = data[i + 1 + k];
    }
  } else {
    image = w.damaged(data, size, 2);
  }
  const uint64_t frames = 1 + data[1] % kMaxFrames;

  std::string output;
  meter.begin();
  bool ended = true;
  uint64_t ran = 0;
  if (w.load(image)) {
    const uint64_t start = w.m.ppu->frame;
    uint64_t slices = 0;
    quit_timer.start();
    while (w.m.ppu->frame - start < frames && !gbakiln::guest_faulted() && !gbakiln::run_end_requested()) {
      if (slices++ == frames * kSlicesPerFrame) {
        ended = false;
        break;
      }
      gbakiln::set_run_end(start + frames, false);
      w.m.slice();
    }
    quit_timer.stop();
    ran = w.m.ppu->frame - start;
    gbakiln::clear_run_end();
  }
  gbakiln::flush_repeated_lines();
  const uint64_t bytes = meter.end(&output);
  if (!ended) finding("the run did not reach its frame limit nor stop", output);
  if (ran > frames + 1) finding(("the run went on for " + std::to_string(ran) + " frames").c_str(), output);
  if (bytes > kMaxOutput) finding(("the run wrote " + std::to_string(bytes) + " bytes").c_str(), output);
  if (g_irq_nest_depth != 0) __builtin_trap();  // every interrupt level has unwound
  if (gbakiln::guest_faulted() && gbakiln::guest_fault_message().empty()) __builtin_trap();
  return 0;
}
