// The segment renderer: the frames between two events. Every voice is
// played through its damper (the step its partials take and the landing that
// lowers its level when a damper comes down), its release cutoff and fades,
// its attack envelope, strike noise, residual and knock, and added into the
// buses; voices that have fallen silent retire; then the string bank rings
// over the same frames.
//
// Runs on the engine's thread inside a block and takes no lock. It
// allocates nothing: a pedal press works its strings out in storage the
// engine keeps.
#include <algorithm>
#include <cmath>

#include "base/numbers.hpp"
#include "base/panic.hpp"
#include "piano/engine/bus_loops.hpp"
#include "piano/engine/stage_clock.hpp"
#include "piano/engine/synth_engine.hpp"
#include "piano/model/sympathetic.hpp"

namespace orvane_core::piano::engine {

namespace {

// A landing ramp has come close enough to its target to stand on it: within
// 1e-4 of it, or where it stops moving. In f32 the step c (target - g)
// falls below half an ulp of g about 1e-4 short of the target at 48 kHz (more
// at higher rates), and g would never arrive.
bool landed(float gain, float target, float coef) noexcept {
  return std::abs(gain - target) < 1e-4F * target || gain + coef * (target - gain) == gain;
}

// The per-sample loops of a voice, on buffers that never overlap, in the
// form this processor runs (bus_loops.hpp).
void times(float* x, const float* g, std::size_t n) noexcept { bus_kernels().times_row(x, g, n); }
void times(float* x, float g, std::size_t n) noexcept { bus_kernels().times(x, g, n); }
// out += x g
void add_scaled(float* out, const float* x, float g, std::size_t n) noexcept { bus_kernels().add_scaled(out, x, g, n); }
// out += x
void add(float* out, const float* x, std::size_t n) noexcept { bus_kernels().add(out, x, n); }
// out += (a + b) / 2
void add_mean(float* out, const float* a, const float* b, std::size_t n) noexcept {
  bus_kernels().add_mean(out, a, b, n);
}
// out += sqrt(2) x: a hard-panned buffer into its side
void add_root2(float* out, const float* x, std::size_t n) noexcept { bus_kernels().add_root2(out, x, n); }

}  // namespace

void SynthEngine::render_segment(std::size_t from, std::size_t to) {
  ORVANE_ASSERT(from <= to && to <= kBlock && to <= dry_left.size(), "a segment beyond the engine's buses");
  const LaneKernels& lanes = lane_kernels();
  ramps.clear();
  ramp_gains.clear();

  // Landing: a damper that comes down deeper than before lowers the voice's
  // target once; the gain glides there over 70 ms ramps.
  for (std::size_t i = 0; i < voices.size(); ++i) {
    Voice& v = voices[i];
    const std::size_t first = std::max<std::size_t>(from, v.start);
    if (first >= to) continue;
    ORVANE_ASSERT(v.key < kKeys, "a voice of a key outside the piano");
    const double d = damper_depth(v.key);
    if (d > static_cast<double>(v.damp)) {
      const float t = static_cast<float>(d - static_cast<double>(v.damp)) * v.drop_weight;
      v.land_target *= std::pow(damper_drop_gain, t);
      v.damp = static_cast<float>(d);
    }
    if (v.land_gain != v.land_target) {
      ramps.push_back({i, to - first, ramp_gains.size(), v.land_gain});
      ramp_gains.resize(ramp_gains.size() + (to - first));
    }
  }
  // Ramps of equal length are made eight at a time (the scalar twin gives
  // the same values one by one).
  for (std::size_t e = 0; e < ramps.size();) {
    std::size_t count = 1;
    while (e + count < ramps.size() && count < kLanes && ramps[e + count].frames == ramps[e].frames) ++count;
    float gains[kLanes] = {}, targets[kLanes] = {};
    float* rows[kLanes] = {};
    for (std::size_t j = 0; j < count; ++j) {
      const Voice& v = voices[ramps[e + j].voice];
      gains[j] = v.land_gain;
      targets[j] = v.land_target;
      rows[j] = ramp_gains.data() + ramps[e + j].offset;
    }
    lanes.land_gains(gains, targets, ramp_coef, rows, count, ramps[e].frames);
    for (std::size_t j = 0; j < count; ++j) voices[ramps[e + j].voice].land_gain = gains[j];
    e += count;
  }
  for (const LandingRamp& r : ramps) {
    Voice& v = voices[r.voice];
    if (landed(v.land_gain, v.land_target, ramp_coef)) v.land_gain = v.land_target;
  }

  std::size_t next_ramp = 0;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    Voice& v = voices[i];
    const std::size_t first = std::max<std::size_t>(from, v.start);
    if (first >= to) continue;
    const LandingRamp* ramp = nullptr;
    if (next_ramp < ramps.size() && ramps[next_ramp].voice == i) ramp = &ramps[next_ramp++];
    render_voice(v, ramp, first, to);
    v.clock += to - first;
  }

  retire_ended();

  if (bank) {
    const bool timed = block_timed;
    const auto t = timed ? StageClock::now() : StageClock::time_point{};
    const bool stereo = sympathetic_model && stereo_spread > 0.0;
    const std::size_t n = to - from;
    bank->render_lanes(std::span(strings_left).subspan(from, n), std::span(strings_right).subspan(from, n), stereo,
                       dampers, LandingLaw{damper_drop_gain, ramp_coef}, lanes);
    if (!stereo)
      std::copy_n(strings_left.begin() + static_cast<std::ptrdiff_t>(from), n,
                  strings_right.begin() + static_cast<std::ptrdiff_t>(from));
    if (timed) parts.sympathetic_ns += elapsed_ns(t, StageClock::now());
  }
}

// Frames [o, to) of one voice; the voice's buffers hold them from 0.
void SynthEngine::render_voice(Voice& v, const LandingRamp* ramp, std::size_t o, std::size_t to) {
  const std::size_t n = to - o;
  float* const ml = mix_left.data();
  float* const mr = mix_right.data();
  float* const hl = hard_left.data();
  float* const fx = fix_mix.data();
  std::fill_n(ml, n, 0.0F);
  const double d = damper_depth(v.key);
  const float* const row = ramp != nullptr ? ramp_gains.data() + ramp->offset : nullptr;
  const float g0 = ramp != nullptr ? ramp->start : v.land_gain;

  // A pedal pressed down between two segments lets the strings it lifts
  // answer what the voice is sounding now.
  const double pedal = 1.0 - pedal_damper_depth(dampers.sustain_value);
  if (bank && sympathetic_model && resonance > 0.0 && pedal > static_cast<double>(v.pedal_seen) + 0.1)
    pedal_press(v, g0, pedal);
  v.pedal_seen = static_cast<float>(pedal);

  if (v.stereo) {
    std::fill_n(mr, n, 0.0F);
    std::fill_n(hl, n, 0.0F);
    std::fill_n(hard_right.data(), n, 0.0F);
  }
  if (v.fix_on) std::fill_n(fx, n, 0.0F);

  const VoiceBuffers buffers{{std::span(mix_left).first(n), std::span(mix_right).first(n),
                              std::span(hard_left).first(n), std::span(hard_right).first(n)},
                             std::span(fix_mix).first(n)};
  const LaneKernels& lanes = lane_kernels();
  if (v.mode == 2)
    render_independent(v.partials, v.stereo, d, buffers, n, lanes);
  else
    render_strands(v.strands, v.mode, v.partials, v.stereo, d, v.clock, rate, buffers, n, lanes);

  std::erase_if(v.partials, [](const Osc& p) { return p.z.norm() < 1e-12; });

  // Release cutoff: a fully damped voice that has fallen far enough below
  // its peak fades out.
  if (release_floor > 0.0F && v.fade_target != 0.0F) {
    double energy = 0.0;
    for (const Osc& p : v.partials) energy += p.z.norm();
    const auto level = static_cast<float>(static_cast<double>(g0) * std::sqrt(energy));
    if (level > v.peak) v.peak = level;
    if (d >= 0.999 && level < v.peak * release_floor) v.fade_target = 0.0F;
  }

  if (v.stereo) {
    add_root2(ml, hl, n);
    add_root2(mr, hard_right.data(), n);
  }

  // Landing gain, then the fade; a gain of exactly 1 costs nothing.
  if (row != nullptr || v.land_gain != 1.0F) {
    const auto apply_gain = [&](float* x) {
      if (row != nullptr)
        times(x, row, n);
      else
        times(x, v.land_gain, n);
    };
    apply_gain(ml);
    if (v.stereo) apply_gain(mr);
    if (v.fix_on) apply_gain(fx);
  }
  if (v.fade != v.fade_target) {
    float* const fb = fade_buf.data();
    float g = v.fade;
    for (std::size_t i = 0; i < n; ++i) {
      g = g + ring_ramp_coef * (v.fade_target - g);
      fb[i] = g;
    }
    v.fade = g;
    times(ml, fb, n);
    if (v.stereo) times(mr, fb, n);
    if (v.fix_on) times(fx, fb, n);
    if (std::abs(v.fade - v.fade_target) < 1e-4F) {
      v.fade = v.fade_target;
      if (v.fade_target == 0.0F) v.partials.clear();
    }
  } else if (v.fade != 1.0F) {
    times(ml, v.fade, n);
    if (v.stereo) times(mr, v.fade, n);
    if (v.fix_on) times(fx, v.fade, n);
  }

  // The attack: raised-cosine fade-in and onset rise, with the bloom share
  // sent to the soundboard's knock bus. Beyond both lengths the envelope is
  // 1 and the bloom share 0.
  const std::uint64_t attack = std::max(v.fade_in, v.onset_len);
  if (v.clock < attack) {
    const std::size_t m = std::min<std::uint64_t>(n, attack - v.clock);
    for (std::size_t i = 0; i < m; ++i) {
      const auto t = static_cast<double>(v.clock + i);
      double e =
          t < static_cast<double>(v.fade_in) ? 0.5 - 0.5 * std::cos(kPi * t / static_cast<double>(v.fade_in)) : 1.0;
      if (t < static_cast<double>(v.onset_len)) e *= 1.0 - std::exp(-t / v.onset_tau);
      if (v.bloom > 0.0F) {
        const double b = t < static_cast<double>(v.bloom_len)
                             ? 0.5 - 0.5 * std::cos(kPi * t / static_cast<double>(v.bloom_len))
                             : 1.0;
        const double r = std::exp(-t / v.bloom_tau);
        const float x = v.stereo ? (ml[i] + mr[i]) * 0.5F : ml[i];
        knock[o + i] += static_cast<float>(static_cast<double>(v.bloom) * 0.5 * std::min(r * b, std::max(b - e, 0.0)) *
                                           static_cast<double>(x));
      }
      const auto ef = static_cast<float>(e);
      ml[i] *= ef;
      if (v.stereo) mr[i] *= ef;
      if (v.fix_on) fx[i] *= ef;
    }
  }

  // The strike noise, the residual and the knock are not shaped by the
  // landing, the fade or the envelope.
  if (v.noise_on && v.clock < v.noise.end) {
    if (!v.stereo) {
      v.noise.add(std::span(mix_left).first(n), n, v.clock, rate);
    } else {
      std::fill_n(hl, n, 0.0F);
      v.noise.add(std::span(hard_left).first(n), n, v.clock, rate);
      add(ml, hl, n);
      add(mr, hl, n);
    }
  }

  const std::vector<float>& res_l = v.residual_left;
  const std::vector<float>& res_r = v.stereo && !v.residual_right.empty() ? v.residual_right : v.residual_left;
  const std::size_t res_len = std::min(res_l.size(), res_r.size());
  if (v.clock < res_len) {
    const std::size_t m = std::min<std::uint64_t>(n, res_len - v.clock);
    const float s = tone_match, keep = 1.0F - tone_match;
    for (std::size_t i = 0; i < m; ++i) {
      const float l = res_l[v.clock + i], r = res_r[v.clock + i];
      ml[i] += keep * l;
      if (v.stereo) mr[i] += keep * r;
      dry_left[o + i] += s * l * v.gain_left;
      dry_right[o + i] += s * r * v.gain_right;
    }
  }
  if (v.clock < v.knock_len) {
    const std::size_t m = std::min<std::uint64_t>(n, v.knock_len - v.clock);
    const auto len = static_cast<double>(v.knock_len);
    for (std::size_t i = 0; i < m; ++i)
      knock[o + i] += static_cast<float>(std::sin(kPi * static_cast<double>(v.clock + i) / len) * v.knock_amp);
  }

  float* const dl = dry_left.data() + o;
  float* const dr = dry_right.data() + o;
  float* const fd = feed.data() + o;
  add_scaled(dl, ml, v.gain_left, n);
  if (v.stereo) {
    add_scaled(dr, mr, v.gain_right, n);
    add_mean(fd, ml, mr, n);
  } else {
    add_scaled(dr, ml, v.gain_right, n);
    add(fd, ml, n);
  }
  if (v.fix_on) add(feed_fix.data() + o, fx, n);
}

// The strings a pedal press lifts ring with what the voice sounds now: each
// partial drives them at its frequency, its present level and its undamped
// decay, by as much as the pedal went down. The top strings, which have no
// dampers, and held or latched keys, whose dampers were already up, are not
// struck again.
void SynthEngine::pedal_press(Voice& v, float g0, double pedal) {
  sympathetic::RingScratch& s = ring_scratch;
  std::vector<sympathetic::DriveInput>& inputs = s.inputs;
  inputs.clear();
  const double level = static_cast<double>(v.fade) * static_cast<double>(g0);
  for (const Osc& p : v.partials) {
    const double step = std::hypot(p.free_step.re, p.free_step.im);
    inputs.push_back({std::atan2(p.free_step.im, p.free_step.re) * rate / kTwoPi, std::hypot(p.z.re, p.z.im) * level,
                      -std::log(step) * rate, std::atan2(p.z.im, p.z.re)});
  }
  sympathetic::drives_into(inputs, s.kept, s.kept_scratch, s.drives);
  const double rise = pedal - static_cast<double>(v.pedal_seen);
  const auto strength = [&](unsigned j) {
    if (j >= sympathetic::kFirstUndamped || dampers.held[j] != 0 || dampers.sostenuto_held[j]) return 0.0;
    return rise * resonance;
  };
  bank->table().ring_into(s.drives, static_cast<unsigned>(v.key), tone_hz, strength, s.rings, s.rings_scratch);
  ring_strings(*bank, s.rings, dampers, placement(), rate);
}

}  // namespace orvane_core::piano::engine
