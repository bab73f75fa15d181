#pragma once
// A singer's control steps: the first phase of a render call. Per 16-frame
// step the singer's state moves on (clocks, a breath or a further syllable,
// segments, pitch and vibrato, loudness, the vowel and its formants with
// their smoothing, the envelope, the source settings) and one control frame
// for the formant bank and one excitation job for the source are written.
//
// Everything here runs on the engine's thread inside a render call and
// allocates nothing.
#include <array>
#include <cstddef>
#include <cstdint>

#include "voices/plan/singers.hpp"
#include "voices/plan/voice_values.hpp"
#include "voices/synth/chorus.hpp"
#include "voices/synth/control_lanes.hpp"
#include "voices/synth/excite.hpp"
#include "voices/synth/formants.hpp"

namespace orvane_core::voices {

// The smoothing and fall coefficients of one control step of d seconds.
struct StepCoefs {
  float d = 0.0f;
  float c015 = 0, c002 = 0, c0035 = 0, c008 = 0, c006 = 0;
  float glide = 0, cons = 0, cv = 0, voice_fall = 0, attack = 0;
  float scoop = 0;  // e(0.065)
  float drift1 = 0, drift2 = 0, drift1x4 = 0, drift2x4 = 0;
  float sigma1 = 0, sigma2 = 0, sigma1x4 = 0, sigma2x4 = 0;  // the drift walks' step sizes
  float release_fall = 0, short_release_fall = 0, cut_fall = 0;

  void make(float dur, const VoiceValues& values, float cut) noexcept;
};

// What a render call works out once for every singer's steps: constants of
// the voice and the coefficients of a full step and of the stretch's last,
// shorter one.
struct StepConsts {
  float rate = 48000.0f;
  float accent_vib = 1.0f;
  float bright_gain = 1.0f;
  float asp_corner = 0.0f, fric_corner = 0.0f;
  std::array<float, 5> aa{};  // the source anti-alias low-pass (b0, b1, b2, a1, a2)
  std::uint32_t fric_hold = 0;
  bool quiet = false;
  float cut = 0.12f;
  float ceiling = 21600.0f;  // the formants' ceiling, 0.45 rate
  // Settings the steps read, and the leading factors of their products (as
  // locals the steps' stores cannot reach).
  float onset_air = 0.0f;    // min(onset, 1)
  float onset_boost = 0.0f;  // 3 onset
  float var = 0.0f;          // smoke / 2 + jitter
  float smoke_k = 0.0f;      // 0.009 smoke
  float steady_k = 0.0f;     // 0.0024 breath
  float breath = 0.0f, rasp = 0.0f, growl = 0.0f, growl_chaos = 0.0f, fry = 0.0f, grit = 0.0f;
  float breath_excess = 0.0f;
  bool air_on = false;
  StepCoefs full;     // a step of 16 frames
  StepCoefs partial;  // the stretch's last step when it is shorter
  std::size_t steps = 0;
};

// What a solo member's control step works out from the member alone, ahead
// of the step (none of it reads what the step changes): whether the member
// sounds yet, the leading terms of its pitch in cents (vibrato, drift and
// detune), its pitch glide in octaves, its overshoot, its vibrato's
// amplitude factor, and the singer's formant wander, clamped.
struct SoloWalk {
  bool sounding = false;
  float cents_lead = 0.0f, octaves = 0.0f, overshoot = 0.0f, vib_amp = 1.0f;
  float wander[3] = {};
};

// A soloist's member of every step of a render call: a loop of its own,
// where one step's draws, sine and arithmetic overlap the next step's (in
// the step they would wait on each other, and the pitch on them). The AVX2
// form takes the sine inline (the library's bits, see float_math.hpp).
struct SoloWalkCall {
  Member* m = nullptr;
  SynthState* st = nullptr;
  SoloWalk* walks = nullptr;
  const StepCoefs* full = nullptr;
  const StepCoefs* partial = nullptr;
  std::size_t first = 0, end = 0;
  float vt_time = 0.0f;  // the vibrato's clock before the first step
  float vib_start = 0.0f, drift = 0.0f, vib_wander = 0.0f;
  float vib_depth = 0.0f;  // times the accent's vibrato factor
  float bend = 0.0f, growl_pitch = 0.0f;
  bool wander_on = false;
};

// The solo walks of a render call's steps (see SoloWalkCall). The scalar form
// is the reference; the AVX2 form takes the sine inline and gives the same
// bits.
void solo_walks_scalar(const SoloWalkCall& in) noexcept;
void solo_walks_avx2(const SoloWalkCall& in) noexcept;

// The members' source weights of a singer's `steps` steps: the cycle
// increment times the lead's source weight (times a section member's onset
// and vibrato factor). The scalar form is the reference; the AVX2 form takes
// its power inline and gives the same bits.
void weigh_steps_scalar(ExciteJob* jobs, std::size_t steps, std::size_t members, bool solo) noexcept;
void weigh_steps_avx2(ExciteJob* jobs, std::size_t steps, std::size_t members, bool solo) noexcept;

// What a section's members share in a control step once each has glided and
// drawn its drift: the singer's terms of the vibrato, the pitch and the
// onset, worked out once for all of them.
struct SectionPitchCall {
  Member* members = nullptr;                 // the singer's kMaxMembers members
  std::size_t count = 0;                     // those it has, 1..4
  std::array<bool, kMaxMembers> sounding{};  // the members that sound in the step
  MemberStep* out = nullptr;                 // each sounding member's frequency and vibrato amplitude
  float d = 0.0f;                            // the step's seconds
  float vib_wander = 0.0f;
  float vib_depth = 0.0f;  // times the accent's vibrato factor
  float ramp = 0.0f;       // the vibrato's onset ramp
  float fall = 0.0f, glide_cents = 0.0f;
  float intensity_cents = 0.0f;  // 15 x intensity^2
  float bend = 0.0f, growl_pitch = 0.0f, tuning = 440.0f;
  float on_k = 0.0f;  // the members' onset coefficient
};

// The rest of a section's member step for every sounding member: its vibrato
// phase, depth and fast sine, its pitch in cents and the fast 2^x of its
// frequency, its vibrato amplitude and its onset. The scalar form is the
// reference, member by member; the AVX2 form runs the members in lanes and
// gives the same bits.
void section_pitches_scalar(const SectionPitchCall& in) noexcept;
void section_pitches_avx2(const SectionPitchCall& in) noexcept;

// The control steps' own kernels (they also run the control lanes'
// `step_lanes` and `tract_step`).
struct StepKernels {
  void (*solo_walks)(const SoloWalkCall& in) noexcept;
  void (*weigh_steps)(ExciteJob* jobs, std::size_t steps, std::size_t members, bool solo) noexcept;
  void (*section_pitches)(const SectionPitchCall& in) noexcept;
};
inline constexpr StepKernels kStepScalar{solo_walks_scalar, weigh_steps_scalar, section_pitches_scalar};
inline constexpr StepKernels kStepAvx2{solo_walks_avx2, weigh_steps_avx2, section_pitches_avx2};
// The table this process runs, chosen on first use.
const StepKernels& step_kernels() noexcept;

// The constants of a render call over frames [first, end).
StepConsts step_consts(const VoiceValues& values, std::size_t first, std::size_t end) noexcept;

// The exponential of the steps' clock-driven terms, remembered by step: the
// objects of a section, and the notes of a chord, step through a stretch on
// the same clocks, so the next singer's argument at a step is mostly the
// last one's. A remembered value is std::exp's own of the same argument bits
// (the function is pure), so nothing is ever forgotten.
struct ExpMemo {
  std::array<std::uint32_t, kStepsPerBlock> arg{};
  std::array<float, kStepsPerBlock> value{};
  std::array<std::uint8_t, kStepsPerBlock> set{};

  float operator()(std::size_t step, float x) noexcept;
};

// Where one singer's steps of a render call land and what they read beside
// the singer: the block's sample time, the planner (the channels, the
// syllable source and the lookahead), the chorus (a breath lets the whole
// line go), and the singer's control frames and excitation jobs (one per
// step of the stretch).
struct StepCall {
  const VoiceValues& values;
  Planning& planning;
  Chorus& chorus;
  const StepConsts& k;
  std::uint64_t clock = 0;  // sample time of the block's first frame
  std::size_t first = 0, end = 0;
  ControlFrame* frames = nullptr;
  ExciteJob* jobs = nullptr;
  const StepKernels* kernels = &kStepScalar;
  const ControlKernels* lanes = &kControlScalar;
  // The onset boost's and the onset roughness's exponentials (none: worked
  // out each time).
  ExpMemo* onset_exp = nullptr;
  ExpMemo* rough_exp = nullptr;
  // The breath numbers' cache of the singers' group (none: the chorus's).
  // Its answers are the numbers themselves, so which cache serves a singer
  // changes nothing it sings.
  GainCache* gain_cache = nullptr;
};

// Whether no singer can take a breath or sing a syllable within its note
// over frames [first, end) of the block at sample time `clock`: the only
// steps through which one singer's steps reach other singers, the line's
// channel or the syllable source. Errs towards false.
bool singers_apart(const VoiceValues& values, const Planning& planning, const Chorus& chorus, std::uint64_t clock,
                   std::size_t first, std::size_t end) noexcept;

// Steps singer `index` of the chorus over the stretch.
void control_steps(const StepCall& call, std::size_t index) noexcept;

// The lung of a channel at sample time t (the time the listener hears), as
// the breath and patter rules read it.
float lung_at_time(const VoiceValues& values, const ChannelState& channel, std::uint64_t t) noexcept;

// A held singer of a solo line at a control step starting at `frame`: takes
// a breath when the lungs run low, or sings its next syllable within the
// note when its patter time has come.
void breathe_or_patter(const StepCall& call, Singer& singer, std::size_t frame) noexcept;

}  // namespace orvane_core::voices
