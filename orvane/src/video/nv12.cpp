/*
 * Converts packed RGB to NV12 two rows at a time, with the luma plane first in the output and the
 * interleaved chroma plane behind it. `convert_with` checks the buffer sizes once and walks the
 * row pairs; the kernels themselves check nothing. The AVX2 kernel takes sixteen columns a step
 * and leaves the rest of the row to the scalar one. Both use the same constants and rounding, so a
 * change to one must be made in the other or their bytes will differ.
 */
#include "video/nv12.hpp"

#include <immintrin.h>

#include <cstddef>

#include "base/cpu.hpp"

namespace orvane::video::nv12 {
namespace {

inline std::uint8_t luma(const std::uint8_t* p) noexcept {
  const std::uint32_t r = p[0], g = p[1], b = p[2];
  // 1081344 is 16 × 65536 for the black level plus 32768 to round to nearest. Black gives 16 and
  // white (56284 × 255 + 1081344) >> 16 = 235, so the cast loses nothing.
  return static_cast<std::uint8_t>((11966 * r + 40254 * g + 4064 * b + 1081344) >> 16);
}

void row_pair_scalar(const std::uint8_t* top, const std::uint8_t* bottom, std::uint64_t from, std::uint64_t to,
                     std::uint8_t* y_top, std::uint8_t* y_bottom, std::uint8_t* uv) noexcept {
  for (std::uint64_t x = from; x < to; x += 2) {
    const std::uint8_t* a = top + 3 * x;
    const std::uint8_t* b = bottom + 3 * x;
    y_top[x] = luma(a);
    y_top[x + 1] = luma(a + 3);
    y_bottom[x] = luma(b);
    y_bottom[x + 1] = luma(b + 3);
    std::int32_t sum[3];
    for (int c = 0; c < 3; ++c) sum[c] = a[c] + a[3 + c] + b[c] + b[3 + c];
    // Each sum holds four pixels, so the shift by 18 divides by 65536 and by 4 at once; 33685504
    // is 128 × 262144 plus half a unit. Pure blue gives 28784 × 1020 + 33685504, which shifts down
    // to 240, and any grey gives 128.
    uv[x] = static_cast<std::uint8_t>((28784 * sum[2] - 22189 * sum[1] - 6596 * sum[0] + 33685504) >> 18);
    uv[x + 1] = static_cast<std::uint8_t>((28784 * sum[0] - 26145 * sum[1] - 2639 * sum[2] + 33685504) >> 18);
  }
}

// Eight pixels' red, green and blue bytes as eight 32-bit lanes each, pixels
// 0..3 in the low half and 4..7 in the high half. Reads exactly 24 bytes.
struct Channels {
  __m256i r, g, b;
};
__attribute__((target("avx2"), always_inline)) inline Channels channels8(const std::uint8_t* p) noexcept {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
  // The byte shuffle can't cross 128-bit halves, so pixels 4..7 (bytes 12..23) are moved to the
  // start of the high half and one pattern serves both.
  const __m256i both = _mm256_set_m128i(_mm_alignr_epi8(hi, lo, 12), lo);
  const __m256i pick_r = _mm256_setr_epi8(0, -1, -1, -1, 3, -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1, 0, -1, -1, -1, 3,
                                          -1, -1, -1, 6, -1, -1, -1, 9, -1, -1, -1);
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i two = _mm256_set1_epi32(2);
  // Adding 1 or 2 changes only the low index byte of a lane (9 + 2 = 11, no carry); the -1 bytes
  // stay and still select zero.
  return {_mm256_shuffle_epi8(both, pick_r), _mm256_shuffle_epi8(both, _mm256_add_epi32(pick_r, one)),
          _mm256_shuffle_epi8(both, _mm256_add_epi32(pick_r, two))};
}

__attribute__((target("avx2"), always_inline)) inline __m256i luma8(const Channels& c) noexcept {
  const __m256i sum =
      _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(c.r, _mm256_set1_epi32(11966)),
                                        _mm256_mullo_epi32(c.g, _mm256_set1_epi32(40254))),
                       _mm256_add_epi32(_mm256_mullo_epi32(c.b, _mm256_set1_epi32(4064)), _mm256_set1_epi32(1081344)));
  return _mm256_srli_epi32(sum, 16);
}

// Sixteen Y values (pixels 0..7 in `a`, 8..15 in `b`, each split as
// `channels8` splits them) stored as sixteen bytes in pixel order.
__attribute__((target("avx2"), always_inline)) inline void store16(__m256i a, __m256i b, std::uint8_t* out) noexcept {
  // Lanes: a0-3 b0-3 | a4-7 b4-7 as words; put them in pixel order.
  const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(a, b), _MM_SHUFFLE(3, 1, 2, 0));
  // Packing works within each half, so eight wanted bytes lie at the start of both; the permute
  // below joins them in the low 16 bytes.
  const __m256i bytes = _mm256_packus_epi16(words, words);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, _MM_SHUFFLE(3, 1, 2, 0))));
}

// Each 2 × 2 block's sums of one channel over sixteen columns of a row pair:
// columns added in pairs by hadd, which leaves the blocks 0, 1, 4, 5 | 2, 3,
// 6, 7; the permute puts them in order.
__attribute__((target("avx2"), always_inline)) inline __m256i block_sums(__m256i top0, __m256i top1, __m256i bottom0,
                                                                         __m256i bottom1) noexcept {
  return _mm256_permute4x64_epi64(_mm256_hadd_epi32(_mm256_add_epi32(top0, bottom0), _mm256_add_epi32(top1, bottom1)),
                                  _MM_SHUFFLE(3, 1, 2, 0));
}

// May run only on a processor with AVX2, as the target attribute compiles it for that whatever the
// build's baseline is. The rows need no alignment.
__attribute__((target("avx2"))) void row_pair_avx2(const std::uint8_t* top, const std::uint8_t* bottom,
                                                   std::uint64_t from, std::uint64_t to, std::uint8_t* y_top,
                                                   std::uint8_t* y_bottom, std::uint8_t* uv) noexcept {
  std::uint64_t x = from;
  for (; x + 16 <= to; x += 16) {
    const Channels t0 = channels8(top + 3 * x), t1 = channels8(top + 3 * x + 24);
    const Channels b0 = channels8(bottom + 3 * x), b1 = channels8(bottom + 3 * x + 24);
    store16(luma8(t0), luma8(t1), y_top + x);
    store16(luma8(b0), luma8(b1), y_bottom + x);
    const __m256i sr = block_sums(t0.r, t1.r, b0.r, b1.r);
    const __m256i sg = block_sums(t0.g, t1.g, b0.g, b1.g);
    const __m256i sb = block_sums(t0.b, t1.b, b0.b, b1.b);
    const __m256i bias = _mm256_set1_epi32(33685504);
    const __m256i u = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(sb, _mm256_set1_epi32(28784)),
                                                           _mm256_mullo_epi32(sg, _mm256_set1_epi32(22189))),
                                          _mm256_mullo_epi32(sr, _mm256_set1_epi32(6596))),
                         bias),
        18);
    const __m256i v = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_sub_epi32(_mm256_sub_epi32(_mm256_mullo_epi32(sr, _mm256_set1_epi32(28784)),
                                                           _mm256_mullo_epi32(sg, _mm256_set1_epi32(26145))),
                                          _mm256_mullo_epi32(sb, _mm256_set1_epi32(2639))),
                         bias),
        18);
    // U in the low byte of each 16-bit pair, V in the high one.
    const __m256i pairs = _mm256_or_si256(u, _mm256_slli_epi32(v, 8));
    // A lane is at most 240 × 256 + 240 = 61680, so the unsigned pack never saturates. Eight pairs
    // take 16 bytes for sixteen columns, which is why `uv` is indexed by `x`.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(pairs, pairs), _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + x), _mm256_castsi256_si128(words));
  }
  // Finishes the columns past the last full sixteen: a width of 1080 leaves 1072..1079. With none
  // left, `x` equals `to` and nothing is written.
  row_pair_scalar(top, bottom, x, to, y_top, y_bottom, uv);
}

}  // namespace

const Kernels kNv12Scalar{&row_pair_scalar};
const Kernels kNv12Avx2{&row_pair_avx2};

const Kernels& nv12_kernels() noexcept {
  static const Kernels& chosen = orvane_core::choose_kernels(kNv12Scalar, kNv12Avx2);
  return chosen;
}

void convert_with(const Kernels& kernels, std::span<const std::uint8_t> rgb, std::uint64_t width, std::uint64_t height,
                  std::span<std::uint8_t> out) noexcept {
  const std::size_t w = width;
  const std::size_t h = height;
  if (rgb.size() < w * h * 3 || out.size() < w * h * 3 / 2) return;
  std::uint8_t* chroma = out.data() + w * h;
  for (std::size_t y = 0; y + 1 < h; y += 2) {
    const std::uint8_t* top = rgb.data() + y * w * 3;
    // A chroma row is as long as a luma row (w / 2 pairs of two bytes), so rows 2 and 3 write
    // their chroma at offset w.
    kernels.row_pair(top, top + w * 3, 0, w, out.data() + y * w, out.data() + (y + 1) * w, chroma + y / 2 * w);
  }
}

void convert(std::span<const std::uint8_t> rgb, std::uint64_t width, std::uint64_t height,
             std::span<std::uint8_t> out) noexcept {
  convert_with(nv12_kernels(), rgb, width, height, out);
}

}  // namespace orvane::video::nv12
