/*
 * Turns the choices into a JSON object and back, strictly for a whole object (read_whole, to_json)
 * and member by member where that fails (Choices::read). Loading parses the file, reads what it
 * can and then brings back what was remembered for the current picture. Saving parses the file
 * again, merges it with these choices and writes the result. keep_for_picture has to run before
 * keep, because it sets the entry and the key in `changed` that let this instance's values win the
 * merge. A failure inside is an empty optional, answered with defaults or by writing nothing.
 */
#include "video/choices.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/convert.hpp"
#include "base/files.hpp"
#include "base/utf8.hpp"
#include "files/folders.hpp"
#include "files/whole_file.hpp"

namespace orvane::video::hand {

namespace {

using nlohmann::json;
namespace utf8 = orvane_core::utf8;

// A name's place is its enumerator's value, both for named when reading and for to_json when
// writing, so these two lists must keep the order of their enums: "Picker" at index 1 is
// Way::Picker.
constexpr std::array<std::string_view, 3> kThemeNames{"Tarvo", "Warm", "Light"};
constexpr std::array<std::string_view, 3> kWayNames{"Eyedropper", "Picker", "Theme"};

template <class E, std::size_t N>
std::optional<E> named(const json& v, const std::array<std::string_view, N>& names) {
  if (!v.is_string()) return std::nullopt;
  const auto& text = v.get_ref<const std::string&>();
  for (std::size_t i = 0; i < N; ++i)
    if (text == names[i]) return static_cast<E>(i);
  return std::nullopt;
}

std::optional<std::uint64_t> whole_number(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A number set from a signed integer is stored as signed even when it is not negative, so both
  // kinds are taken. A fraction, even 3.0, is neither and gives none.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::nullopt;
}

std::optional<Rgb> colour_of(const json& v) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  Rgb out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto n = whole_number(v[i]);
    // Refused, not clamped: 256 would become 0 in the cast below.
    if (!n || *n > 255) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(*n);
  }
  return out;
}

// Any number, a fraction rounded half away from zero, kept to 0 ... 1000;
// anything else the middle.
std::int64_t position_of(const json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number()) return kMiddle;
  // Capped while still unsigned: 18446744073709551615 taken as signed would be -1 and end at 0
  // instead of 1000.
  if (it->is_number_unsigned())
    return static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 1000));
  // For example, -0.5 rounds to -1 and is clamped to 0, while 1e300, which no 64-bit integer
  // holds, saturates and ends at 1000.
  const std::int64_t n = it->is_number_integer()
                             ? it->get<std::int64_t>()
                             : orvane_core::saturating_cast<std::int64_t>(std::round(it->get<double>()));
  return std::clamp<std::int64_t>(n, 0, 1000);
}

// The member of that name, or none (a missing member keeps its default).
const json* member(const json& object, std::string_view name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Both members are needed, even with the way Theme. Other members are ignored, which lets kept_of
// pass a whole entry of "colours" through here.
std::optional<NoteColour> note_of(const json& v) {
  if (!v.is_object()) return std::nullopt;
  const json* way = member(v, "way");
  const json* colour = member(v, "colour");
  if (way == nullptr || colour == nullptr) return std::nullopt;
  const auto w = named<Way>(*way, kWayNames);
  const auto c = colour_of(*colour);
  if (!w || !c) return std::nullopt;
  return NoteColour{*w, *c};
}

std::optional<Kept> kept_of(const json& v) {
  const auto note = note_of(v);
  if (!note) return std::nullopt;
  // Positions cannot make an entry fail, since position_of always has an answer; only the way and
  // the colour can.
  return Kept{note->way, note->colour, position_of(v, "position_tall"), position_of(v, "position_wide")};
}

// The whole object as choices, or nothing when one member does not read.
std::optional<Choices> read_whole(const json& object) {
  if (!object.is_object()) return std::nullopt;
  Choices c;
  if (const json* v = member(object, "version")) {
    const auto n = whole_number(*v);
    if (!n) return std::nullopt;
    c.version = *n;
  }
  if (const json* v = member(object, "second")) {
    if (!v->is_string()) return std::nullopt;
    c.second = v->get<std::string>();
  }
  if (const json* v = member(object, "theme")) {
    const auto t = named<ThemeName>(*v, kThemeNames);
    if (!t) return std::nullopt;
    c.theme = *t;
  }
  for (auto [name, field] : {std::pair{"tag", &c.tag}, std::pair{"card", &c.card}, std::pair{"bar", &c.bar},
                             std::pair{"landscape", &c.landscape}}) {
    if (const json* v = member(object, name)) {
      // A null is refused here, while for the picture and the note below it means none.
      if (!v->is_boolean()) return std::nullopt;
      *field = v->get<bool>();
    }
  }
  if (const json* v = member(object, "picture"); v != nullptr && !v->is_null()) {
    if (!v->is_string()) return std::nullopt;
    c.picture = std::filesystem::path(v->get<std::string>());
  }
  if (const json* v = member(object, "note"); v != nullptr && !v->is_null()) {
    c.note = note_of(*v);
    if (!c.note) return std::nullopt;
  }
  if (const json* v = member(object, "colours")) {
    if (!v->is_object()) return std::nullopt;
    for (auto it = v->begin(); it != v->end(); ++it) {
      auto kept = kept_of(it.value());
      // One bad entry refuses the whole object, which is why Choices::read sifts the entries
      // before it comes here.
      if (!kept) return std::nullopt;
      c.colours.emplace(it.key(), *kept);
    }
  }
  return c;
}

json colour_json(const Rgb& c) { return json::array({c[0], c[1], c[2]}); }

// The ten written members; none when a text is not valid UTF-8 (the JSON
// text could not hold it).
std::optional<json> to_json(const Choices& c) {
  if (!utf8::valid(c.second)) return std::nullopt;
  json o = json::object();
  o["version"] = c.version;
  o["second"] = c.second;
  o["theme"] = kThemeNames[static_cast<std::size_t>(c.theme)];
  o["tag"] = c.tag;
  o["card"] = c.card;
  o["bar"] = c.bar;
  o["landscape"] = c.landscape;
  if (c.picture) {
    if (!utf8::valid(c.picture->native())) return std::nullopt;
    o["picture"] = c.picture->native();
  } else {
    // Written as null, not left out: keep copies back each member of the old file that the new
    // object lacks, so a picture that was cleared would return. The same holds for the note.
    o["picture"] = nullptr;
  }
  if (c.note) {
    json n = json::object();
    n["way"] = kWayNames[static_cast<std::size_t>(c.note->way)];
    n["colour"] = colour_json(c.note->colour);
    o["note"] = std::move(n);
  } else {
    o["note"] = nullptr;
  }
  json colours = json::object();
  for (const auto& [key, kept] : c.colours) {
    json k = json::object();
    k["way"] = kWayNames[static_cast<std::size_t>(kept.way)];
    k["colour"] = colour_json(kept.colour);
    k["position_tall"] = kept.position_tall;
    k["position_wide"] = kept.position_wide;
    colours[key] = std::move(k);
  }
  o["colours"] = std::move(colours);
  return o;
}

// The file's object, or none when there is no file, it does not parse or
// holds something else.
std::optional<json> object_in(const std::filesystem::path& file) {
  const auto text = orvane_core::read_file(file);
  if (!text) return std::nullopt;
  // With exceptions turned off, a text that does not parse gives a discarded value. That is no
  // object either, so the next test covers both cases.
  json parsed = json::parse(*text, nullptr, false);
  if (!parsed.is_object()) return std::nullopt;
  return parsed;
}

bool positive_integer(const json& v) {
  const auto n = whole_number(v);
  return n && *n > 0;
}

}  // namespace

std::optional<std::filesystem::path> choices_file() {
  auto folder = files::desktop::known_folder(false);
  if (!folder) return std::nullopt;
  return *folder / "Tarvo Works" / "video.json";
}

// Lossy text, because the key becomes a member name in the JSON, and dump throws on ill-formed
// UTF-8.
std::string picture_key(const std::filesystem::path& picture) { return utf8::lossy(picture.native()); }

Choices Choices::read(const json& object) {
  // When everything reads, this is the whole work; the slower way below is for an object with at
  // least one bad member.
  if (auto whole = read_whole(object)) return std::move(*whole);
  if (!object.is_object()) return {};
  // One member at a time onto the defaults, each kept only when the whole
  // still reads; inside "colours" one picture at a time.
  json base = *to_json(Choices{});
  for (auto it = object.begin(); it != object.end(); ++it) {
    const std::string& name = it.key();
    const json& value = it.value();
    // Sifted by entry, since a trial of the whole member would lose all pictures for one bad
    // entry. A value that is no object leaves no entries.
    if (name == "colours") {
      json good = json::object();
      if (value.is_object())
        for (auto entry = value.begin(); entry != value.end(); ++entry)
          if (kept_of(entry.value())) good[entry.key()] = entry.value();
      base["colours"] = std::move(good);
      continue;
    }
    const auto had = base.find(name);
    std::optional<json> before;
    // Copied before the assignment below overwrites it, so that a refused value can be undone.
    if (had != base.end()) before = *had;
    base[name] = value;
    // With "theme": "Blue" and "bar": false, the theme fails here and goes back to the default,
    // while the bar's value stays. A name that read_whole does not look up passes and has no
    // effect on the result.
    if (!read_whole(base)) {
      if (before)
        base[name] = std::move(*before);
      else
        base.erase(name);
    }
  }
  // The base reads after each step, because a member that breaks it is taken out again at once.
  if (auto read = read_whole(base)) return std::move(*read);
  return {};
}

Choices Choices::load(const std::optional<std::filesystem::path>& file) {
  Choices c;
  if (!file) return c;
  const auto object = object_in(*file);
  if (!object) return c;
  c = read(*object);
  // bring_back replaces or clears the note, so the file's own is set aside and put back after it.
  // Without one of its own, the file gets the colour remembered for its picture. The positions
  // come from bring_back in both cases.
  const auto own_note = c.note;
  c.bring_back();
  if (own_note) c.note = own_note;
  return c;
}

// Merges in three layers: this instance's choices, the file's entries for pictures not changed
// here, and whatever else the file holds that the new object lacks. `changed` is not cleared, so a
// later call writes the same keys again.
void Choices::keep(const std::optional<std::filesystem::path>& file) const {
  if (!file) return;
  // Read again at each save, since the file may have changed after load. With no object in it
  // there is nothing to merge, and all of this instance's entries are written.
  const auto old = object_in(*file);
  Choices copy = *this;
  if (old) {
    // Entries other instances wrote meanwhile survive; only the pictures
    // changed here take this instance's values.
    copy.colours = read(*old).colours;
    for (const auto& key : changed)
      if (const auto it = colours.find(key); it != colours.end()) copy.colours.insert_or_assign(key, it->second);
  }
  auto fresh = to_json(copy);
  if (!fresh) return;
  if (old) {
    // The file's own version stays, even one higher than ours. A missing one, 0, or a fraction
    // becomes 1.
    const auto old_version = old->find("version");
    (*fresh)["version"] = old_version != old->end() && positive_integer(*old_version) ? *old_version : json(1);
    // Choices::read dropped the entries it could not read, such as one with an unknown way. They
    // are put back here as they stood, unless this instance has set the same key.
    if (const auto old_colours = old->find("colours"); old_colours != old->end() && old_colours->is_object()) {
      json& now = (*fresh)["colours"];
      for (auto it = old_colours->begin(); it != old_colours->end(); ++it)
        if (!now.contains(it.key())) now[it.key()] = it.value();
    }
    // Adds only names that to_json does not write, as those it writes are present even when null.
    for (auto it = old->begin(); it != old->end(); ++it)
      if (!fresh->contains(it.key())) (*fresh)[it.key()] = it.value();
  }
  std::string text;
  try {
    text = fresh->dump(2);
  } catch (const json::exception&) {
    return;  // a text from the old file that is no UTF-8 cannot be written back
  }
  (void)files::write_whole(*file, text);
}

// Sets the note and both positions together from the picture's entry, so run it after `picture`
// has changed. It neither reads the file nor touches `changed`.
void Choices::bring_back() {
  if (picture) {
    if (const auto it = colours.find(picture_key(*picture)); it != colours.end()) {
      note = NoteColour{it->second.way, it->second.colour};
      positions = {it->second.position_tall, it->second.position_wide};
      return;
    }
  }
  // No picture, or none remembered: the values of the picture before must not carry over to this
  // one.
  note.reset();
  positions = {kMiddle, kMiddle};
}

void Choices::keep_for_picture() {
  if (!picture || !note) return;
  const std::string key = picture_key(*picture);
  colours.insert_or_assign(key, Kept{note->way, note->colour, positions[0], positions[1]});
  // Without this mark keep would take the file's entry for the picture, or none, and the new
  // values would be lost in the merge.
  changed.insert(key);
}

// Only these choices, with their own version and without the merge that keep does.
std::optional<std::string> written(const Choices& choices) {
  auto object = to_json(choices);
  if (!object) return std::nullopt;
  try {
    return object->dump(2);
  } catch (const json::exception&) {
    // to_json checks the line and the picture's path but not the keys of `colours`; an ill-formed
    // key makes dump throw and ends here.
    return std::nullopt;
  }
}

}  // namespace orvane::video::hand
