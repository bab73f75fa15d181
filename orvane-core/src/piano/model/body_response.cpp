/*
 * Turns a pair of impulse responses into spectra and uses them to judge how a body colours single
 * partials. with_send() builds the tables: both spectra, the flat part mixed into them, and
 * smoothed powers. feed_share() and early_energy() then read those tables between bins at a
 * partial's frequency. Both split a response into flat + share * (response - flat), so a share
 * scales the body's own colour and leaves the flat part whole.
 */
#include "piano/model/body_response.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <compare>
#include <numbers>

#include "base/aligned.hpp"
#include "base/convert.hpp"
#include "base/fft.hpp"

namespace orvane_core::piano::regulate {
namespace {

using C = std::complex<double>;
using Cf = std::complex<float>;

// A floor on the transform length, which sets the bin spacing: 48000 Hz over 65536 points is about
// 0.73 Hz, even for a short response.
constexpr std::size_t kMinSize = 65536;
constexpr double kThirdOctave = 1.2599210498948732;  // 2^(1/3)

// Zero-pads the response to n, so n must be at least ir.size(). A real signal needs only the n / 2
// + 1 bins from zero to half the rate.
std::vector<Cf> spectrum(std::span<const float> ir, std::size_t n) {
  AlignedVec<float> time(n, 0.0F);
  std::copy(ir.begin(), ir.end(), time.begin());
  AlignedVec<Cf> bins(n / 2 + 1);
  RealFft32::of_size(n).forward(time, bins);
  return {bins.begin(), bins.end()};
}

// Mean of v over at least eight bins each side and at least a third of an
// octave each way, from running sums.
std::vector<float> smoothed(const std::vector<double>& v) {
  const std::size_t len = v.size();
  // run[i] is the sum of the first i values, so any window's sum is one subtraction, however wide
  // it is.
  std::vector<double> run(len + 1, 0.0);
  for (std::size_t i = 0; i < len; ++i) run[i + 1] = run[i] + v[i];
  std::vector<float> out(len);
  for (std::size_t n = 0; n < len; ++n) {
    // The window is [lo, hi), cut at the ends and divided by its true count. Bin 10 averages bins
    // 2 to 18, where eight bins each side is wider; bin 100 averages 79 to 125, where the third of
    // an octave is.
    const std::size_t lo =
        std::min(n >= 8 ? n - 8 : 0, static_cast<std::size_t>(std::floor(static_cast<double>(n) / kThirdOctave)));
    const std::size_t hi =
        std::min(len, std::max(n + 9, static_cast<std::size_t>(std::floor(static_cast<double>(n) * kThirdOctave)) + 1));
    out[n] = static_cast<float>((run[hi] - run[lo]) / static_cast<double>(hi - lo));
  }
  return out;
}

// A position between bins: t is the fraction of the way from bin i to bin i + 1.
struct Place {
  std::size_t i;
  double t;
};

Place place(double freq, double bin_width) {
  const double x = freq / bin_width;
  // Zero, negative and NaN positions take index 0 and never reach the cast. At 0.732421875 Hz a
  // bin, 1000 Hz gives i = 1365 and t of about 0.33.
  const std::size_t i = x > 0.0 ? saturating_cast<std::size_t>(std::floor(x)) : 0;
  return {i, x - static_cast<double>(i)};
}

// Reads bin i + 1 too, so callers test beyond() first. All the tables have the same number of
// bins, so a test against one holds for the others.
C read(const std::vector<Cf>& list, Place p) {
  const C a(list[p.i]);
  const C b(list[p.i + 1]);
  return (1.0 - p.t) * a + p.t * b;
}

// Whether i + 1 lies past the list's end. A frequency far enough up (or
// infinite) saturates i to the largest index, so i + 1 itself would wrap.
bool beyond(Place p, const std::vector<float>& list) { return list.empty() || p.i >= list.size() - 1; }

double read(const std::vector<float>& list, Place p) { return (1.0 - p.t) * list[p.i] + p.t * list[p.i + 1]; }

}  // namespace

BodyResponse BodyResponse::with_send(std::span<const float> first, std::span<const float> second, double rate,
                                     const BodySend& send) {
  const std::size_t n = std::max(kMinSize, std::bit_ceil(std::max(first.size(), second.size())));
  BodyResponse out;
  out.first_ = spectrum(first, n);
  out.second_ = spectrum(second, n);
  const std::size_t bins = n / 2 + 1;
  // Stays zero with the send off, so the later subtractions of the flat part need no special case.
  out.flat_.assign(bins, Cf(0.0F, 0.0F));

  if (send.on != 0) {
    for (std::size_t k = 0; k < bins; ++k) {
      // z is one sample's delay at bin k, and h the filter's response there. c is the portion of
      // the signal taken out of the response and replaced by a flat level; with mix at 0, c is 0
      // and the spectra stay as they were.
      const C z = std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n));
      const C h = (double(send.b0) + double(send.b1) * z + double(send.b2) * z * z) /
                  (1.0 + double(send.a1) * z + double(send.a2) * z * z);
      const C c = double(send.mix) * (1.0 - h);
      const C flat = c * double(send.gain);
      out.flat_[k] = Cf(flat);
      out.first_[k] = Cf((1.0 - c) * C(out.first_[k]) + flat);
      out.second_[k] = Cf((1.0 - c) * C(out.second_[k]) + flat);
    }
  }

  std::vector<double> total(bins), body(bins);
  for (std::size_t k = 0; k < bins; ++k) {
    const C r1(out.first_[k]), r2(out.second_[k]), f(out.flat_[k]);
    total[k] = 0.5 * (std::norm(r1) + std::norm(r2));
    // The flat part is removed first, so this holds the power of the body's colour alone, the part
    // a share scales.
    body[k] = 0.5 * (std::norm(r1 - f) + std::norm(r2 - f));
  }
  out.total_power_ = smoothed(total);
  out.body_power_ = smoothed(body);
  out.bin_width_ = rate / static_cast<double>(n);
  return out;
}

float BodyResponse::feed_share(double freq, MicWeights w, float limit) const {
  const Place p = place(freq, bin_width_);
  if (beyond(p, body_power_)) return 1.0F;

  const C sigma((double(w.w0) + double(w.w1)) / 4.0, double(w.w2) / 4.0);
  const C flat = read(flat_, p);
  const C r1 = read(first_, p);
  const C r2 = read(second_, p);
  const double q = read(body_power_, p);

  // d0 and d1 are what remains at share 0, direct sound plus flat part; k0 and k1 are the body's
  // addition at share 1.
  const C d0 = double(w.w0) + flat * sigma;
  const C d1 = C(w.w1, w.w2) + flat * sigma;
  const C k0 = (r1 - flat) * sigma;
  const C k1 = (r2 - flat) * sigma;
  // The power to expect if the body had its local average strength, without the cross terms
  // between direct and body sound. ratio() compares the actual level at this exact frequency with
  // it, so a peak or notch shows as a departure from 1.
  const double reference = q * std::norm(sigma) + 0.5 * (std::norm(d0) + std::norm(d1));
  // Written as a negation so that NaN also leaves here, before the division.
  if (!(reference > 0.0)) return 1.0F;

  const auto ratio = [&](double s) {
    return std::sqrt(0.5 * (std::norm(d0 + s * k0) + std::norm(d1 + s * k1)) / reference);
  };
  const double hi = limit;
  // The band is symmetric in decibels: a limit of 2 allows ratios from 0.5 to 2.
  const double lo = 1.0 / hi;
  const auto inside = [&](double r) { return lo <= r && r <= hi; };
  if (inside(ratio(1.0))) return 1.0F;

  double best_s = 1.0;
  double best = INFINITY;
  // Walks down from 31/32 to find the largest step inside the band. The step above it is known to
  // be outside, so twelve halvings close in on the edge to within 1/131072. `in` only ever takes
  // values that passed, so the returned share is inside the band.
  for (int step = 31; step >= 0; --step) {
    const double s = step / 32.0;
    const double r = ratio(s);
    if (inside(r)) {
      double in = s;
      double out = s + 1.0 / 32.0;
      for (int i = 0; i < 12; ++i) {
        const double mid = 0.5 * (in + out);
        (inside(ratio(mid)) ? in : out) = mid;
      }
      return static_cast<float>(in);
    }
    // Used when no step fits: the log makes half and double equally far off, and the strict
    // comparison keeps the larger share on a tie.
    const double miss = std::abs(std::log(r));
    if (miss < best) {
      best = miss;
      best_s = s;
    }
  }
  return static_cast<float>(best_s);
}

double BodyResponse::early_energy(std::span<const EarlyRecord> records, double seconds) const {
  struct Item {
    double freq, decay;
    C x0, x1;
  };
  std::vector<Item> items;
  items.reserve(records.size());
  for (const EarlyRecord& rec : records) {
    const C w1(rec.weights.w1, rec.weights.w2);
    C g0 = double(rec.weights.w0);
    C g1 = w1;
    const Place p = place(rec.freq, bin_width_);
    // Past the table only the direct weights count.
    if (!beyond(p, total_power_)) {
      const C flat = read(flat_, p);
      const double s = rec.share;
      const C b1 = flat + s * (read(first_, p) - flat);
      const C b2 = flat + s * (read(second_, p) - flat);
      const C sigma = C(double(rec.weights.w0) + double(rec.weights.w1), double(rec.weights.w2)) / 4.0;
      g0 += b1 * sigma;
      g1 += b2 * sigma;
    }
    items.push_back({rec.freq, rec.decay, rec.amp * g0, rec.amp * g1});
  }
  // The inner loop stops at the first partial more than 40 Hz away, which is valid only in
  // ascending order. strong_order ranks even NaN, so the sort always has a consistent order.
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return std::strong_order(a.freq, b.freq) < 0; });

  double sum = 0.0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    for (std::size_t j = k; j < items.size(); ++j) {
      if (items[j].freq - items[k].freq > 40.0) break;
      const C u(-(items[k].decay + items[j].decay), 2.0 * std::numbers::pi * (items[k].freq - items[j].freq));
      // The integral of exp(u * t) from 0 to `seconds`. As u nears zero the quotient becomes 0 /
      // 0, so its limit, `seconds`, is used. Two decays of 5 at equal frequency over 0.1 s give u
      // = -10 and about 0.063.
      const C e = std::abs(u) * seconds < 1e-9 ? C(seconds) : (std::exp(u * seconds) - 1.0) / u;
      const double term = std::real((items[k].x0 * std::conj(items[j].x0) + items[k].x1 * std::conj(items[j].x1)) * e);
      // Pairs (k, j) and (j, k) have the same real part, so each unequal pair is visited once and
      // counted twice.
      sum += j == k ? term : 2.0 * term;
    }
  }
  // Leaving out distant pairs can push the sum below zero, so it is clamped. The half is the mean
  // square of a sinusoid of amplitude 1.
  return std::max(sum, 0.0) * 0.5;
}

}  // namespace orvane_core::piano::regulate
