#pragma once
// Every partial of the piano is a decaying complex phasor: z times a step
// w = r e^(i omega) once per sample, its imaginary part the sample. The
// phasor is kept in f64; a block is drawn from it in f32 time lanes
// (lanes.hpp) restarted each block from the exact phasor, so the f32 rounding
// of one block never reaches the next, and the phasor moves on by the f64
// power w^n. An oscillator caches the powers of its last step, so a steady
// step costs no complex power per block.
//
// Everything here adds into caller-owned f32 buffers, never allocates and
// never throws; a buffer shorter than the frames asked for stops the program.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <span>
#include <type_traits>
#include <utility>

#include "base/partial.hpp"
#include "frame/engine.hpp"
#include "piano/engine/lanes.hpp"

namespace orvane_core::piano::engine {

// Room for a few values of a type whose members have default values, each
// made in place when it is filled: the per-call arrays of the group loops,
// which would otherwise first write every default only to overwrite it.
template <class T, std::size_t N>
class LocalArray {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  LocalArray() noexcept {}  // leaves the bytes as they are
  template <class... Args>
  T& make(std::size_t i, Args&&... args) noexcept {
    return *std::construct_at(reinterpret_cast<T*>(bytes_) + i, std::forward<Args>(args)...);
  }
  T* data() noexcept { return std::launder(reinterpret_cast<T*>(bytes_)); }
  const T* data() const noexcept { return std::launder(reinterpret_cast<const T*>(bytes_)); }
  T& operator[](std::size_t i) noexcept { return data()[i]; }
  const T& operator[](std::size_t i) const noexcept { return data()[i]; }

 private:
  alignas(T) std::byte bytes_[N * sizeof(T)];
};

// A complex f64 with the plain product (a + bi)(c + di) = (ac - bd) + (ad + bc)i,
// the same operations wherever it is taken.
struct C64 {
  double re = 0.0;
  double im = 0.0;

  friend constexpr C64 operator*(C64 a, C64 b) noexcept {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
  }
  friend constexpr C64 operator*(C64 a, double s) noexcept { return {a.re * s, a.im * s}; }
  friend constexpr C64 operator+(C64 a, C64 b) noexcept { return {a.re + b.re, a.im + b.im}; }
  constexpr double norm() const noexcept { return re * re + im * im; }
  friend constexpr bool operator==(const C64&, const C64&) = default;
};

// w^n by square-and-multiply over the bits of n, lowest first; n = 0 gives 1.
C64 power(C64 w, std::uint64_t n) noexcept;

// Equal to the bit (a NaN equals a NaN of the same bits, -0 is not 0).
inline bool same_bits(C64 a, C64 b) noexcept {
  return std::bit_cast<std::uint64_t>(a.re) == std::bit_cast<std::uint64_t>(b.re) &&
         std::bit_cast<std::uint64_t>(a.im) == std::bit_cast<std::uint64_t>(b.im);
}

// The last step an oscillator used, its 8th and its n-th power, and its
// power for a whole block: events split blocks, and the block after a split
// one finds w^kBlock here instead of making it again. Empty until first used
// (a NaN step never equals one).
struct StepCache {
  static constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();
  C64 step{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
  C64 pow8;
  C64 pown;
  std::uint64_t n = kNone;
  C64 pow_block;            // power(step, kBlock) when block_made
  bool block_made = false;  // pow_block belongs to the step

  struct Powers {
    C64 pow8;
    C64 pown;
  };
  // The powers of w for a block of n: w^8 by three squarings when the step
  // changed (to the bit), w^n by square-and-multiply unless step and n are
  // the ones cached or n is a whole block whose power is kept.
  Powers powers(C64 w, std::uint64_t n_now) noexcept;
  // True when the cache holds step w and its n-th power (taking that from
  // pow_block when n is a whole block).
  bool holds(C64 w, std::uint64_t n_now) noexcept { return same_bits(w, step) && take(n_now); }
  // Caches w with its powers for n, keeping a whole block's power beside
  // the last n's while the step stays.
  void fill(C64 w, C64 w8, C64 wn, std::uint64_t n_now) noexcept {
    if (!same_bits(w, step)) block_made = false;
    step = w;
    pow8 = w8;
    pown = wn;
    n = n_now;
    keep();
  }

 private:
  // True when pown already holds w^n for the cached step (taking it from
  // pow_block when that is the one); the step must be the cached one.
  bool take(std::uint64_t n_now) noexcept {
    if (n_now == n) return true;
    if (n_now != kBlock || !block_made) return false;
    pown = pow_block;
    n = n_now;
    return true;
  }
  // Keeps pown for n as the block power when n is a whole block.
  void keep() noexcept {
    if (n == kBlock) {
      pow_block = pown;
      block_made = true;
    }
  }
};

// Where a stereo voice's oscillator goes: hard left (no right gains), hard
// right (no left and no quadrature gain), or general.
enum class Pan : std::uint8_t { general, hard_left, hard_right };

struct Osc {
  C64 z;                 // the phasor; Im(z) is the next sample before gains
  C64 free_step;         // e^(-d1/rate) e^(i omega), omega = 2 pi f / rate
  C64 damped_step;       // e^(-(d1 + d2)/rate) e^(i omega)
  double damping = 0.0;  // -d2 / rate: exponent per unit of damper depth
  float right_im = 1.0F;
  float right_re = 0.0F;
  StepCache cache;
  double cached_depth = std::numeric_limits<double>::quiet_NaN();  // NaN: none yet
  C64 depth_step;                                                  // free_step e^(depth damping)
  float left = 1.0F;
  float less = 0.0F;          // level of the mono send (add_less); 0: none
  std::uint8_t strand = 255;  // 0 to 19, or 255 for none

  static constexpr std::uint8_t kNoStrand = 255;

  // The oscillator of a partial (f, a, d1, d2 = damping, phi) at `rate`:
  // z = a e^(i phi), caches empty.
  static Osc of(const Partial& p, double rate, Gains g, float less = 0.0F, std::uint8_t strand = kNoStrand) noexcept;
  // The same from what `of` works out of p: the turn per sample
  // (cos omega, sin omega), the free and damped radii e^(-d1/rate) and
  // e^(-(d1 + d2)/rate), and the unit phasor (cos phi, sin phi).
  static Osc of_parts(const Partial& p, C64 turn, double free_r, double damped_r, C64 unit, double rate,
                      Gains g) noexcept;

  Gains gains() const noexcept { return {left, right_im, right_re}; }
  // Inline: asked of every oscillator every segment.
  Pan pan() const noexcept {
    if (right_im == 0.0F && right_re == 0.0F) return Pan::hard_left;
    if (left == 0.0F && right_re == 0.0F) return Pan::hard_right;
    return Pan::general;
  }
  // The step at damper depth d: free at d <= 0, fully damped at d >= 1,
  // otherwise free_step x e^(d x damping), cached by d. The ends inline:
  // asked of every partial and bank item every segment.
  C64 step_at(double d) noexcept {
    if (d <= 0.0) return free_step;
    if (d >= 1.0) return damped_step;
    return step_between(d);
  }

 private:
  C64 step_between(double d) noexcept;
};

// The step caches of up to kMonoGroupPair oscillators filled for their
// steps and n, a kGroup at a time, as StepCache::powers fills each (the same
// powers, to the bit); a kGroup whose caches all hold theirs is left alone.
void group_powers(std::span<Osc* const> oscs, std::span<const C64> steps, std::uint64_t n,
                  const LaneKernels& k = lane_kernels()) noexcept;

// buffer[i] += Im(z w^i) for i < n; returns z w^n from the given n-th power.
C64 add_osc(C64 z, C64 w, C64 w8, C64 wn, std::span<float> out, std::size_t n,
            const LaneKernels& k = lane_kernels()) noexcept;

// left[i] += g.left Im(z w^i); right[i] += g.right_im Im + g.right_re Re.
C64 add_osc_stereo(C64 z, C64 w, C64 w8, C64 wn, Gains g, std::span<float> left, std::span<float> right, std::size_t n,
                   const LaneKernels& k = lane_kernels()) noexcept;

// One side of add_osc_pair; `gain` (n values, or empty) multiplies each sample.
struct PairOsc {
  C64 z, w, w8, wn;
  Gains gains;
  std::span<const float> gain;
};

// Both oscillators in one lane loop, each as add_osc_stereo (stereo) or
// add_osc (mono) would add it, times its gain row when it has one; a's
// samples go in before b's, so the sums equal rendering a, then b. Returns
// both new phasors.
std::pair<C64, C64> add_osc_pair(const PairOsc& a, const PairOsc& b, bool stereo, std::span<float> left,
                                 std::span<float> right, std::size_t n, const LaneKernels& k = lane_kernels()) noexcept;

// Two groups' worth of oscillators, which add_osc_group starts together:
// their f64 lane set-ups are independent chains that overlap.
inline constexpr std::size_t kGroupPair = 2 * kGroup;
// Two mono loops' worth (lanes.hpp), which a mono add_osc_group takes.
inline constexpr std::size_t kMonoGroupPair = 2 * kGroupMono;
// The most of one pan class the voices gather: mono ones go to mono loops.
inline constexpr std::size_t group_most(bool mono) noexcept { return mono ? kMonoGroupPair : kGroupPair; }

// Up to kGroupPair oscillators (kMonoGroupPair mono), each as add_osc_pair
// adds its sides, in the order given: the sums equal rendering them one
// after another. The lanes of all are started first, then the lane loops
// take them: stereo a kGroup at a time, mono in one loop up to kGroupMono
// and in two near-equal halves beyond. Their new phasors go to z (one per
// oscillator).
void add_osc_group(std::span<const PairOsc> oscs, bool stereo, std::span<float> left, std::span<float> right,
                   std::size_t n, std::span<C64> z, const LaneKernels& k = lane_kernels()) noexcept;

// One oscillator with a per-sample gain row (n values): mono left += Im x g;
// stereo left += (left Im) x g, right += (right_im Im + right_re Re) x g.
C64 add_osc_land(C64 z, C64 w, C64 w8, C64 wn, bool stereo, Gains g, std::span<const float> gain, std::span<float> left,
                 std::span<float> right, std::size_t n, const LaneKernels& k = lane_kernels()) noexcept;

// A voice's four render buffers: its mix (left or mono, right) and the two
// buffers of the hard-panned oscillators, which the voice adds with sqrt(2).
struct MixBuffers {
  std::span<float> mix_left, mix_right, hard_left, hard_right;
};

// Renders an oscillator with step w for n frames and moves its phasor on:
// mono into mix_left; stereo by its pan class, hard left and hard right
// unscaled into their buffers, general with its gains into the mix.
void run_osc(Osc& o, C64 w, bool stereo, const MixBuffers& out, std::size_t n,
             const LaneKernels& k = lane_kernels()) noexcept;

// Up to group_most oscillators of one pan class (stereo) at once, with
// their steps, as run_osc of each in the order given; mono or hard-panned
// ones may be up to kMonoGroupPair.
void run_osc_group(std::span<Osc* const> oscs, std::span<const C64> steps, bool stereo, const MixBuffers& out,
                   std::size_t n, const LaneKernels& k = lane_kernels()) noexcept;

// z k, the phasor whose imaginary part add_less adds (k as there).
C64 less_phasor(const Osc& o, bool stereo) noexcept;

// The oscillator's mono send at `less` into out, from its current phasor,
// which it leaves as it is: Im(z k w^i) with k = (g + i f) x less, where mono
// g = 1, f = 0; general g = (right_im + left)/2, f = right_re/2; hard-panned
// g = 1/sqrt(2), f = 0.
void add_less(Osc& o, C64 w, bool stereo, std::span<float> out, std::size_t n,
              const LaneKernels& k = lane_kernels()) noexcept;

}  // namespace orvane_core::piano::engine
