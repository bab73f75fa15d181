#pragma once
// The video's texts: fitted to a width, measured and drawn straight onto a
// picture's bytes in the two Manrope faces built into the program, so a
// video looks the same on every machine. Two system faces (fontconfig's
// choice for Segoe UI Semibold and Bold) serve only for characters Manrope
// lacks. A `Fonts` and its copies share one FreeType library and its faces:
// they belong to the one thread that uses them (the video job's).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::video::text {

// Styles: each uses its own face and falls back to face style + 2.
inline constexpr std::uint8_t kRegular = 0;  // Manrope SemiBold
inline constexpr std::uint8_t kBold = 1;     // Manrope ExtraBold

// A face of the four and a glyph number in it (0 is its missing-glyph shape).
struct FaceGlyph {
  std::uint8_t face = 0;
  std::uint32_t glyph = 0;

  friend bool operator==(const FaceGlyph&, const FaceGlyph&) = default;
};

struct Fitted {
  std::string text;
  float size = 0;
};

struct Face;  // a parsed face (FreeType's), shared by reference count

class Fonts {
 public:
  // Parses the built-in faces (a failure is an internal fault) and looks up
  // the fallbacks, which are left out silently when fontconfig names no file
  // for them or the file does not open as a face.
  Fonts();

  // Whether face 0 ... 3 is there (0 and 1 always are).
  bool has_face(std::uint8_t face) const noexcept;

  // The face and glyph that draw `ch` in `style`: the style's own face when
  // it has the character, else its fallback unless ch is white space, else
  // the own face's missing-glyph shape.
  FaceGlyph face(std::uint8_t style, char32_t ch) const;

  // Each character of the UTF-8 `text` with its advance at `size` pixels per
  // em, in whole pixels (no kerning). The text's width is their sum.
  std::vector<std::pair<char32_t, float>> advances(std::string_view text, std::uint8_t style, float size) const;
  float width(std::string_view text, std::uint8_t style, float size) const;

  // The text at the largest size from `largest` down by 2 that fits `limit`
  // pixels (stopping at `smallest`), or, when even that size is too wide, its
  // longest beginning that fits there followed by "…".
  Fitted fit(std::string_view text, std::uint8_t style, float largest, float smallest, float limit) const;

  // Draws `text` onto `pixels` (red, green, blue rows of `width` pixels) with
  // its baseline at y and its left edge, or its centre when `centred`, at x;
  // clipped to the picture.
  void draw(std::span<std::uint8_t> pixels, std::uint64_t width, std::string_view text, std::uint8_t style, float size,
            float x, float y, bool centred, std::uint32_t colour) const;

 private:
  std::array<std::shared_ptr<const Face>, 4> faces_;
};

}  // namespace orvane::video::text
