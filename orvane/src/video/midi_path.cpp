/*
 * Gives the reason a MIDI file cannot be used, or nothing when it can, by testing where the path
 * lies, then its ending, then the file itself.
 */
#include "video/midi_path.hpp"

#include <sys/stat.h>

#include <fmt/format.h>

#include "files/folders.hpp"
#include "video/backdrop.hpp"

namespace orvane::video::make {

std::optional<std::string> midi_refused(const std::filesystem::path& path, std::string_view program) {
  const std::string name = backdrop::name_of(path);
  const std::uint8_t place = backdrop::local_path(path);
  if (place == backdrop::kOnNetwork)
    return fmt::format("The MIDI file {} is on the network. Copy it to this PC first.", name);
  if (place != backdrop::kLocal)
    return fmt::format("The MIDI file {} must be named by its whole path on this PC.", name);
  const auto ext = backdrop::extension_of(path);
  // ASCII letters alone are lowered, so "MID" and "Midi" pass whatever the locale.
  const auto midi_ending = [](std::string_view e) {
    std::string low(e);
    for (char& c : low)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return low == "mid" || low == "midi";
  };
  struct stat st {};
  // stat comes last, so a path refused for its place or ending never reaches it. It follows
  // symbolic links; a missing file or a folder gets the same sentence as a wrong ending.
  if (ext && midi_ending(*ext) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return std::nullopt;
  return fmt::format("That isn't a MIDI file {} can open: {}.", program, files::display_text(path));
}

}  // namespace orvane::video::make
