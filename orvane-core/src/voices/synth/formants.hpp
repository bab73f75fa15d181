#pragma once
// The formant bank of the singing voices: the second phase of a render call.
// Each singer's three excitation signals become its sung sound, added panned
// into the block outputs:
//
//   voiced (+ aspiration) -> nasal pole -> nasal zero -> F1..F5 cascade
//                         -> air equaliser (boost)          --+
//   air noise x w + voiced x top gain                          +-> x amp --+
//             -> two one-pole high-passes at 3.4 kHz           |           |
//             -> two fixed resonators, R1 + 0.7 R2          --+           |
//   frication -> parallel resonators F2..F5 and a low one  ----------------+-> pan
//
// The two fixed resonators (at about 4.9 and 6.8 kHz for men, higher for
// women) carry the voiced sound on above the fifth formant, where a real
// tract has further formants and the five-pole cascade alone leaves nothing;
// the air noise takes the same path.
//
// Coefficients come from one ControlFrame per singer and 16-frame control
// step and glide linearly across the step; a group of two to eight singers is
// run in the eight f32 lanes of AVX2 registers (`mouths_avx2`), with a scalar
// twin that gives the same samples bit for bit. Every product is rounded
// before it is added (no fused multiply-add anywhere), so the forms agree.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane_core::voices {

// Frames of a whole control step; control frames per singer and block (64
// whole steps of a 1024-frame block plus one for a stretch that starts
// mid-step).
inline constexpr std::size_t kStep = 16;
inline constexpr std::size_t kStepsPerBlock = 65;
// Samples of one singer's slice in each signal list.
inline constexpr std::size_t kLaneFrames = 1024;
// How far apart the singers' slices lie: a little more than a slice, so that
// the eight slices one pass reads are not exactly 4 KiB apart (those loads
// would all fall in one cache set and alias one another's addresses).
inline constexpr std::size_t kLaneStride = kLaneFrames + 16;
// Singers one eight-lane pass takes.
inline constexpr std::size_t kLanes = 8;

// The coefficients and gains of one singer for one control step, written by
// the control phase and read by the formant bank. Resonators are in the
// y = a x + b y1 + c y2 form; `formants`, `nasal_pole`, `nasal_zero`, `amp`
// and `air_eq` are the values reached at the step's last frame, the rest hold
// for the whole step.
struct ControlFrame {
  std::array<std::array<float, 3>, 5> formants{};      // cascade F1..F5 (a, b, c)
  std::array<float, 3> nasal_pole{};                   // (a, b, c)
  std::array<float, 3> nasal_zero{};                   // anti-resonator (a', b', c') on the pole's outputs
  float amp = 0.0f;                                    // voiced amplitude
  std::array<float, 2> pan{};                          // left, right gains
  std::array<float, 4> par_gain{};                     // parallel gains of formants 2..5
  std::array<std::array<float, 2>, 4> par_feedback{};  // their (b, c)
  float low_gain = 0.0f;                               // the low parallel resonator
  std::array<float, 2> low_feedback{};
  float bypass = 0.0f;            // smoothed frication subtracted in the parallel bank
  std::array<float, 5> air_eq{};  // boost biquad b0, b1, b2, a1, a2 (divided by a0)
  float top = 0.0f;               // the voiced sample's gain into the top branch
  std::uint8_t nasal_on = 0;      // run the nasal zero
  std::uint8_t parallel_on = 0;   // run the parallel frication bank
  std::uint8_t silent = 0;        // add nothing of the frication branch

  friend bool operator==(const ControlFrame&, const ControlFrame&) = default;
};

// What the bank keeps of one singer between calls: the coefficients the last
// step ended with (the start of the next glide) and every filter state. A
// fresh state (`fresh()`) starts its first step at that step's targets.
struct MouthState {
  std::array<std::array<float, 3>, 5> formant_coef{};  // current cascade (a, b, c); NaN a1 = never set
  std::array<std::array<float, 2>, 5> formant_y{};     // (y1, y2)
  std::array<float, 3> pole_coef{};
  std::array<float, 3> zero_coef{};
  std::array<float, 2> pole_y{};        // the pole's last two outputs, the zero's inputs
  std::array<float, 5> air_eq_coef{};   // the air equaliser's coefficients the last step ended with
  std::array<float, 2> air_eq_state{};  // transposed direct form II (s1, s2)
  float last_amp = 0.0f;
  std::array<float, 2> air_lp{};                        // the two 3.4 kHz shelf states
  std::array<std::array<float, 3>, 2> air_reso_coef{};  // fixed per singer (`set_air`)
  std::array<std::array<float, 2>, 2> air_reso_y{};
  float par_lp = 0.0f;                          // smoothed frication input
  std::array<std::array<float, 2>, 5> par_y{};  // parallel F2..F5, then the low resonator
  std::array<float, 4> par_smooth{};            // four one-pole output stages
  float top_gain = 0.0f;                        // the top branch's level against the cascade's (`set_air`)

  MouthState() noexcept { formant_coef[0][0] = kUnset; }

  // True until the first step has set the coefficients.
  bool fresh() const noexcept { return formant_coef[0][0] != formant_coef[0][0]; }
  // The two top resonators, at 4900 Hz and 6800 Hz times the voice's formant
  // scale with a bandwidth of 1400 Hz times the scale, each at most 0.45 rate,
  // and the top branch's level against the cascade's where they meet (the
  // control phase turns it into each step's `ControlFrame::top`).
  void set_air(float formant_scale, float rate, float top = 0.0f) noexcept;
  // Every cascade and nasal state finite.
  bool finite() const noexcept;
  // Clears the cascade resonators (coefficients and states), so a singer
  // whose filters ran away falls silent.
  void clear_formants() noexcept;

 private:
  static constexpr float kUnset = __builtin_nanf("");
};

// The per-call values the bank needs besides the singers' own.
struct BankCall {
  std::span<const float> voiced;           // lane g's sample t at g * kLaneStride + t
  std::span<const float> frication;        // the same layout
  std::span<const float> air;              // the same layout; not read when air_weight is 0
  std::span<const ControlFrame> controls;  // singer s, step j at s * kStepsPerBlock + j
  std::size_t position = 0;                // singer index of lane 0 (its frames' row)
  std::size_t first = 0;                   // the stretch [first, end) of the block
  std::size_t end = 0;
  float shelf_pole = 0.0f;    // exp(-2 pi 3400 / rate)
  float air_weight = 0.0f;    // 0.85 x the engine's air setting (the air list is read only when it is not 0)
  float parallel_mix = 0.0f;  // how much of the frication's top is heard (the air setting; more in lyrics)
  std::span<float> left;
  std::span<float> right;
};

// The shelf pole for a sample rate.
float shelf_pole(double rate) noexcept;

// One singer through the bank (lane 0 of `call`): the AVX2 form where the
// processor has it (one check per process), else the scalar form.
void mouth_one(MouthState& mouth, const BankCall& call) noexcept;
// The scalar form, frame by frame.
void mouth_one_scalar(MouthState& mouth, const BankCall& call) noexcept;
// The same singer with its cascade run as a wavefront in AVX2 lanes; only on
// processors with AVX2. Same samples and states as `mouth_one_scalar`.
void mouth_one_avx2(MouthState& mouth, const BankCall& call) noexcept;
// A group of one to eight singers, lane g being mouths[g]; the scalar form,
// lane by lane.
void mouths_scalar(std::span<MouthState* const> mouths, const BankCall& call) noexcept;
// The same group in AVX2 lanes; only on processors with AVX2. Same samples as
// `mouths_scalar`.
void mouths_avx2(std::span<MouthState* const> mouths, const BankCall& call) noexcept;
// Chooses the AVX2 form where the processor has it (one check per process)
// for groups of two or more, and the single form for one.
void mouths(std::span<MouthState* const> mouths, const BankCall& call) noexcept;

// The formant bank's kernels: one singer, and a group of one to eight in
// lanes. The AVX2 forms give the scalar forms' bits.
struct FormantKernels {
  void (*mouth_one)(MouthState& mouth, const BankCall& call) noexcept;
  void (*mouths)(std::span<MouthState* const> mouths, const BankCall& call) noexcept;
};
inline constexpr FormantKernels kFormantScalar{mouth_one_scalar, mouths_scalar};
inline constexpr FormantKernels kFormantAvx2{mouth_one_avx2, mouths_avx2};
// The table this process runs, chosen on first use.
const FormantKernels& formant_kernels() noexcept;

}  // namespace orvane_core::voices
