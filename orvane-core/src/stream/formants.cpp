/*
 * Runs singers through their vocal tract filters and adds the panned results into shared stereo
 * outputs. In each control step a sample passes the nasal pole and zero, five resonators in
 * series, an equaliser, the optional air branch and the amplitude, and is then joined by the
 * frication, either plain or through a parallel bank. `mouths` chooses between `run_one` with its
 * `step_one` loops, which take one singer at a time, and `lanes_avx2`, which takes up to eight
 * together with the same arithmetic in the same order. `MouthState` carries filter memories and
 * the last applied coefficients between steps and calls, so a singer's stretches must be rendered
 * in time order.
 */
#include "stream/formants.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <numbers>
#include <utility>

#include "base/cpu.hpp"
#include "base/panic.hpp"

namespace orvane_core::stream::voices {

namespace {

constexpr float kParLp = 0.55f;     // frication input smoothing
constexpr float kParSmooth = 0.41f;  // the four one-pole output stages
constexpr float kAirR2 = 0.7f;       // second air resonator's share
// Dividing the air weight by this gives the parallel mix: a weight of 0.425 gives about 0.5,
// halfway between the smoothed and the raw sum of the parallel bank.
constexpr float kAirShare = 0.85f;   // air weight per unit of the air setting

// Both forms take the parallel mix from the air weight the same way, so that
// one singer and a lane of eight give the same samples.
float parallel_mix(float air_weight) noexcept { return air_weight / kAirShare; }

// Makes a two-pole resonator whose bandwidth sets the pole radius and whose frequency sets the
// pole angle. Taking a as 1 - b - c gives a gain of 1 at zero frequency. For 4900 Hz, bandwidth
// 1400 Hz and rate 48000 the radius is about 0.912, c about -0.833, b about 1.462 and a about
// 0.370.
void set_reso(std::array<float, 3>& r, float freq, float bw, float rate) noexcept {
  const float radius = std::exp(-std::numbers::pi_v<float> * bw / rate);
  const float c = -(radius * radius);
  const float b = 2.0f * radius * std::cos(2.0f * std::numbers::pi_v<float> * freq / rate);
  r = {1.0f - b - c, b, c};
}

template <std::size_t N>
bool same(const std::array<float, N>& a, const std::array<float, N>& b) noexcept {
  for (std::size_t i = 0; i < N; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// The value of a gliding coefficient at frame i (1..n) of a step: the target
// exactly at the last frame, else held + (target - held)/n x i.
inline float glide(float held, float delta, float fi) noexcept { return held + delta * fi; }

// The list holds kStepsPerBlock frames in a row for each singer, so position 2, lane 1, step 3
// reads index 3 * kStepsPerBlock + 3. Steps count from the start of the stretch, not of the block.
// The first half of the assertion keeps a step from running into the next singer's row.
const ControlFrame& frame_of(const BankCall& call, std::size_t lane, std::size_t step) noexcept {
  const std::size_t at = (call.position + lane) * kStepsPerBlock + step;
  ORVANE_ASSERT(step < kStepsPerBlock && at < call.controls.size(), "control frame outside the list");
  return call.controls[at];
}

// `lanes` must be at least 1, or the subtraction below wraps; the group functions return on an
// empty group before calling this.
void check_call(const BankCall& call, std::size_t lanes) noexcept {
  ORVANE_ASSERT(call.first <= call.end && call.end <= kLaneFrames, "stretch outside the block");
  ORVANE_ASSERT(call.end <= call.left.size() && call.end <= call.right.size(), "output shorter than the stretch");
  // Each singer's signal starts kLaneFrames after the one before, and the last is read only up to
  // `end`. Three singers therefore need 2 * kLaneFrames + end samples.
  const std::size_t need = (lanes - 1) * kLaneFrames + call.end;
  ORVANE_ASSERT(call.voiced.size() >= need && call.frication.size() >= need, "signal list shorter than the group");
  // With a weight of 0 the air list is not read and may be empty.
  ORVANE_ASSERT(call.air_weight == 0.0f || call.air.size() >= need, "air list shorter than the group");
}

// Takes a fresh singer's first coefficients from its first step's targets, so
// nothing glides in from zero.
void start_fresh(MouthState& m, const ControlFrame& f) noexcept {
  // `last_amp` is left alone, so the amplitude still glides from its held value while the filters
  // start on their targets.
  m.formant_coef = f.formants;
  m.pole_coef = f.nasal_pole;
  m.zero_coef = f.nasal_zero;
  m.air_eq_coef = f.air_eq;
}

// The step's coefficients at its start (held), their per-frame increments
// and targets.
struct OneGlide {
  // 15 cascade, 3 pole, 3 zero, 5 equaliser, 1 amplitude and one spare, so
  // that they load in groups of four.
  alignas(16) std::array<float, 28> held;
  // (target - held) / n for each entry: from 0.2 to 0.6 over 4 frames the increment is 0.1, and
  // frame 1 already sits at 0.3.
  alignas(16) std::array<float, 28> delta;
  // Used as it stands at the last frame, so rounding in the increments leaves no jump to the next
  // step, which starts from these values.
  alignas(16) std::array<float, 28> target;
};

// One step of one singer. Moving: some cascade coefficient glides; Others:
// a nasal or equaliser coefficient glides (else they hold still; the
// amplitude always glides); Air: the air branch runs; Par: the parallel bank
// runs. States live in locals for the step.
template <bool Moving, bool Others, bool Air, bool Par>
void step_one(MouthState& m, const ControlFrame& f, const OneGlide& g, const float* voiced, const float* fric,
              const float* air, float* left, float* right, std::size_t s0, std::size_t n, float p, float w,
              float mix) noexcept {
  const float q = 1.0f - p;
  // Starting from the held values means that a group which does not move needs no writes in the
  // loop.
  alignas(16) std::array<float, 28> k = g.held;
  float u1 = m.pole_y[0], u2 = m.pole_y[1];
  std::array<float, 5> y1{}, y2{};
  for (std::size_t j = 0; j < 5; ++j) {
    y1[j] = m.formant_y[j][0];
    y2[j] = m.formant_y[j][1];
  }
  float s1 = m.air_eq_state[0], s2 = m.air_eq_state[1];
  float lp0 = m.air_lp[0], lp1 = m.air_lp[1];
  float ar1[2] = {m.air_reso_y[0][0], m.air_reso_y[1][0]}, ar2[2] = {m.air_reso_y[0][1], m.air_reso_y[1][1]};
  float plp = m.par_lp;
  std::array<float, 5> py1{}, py2{};
  for (std::size_t j = 0; j < 5; ++j) {
    py1[j] = m.par_y[j][0];
    py2[j] = m.par_y[j][1];
  }
  std::array<float, 4> sm = m.par_smooth;
  const bool nasal_on = f.nasal_on != 0;
  const bool loud = f.silent == 0;
  // The amplitude glides in every form of the loop, so it is kept apart from `k`.
  const float amp_held = g.held[26], amp_delta = g.delta[26];

  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t t = s0 + i - 1;
    float amp;
    if (i < n) {
      const float fi = static_cast<float>(i);
      if constexpr (Moving) {
        // Four at a time: the same product and sum as `glide`, lane by lane.
        const __m128 f4 = _mm_set1_ps(fi);
        for (std::size_t j = 0; j < 16; j += 4)
          _mm_store_ps(&k[j], _mm_add_ps(_mm_load_ps(&g.held[j]), _mm_mul_ps(_mm_load_ps(&g.delta[j]), f4)));
        if constexpr (!Others) k[15] = g.held[15];  // the pole's first, which holds still
      }
      if constexpr (Others) {
        // Starts at 15, the pole's first coefficient. When the cascade moves too, the loop above
        // has already written that entry, with the same value.
        for (std::size_t j = 15; j < 26; ++j) k[j] = glide(g.held[j], g.delta[j], fi);
      }
      amp = glide(amp_held, amp_delta, fi);
    } else {
      // The step's last frame sits exactly on the targets.
      if constexpr (Moving || Others) k = g.target;
      amp = g.target[26];
    }

    const float x = voiced[t];
    // The pole runs even when the nasal branch is off, so its memory follows the voice and is up
    // to date when the branch opens.
    const float u = (k[15] * x + k[16] * u1) + k[17] * u2;
    // The zero reads the pole's present and two past outputs and has no memory of its own. It must
    // come before `u1` and `u2` shift.
    float v = nasal_on ? (k[18] * u + k[19] * u1) + k[20] * u2 : x;
    u2 = u1;
    u1 = u;
#pragma GCC unroll 5
    // The resonators are in series: each output is the next one's input within the same frame.
    for (std::size_t j = 0; j < 5; ++j) {
      const float o = (k[3 * j] * v + k[3 * j + 1] * y1[j]) + k[3 * j + 2] * y2[j];
      y2[j] = y1[j];
      y1[j] = o;
      v = o;
    }
    // A biquad in transposed form, with k[21] to k[23] weighting the input and k[24] and k[25] the
    // output. `s1` takes the old `s2`, so it must be updated first.
    float o = k[21] * v + s1;
    s1 = (k[22] * v - k[24] * o) + s2;
    s2 = k[23] * v - k[25] * o;
    if constexpr (Air) {
      const float r = air[t];
      // Subtracting a one-pole low-pass from its input, twice in a row, leaves the high part of
      // the air noise. `p` close to 1 means a low corner.
      lp0 = q * r + p * lp0;
      const float h = r - lp0;
      lp1 = q * h + p * lp1;
      const float h2 = h - lp1;
      float rr[2];
      for (std::size_t j = 0; j < 2; ++j) {
        const auto& c = m.air_reso_coef[j];
        rr[j] = (c[0] * h2 + c[1] * ar1[j]) + c[2] * ar2[j];
        ar2[j] = ar1[j];
        ar1[j] = rr[j];
      }
      // Added ahead of the amplitude, so the air fades with the voice, whereas the frication below
      // is not scaled by `amp`.
      o = o + (rr[0] + kAirR2 * rr[1]) * w;
    }
    float out = amp * o;
    const float fr = fric[t];
    if constexpr (Par) {
      // This smoothed frication feeds only the bypass term; the resonators take the raw sample.
      plp = plp + (fr - plp) * kParLp;
      std::array<float, 5> pr{};
      for (std::size_t j = 0; j < 4; ++j) {
        pr[j] = (f.par_gain[j] * fr + f.par_feedback[j][0] * py1[j]) + f.par_feedback[j][1] * py2[j];
        py2[j] = py1[j];
        py1[j] = pr[j];
      }
      pr[4] = (f.low_gain * fr + f.low_feedback[0] * py1[4]) + f.low_feedback[1] * py2[4];
      py2[4] = py1[4];
      py1[4] = pr[4];
      // Neighbouring resonators enter with opposite signs. The grouping fixes the order of
      // rounding, and `lanes_avx2` must keep the same one.
      const float sum = ((((pr[0] - pr[1]) + pr[2]) - pr[3]) + pr[4]) - f.bypass * plp;
      // Each stage reads the value that the stage before it has just produced, so the four form a
      // chain within one frame.
      sm[0] = sm[0] + (sum - sm[0]) * kParSmooth;
      sm[1] = sm[1] + (sm[0] - sm[1]) * kParSmooth;
      sm[2] = sm[2] + (sm[1] - sm[2]) * kParSmooth;
      sm[3] = sm[3] + (sm[2] - sm[3]) * kParSmooth;
      // A mix of 0 gives the smoothed sum; a mix of 1 gives the unsmoothed one, up to rounding.
      out = out + ((sum - sm[3]) * mix + sm[3]);
    } else {
      // The silent flag mutes only this direct frication. The cascade keeps ringing through `amp`,
      // and the parallel form does not look at the flag.
      if (loud) out = out + fr;
    }
    // Adds to what is there, so singers can share the outputs and the caller decides what they
    // hold beforehand.
    left[t] = left[t] + f.pan[0] * out;
    right[t] = right[t] + f.pan[1] * out;
  }

  // Branches that did not run hand back the values they were loaded with, so their memories stay
  // frozen until they run again.
  m.pole_y = {u1, u2};
  for (std::size_t j = 0; j < 5; ++j) m.formant_y[j] = {y1[j], y2[j]};
  m.air_eq_state = {s1, s2};
  m.air_lp = {lp0, lp1};
  for (std::size_t j = 0; j < 2; ++j) m.air_reso_y[j] = {ar1[j], ar2[j]};
  m.par_lp = plp;
  for (std::size_t j = 0; j < 5; ++j) m.par_y[j] = {py1[j], py2[j]};
  m.par_smooth = sm;
}

using StepFn = void (*)(MouthState&, const ControlFrame&, const OneGlide&, const float*, const float*, const float*,
                        float*, float*, std::size_t, std::size_t, float, float, float) noexcept;

// The bits of the index choose the form: 13 is 8 + 4 + 1, which means a moving cascade, other
// coefficients moving, no air and the parallel bank on. `run_one` builds its index with the same
// bits.
template <std::size_t I>
constexpr StepFn step_fn() {
  return &step_one<(I & 8) != 0, (I & 4) != 0, (I & 2) != 0, (I & 1) != 0>;
}
template <std::size_t... I>
constexpr std::array<StepFn, sizeof...(I)> step_fns(std::index_sequence<I...>) {
  return {step_fn<I>()...};
}
constexpr auto kStepFns = step_fns(std::make_index_sequence<16>{});

// Renders one singer's stretch step by step: gathers held values and targets into one flat list,
// finds which of them differ, and calls the loop made for that case.
void run_one(MouthState& m, const BankCall& call, std::size_t lane) noexcept {
  const float w = call.air_weight;
  const float mix = parallel_mix(w);
  const float* voiced = call.voiced.data() + lane * kLaneFrames;
  const float* fric = call.frication.data() + lane * kLaneFrames;
  // The null pointer also selects the loops without air further down.
  const float* air = w != 0.0f ? call.air.data() + lane * kLaneFrames : nullptr;

  OneGlide g;
  std::size_t step = 0;
  for (std::size_t s0 = call.first; s0 < call.end; s0 += kStep, ++step) {
    // The last step may be short. The glide is then spread over the frames there are, so its
    // targets are still reached on the last one.
    const std::size_t n = std::min(kStep, call.end - s0);
    const ControlFrame& f = frame_of(call, lane, step);
    // Must come before the held values are copied below, or the first glide would start from the
    // unset coefficients.
    if (m.fresh()) start_fresh(m, f);
    const float inv_n = 1.0f / static_cast<float>(n);
    // The offsets 0, 15, 18, 21 and 26 are a layout shared with `step_one` and with the two masks
    // below; a change to one needs a change to all.
    std::memcpy(&g.held[0], m.formant_coef.data(), 15 * sizeof(float));
    std::memcpy(&g.target[0], f.formants.data(), 15 * sizeof(float));
    std::memcpy(&g.held[15], m.pole_coef.data(), 3 * sizeof(float));
    std::memcpy(&g.target[15], f.nasal_pole.data(), 3 * sizeof(float));
    std::memcpy(&g.held[18], m.zero_coef.data(), 3 * sizeof(float));
    std::memcpy(&g.target[18], f.nasal_zero.data(), 3 * sizeof(float));
    std::memcpy(&g.held[21], m.air_eq_coef.data(), 5 * sizeof(float));
    std::memcpy(&g.target[21], f.air_eq.data(), 5 * sizeof(float));
    g.held[26] = m.last_amp;
    g.target[26] = f.amp;
    g.held[27] = g.target[27] = 0.0f;
    // Increments and what moves, four at a time ("not equal" holds for a NaN
    // on either side, as !(held == target) does).
    const __m128 inv4 = _mm_set1_ps(inv_n);
    // Bit j is set when entry j differs from its target; each pass of the loop adds four bits.
    unsigned changed = 0;
    for (std::size_t j = 0; j < 28; j += 4) {
      const __m128 held = _mm_load_ps(&g.held[j]), target = _mm_load_ps(&g.target[j]);
      _mm_store_ps(&g.delta[j], _mm_mul_ps(_mm_sub_ps(target, held), inv4));
      changed |= static_cast<unsigned>(_mm_movemask_ps(_mm_cmpneq_ps(held, target))) << j;
    }
    // 0x7fff covers bits 0 to 14, the cascade. 0x3ff8000 covers bits 15 to 25, the nasal pole, the
    // nasal zero and the equaliser. The amplitude's bit 26 is left out because it glides in any
    // case.
    const bool moving = (changed & 0x7fffu) != 0;
    const bool others = (changed & 0x3ff8000u) != 0;
    const std::size_t form =
        (moving ? 8 : 0) | (others ? 4 : 0) | (air != nullptr ? 2 : 0) | (f.parallel_on ? 1 : 0);
    kStepFns[form](m, f, g, voiced, fric, air, call.left.data(), call.right.data(), s0, n, call.shelf_pole, w, mix);
    // The targets become the held values of the next step, whether that falls in this call or a
    // later one.
    m.formant_coef = f.formants;
    m.pole_coef = f.nasal_pole;
    m.zero_coef = f.nasal_zero;
    m.air_eq_coef = f.air_eq;
    m.last_amp = f.amp;
  }
}

// ---- the eight-lane form -------------------------------------------------

// The records as flat lists of floats, so that eight of them transpose into
// lanes with one loop.
constexpr std::size_t kFrameFloats = 45;
// Must match the record exactly, since it is copied whole in both directions. The fields indexed
// below add up to it: 15 + 10 + 3 + 3 + 2 + 5 + 2 + 1 + 2 + 6 + 4 + 1 + 10 + 4 = 68.
constexpr std::size_t kMouthFloats = 68;
// The flags begin right after the 45 floats, so a copy of that length takes the numbers and leaves
// the flags to be read from the frame itself.
static_assert(offsetof(ControlFrame, nasal_on) == kFrameFloats * sizeof(float));
static_assert(sizeof(MouthState) == kMouthFloats * sizeof(float));

// Turns a byte offset into an index in the flat list: with four-byte floats, offset 60 becomes 15.
constexpr std::size_t fo(std::size_t bytes) { return bytes / sizeof(float); }
// Float indices of the control frame's fields.
constexpr std::size_t kFFormants = fo(offsetof(ControlFrame, formants));
constexpr std::size_t kFPole = fo(offsetof(ControlFrame, nasal_pole));
constexpr std::size_t kFZero = fo(offsetof(ControlFrame, nasal_zero));
constexpr std::size_t kFAmp = fo(offsetof(ControlFrame, amp));
constexpr std::size_t kFPan = fo(offsetof(ControlFrame, pan));
constexpr std::size_t kFParGain = fo(offsetof(ControlFrame, par_gain));
constexpr std::size_t kFParFb = fo(offsetof(ControlFrame, par_feedback));
constexpr std::size_t kFLowGain = fo(offsetof(ControlFrame, low_gain));
constexpr std::size_t kFLowFb = fo(offsetof(ControlFrame, low_feedback));
constexpr std::size_t kFBypass = fo(offsetof(ControlFrame, bypass));
constexpr std::size_t kFAirEq = fo(offsetof(ControlFrame, air_eq));
// ... and of the mouth state's.
constexpr std::size_t kMFormantCoef = fo(offsetof(MouthState, formant_coef));
constexpr std::size_t kMFormantY = fo(offsetof(MouthState, formant_y));
constexpr std::size_t kMPoleCoef = fo(offsetof(MouthState, pole_coef));
constexpr std::size_t kMZeroCoef = fo(offsetof(MouthState, zero_coef));
constexpr std::size_t kMPoleY = fo(offsetof(MouthState, pole_y));
constexpr std::size_t kMAirEqCoef = fo(offsetof(MouthState, air_eq_coef));
constexpr std::size_t kMAirEqState = fo(offsetof(MouthState, air_eq_state));
constexpr std::size_t kMLastAmp = fo(offsetof(MouthState, last_amp));
constexpr std::size_t kMAirLp = fo(offsetof(MouthState, air_lp));
constexpr std::size_t kMAirResoCoef = fo(offsetof(MouthState, air_reso_coef));
constexpr std::size_t kMAirResoY = fo(offsetof(MouthState, air_reso_y));
constexpr std::size_t kMParLp = fo(offsetof(MouthState, par_lp));
constexpr std::size_t kMParY = fo(offsetof(MouthState, par_y));
constexpr std::size_t kMParSmooth = fo(offsetof(MouthState, par_smooth));

// Gliding coefficients of one step: the values held at its start (lanes), the
// per-frame increments, the targets, and whether any lane moves.
template <std::size_t N>
struct GlideGroup {
  // The coefficient comes first and the lane second, so one aligned load fetches a coefficient for
  // all eight singers.
  alignas(32) float held[N][kLanes];
  alignas(32) float delta[N][kLanes];
  alignas(32) float target[N][kLanes];
  // One moving coefficient in one lane makes the whole group glide; lanes that hold still then add
  // an increment of zero.
  bool moves = false;
};

// The attribute allows AVX2 instructions in these functions only, so they may run only on a
// processor that has them. The address must be a multiple of 32, or the aligned load faults.
__attribute__((target("avx2"))) inline __m256 ld(const float* p) { return _mm256_load_ps(p); }
__attribute__((target("avx2"))) inline void st(float* p, __m256 v) { _mm256_store_ps(p, v); }
__attribute__((target("avx2"))) inline __m256 add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
__attribute__((target("avx2"))) inline __m256 sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
// Product and sum stay separate operations, each rounded on its own as in `step_one`; a fused form
// could change the last bits.
__attribute__((target("avx2"))) inline __m256 mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }
__attribute__((target("avx2"))) inline __m256 splat(float x) { return _mm256_set1_ps(x); }
// b where the mask is set, else a.
__attribute__((target("avx2"))) inline __m256 pick(__m256 a, __m256 b, __m256 mask) {
  // The blend looks only at the sign bit of each mask lane, so all ones selects `b` and 0.0
  // selects `a`.
  return _mm256_blendv_ps(a, b, mask);
}
// The resonator y = (a x + b y1) + c y2 and its state shift.
__attribute__((target("avx2"))) inline __m256 reso(__m256 a, __m256 b, __m256 c, __m256 x, __m256& y1, __m256& y2) {
  const __m256 y = add(add(mul(a, x), mul(b, y1)), mul(c, y2));
  y2 = y1;
  y1 = y;
  return y;
}

// One control-frame field of the eight lanes.
__attribute__((target("avx2"))) inline __m256 column_of(const float (&frames)[kLanes][kFrameFloats], std::size_t at) {
  alignas(32) float c[kLanes];
  for (std::size_t l = 0; l < kLanes; ++l) c[l] = frames[l][at];
  return ld(c);
}

template <std::size_t N>
__attribute__((target("avx2"))) void prepare_glide(GlideGroup<N>& g, const float (*frames)[kFrameFloats],
                                                    const float (&lanes)[kMouthFloats][kLanes], std::size_t at_frame,
                                                    std::size_t at_mouth, __m256 inv_n) {
  __m256 moved = _mm256_setzero_ps();
  for (std::size_t j = 0; j < N; ++j) {
    // Turns the frames, stored singer by singer, into one row per coefficient.
    for (std::size_t l = 0; l < kLanes; ++l) g.target[j][l] = frames[l][at_frame + j];
    const __m256 held = ld(lanes[at_mouth + j]);
    const __m256 target = ld(g.target[j]);
    st(g.held[j], held);
    st(g.delta[j], mul(sub(target, held), inv_n));
    // Not equal, or unordered (a NaN on either side moves too).
    moved = _mm256_or_ps(moved, _mm256_cmp_ps(held, target, _CMP_NEQ_UQ));
  }
  // Lanes without a singer hold zero on both sides and so cannot set a group moving.
  g.moves = _mm256_movemask_ps(moved) != 0;
}

// The coefficients of a group at frame i of the step.
template <std::size_t N>
__attribute__((target("avx2"))) inline void glide_values(const GlideGroup<N>& g, bool last, __m256 fi,
                                                         __m256 (&out)[N]) {
  for (std::size_t j = 0; j < N; ++j)
    out[j] = last ? ld(g.target[j]) : add(ld(g.held[j]), mul(ld(g.delta[j]), fi));
}

// Transposes up to eight states into lanes, runs all steps of the stretch on them and transposes
// them back at the end. Until then the singers' own records are out of date.
__attribute__((target("avx2"))) void lanes_avx2(std::span<MouthState* const> mouths, const BankCall& call) {
  const std::size_t count = mouths.size();
  // Lanes without a singer read a zero state and zero frames and add nothing.
  alignas(32) float lanes[kMouthFloats][kLanes] = {};
  for (std::size_t l = 0; l < count; ++l) {
    float flat[kMouthFloats];
    std::memcpy(flat, mouths[l], sizeof flat);
    for (std::size_t k = 0; k < kMouthFloats; ++k) lanes[k][l] = flat[k];
  }
  const __m256 p = splat(call.shelf_pole);
  const __m256 q = splat(1.0f - call.shelf_pole);
  const float wf = call.air_weight;
  const __m256 w = splat(wf);
  const __m256 mix = splat(parallel_mix(wf));
  const __m256 air_r2 = splat(kAirR2);
  const __m256 par_lp_k = splat(kParLp);
  const __m256 smooth_k = splat(kParSmooth);

  // Filter states live in registers across the whole stretch.
  __m256 fy1[5], fy2[5];
  for (std::size_t k = 0; k < 5; ++k) {
    fy1[k] = ld(lanes[kMFormantY + 2 * k]);
    fy2[k] = ld(lanes[kMFormantY + 2 * k + 1]);
  }
  __m256 u1 = ld(lanes[kMPoleY]), u2 = ld(lanes[kMPoleY + 1]);
  __m256 s1 = ld(lanes[kMAirEqState]), s2 = ld(lanes[kMAirEqState + 1]);
  __m256 lp0 = ld(lanes[kMAirLp]), lp1 = ld(lanes[kMAirLp + 1]);
  __m256 ar[2][3], ary1[2], ary2[2];
  for (std::size_t k = 0; k < 2; ++k) {
    // The air resonators' coefficients do not glide, so they are loaded once for the whole
    // stretch.
    for (std::size_t j = 0; j < 3; ++j) ar[k][j] = ld(lanes[kMAirResoCoef + 3 * k + j]);
    ary1[k] = ld(lanes[kMAirResoY + 2 * k]);
    ary2[k] = ld(lanes[kMAirResoY + 2 * k + 1]);
  }
  __m256 par_lp = ld(lanes[kMParLp]);
  __m256 py1[5], py2[5];
  for (std::size_t k = 0; k < 5; ++k) {
    py1[k] = ld(lanes[kMParY + 2 * k]);
    py2[k] = ld(lanes[kMParY + 2 * k + 1]);
  }
  __m256 sm[4];
  for (std::size_t k = 0; k < 4; ++k) sm[k] = ld(lanes[kMParSmooth + k]);

  const float* voiced = call.voiced.data();
  const float* fric = call.frication.data();
  const float* air = wf != 0.0f ? call.air.data() : nullptr;
  float* left = call.left.data();
  float* right = call.right.data();

  alignas(32) float frames[kLanes][kFrameFloats] = {};
  alignas(32) float out_l[kStep][kLanes];
  alignas(32) float out_r[kStep][kLanes];
  alignas(32) float in_v[kStep][kLanes] = {}, in_f[kStep][kLanes] = {}, in_a[kStep][kLanes] = {};
  GlideGroup<15> g_f;
  GlideGroup<3> g_pole, g_zero;
  GlideGroup<5> g_eq;
  GlideGroup<1> g_amp;

  std::size_t step = 0;
  for (std::size_t s0 = call.first; s0 < call.end; s0 += kStep, ++step) {
    const std::size_t n = std::min(kStep, call.end - s0);
    alignas(32) float flag_nasal[kLanes] = {}, flag_par[kLanes] = {}, flag_loud[kLanes] = {};
    bool any_nasal = false, any_par = false;
    for (std::size_t l = 0; l < count; ++l) {
      const ControlFrame& f = frame_of(call, l, step);
      // A NaN is the only value unequal to itself, and one in the first cascade coefficient marks
      // a fresh singer. As in `start_fresh`, the amplitude is not touched.
      if (lanes[kMFormantCoef][l] != lanes[kMFormantCoef][l]) {
        // A fresh singer starts at its first targets.
        for (std::size_t j = 0; j < 15; ++j) lanes[kMFormantCoef + j][l] = f.formants[j / 3][j % 3];
        for (std::size_t j = 0; j < 3; ++j) {
          lanes[kMPoleCoef + j][l] = f.nasal_pole[j];
          lanes[kMZeroCoef + j][l] = f.nasal_zero[j];
        }
        for (std::size_t j = 0; j < 5; ++j) lanes[kMAirEqCoef + j][l] = f.air_eq[j];
      }
      std::memcpy(frames[l], &f, sizeof frames[l]);
      // All bits set is a mask for `pick`. Read as a number it is a NaN, so it must not enter the
      // arithmetic.
      const auto all = std::bit_cast<float>(0xffffffffu);
      flag_nasal[l] = f.nasal_on ? all : 0.0f;
      flag_par[l] = f.parallel_on ? all : 0.0f;
      flag_loud[l] = f.silent ? 0.0f : all;
      any_nasal = any_nasal || f.nasal_on;
      any_par = any_par || f.parallel_on;
    }
    const __m256 m_nasal = ld(flag_nasal), m_par = ld(flag_par), m_loud = ld(flag_loud);
    const __m256 inv_n = splat(1.0f / static_cast<float>(n));
    prepare_glide(g_f, frames, lanes, kFFormants, kMFormantCoef, inv_n);
    prepare_glide(g_pole, frames, lanes, kFPole, kMPoleCoef, inv_n);
    prepare_glide(g_zero, frames, lanes, kFZero, kMZeroCoef, inv_n);
    prepare_glide(g_eq, frames, lanes, kFAirEq, kMAirEqCoef, inv_n);
    prepare_glide(g_amp, frames, lanes, kFAmp, kMLastAmp, inv_n);

    // Step constants, one per lane.
    const __m256 pan_l = column_of(frames, kFPan), pan_r = column_of(frames, kFPan + 1);
    __m256 pg[5], pb[5], pcf[5];
    for (std::size_t k = 0; k < 4; ++k) {
      pg[k] = column_of(frames, kFParGain + k);
      pb[k] = column_of(frames, kFParFb + 2 * k);
      pcf[k] = column_of(frames, kFParFb + 2 * k + 1);
    }
    // The low resonator takes slot 4, so that one loop can run all five parallel resonators alike.
    pg[4] = column_of(frames, kFLowGain);
    pb[4] = column_of(frames, kFLowFb);
    pcf[4] = column_of(frames, kFLowFb + 1);
    const __m256 bypass = column_of(frames, kFBypass);

    // This step's input samples, lane by lane.
    for (std::size_t l = 0; l < count; ++l) {
      // A short step leaves older samples in the rows from `n` on; the frame loop stops before
      // them.
      for (std::size_t i = 0; i < n; ++i) {
        in_v[i][l] = voiced[l * kLaneFrames + s0 + i];
        in_f[i][l] = fric[l * kLaneFrames + s0 + i];
        if (air != nullptr) in_a[i][l] = air[l * kLaneFrames + s0 + i];
      }
    }

    __m256 fc[15], pc[3], zc[3], ec[5], amp[1];
    // Groups that do not move keep these values for the whole step, as the frame loop skips them.
    for (std::size_t j = 0; j < 15; ++j) fc[j] = ld(g_f.held[j]);
    for (std::size_t j = 0; j < 3; ++j) {
      pc[j] = ld(g_pole.held[j]);
      zc[j] = ld(g_zero.held[j]);
    }
    for (std::size_t j = 0; j < 5; ++j) ec[j] = ld(g_eq.held[j]);

    for (std::size_t i = 1; i <= n; ++i) {
      const bool last = i == n;
      const __m256 fi = splat(static_cast<float>(i));
      if (g_f.moves) glide_values(g_f, last, fi, fc);
      if (g_pole.moves) glide_values(g_pole, last, fi, pc);
      if (g_zero.moves) glide_values(g_zero, last, fi, zc);
      if (g_eq.moves) glide_values(g_eq, last, fi, ec);
      // Runs without a test because `amp` has not been filled from the held values; this call is
      // what sets it.
      glide_values(g_amp, last, fi, amp);

      const __m256 x = ld(in_v[i - 1]);
      const __m256 u = add(add(mul(pc[0], x), mul(pc[1], u1)), mul(pc[2], u2));
      __m256 v = x;
      // If one lane is nasal the zero is worked out for all eight, and the mask keeps the plain
      // input in the others. It needs `u1` and `u2` from before the shift.
      if (any_nasal) v = pick(x, add(add(mul(zc[0], u), mul(zc[1], u1)), mul(zc[2], u2)), m_nasal);
      u2 = u1;
      u1 = u;
      for (std::size_t k = 0; k < 5; ++k) v = reso(fc[3 * k], fc[3 * k + 1], fc[3 * k + 2], v, fy1[k], fy2[k]);
      __m256 o = add(mul(ec[0], v), s1);
      // `s1` must be updated while `s2` still holds the previous frame's value, as in `step_one`.
      s1 = add(sub(mul(ec[1], v), mul(ec[3], o)), s2);
      s2 = sub(mul(ec[2], v), mul(ec[4], o));

      if (air != nullptr) {
        const __m256 r = ld(in_a[i - 1]);
        lp0 = add(mul(q, r), mul(p, lp0));
        const __m256 h = sub(r, lp0);
        lp1 = add(mul(q, h), mul(p, lp1));
        const __m256 h2 = sub(h, lp1);
        const __m256 r1 = reso(ar[0][0], ar[0][1], ar[0][2], h2, ary1[0], ary2[0]);
        const __m256 r2 = reso(ar[1][0], ar[1][1], ar[1][2], h2, ary1[1], ary2[1]);
        o = add(o, mul(add(r1, mul(air_r2, r2)), w));
      }
      __m256 out = mul(amp[0], o);

      const __m256 fr = ld(in_f[i - 1]);
      // What lanes without the parallel bank put out: silent lanes leave the frication away, the
      // others add it directly.
      const __m256 plain = pick(out, add(out, fr), m_loud);
      if (any_par) {
        const __m256 nlp = add(par_lp, mul(sub(fr, par_lp), par_lp_k));
        __m256 pr[5];
        for (std::size_t k = 0; k < 5; ++k) {
          const __m256 y = add(add(mul(pg[k], fr), mul(pb[k], py1[k])), mul(pcf[k], py2[k]));
          // Lanes whose bank is off keep their old memories, just as `step_one` does not touch
          // them then. `py2` must take `py1` before the next line replaces it.
          py2[k] = pick(py2[k], py1[k], m_par);
          py1[k] = pick(py1[k], y, m_par);
          pr[k] = y;
        }
        // The same signs and grouping as in `step_one`, so that the rounding agrees.
        const __m256 sum = sub(add(sub(add(sub(pr[0], pr[1]), pr[2]), pr[3]), pr[4]), mul(bypass, nlp));
        const __m256 n0 = add(sm[0], mul(sub(sum, sm[0]), smooth_k));
        const __m256 n1 = add(sm[1], mul(sub(n0, sm[1]), smooth_k));
        const __m256 n2 = add(sm[2], mul(sub(n1, sm[2]), smooth_k));
        const __m256 n3 = add(sm[3], mul(sub(n2, sm[3]), smooth_k));
        const __m256 with_par = add(out, add(mul(sub(sum, n3), mix), n3));
        // The new smoothing values are stored only where the bank is on; until here the old ones
        // are still needed.
        par_lp = pick(par_lp, nlp, m_par);
        sm[0] = pick(sm[0], n0, m_par);
        sm[1] = pick(sm[1], n1, m_par);
        sm[2] = pick(sm[2], n2, m_par);
        sm[3] = pick(sm[3], n3, m_par);
        out = pick(plain, with_par, m_par);
      } else {
        out = plain;
      }
      st(out_l[i - 1], mul(pan_l, out));
      st(out_r[i - 1], mul(pan_r, out));
    }
    // Singers add into the outputs in their order, as single passes would.
    for (std::size_t i = 0; i < n; ++i) {
      float l_sum = left[s0 + i], r_sum = right[s0 + i];
      // The additions run one after another because float sums depend on their order. Lanes from
      // `count` on are left out.
      for (std::size_t l = 0; l < count; ++l) {
        l_sum = l_sum + out_l[i][l];
        r_sum = r_sum + out_r[i][l];
      }
      left[s0 + i] = l_sum;
      right[s0 + i] = r_sum;
    }
    // The targets are where the next step's glides start.
    for (std::size_t j = 0; j < 15; ++j) st(lanes[kMFormantCoef + j], ld(g_f.target[j]));
    for (std::size_t j = 0; j < 3; ++j) {
      st(lanes[kMPoleCoef + j], ld(g_pole.target[j]));
      st(lanes[kMZeroCoef + j], ld(g_zero.target[j]));
    }
    for (std::size_t j = 0; j < 5; ++j) st(lanes[kMAirEqCoef + j], ld(g_eq.target[j]));
    // Held for the next step even where the amplitude is 0, so a singer coming back fades in from
    // there.
    st(lanes[kMLastAmp], ld(g_amp.target[0]));
  }

  for (std::size_t k = 0; k < 5; ++k) {
    st(lanes[kMFormantY + 2 * k], fy1[k]);
    st(lanes[kMFormantY + 2 * k + 1], fy2[k]);
  }
  st(lanes[kMPoleY], u1);
  st(lanes[kMPoleY + 1], u2);
  st(lanes[kMAirEqState], s1);
  st(lanes[kMAirEqState + 1], s2);
  st(lanes[kMAirLp], lp0);
  st(lanes[kMAirLp + 1], lp1);
  for (std::size_t k = 0; k < 2; ++k) {
    st(lanes[kMAirResoY + 2 * k], ary1[k]);
    st(lanes[kMAirResoY + 2 * k + 1], ary2[k]);
  }
  st(lanes[kMParLp], par_lp);
  for (std::size_t k = 0; k < 5; ++k) {
    st(lanes[kMParY + 2 * k], py1[k]);
    st(lanes[kMParY + 2 * k + 1], py2[k]);
  }
  for (std::size_t k = 0; k < 4; ++k) st(lanes[kMParSmooth + k], sm[k]);
  // Each record is rewritten whole, so a singer may appear only once in a group: with a duplicate,
  // the later lane would replace the earlier one's result.
  for (std::size_t l = 0; l < count; ++l) {
    float flat[kMouthFloats];
    for (std::size_t k = 0; k < kMouthFloats; ++k) flat[k] = lanes[k][l];
    std::memcpy(static_cast<void*>(mouths[l]), flat, sizeof flat);
  }
}

}  // namespace

// Sets the two air resonators for a voice size, with frequencies and bandwidths capped at 0.45 of
// the rate, below the half where they would fold back. At scale 1 and rate 12000 the cap is 5400,
// so 4900 stays and 6800 becomes 5400.
void MouthState::set_air(float formant_scale, float rate) noexcept {
  const float top = 0.45f * rate;
  set_reso(air_reso_coef[0], std::min(4900.0f * formant_scale, top), std::min(1400.0f * formant_scale, top), rate);
  set_reso(air_reso_coef[1], std::min(6800.0f * formant_scale, top), std::min(1400.0f * formant_scale, top), rate);
}

// Looks at the outputs fed back in the cascade and the nasal pole. A NaN that gets into such a
// loop stays there, so the present values are enough to show it.
bool MouthState::finite() const noexcept {
  for (const auto& y : formant_y)
    if (!std::isfinite(y[0]) || !std::isfinite(y[1])) return false;
  return std::isfinite(pole_y[0]) && std::isfinite(pole_y[1]);
}

// Zero is not the NaN mark of a fresh singer that `lanes_avx2` tests for, so there the cascade
// glides up from zero in the next step. The nasal and equaliser coefficients, the amplitude and
// the air and parallel memories are kept.
void MouthState::clear_formants() noexcept {
  for (auto& c : formant_coef) c = {0.0f, 0.0f, 0.0f};
  for (auto& y : formant_y) y = {0.0f, 0.0f};
  pole_y = {0.0f, 0.0f};
  air_eq_state = {0.0f, 0.0f};
}

// The pole of a one-pole low-pass with its corner near 3400 Hz: about 0.641 at a rate of 48000,
// and closer to 1 at higher rates.
float shelf_pole(double rate) noexcept {
  return static_cast<float>(std::exp(-2.0 * std::numbers::pi * 3400.0 / rate));
}

// An empty stretch returns before the checks, so it changes nothing and a fresh singer stays
// fresh.
void mouth_one(MouthState& mouth, const BankCall& call) noexcept {
  if (call.first >= call.end) return;
  check_call(call, 1);
  run_one(mouth, call, 0);
}

// Runs the singers one after another into the same outputs, which is the order of adding that the
// lane form reproduces.
void mouths_scalar(std::span<MouthState* const> group, const BankCall& call) noexcept {
  if (call.first >= call.end || group.empty()) return;
  ORVANE_ASSERT(group.size() <= kLanes, "more than eight singers in a lane group");
  check_call(call, group.size());
  for (std::size_t l = 0; l < group.size(); ++l) run_one(*group[l], call, l);
}

// The caller must know that the processor has AVX2, since nothing here tests for it. More than
// kLanes singers would write past the lane arrays, hence the assertion.
void mouths_avx2(std::span<MouthState* const> group, const BankCall& call) noexcept {
  if (call.first >= call.end || group.empty()) return;
  ORVANE_ASSERT(group.size() <= kLanes, "more than eight singers in a lane group");
  check_call(call, group.size());
  lanes_avx2(group, call);
}

// The processor is asked once, at the first call. A single singer takes the one-voice loop even
// with AVX2, as seven of the eight lanes would be idle. An empty group goes on to a group
// function, which returns at once.
void mouths(std::span<MouthState* const> group, const BankCall& call) noexcept {
  static const bool avx2 = has_avx2();
  if (group.size() == 1) {
    mouth_one(*group[0], call);
  } else if (avx2) {
    mouths_avx2(group, call);
  } else {
    mouths_scalar(group, call);
  }
}

}  // namespace orvane_core::stream::voices
