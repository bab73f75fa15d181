#pragma once
// Whether a MIDI file named for a video may be used: one on this machine,
// named by its whole path, ending .mid or .midi. Refused early and in plain
// words, before a video job reads anything.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::video::make {

// Nothing when `path` names an existing local MIDI file, else the sentence
// that refuses it; `program` is the program the sentence names.
std::optional<std::string> midi_refused(const std::filesystem::path& path, std::string_view program);

}  // namespace orvane::video::make
