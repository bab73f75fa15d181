#include "sound/touch.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <vector>

#include "base/convert.hpp"

namespace orvane::sound {

namespace {

constexpr std::array<ShapeName, 5> kShapeNames = {{
    {Shape::Linear, "Linear", "what your keyboard sends goes on as it is"},
    {Shape::Light, "Light", "loud sooner: for a stiff keyboard, or one that is hard to play loud"},
    {Shape::Heavy, "Heavy", "needs harder playing: for a light keyboard, or one that is loud too soon"},
    {Shape::Fixed, "Fixed", "every note at one velocity, the loudest set"},
    {Shape::Custom, "Custom", "drawn by hand: drag the points on the curve"},
}};

// Kept to 0..1, with a value that is not a number taken as 0 (std::clamp
// would hand NaN through).
double unit(double x) noexcept {
  if (std::isnan(x)) return 0.0;
  return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x);
}

double velocity_limit(std::uint8_t v) noexcept { return v == 0 ? 1.0 : (v > 127 ? 127.0 : v); }

// The words of a line, split at runs of white space.
std::vector<std::string_view> words_of(std::string_view text) {
  std::vector<std::string_view> words;
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !space(text[i])) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

bool same_letters(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A decimal floating-point number in its usual forms: an optional sign,
// digits with a point and an exponent, or inf, infinity and nan in any case.
std::optional<double> number(std::string_view word) noexcept {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty() || word.front() == '+') return std::nullopt;
  double value = 0.0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size()) return std::nullopt;
  return value;
}

// An unsigned 8-bit decimal whole number, with an optional leading "+".
std::optional<std::uint8_t> byte_number(std::string_view word) noexcept {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty() || word.front() < '0' || word.front() > '9') return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
  if (error != std::errc() || end != word.data() + word.size() || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// Kept to 0..1 (the amount and the points; NaN is refused before).
double clamp_unit(double x) noexcept { return x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x); }

}  // namespace

std::optional<Shape> Shape::named(std::string_view text) noexcept {
  for (const auto& entry : kShapeNames)
    if (entry.name == text) return entry.shape;
  return std::nullopt;
}

std::string_view Shape::name() const noexcept { return kShapeNames[value_ < 5 ? value_ : 0].name; }
std::string_view Shape::hint() const noexcept { return kShapeNames[value_ < 5 ? value_ : 0].hint; }

std::span<const ShapeName, 5> shape_names() noexcept { return kShapeNames; }

double Touch::curve(double x) const noexcept {
  x = unit(x);
  switch (shape) {
    case Shape::Linear:
      return x;
    case Shape::Light:
      return std::pow(x, std::exp2(-2.0 * unit(amount)));
    case Shape::Heavy:
      return std::pow(x, std::exp2(2.0 * unit(amount)));
    case Shape::Fixed:
      return 1.0;
    case Shape::Custom: {
      // The polyline through (0, 0) and (k/8, points[k-1]): the first
      // boundary at or above x ends the segment.
      std::size_t k = 1;
      while (k < 8 && x > static_cast<double>(k) / 8.0) ++k;
      const double x0 = static_cast<double>(k - 1) / 8.0;
      const double y0 = k == 1 ? 0.0 : points[k - 2];
      const double y1 = points[k - 1];
      return unit(y0 + (y1 - y0) * (x - x0) * 8.0);
    }
  }
  return x;
}

std::array<double, 8> Touch::as_drawn() const noexcept {
  std::array<double, 8> out{};
  for (std::size_t k = 0; k < 8; ++k) out[k] = curve(static_cast<double>(k + 1) / 8.0);
  return out;
}

std::uint8_t Touch::velocity(std::uint8_t played) const noexcept {
  if (played == 0) return 0;
  const double v = played > 127 ? 127.0 : played;
  const double s = velocity_limit(softest);
  const double l = velocity_limit(loudest);
  const double x = (v - 1.0) / 126.0;
  // std::round rounds halves away from zero; the saturating cast keeps
  // whatever comes out defined.
  const int mapped = orvane_core::saturating_cast<int>(std::round(curve(x) * (l - s) + s));
  return static_cast<std::uint8_t>(mapped < 1 ? 1 : (mapped > 127 ? 127 : mapped));
}

std::array<std::uint8_t, 128> Touch::velocity_table() const noexcept {
  std::array<std::uint8_t, 128> table{};
  for (std::size_t v = 0; v < table.size(); ++v) table[v] = velocity(static_cast<std::uint8_t>(v));
  return table;
}

std::string Touch::text() const {
  std::string name(Shape(shape > Shape::Fixed ? Shape::Custom : Shape::Value(shape)).name());
  for (char& c : name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  std::string line = fmt::format("{} {:.3f} {} {}", name, amount, softest, loudest);
  for (const double p : points) line += fmt::format(" {:.4f}", p);
  if (all) line += " all";
  return line;
}

std::optional<Touch> Touch::from_text(std::string_view text) {
  const auto words = words_of(text);
  if (words.size() < 12) return std::nullopt;
  Touch touch;
  bool named = false;
  for (const auto& entry : kShapeNames)
    if (same_letters(words[0], entry.name)) {
      touch.shape = entry.shape;
      named = true;
    }
  if (!named) return std::nullopt;
  const auto amount = number(words[1]);
  const auto softest = byte_number(words[2]);
  const auto loudest = byte_number(words[3]);
  if (!amount || !softest || !loudest) return std::nullopt;
  for (std::size_t k = 0; k < 8; ++k) {
    const auto point = number(words[4 + k]);
    // A NaN point would map a stretch of the curve to velocity 0, which is
    // a note-off: such a line does not read, as an infinite amount does not.
    if (!point || std::isnan(*point)) return std::nullopt;
    touch.points[k] = clamp_unit(*point);
  }
  if (!std::isfinite(*amount) || *softest < 1 || *softest > 127 || *loudest < 1 || *loudest > 127) return std::nullopt;
  touch.amount = clamp_unit(*amount);
  touch.softest = *softest;
  touch.loudest = *loudest;
  touch.all = words.size() > 12 && words[12] == "all";
  return touch;
}

}  // namespace orvane::sound
