/*
 * Picks one accent colour from a picture's RGB bytes, working in CIE Lab so that distances follow
 * perceived difference. `vivid` samples the pixels, bins them, clusters the bins with a weighted
 * k-means, then scores the clusters by lightness, hue family and chroma. The winner goes back to
 * bytes through `rgb`, which refuses colours outside sRGB, so callers lower the chroma until one
 * fits. No step is random, so the same bytes give the same colour.
 */
#include "video/palette.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace orvane::video::palette {

namespace {

constexpr double kWhiteX = 0.95047;
constexpr double kWhiteZ = 1.08883;
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;
constexpr std::size_t kMostCentres = 16;
constexpr int kRounds = 10;

struct Lab {
  double l = 0, a = 0, b = 0;
};

double distance2(const Lab& x, const Lab& y) noexcept {
  const double dl = x.l - y.l, da = x.a - y.a, db = x.b - y.b;
  return dl * dl + da * da + db * db;
}

double chroma(const Lab& c) noexcept { return std::sqrt(c.a * c.a + c.b * c.b); }

// Degrees from 0 up to 360: a colour with a = 0 and b = -1 comes out of atan2 as -90 and is
// returned as 270.
double hue(const Lab& c) noexcept {
  const double h = std::atan2(c.b, c.a) * 180.0 / std::numbers::pi;
  return h < 0 ? h + 360.0 : h;
}

double f_of(double t) noexcept { return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0; }

Lab lab_of(double r, double g, double b) noexcept {
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / kWhiteX;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / kWhiteZ;
  const double fx = f_of(x), fy = f_of(y), fz = f_of(z);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

struct Group {
  Lab mean;
  double weight = 0;
};

// The faint blue-grey of a picture without a colourful family.
Rgb fallback() noexcept {
  const double h = 250.0 * std::numbers::pi / 180.0;
  for (int c = 5; c >= 1; --c)
    if (const auto got = rgb(60.0, c * std::cos(h), c * std::sin(h))) return *got;
  if (const auto got = rgb(60.0, 0.0, 0.0)) return *got;
  return {128, 128, 128};
}

}  // namespace

std::optional<Rgb> rgb(double l, double a, double b) noexcept {
  const auto inverse = [](double f) { return f * f * f > kEpsilon ? f * f * f : (116.0 * f - 16.0) / kKappa; };
  const double fy = (l + 16.0) / 116.0;
  const double fx = fy + a / 500.0;
  const double fz = fy - b / 200.0;
  const double x = inverse(fx) * kWhiteX;
  const double y = inverse(fy);
  const double z = inverse(fz) * kWhiteZ;
  const std::array<double, 3> linear{3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
                                     -0.969266 * x + 1.8760108 * y + 0.041556 * z,
                                     0.0556434 * x - 0.2040259 * y + 1.0572252 * z};
  Rgb out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const double v0 = linear[i];
    // The small tolerance lets rounding error at the edge of the gamut through, to be clamped
    // below. Written as a negated range so that NaN is refused too.
    if (!(v0 >= -0.001 && v0 <= 1.001)) return std::nullopt;
    const double v = std::clamp(v0, 0.0, 1.0);
    const double encoded = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    out[i] = static_cast<std::uint8_t>(std::clamp(std::round(encoded * 255.0), 0.0, 255.0));
  }
  return out;
}

// Takes a size in bytes but gives a step in pixels. A 1920 × 1080 picture has 6220800 bytes, so
// the step is 17 and about 122000 pixels are sampled; below 720000 bytes every pixel is.
std::size_t sample_step(std::size_t bytes) noexcept { return std::max<std::size_t>(1, bytes / 360000); }

Rgb vivid(std::span<const std::uint8_t> pixels) {
  std::array<double, 256> linear{};
  for (std::size_t i = 0; i < 256; ++i) {
    const double v = static_cast<double>(i) / 255.0;
    linear[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  }

  // Group the samples by the top five bits of each channel.
  struct Sums {
    double l = 0, a = 0, b = 0;
    std::uint32_t count = 0;
  };
  std::vector<Sums> keyed(32768);
  const std::size_t step = sample_step(pixels.size());
  // Leaves out a trailing incomplete pixel, so the three reads below stay inside the span.
  const std::size_t whole = pixels.size() / 3;
  std::size_t samples = 0;
  for (std::size_t p = 0; p < whole; p += step) {
    const std::uint8_t r = pixels[3 * p], g = pixels[3 * p + 1], b = pixels[3 * p + 2];
    const Lab c = lab_of(linear[r], linear[g], linear[b]);
    // Five bits a channel make 32 × 32 × 32 = 32768 bins: (255, 128, 0) falls in 31 × 1024 + 16 ×
    // 32 + 0 = 32256.
    Sums& s = keyed[(r >> 3) * 1024u + (g >> 3) * 32u + (b >> 3)];
    s.l += c.l, s.a += c.a, s.b += c.b;
    ++s.count;
    ++samples;
  }
  std::vector<Group> groups;
  for (const Sums& s : keyed)
    if (s.count > 0) {
      const double n = s.count;
      groups.push_back({{s.l / n, s.a / n, s.b / n}, n});
    }
  if (groups.empty()) return fallback();
  // Heaviest first, the darker first among equals; the stable sort leaves full ties in bin order.
  std::stable_sort(groups.begin(), groups.end(), [](const Group& x, const Group& y) {
    return x.weight != y.weight ? x.weight > y.weight : x.mean.l < y.mean.l;
  });

  // Seed the centres far from each other, heavier groups first.
  const std::size_t k = std::min(groups.size(), kMostCentres);
  std::vector<Lab> centres{groups[0].mean};
  std::vector<double> nearest(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) nearest[g] = distance2(groups[g].mean, centres[0]);
  while (centres.size() < k) {
    std::size_t best = 0;
    double best_score = -1.0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      // The square root damps weight against squared distance, so small but distinct colours get a
      // centre: weight 100 at squared distance 400 scores 4000, weight 10000 at 30 only 3000.
      const double score = std::sqrt(groups[g].weight) * nearest[g];
      if (score >= best_score) best_score = score, best = g;
    }
    centres.push_back(groups[best].mean);
    for (std::size_t g = 0; g < groups.size(); ++g)
      nearest[g] = std::min(nearest[g], distance2(groups[g].mean, centres.back()));
  }

  // Refine.
  std::vector<std::size_t> owner(groups.size());
  const auto assign = [&] {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      std::size_t at = 0;
      double d = distance2(groups[g].mean, centres[0]);
      for (std::size_t c = 1; c < centres.size(); ++c) {
        const double dc = distance2(groups[g].mean, centres[c]);
        if (dc < d) d = dc, at = c;
      }
      owner[g] = at;
    }
  };
  for (int round = 0; round < kRounds; ++round) {
    assign();
    std::vector<Lab> sum(centres.size());
    std::vector<double> weight(centres.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const Group& gr = groups[g];
      Lab& s = sum[owner[g]];
      s.l += gr.mean.l * gr.weight, s.a += gr.mean.a * gr.weight, s.b += gr.mean.b * gr.weight;
      weight[owner[g]] += gr.weight;
    }
    // A centre that owns no group stays where it is, which also avoids dividing by zero.
    for (std::size_t c = 0; c < centres.size(); ++c)
      if (weight[c] > 0) centres[c] = {sum[c].l / weight[c], sum[c].a / weight[c], sum[c].b / weight[c]};
  }

  // Shares of the final grouping: the groups as the last round left them.
  std::vector<double> share(centres.size());
  for (std::size_t g = 0; g < groups.size(); ++g) share[owner[g]] += groups[g].weight;
  struct Candidate {
    Lab colour;
    double share = 0, chroma = 0, hue = 0, family = 0;
  };
  std::vector<Candidate> candidates;
  for (std::size_t c = 0; c < centres.size(); ++c) {
    const double s = share[c] / static_cast<double>(samples);
    // Drops near-greys, whose hue means little, and centres left without groups.
    if (s > 0 && chroma(centres[c]) >= 10.0) candidates.push_back({centres[c], s, chroma(centres[c]), hue(centres[c])});
  }
  double largest = 0;
  // A family is the total share of candidates within 15 degrees of this one's hue, itself
  // included. Hue wraps around: 355 and 5 are 350 apart directly but 10 the other way, so they
  // count together.
  for (Candidate& c : candidates) {
    for (const Candidate& other : candidates) {
      const double apart = std::fabs(c.hue - other.hue);
      if (std::min(apart, 360.0 - apart) <= 15.0) c.family += other.share;
    }
    largest = std::max(largest, c.family);
  }
  const Candidate* winner = nullptr;
  double best = 0;
  for (const Candidate& c : candidates) {
    if (c.family < 0.02) continue;
    // The weights add up to 1, reached at lightness 55, the largest family and chroma 80 or more.
    // Lightness 30, half the largest family and chroma 40 give about 0.14 + 0.15 + 0.23 = 0.51. On
    // a tie the later candidate wins.
    const double score = 0.25 * (1.0 - std::fabs(c.colour.l - 55.0) / 55.0) +
                         0.3 * c.family / std::max(largest, 0.000000001) + 0.45 * std::min(c.chroma / 80.0, 1.0);
    if (winner == nullptr || score >= best) best = score, winner = &c;
  }
  if (winner == nullptr) return fallback();

  // Shown at a middle lightness and at least a fair chroma, as far as sRGB
  // reaches at that hue.
  const double l = std::clamp(winner->colour.l, 45.0, 65.0);
  const double h = winner->hue * std::numbers::pi / 180.0;
  // Lightness and hue stay fixed while chroma falls by 1 a try, so the first hit is the most
  // colourful one on this path. A winner of chroma 35 starts from 60.
  for (double c = std::max(winner->chroma, 60.0); c > 0; c -= 1.0)
    if (const auto got = rgb(l, c * std::cos(h), c * std::sin(h))) return *got;
  if (const auto got = rgb(l, 0.0, 0.0)) return *got;
  return {128, 128, 128};
}

}  // namespace orvane::video::palette
