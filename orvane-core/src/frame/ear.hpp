#pragma once
// How loud a piece of stereo audio is heard. The audio is cut into
// overlapping 4096-sample frames; each frame's energy is gathered into 96
// quarter-Bark bands weighted by the threshold of hearing; a compressive
// power law turns a frame's bands into its loudness, and a piece is the mean
// of its loud frames. The finer form spreads each band over its neighbours
// first (an excitation pattern); gain_to_match_exact finds the gain in dB
// that makes one piece as loud as another.
//
// The tables are made for 48000 Hz; audio at another rate is measured with
// the same bin frequencies.
#include <array>
#include <span>
#include <vector>

namespace orvane_core::ear {

inline constexpr std::size_t kBands = 96;
inline constexpr std::size_t kFrame = 4096;
inline constexpr std::size_t kHop = 2048;
inline constexpr std::size_t kBins = kFrame / 2 + 1;

// One frame's band energies, index = quarter-Bark band.
using BandFrame = std::array<double, kBands>;

// Shared tables, built once per process on first use, read-only afterwards.
struct Tables {
  std::array<double, kBins> weight;       // hearing weight per bin; 0 below 20 Hz
  std::array<int, kBins> band;            // quarter-Bark band of each bin, 0..95
  std::array<double, kFrame> window;      // Hann, 0.5 - 0.5 cos(2 pi n / 4095)
  double window_energy;                   // sum of window^2
  std::array<double, kBands> centre_khz;  // centre frequency of each band, kHz
};
const Tables& tables();

// One band frame per 2048-sample hop of both channels (48000 Hz audio);
// nothing when either channel is shorter than 4096 samples.
std::vector<BandFrame> bands(std::span<const float> left, std::span<const float> right);

// Gated mean loudness of the frames with their energies raised by offset_db.
double loudness(std::span<const BandFrame> frames, double offset_db);

// The same after spreading each band over its neighbours.
double loudness_exact(std::span<const BandFrame> frames, double offset_db);

// The gain in dB, within -40..40, that gives `piece` the loudness_exact of
// `reference`.
double gain_to_match_exact(std::span<const BandFrame> piece, std::span<const BandFrame> reference);

namespace detail {
// loudness_exact with the scalar or the AVX2 form of the spreading (the two
// agree bit for bit); loudness_exact picks one once.
double loudness_exact_with(std::span<const BandFrame> frames, double offset_db, bool avx2);
}  // namespace detail

}  // namespace orvane_core::ear
