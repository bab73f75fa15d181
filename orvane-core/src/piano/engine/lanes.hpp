#pragma once
// The 8-lane loops every piano partial is rendered by. A block of one
// oscillator runs in time lanes: lane j holds the phasor of samples j, j + 8,
// j + 16, ... in f32, and one complex multiply by the eighth power of the step
// moves every lane on by eight samples. Each loop here covers whole groups of
// eight samples only and leaves the lanes rotated past the last group; the
// oscillator code around them (osc.hpp) starts the lanes from an exact f64
// phasor, writes the tail and keeps the phasor in f64.
//
// Every loop has an AVX2 form and a scalar twin of the same signature that
// does the same f32 operations lane by lane in the same order (the build never
// contracts to FMA), so the two give the same bits; the scalar twin is the
// reference. LaneKernels bundles one path's loops; lane_kernels() is the path
// this processor takes, chosen once (ORVANE_NO_AVX2 forces the twins).
#include <cstddef>
#include <cstdint>

namespace orvane_core::piano::engine {

inline constexpr std::size_t kLanes = 8;

// One oscillator's lanes: the real and imaginary parts of samples j + 8k.
struct alignas(32) Lanes {
  float re[kLanes] = {};
  float im[kLanes] = {};
};

// The eighth power of the step, rounded to f32: cos-like and sin-like parts.
struct LaneStep {
  float c8 = 1.0F;
  float s8 = 0.0F;
};

// Channel gains: left gets left x Im, right gets right_im x Im + right_re x Re.
struct Gains {
  float left = 1.0F;
  float right_im = 1.0F;
  float right_re = 0.0F;
};

// One side of a pair loop: its lanes, step, gains and an optional per-sample
// gain row (nullptr: none) that every sample of it is also multiplied by.
struct PairSide {
  Lanes* lanes = nullptr;
  LaneStep step;
  Gains gains;
  const float* gain = nullptr;
};

// Mono: out[8k + j] += Im(lane j), for `groups` groups.
void osc_lanes_scalar(Lanes& l, LaneStep w, float* out, std::size_t groups) noexcept;
void osc_lanes_avx2(Lanes& l, LaneStep w, float* out, std::size_t groups) noexcept;

// Stereo: left += g.left x Im; right += g.right_im x Im + g.right_re x Re.
void osc_lanes_stereo_scalar(Lanes& l, LaneStep w, Gains g, float* left, float* right, std::size_t groups) noexcept;
void osc_lanes_stereo_avx2(Lanes& l, LaneStep w, Gains g, float* left, float* right, std::size_t groups) noexcept;

// Two oscillators into the same buffers, a's sample added before b's, so the
// sums equal rendering a and then b alone. Stereo or mono (gains unused).
void osc_lanes_pair_scalar(const PairSide& a, const PairSide& b, bool stereo, float* left, float* right,
                           std::size_t groups) noexcept;
void osc_lanes_pair_avx2(const PairSide& a, const PairSide& b, bool stereo, float* left, float* right,
                         std::size_t groups) noexcept;

// Up to kGroup oscillators (kGroupMono mono) into the same buffers in one loop, every sample
// taking their shares in side order and each side as the pair loop adds it,
// so the sums equal rendering them one after another. The buffers' running
// sums stay in registers across the sides, and the sides' rotations are
// independent chains that overlap.
inline constexpr std::size_t kGroup = 4;
// A mono side needs only its two lane registers in the loop, so the mono
// loop takes up to six at once (twelve registers, with the running sum and
// the products' temporaries still inside the sixteen; eight would spill):
// more independent rotations a pass than four, whose chains of multiply and
// add otherwise leave the multipliers idle, and one load and store of the
// buffer for all of them.
inline constexpr std::size_t kGroupMono = 6;
void osc_lanes_group_scalar(const PairSide* sides, std::size_t count, bool stereo, float* left, float* right,
                            std::size_t groups) noexcept;
void osc_lanes_group_avx2(const PairSide* sides, std::size_t count, bool stereo, float* left, float* right,
                          std::size_t groups) noexcept;

// One oscillator with a per-sample gain row: mono left += Im x gain; stereo
// left += (g.left x Im) x gain, right += (g.right_im x Im + g.right_re x Re) x gain.
void osc_lanes_land_scalar(Lanes& l, LaneStep w, bool stereo, Gains g, const float* gain, float* left, float* right,
                           std::size_t groups) noexcept;
void osc_lanes_land_avx2(Lanes& l, LaneStep w, bool stereo, Gains g, const float* gain, float* left, float* right,
                         std::size_t groups) noexcept;

// Up to eight gain ramps side by side: ramp j (j < count) runs
// g <- g + c x (target - g) for n samples, writing each new g to rows[j][0..n),
// and leaves its last g in gains[j]. Rows of j >= count are not touched.
void land_gains_scalar(float* gains, const float* targets, float c, float* const* rows, std::size_t count,
                       std::size_t n) noexcept;
void land_gains_avx2(float* gains, const float* targets, float c, float* const* rows, std::size_t count,
                     std::size_t n) noexcept;

// The samples after the last whole group of up to 2 kGroup sides: `count`
// (below kLanes) samples from `from`, lane j of every side's lanes holding
// sample from + j, each side's share as the loops add it, in side order (so
// the sums equal each side's tail in turn). The lanes are only read.
void tails_scalar(const PairSide* sides, std::size_t n_sides, bool stereo, float* left, float* right, std::size_t from,
                  std::size_t count) noexcept;
void tails_avx2(const PairSide* sides, std::size_t n_sides, bool stereo, float* left, float* right, std::size_t from,
                std::size_t count) noexcept;

struct C64;  // osc.hpp

// The f64 set-up of up to 2 kGroup oscillators at once, each exactly as one
// alone (osc.cpp): lane j of oscillator o starts at z[o] w[o]^j, the
// products taken in turn in f64 and only then rounded to f32.
void start_group_scalar(const C64* z, const C64* w, std::size_t count, Lanes* lanes) noexcept;
void start_group_avx2(const C64* z, const C64* w, std::size_t count, Lanes* lanes) noexcept;

// For up to kGroup steps and one n: w^8 by three squarings and w^n by
// square-and-multiply over the bits of n, the same products as osc.cpp's
// power of one step.
void powers_group_scalar(const C64* w, std::uint64_t n, std::size_t count, C64* pow8, C64* pown) noexcept;
void powers_group_avx2(const C64* w, std::uint64_t n, std::size_t count, C64* pow8, C64* pown) noexcept;

struct LaneKernels {
  void (*mono)(Lanes&, LaneStep, float*, std::size_t) noexcept;
  void (*stereo)(Lanes&, LaneStep, Gains, float*, float*, std::size_t) noexcept;
  void (*pair)(const PairSide&, const PairSide&, bool, float*, float*, std::size_t) noexcept;
  void (*land)(Lanes&, LaneStep, bool, Gains, const float*, float*, float*, std::size_t) noexcept;
  void (*land_gains)(float*, const float*, float, float* const*, std::size_t, std::size_t) noexcept;
  void (*group)(const PairSide*, std::size_t, bool, float*, float*, std::size_t) noexcept;
  void (*start_group)(const C64*, const C64*, std::size_t, Lanes*) noexcept;
  void (*powers_group)(const C64*, std::uint64_t, std::size_t, C64*, C64*) noexcept;
  void (*tails)(const PairSide*, std::size_t, bool, float*, float*, std::size_t, std::size_t) noexcept;
};

const LaneKernels& scalar_kernels() noexcept;
// The AVX2 loops; only to be run where has_avx2() holds.
const LaneKernels& avx2_kernels() noexcept;
// The path of this processor, chosen once by has_avx2().
const LaneKernels& lane_kernels() noexcept;

}  // namespace orvane_core::piano::engine
