#pragma once
// Preset ids: "set:" and a built-in's index (the lists) or its name (the
// kept form), "file:" and a path, "builtin:" and an engine preset's name;
// anything else stands for a path. Names are compared byte for byte.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::live {

// The built-in a list id's number names (the text after "set:"): digits
// with one optional leading "+", no overflow, below the table's length.
std::optional<std::size_t> built_in_index(std::string_view digits);
// "set:" and an index below the built-ins' count (digits, one optional
// "+", no overflow) becomes "set:" and the built-in's name; every other
// text comes back unchanged.
std::string kept_preset_id(std::string_view id);
// The list id of a kept id, or none when it names nothing there now.
std::optional<std::string> list_preset_id(std::string_view kept);
// What an id is shown as.
std::string preset_name_of(std::string_view id);
// The user preset files: `presets/*.json` in the user folder (the
// extension exactly "json"), sorted by path; none for a folder that cannot
// be read.
std::vector<std::filesystem::path> preset_files(const std::filesystem::path& user_folder);
// A preset name as a file name without extension: control characters and
// the characters no system allows in names dropped, trailing full stops and
// spaces removed, white space trimmed, and " preset" added to a name the
// system reserves (CON, PRN, AUX, NUL, COM0-9, LPT0-9 in any case).
std::string preset_file_name(std::string_view name);
// A preset file's text from its value (`App::preset_json`): the house's
// JSON form with exponents written without "+".
std::string preset_text(const nlohmann::json& value);
// The stem of a path as text: its last component up to the last "." (a
// component that starts with its only "." and ".." whole).
std::string file_stem_text(const std::filesystem::path& path);

}  // namespace orvane::live
