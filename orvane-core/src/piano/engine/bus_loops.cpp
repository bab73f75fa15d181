/*
 * Works over float buffers in place: scaling them, and adding one buffer or the mean of two into
 * an output. Each operation has a plain loop and an AVX2 loop, and the AVX2 loop hands its last n
 * mod 8 samples to the plain one. The two sets fill two tables of function pointers in the same
 * field order, and callers reach one of them through bus_kernels. No state is kept between calls
 * apart from that choice.
 */
#include "piano/engine/bus_loops.hpp"

#include <immintrin.h>

#include "base/cpu.hpp"

namespace orvane_core::piano::engine {

namespace {

constexpr float kRoot2 = 1.4142135F;

// ---- scalar twins ----

void times_row_scalar(float* __restrict x, const float* __restrict g, std::size_t n) noexcept {
  // __restrict promises that x and g do not overlap. The AVX2 form passes its tail here, so the
  // promise binds its callers too.
  for (std::size_t i = 0; i < n; ++i) x[i] *= g[i];
}

void times_scalar(float* __restrict x, float g, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) x[i] *= g;
}

void add_scaled_scalar(float* __restrict out, const float* __restrict x, float g, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] += x[i] * g;
}

void add_scalar(float* __restrict out, const float* __restrict x, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] += x[i];
}

void add_mean_scalar(float* __restrict out, const float* __restrict a, const float* __restrict b,
                     std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] += (a[i] + b[i]) * 0.5F;
}

void add_root2_scalar(float* __restrict out, const float* __restrict x, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) out[i] += kRoot2 * x[i];
}

// ---- AVX2 forms: eight samples a step, the rest as the twins ----

constexpr std::size_t kStep = 8;

__attribute__((target("avx2"))) void times_row_avx2(float* x, const float* g, std::size_t n) noexcept {
  std::size_t i = 0;
  // With n = 20 the loop runs at i = 0 and 8 and the twin takes the last 4 samples; with n below 8
  // the twin does it all. Writing the test as i + kStep <= n avoids the unsigned wrap that n -
  // kStep would give for a short buffer.
  for (; i + kStep <= n; i += kStep)
    _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), _mm256_loadu_ps(g + i)));
  times_row_scalar(x + i, g + i, n - i);
}

__attribute__((target("avx2"))) void times_avx2(float* x, float g, std::size_t n) noexcept {
  const __m256 v = _mm256_set1_ps(g);
  std::size_t i = 0;
  for (; i + kStep <= n; i += kStep) _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), v));
  times_scalar(x + i, g, n - i);
}

__attribute__((target("avx2"))) void add_scaled_avx2(float* out, const float* x, float g, std::size_t n) noexcept {
  const __m256 v = _mm256_set1_ps(g);
  std::size_t i = 0;
  // The product is rounded before the sum, as in the twin; a fused multiply-add would round once
  // and could change the last bit.
  for (; i + kStep <= n; i += kStep)
    _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_loadu_ps(out + i), _mm256_mul_ps(_mm256_loadu_ps(x + i), v)));
  add_scaled_scalar(out + i, x + i, g, n - i);
}

__attribute__((target("avx2"))) void add_avx2(float* out, const float* x, std::size_t n) noexcept {
  std::size_t i = 0;
  for (; i + kStep <= n; i += kStep)
    _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_loadu_ps(out + i), _mm256_loadu_ps(x + i)));
  add_scalar(out + i, x + i, n - i);
}

__attribute__((target("avx2"))) void add_mean_avx2(float* out, const float* a, const float* b, std::size_t n) noexcept {
  const __m256 half = _mm256_set1_ps(0.5F);
  std::size_t i = 0;
  for (; i + kStep <= n; i += kStep) {
    const __m256 m = _mm256_mul_ps(_mm256_add_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)), half);
    _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_loadu_ps(out + i), m));
  }
  add_mean_scalar(out + i, a + i, b + i, n - i);
}

__attribute__((target("avx2"))) void add_root2_avx2(float* out, const float* x, std::size_t n) noexcept {
  const __m256 k = _mm256_set1_ps(kRoot2);
  std::size_t i = 0;
  for (; i + kStep <= n; i += kStep)
    _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_loadu_ps(out + i), _mm256_mul_ps(k, _mm256_loadu_ps(x + i))));
  add_root2_scalar(out + i, x + i, n - i);
}

}  // namespace

// The entries are matched to the fields by position. Several share a signature, so swapping
// times_row and add, say, would still compile.
const BusKernels kBusScalar{times_row_scalar, times_scalar,    add_scaled_scalar,
                            add_scalar,       add_mean_scalar, add_root2_scalar};
const BusKernels kBusAvx2{times_row_avx2, times_avx2, add_scaled_avx2, add_avx2, add_mean_avx2, add_root2_avx2};

const BusKernels& bus_kernels() noexcept {
  // Set on the first call; initialising a local static is thread-safe.
  static const BusKernels& chosen = choose_kernels(kBusScalar, kBusAvx2);
  return chosen;
}

}  // namespace orvane_core::piano::engine
