/*
 * Finds a text face and a semibold face through fontconfig, bakes them into ImGui's atlas at the
 * current zoom, and hands out a font and size for each piece of text. The paths from
 * find_font_files feed install, which keeps the file bytes and rebuilds the atlas from them. The
 * words, mono and strong lookups reach the result through ImGui's UserData pointer, so use_fonts
 * and install must both have run before the first lookup.
 */
#include "window/fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <fstream>
#include <iterator>

#include "base/panic.hpp"
#include "embed/hack_regular.hpp"

namespace orvane::window {

namespace {

// Latin-1, Latin Extended-A, Greek, Cyrillic, General Punctuation (• … ‹ ›),
// the minus sign, Arrows and Geometric Shapes (● ■ ▶); ½ ® · are Latin-1.
const ImWchar kRanges[] = {
    0x0020, 0x00FF, 0x0100, 0x017F, 0x0370, 0x03FF, 0x0400, 0x04FF, 0x2000,
    0x206F, 0x2190, 0x21FF, 0x2212, 0x2212, 0x25A0, 0x25FF, 0,
};

std::optional<std::filesystem::path> match(FcConfig* config, const char* pattern) {
  if (config == nullptr) return std::nullopt;
  FcPattern* asked = FcNameParse(reinterpret_cast<const FcChar8*>(pattern));
  if (asked == nullptr) return std::nullopt;
  // Both substitutions must come before FcFontMatch, which expects a pattern already filled in
  // with the configured rules and defaults.
  FcConfigSubstitute(config, asked, FcMatchPattern);
  FcDefaultSubstitute(asked);
  FcResult result = FcResultNoMatch;
  FcPattern* found = FcFontMatch(config, asked, &result);
  std::optional<std::filesystem::path> path;
  FcChar8* file = nullptr;
  if (found != nullptr && FcPatternGetString(found, FC_FILE, 0, &file) == FcResultMatch && file != nullptr &&
      *file != 0)
    path = std::filesystem::path(reinterpret_cast<const char*>(file));
  // The file string belongs to the found pattern, so the path is copied out before the pattern is
  // destroyed.
  if (found != nullptr) FcPatternDestroy(found);
  FcPatternDestroy(asked);
  return path;
}

// A missing path, a file that won't open and one under 12 bytes all give nullopt, which install
// turns into an empty face.
std::optional<std::vector<unsigned char>> read(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12) return std::nullopt;
  return bytes;
}

}  // namespace

FontFiles find_font_files() {
  // A configuration of our own, dropped after the two answers: fontconfig's
  // process-wide one would keep memory no one frees.
  FcConfig* config = FcInitLoadConfigAndFonts();
  // Fontconfig answers with the closest installed font, so either path may name a different
  // family.
  FontFiles files{match(config, "Segoe UI"), match(config, "Segoe UI:weight=semibold")};
  if (config != nullptr) FcConfigDestroy(config);
  return files;
}

// Can run again for a new zoom: clearing the atlas frees the old ImFont objects, so a Face taken
// earlier must not be used afterwards.
void Fonts::install(float at_zoom) {
  zoom = at_zoom;
  ImGuiIO& io = ImGui::GetIO();
  ImFontAtlas& atlas = *io.Fonts;
  atlas.Clear();
  if (faces.empty()) {
    // Read once; the atlas borrows the bytes at every rebuild.
    for (const auto& path : {files.words, files.strong}) {
      auto bytes = read(path);
      // An unreadable file still takes its place as an empty vector, keeping words at index 0 and
      // strong at 1.
      faces.push_back(bytes ? std::move(*bytes) : std::vector<unsigned char>{});
    }
  }
  const std::string_view hack = orvane_embedded::hack_regular();
  auto add = [&](const unsigned char* data, std::size_t size, float points, bool merge) {
    ImFontConfig config;
    // The bytes stay with faces or the embedded data; otherwise the atlas would free memory it did
    // not allocate.
    config.FontDataOwnedByAtlas = false;
    config.MergeMode = merge;
    config.OversampleH = 1;
    config.PixelSnapH = false;
    return atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size), points * zoom, &config,
                                      kRanges);
  };
  auto add_default = [&](float points) {
    ImFontConfig config;
    // Merging adds glyphs to the font added last, so this must directly follow the font it
    // completes.
    config.MergeMode = true;
    config.SizePixels = points * zoom;
    atlas.AddFontDefault(&config);
  };
  auto add_mono = [&](float points, bool merge) {
    return add(reinterpret_cast<const unsigned char*>(hack.data()), hack.size(), points, merge);
  };
  // One family's font at a size: its own face first when there is one.
  auto family = [&](const std::vector<unsigned char>& own, float points) {
    ImFont* font = nullptr;
    if (!own.empty()) {
      font = add(own.data(), own.size(), points, false);
      add_default(points);
    } else {
      ImFontConfig config;
      config.SizePixels = points * zoom;
      font = atlas.AddFontDefault(&config);
    }
    add_mono(points, true);
    return font;
  };
  const std::vector<unsigned char>& words_face = faces[0];
  const std::vector<unsigned char>& strong_face = faces[1].empty() ? faces[0] : faces[1];
  words13 = family(words_face, 13.0f);  // the first font added is the default
  words12_5 = family(words_face, 12.5f);
  words13_5 = family(words_face, 13.5f);
  strong13 = family(strong_face, 13.0f);
  strong15 = family(strong_face, 15.0f);
  strong28 = family(strong_face, 28.0f);
  mono12 = add_mono(12.0f, false);
  add_default(12.0f);
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &width, &height);  // builds it
  ORVANE_ASSERT(atlas.IsBuilt(), "the window's fonts build");
  // Undoes the zoom in layout: 13 points at zoom 2 are baked at 26 pixels and scaled by 0.5,
  // staying sharp.
  io.FontGlobalScale = 1.0f / zoom;
  io.FontDefault = words13;
}

Fonts& fonts() {
  auto* f = static_cast<Fonts*>(ImGui::GetIO().UserData);
  ORVANE_ASSERT(f != nullptr, "the window's fonts are installed");
  return *f;
}

void use_fonts(Fonts* f) { ImGui::GetIO().UserData = f; }

Face words(float size) {
  Fonts& f = fonts();
  // Picks the nearest baked size but keeps the requested one: 12 uses words12_5, 13 uses words13
  // and 14 uses words13_5.
  ImFont* font = size < 12.75f ? f.words12_5 : size > 13.25f ? f.words13_5 : f.words13;
  return {font, size};
}
Face mono(float size) { return {fonts().mono12, size}; }
Face strong(float size) {
  Fonts& f = fonts();
  return {size > 20.0f ? f.strong28 : size > 14.0f ? f.strong15 : f.strong13, size};
}

}  // namespace orvane::window
