#pragma once
// What the synthesis keeps of one singer between control steps: the smoothed
// loudness and effort, the formant targets and which of them have settled,
// the segment amounts of the source, the excitation's noise and filter
// states, and the last source shape asked for. A fresh record (`started`
// false) takes its start values at the singer's first control step: every
// smoothed value equal to its target, the formants at the first vowel's.
#include <array>
#include <cstdint>

#include "voices/plan/voice_tables.hpp"

namespace orvane_core::voices {

// The filter and noise states the excitation carries from step to step: the
// source anti-alias low-pass (direct form I: its last two inputs and
// outputs), the noise smoothers (low-pass, two band smoothers), the
// aspiration low-pass, the frication high-pass, the smoke's two stages and
// the air cut filter.
struct ExciteState {
  float aa_x1 = 0, aa_x2 = 0, aa_y1 = 0, aa_y2 = 0;
  float n_lp = 0, bp0 = 0, bp1 = 0, asp_lp = 0, fric_hp = 0, sm0 = 0, sm1 = 0, ac0 = 0, ac1 = 0;
  float rasp_lp = 0;  // the rasp's slow noise
};

struct SynthState {
  bool started = false;
  std::uint32_t steps = 0;  // control steps run

  // Smoothed values and the targets they follow (the targets of loudness,
  // effort, intensity and evening are the singer's own fields).
  float loud_now = 0.0f;
  float effort_now = 0.0f;
  float intensity_now = 0.0f;
  float even_now = 1.0f;
  float intensity_seen = -1.0f;  // intensity_now when the vowel was last applied
  float loudness_gain_now = 1.0f, loudness_gain = 1.0f;
  float noise_gain_now = 1.0f, noise_gain = 1.0f;
  float air_db_now = 0.0f, air_db = 0.0f;

  // The applied segment's vowel (as this singer sings it) and the formant
  // targets of the step; formants whose smoothing reached the target are
  // marked settled and skip the power until the target moves.
  FormantSet vowel{};
  std::array<float, 5> target_freq{}, target_bw{};
  std::uint16_t settled = 0;      // bit i: frequency i, bit 5 + i: bandwidth i
  std::array<float, 3> wander{};  // slow random walks of F1..F3 (fractions)

  // Segment amounts of the source and the parallel branch.
  float voicing = 0.0f;
  float frication = 0.0f;
  float aspiration = 0.0f;
  std::array<float, 4> par_amount{};
  float low_amount = 0.0f;
  float bypass_amount = 0.0f;
  float low_freq = -1.0f, low_bw = -1.0f;  // the low resonator's segment values
  float low_norm = 0.0f;                   // its peak normalisation
  std::array<float, 2> low_feedback{};
  std::uint32_t fric_hold = 0;  // frames the parallel bank keeps running

  // The heard time before which the channel's lung surely stays at 0.25 or
  // more, so that no breath can be due, and the lung it was worked out for.
  std::uint64_t lung_full_until = 0;
  std::uint64_t lung_at_seen = 0;
  float lung_seen = -1.0f, lung_use_seen = -1.0f, lung_gap_seen = -1.0f;

  float flip_time = -1.0f;  // seconds into a running pitch flip, -1 = none
  float f0 = 0.0f;          // the singer's pitch of the step (Hz)
  float vib_amp = 1.0f;     // the first member's vibrato amplitude

  // Equalisers: the boost the voice passes in the formant bank, and the
  // matching cut of the aspiration (this step's and the previous step's, the
  // cut's coefficients glide between them).
  std::array<float, 5> air_boost{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  std::array<float, 5> air_cut{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  std::array<float, 5> air_cut_prev{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};

  // The source shape of the last `lf_params` call and what it was asked for.
  float lf_oq = 0.6f, lf_rk = 0.3f, lf_fa = 1000.0f;
  float lf_f0 = -1.0f, lf_effort = -1.0f, lf_intensity = -1.0f;

  // Excitation noise and filter states.
  ExciteState source{};
};

}  // namespace orvane_core::voices
