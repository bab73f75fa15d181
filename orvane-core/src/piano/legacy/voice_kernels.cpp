#include "piano/legacy/voice_kernels.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "base/cpu.hpp"

namespace orvane_core::piano::render {

void partials_scalar(std::span<double> out, std::span<const Rotor> rotors, std::span<const SampleSpan> spans) {
  const std::uint64_t n1 = out.size();
  for (const Rotor& p : rotors) {
    double re = p.re, im = p.im;
    for (const SampleSpan& seg : spans) {
      const std::uint64_t stop = std::min({seg.to, p.end, n1});
      if (seg.from >= stop) continue;
      const double d = seg.damped ? p.damped_step : p.free_step;
      for (std::uint64_t i = seg.from; i < stop; ++i) {
        out[i] += im;
        const double next_re = d * (p.cos_w * re - p.sin_w * im);
        const double next_im = d * (p.sin_w * re + p.cos_w * im);
        re = next_re;
        im = next_im;
      }
    }
  }
}

namespace {

// Registers of four lanes turned at once per group; with three, the three
// independent turns hide the latency of one.
constexpr std::size_t kRegs = 3;
constexpr std::size_t kLanes = 4 * kRegs;

// Lanes 0 .. k - 1 of a mask set (all bits), for k = 0 to 4.
alignas(32) constexpr std::array<std::array<std::int64_t, 4>, 5> kFirst = {
    {{0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}, {-1, -1, -1, -1}}};

__attribute__((target("avx2,fma"))) inline __m256d first_lanes(std::uint64_t k) {
  return _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(kFirst[k].data())));
}

// One group of up to kLanes partials over every span.
__attribute__((target("avx2,fma"))) void group_avx2(std::span<double> out, std::span<const Rotor> rotors,
                                                    std::span<const SampleSpan> spans) {
  const std::uint64_t n1 = out.size();
  const std::size_t lanes = rotors.size();
  alignas(32) double c[kLanes], s[kLanes], re[kLanes], im[kLanes], fs[kLanes], ds[kLanes];
  std::uint64_t end[kLanes];
  for (std::size_t l = 0; l < kLanes; ++l) {
    const Rotor r = l < lanes ? rotors[l] : Rotor{};
    c[l] = r.cos_w, s[l] = r.sin_w, re[l] = r.re, im[l] = r.im, fs[l] = r.free_step, ds[l] = r.damped_step;
    end[l] = l < lanes ? r.end : 0;
  }
  __m256d C[kRegs], S[kRegs], RE[kRegs], IM[kRegs], D[kRegs];
  for (std::size_t g = 0; g < kRegs; ++g) {
    C[g] = _mm256_load_pd(c + 4 * g);
    S[g] = _mm256_load_pd(s + 4 * g);
    RE[g] = _mm256_load_pd(re + 4 * g);
    IM[g] = _mm256_load_pd(im + 4 * g);
  }
  std::uint64_t stops[kLanes];
  for (const SampleSpan& seg : spans) {
    std::uint64_t most = 0;
    for (std::size_t l = 0; l < kLanes; ++l) {
      stops[l] = std::min({seg.to, end[l], n1});
      most = std::max(most, stops[l]);
    }
    if (seg.from >= most) continue;
    for (std::size_t g = 0; g < kRegs; ++g) D[g] = _mm256_load_pd((seg.damped ? ds : fs) + 4 * g);
    for (std::uint64_t i = seg.from; i < most; i += 4) {
      const std::uint64_t k = std::min<std::uint64_t>(4, most - i);
      // rows[t][g]: sample i + t of the lanes of register g.
      __m256d rows[4][kRegs];
      for (std::uint64_t t = 0; t < 4; ++t) {
        if (t >= k) {
          for (std::size_t g = 0; g < kRegs; ++g) rows[t][g] = _mm256_setzero_pd();
          continue;
        }
        for (std::size_t g = 0; g < kRegs; ++g) {
          rows[t][g] = IM[g];
          const __m256d next_re =
              _mm256_mul_pd(D[g], _mm256_sub_pd(_mm256_mul_pd(C[g], RE[g]), _mm256_mul_pd(S[g], IM[g])));
          const __m256d next_im =
              _mm256_mul_pd(D[g], _mm256_add_pd(_mm256_mul_pd(S[g], RE[g]), _mm256_mul_pd(C[g], IM[g])));
          RE[g] = next_re;
          IM[g] = next_im;
        }
      }
      // Turned about: cols[4g + l] holds lane l of register g at samples i .. i + 3.
      __m256d cols[kLanes];
      for (std::size_t g = 0; g < kRegs; ++g) {
        const __m256d t0 = _mm256_unpacklo_pd(rows[0][g], rows[1][g]);
        const __m256d t1 = _mm256_unpackhi_pd(rows[0][g], rows[1][g]);
        const __m256d t2 = _mm256_unpacklo_pd(rows[2][g], rows[3][g]);
        const __m256d t3 = _mm256_unpackhi_pd(rows[2][g], rows[3][g]);
        cols[4 * g + 0] = _mm256_permute2f128_pd(t0, t2, 0x20);
        cols[4 * g + 1] = _mm256_permute2f128_pd(t1, t3, 0x20);
        cols[4 * g + 2] = _mm256_permute2f128_pd(t0, t2, 0x31);
        cols[4 * g + 3] = _mm256_permute2f128_pd(t1, t3, 0x31);
      }
      alignas(32) double tail[4] = {0.0, 0.0, 0.0, 0.0};
      double* at = out.data() + i;
      if (k < 4) std::copy_n(at, k, tail);
      __m256d acc = k == 4 ? _mm256_loadu_pd(at) : _mm256_load_pd(tail);
      // Each sample takes the partials in their order; a lane that has
      // stopped within these four samples adds only to those before its stop.
      for (std::size_t l = 0; l < lanes; ++l) {
        if (stops[l] <= i) continue;
        const __m256d sum = _mm256_add_pd(acc, cols[l]);
        acc = stops[l] >= i + 4 ? sum : _mm256_blendv_pd(acc, sum, first_lanes(stops[l] - i));
      }
      if (k == 4) {
        _mm256_storeu_pd(at, acc);
      } else {
        _mm256_store_pd(tail, acc);
        std::copy_n(tail, k, at);
      }
    }
  }
}

}  // namespace

void partials_avx2(std::span<double> out, std::span<const Rotor> rotors, std::span<const SampleSpan> spans) {
  for (std::size_t p = 0; p < rotors.size(); p += kLanes)
    group_avx2(out, rotors.subspan(p, std::min(kLanes, rotors.size() - p)), spans);
}

const VoiceKernels& voice_kernels() noexcept {
  static const VoiceKernels& kernels = choose_kernels(kVoiceScalar, kVoiceAvx2);
  return kernels;
}

}  // namespace orvane_core::piano::render
