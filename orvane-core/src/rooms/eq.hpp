#pragma once
// The eight-band output equaliser of the engines: a low shelf, six peaks and a
// high shelf, set by eq_63 ... eq_8k in dB. Neighbouring bands overlap, so the
// design does not set each band to its knob: over twelve rounds it corrects
// the eight gains together until the combined response at each band's
// measuring frequency is what was asked. Coefficients and state are f64.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "frame/params.hpp"

namespace orvane_core::rooms::eq {

inline constexpr std::size_t kBands = 8;

// One biquad, normalised by a0, in transposed direct form II:
// y = b0 x + s1; s1 <- b1 x - a1 y + s2; s2 <- b2 x - a2 y.
struct Section {
  double a1 = 0.0, a2 = 0.0, b0 = 1.0, b1 = 0.0, b2 = 0.0;

  // Band 0 low shelf, 1..6 peaks (Q 0.9), 7 high shelf, in the Audio EQ
  // Cookbook forms.
  static Section create(std::size_t band, double gain_db, double rate);
  // Any one of the cookbook's three shapes at `hz` (shelves of slope 1; `q`
  // counts for the peak only).
  enum class Shape { low_shelf, high_shelf, peak };
  static Section cookbook(Shape shape, double hz, double gain_db, double q, double rate);
  // The section's response in dB at `hz`.
  double response_db(double hz, double rate) const;
};

// The frequency a band is designed at and the one its result is measured at.
double design_hz(std::size_t band, double rate);
double measure_hz(std::size_t band, double rate);

class Eq {
 public:
  // None when every target is below 1e-6 dB in magnitude.
  static std::optional<Eq> with_gains(const std::array<double, kBands>& targets_db, double rate);
  // The eight gains from the parameters, each kept to -12..12 dB.
  static std::optional<Eq> create(const Params& params, double rate);

  // Filters both channels in place over their whole lengths. A channel with
  // silent state is skipped for a section while its samples are all zero.
  void process(std::span<float> left, std::span<float> right) noexcept;

  // The sections in band order (bands whose corrected gain is negligible have none).
  const std::vector<Section>& sections() const noexcept { return sections_; }
  // The corrected gains of the eight bands, dB.
  const std::array<double, kBands>& gains() const noexcept { return gains_; }

 private:
  std::array<double, kBands> gains_{};
  std::vector<Section> sections_;
  std::vector<std::array<double, 4>> states_;  // s1, s2 left; s1, s2 right
};

}  // namespace orvane_core::rooms::eq
