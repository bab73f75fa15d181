#pragma once
// The whole sound setting of one engine. The registry is the fixed table of
// every parameter (name, hint text, inclusive range, default); its row order
// gives the positions of `Params::values` and is how curves name their
// parameter, so rows are never reordered. A `Params` is a plain value: hand a
// copy to another thread, never a reference.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane_core::params {

// One registry row.
struct ParamSpec {
  std::string_view name;  // lower case ASCII, digits, '_'; at most 23 characters; unique
  std::string_view doc;   // the hint text users see
  double min;             // smallest accepted value (inclusive)
  double max;             // largest accepted value (inclusive)
  double default_value;   // the value of a fresh parameter set
};

inline constexpr std::size_t kParamCount = 183;

// The registry rows in their fixed order.
std::span<const ParamSpec, kParamCount> registry() noexcept;

// A curve's eight bars: offsets added to the value at C1..C8 (notes 24, 36,
// ..., 108), bar 0 at C1.
using Bars = std::array<double, 8>;
inline constexpr std::array<std::uint8_t, 8> kCurveKeys = {24, 36, 48, 60, 72, 84, 96, 108};

// The seven parameters that take a curve, in the order error texts list them.
inline constexpr std::array<std::string_view, 7> kCurveNames = {
    "hardness", "strike", "aftersound", "sustain", "damper", "velocity_brightness", "knock"};

struct Curve {
  std::size_t position = 0;  // registry row
  Bars bars{};               // at least one bar is non-zero

  friend bool operator==(const Curve&, const Curve&) = default;
};

class Params {
 public:
  using Status = std::expected<void, std::string>;

  // Every value its row's default, no curves, no lyrics.
  Params();

  // The registry position of a name, after the aliases "room" and
  // "reverb_mix" (reverb_amount) and "room_size" (reverb_size).
  static std::optional<std::size_t> index(std::string_view name);

  // The value of a named parameter. An unknown name is a programming error
  // and stops the program.
  double get(std::string_view name) const;

  // Sets a value after its range check. "pattern" is accepted and changes
  // nothing (older preset files carry it).
  Status set(std::string_view name, double value);

  // The stored curve of a named parameter, if any.
  std::optional<Bars> curve(std::string_view name) const;

  // Sets or (eight zero bars) removes the curve of one of the seven
  // curve-taking parameters, named exactly (no aliases). Each bar may move
  // the value by up to the row's full width either way.
  Status set_curve(std::string_view name, const Bars& bars);

  // "name=value", white space around either part allowed.
  Status apply_override(std::string_view text);
  // "name=b1,...,b8".
  Status apply_curve(std::string_view text);

  // Stores lyrics in normal form: line ends as LF, every line trimmed, no
  // line ends at either end. None, or nothing but white space, clears them.
  void set_lyrics(std::optional<std::string_view> text);

  // The set for one key: curves folded into the values (clamped to each
  // row's range); the result has no curves.
  Params on_key(std::uint8_t note) const;

  // The set an engine is built from: the `tone` and `resonance_mix` macro
  // knobs expanded into the knobs they drive.
  Params resolved() const;

  // gain + piano_level + style_level + space_level, dB.
  double output_gain_db() const;

  // (row, value) pairs in registry order.
  auto iter() const {
    return std::views::iota(std::size_t{0}, kParamCount) | std::views::transform([this](std::size_t i) {
             return std::pair<const ParamSpec&, double>(registry()[i], values[i]);
           });
  }

  // The structured debug form: Params { values: [...], curves: [...], lyrics: ... }.
  std::string debug_text() const;

  friend bool operator==(const Params&, const Params&) = default;

  // One value per registry row, in registry order; each within its row's range.
  std::array<double, kParamCount> values;
  // Sorted by position, at most one per position, never all-zero bars.
  std::vector<Curve> curves;
  // In normal form; never empty and never white space alone.
  std::optional<std::string> lyrics;
};

// Reads a number as the two text forms allow: optional sign, digits with an
// optional fraction and exponent, or the words inf, infinity and nan in any
// case. Anything else, the empty text included, is none.
std::optional<double> parse_number(std::string_view text);

// The text without the Unicode white space at either end, as the text forms
// are read.
std::string_view trim(std::string_view text);

}  // namespace orvane_core::params

namespace orvane_core {
using params::Params;
using params::ParamSpec;
}  // namespace orvane_core
