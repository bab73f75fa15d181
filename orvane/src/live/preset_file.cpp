// The preset file the live program writes, field by field; a preset name as
// a file name; deleting a user preset into the bin; and whether anything a
// save would keep is unsaved.
#include <algorithm>
#include <array>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "files/folders.hpp"
#include "files/json_text.hpp"
#include "live/app.hpp"
#include "live/preset_ids.hpp"

namespace orvane::live {

namespace {

namespace fs = std::filesystem;
namespace utf8 = orvane_core::utf8;
using nlohmann::json;
using orvane_core::Params;

// JSON has no form for NaN or the infinities, so they are written as null.
json number(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }

// One sound's members: "base", "curves" and "lyrics" when it has them, and
// every parameter by its registry name.
void write_sound(json& object, const Params& sound) {
  object["base"] = "default";
  sound::with_extras(object, sound);
  json values = json::object();
  const auto rows = orvane_core::params::registry();
  // The shorter of the two lengths bounds the loop, so neither the values nor the registry is read
  // past its end.
  const std::size_t n = std::min(sound.values.size(), rows.size());
  for (std::size_t i = 0; i < n; ++i) values[std::string(rows[i].name)] = number(sound.values[i]);
  object["params"] = std::move(values);
}

// Bit c of the mask stands for channel c + 1: 0x0005 gives [1, 3], 0xFFFF gives the word "all",
// and 0 gives an empty list.
json channels_of(std::uint16_t mask) {
  if (mask == 0xFFFF) return "all";
  json list = json::array();
  for (int c = 0; c < 16; ++c)
    if (mask & (1u << c)) list.push_back(c + 1);
  return list;
}

// Expects upper-cased text and matches whole names: "COM1" is reserved, while "COM10" is not,
// since its length is 5.
bool reserved(std::string_view upper) {
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

}  // namespace

std::string preset_file_name(std::string_view name) {
  // 1. Characters no file name may hold.
  std::u32string kept;
  for (std::size_t at = 0; at < name.size();) {
    // `next` moves `at` past the character it reads, which is why the loop has no step of its own.
    const char32_t c = utf8::next(name, at);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    if (std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos) continue;
    kept += c;
  }
  // 2-3. Trailing full stops and spaces, then white space at both ends.
  while (!kept.empty() && (kept.back() == U'.' || kept.back() == U' ')) kept.pop_back();
  std::size_t first = 0;
  while (first < kept.size() && utf8::is_space(kept[first])) ++first;
  std::size_t last = kept.size();
  while (last > first && utf8::is_space(kept[last - 1])) --last;
  std::string out;
  for (std::size_t i = first; i < last; ++i) utf8::append(out, kept[i]);
  // 4. Names the system keeps for its devices.
  if (reserved(utf8::upper(out))) out += " preset";
  return out;
}

std::string preset_text(const json& value) { return files::json_pretty(value, files::Exponent::Unsigned); }

// Returns the value together with the slots that were on, in slot order. With fewer than two on,
// the edited sound is written flat, without routing or room; from two on, each slot becomes an
// entry of "layers" with its own routing, and "room" names one slot for the whole band.
std::pair<json, std::vector<std::size_t>> App::preset_json() const {
  std::vector<std::size_t> made_of;
  for (std::size_t i = 0; i < kSlots; ++i)
    if (on[i]) made_of.push_back(i);
  json value = json::object();
  if (made_of.size() < 2) {
    write_sound(value, params);
    return {std::move(value), std::move(made_of)};
  }
  value["base"] = "default";
  json layers = json::array();
  for (std::size_t i : made_of) {
    json layer = json::object();
    write_sound(layer, sound_of(i));
    const Routing& r = routing[i];
    layer["channels"] = channels_of(r.channels);
    layer["delay"] = number(static_cast<double>(r.delay_ms));
    layer["level"] = number(static_cast<double>(r.level_db));
    layer["octave"] = static_cast<int>(r.octave);
    // The letter is wrapped in a string because the JSON library would store a bare char as a
    // number.
    layer["slot"] = std::string(1, slot_letter(i));
    layers.push_back(std::move(layer));
  }
  value["layers"] = std::move(layers);
  value["room"] = std::string(1, slot_letter(room_slot));
  return {std::move(value), std::move(made_of)};
}

// Moves nothing itself: it looks up the file and puts up a question that carries the path and
// name. The name is matched without regard to case, and if two files differ only in case, the
// first in path order is taken. Without a user folder the list is empty, so the built-in message
// shows.
void App::delete_preset() {
  const std::string want = utf8::lower(preset_name);
  const auto files = user_folder ? preset_files(*user_folder) : std::vector<fs::path>{};
  const auto found = std::find_if(files.begin(), files.end(),
                                  [&](const fs::path& f) { return utf8::lower(file_stem_text(f)) == want; });
  if (found == files.end()) {
    status = "A built-in preset can't be deleted. Only your own presets can.";
    return;
  }
  dialog = Confirm{"Delete", ConfirmDeletePreset{found->native(), preset_name},
                   fmt::format("Delete the preset \u201c{}\u201d?", preset_name)};
}

// The file is renamed into a folder inside "presets" rather than erased. `preset_files` does not
// look into subfolders, so the preset leaves the list while its contents stay on disk.
void App::delete_preset_file(const fs::path& path, std::string_view name) {
  const auto failed = [&](const std::error_code& ec) {
    status = fmt::format("The preset {} could not be deleted: {}.", name, ec.message());
  };
  if (!user_folder) {
    failed(std::make_error_code(std::errc::no_such_file_or_directory));
    return;
  }
  const fs::path bin = *user_folder / "presets" / "deleted";
  std::error_code ec;
  fs::create_directories(bin, ec);
  // A plain file called "deleted" could stand where the bin should be, so the path is checked to
  // be a folder before anything is moved into it.
  if (!ec && !fs::is_directory(bin, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) {
    failed(ec);
    return;
  }
  // A name already in the bin is kept: the next free "_2", "_3" ... is taken.
  fs::path target = bin / fmt::format("{}.json", name);
  // With "Pad.json" and "Pad_2.json" in the bin, the target becomes "Pad_3.json". The search is
  // needed because a rename can replace an existing file. `symlink_status` does not follow links,
  // so a link to nothing still counts as a taken name.
  for (unsigned k = 2;; ++k) {
    std::error_code seen;
    if (!fs::exists(fs::symlink_status(target, seen))) break;
    target = bin / fmt::format("{}_{}.json", name, k);
  }
  fs::rename(path, target, ec);
  if (ec) {
    failed(ec);
    return;
  }
  status = fmt::format("Preset deleted: {}.", name);
}

// Compares the edited sound with the copy kept when it was opened. Parameters may differ by up to
// 1e-9 without counting as a change, while curves must match exactly and in the same order.
bool App::changed() const {
  for (std::size_t i = 0; i < orvane_core::params::kParamCount; ++i)
    if (std::fabs(params.values[i] - opened.values[i]) > 1e-9) return true;
  // Checked before the loop, which uses one index for both lists.
  if (params.curves.size() != opened.curves.size()) return true;
  for (std::size_t i = 0; i < params.curves.size(); ++i)
    if (params.curves[i].position != opened.curves[i].position || params.curves[i].bars != opened.curves[i].bars)
      return true;
  return false;
}

// The edited slot's sound lives in `params` and `opened`, so `changed` covers it, and the loop
// skips it and asks `slot_changed` about the others. Slots that are off don't count.
bool App::unsaved() const {
  if (changed()) return true;
  for (std::size_t i = 0; i < kSlots; ++i)
    if (on[i] && i != edited && slot_changed(i)) return true;
  return false;
}

// Puts up the question without consulting `unsaved`, so the caller decides whether it is due.
void App::ask_quit() {
  dialog = Confirm{"Discard and exit", ConfirmQuit{}, "There are unsaved changes. Exit without saving?"};
}

}  // namespace orvane::live
