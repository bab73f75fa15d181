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

// Registers of four lanes turned at once per group: several independent
// turns hide the latency of one.
constexpr std::size_t kRegs = 3;
constexpr std::size_t kLanes = 4 * kRegs;

// Lanes 0 .. k - 1 of a mask set (all bits), for k = 0 to 4.
alignas(32) constexpr std::array<std::array<std::int64_t, 4>, 5> kFirst = {
    {{0, 0, 0, 0}, {-1, 0, 0, 0}, {-1, -1, 0, 0}, {-1, -1, -1, 0}, {-1, -1, -1, -1}}};

__attribute__((target("avx2,fma"))) inline __m256d first_lanes(std::uint64_t k) {
  return _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(kFirst[k].data())));
}

struct Group {
  __m256d c[kRegs], s[kRegs], re[kRegs], im[kRegs], d[kRegs];

  // Four samples of register g's lanes, turned about: cols[l] holds lane l
  // at the four samples. Only the first k samples advance the pairs. Taken
  // one register at a time, so that few values are live at once; the
  // processor overlaps the registers' independent turns by itself.
  __attribute__((target("avx2,fma"), always_inline)) inline void four(std::size_t g, __m256d* cols, std::uint64_t k) {
    __m256d rows[4];
    __m256d r = re[g], m = im[g];
    const __m256d cg = c[g], sg = s[g], dg = d[g];
    for (std::uint64_t t = 0; t < 4; ++t) {
      if (t >= k) {
        rows[t] = _mm256_setzero_pd();
        continue;
      }
      rows[t] = m;
      const __m256d next_re = _mm256_mul_pd(dg, _mm256_sub_pd(_mm256_mul_pd(cg, r), _mm256_mul_pd(sg, m)));
      const __m256d next_im = _mm256_mul_pd(dg, _mm256_add_pd(_mm256_mul_pd(sg, r), _mm256_mul_pd(cg, m)));
      r = next_re;
      m = next_im;
    }
    re[g] = r;
    im[g] = m;
    const __m256d t0 = _mm256_unpacklo_pd(rows[0], rows[1]);
    const __m256d t1 = _mm256_unpackhi_pd(rows[0], rows[1]);
    const __m256d t2 = _mm256_unpacklo_pd(rows[2], rows[3]);
    const __m256d t3 = _mm256_unpackhi_pd(rows[2], rows[3]);
    cols[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    cols[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    cols[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    cols[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
  }
};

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
  Group grp;
  for (std::size_t g = 0; g < kRegs; ++g) {
    grp.c[g] = _mm256_load_pd(c + 4 * g);
    grp.s[g] = _mm256_load_pd(s + 4 * g);
    grp.re[g] = _mm256_load_pd(re + 4 * g);
    grp.im[g] = _mm256_load_pd(im + 4 * g);
  }
  std::uint64_t stops[kLanes];
  std::size_t live[kLanes];
  for (const SampleSpan& seg : spans) {
    std::uint64_t most = 0;
    for (std::size_t l = 0; l < lanes; ++l) {
      stops[l] = std::min({seg.to, end[l], n1});
      most = std::max(most, stops[l]);
    }
    if (seg.from >= most) continue;
    for (std::size_t g = 0; g < kRegs; ++g) grp.d[g] = _mm256_load_pd((seg.damped ? ds : fs) + 4 * g);
    // The lanes still sounding, in partial order, and the first stop among them.
    std::size_t nlive = 0;
    std::uint64_t first_stop = most;
    for (std::size_t l = 0; l < lanes; ++l)
      if (stops[l] > seg.from) {
        live[nlive++] = l;
        first_stop = std::min(first_stop, stops[l]);
      }
    __m256d cols[kLanes];
    std::uint64_t i = seg.from;
    // Whole blocks in which every live lane sounds on all four samples.
    for (;;) {
      if (nlive == lanes && lanes == kLanes) {
        // Every lane of a full group sounds: the lanes in register order.
        for (; i + 4 <= first_stop; i += 4) {
          double* at = out.data() + i;
          __m256d acc = _mm256_loadu_pd(at);
          for (std::size_t g = 0; g < kRegs; ++g) {
            __m256d four_cols[4];
            grp.four(g, four_cols, 4);
            for (std::size_t l = 0; l < 4; ++l) acc = _mm256_add_pd(acc, four_cols[l]);
          }
          _mm256_storeu_pd(at, acc);
        }
      }
      for (; i + 4 <= first_stop; i += 4) {
        for (std::size_t g = 0; g < kRegs; ++g) grp.four(g, cols + 4 * g, 4);
        double* at = out.data() + i;
        __m256d acc = _mm256_loadu_pd(at);
        for (std::size_t j = 0; j < nlive; ++j) acc = _mm256_add_pd(acc, cols[live[j]]);
        _mm256_storeu_pd(at, acc);
      }
      if (i >= most) break;
      // A block in which a lane stops, or the last one: each lane adds only
      // to the samples before its stop.
      const std::uint64_t k = std::min<std::uint64_t>(4, most - i);
      for (std::size_t g = 0; g < kRegs; ++g) grp.four(g, cols + 4 * g, k);
      alignas(32) double tail[4] = {0.0, 0.0, 0.0, 0.0};
      double* at = out.data() + i;
      std::copy_n(at, k, tail);
      __m256d acc = _mm256_load_pd(tail);
      std::size_t kept = 0;
      first_stop = most;
      for (std::size_t j = 0; j < nlive; ++j) {
        const std::size_t l = live[j];
        const __m256d sum = _mm256_add_pd(acc, cols[l]);
        acc = stops[l] >= i + 4 ? sum : _mm256_blendv_pd(acc, sum, first_lanes(stops[l] - i));
        if (stops[l] > i + 4) {
          live[kept++] = l;
          first_stop = std::min(first_stop, stops[l]);
        }
      }
      nlive = kept;
      _mm256_store_pd(tail, acc);
      std::copy_n(tail, k, at);
      i += k;
      if (i >= most) break;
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
