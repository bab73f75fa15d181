/*
 * Turns eight wanted band gains into a chain of second-order filter sections and runs two channels
 * through it in place. Wanted gains are limited first, then corrected over a fixed number of
 * rounds, because neighbouring sections overlap and add up. Each round builds trial sections, sums
 * their computed responses at the measuring frequencies and moves the gains by part of the error.
 * Processing then feeds each section's output to the next, with four doubles of state per section
 * carried from call to call.
 */
#include "rooms/eq.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/panic.hpp"

namespace orvane_core::rooms::eq {
namespace {

// Indexed by band like the two tables below, so the order of all three must agree.
constexpr std::array<std::string_view, kBands> kNames = {"eq_63", "eq_125", "eq_250", "eq_500",
                                                         "eq_1k", "eq_2k",  "eq_4k",  "eq_8k"};
// Peaks at the band centres; the shelves turn over at the geometric mean of
// their two neighbouring centres (63 and 125, 4000 and 8000).
constexpr std::array<double, kBands> kDesignHz = {88.74119674649424, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0,
                                                  5656.85424949238};
// The shelves are judged well inside their shelf.
constexpr std::array<double, kBands> kMeasureHz = {40.0, 125.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 12000.0};

// Frequencies stay below 0.45 of the rate; a NaN rate leaves them as they are.
double below_nyquist(double hz, double rate) {
  // At a rate of 8000 the cap is 3600 Hz, so a 4000 Hz centre moves down to 3600.
  const double cap = 0.45 * rate;
  return std::isnan(cap) ? hz : std::min(hz, cap);
}

// One channel through one section, in f64.
void filter(const Section& s, double& s1, double& s2, std::span<float> x) noexcept {
  double z1 = s1, z2 = s2;
  for (float& v : x) {
    const double in = v;
    const double y = s.b0 * in + z1;
    // z1 needs the old z2, so it is updated first. The feedback uses the f64 y, not the rounded
    // sample written back.
    z1 = s.b1 * in - s.a1 * y + z2;
    z2 = s.b2 * in - s.a2 * y;
    v = static_cast<float>(y);
  }
  s1 = z1;
  s2 = z2;
}

// Both channels through one section at once: two independent chains keep the
// processor busy; each channel's arithmetic is exactly that of `filter`.
void filter_pair(const Section& s, std::array<double, 4>& st, std::span<float> l, std::span<float> r) noexcept {
  const std::size_t n = std::min(l.size(), r.size());
  double l1 = st[0], l2 = st[1], r1 = st[2], r2 = st[3];
  for (std::size_t i = 0; i < n; ++i) {
    const double xl = l[i], xr = r[i];
    const double yl = s.b0 * xl + l1;
    const double yr = s.b0 * xr + r1;
    l1 = s.b1 * xl - s.a1 * yl + l2;
    r1 = s.b1 * xr - s.a1 * yr + r2;
    l2 = s.b2 * xl - s.a2 * yl;
    r2 = s.b2 * xr - s.a2 * yr;
    l[i] = static_cast<float>(yl);
    r[i] = static_cast<float>(yr);
  }
  st = {l1, l2, r1, r2};
  // At most one channel has samples left past n; it carries on from the state just stored, so
  // unequal lengths lose nothing.
  filter(s, st[0], st[1], l.subspan(n));
  filter(s, st[2], st[3], r.subspan(n));
}

// Negative zero counts as zero, a NaN does not, and an empty span is silent.
bool all_zero(std::span<const float> x) noexcept {
  return std::all_of(x.begin(), x.end(), [](float v) { return v == 0.0f; });
}

}  // namespace

double design_hz(std::size_t band, double rate) { return below_nyquist(kDesignHz.at(band), rate); }
double measure_hz(std::size_t band, double rate) { return below_nyquist(kMeasureHz.at(band), rate); }

Section Section::create(std::size_t band, double gain_db, double rate) {
  ORVANE_ASSERT(band < kBands, "equaliser band out of range");
  const Shape shape = band == 0 ? Shape::low_shelf : band == kBands - 1 ? Shape::high_shelf : Shape::peak;
  return cookbook(shape, design_hz(band, rate), gain_db, 0.9, rate);
}

// A is the square root of the amplitude gain: 12 dB gives A of about 1.995, and a peak reaches A *
// A, about 3.98, at its centre. At 0 dB A is 1, numerator equals denominator and the section
// passes sound unchanged. Only peaks use q.
Section Section::cookbook(Shape shape, double hz, double gain_db, double q, double rate) {
  const double w0 = 2.0 * std::numbers::pi * hz / rate;
  const double c = std::cos(w0);
  const double s = std::sin(w0);
  const double A = std::pow(10.0, gain_db / 40.0);
  double b0, b1, b2, a0, a1, a2;
  if (shape == Shape::peak) {
    const double alpha = s / (2.0 * q);
    b0 = 1 + alpha * A;
    b1 = -2 * c;
    b2 = 1 - alpha * A;
    a0 = 1 + alpha / A;
    a1 = -2 * c;
    a2 = 1 - alpha / A;
  } else {
    const double alpha = (s / 2.0) * std::numbers::sqrt2;  // shelf slope 1
    const double k = 2.0 * std::sqrt(A) * alpha;
    if (shape == Shape::low_shelf) {
      b0 = A * ((A + 1) - (A - 1) * c + k);
      b1 = 2 * A * ((A - 1) - (A + 1) * c);
      b2 = A * ((A + 1) - (A - 1) * c - k);
      a0 = (A + 1) + (A - 1) * c + k;
      a1 = -2 * ((A - 1) + (A + 1) * c);
      a2 = (A + 1) + (A - 1) * c - k;
    } else {
      b0 = A * ((A + 1) + (A - 1) * c + k);
      b1 = -2 * A * ((A - 1) + (A + 1) * c);
      b2 = A * ((A + 1) + (A - 1) * c - k);
      a0 = (A + 1) - (A - 1) * c + k;
      a1 = 2 * ((A - 1) - (A + 1) * c);
      a2 = (A + 1) - (A - 1) * c - k;
    }
  }
  // Dividing by a0 makes the leading feedback coefficient 1, which `filter` and `response_db` take
  // for granted. The values are positional, feedback pair first.
  return Section{a1 / a0, a2 / a0, b0 / a0, b1 / a0, b2 / a0};
}

// Evaluates the transfer function on the unit circle. Both imaginary parts have their sign
// flipped, which squaring removes.
double Section::response_db(double hz, double rate) const {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  const double nr = b0 + b1 * std::cos(w) + b2 * std::cos(2 * w);
  const double ni = b1 * std::sin(w) + b2 * std::sin(2 * w);
  const double dr = 1 + a1 * std::cos(w) + a2 * std::cos(2 * w);
  const double di = a1 * std::sin(w) + a2 * std::sin(2 * w);
  return 10.0 * std::log10((nr * nr + ni * ni) / (dr * dr + di * di));
}

std::optional<Eq> Eq::with_gains(const std::array<double, kBands>& targets, double rate) {
  if (std::all_of(targets.begin(), targets.end(), [](double t) { return std::abs(t) < 1e-6; })) return std::nullopt;
  std::array<double, kBands> g = targets;
  for (int round = 0; round < 12; ++round) {
    std::array<Section, kBands> sections;
    for (std::size_t j = 0; j < kBands; ++j) sections[j] = Section::create(j, g[j], rate);
    std::array<double, kBands> total{};
    for (std::size_t j = 0; j < kBands; ++j) {
      const double hz = measure_hz(j, rate);
      for (const Section& s : sections) total[j] += s.response_db(hz, rate);
    }
    // If a band wants 6 dB and the whole chain measures 8, its gain drops by 1.6. The range is
    // wider than the 12 dB `create` admits, leaving room to offset neighbours.
    for (std::size_t j = 0; j < kBands; ++j) g[j] = std::clamp(g[j] + 0.8 * (targets[j] - total[j]), -24.0, 24.0);
  }
  Eq eq;
  eq.gains_ = g;
  // Sections with next to no gain are left out, so an index into `sections_` is not a band number.
  for (std::size_t j = 0; j < kBands; ++j)
    if (std::abs(g[j]) > 1e-4) eq.sections_.push_back(Section::create(j, g[j], rate));
  eq.states_.assign(eq.sections_.size(), {0.0, 0.0, 0.0, 0.0});
  return eq;
}

std::optional<Eq> Eq::create(const Params& params, double rate) {
  std::array<double, kBands> targets{};
  for (std::size_t j = 0; j < kBands; ++j) targets[j] = std::clamp(params.get(kNames[j]), -12.0, 12.0);
  return with_gains(targets, rate);
}

void Eq::process(std::span<float> left, std::span<float> right) noexcept {
  for (std::size_t k = 0; k < sections_.size(); ++k) {
    auto& st = states_[k];
    // With zero state and zero input a section can only give zeros, so it is skipped. The test is
    // repeated per section because `left` and `right` now hold the previous section's output; a
    // ringing state keeps the section running through silence.
    const bool run_l = !(st[0] == 0.0 && st[1] == 0.0 && all_zero(left));
    const bool run_r = !(st[2] == 0.0 && st[3] == 0.0 && all_zero(right));
    if (run_l && run_r) {
      filter_pair(sections_[k], st, left, right);
    } else {
      if (run_l) filter(sections_[k], st[0], st[1], left);
      if (run_r) filter(sections_[k], st[2], st[3], right);
    }
  }
}

}  // namespace orvane_core::rooms::eq
