#pragma once
// The window's three font families besides the toolkit's own: "mono" (Hack,
// carried in the program), "words" and "strong" (fontconfig's faces for
// Segoe UI and Segoe UI Semibold: DejaVu Sans and its bold on a bare
// Debian). The toolkit has no families, so each family and size the screens
// use is one font, its fall-backs merged into it:
//   words (proportional)  words, the toolkit's default font, mono
//   mono                  mono, the toolkit's default font
//   strong                strong, then as words
// The fonts are rasterised at their size times the zoom, so text stays
// sharp however large the window; sizes stay in points.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>

namespace orvane::window {

// A font and the size in points text is drawn at.
struct Face {
  ImFont* font = nullptr;
  float size = 13.0f;
};

// Where the named faces were found; none when fontconfig knows no face.
struct FontFiles {
  std::optional<std::filesystem::path> words;   // "Segoe UI"
  std::optional<std::filesystem::path> strong;  // "Segoe UI:weight=semibold"
};

// fontconfig's best match for each family.
FontFiles find_font_files();

// The installed fonts of one toolkit context.
struct Fonts {
  ImFont* words13 = nullptr;
  ImFont* words12_5 = nullptr;
  ImFont* words13_5 = nullptr;
  ImFont* mono12 = nullptr;
  ImFont* strong13 = nullptr;
  ImFont* strong15 = nullptr;  // the program's name in the top bar
  ImFont* strong28 = nullptr;  // the program's name in the About box
  float zoom = 1.0f;           // what they are rasterised for
  FontFiles files;
  std::vector<std::vector<unsigned char>> faces;  // the read files' bytes, alive as long as the atlas

  // (Re)builds the current context's atlas at the zoom: every font above,
  // words13 the default; the toolkit's sizes become points again through
  // FontGlobalScale. A face that cannot be read is left out. The renderer's
  // texture must be remade after.
  void install(float at_zoom);
};

// The fonts of the current toolkit context (kept in its io.UserData);
// present inside every frame.
Fonts& fonts();
// Makes `f` the current context's fonts.
void use_fonts(Fonts* f);

// The faces the kit draws with.
Face words(float size = 13.0f);  // the proportional family at 13, 12.5 or 13.5 points
Face mono(float size = 12.0f);
Face strong(float size = 13.0f);

}  // namespace orvane::window
