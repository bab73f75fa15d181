/*
 * Turns one note into mono samples by summing decaying sinusoids in a double buffer, shaping them
 * and narrowing the result to float at the end. Each partial's end time is found first, since the
 * latest one sets the buffer length and each rotor stops at its own. The kernel then fills the
 * buffer, the fade-in and onset gains scale it, and only after that are noise and residual added,
 * so neither gain touches them.
 */
#include "piano/legacy/render_voice.hpp"

#include <algorithm>
#include <cmath>

#include "base/convert.hpp"
#include "base/denormals.hpp"
#include "base/numbers.hpp"
#include "base/rng.hpp"

namespace orvane_core::piano::render {

double partial_end(const Partial& p, std::span<const DamperSegment> segments) noexcept {
  if (segments.empty()) return 0.0;
  // The level of the magnitude: the sympathetic rings build up from silence
  // as a pair of partials, one of them negative, whose logarithm would be
  // NaN and keep it sounding (unheard) to the end of its last segment.
  double v = std::log(std::abs(p.amp));
  for (const DamperSegment& seg : segments) {
    const double r = p.decay + (seg.damped ? p.damping : 0.0);
    const double fall = (seg.end - seg.start) * r;
    // The floor is crossed inside this segment, where the level falls linearly in time: amplitude
    // 1 (v = 0) at r = 2 from 0 s ends at 13.8155 / 2, about 6.91 s.
    if (v - fall < kLevelFloor) return seg.start + (v - kLevelFloor) / r;
    v -= fall;
  }
  return segments.back().end;
}

namespace {

void strike_noise(std::span<double> out, const model::NoteSpec& spec, double rate, std::uint64_t seed) {
  // Eight time constants take the envelope down to e^-8, about 0.0003; the cap at the buffer's
  // size means noise never lengthens the note.
  const std::uint64_t k_end = std::min<std::uint64_t>(out.size(), count_of(8.0 * spec.noise_time * rate));
  if (k_end == 0) return;
  // At least one sample, so the division by it below is always defined.
  const double fade = std::max(std::max(0.7 * spec.onset + 0.6 * spec.fade_in, 0.0004) * rate, 1.0);
  // A band-pass of constant 0 dB peak and Q 0.9.
  const double w0 = kTwoPi * spec.noise_hz / rate;
  const double alpha = std::sin(w0) / 1.8;
  const double a0 = 1.0 + alpha;
  const double b0 = alpha / a0, b2 = -alpha / a0, c1 = 2.0 * std::cos(w0) / a0, c2 = (1.0 - alpha) / a0;
  const double level = *spec.noise;
  const double tau = rate * spec.noise_time;
  SplitMix64 rng(seed ^ kNoiseSeed);
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
  for (std::uint64_t i = 0; i < k_end; ++i) {
    const double x = 2.0 * rng.uniform() - 1.0;
    const double y = b0 * x + b2 * x2 + c1 * y1 - c2 * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    const double t = static_cast<double>(i);
    out[i] += std::exp(-t / tau) * std::min(t / fade, 1.0) * level * y;
  }
}

}  // namespace

std::vector<float> render_voice(const model::NoteSpec& spec, std::span<const DamperSegment> segments, double rate,
                                std::uint64_t seed, const VoiceKernels& kernels) {
  const FlushToZero ftz;
  std::vector<Rotor> rotors;
  rotors.reserve(spec.partials.size());
  double longest = 0.0;
  for (const Partial& p : spec.partials) {
    const double end = partial_end(p, segments);
    if (end > longest) longest = end;  // a NaN end is passed over
    const double w = kTwoPi * p.freq / rate;
    Rotor r;
    r.cos_w = std::cos(w);
    r.sin_w = std::sin(w);
    // The kernels add the imaginary part, so sample 0 of a partial is amp * sin(phase).
    r.re = p.amp * std::cos(p.phase);
    r.im = p.amp * std::sin(p.phase);
    r.free_step = std::exp(-p.decay / rate);
    r.damped_step = std::exp(-(p.decay + p.damping) / rate);
    r.end = ceiling_count(end * rate);
    if (r.end > 0) rotors.push_back(r);
  }
  const std::uint64_t n = ceiling_count(longest * rate);
  std::vector<double> buf(n + 1, 0.0);
  std::vector<SampleSpan> spans;
  spans.reserve(segments.size());
  // Both ends round alike, so contiguous segments share their boundary sample; a gap would hold
  // the rotors still, an overlap would sound samples twice.
  for (const DamperSegment& seg : segments)
    spans.push_back({rounded_count(seg.start * rate), rounded_count(seg.end * rate), seg.damped});
  kernels.partials(buf, rotors, spans);

  const std::uint64_t fade_end = std::min<std::uint64_t>(n + 1, count_of(rate * spec.fade_in));
  for (std::uint64_t i = 0; i < fade_end; ++i)
    buf[i] *= 0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / static_cast<double>(fade_end));
  if (spec.onset > 0.0) {
    // After seven time constants the gain is 1 - e^-7, about 0.999, so leaving the rest unscaled
    // makes no audible step.
    const std::uint64_t onset_end = std::min<std::uint64_t>(n + 1, count_of(7.0 * spec.onset * rate));
    for (std::uint64_t i = 0; i < onset_end; ++i)
      buf[i] *= 1.0 - std::exp(-static_cast<double>(i) / (rate * spec.onset));
  }
  if (spec.noise) strike_noise(buf, spec, rate, seed);
  if (spec.residual_left) {
    const std::vector<float>& res = *spec.residual_left;
    // Grow only: a shorter residual must not cut the partials' tail.
    if (res.size() > buf.size()) buf.resize(res.size(), 0.0);
    for (std::size_t i = 0; i < res.size(); ++i) buf[i] += static_cast<double>(res[i]);
  }
  return {buf.begin(), buf.end()};
}

}  // namespace orvane_core::piano::render
