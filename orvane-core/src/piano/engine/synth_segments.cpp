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

  // A pedal pressed down since the last segment lets the strings it lifts
  // answer what each voice sounds now. The presses ring the shared bank,
  // voice by voice in order, before any voice sounds; a voice's own sound
  // never reads the bank.
  const double pedal = 1.0 - pedal_damper_depth(dampers.sustain_value);
  const bool presses = bank && sympathetic_model && resonance > 0.0;
  std::size_t next_ramp = 0;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    Voice& v = voices[i];
    if (std::max<std::size_t>(from, v.start) >= to) continue;
    const LandingRamp* ramp = nullptr;
    if (next_ramp < ramps.size() && ramps[next_ramp].voice == i) ramp = &ramps[next_ramp++];
    if (presses && pedal > static_cast<double>(v.pedal_seen) + 0.1)
      pedal_press(v, ramp != nullptr ? ramp->start : v.land_gain, pedal);
    v.pedal_seen = static_cast<float>(pedal);
  }

  // Each voice's own sound, then its share of the buses in voice order, so
  // every bus sums its voices as it always has. Offline the voices and the
  // bank may make their sound on the pool meanwhile (synth_spread.cpp).
  std::uint64_t bank_ns = 0;
  const bool bank_done = spread_on && render_spread(from, to, bank_ns);
  if (!bank_done) {
    const VoiceScratch own{mix_left.data(), mix_right.data(), hard_left.data(), hard_right.data(),
                           fix_mix.data(),  fade_buf.data(),  bloom_buf.data()};
    next_ramp = 0;
    for (std::size_t i = 0; i < voices.size(); ++i) {
      Voice& v = voices[i];
      const std::size_t first = std::max<std::size_t>(from, v.start);
      if (first >= to) continue;
      const LandingRamp* ramp = nullptr;
      if (next_ramp < ramps.size() && ramps[next_ramp].voice == i) ramp = &ramps[next_ramp++];
      voice_sound(v, ramp, to - first, own);
      voice_into_buses(v, own, first, to - first);
      v.clock += to - first;
    }
  }

  retire_ended();

  if (bank && !bank_done) bank_ns = render_bank(from, to);
  if (block_timed) parts.sympathetic_ns += bank_ns;
}

std::uint64_t SynthEngine::render_bank(std::size_t from, std::size_t to) noexcept {
  const bool timed = block_timed;
  const auto t = timed ? StageClock::now() : StageClock::time_point{};
  const bool stereo = sympathetic_model && stereo_spread > 0.0;
  const std::size_t n = to - from;
  bank->render_lanes(std::span(strings_left).subspan(from, n), std::span(strings_right).subspan(from, n), stereo,
                     dampers, LandingLaw{damper_drop_gain, ramp_coef}, lane_kernels());
  if (!stereo)
    std::copy_n(strings_left.begin() + static_cast<std::ptrdiff_t>(from), n,
                strings_right.begin() + static_cast<std::ptrdiff_t>(from));
  return timed ? elapsed_ns(t, StageClock::now()) : 0;
}

void SynthEngine::render_bank_part(std::size_t part, std::size_t from, std::size_t to) noexcept {
  bank->render_part(part, to - from, sympathetic_model && stereo_spread > 0.0, dampers,
                    LandingLaw{damper_drop_gain, ramp_coef}, lane_kernels());
}

void SynthEngine::bank_into_buses(std::size_t from, std::size_t to) noexcept {
  const bool stereo = sympathetic_model && stereo_spread > 0.0;
  const std::size_t n = to - from;
  bank->add_parts(std::span(strings_left).subspan(from, n), std::span(strings_right).subspan(from, n), stereo);
  if (!stereo)
    std::copy_n(strings_left.begin() + static_cast<std::ptrdiff_t>(from), n,
                strings_right.begin() + static_cast<std::ptrdiff_t>(from));
}

// n frames of one voice's own sound into its scratch, from their start: its
// partials through the landing, the fade and the attack, with its strike
// noise and the residual's share that stays in the voice, and the bloom
// share its attack sends to the knock bus. Changes the voice alone.
void SynthEngine::voice_sound(Voice& v, const LandingRamp* ramp, std::size_t n, const VoiceScratch& s) const {
  float* const ml = s.mix_left;
  float* const mr = s.mix_right;
  float* const hl = s.hard_left;
  float* const fx = s.fix_mix;
  std::fill_n(ml, n, 0.0F);
  const double d = damper_depth(v.key);
  const float* const row = ramp != nullptr ? ramp_gains.data() + ramp->offset : nullptr;
  const float g0 = ramp != nullptr ? ramp->start : v.land_gain;

  if (v.stereo) {
    std::fill_n(mr, n, 0.0F);
    std::fill_n(hl, n, 0.0F);
    std::fill_n(s.hard_right, n, 0.0F);
  }
  if (v.fix_on) std::fill_n(fx, n, 0.0F);

  const VoiceBuffers buffers{{std::span(ml, n), std::span(mr, n), std::span(hl, n), std::span(s.hard_right, n)},
                             std::span(fx, n)};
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
    add_root2(mr, s.hard_right, n);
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
    float* const fb = s.fade;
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
  // kept for the soundboard's knock bus. Beyond both lengths the envelope is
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
        s.bloom[i] = static_cast<float>(static_cast<double>(v.bloom) * 0.5 * std::min(r * b, std::max(b - e, 0.0)) *
                                        static_cast<double>(x));
      }
      const auto ef = static_cast<float>(e);
      ml[i] *= ef;
      if (v.stereo) mr[i] *= ef;
      if (v.fix_on) fx[i] *= ef;
    }
  }

  // The strike noise and the residual are not shaped by the landing, the
  // fade or the envelope.
  if (v.noise_on && v.clock < v.noise.end) {
    if (!v.stereo) {
      v.noise.add(std::span(ml, n), n, v.clock, rate);
    } else {
      std::fill_n(hl, n, 0.0F);
      v.noise.add(std::span(hl, n), n, v.clock, rate);
      add(ml, hl, n);
      add(mr, hl, n);
    }
  }

  const std::vector<float>& res_l = v.residual_left;
  const std::vector<float>& res_r = v.stereo && !v.residual_right.empty() ? v.residual_right : v.residual_left;
  const std::size_t res_len = std::min(res_l.size(), res_r.size());
  if (v.clock < res_len) {
    const std::size_t m = std::min<std::uint64_t>(n, res_len - v.clock);
    const float keep = 1.0F - tone_match;
    for (std::size_t i = 0; i < m; ++i) {
      ml[i] += keep * res_l[v.clock + i];
      if (v.stereo) mr[i] += keep * res_r[v.clock + i];
    }
  }
}

// A voice's n frames from frame o of the block into the buses, its sound
// made by voice_sound: the bloom share and the knock pulse into the knock
// bus, the residual's bypassing share and the voice into the dry buses, the
// voice into the feed and its mono sends into the feed fix.
void SynthEngine::voice_into_buses(const Voice& v, const VoiceScratch& s, std::size_t o, std::size_t n) {
  const float* const ml = s.mix_left;
  const float* const mr = s.mix_right;
  const std::uint64_t attack = std::max(v.fade_in, v.onset_len);
  if (v.bloom > 0.0F && v.clock < attack) {
    const std::size_t m = std::min<std::uint64_t>(n, attack - v.clock);
    for (std::size_t i = 0; i < m; ++i) knock[o + i] += s.bloom[i];
  }

  const std::vector<float>& res_l = v.residual_left;
  const std::vector<float>& res_r = v.stereo && !v.residual_right.empty() ? v.residual_right : v.residual_left;
  const std::size_t res_len = std::min(res_l.size(), res_r.size());
  if (v.clock < res_len) {
    const std::size_t m = std::min<std::uint64_t>(n, res_len - v.clock);
    const float share = tone_match;
    for (std::size_t i = 0; i < m; ++i) {
      dry_left[o + i] += share * res_l[v.clock + i] * v.gain_left;
      dry_right[o + i] += share * res_r[v.clock + i] * v.gain_right;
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
  if (v.fix_on) add(feed_fix.data() + o, s.fix_mix, n);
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
  if (v.partials.size() > inputs.capacity()) ++rings_grown;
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
  ring_strings(*bank, s.rings, dampers, ring_entries, placement(), rate);
}

}  // namespace orvane_core::piano::engine
