/*
 * Places the strands as points in a unit disc and turns their nearness into slow exchanges of
 * energy, shifts and gain changes between partials. Layout::make draws groups and positions from
 * the primary seed; Strands::build nudges them towards a second seed and adds offsets for each
 * key. Strands::links then pairs close strands for one key, and Interaction::at evaluates such
 * links at a time t. Every random stage has its own stream, so the order of draws matters within a
 * stage but not between stages.
 */
#include "piano/model/strands.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/numbers.hpp"
#include "base/panic.hpp"
#include "base/rng.hpp"

namespace orvane_core::piano::strands {
namespace {

constexpr std::uint64_t kGamma = 0x9e3779b97f4a7c15ULL;

// A point outside the unit circle is moved onto it in the same direction, which keeps every
// distance from the centre at 1 or less; the strength formula in links counts on that.
Point into_disc(Point p) {
  const double r = std::hypot(p.x, p.y);
  if (r > 1.0) return {p.x / r, p.y / r};
  return p;
}

double length(Point p) { return std::hypot(p.x, p.y); }

// A normal pair: x from the next four draws, y from the four after.
Point normal_pair(SplitMix64& s) {
  const double gx = s.normal_like();
  const double gy = s.normal_like();
  return {gx, gy};
}

}  // namespace

Layout Layout::make(std::uint64_t seed, double attractor) {
  SplitMix64 s((seed * kGamma) ^ 0x9e3779b928eea914ULL);
  Layout out;

  const double u = s.uniform();
  // One group in 40% of seeds, two in 30%, three in 20% and four in 10%.
  const unsigned n = u < 0.4 ? 1 : u < 0.7 ? 2 : u < 0.9 ? 3 : 4;

  std::vector<Point> centres(n);
  std::vector<double> sizes(n);
  for (unsigned g = 0; g < n; ++g) {
    // The square root spreads the centres evenly over the area of a disc of radius 0.85; a plain
    // uniform radius would crowd them in the middle.
    const double r = 0.85 * std::sqrt(s.uniform());
    const double theta = kTwoPi * s.uniform();
    sizes[g] = 0.04 + 0.22 * s.uniform();
    centres[g] = {r * std::cos(theta), r * std::sin(theta)};
  }

  std::array<Point, kStrands> base{};
  for (std::size_t j = 0; j < kStrands; ++j) {
    const double e = s.uniform();
    const double m = s.uniform();
    // About one strand in five stays outside the groups. Its groups_of entry is left empty, which
    // later makes build draw its bias, scale and value individually. Here m serves as the squared
    // radius.
    if (e >= 0.8) {
      const double phi = kTwoPi * s.uniform();
      base[j] = {std::sqrt(m) * std::cos(phi), std::sqrt(m) * std::sin(phi)};
    } else {
      // Group 0 gets three shares and each other group one. With n = 3, place runs from 0 to 5:
      // below 3 gives group 0, 3 to 4 group 1, and 4 to 5 group 2.
      const double place = m * static_cast<double>(n + 2);
      unsigned q = 0;
      if (place >= 3.0) q = std::min(n - 1, static_cast<unsigned>(std::floor(place - 2.0)));
      out.groups_of[j] = q;
      const Point g = normal_pair(s);
      base[j] = into_disc({centres[q].x + sizes[q] * g.x, centres[q].y + sizes[q] * g.y});
    }
  }

  // Drawn even when the attractor is 0, so the later draws stay the same whatever the setting.
  const double pull_draw = s.uniform();
  // The share of the way each strand moves towards the first group's centre. For a draw of 0.5, an
  // attractor of 1 gives 0.5 and 3 gives 0.875.
  const double pull = attractor > 0.0 ? 1.0 - std::pow(0.8 - 0.6 * pull_draw, std::min(attractor, 3.0)) : 0.0;
  for (auto& p : base) {
    p.x += (centres[0].x - p.x) * pull;
    p.y += (centres[0].y - p.y) * pull;
  }

  out.groups.resize(n);
  for (auto& g : out.groups) {
    g.a = 0.2 + 1.8 * s.uniform();
    g.b = 3.0 * (2.0 * s.uniform() - 1.0);
    g.c = 2.0 * s.uniform() - 1.0;
  }

  // The frames sway around the base positions with a smoothed random
  // velocity; the base positions themselves never move.
  std::array<Point, kStrands> velocity{};
  out.frames.resize(kFrames);
  for (auto& frame : out.frames) {
    for (std::size_t j = 0; j < kStrands; ++j) {
      const Point g = normal_pair(s);
      velocity[j] = {0.7 * velocity[j].x + 0.05 * g.x, 0.7 * velocity[j].y + 0.05 * g.y};
      frame[j] = into_disc({base[j].x + velocity[j].x, base[j].y + velocity[j].y});
    }
  }
  return out;
}

Strands Strands::build(std::uint64_t primary, std::uint64_t second, double blend, std::uint64_t key_seed, double spread,
                       double key_variation, double attractor, double depth, double texture) {
  Strands out;
  // A key seed of 0 switches the coupling off: links then returns nothing, and depth and texture
  // are not set below.
  out.coupling = key_seed != 0 ? std::clamp(spread, 0.0, 16.0) : 0.0;
  const bool blended = second != 0 && second != primary && blend > 0.0;

  Layout layout = Layout::make(primary, attractor);
  if (blended) {
    SplitMix64 s(second ^ 0x9e370783e5342bb1ULL);
    for (std::size_t j = 0; j < kStrands; ++j) {
      const Point g = normal_pair(s);
      const Point offset{0.07 * blend * g.x, 0.07 * blend * g.y};
      // One offset per strand goes to all its frames, so the second seed moves the strand as a
      // whole and leaves its sway between frames nearly intact, apart from the disc limit.
      for (auto& frame : layout.frames) frame[j] = into_disc({frame[j].x + offset.x, frame[j].y + offset.y});
    }
    for (auto& g : layout.groups) {
      const double g1 = s.normal_like();
      const double g2 = s.normal_like();
      const double g3 = s.normal_like();
      // The inner clamp keeps the factor between 0.1 and 4, so a large negative draw cannot flip
      // the sign.
      g.a = std::clamp(g.a * (1.0 + std::clamp(0.2 * blend * g1, -0.9, 3.0)), 0.1, 3.0);
      g.b = std::clamp(g.b + 0.8 * blend * g2, -4.0, 4.0);
      g.c = std::clamp(g.c + 0.25 * blend * g3, -1.0, 1.0);
    }
  }
  out.groups_of = layout.groups_of;
  out.frames = std::move(layout.frames);
  out.groups = std::move(layout.groups);
  // Counted on out.groups because layout.groups has just been moved from.
  const std::size_t n = out.groups.size();

  {
    SplitMix64 s((primary * kGamma) ^ 0x9e3779b9a1dd3604ULL);
    std::vector<double> group_bias(n), group_scale(n);
    for (std::size_t g = 0; g < n; ++g) {
      group_bias[g] = 2.0 * s.uniform() - 1.0;
      // Runs from 0.08 to 0.4 in even ratios; a draw of 0.5 gives about 0.18.
      group_scale[g] = 0.08 * std::pow(5.0, s.uniform());
    }
    for (std::size_t j = 0; j < kStrands; ++j) {
      if (const auto q = out.groups_of[j]) {
        // Members of a group scatter around a common bias and share one scale exactly.
        out.bias[j] = std::clamp(group_bias[*q] + 0.25 * s.normal_like(), -1.0, 1.0);
        out.scale[j] = group_scale[*q];
      } else {
        out.bias[j] = 2.0 * s.uniform() - 1.0;
        out.scale[j] = 0.08 * std::pow(5.0, s.uniform());
      }
    }
  }

  std::array<double, kStrands> values{};
  {
    SplitMix64 s((primary * kGamma) ^ 0x9e3779b901cd77f0ULL);
    std::vector<double> group_value(n);
    for (auto& v : group_value) {
      const double u = s.uniform();
      // Squaring favours small values: half of the draws end below 0.25.
      v = u * u;
    }
    for (std::size_t j = 0; j < kStrands; ++j) {
      if (const auto q = out.groups_of[j]) {
        values[j] = std::clamp(group_value[*q] + 0.1 * s.normal_like(), 0.0, 1.0);
      } else {
        const double u = s.uniform();
        values[j] = u * u;
      }
    }
  }

  if (blended) {
    SplitMix64 s(second ^ 0x9e3779b9315c3bb2ULL);
    for (std::size_t j = 0; j < kStrands; ++j) {
      const double g1 = s.normal_like();
      const double g2 = s.normal_like();
      const double g3 = s.normal_like();
      out.bias[j] = std::clamp(out.bias[j] + 0.15 * blend * g1, -1.0, 1.0);
      out.scale[j] = std::clamp(out.scale[j] * std::exp(0.2 * blend * g2), 0.05, 0.6);
      values[j] = std::clamp(values[j] + 0.1 * blend * g3, 0.0, 1.0);
    }
  }

  {
    // Offsets and motion are stored at full size; point and links multiply them by variation when
    // they read them.
    SplitMix64 s(key_seed ^ 0x9e3712dc061c3d47ULL);
    out.key_offsets.resize(kKeys);
    for (auto& key : out.key_offsets)
      for (auto& p : key) {
        const Point g = normal_pair(s);
        p = {0.07 * g.x, 0.07 * g.y};
      }
    out.key_motion.resize(kKeys);
    for (auto& [phase, rate] : out.key_motion) {
      phase = kTwoPi * s.uniform();
      rate = 1.0 + 0.12 * std::clamp(s.normal_like(), -2.5, 2.5);
    }
  }
  {
    SplitMix64 s(key_seed ^ 0x9e3737af355d0240ULL);
    out.key_jitter.resize(kKeys);
    for (auto& key : out.key_jitter)
      for (auto& v : key) v = 0.15 * s.normal_like();
  }

  out.variation = std::clamp(key_variation, 0.0, 8.0);
  if (out.coupling != 0.0) {
    out.depth = std::clamp(depth, 0.0, 16.0);
    const double amount = std::clamp(texture, 0.0, 16.0);
    for (std::size_t j = 0; j < kStrands; ++j) out.texture[j] = values[j] * amount;
  }
  return out;
}

// Interpolates between frames an octave apart, then adds the key's own offset. Key 30 lies halfway
// between frames 2 and 3; keys 84 to 87 use frames 7 and 8, so the cap of 7 keeps e + 1 within
// reach.
Point Strands::point(unsigned k, unsigned i) const {
  ORVANE_ASSERT(i < kStrands, "strand index outside 0 to 19");
  const double octave = static_cast<double>(k) / 12.0;
  const std::size_t e = std::min<std::size_t>(k / 12, 7);
  const double frac = octave - static_cast<double>(e);
  const Point lo = frames[e][i];
  const Point hi = frames[e + 1][i];
  const Point off = key_offsets[std::min<std::size_t>(k, kKeys - 1)][i];
  return into_disc({lo.x + frac * (hi.x - lo.x) + variation * off.x, lo.y + frac * (hi.y - lo.y) + variation * off.y});
}

// Each strand proposes its two nearest neighbours within a distance of 0.5. A strand can still end
// up in more than two links, since others may choose it too.
std::vector<Link> Strands::links(unsigned k, double f, double r) const {
  std::vector<Link> out;
  const double c = coupling;
  if (c == 0.0) return out;

  std::array<Point, kStrands> p{};
  for (unsigned i = 0; i < kStrands; ++i) p[i] = point(k, i);
  const auto [motion_phase, motion_rate] = key_motion[std::min<std::size_t>(k, kKeys - 1)];
  const double v = variation;
  const double q = ((r - 0.5) * 0.4 * std::numbers::pi + motion_phase) * v;
  // The speed grows with the fourth root of frequency: 16 times 261.6 Hz doubles it. With
  // variation 0 the key's own factor is 1.
  const double u =
      std::max((motion_rate - 1.0) * v + 1.0, 0.4) * std::min(std::max(std::pow(f / 261.6, 0.25), 0.4), 2.2);

  std::array<bool, kStrands * kStrands> listed{};
  std::array<std::pair<double, unsigned>, kStrands - 1> near{};
  for (unsigned i = 0; i < kStrands; ++i) {
    std::size_t m = 0;
    for (unsigned j = 0; j < kStrands; ++j)
      if (j != i) near[m++] = {std::hypot(p[j].x - p[i].x, p[j].y - p[i].y), j};
    // A stable sort on distance alone leaves ties in index order, so the same points give the same
    // links.
    std::stable_sort(near.begin(), near.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (std::size_t rank = 0; rank < 2; ++rank) {
      const auto [d, j] = near[rank];
      if (!(d <= 0.5)) continue;
      const unsigned a = std::min(i, j);
      const unsigned b = std::max(i, j);
      // Two strands that choose each other would otherwise be linked twice. Ordering the pair also
      // matters for the shift phase, which weighs the two angles differently.
      if (listed[a * kStrands + b]) continue;
      listed[a * kStrands + b] = true;
      // Falls from 1 for coinciding points to 0.135 at the 0.5 limit, while s lies between 0.4 at
      // the centre and 1 at the rim.
      const double h = std::exp(-4.0 * d);
      const double s = 0.4 + 0.3 * (length(p[a]) + length(p[b]));
      const double theta_a = std::atan2(p[a].y, p[a].x);
      const double theta_b = std::atan2(p[b].y, p[b].x);
      Link link;
      link.a = a;
      link.b = b;
      link.exchange = std::min(1.6 * c * h * s, 0.85);
      link.exchange_rate = (0.9 * h + 0.12) * u;
      link.exchange_phase = (theta_a + theta_b) / 2.0 + q;
      link.shift = 3.0 * c * h * s;
      link.gain_depth = std::min(0.15 * c * h * s, 0.5);
      link.shift_rate = (3.5 * h + 1.2) * u;
      link.shift_phase = 2.0 * theta_a + theta_b + 1.7 * q;
      out.push_back(link);
    }
  }
  return out;
}

Interaction::Sway Interaction::at(double t, const std::array<double, kStrands>& e) const {
  // Zero at the strike and 63% after 0.15 s, so links leave the first instant unchanged.
  const double ramp = 1.0 - std::exp(-t / 0.15);
  std::array<double, kStrands> traded = e;
  std::array<double, kStrands> g;
  g.fill(1.0);
  Sway out;

  for (const Link& link : links) {
    ORVANE_ASSERT(link.a < kStrands && link.b < kStrands, "strand link outside 0 to 19");
    const unsigned i = link.a;
    const unsigned j = link.b;
    // A silent strand has nothing to trade, and skipping it keeps the divisions below away from 0
    // / 0.
    if (!(e[i] > 0.0 && e[j] > 0.0)) continue;
    const double theta1 = kTwoPi * link.exchange_rate * t + link.exchange_phase;
    const double m = 0.7 * std::sin(theta1) + 0.3 * std::sin(1.618 * theta1 + link.exchange_phase);
    // What one strand gains the other loses, so the sum is kept. Amounts come from the untouched
    // e, not from traded, which makes the order of links irrelevant apart from rounding.
    const double x = std::min(e[i], e[j]) * m * link.exchange * ramp;
    traded[i] += x;
    traded[j] -= x;

    const double theta2 = kTwoPi * link.shift_rate * t + link.shift_phase;
    const double s = std::sin(theta2);
    // The weaker strand is moved more: energies 1 and 4 give it 0.89 and the stronger one 0.45.
    const double alpha = std::sqrt(e[j] / (e[i] + e[j]));
    const double beta = std::sqrt(e[i] / (e[i] + e[j]));
    out.shifts[i] += alpha * link.shift * ramp * s;
    out.shifts[j] += std::sin(theta2 + 1.3) * link.shift * ramp * beta;
    g[i] *= 1.0 + alpha * link.gain_depth * ramp * s;
    g[j] *= 1.0 - link.gain_depth * ramp * beta * s;
  }

  for (std::size_t j = 0; j < kStrands; ++j) {
    const auto [amount, time] = settle[j];
    // At t = 0 the settle is whole, also for a settle time of 0 (0 / 0).
    double gain = 1.0 + amount * (t == 0.0 ? 1.0 : std::exp(-t / time));
    // Several links together can take more than a strand holds, so at least 5% of its energy is
    // kept and the root stays real. The root turns an energy ratio into an amplitude: half the
    // energy gives 0.71.
    if (e[j] > 0.0) gain *= std::sqrt(std::max(traded[j], 0.05 * e[j]) / e[j]) * g[j];
    out.gains[j] = gain;
  }
  return out;
}

}  // namespace orvane_core::piano::strands
