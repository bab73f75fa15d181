#pragma once
// Touch curves: how hard a keyboard must be played for how loud a note. A
// touch is a shape (or a curve drawn through eight points), an amount and the
// velocities of the softest and the hardest touch. Its velocity mapping is
// the one every caller applies: the live MIDI input's table, file renders,
// the video's sound and the notes the composing program sends.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::sound {

class Shape {
 public:
  enum Value : std::uint8_t { Linear = 0, Light = 1, Heavy = 2, Fixed = 3, Custom = 4 };

  constexpr Shape(Value value = Linear) noexcept : value_(value) {}
  constexpr operator Value() const noexcept { return value_; }

  // The shape whose name is exactly this text (case included), if any.
  static std::optional<Shape> named(std::string_view text) noexcept;

  std::string_view name() const noexcept;  // "Linear", "Light", ...
  std::string_view hint() const noexcept;  // the screen's hint for it

 private:
  Value value_;
};

// The name table: every shape with its name and hint, in shape order.
struct ShapeName {
  Shape shape;
  std::string_view name;
  std::string_view hint;
};
std::span<const ShapeName, 5> shape_names() noexcept;

struct Touch {
  // The drawn curve at the inputs 1/8, 2/8, ... 8/8 (meant to lie in 0..1).
  std::array<double, 8> points = {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1.0};
  double amount = 0.5;         // the Light and Heavy strength, used kept to 0..1
  std::uint8_t softest = 1;    // velocity of the softest touch (0 counts as 1, above 127 as 127)
  std::uint8_t loudest = 127;  // velocity of the hardest touch (the same limits)
  Shape shape = Shape::Linear;
  bool all = false;  // the mapping also shapes notes that are not the keyboard's

  // The curve at an input fraction x (0 softest, 1 hardest), in 0..1. A
  // setting that is not a number (the settings text is outside input) counts
  // as 0.
  double curve(double x) const noexcept;
  // The curve at 1/8, 2/8, ... 1: the points a drawing starts from.
  std::array<double, 8> as_drawn() const noexcept;

  // The velocity mapping: a note-on velocity 1..127 (above 127 taken as 127)
  // to its new velocity in 1..127; 0, a note-off, stays 0. A softest above
  // the loudest gives a falling mapping.
  std::uint8_t velocity(std::uint8_t played) const noexcept;
  // The mapping for every velocity 0..127, as the live input's table holds it.
  std::array<std::uint8_t, 128> velocity_table() const noexcept;

  // The one-line text a kept curve travels as (the settings file, the
  // plug-in's state): "linear 0.500 1 127 0.1250 ... 1.0000", " all" at the
  // end when `all` is on. A shape value above 3 is written "custom".
  std::string text() const;
  // The curve of such a line, or none when the shape name (any letter case)
  // is unknown, one of the first twelve words is missing or does not read,
  // the amount is not finite, a point is NaN, or softest or loudest is 0 or
  // above 127. The amount and the points are kept to 0..1; a thirteenth word
  // exactly "all" turns `all` on.
  static std::optional<Touch> from_text(std::string_view text);

  friend bool operator==(const Touch&, const Touch&) = default;
};

}  // namespace orvane::sound
