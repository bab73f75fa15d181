#pragma once
// Flush-to-zero guard. Decaying filters and reverb tails drift into denormal
// numbers, which cost a hundred times a normal multiply on x86; every render
// call holds one of these so the processor flushes them to zero, and the
// caller's mode comes back when the call returns.
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace orvane_core {

class FlushToZero {
 public:
  FlushToZero() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    saved_ = _mm_getcsr();
    _mm_setcsr(saved_ | kFtz | kDaz);
#endif
  }
  ~FlushToZero() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_setcsr(saved_);
#endif
  }
  FlushToZero(const FlushToZero&) = delete;
  FlushToZero& operator=(const FlushToZero&) = delete;

 private:
  static constexpr std::uint32_t kFtz = 0x8000;  // MXCSR flush to zero
  static constexpr std::uint32_t kDaz = 0x0040;  // MXCSR denormals are zero
  std::uint32_t saved_ = 0;
};

}  // namespace orvane_core
