/*
 * Convolves audio with a long response by overlap-save: the response is cut into partitions kept
 * as spectra, and an output block is the inverse transform of the sum of partition k times the
 * input spectrum k blocks old. A Convolver takes whole blocks through process, or pieces up to a
 * block long through process_chunk, which computes the first partition as a direct dot product so
 * that nothing is delayed. A Late stage carries the far tail in partitions eight times as long and
 * adds its output on top. Flags and counters track silence, so that empty slots cost neither
 * transform nor product. The last two functions run several convolvers together on shared input
 * spectra and need their ring positions to move in step.
 */
#include "rooms/conv.hpp"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "base/cpu.hpp"
#include "base/panic.hpp"

namespace orvane_core::rooms {
namespace {

// Spectra are stored at a stride of whole cache lines, so that every slot is
// aligned as FFTW's plans and the AVX2 loads want it.
std::size_t stride_for(std::size_t bins) { return (bins + 7) / 8 * 8; }

bool all_zero(std::span<const float> x) noexcept {
  // A NaN compares unequal to 0, so it counts as sound.
  for (float v : x)
    if (v != 0.0f) return false;
  return true;
}

// One bin of acc += h * x; the AVX2 kernels do exactly these operations.
inline void mac_bin(Bin& acc, Bin h, Bin x) noexcept {
  const float re = h.real() * x.real() - h.imag() * x.imag();
  const float im = h.real() * x.imag() + h.imag() * x.real();
  acc = Bin(acc.real() + re, acc.imag() + im);
}

// Complex product of four interleaved bins: [hr*xr - hi*xi, hr*xi + hi*xr].
__attribute__((target("avx2"))) inline __m256 cmul4(__m256 h, __m256 x) noexcept {
  // With h = 1+2i and x = 3+4i, h_re * x is [3, 4] and h_im * x_swap is [8, 6]; addsub subtracts
  // in the even places and adds in the odd ones, giving [-5, 10]. The multiplies stay separate
  // from the add because a fused multiply-add rounds once and would part from mac_bin's bits.
  const __m256 h_re = _mm256_moveldup_ps(h);
  const __m256 h_im = _mm256_movehdup_ps(h);
  const __m256 x_swap = _mm256_permute_ps(x, 0xB1);
  return _mm256_addsub_ps(_mm256_mul_ps(h_re, x), _mm256_mul_ps(h_im, x_swap));
}

__attribute__((target("avx2"))) inline __m256 load4(const Bin* p) noexcept {
  // Needs a Bin to be two adjacent floats, real then imaginary, so that four bins fill one
  // register. The unaligned form accepts any start address.
  return _mm256_loadu_ps(reinterpret_cast<const float*>(p));
}
__attribute__((target("avx2"))) inline void store4(Bin* p, __m256 v) noexcept {
  _mm256_storeu_ps(reinterpret_cast<float*>(p), v);
}

// The dot products keep 16 partial sums (two AVX2 registers) and reduce them
// in one fixed tree, so every form gives the same bits.
constexpr std::size_t kDotLanes = 16;

// Folds the upper half onto the lower in widths 8, 4, 2, 1 and overwrites s on the way. Float
// addition is not associative, so another order would change the last bits.
float reduce_lanes(std::array<float, kDotLanes>& s) noexcept {
  for (std::size_t width = kDotLanes / 2; width > 0; width /= 2)
    for (std::size_t l = 0; l < width; ++l) s[l] += s[l + width];
  return s[0];
}

float dot_tail(std::array<float, kDotLanes>& s, const float* a, const float* b, std::size_t from,
               std::size_t n) noexcept {
  // The remainder goes into lanes 0 upwards, one product each, before the reduction. Callers stop
  // their main loop with fewer than kDotLanes elements left, which keeps l inside s: with n = 20
  // and from = 16, lanes 0 to 3 gain one product.
  for (std::size_t i = from, l = 0; i < n; ++i, ++l) s[l] += a[i] * b[i];
  return reduce_lanes(s);
}

}  // namespace

// ---- kernels -------------------------------------------------------------

void mac_scalar(std::span<Bin> acc, std::span<const Bin> h, std::span<const Bin> x) noexcept {
  // The shortest span sets the count, so accumulators that are padded to the stride can be passed
  // beside spectra of just the real bins.
  const std::size_t n = std::min({acc.size(), h.size(), x.size()});
  for (std::size_t i = 0; i < n; ++i) mac_bin(acc[i], h[i], x[i]);
}

__attribute__((target("avx2"))) void mac_avx2(std::span<Bin> acc, std::span<const Bin> h,
                                              std::span<const Bin> x) noexcept {
  const std::size_t n = std::min({acc.size(), h.size(), x.size()});
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) store4(&acc[i], _mm256_add_ps(load4(&acc[i]), cmul4(load4(&h[i]), load4(&x[i]))));
  // The last n % 4 bins go one at a time: 257 bins make 64 vectors and one single bin.
  for (; i < n; ++i) mac_bin(acc[i], h[i], x[i]);
}

// Chosen at the first call and kept for the life of the program. Convolvers store its address, and
// process_same_input compares those addresses.
const ConvKernels& conv_kernels() noexcept {
  static const ConvKernels& kernels = choose_kernels(kConvScalar, kConvAvx2);
  return kernels;
}

void mac_pair_scalar(std::span<Bin> acc_l, std::span<Bin> acc_r, std::span<const Bin> h1, std::span<const Bin> h2,
                     std::span<const Bin> x) noexcept {
  mac_scalar(acc_l, h1, x);
  mac_scalar(acc_r, h2, x);
}

__attribute__((target("avx2"))) void mac_pair_avx2(std::span<Bin> acc_l, std::span<Bin> acc_r, std::span<const Bin> h1,
                                                   std::span<const Bin> h2, std::span<const Bin> x) noexcept {
  const std::size_t n = std::min({acc_l.size(), acc_r.size(), h1.size(), h2.size(), x.size()});
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // One load of x serves both outputs. The bins are independent of each other, so working on
    // both accumulators in turn gives the same bits as two separate passes, as long as acc_l and
    // acc_r don't overlap.
    const __m256 xv = load4(&x[i]);
    store4(&acc_l[i], _mm256_add_ps(load4(&acc_l[i]), cmul4(load4(&h1[i]), xv)));
    store4(&acc_r[i], _mm256_add_ps(load4(&acc_r[i]), cmul4(load4(&h2[i]), xv)));
  }
  for (; i < n; ++i) {
    mac_bin(acc_l[i], h1[i], x[i]);
    mac_bin(acc_r[i], h2[i], x[i]);
  }
}

void mac_2x2_scalar(std::span<Bin> acc_l, std::span<Bin> acc_r, std::span<const Bin> h_ll, std::span<const Bin> h_lr,
                    std::span<const Bin> h_rl, std::span<const Bin> h_rr, std::span<const Bin> x_l,
                    std::span<const Bin> x_r) noexcept {
  // Left product first, then right, per output: the order the AVX2 form keeps.
  const std::size_t n = std::min(
      {acc_l.size(), acc_r.size(), h_ll.size(), h_lr.size(), h_rl.size(), h_rr.size(), x_l.size(), x_r.size()});
  // The first letter of each h is the input side and the second the output side: the left output
  // gathers h_ll * x_l and h_rl * x_r, the right one h_lr * x_l and h_rr * x_r.
  for (std::size_t i = 0; i < n; ++i) {
    mac_bin(acc_l[i], h_ll[i], x_l[i]);
    mac_bin(acc_l[i], h_rl[i], x_r[i]);
    mac_bin(acc_r[i], h_lr[i], x_l[i]);
    mac_bin(acc_r[i], h_rr[i], x_r[i]);
  }
}

__attribute__((target("avx2"))) void mac_2x2_avx2(std::span<Bin> acc_l, std::span<Bin> acc_r, std::span<const Bin> h_ll,
                                                  std::span<const Bin> h_lr, std::span<const Bin> h_rl,
                                                  std::span<const Bin> h_rr, std::span<const Bin> x_l,
                                                  std::span<const Bin> x_r) noexcept {
  const std::size_t n = std::min(
      {acc_l.size(), acc_r.size(), h_ll.size(), h_lr.size(), h_rl.size(), h_rr.size(), x_l.size(), x_r.size()});
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256 xl = load4(&x_l[i]);
    const __m256 xr = load4(&x_r[i]);
    // The sums stay in registers until both products are in, which saves a store and a load per
    // output compared with two mac_pair calls. The result is the same, since each output still
    // gains the x_l product before the x_r one.
    __m256 al = _mm256_add_ps(load4(&acc_l[i]), cmul4(load4(&h_ll[i]), xl));
    al = _mm256_add_ps(al, cmul4(load4(&h_rl[i]), xr));
    __m256 ar = _mm256_add_ps(load4(&acc_r[i]), cmul4(load4(&h_lr[i]), xl));
    ar = _mm256_add_ps(ar, cmul4(load4(&h_rr[i]), xr));
    store4(&acc_l[i], al);
    store4(&acc_r[i], ar);
  }
  for (; i < n; ++i) {
    mac_bin(acc_l[i], h_ll[i], x_l[i]);
    mac_bin(acc_l[i], h_rl[i], x_r[i]);
    mac_bin(acc_r[i], h_lr[i], x_l[i]);
    mac_bin(acc_r[i], h_rr[i], x_r[i]);
  }
}

float dot_scalar(std::span<const float> a, std::span<const float> b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  std::array<float, kDotLanes> s{};
  std::size_t i = 0;
  // Lane l sums the products at l, l + 16, l + 32 and so on, just as the two registers of dot_avx2
  // do. Changing kDotLanes here alone would break the equality of the two forms.
  for (; i + kDotLanes <= n; i += kDotLanes)
    for (std::size_t l = 0; l < kDotLanes; ++l) s[l] += a[i + l] * b[i + l];
  return dot_tail(s, a.data(), b.data(), i, n);
}

__attribute__((target("avx2"))) float dot_avx2(std::span<const float> a, std::span<const float> b) noexcept {
  const std::size_t n = std::min(a.size(), b.size());
  const float* pa = a.data();
  const float* pb = b.data();
  __m256 v0 = _mm256_setzero_ps(), v1 = v0;
  std::size_t i = 0;
  for (; i + kDotLanes <= n; i += kDotLanes) {
    v0 = _mm256_add_ps(v0, _mm256_mul_ps(_mm256_loadu_ps(pa + i), _mm256_loadu_ps(pb + i)));
    v1 = _mm256_add_ps(v1, _mm256_mul_ps(_mm256_loadu_ps(pa + i + 8), _mm256_loadu_ps(pb + i + 8)));
  }
  std::array<float, kDotLanes> s;
  // Lanes 0 to 7 come from v0 and 8 to 15 from v1, the layout that dot_tail continues with the
  // leftover products.
  _mm256_storeu_ps(s.data(), v0);
  _mm256_storeu_ps(s.data() + 8, v1);
  // GCC leaves the upper halves dirty when a target("avx2") function calls
  // plain code; the SSE code after it would then run many times slower.
  _mm256_zeroupper();
  return dot_tail(s, pa, pb, i, n);
}

// Output m is the dot product of the taps with the window moved on by m samples, so window must
// have taps.size() + 3 readable floats. Each output has the bits that a single dot gives.
void dot4_scalar(const float* window, std::span<const float> taps, float* out) noexcept {
  for (std::size_t m = 0; m < 4; ++m) out[m] = dot_scalar({window + m, taps.size()}, taps);
}

__attribute__((target("avx2"))) void dot4_avx2(const float* window, std::span<const float> taps, float* out) noexcept {
  // Four outputs at once share every load of the taps; eight accumulators in
  // registers, written out so the compiler keeps them there.
  const std::size_t n = taps.size();
  const float* h = taps.data();
  const float* w = window;
  __m256 a0 = _mm256_setzero_ps(), a1 = a0, b0 = a0, b1 = a0, c0 = a0, c1 = a0, d0 = a0, d1 = a0;
  std::size_t i = 0;
  for (; i + kDotLanes <= n; i += kDotLanes) {
    const __m256 h0 = _mm256_loadu_ps(h + i);
    const __m256 h1 = _mm256_loadu_ps(h + i + 8);
    // The letters a to d stand for outputs 0 to 3, and the digit for the low or high eight lanes.
    // Output 3 therefore reads at i + 3 and i + 11.
    a0 = _mm256_add_ps(a0, _mm256_mul_ps(_mm256_loadu_ps(w + i), h0));
    a1 = _mm256_add_ps(a1, _mm256_mul_ps(_mm256_loadu_ps(w + i + 8), h1));
    b0 = _mm256_add_ps(b0, _mm256_mul_ps(_mm256_loadu_ps(w + i + 1), h0));
    b1 = _mm256_add_ps(b1, _mm256_mul_ps(_mm256_loadu_ps(w + i + 9), h1));
    c0 = _mm256_add_ps(c0, _mm256_mul_ps(_mm256_loadu_ps(w + i + 2), h0));
    c1 = _mm256_add_ps(c1, _mm256_mul_ps(_mm256_loadu_ps(w + i + 10), h1));
    d0 = _mm256_add_ps(d0, _mm256_mul_ps(_mm256_loadu_ps(w + i + 3), h0));
    d1 = _mm256_add_ps(d1, _mm256_mul_ps(_mm256_loadu_ps(w + i + 11), h1));
  }
  std::array<std::array<float, kDotLanes>, 4> s;
  _mm256_storeu_ps(s[0].data(), a0);
  _mm256_storeu_ps(s[0].data() + 8, a1);
  _mm256_storeu_ps(s[1].data(), b0);
  _mm256_storeu_ps(s[1].data() + 8, b1);
  _mm256_storeu_ps(s[2].data(), c0);
  _mm256_storeu_ps(s[2].data() + 8, c1);
  _mm256_storeu_ps(s[3].data(), d0);
  _mm256_storeu_ps(s[3].data() + 8, d1);
  _mm256_zeroupper();  // before plain code, as in dot_avx2
  for (std::size_t m = 0; m < 4; ++m) out[m] = dot_tail(s[m], w + m, h, i, n);
}

// ---- late stage ----------------------------------------------------------

Late::Late(std::span<const float> tail, std::size_t block, unsigned stagger)
    : block_(8 * block),
      bins_(block_ + 1),
      stride_(stride_for(bins_)),
      count_(std::max<std::size_t>((tail.size() + block_ - 1) / block_, 1)),
      parts_(count_ * stride_),
      spectra_(count_ * stride_),
      slot_silent_(count_, 1),
      acc_(stride_),
      time_(2 * block_),
      fft_(&RealFft32::of_size(2 * block_)),
      kernels_(&conv_kernels()) {
  // All five buffers hold one late block and change roles by swapping, so they must stay equal in
  // size.
  for (Buf* b : {&older_, &newer_, &filling_, &out_now_, &out_next_}) b->s.assign(block_, 0.0f);
  for (std::size_t k = 0; k < count_; ++k) {
    std::fill(time_.begin(), time_.end(), 0.0f);
    const std::size_t from = std::min(tail.size(), k * block_);
    // Both ends are clamped to the tail, so the last partition may be short and an empty tail
    // still yields one partition of zeros. The second half of time_ stays zero, which is what
    // keeps the second half of each circular convolution free of wrapped samples.
    const std::size_t to = std::min(tail.size(), k * block_ + block_);
    std::copy(tail.begin() + static_cast<std::ptrdiff_t>(from), tail.begin() + static_cast<std::ptrdiff_t>(to),
              time_.begin());
    fft_->forward(time_, part(k));
  }
  std::fill(time_.begin(), time_.end(), 0.0f);
  const std::size_t s = stagger % 4;
  // The stagger moves the two transforms of a block so that several stages don't all transform at
  // the same fill. With block_ = 512, stagger 0 takes at 16 and gives at 400, stagger 3 takes at
  // 112 and gives at 496; the 384 samples between them are the same for all four.
  take_at_ = block_ / 32 + s * block_ / 16;
  give_at_ = block_ - block_ / 32 - (3 - s) * block_ / 16;
}

// Adds to output rather than writing it, so the caller must have filled it first. Input may have
// any length and is cut at block ends. A block filled in one period is transformed in the next and
// heard in the one after, a delay of 2 * block_ samples.
void Late::run(std::span<const float> input, std::span<float> output) noexcept {
  std::size_t done = 0;
  while (done < input.size()) {
    const std::size_t m = std::min(block_ - fill_, input.size() - done);
    const auto run_in = input.subspan(done, m);
    std::copy(run_in.begin(), run_in.end(), filling_.s.begin() + static_cast<std::ptrdiff_t>(fill_));
    if (filling_.silent && !all_zero(run_in)) filling_.silent = false;
    if (!out_now_.silent)
      for (std::size_t i = 0; i < m; ++i) output[done + i] += out_now_.s[fill_ + i];
    fill_ += m;
    done += m;
    if (fill_ == block_) {
      // The full fill is at or past give_at_, so this completes whatever take, products and give
      // are still open. They must be done before next_block swaps the buffers and resets the
      // progress.
      steps(block_);
      next_block();
    }
    steps(fill_);
  }
}

// Moves the stage on by n silent samples without transforms, products or output. Valid only while
// quiet() holds and the input is zero; then there is nothing that steps would have to finish.
void Late::skip_silent(std::size_t n) noexcept {
  while (n > 0) {
    const std::size_t m = std::min(block_ - fill_, n);
    // The zeros must really be written, because the buffer still holds old samples from its former
    // role. If sound begins later in this block, the whole buffer is transformed.
    std::fill_n(filling_.s.begin() + static_cast<std::ptrdiff_t>(fill_), m, 0.0f);
    fill_ += m;
    n -= m;
    if (fill_ == block_) next_block();
  }
}

// Sound can sit in a spectrum slot, in any of the five buffers or in a half-built accumulator, and
// each has to be empty before skip_silent may replace run.
bool Late::quiet() const noexcept {
  return live_ == 0 && older_.silent && newer_.silent && filling_.silent && out_now_.silent && out_next_.silent &&
         !acc_used_;
}

// Drops the sound but keeps fill_, slot_ and the progress of the current block, so the stage stays
// in step with its neighbours. The spectra keep old values, which are never read while their slots
// are marked silent.
void Late::rest() noexcept {
  std::fill(slot_silent_.begin(), slot_silent_.end(), 1);
  live_ = 0;
  for (Buf* b : {&older_, &newer_, &filling_, &out_now_, &out_next_}) {
    std::fill(b->s.begin(), b->s.end(), 0.0f);
    b->silent = true;
  }
  std::fill(acc_.begin(), acc_.end(), Bin{});
  acc_used_ = false;
}

// Adds the products of partitions done_ to due - 1. They are added in partition order however the
// work is split, so the size of the pieces given to run doesn't alter the sum.
void Late::accumulate_until(std::size_t due) noexcept {
  for (std::size_t i = done_; i < due; ++i) {
    // The ring runs backwards from the newest spectrum, and adding count_ first avoids unsigned
    // underflow: with count_ = 3, slot_ = 0 and i = 1 the slot is 2.
    const std::size_t s = (count_ + slot_ - i) % count_;
    if (slot_silent_[s]) continue;
    kernels_->mac(acc_, part(i), spectrum(s));
    acc_used_ = true;
  }
  done_ = std::max(done_, due);
}

void Late::steps(std::size_t f) noexcept {
  if (!taken_ && f >= take_at_) take();
  if (!taken_) return;
  // The products due grow in proportion to the fill between take and give. With 18 partitions,
  // take at 16 and give at 400, a fill of 208 makes 18 * 192 / 384 = 9 due. From give_at_ on all
  // are due, since give needs the complete sum.
  const std::size_t due = f >= give_at_ ? count_ : count_ * (f - take_at_) / (give_at_ - take_at_);
  accumulate_until(due);
  if (f >= give_at_ && !given_) give();
}

void Late::take() noexcept {
  // Two silent halves have a zero spectrum, so the slot is only marked. live_ changes only when a
  // flag flips, which keeps it equal to the number of sounding slots.
  if (older_.silent && newer_.silent) {
    if (!slot_silent_[slot_]) {
      slot_silent_[slot_] = 1;
      --live_;
    }
  } else {
    // The older block comes first and the newer second: the overlap that lets the second half of
    // the inverse be true output.
    std::copy(older_.s.begin(), older_.s.end(), time_.begin());
    std::copy(newer_.s.begin(), newer_.s.end(), time_.begin() + static_cast<std::ptrdiff_t>(block_));
    fft_->forward(time_, spectrum(slot_));
    ++transforms_;
    if (slot_silent_[slot_]) {
      slot_silent_[slot_] = 0;
      ++live_;
    }
  }
  taken_ = true;
}

void Late::give() noexcept {
  if (acc_used_) {
    fft_->inverse(acc_, time_);
    ++transforms_;
    const float scale = 1.0f / static_cast<float>(2 * block_);
    // Only the second half is kept, because the first holds wrapped samples. The forward and
    // inverse pair gains a factor of 2 * block_, which scale takes out.
    for (std::size_t i = 0; i < block_; ++i) out_next_.s[i] = time_[block_ + i] * scale;
    out_next_.silent = false;
    std::fill(acc_.begin(), acc_.end(), Bin{});
    acc_used_ = false;
  } else if (!out_next_.silent) {
    std::fill(out_next_.s.begin(), out_next_.s.end(), 0.0f);
    out_next_.silent = true;
  }
  given_ = true;
}

void Late::next_block() noexcept {
  // Buffers A, B, C as older, newer, filling become B, C, A, without copying a sample.
  std::swap(older_, newer_);    // older <- newer
  std::swap(newer_, filling_);  // newer <- filling, filling <- old older
  filling_.silent = true;       // overwritten as it fills
  std::swap(out_now_, out_next_);
  // The new slot holds the oldest spectrum, the one that no partition needs any more; the next
  // take overwrites it or marks it silent.
  slot_ = (slot_ + 1) % count_;
  taken_ = false;
  given_ = false;
  done_ = 0;
  fill_ = 0;
}

// ---- convolver -----------------------------------------------------------

Convolver::Convolver(std::span<const float> response, std::size_t block)
    : block_(block),
      bins_(block + 1),
      stride_(stride_for(block + 1)),
      count_(block == 0 ? 1 : std::max<std::size_t>((response.size() + block - 1) / block, 1)),
      kernels_(&conv_kernels()),
      history_end_(block),
      zero_run_(block) {
  // The initialisers above run before this check, which is why count_ treats a block of 0 apart
  // instead of dividing by it.
  ORVANE_ASSERT(block > 0, "convolver block must not be 0");
  fft_ = &RealFft32::of_size(2 * block_);
  parts_.assign(count_ * stride_, Bin{});
  spectra_.assign(count_ * stride_, Bin{});
  slot_silent_.assign(count_, 1);
  prev_.assign(block_, 0.0f);
  time_.assign(2 * block_, 0.0f);
  acc_.assign(stride_, Bin{});
  for (std::size_t k = 0; k < count_; ++k) {
    std::fill(time_.begin(), time_.end(), 0.0f);
    const std::size_t from = std::min(response.size(), k * block_);
    const std::size_t to = std::min(response.size(), k * block_ + block_);
    std::copy(response.begin() + static_cast<std::ptrdiff_t>(from), response.begin() + static_cast<std::ptrdiff_t>(to),
              time_.begin());
    fft_->forward(time_, part(k));
  }
  std::fill(time_.begin(), time_.end(), 0.0f);
  head_.assign(block_, 0.0f);
  // The first partition is stored reversed, so that a window running from old to new input lines
  // up with it: head_[block_ - 1] is response[0] and meets the newest sample. Taps beyond a short
  // response stay 0.
  for (std::size_t j = 0; j < block_; ++j) {
    const std::size_t tap = block_ - 1 - j;
    if (tap < response.size()) head_[j] = response[tap];
  }
  history_.assign(2 * block_, 0.0f);
  in_block_.assign(block_, 0.0f);
  out_block_.assign(block_, 0.0f);
}

// The late stage delays by two of its blocks, 16 * block samples, so it can only carry taps from
// there on. Below 24 * block the rest wouldn't fill one late partition, and everything stays
// uniform. With block = 64 and 10000 taps, 16 short and 18 late partitions replace 157 short ones.
Convolver Convolver::with_late(std::span<const float> response, std::size_t block, unsigned stagger) {
  if (response.size() < 24 * block) return Convolver(response, block);
  Convolver c(response.first(16 * block), block);
  c.late_ = std::make_unique<Late>(response.subspan(16 * block), block, stagger);
  return c;
}

// Keeps the rule that acc_ is all zeros whenever acc_used_ is false, and so skips the fill when
// nothing was added.
void Convolver::clear_acc() noexcept {
  if (acc_used_) std::fill(acc_.begin(), acc_.end(), Bin{});
  acc_used_ = false;
}

// Puts the spectrum of the previous and the fresh block into slot_, without advancing it. silent
// must be true only for an all-zero block. With from_in_block the input span is ignored, and
// block_end passes an empty one.
void Convolver::take_in(bool from_in_block, std::span<const float> input, bool silent) noexcept {
  // prev_ is already zero here, so it needs no copy. One silent block after sound still goes
  // through the transform, because its first half holds that sound.
  if (silent && prev_silent_) {
    slot_silent_[slot_] = 1;
    return;
  }
  prev_silent_ = silent;
  const float* fresh = from_in_block ? in_block_.data() : input.data();
  std::copy(prev_.begin(), prev_.end(), time_.begin());
  std::copy(fresh, fresh + block_, time_.begin() + static_cast<std::ptrdiff_t>(block_));
  std::copy(fresh, fresh + block_, prev_.begin());
  fft_->forward(time_, spectrum(slot_));
  ++transforms_;
  slot_silent_[slot_] = 0;
}

void Convolver::add(std::size_t partition, std::size_t slot) noexcept {
  if (slot_silent_[slot]) return;
  kernels_->mac(acc_, part(partition), spectrum(slot));
  acc_used_ = true;
}

void Convolver::inverse_into(std::span<float> out) noexcept {
  fft_->inverse(acc_, time_);
  ++transforms_;
  const float scale = 1.0f / static_cast<float>(2 * block_);
  for (std::size_t i = 0; i < block_; ++i) out[i] = time_[block_ + i] * scale;
  // The inverse transform overwrites its input: leave the accumulator clean.
  std::fill(acc_.begin(), acc_.end(), Bin{});
  acc_used_ = false;
}

// Block mode: output has no delay, and the first partition goes through the transform too. Input
// and output must not overlap, since the late stage reads the input again after the output is
// written.
void Convolver::process(std::span<const float> input, std::span<float> output) noexcept {
  ORVANE_ASSERT(input.size() >= block_ && output.size() >= block_, "convolver block mode needs whole blocks");
  const auto in = input.first(block_);
  const auto out = output.first(block_);
  bool run = true;
  bool silent = false;
  if (!all_zero(in)) {
    // After the last sounding block one more spectrum still holds sound, then count_ silent blocks
    // clear the ring, which makes count_ + 1. With four partitions and sound in slot 0, slot 1 is
    // transformed, then 2, 3, 0 and 1 are marked silent, and tail_ reaches 0 with an empty ring.
    tail_ = count_ + 1;
  } else if (tail_ > 0) {
    --tail_;
    silent = true;
  } else {
    std::fill(out.begin(), out.end(), 0.0f);
    run = false;
  }
  if (run) {
    // Partition 0 multiplies the spectrum written by this call, so take_in must come before the
    // products and the step of slot_ after them.
    take_in(false, in, silent);
    clear_acc();
    for (std::size_t i = 0; i < count_; ++i) add(i, (count_ + slot_ - i) % count_);
    slot_ = (slot_ + 1) % count_;
    if (acc_used_)
      inverse_into(out);
    else
      std::fill(out.begin(), out.end(), 0.0f);
  }
  // Runs even when the uniform part has died out, because the late stage still holds sound from
  // further back.
  if (late_) late_->run(in, out);
}

// Builds out_block_, the transformed part of the next block's output. Seen from that block the
// input just completed is one block old, so it meets partition 1; partition 0 is left to the
// direct dot products.
void Convolver::block_end() noexcept {
  const std::size_t spread_total = count_ >= 2 ? count_ - 2 : 0;
  // Adds those products of partitions 2 and up that process_chunk hasn't reached. They read only
  // earlier spectra and must precede take_in, which overwrites slot_.
  if (tail_ > 0)
    for (std::size_t t = spread_; t < spread_total; ++t) add(t + 2, (count_ + slot_ - 1 - t) % count_);
  bool silent = false;
  if (!all_zero(in_block_)) {
    tail_ = count_ + 1;
  } else if (tail_ > 0) {
    --tail_;
    silent = true;
  } else {
    if (!out_silent_) std::fill(out_block_.begin(), out_block_.end(), 0.0f);
    out_silent_ = true;
    clear_acc();
    spread_ = 0;
    return;
  }
  take_in(true, {}, silent);
  if (count_ > 1) add(1, slot_);
  slot_ = (slot_ + 1) % count_;
  if (acc_used_) {
    inverse_into(out_block_);
    out_silent_ = false;
  } else {
    if (!out_silent_) std::fill(out_block_.begin(), out_block_.end(), 0.0f);
    out_silent_ = true;
  }
  clear_acc();
  spread_ = 0;
}

void Convolver::process_chunk(std::span<const float> input, std::span<float> output) noexcept {
  const std::size_t n = input.size();
  ORVANE_ASSERT(n <= block_, "convolver piece longer than a block");
  ORVANE_ASSERT(output.size() >= n, "convolver output shorter than the piece");
  const bool piece_silent = all_zero(input);
  if (tail_ == 0 && zero_run_ >= block_ && out_silent_ && piece_silent) {
    // Run out and hearing silence: only the positions move on.
    std::fill_n(output.begin(), n, 0.0f);
    // The piece may wrap round the block: with block_ = 64, pos_ = 48 and n = 32, 16 zeros go to
    // 48..63 and 16 to 0..15, and pos_ becomes 16. history_ can stay as it is, since its last
    // block_ samples are already zero.
    const std::size_t first = std::min(n, block_ - pos_);
    std::fill_n(in_block_.begin() + static_cast<std::ptrdiff_t>(pos_), first, 0.0f);
    std::fill_n(in_block_.begin(), n - first, 0.0f);
    pos_ = (pos_ + n) % block_;
  } else {
    const ConvKernels& kernels = *kernels_;
    std::size_t i = 0;
    while (i < n) {
      // A run up to the end of the current block: its inputs go into the
      // history first, then the direct part of each output is the dot of the
      // a inputs ending at it with the reversed head.
      const std::size_t run = std::min(n - i, block_ - pos_);
      // The history is twice a block long, so the newest block_ samples are moved to the front
      // only when a run would pass the end, not at every piece.
      if (history_end_ + run > 2 * block_) {
        std::copy(history_.begin() + static_cast<std::ptrdiff_t>(history_end_ - block_),
                  history_.begin() + static_cast<std::ptrdiff_t>(history_end_), history_.begin());
        history_end_ = block_;
      }
      // Taken before history_end_ moves, so that the window ends at the first new input: with
      // block_ = 64 and history_end_ = 64 it covers 1 to 64, and sample 64 is the one about to be
      // written.
      const float* window = history_.data() + (history_end_ + 1 - block_);
      std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(i), run,
                  history_.begin() + static_cast<std::ptrdiff_t>(history_end_));
      history_end_ += run;
      for (std::size_t g = 0; g < run; g += 4) {
        const std::size_t k = std::min<std::size_t>(4, run - g);
        std::array<bool, 4> direct{};
        bool any = false;
        for (std::size_t m = 0; m < k; ++m) {
          const float x = input[i + g + m];
          // Counts the zeros in a row up to the current sample, capped at block_. At the cap the
          // whole window is zero and the dot product can be left out; a NaN resets the count.
          zero_run_ = x == 0.0f ? std::min(block_, zero_run_ + 1) : 0;
          direct[m] = zero_run_ < block_;
          any = any || direct[m];
        }
        std::array<float, 4> y{};
        if (any) {
          if (k == 4) {
            kernels.dot4(window + g, head_, y.data());
          } else {
            for (std::size_t m = 0; m < k; ++m) {
              const std::span<const float> recent(window + g + m, block_);
              y[m] = kernels.dot(recent, head_);
            }
          }
        }
        for (std::size_t m = 0; m < k; ++m) {
          const std::size_t at = pos_ + g + m;
          const float x = input[i + g + m];
          // The direct part covers the newest block_ inputs, and out_block_, finished at the last
          // block end, covers all older ones of the uniform part.
          output[i + g + m] = (direct[m] ? y[m] : 0.0f) + out_block_[at];
          in_block_[at] = x;
        }
      }
      i += run;
      pos_ += run;
      if (pos_ == block_) {
        block_end();
        pos_ = 0;
      }
    }
    if (tail_ > 0) {
      // Spread the next block's uniform products over this one, in
      // proportion to how far it is filled.
      const std::size_t spread_total = count_ >= 2 ? count_ - 2 : 0;
      // With ten partitions there are eight products to spread; at pos_ = 16 of 64, two are due,
      // partitions 2 and 3. This evens out the load that would otherwise fall on the block end.
      const std::size_t target = spread_total * pos_ / block_;
      for (; spread_ < target; ++spread_) add(spread_ + 2, (count_ + slot_ - 1 - spread_) % count_);
    }
  }
  if (late_) {
    // Comes after the direct part because run adds to output, which must already hold this piece's
    // samples.
    if (late_->quiet() && piece_silent)
      late_->skip_silent(n);
    else
      late_->run(input, output.first(n));
  }
}

// Silences everything but keeps pos_, slot_ and history_end_. Setting zero_run_ to block_ and
// tail_ to 0 lets the next silent piece take the short path at once.
void Convolver::rest() noexcept {
  std::fill(slot_silent_.begin(), slot_silent_.end(), 1);
  prev_silent_ = true;
  std::fill(prev_.begin(), prev_.end(), 0.0f);
  std::fill(history_.begin(), history_.end(), 0.0f);
  std::fill(in_block_.begin(), in_block_.end(), 0.0f);
  std::fill(out_block_.begin(), out_block_.end(), 0.0f);
  std::fill(acc_.begin(), acc_.end(), Bin{});
  tail_ = 0;
  zero_run_ = block_;
  out_silent_ = true;
  acc_used_ = false;
  spread_ = 0;
  if (late_) late_->rest();
}

// A block whose input has stopped can still be heard through the direct window, the ring, the
// finished block or the late stage, so each is asked.
bool Convolver::sounding() const noexcept {
  if (tail_ != 0 || zero_run_ < block_) return true;
  if (!out_silent_ && !all_zero(out_block_)) return true;
  return late_ && !late_->quiet();
}

// Counts forward and inverse transforms alike, including those of the late stage.
std::uint64_t Convolver::transforms() const noexcept { return transforms_ + (late_ ? late_->transforms_ : 0); }

// ---- true-stereo block path ----------------------------------------------

void process_room_2x2(std::span<Convolver, 4> c, std::span<const float> left, std::span<const float> right,
                      std::span<float> out_left, std::span<float> out_right) noexcept {
  // The order in c is fixed: left to left, left to right, right to left, right to right. ll and rl
  // hold the input spectra, while ll and lr gather the left and right outputs.
  Convolver& ll = c[0];
  Convolver& lr = c[1];
  Convolver& rl = c[2];
  Convolver& rr = c[3];
  const std::size_t a = ll.block_;
  ORVANE_ASSERT(lr.block_ == a && rl.block_ == a && rr.block_ == a, "room convolvers of one block");
  ORVANE_ASSERT(left.size() >= a && right.size() >= a && out_left.size() >= a && out_right.size() >= a,
                "room block mode needs whole blocks");
  const auto in_l = left.first(a);
  const auto in_r = right.first(a);
  const auto o_l = out_left.first(a);
  const auto o_r = out_right.first(a);

  // The products of one stage (the uniform one or the late one) into the
  // left-to-left and left-to-right accumulators: both inputs at once when
  // both sides are active and all four have one partition count, else side
  // by side. One side alone: the partner shares the input convolver's delay
  // line, so only its first partitions can be heard; a room's responses are
  // all of one length, so that is all of them. True when anything was added.
  const ConvKernels& kernels = *ll.kernels_;
  const auto room_products = [&kernels](auto& s_ll, auto& s_lr, auto& s_rl, auto& s_rr, bool l_active, bool r_active) {
    bool used = false;
    const auto side = [&](auto& in, auto& partner) {
      const std::size_t p = in.count_;
      for (std::size_t i = 0; i < p; ++i) {
        // Only the input convolver's slot position and silence flags count here; the partner gives
        // nothing but its partitions.
        const std::size_t s = (p + in.slot_ - i) % p;
        if (in.slot_silent_[s]) continue;
        if (i < partner.count_)
          kernels.mac_pair(s_ll.acc_, s_lr.acc_, in.part(i), partner.part(i), in.spectrum(s));
        else
          kernels.mac(s_ll.acc_, in.part(i), in.spectrum(s));  // the input side feeds the left output
        used = true;
      }
    };
    if (l_active && r_active && s_ll.count_ == s_rl.count_ && s_lr.count_ == s_ll.count_ &&
        s_rr.count_ == s_ll.count_) {
      const std::size_t p = s_ll.count_;
      for (std::size_t i = 0; i < p; ++i) {
        const std::size_t sl = (p + s_ll.slot_ - i) % p;
        const std::size_t sr = (p + s_rl.slot_ - i) % p;
        const bool l_on = !s_ll.slot_silent_[sl];
        const bool r_on = !s_rl.slot_silent_[sr];
        if (l_on && r_on)
          kernels.mac_2x2(s_ll.acc_, s_lr.acc_, s_ll.part(i), s_lr.part(i), s_rl.part(i), s_rr.part(i),
                          s_ll.spectrum(sl), s_rl.spectrum(sr));
        else if (l_on)
          kernels.mac_pair(s_ll.acc_, s_lr.acc_, s_ll.part(i), s_lr.part(i), s_ll.spectrum(sl));
        else if (r_on)
          kernels.mac_pair(s_ll.acc_, s_lr.acc_, s_rl.part(i), s_rr.part(i), s_rl.spectrum(sr));
        used = used || l_on || r_on;
      }
    } else {
      if (l_active) side(s_ll, s_lr);
      if (r_active) side(s_rl, s_rr);
    }
    return used;
  };

  const bool l_sound = !all_zero(in_l);
  const bool r_sound = !all_zero(in_r);
  const bool l_active = l_sound || ll.tail_ > 0;
  const bool r_active = r_sound || rl.tail_ > 0;

  // Each side's input convolver transforms; its partner shares that spectrum.
  auto feed = [](Convolver& in, Convolver& partner, std::span<const float> block, bool sound) {
    // The partner's own spectra and flags are not updated, so it can't go on alone with process in
    // the middle of a sound. The decrement is reached only with tail_ above 0, because a silent
    // side without a tail isn't active.
    if (sound)
      in.tail_ = in.count_ + 1;
    else
      --in.tail_;
    partner.tail_ = in.tail_;
    in.take_in(false, block, !sound);
  };

  if (!l_active && !r_active) {
    std::fill(o_l.begin(), o_l.end(), 0.0f);
    std::fill(o_r.begin(), o_r.end(), 0.0f);
  } else {
    if (l_active) feed(ll, lr, in_l, l_sound);
    if (r_active) feed(rl, rr, in_r, r_sound);
    ll.clear_acc();
    lr.clear_acc();
    const bool used = room_products(ll, lr, rl, rr, l_active, r_active);
    // On the last tail block every slot can already be silent, so an active side doesn't guarantee
    // a product.
    if (used) {
      ll.inverse_into(o_l);
      lr.inverse_into(o_r);
    } else {
      ll.clear_acc();
      lr.clear_acc();
      std::fill(o_l.begin(), o_l.end(), 0.0f);
      std::fill(o_r.begin(), o_r.end(), 0.0f);
    }
    // A side at rest doesn't step its ring; its slots are all silent, so the position it resumes
    // from doesn't matter.
    if (l_active) {
      ll.slot_ = (ll.slot_ + 1) % ll.count_;
      lr.slot_ = ll.slot_;
    }
    if (r_active) {
      rl.slot_ = (rl.slot_ + 1) % rl.count_;
      rr.slot_ = rl.slot_;
    }
  }

  if (!(ll.late_ && lr.late_ && rl.late_ && rr.late_)) return;
  Late& g_ll = *ll.late_;
  Late& g_lr = *lr.late_;
  Late& g_rl = *rl.late_;
  Late& g_rr = *rr.late_;
  // The four fills move together, so one stands for all. It must be a multiple of a on entry: a
  // late block is 8 * a, and eight calls then land exactly on its end.
  const std::size_t fill = g_ll.fill_;
  std::copy(in_l.begin(), in_l.end(), g_ll.filling_.s.begin() + static_cast<std::ptrdiff_t>(fill));
  std::copy(in_r.begin(), in_r.end(), g_rl.filling_.s.begin() + static_cast<std::ptrdiff_t>(fill));
  if (l_sound) g_ll.filling_.silent = false;
  if (r_sound) g_rl.filling_.silent = false;
  if (!g_ll.out_now_.silent)
    for (std::size_t i = 0; i < a; ++i) o_l[i] += g_ll.out_now_.s[fill + i];
  if (!g_lr.out_now_.silent)
    for (std::size_t i = 0; i < a; ++i) o_r[i] += g_lr.out_now_.s[fill + i];
  for (Late* g : {&g_ll, &g_lr, &g_rl, &g_rr}) g->fill_ += a;
  if (g_ll.fill_ < g_ll.block_) return;

  // Here all late work falls into the call that completes the block, rather than being spread as
  // in steps. It still transforms older_ and newer_, not the block just filled, so the delay
  // equals that of run.
  g_ll.take();
  g_rl.take();
  g_ll.acc_used_ = false;
  g_lr.acc_used_ = false;
  const bool used = room_products(g_ll, g_lr, g_rl, g_rr, true, true);
  // room_products adds straight into the accumulators without setting their flags, and give
  // decides by them whether to transform or to output silence.
  g_ll.acc_used_ = used;
  g_lr.acc_used_ = used;
  g_ll.give();
  g_lr.give();
  // The two that gather no output and the two that take no input are stepped as well, which keeps
  // all fills and slots equal.
  for (Late* g : {&g_ll, &g_lr, &g_rl, &g_rr}) g->next_block();
}

void process_same_input(Convolver& left, Convolver& right, std::span<const float> input, std::span<float> out_left,
                        std::span<float> out_right, const Spread* spread) noexcept {
  Convolver& l = left;
  Convolver& r = right;
  // One transform can serve both only if their delay lines agree. Older spectra are not compared,
  // so both must have heard the same input since they were last at rest. Otherwise each runs its
  // own process.
  const bool twins = l.block_ == r.block_ && l.count_ == r.count_ && !l.late_ && !r.late_ && l.slot_ == r.slot_ &&
                     l.tail_ == r.tail_ && l.prev_silent_ == r.prev_silent_ && l.kernels_ == r.kernels_ &&
                     l.slot_silent_ == r.slot_silent_ && std::equal(l.prev_.begin(), l.prev_.end(), r.prev_.begin());
  if (!twins) {
    l.process(input, out_left);
    r.process(input, out_right);
    return;
  }
  const std::size_t a = l.block_;
  ORVANE_ASSERT(input.size() >= a && out_left.size() >= a && out_right.size() >= a,
                "convolver block mode needs whole blocks");
  const auto in = input.first(a);
  const auto o_l = out_left.first(a);
  const auto o_r = out_right.first(a);
  bool silent = false;
  if (!all_zero(in)) {
    l.tail_ = l.count_ + 1;
  } else if (l.tail_ > 0) {
    --l.tail_;
    silent = true;
  } else {
    std::fill(o_l.begin(), o_l.end(), 0.0f);
    std::fill(o_r.begin(), o_r.end(), 0.0f);
    return;
  }
  r.tail_ = l.tail_;
  const std::size_t slot = l.slot_;
  // Read before take_in, which changes prev_silent_.
  const bool skipped = silent && l.prev_silent_;
  l.take_in(false, in, silent);
  // What the right convolver's own take_in would do, with the left's transform.
  if (skipped) {
    r.slot_silent_[slot] = 1;
  } else {
    r.prev_silent_ = silent;
    std::copy(in.begin(), in.end(), r.prev_.begin());
    const auto from = l.spectrum(slot);
    // The copy lets the right convolver later go on by itself with a complete delay line.
    std::copy(from.begin(), from.end(), r.spectrum(slot).begin());
    r.slot_silent_[slot] = 0;
  }
  l.clear_acc();
  r.clear_acc();
  // Each range of bins sums its partitions in order; the ranges never meet.
  struct Macs {
    Convolver* l;
    Convolver* r;
    std::size_t slot, width;
    static void job(void* ctx, std::size_t c) {
      const Macs& m = *static_cast<const Macs*>(ctx);
      Convolver& l = *m.l;
      // The last range is cut to the bins that remain, and a range beyond the end comes out empty.
      const std::size_t b0 = std::min(c * m.width, l.bins_);
      const std::size_t w = std::min(m.width, l.bins_ - b0);
      for (std::size_t i = 0; i < l.count_; ++i) {
        const std::size_t s = (l.count_ + m.slot - i) % l.count_;
        if (l.slot_silent_[s]) continue;
        l.kernels_->mac_pair(std::span(l.acc_).subspan(b0, w), std::span(m.r->acc_).subspan(b0, w),
                             l.part(i).subspan(b0, w), m.r->part(i).subspan(b0, w), l.spectrum(s).subspan(b0, w));
      }
    }
  };
  bool used = false;
  // Settled beforehand, so that parallel ranges needn't write a shared flag.
  for (std::size_t i = 0; i < l.count_ && !used; ++i) used = l.slot_silent_[(l.count_ + slot - i) % l.count_] == 0;
  if (used) {
    // Ranges of whole cache lines (eight bins).
    constexpr std::size_t kRanges = 4;
    const bool shared = spread != nullptr && spread->run != nullptr;
    // With 257 bins the width is 288 / 32 * 8 = 72 and there are four ranges, the last of 41 bins.
    // With 9 bins the width is 8 and there are two.
    const std::size_t width = shared ? (l.bins_ + kRanges * 8 - 1) / (kRanges * 8) * 8 : l.bins_;
    // m lives on this stack frame, so run must not return before all its jobs have finished.
    const Macs m{&l, &r, slot, width};
    if (shared)
      spread->run(spread->self, &Macs::job, const_cast<Macs*>(&m), (l.bins_ + width - 1) / width);
    else
      Macs::job(const_cast<Macs*>(&m), 0);
  }
  l.acc_used_ = used;
  r.acc_used_ = used;
  // Both rings step to the same slot, which the twin test of the next call depends on.
  l.slot_ = (slot + 1) % l.count_;
  r.slot_ = l.slot_;
  for (auto [c, out] : {std::pair{&l, o_l}, std::pair{&r, o_r}}) {
    if (c->acc_used_)
      c->inverse_into(out);
    else
      std::fill(out.begin(), out.end(), 0.0f);
  }
}

}  // namespace orvane_core::rooms
