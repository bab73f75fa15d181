#pragma once
// The zero-latency partitioned convolver of the rooms and the piano's body.
//
// The response is cut into partitions of one block, each transformed once with
// a real FFT of twice the block, and multiplied with a frequency-domain delay
// line of transformed input block pairs (uniformly partitioned overlap-save).
// A response of 24 blocks or more keeps only its first 16 blocks here and hands
// the rest to a late stage working in partitions of 8 blocks; that stage's own
// delay of 16 blocks equals the head it leaves out, so the two line up to the
// sample. In piece mode the first partition is convolved directly, sample by
// sample, so every output sample is ready when its input sample arrives.
//
// Silence is cheap: a block pair that is all exact zeros is never transformed,
// its slot is flagged and skipped by the products, and the inverse transform
// runs only when something was accumulated. Exact zeros in give exact zeros out;
// a NaN counts as sound.
//
// A convolver belongs to one thread at a time and may be moved whole. It
// allocates only when built. Use one mode (whole blocks or pieces) for its whole
// life, or `rest` it before switching.
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/aligned.hpp"
#include "base/fft.hpp"

namespace orvane_core::rooms {

using Bin = std::complex<float>;

// Multiply-accumulate kernels: acc += H * X (complex), over the shortest list.
// The scalar forms are the reference; the AVX2 forms give the same sums (each
// bin is one multiply pair and one add, in the same order).
void mac_scalar(std::span<Bin> acc, std::span<const Bin> h, std::span<const Bin> x) noexcept;
void mac_avx2(std::span<Bin> acc, std::span<const Bin> h, std::span<const Bin> x) noexcept;

// acc_l += H1 * X and acc_r += H2 * X: one input spectrum into two outputs.
void mac_pair_scalar(std::span<Bin> acc_l, std::span<Bin> acc_r, std::span<const Bin> h1, std::span<const Bin> h2,
                     std::span<const Bin> x) noexcept;
void mac_pair_avx2(std::span<Bin> acc_l, std::span<Bin> acc_r, std::span<const Bin> h1, std::span<const Bin> h2,
                   std::span<const Bin> x) noexcept;

// acc_l += H_ll * X_l + H_rl * X_r and acc_r += H_lr * X_l + H_rr * X_r.
void mac_2x2_scalar(std::span<Bin> acc_l, std::span<Bin> acc_r, std::span<const Bin> h_ll, std::span<const Bin> h_lr,
                    std::span<const Bin> h_rl, std::span<const Bin> h_rr, std::span<const Bin> x_l,
                    std::span<const Bin> x_r) noexcept;
void mac_2x2_avx2(std::span<Bin> acc_l, std::span<Bin> acc_r, std::span<const Bin> h_ll, std::span<const Bin> h_lr,
                  std::span<const Bin> h_rl, std::span<const Bin> h_rr, std::span<const Bin> x_l,
                  std::span<const Bin> x_r) noexcept;

// Sum of products of two f32 lists over the shorter. All forms keep 16 partial
// sums and reduce them in one fixed order, so they agree bit for bit.
float dot_scalar(std::span<const float> a, std::span<const float> b) noexcept;
float dot_avx2(std::span<const float> a, std::span<const float> b) noexcept;
// Four such sums at once, of `taps` with the windows starting at window + 0..3
// (each taps.size() long): the direct part of four consecutive outputs.
void dot4_scalar(const float* window, std::span<const float> taps, float* out) noexcept;
void dot4_avx2(const float* window, std::span<const float> taps, float* out) noexcept;

// The convolver's kernels, one table per form; a convolver takes the table
// this process runs when it is built.
struct ConvKernels {
  void (*mac)(std::span<Bin> acc, std::span<const Bin> h, std::span<const Bin> x) noexcept;
  void (*mac_pair)(std::span<Bin> acc_l, std::span<Bin> acc_r, std::span<const Bin> h1, std::span<const Bin> h2,
                   std::span<const Bin> x) noexcept;
  void (*mac_2x2)(std::span<Bin> acc_l, std::span<Bin> acc_r, std::span<const Bin> h_ll, std::span<const Bin> h_lr,
                  std::span<const Bin> h_rl, std::span<const Bin> h_rr, std::span<const Bin> x_l,
                  std::span<const Bin> x_r) noexcept;
  float (*dot)(std::span<const float> a, std::span<const float> b) noexcept;
  void (*dot4)(const float* window, std::span<const float> taps, float* out) noexcept;
};
inline constexpr ConvKernels kConvScalar{mac_scalar, mac_pair_scalar, mac_2x2_scalar, dot_scalar, dot4_scalar};
inline constexpr ConvKernels kConvAvx2{mac_avx2, mac_pair_avx2, mac_2x2_avx2, dot_avx2, dot4_avx2};
// The table this process runs.
const ConvKernels& conv_kernels() noexcept;

// How a caller lends its threads: run(self, job, ctx, count) calls
// job(ctx, c) for every c below count, on any threads, once each, and
// returns when all have run. Jobs touch no shared state.
struct Spread {
  void (*run)(void* self, void (*job)(void*, std::size_t), void* ctx, std::size_t count) = nullptr;
  void* self = nullptr;
};

class Convolver;

// The late stage: the response beyond the first 16 blocks, in partitions of
// L = 8 blocks, its transform work spread over the samples of each late block
// between `take_at` and `give_at` (the stagger offsets those windows so that the
// stages of one room do not transform in the same block).
class Late {
 public:
  Late(std::span<const float> tail, std::size_t block, unsigned stagger);

  // Copies the input into the block being filled and adds the late output into
  // `output` (same length; any length, runs are cut at late-block ends).
  void run(std::span<const float> input, std::span<float> output) noexcept;
  // Only advances a quiet stage over n silent samples.
  void skip_silent(std::size_t n) noexcept;
  bool quiet() const noexcept;
  void rest() noexcept;

 private:
  friend class Convolver;
  friend void process_room_2x2(std::span<Convolver, 4>, std::span<const float>, std::span<const float>,
                               std::span<float>, std::span<float>) noexcept;

  struct Buf {
    AlignedVec<float> s;
    bool silent = true;
  };

  std::span<Bin> part(std::size_t k) noexcept { return {parts_.data() + k * stride_, bins_}; }
  std::span<Bin> spectrum(std::size_t k) noexcept { return {spectra_.data() + k * stride_, bins_}; }
  void steps(std::size_t f) noexcept;
  void take() noexcept;
  void give() noexcept;
  void next_block() noexcept;
  void accumulate_until(std::size_t due) noexcept;

  std::size_t block_;   // L
  std::size_t bins_;    // L + 1
  std::size_t stride_;  // bins rounded up for alignment
  std::size_t count_;   // Q
  AlignedVec<Bin> parts_;
  AlignedVec<Bin> spectra_;
  std::vector<std::uint8_t> slot_silent_;
  std::size_t live_ = 0;
  std::size_t slot_ = 0;
  Buf older_, newer_, filling_, out_now_, out_next_;
  AlignedVec<Bin> acc_;
  bool acc_used_ = false;
  AlignedVec<float> time_;
  const RealFft32* fft_;
  std::size_t fill_ = 0;
  std::size_t take_at_;
  std::size_t give_at_;
  std::size_t done_ = 0;
  bool taken_ = false;
  bool given_ = false;
  std::uint64_t transforms_ = 0;
  const ConvKernels* kernels_;
};

class Convolver {
 public:
  // The uniform convolver: P = max(ceil(len / block), 1) partitions (an empty
  // response gives one partition of zeros). A block of 0 is a broken invariant.
  Convolver(std::span<const float> response, std::size_t block);
  // With a late stage for responses of 24 blocks or more; shorter responses
  // give exactly the uniform convolver. Only the two lowest stagger bits count.
  static Convolver with_late(std::span<const float> response, std::size_t block, unsigned stagger);

  Convolver(Convolver&&) noexcept = default;
  Convolver& operator=(Convolver&&) noexcept = default;

  // Block mode: convolves exactly one block; `output` (at least one block) is
  // written, not added to.
  void process(std::span<const float> input, std::span<float> output) noexcept;
  // Piece mode: 0..block samples; output[i] is the convolution up to and
  // including input[i]. Pieces need not line up with blocks.
  void process_chunk(std::span<const float> input, std::span<float> output) noexcept;
  // Clears all sound at once; positions keep counting, so the late stage keeps
  // its block phase.
  void rest() noexcept;
  // True while anything can still come out: a tail running, recent input in
  // the direct part, a pending output block, or a late stage not quiet.
  bool sounding() const noexcept;

  std::size_t block() const noexcept { return block_; }
  std::size_t partitions() const noexcept { return count_; }
  bool has_late() const noexcept { return late_ != nullptr; }
  // Forward and inverse transforms run since construction: lets callers (and
  // tests) see that silence costs none.
  std::uint64_t transforms() const noexcept;

 private:
  friend void process_same_input(Convolver&, Convolver&, std::span<const float>, std::span<float>, std::span<float>,
                                 const Spread*) noexcept;
  friend void process_room_2x2(std::span<Convolver, 4>, std::span<const float>, std::span<const float>,
                               std::span<float>, std::span<float>) noexcept;

  std::span<Bin> part(std::size_t k) noexcept { return {parts_.data() + k * stride_, bins_}; }
  std::span<Bin> spectrum(std::size_t k) noexcept { return {spectra_.data() + k * stride_, bins_}; }
  void take_in(bool from_in_block, std::span<const float> input, bool silent) noexcept;
  void add(std::size_t partition, std::size_t slot) noexcept;
  // Inverse-transforms `acc_` and writes the block's output, scaled by 1/(2a);
  // leaves `acc_` zeroed and unused.
  void inverse_into(std::span<float> out) noexcept;
  void clear_acc() noexcept;
  void block_end() noexcept;

  std::size_t block_;   // a
  std::size_t bins_;    // a + 1
  std::size_t stride_;  // bins rounded up for alignment
  std::size_t count_;   // P
  AlignedVec<Bin> parts_;
  AlignedVec<Bin> spectra_;
  std::vector<std::uint8_t> slot_silent_;
  std::size_t slot_ = 0;
  std::size_t tail_ = 0;
  AlignedVec<float> prev_;
  bool prev_silent_ = true;
  AlignedVec<float> time_;
  AlignedVec<Bin> acc_;
  bool acc_used_ = false;
  const RealFft32* fft_;
  const ConvKernels* kernels_;  // the form this process runs, taken when built
  AlignedVec<float> head_;      // first a taps reversed
  // The recent inputs as one straight run, so the windows of consecutive
  // outputs are consecutive: the newest input is at history_end_ - 1, and the
  // last a inputs move back to the start when the run reaches 2a.
  AlignedVec<float> history_;
  std::size_t history_end_;
  std::size_t zero_run_;
  AlignedVec<float> in_block_;
  AlignedVec<float> out_block_;
  bool out_silent_ = true;
  std::size_t pos_ = 0;
  std::size_t spread_ = 0;
  std::unique_ptr<Late> late_;
  std::uint64_t transforms_ = 0;
};

// The block path of a true-stereo room: convolvers 0 left to left, 1 left to
// right, 2 right to left, 3 right to right, all of one block. Gives
// out_left = left * h_ll + right * h_rl and out_right = left * h_lr + right * h_rr
// with one inverse transform per output. Late stages run only when all four
// have one; their work is done at the late block's end.
void process_room_2x2(std::span<Convolver, 4> c, std::span<const float> left, std::span<const float> right,
                      std::span<float> out_left, std::span<float> out_right) noexcept;

// Block mode of two convolvers that have been fed the same input since they
// were built (the piano body's left and right): the input is transformed
// once and both responses are multiplied with that one spectrum delay line,
// each product and sum as in `process`, so each output is the bits its own
// `process` would give, and the right convolver is left as its own
// `process` would leave it (its spectrum is copied, not transformed). Pairs
// that differ in block, partitions or state, or have a late stage, run as
// two `process` calls.
//
// Given a spread, the products are shared out in fixed ranges of bins, each
// bin summed over the partitions in the same order, so the bits are the
// same whichever threads take the ranges.
void process_same_input(Convolver& left, Convolver& right, std::span<const float> input, std::span<float> out_left,
                        std::span<float> out_right, const Spread* spread = nullptr) noexcept;

}  // namespace orvane_core::rooms
