#include "piano/engine/voice_partials.hpp"

#include <algorithm>
#include <cmath>

#include "base/numbers.hpp"
#include "base/panic.hpp"
#include "base/rng.hpp"

namespace orvane_core::piano::engine {

namespace {

std::span<float> from(std::span<float> s, std::size_t p) noexcept {
  return s.size() >= p ? s.subspan(p) : std::span<float>();
}

VoiceBuffers from(const VoiceBuffers& b, std::size_t p) noexcept {
  return {{from(b.mix.mix_left, p), from(b.mix.mix_right, p), from(b.mix.hard_left, p), from(b.mix.hard_right, p)},
          from(b.fix_mix, p)};
}

// Renders the partials that `take` picks, each with the step `step_of`
// gives, for n frames. Each pan class has its own buffers, so gathering a
// partial with the next ones of its class into one group loop keeps every
// buffer's sums in partial order.
template <class Take, class StepOf>
void render_picked(std::span<Osc> partials, Take take, StepOf step_of, bool stereo, const VoiceBuffers& out,
                   std::size_t n, const LaneKernels& k) noexcept {
  // Two loops' worth gather before they go, so their lane set-ups overlap:
  // of a class rendered mono (every class of a mono voice, the hard-panned
  // ones of a stereo voice) two mono loops' worth.
  struct Waiting {
    Osc* oscs[kMonoGroupPair];
    LocalArray<C64, kMonoGroupPair> steps;  // made as they are filled
    std::size_t count = 0;
  };
  Waiting waiting[3];
  const auto mono_class = [stereo](const Waiting* w, const Waiting* all) {
    return !stereo || w != &all[static_cast<std::size_t>(Pan::general)];
  };
  // The mono sends gather too, in partial order into fix_mix, each taken
  // from its phasor before the segment.
  struct Sends {
    Osc* oscs[kMonoGroupPair];
    LocalArray<PairOsc, kMonoGroupPair> sides;
    std::size_t count = 0;
  } sends;
  const auto flush_sends = [&] {
    if (sends.count == 0) return;
    LocalArray<C64, kMonoGroupPair> steps;
    for (std::size_t j = 0; j < sends.count; ++j) steps.make(j, sends.sides[j].w);
    group_powers(std::span<Osc* const>(sends.oscs, sends.count), std::span<const C64>(steps.data(), sends.count), n, k);
    for (std::size_t j = 0; j < sends.count; ++j) {
      sends.sides[j].w8 = sends.oscs[j]->cache.pow8;
      sends.sides[j].wn = sends.oscs[j]->cache.pown;
    }
    LocalArray<C64, kMonoGroupPair> z;  // the new phasors of the sends' own copies, unused
    add_osc_group(std::span<const PairOsc>(sends.sides.data(), sends.count), false, out.fix_mix, {}, n,
                  std::span<C64>(z.data(), sends.count), k);
    sends.count = 0;
  };
  // A lone oscillator after whole stereo groups takes its own loop, as one
  // gathered alone does; mono loops take five or six at once.
  const auto flush = [&](Waiting& w) {
    const bool lone = mono_class(&w, waiting) ? w.count == 1 : w.count % kGroup == 1;
    const std::size_t grouped = lone ? w.count - 1 : w.count;
    if (grouped > 1)
      run_osc_group(std::span<Osc* const>(w.oscs, grouped), std::span<const C64>(w.steps.data(), grouped), stereo,
                    out.mix, n, k);
    if (lone) run_osc(*w.oscs[grouped], w.steps[grouped], stereo, out.mix, n, k);
    w.count = 0;
  };
  for (Osc& o : partials) {
    if (!take(o)) continue;
    const C64 w = step_of(o);
    if (o.less != 0.0F) {
      sends.oscs[sends.count] = &o;
      sends.sides.make(sends.count, PairOsc{less_phasor(o, stereo), w, {}, {}, {}, {}});
      if (++sends.count == kMonoGroupPair) flush_sends();
    }
    Waiting& class_waiting = waiting[static_cast<std::size_t>(stereo ? o.pan() : Pan::general)];
    class_waiting.oscs[class_waiting.count] = &o;
    class_waiting.steps.make(class_waiting.count, w);
    if (++class_waiting.count == group_most(mono_class(&class_waiting, waiting))) flush(class_waiting);
  }
  for (Waiting& w : waiting) flush(w);
  flush_sends();
}

// Energies, interaction, drift and multipliers of a new sub-block of nominal
// length b starting at clock `at`.
void new_sub_block(StrandState& s, int mode, std::span<const Osc> partials, std::uint64_t at, std::uint64_t b,
                   double rate) noexcept {
  std::array<double, kStrands> e{};
  for (const Osc& o : partials)
    if (o.strand < kStrands) e[o.strand] += o.z.norm();
  for (std::size_t j = 0; j < kStrands; ++j) e[j] /= s.strand_level[j] * s.strand_level[j];

  std::array<double, kStrands> gain{}, cents{};
  gain.fill(1.0);
  if (s.interaction) {
    const auto sway = s.interaction->at(static_cast<double>(at + b) / rate, e);
    gain = sway.gains;
    cents = sway.shifts;
  }

  if (mode == 1) {
    double total = 0.0;
    for (double x : e) total += x;
    if (s.energy0 == 0.0) s.energy0 = std::max(total, 1e-30);
    // The flutter fades with the note's energy.
    const double q = std::pow(std::clamp(total / s.energy0, 0.0, 1.0), 0.25);
    SplitMix64 r(s.rng);
    const double a = s.walk_smooth, f = s.flutter_smooth;
    for (std::size_t j = 0; j < kStrands; ++j) {
      const double n1 = r.normal_like(), n2 = r.normal_like(), n3 = r.normal_like(), n4 = r.normal_like();
      auto& w = s.walks[j];
      w[4] = n1 * (1.0 - a) + w[4] * a;
      w[5] = n2 * (1.0 - a) + w[5] * a;
      w[0] = w[4] * (1.0 - a) + w[0] * a;
      w[1] = w[5] * (1.0 - a) + w[1] * a;
      w[2] = n3 * (1.0 - f) + w[2] * f;
      w[3] = n4 * (1.0 - f) + w[3] * f;
      const auto [amp_weight, pitch_weight] = s.drift_scale[j];
      gain[j] *= std::max(0.05, 1.0 + s.flutter_gain * q * s.flutter_depth * w[2] + amp_weight * s.walk_depth * w[0]);
      cents[j] += s.flutter_cents * q * s.flutter_depth * w[3] + pitch_weight * s.walk_depth * w[1];
    }
    s.rng = r.state();
  }

  const double per_sample = 1.0 / static_cast<double>(b);
  for (std::size_t j = 0; j < kStrands; ++j) {
    // The gain glides geometrically from the level reached to the new gain
    // over the nominal sub-block; the phase moves every partial of the
    // strand by the same offset in Hz.
    const double g = std::pow(gain[j] / s.strand_level[j], per_sample);
    const double theta = (std::pow(2.0, cents[j] / 1200.0) - 1.0) * kTwoPi * s.strand_freq[j] / rate;
    s.strand_step[j] = {g * std::cos(theta), g * std::sin(theta)};
  }
  s.strand_target = gain;
  s.strand_ready = true;
}

}  // namespace

void render_independent(std::span<Osc> partials, bool stereo, double depth, const VoiceBuffers& out, std::size_t n,
                        const LaneKernels& k) noexcept {
  render_picked(
      partials, [](const Osc&) { return true; }, [depth](Osc& o) { return o.step_at(depth); }, stereo, out, n, k);
}

void render_strands(StrandState& s, int mode, std::span<Osc> partials, bool stereo, double depth, std::uint64_t clock,
                    double rate, const VoiceBuffers& out, std::size_t n, const LaneKernels& k) noexcept {
  for (const Osc& o : partials)
    ORVANE_ASSERT(o.strand < kStrands || o.strand == Osc::kNoStrand, "a partial's strand index is above 19");

  for (std::size_t p = 0; p < n;) {
    const std::uint64_t at = clock + p;
    const std::uint64_t b = kStrandBlock - at % kStrandBlock;
    const std::size_t len = std::min<std::size_t>(n - p, static_cast<std::size_t>(b));
    if (at % kStrandBlock == 0 || !s.strand_ready) new_sub_block(s, mode, partials, at, b, rate);
    for (std::size_t j = 0; j < kStrands; ++j) {
      if (len == b)
        s.strand_level[j] = s.strand_target[j];
      else
        s.strand_level[j] *= std::pow(std::sqrt(s.strand_step[j].norm()), static_cast<double>(len));
    }
    render_picked(
        partials, [](const Osc& o) { return o.strand < kStrands; },
        [&s, depth](Osc& o) { return o.step_at(depth) * s.strand_step[o.strand]; }, stereo, from(out, p), len, k);
    p += len;
  }

  render_picked(
      partials, [](const Osc& o) { return o.strand == Osc::kNoStrand; }, [depth](Osc& o) { return o.step_at(depth); },
      stereo, out, n, k);
}

}  // namespace orvane_core::piano::engine
