#pragma once
// The excitation of one singer for one control step, sample by sample: the
// members' glottal pulses summed, the source anti-alias low-pass, loudness
// compensation and grit, the breath, smoke, rasp and aspiration noises, the
// air cut and the frication noise. The control step works out the values it
// reads (`Excite`); the filter states it carries live in the singer's
// synthesis record between steps (`ExciteState`).
#include <array>
#include <cstddef>
#include <cstdint>

#include "base/rng.hpp"
#include "stream/singer.hpp"
#include "stream/source.hpp"

namespace orvane_core::stream::voices {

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
  float breath_excess = 0, asp_corner = 0, fric_corner = 0, bright_gain = 1;
  std::array<float, 5> aa{}, cut_prev{}, cut_now{};
  bool fricating = false, air_on = false;
  bool noise = false;  // any noise is heard in the step: it is drawn
};

// The filter and noise states the loop carries from step to step.
struct ExciteState {
  float aa0, aa1, n_lp, bp0, bp1, asp_lp, fric_hp, sm0, sm1, ac0, ac1;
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

}  // namespace orvane_core::stream::voices
