#pragma once
// The excitation of one singer for one control step, sample by sample: the
// members' glottal pulses summed, the source anti-alias low-pass, loudness
// compensation and grit, the breath, smoke, rasp and aspiration noises, the
// air cut and the frication noise. The control step works out the values it
// reads (`Excite`, kept with the members' values as an `ExciteJob` per
// singer and step); the filter states it carries live in the singer's
// synthesis record between steps (`ExciteState`).
//
// A render call runs the singers' control steps first and their excitation
// after, so that eight singers can be excited in lock step (AVX2 lanes where
// the processor has them), each lane stepping its singer's members in order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/rng.hpp"
#include "voices/synth/singer.hpp"
#include "voices/synth/source.hpp"

namespace orvane_core::voices {

// One sounding member's values for the step.
struct MemberStep {
  bool sounding = false;
  float f0 = 0.0f;
  float vib_amp = 1.0f;
};

// Draws a uniform in [-1, 1) from a member stream.
inline float noise_draw(std::uint64_t& state) noexcept {
  state += SplitMix64::kIncrement;
  const std::uint64_t z = SplitMix64::mix(state);
  return static_cast<float>(static_cast<double>(z >> 11) * (2.0 / 9007199254740992.0) - 1.0);
}

// What one control step's sample loop reads.
struct Excite {
  std::size_t s0 = 0, n = 0, lead = kMaxMembers, n_members = 1;
  float voicing = 0, lg = 1, grit = 0, amp = 0, level_product = 0, fric_factor = 0;
  float breath_k = 0, smoke_k = 0, rasp_level = 0, asp_k = 0, air_k = 0, steady_k = 0;
  // The pulsed turbulence of a sung word's top (0 but in a soloist's
  // lyrics): the noise above about 4 kHz with the breath's pulse envelope.
  float top_k = 0;
  // The aspiration noise's own gain before its low pass (0 but in lyrics,
  // where the aspiration is that noise above the corner: `asp_k` is then its
  // negative).
  float asp_k_in = 0;
  float breath_excess = 0, asp_corner = 0, fric_corner = 0, bright_gain = 1;
  std::array<float, 5> aa{}, cut_prev{}, cut_now{};
  bool fricating = false, air_on = false;
  bool noise = false;  // any noise is heard in the step: it is drawn
};

// The singer's members and their values for the step.
struct ExciteMembers {
  Member* mem;
  const MemberStep* ms;
  const CycleSettings* cs;
  const float* weight;
};

// Writes the step's frames [in.s0, in.s0 + in.n) of the three signals: the
// voiced excitation with its aspiration, the frication noise (-0 where there
// is none) and, when the air branch is on, the air noise. Chooses the loop
// made for the case: one sounding member or several, noise drawn or not, an
// air cut that holds still across the step or glides.
void excite_step(const Excite& in, ExciteState& io, const ExciteMembers& members, float* voiced, float* fric,
                 float* airs) noexcept;
// The same with its loop in AVX2's encoding (true) or plain code, the same
// samples either way (excite_step takes the form the processor runs).
// Exposed for the tests.
void excite_step(const Excite& in, ExciteState& io, const ExciteMembers& members, float* voiced, float* fric,
                 float* airs, bool avx2) noexcept;

// One singer's step as its control step left it for the excitation.
struct ExciteJob {
  Excite in;
  std::array<MemberStep, kMaxMembers> ms{};
  std::array<CycleSettings, kMaxMembers> cs{};
  std::array<float, kMaxMembers> weight{};
};

// Readies the sounding members for the step: a member's first cycle is made,
// and a running cycle whose increment moved by more than 1e-6 is retuned.
void prepare_members(Member* members, const ExciteJob& job) noexcept;

// One singer of an excitation pass: its members, states, its jobs (one per
// step of the stretch) and its three signal lists (the whole block's).
struct ExciteSinger {
  Member* members = nullptr;
  ExciteState* state = nullptr;
  const ExciteJob* jobs = nullptr;
  float* voiced = nullptr;
  float* fric = nullptr;
  float* airs = nullptr;
};

// Runs `steps` steps of up to eight singers' excitation, step by step: each
// singer's members are readied at the step's start, then the singers whose
// step sounds a member and has no grit (the air branch only with noise) run
// together in AVX2 lanes, the others one by one through `excite_step`'s AVX2
// form. The result equals each singer run alone (`excite_alone`), sample for
// sample and bit for bit. `lanes` false runs them all one by one in the
// scalar forms.
void excite_group(std::span<const ExciteSinger> group, std::size_t steps, bool lanes) noexcept;

// One singer's steps, one by one (a stretch of its lead member's pulse alone
// runs on from step to step without being put down; the same samples as
// `excite_step` step by step).
void excite_alone(const ExciteSinger& singer, std::size_t steps) noexcept;
// The same in AVX2's encoding (true) or plain code. Exposed for the tests.
void excite_alone(const ExciteSinger& singer, std::size_t steps, bool avx2) noexcept;

// The lanes' kernel for one step, in AVX2 (true) or lane by lane in scalar
// code: `live` marks the lanes that take part, each a step the lanes can take
// with its members readied (the others are left untouched). Exposed for the
// tests.
void excite_lanes(std::span<const ExciteSinger> group, std::size_t step, std::uint32_t live, bool avx2) noexcept;

inline constexpr std::size_t kExciteLanes = 8;

// The excitation's kernels, each form named for its instruction set: a
// step, one singer's steps, a lane step and a group's steps (the scalar
// group runs its singers one by one). The AVX2 forms give the scalar forms'
// bits.
void excite_step_scalar(const Excite& in, ExciteState& io, const ExciteMembers& members, float* voiced, float* fric,
                        float* airs) noexcept;
void excite_step_avx2(const Excite& in, ExciteState& io, const ExciteMembers& members, float* voiced, float* fric,
                      float* airs) noexcept;
void excite_alone_scalar(const ExciteSinger& singer, std::size_t steps) noexcept;
void excite_alone_avx2(const ExciteSinger& singer, std::size_t steps) noexcept;
void excite_lanes_scalar(std::span<const ExciteSinger> group, std::size_t step, std::uint32_t live) noexcept;
void excite_lanes_avx2(std::span<const ExciteSinger> group, std::size_t step, std::uint32_t live) noexcept;
void excite_group_scalar(std::span<const ExciteSinger> group, std::size_t steps) noexcept;
void excite_group_avx2(std::span<const ExciteSinger> group, std::size_t steps) noexcept;

struct ExciteKernels {
  void (*step)(const Excite& in, ExciteState& io, const ExciteMembers& members, float* voiced, float* fric,
               float* airs) noexcept;
  void (*alone)(const ExciteSinger& singer, std::size_t steps) noexcept;
  void (*lanes)(std::span<const ExciteSinger> group, std::size_t step, std::uint32_t live) noexcept;
  void (*group)(std::span<const ExciteSinger> group, std::size_t steps) noexcept;
};
inline constexpr ExciteKernels kExciteScalar{excite_step_scalar, excite_alone_scalar, excite_lanes_scalar,
                                             excite_group_scalar};
inline constexpr ExciteKernels kExciteAvx2{excite_step_avx2, excite_alone_avx2, excite_lanes_avx2, excite_group_avx2};
// The table this process runs, chosen on first use.
const ExciteKernels& excite_kernels() noexcept;

}  // namespace orvane_core::voices
