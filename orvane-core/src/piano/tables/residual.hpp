#pragma once
// The measured attack residual: per measured note and velocity, the level
// envelope of the part of the attack that is not partials, in 24 frequency
// bands. Embedded only (no override). `Residual::render` turns the envelopes
// of one note into band noise: random-phase spectra, a 512-point inverse real
// FFT every 128 samples, Hann overlap-add, and a second channel partly
// decorrelated from the first.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane_core::piano::residual {

// Peak level (dB), peak time (s), early slope over the 0.1 s after the peak
// and late slope after that (dB per second).
struct Envelope {
  double peak_db = 0.0;
  double peak_time = 0.0;
  double early_slope = 0.0;
  double late_slope = 0.0;
};

using Layers = std::vector<std::vector<std::optional<Envelope>>>;  // [layer][band]

struct Residual {
  std::array<double, 25> band_edges_hz{};              // band b: E[b] <= f < E[b+1]
  std::vector<double> velocities;                      // rising
  std::vector<std::pair<std::uint8_t, Layers>> notes;  // sorted by note, at least one

  static std::expected<Residual, std::string> parse(std::string_view text);
  // One band of one measured note at a velocity.
  static std::optional<Envelope> env_at(const Layers& layers, std::span<const double> velocities, double velocity,
                                        std::size_t band) noexcept;
  static const Residual* c5();

  // The residual of one note: two channels of floor(0.4 x rate) samples, the
  // second empty unless stereo_spread > 0. `velocity` is the note's MIDI
  // velocity (1 to 127); `gain` scales every band, `low_gain` the bands whose
  // centre lies below 500 Hz, `high_gain` the others. The same arguments give
  // the same samples on any thread.
  static std::pair<std::vector<float>, std::vector<float>> render(const Residual& table, std::uint8_t note,
                                                                  double velocity, double gain, double low_gain,
                                                                  double high_gain, double rate, std::uint64_t seed,
                                                                  double stereo_spread);
};

// The number of inverse-FFT bins (1 to 256 of 512 at `rate`) in each band:
// bin k at k x rate / 512 Hz belongs to the first band whose edges hold it.
std::array<std::size_t, 24> bins_per_band(const std::array<double, 25>& edges, double rate) noexcept;

// The windowed overlap-add of one transformed frame: to[n] += from[n] x
// window[n] for n < count, each sample's product and sum as written, so the
// AVX2 form (four samples a step) gives its scalar twin's bits.
struct OverlapKernels {
  void (*add_windowed)(double* to, const double* from, const double* window, std::size_t count) noexcept;
};
void add_windowed_scalar(double* to, const double* from, const double* window, std::size_t count) noexcept;
void add_windowed_avx2(double* to, const double* from, const double* window, std::size_t count) noexcept;
inline constexpr OverlapKernels kOverlapScalar{add_windowed_scalar};
inline constexpr OverlapKernels kOverlapAvx2{add_windowed_avx2};
const OverlapKernels& overlap_kernels() noexcept;

// The level in dB of an envelope at time t seconds from the note's start.
double level_at(const Envelope& env, double t) noexcept;

}  // namespace orvane_core::piano::residual
