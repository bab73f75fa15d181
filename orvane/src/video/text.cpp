#include "video/text.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_OUTLINE_H
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <optional>

#include "base/convert.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "embed/manrope_extrabold.hpp"
#include "embed/manrope_semibold.hpp"

namespace orvane::video::text {

namespace {

namespace utf8 = orvane_core::utf8;

// One FreeType library for a `Fonts` and its copies; it outlives every face
// made in it.
struct Library {
  FT_Library handle = nullptr;
  Library() { ORVANE_ASSERT(FT_Init_FreeType(&handle) == 0, "FreeType starts"); }
  ~Library() { FT_Done_FreeType(handle); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
};

constexpr char32_t kEllipsis = 0x2026;

// Halves away from zero, as text positions and advances are rounded.
std::int64_t away(double x) noexcept { return orvane_core::saturating_cast<std::int64_t>(std::round(x)); }

// fontconfig's file for a family and weight, as the fonts folder's file
// would be found by name; nothing when it names none. The configuration is
// the video's own, loaded for the lookups and dropped after them, so that
// nothing of fontconfig's process-wide state is made or kept.
class FontLookup {
 public:
  FontLookup() : config_(FcInitLoadConfigAndFonts()) {}
  ~FontLookup() {
    if (config_ != nullptr) FcConfigDestroy(config_);
  }
  FontLookup(const FontLookup&) = delete;
  FontLookup& operator=(const FontLookup&) = delete;

  std::optional<std::string> file(const char* name) const {
    if (config_ == nullptr) return std::nullopt;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>(name));
    if (pattern == nullptr) return std::nullopt;
    FcConfigSubstitute(config_, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config_, pattern, &result);
    FcPatternDestroy(pattern);
    if (match == nullptr) return std::nullopt;
    std::optional<std::string> out;
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path != nullptr && *path != 0)
      out = reinterpret_cast<const char*>(path);
    FcPatternDestroy(match);
    return out;
  }

 private:
  FcConfig* config_;
};

}  // namespace

struct Face {
  std::shared_ptr<Library> library;
  std::string bytes;  // the face's file, which FreeType reads in place
  FT_Face handle = nullptr;
  double units_per_em = 1000;

  Face(std::shared_ptr<Library> lib, std::string file_bytes) : library(std::move(lib)), bytes(std::move(file_bytes)) {}
  ~Face() {
    if (handle != nullptr) FT_Done_Face(handle);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;

  // Parses the bytes' first face; false when they are no face FreeType reads.
  bool open() {
    if (FT_New_Memory_Face(library->handle, reinterpret_cast<const FT_Byte*>(bytes.data()),
                           static_cast<FT_Long>(bytes.size()), 0, &handle) != 0) {
      handle = nullptr;
      return false;
    }
    if (handle->units_per_EM != 0) units_per_em = handle->units_per_EM;
    return true;
  }

  std::uint32_t glyph_of(char32_t ch) const { return FT_Get_Char_Index(handle, ch); }

  // The glyph's horizontal advance in font units.
  double advance_units(std::uint32_t glyph) const {
    FT_Fixed advance = 0;
    if (FT_Get_Advance(handle, glyph, FT_LOAD_NO_SCALE, &advance) != 0) return 0;
    return static_cast<double>(advance);
  }
};

namespace {

std::shared_ptr<const Face> built_in(const std::shared_ptr<Library>& library, std::string_view bytes) {
  auto face = std::make_shared<Face>(library, std::string(bytes));
  ORVANE_ASSERT(face->open(), "Manrope is built in");
  return face;
}

std::shared_ptr<const Face> fallback(const std::shared_ptr<Library>& library, const FontLookup& fonts,
                                     const char* name) {
  const auto path = fonts.file(name);
  if (!path) return nullptr;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return nullptr;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return nullptr;
  auto face = std::make_shared<Face>(library, std::move(bytes));
  // A TrueType or OpenType face with outlines, not a bitmap font.
  if (!face->open() || !FT_IS_SFNT(face->handle) || !FT_IS_SCALABLE(face->handle)) return nullptr;
  return face;
}

// The pixels a glyph covers are rendered only where they meet the picture,
// and a glyph's mask is never larger than this on a side.
constexpr std::int64_t kLargestMask = 1 << 20;

}  // namespace

Fonts::Fonts() {
  const auto library = std::make_shared<Library>();
  faces_[0] = built_in(library, orvane_embedded::manrope_semibold());
  faces_[1] = built_in(library, orvane_embedded::manrope_extrabold());
  const FontLookup lookup;
  faces_[2] = fallback(library, lookup, "Segoe UI:weight=semibold");
  faces_[3] = fallback(library, lookup, "Segoe UI:weight=bold");
}

bool Fonts::has_face(std::uint8_t face) const noexcept { return face < faces_.size() && faces_[face] != nullptr; }

FaceGlyph Fonts::face(std::uint8_t style, char32_t ch) const {
  ORVANE_ASSERT(style <= kBold, "a text style is regular or bold");
  if (const std::uint32_t glyph = faces_[style]->glyph_of(ch); glyph != 0) return {style, glyph};
  const auto spare = static_cast<std::uint8_t>(style + 2);
  if (!utf8::is_space(ch) && faces_[spare] != nullptr)
    if (const std::uint32_t glyph = faces_[spare]->glyph_of(ch); glyph != 0) return {spare, glyph};
  return {style, 0};
}

std::vector<std::pair<char32_t, float>> Fonts::advances(std::string_view text, std::uint8_t style, float size) const {
  std::vector<std::pair<char32_t, float>> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const char32_t ch = utf8::next(text, at);
    const FaceGlyph fg = face(style, ch);
    const Face& f = *faces_[fg.face];
    // The product and the quotient in f64 are exact enough that a scaled
    // advance of exactly half a pixel is seen as one.
    const double scaled = f.advance_units(fg.glyph) * static_cast<double>(size) / f.units_per_em;
    out.emplace_back(ch, static_cast<float>(std::round(scaled)));
  }
  return out;
}

float Fonts::width(std::string_view text, std::uint8_t style, float size) const {
  float sum = 0;
  for (const auto& [ch, advance] : advances(text, style, size)) sum += advance;
  return sum;
}

Fitted Fonts::fit(std::string_view text, std::uint8_t style, float largest, float smallest, float limit) const {
  float size = largest;
  while (size > smallest) {
    if (width(text, style, size) <= limit) break;
    size -= 2;
  }
  const auto chars = advances(text, style, size);
  float total = 0;
  for (const auto& [ch, advance] : chars) total += advance;
  if (total <= limit) return {std::string(text), size};

  // The longest beginning that fits with "…" after it. Advances have no
  // kerning, so a beginning's width is the sum of its characters' advances.
  float ellipsis = 0;
  for (const auto& [ch, advance] : advances("\u2026", style, size)) ellipsis += advance;
  std::vector<float> before(chars.size() + 1, 0.0f);
  for (std::size_t i = 0; i < chars.size(); ++i) before[i + 1] = before[i] + chars[i].second;
  std::size_t keep = chars.size();
  while (keep > 0 && before[keep] + ellipsis > limit) --keep;
  while (keep > 0 && utf8::is_space(chars[keep - 1].first)) --keep;
  std::string out;
  for (std::size_t i = 0; i < keep; ++i) utf8::append(out, chars[i].first);
  utf8::append(out, kEllipsis);
  return {std::move(out), size};
}

void Fonts::draw(std::span<std::uint8_t> pixels, std::uint64_t width, std::string_view text, std::uint8_t style,
                 float size, float x, float y, bool centred, std::uint32_t colour) const {
  ORVANE_ASSERT(width != 0, "a picture to draw text on is at least one pixel wide");
  const auto chars = advances(text, style, size);
  if (chars.empty()) return;
  float total = 0;
  for (const auto& [ch, advance] : chars) total += advance;
  std::int64_t pen = away(centred ? x - total / 2 : x);
  const std::int64_t baseline = away(y);
  const auto picture_width = static_cast<std::int64_t>(std::min<std::uint64_t>(width, INT64_MAX));
  const auto picture_height = static_cast<std::int64_t>(std::min<std::uint64_t>(pixels.size() / 3 / width, INT64_MAX));
  const float ink[3] = {static_cast<float>(colour & 0xFF), static_cast<float>((colour >> 8) & 0xFF),
                        static_cast<float>((colour >> 16) & 0xFF)};

  std::vector<unsigned char> mask;
  for (const auto& [ch, advance] : chars) {
    const std::int64_t origin = pen;
    pen += orvane_core::saturating_cast<std::int64_t>(advance);
    const FaceGlyph fg = face(style, ch);
    const Face& f = *faces_[fg.face];
    if (FT_Load_Glyph(f.handle, fg.glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) continue;
    FT_GlyphSlot slot = f.handle->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE || slot->outline.n_contours <= 0 || slot->outline.n_points <= 0)
      continue;  // no outline: a space
    FT_Outline& outline = slot->outline;
    FT_BBox box;  // in font units, y up
    FT_Outline_Get_CBox(&outline, &box);
    const double scale = static_cast<double>(size) / f.units_per_em;
    // The mask over the outline's scaled bounds, in pixels from the origin
    // (y up), then where it lies on the picture (y down).
    const auto left = static_cast<std::int64_t>(std::floor(static_cast<double>(box.xMin) * scale));
    const auto right = static_cast<std::int64_t>(std::ceil(static_cast<double>(box.xMax) * scale));
    const auto bottom = static_cast<std::int64_t>(std::floor(static_cast<double>(box.yMin) * scale));
    const auto top = static_cast<std::int64_t>(std::ceil(static_cast<double>(box.yMax) * scale));
    if (!(right > left && top > bottom) || right - left > kLargestMask || top - bottom > kLargestMask) continue;
    const std::int64_t column0 = origin + left;
    const std::int64_t row0 = baseline - top;
    // The part of the mask on the picture.
    const std::int64_t c_from = std::max<std::int64_t>(column0, 0);
    const std::int64_t c_to = std::min<std::int64_t>(column0 + (right - left), picture_width);
    const std::int64_t r_from = std::max<std::int64_t>(row0, 0);
    const std::int64_t r_to = std::min<std::int64_t>(row0 + (top - bottom), picture_height);
    if (c_from >= c_to || r_from >= r_to) continue;
    const auto w = static_cast<unsigned>(c_to - c_from);
    const auto h = static_cast<unsigned>(r_to - r_from);

    // The outline scaled and moved so that the visible part's lower left
    // corner is at 0, in 26.6 fixed point: column c_from is (c_from - origin)
    // pixels right of the glyph's origin, the visible part's bottom row lies
    // (baseline - r_to) pixels above the baseline.
    const double shift_x = static_cast<double>(c_from - origin);
    const double shift_y = static_cast<double>(baseline - r_to);
    for (int i = 0; i < outline.n_points; ++i) {
      FT_Vector& p = outline.points[i];
      p.x = static_cast<FT_Pos>(std::llround((static_cast<double>(p.x) * scale - shift_x) * 64.0));
      p.y = static_cast<FT_Pos>(std::llround((static_cast<double>(p.y) * scale - shift_y) * 64.0));
    }
    mask.assign(std::size_t{w} * h, 0);
    FT_Bitmap bitmap{};
    bitmap.rows = h;
    bitmap.width = w;
    bitmap.pitch = static_cast<int>(w);
    bitmap.buffer = mask.data();
    bitmap.num_grays = 256;
    bitmap.pixel_mode = FT_PIXEL_MODE_GRAY;
    if (FT_Outline_Get_Bitmap(f.library->handle, &outline, &bitmap) != 0) continue;

    // Row 0 of the bitmap is its top.
    for (unsigned row = 0; row < h; ++row) {
      std::uint8_t* out = pixels.data() + (static_cast<std::uint64_t>(r_from) + row) * width * 3 +
                          static_cast<std::uint64_t>(c_from) * 3;
      const unsigned char* cover = mask.data() + std::size_t{row} * w;
      for (unsigned col = 0; col < w; ++col, out += 3) {
        if (cover[col] == 0) continue;
        const float c = static_cast<float>(cover[col]) / 255.0f;
        for (int k = 0; k < 3; ++k) {
          const float p = out[k];
          out[k] = static_cast<std::uint8_t>(std::min(255.0f, std::round((ink[k] - p) * c + p)));
        }
      }
    }
  }
}

}  // namespace orvane::video::text
