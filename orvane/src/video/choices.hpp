#pragma once
// The kept video choices: what the video dialog remembers from one video to
// the next in "video.json" (the theme, the shape, the three switches, the
// background picture with its note colour, and per picture the note colour
// and crop positions last chosen for it), and what a video request carries.
// The file is read member by member, so that one bad value costs only
// itself, and written merged with what it holds, so that what another
// instance or a newer program put there survives. Nothing here reports an
// error: a missing or damaged file gives the defaults, a failed write keeps
// the old file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "video/painter.hpp"

namespace orvane::video::hand {

using draw::ThemeName;

// How the notes' colour was chosen.
enum class Way : std::uint8_t {
  Eyedropper = 0,  // taken from the background picture
  Picker = 1,      // chosen in the colour chooser
  Theme = 2,       // the theme's own note colours
};

// Red, green, blue (sRGB).
using Rgb = std::array<std::uint8_t, 3>;

struct NoteColour {
  Way way = Way::Theme;
  Rgb colour{};  // kept but unused with the way Theme

  friend bool operator==(const NoteColour&, const NoteColour&) = default;
};

// What is remembered for one background picture.
struct Kept {
  Way way = Way::Theme;
  Rgb colour{};
  std::int64_t position_tall = 500;  // 0 the top or left edge shown ... 1000 the bottom or right
  std::int64_t position_wide = 500;

  friend bool operator==(const Kept&, const Kept&) = default;
};

inline constexpr std::int64_t kMiddle = 500;

// The file's place: the roaming application-data folder, "Tarvo Works",
// "video.json"; none when that folder is not known. Not made here.
std::optional<std::filesystem::path> choices_file();

struct Choices {
  std::uint64_t version = 1;  // read back as it is, never acted on
  std::string second;         // the line under the title
  ThemeName theme = ThemeName::Tarvo;
  bool tag = true;  // the "Made with" line
  bool card = true;
  bool bar = true;
  bool landscape = false;
  std::optional<std::filesystem::path> picture;
  std::optional<NoteColour> note;  // none: the theme's colours
  // Per picture, by its key (picture_key), in byte order of the keys.
  std::map<std::string, Kept> colours;
  // Never written: the current crop positions (tall, wide) and the keys
  // whose entry was set since these choices were made or read.
  std::array<std::int64_t, 2> positions{kMiddle, kMiddle};
  std::set<std::string> changed;

  // Every member of `object` that reads well, the default for every other.
  static Choices read(const nlohmann::json& object);

  // The kept choices of `file` (the dialog's start, with choices_file()): the defaults when
  // there is no file or it does not read; the picture's positions, and its
  // note colour unless the file names one of its own, brought back.
  static Choices load(const std::optional<std::filesystem::path>& file);

  // Writes these choices into `file` (choices_file()), merged with what it
  // holds.
  void keep(const std::optional<std::filesystem::path>& file) const;

  // The note colour and positions remembered for the current picture, or
  // none and the middle.
  void bring_back();

  // Remembers the note colour and positions for the current picture (with
  // a picture and a note colour only).
  void keep_for_picture();

  friend bool operator==(const Choices&, const Choices&) = default;
};

// A picture's key in `colours`: its path as text, ill-formed bytes as
// U+FFFD.
std::string picture_key(const std::filesystem::path& picture);

// The file's text of these choices, or none when the picture's path or a
// text is not valid UTF-8.
std::optional<std::string> written(const Choices& choices);

}  // namespace orvane::video::hand
