#pragma once
// The video's pictures: plain red, green, blue bytes, and the one shape they
// are drawn with, the filled rounded rectangle of every falling note and of
// the progress bar. Text is drawn onto the same bytes by `text::Fonts`.
#include <cstdint>
#include <vector>

namespace orvane::video::draw {

// A colour packed red in bits 0 to 7, green in 8 to 15, blue in 16 to 23;
// the top byte is not used.
inline constexpr std::uint32_t rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) noexcept {
  return std::uint32_t{red} | (std::uint32_t{green} << 8) | (std::uint32_t{blue} << 16);
}

// One row of a shape: the row and its first and last columns, inclusive.
struct Span {
  std::int64_t row = 0;
  std::int64_t first = 0;
  std::int64_t last = 0;
};

struct Picture {
  // pixel_width × pixel_height × 3 bytes, rows from the top, each pixel red,
  // green, blue.
  std::vector<std::uint8_t> pixels;
  std::uint64_t pixel_width = 0;
  std::uint64_t pixel_height = 0;

  // A picture of one colour; a width or height of 0 gives no pixels.
  static Picture filled(std::uint64_t width, std::uint64_t height, std::uint32_t colour);

  // Fills the rounded rectangle whose edges x0, y0, x1, y1 are all inclusive,
  // brought to the nearest pixel (ties to even), with corners of `radius`
  // pixels at most, clipped to the picture.
  void rounded(double x0, double y0, double x1, double y1, double radius, std::uint32_t colour);

  // The rows the last `rounded` filled, clipped (kept between calls, so that
  // a frame's hundreds of notes allocate nothing once the first has grown it).
  const std::vector<Span>& spans() const noexcept { return spans_; }

 private:
  std::vector<Span> spans_;
  std::vector<std::uint8_t> run_;  // run_colour_ repeated, copied into each span
  std::uint32_t run_colour_ = 0;
};

}  // namespace orvane::video::draw
