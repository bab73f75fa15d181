#pragma once
// Loudness measuring and levelling (ITU-R BS.1770): K-weighted power, gated
// integrated loudness in LUFS, true peak in dBTP by four-times oversampling,
// and levelling a take to a target loudness with the look-ahead limiter
// holding its true peaks under a ceiling.
//
// Then the options that shape a rendered file: how loud it is (FileLevel) and
// how it ends (FileEnding), with the labels and hints the render dialog shows,
// and the fade that closes a take that still sounds.
//
// Every function takes the two channels of one take; where their lengths
// differ only the common (shorter) length is used.
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane_core::loudness {

// One biquad in transposed direct form II, coefficients divided by a0.
struct Biquad {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// The two K-weighting stages (high shelf, then high pass) for a rate, made by
// the bilinear transform so any rate is served.
struct KWeighting {
  Biquad shelf;
  Biquad high_pass;
};
KWeighting k_weighting(double rate);

// Per frame of the common length: yL^2 + yR^2 of the K-weighted channels.
std::vector<double> k_weighted_power(std::span<const double> left, std::span<const double> right, double rate);

// Gated integrated loudness in LUFS; minus infinity for silence, for takes
// shorter than 0.4 s and when no block passes the gates.
double integrated(std::span<const float> left, std::span<const float> right, double rate);

// True peak in dBTP (largest of the samples and the points a quarter, a half
// and three quarters between them); minus infinity for silence. A position is
// passed over only when the peak so far beats the most its 16-tap
// interpolators can give (the window's largest |sample| times the largest sum
// of absolute taps), so the result is that of the interpolator run at every
// position, bit for bit.
double true_peak_db(std::span<const float> left, std::span<const float> right);

// The integrated loudness and true peak of a take handed over in pieces, in
// order: the same numbers as integrated and true_peak_db of the whole, for
// any cut into pieces.
class Meter {
 public:
  explicit Meter(double rate);
  void add(std::span<const float> left, std::span<const float> right);
  double integrated() const;
  double true_peak_db() const;

 private:
  KWeighting k_;
  double rate_;
  double hop_d_;
  std::size_t hop_ = 0;
  double states_[8] = {};         // the two channels' shelf and high-pass states
  double energy_ = 0.0;           // of the hop being filled
  std::size_t in_hop_ = 0;        // its frames so far
  std::vector<double> energies_;  // of every whole hop
  std::size_t frames_ = 0;
  std::vector<float> tail_l_, tail_r_;  // the last 15 frames: their runs reach into the next piece
  std::vector<float> window_;
  float peak_ = 0.0f;
};

namespace detail {
// true_peak_db with the scalar or the AVX2 form (they agree bit for bit);
// true_peak_db picks one once.
double true_peak_db_with(std::span<const float> left, std::span<const float> right, bool avx2);
}  // namespace detail

// The outcome of levelling.
struct Levelled {
  double before = 0.0;  // integrated loudness as the take came, LUFS
  double after = 0.0;   // integrated loudness of the result, LUFS
  double peak = 0.0;    // true peak of the result, dBTP
  double gain = 0.0;    // gain ahead of the limiter in the last pass, dB
  double most = 0.0;    // deepest gain reduction of the limiter, dB (0 or more)
  double share = 0.0;   // fraction of 256-frame pieces where the limiter went below 0.99
  bool capped = false;  // the target was out of reach with the peaks held

  // One line, e.g. "-14.0 LUFS, true peak -1.0 dB (+16.0 dB from -30.0 LUFS;
  // no limiting)".
  std::string says() const;
};

// Brings the take to `target` LUFS with true peaks at or under `ceiling` dBTP,
// letting the limiter take off at most `most_limiting` dB, in at most eight
// passes. Both channels are replaced by the result (cut to their common
// length). None, and the take untouched, when its loudness cannot be measured.
std::optional<Levelled> level_to_at_most(std::vector<float>& left, std::vector<float>& right, double rate,
                                         double target, double ceiling, double most_limiting);

// A take that levelling reads from and writes into: `read` fills both
// buffers (of equal length) with the take's frames from `at` as they came;
// `write` puts the levelled frames from `at` in place. Frames are read in
// order, several passes over, and written in order in the last pass, each
// only once every frame it needs has been read (so the take can be levelled
// in place).
struct Pieces {
  std::size_t frames = 0;
  std::function<void(std::size_t at, std::span<float> left, std::span<float> right)> read;
  std::function<void(std::size_t at, std::span<const float> left, std::span<const float> right)> write;
};

// level_to_at_most over a take read and written piece by piece: the same
// numbers and samples, with only a few pieces of the take held at a time.
// Nothing is written when the take's loudness cannot be measured.
std::optional<Levelled> level_pieces(const Pieces& take, double rate, double target, double ceiling,
                                     double most_limiting);

// A number with one decimal (or `decimals`), rounded to the nearest with ties
// to even, the sign always shown when `sign` is set: the form of the reports.
std::string fixed(double value, int decimals, bool sign);

// How loud a rendered file is made.
class FileLevel {
 public:
  enum class Kind { Loudness, Peak, EngineLevel };

  static constexpr FileLevel loudness(double target_lufs) noexcept { return FileLevel(Kind::Loudness, target_lufs); }
  static constexpr FileLevel peak() noexcept { return FileLevel(Kind::Peak, 0.0); }
  static constexpr FileLevel engine_level() noexcept { return FileLevel(Kind::EngineLevel, 0.0); }

  constexpr Kind kind() const noexcept { return kind_; }
  // The loudness target in LUFS (Loudness only).
  constexpr double target() const noexcept { return target_; }

  // "-14 LUFS", "-16 LUFS", "-18 LUFS", "custom", "peak -1 dB" or "engine level".
  std::string_view name() const noexcept;

  // Levels the take in place and says in one line what was done.
  std::string apply(std::vector<float>& left, std::vector<float>& right, double rate) const;

  friend constexpr bool operator==(const FileLevel&, const FileLevel&) = default;

 private:
  constexpr FileLevel(Kind kind, double target) noexcept : kind_(kind), target_(target) {}
  Kind kind_;
  double target_;
};

// How a rendered file ends. Where the render stops is the render workers'
// choice; this gives the labels, hints and the fade.
enum class FileEnding { FadeOut, RingOut };
std::string_view name(FileEnding ending) noexcept;

// One choice of the render dialog.
template <class T>
struct Option {
  T option;
  std::string_view label;
  std::string_view hint;
};

// The five file levels and the two endings, in the order the dialog offers them.
std::span<const Option<FileLevel>> file_levels() noexcept;
std::span<const Option<FileEnding>> file_endings() noexcept;

// The first option whose label equals the text exactly.
template <class T>
std::optional<Option<T>> find_by_label(std::span<const Option<T>> options, std::string_view label) {
  for (const auto& o : options) {
    if (o.label == label) return o;
  }
  return std::nullopt;
}

// Fades the end of a take that still sounds (any sample of its last 0.1 s at
// 0.0001 or more) with a half cosine over `fade_seconds`, reaching exactly 0
// at the last frame. True when it faded.
bool fade_out_if_sounding(std::span<float> left, std::span<float> right, double rate, double fade_seconds);

}  // namespace orvane_core::loudness
