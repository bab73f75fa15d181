#include "base/cpu.hpp"

#include <cstdlib>

namespace orvane_core {

bool has_avx2() noexcept {
  static const bool avx2 = [] {
    if (std::getenv("ORVANE_NO_AVX2") != nullptr) return false;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // The AVX2 forms may also use fused multiply-adds (never where a scalar
    // twin must give the same sum), so both are asked for.
    return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
#else
    return false;
#endif
  }();
  return avx2;
}

}  // namespace orvane_core
