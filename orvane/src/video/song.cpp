#include "video/song.hpp"

#include <algorithm>
#include <array>
#include <compare>
#include <optional>
#include <string_view>

#include "base/utf8.hpp"
#include "frame/midi.hpp"

namespace orvane::video::song {

namespace {

namespace midi = orvane_core::midi;
using midi::TrackEventType;

// A note whose note-on has come and whose note-off has not.
struct Sounding {
  double start = 0;
  std::uint64_t arrival = 0;
  std::uint8_t velocity = 0;
};

struct Made {
  Note note;
  std::uint64_t arrival = 0;
};

}  // namespace

std::expected<Song, std::string> Song::read(std::span<const std::uint8_t> bytes) {
  auto tracks = midi::read_tracks(bytes);
  if (!tracks) return std::unexpected("This isn't a MIDI file that can be read (" + tracks.error() + ").");
  if (tracks->timecode)
    return std::unexpected("This MIDI file counts its time in film frames (SMPTE), which Make video doesn't read.");
  const double ticks_per_quarter = static_cast<double>(tracks->ticks_per_quarter);

  // Every track merged: the tracks lie one after another, each in its own
  // order, so a stable sort by tick orders by (tick, track, position).
  auto& events = tracks->events;
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.tick < b.tick; });

  std::uint64_t reference_tick = 0;
  double reference_time = 0;
  double tempo = 500'000;  // microseconds a quarter note
  double t = 0;
  std::uint64_t arrivals = 0;
  std::array<std::array<std::optional<Sounding>, 128>, 16> sounding{};
  std::vector<Made> made;
  for (const midi::TrackEvent& e : events) {
    t = reference_time + static_cast<double>(e.tick - reference_tick) * tempo / 1'000'000.0 / ticks_per_quarter;
    if (e.type == TrackEventType::Tempo) {
      reference_tick = e.tick;
      reference_time = t;
      tempo = static_cast<double>(e.tempo_us);
      continue;
    }
    if (e.type != TrackEventType::Channel) continue;
    const std::uint8_t type = e.status & 0xF0;
    if (type != 0x80 && type != 0x90) continue;
    const std::uint8_t channel = e.status & 0x0F;
    auto& slot = sounding[channel][e.data1];
    if (type == 0x90 && e.data2 > 0) {
      // A second note-on of a sounding note starts it again: the first start
      // is forgotten and makes no note.
      slot = Sounding{t, arrivals++, e.data2};
    } else if (slot) {
      made.push_back({Note{slot->start, t, e.data1, channel, slot->velocity}, slot->arrival});
      slot.reset();
    }
  }
  // Notes still sounding at the end are dropped.

  std::sort(made.begin(), made.end(), [](const Made& a, const Made& b) {
    const auto order = std::strong_order(a.note.start_time, b.note.start_time);
    return order != 0 ? order < 0 : a.arrival < b.arrival;
  });
  Song song;
  song.length = t;
  song.note_list.reserve(made.size());
  for (const Made& m : made) {
    song.note_list.push_back(m.note);
    song.hands = song.hands || (m.note.channel >= 10 && m.note.channel <= 12);
  }
  return song;
}

std::string title_of(const std::filesystem::path& path) {
  // The file name: the last part of the path, trailing separators aside; a
  // path that ends in "." or ".." names no file.
  std::string_view whole(path.native());
  while (whole.size() > 1 && whole.back() == '/') whole.remove_suffix(1);
  const auto slash = whole.rfind('/');
  std::string_view name = slash == std::string_view::npos ? whole : whole.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return {};

  // The stem: all before the last full stop, unless the name's only full
  // stop is its first character.
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);

  const std::string text = orvane_core::utf8::lossy(name);
  std::string out;
  std::size_t at = 0;
  bool gap = false;
  while (at < text.size()) {
    const std::size_t start = at;
    const char32_t c = orvane_core::utf8::next(text, at);
    if (c == '_' || orvane_core::utf8::is_space(c)) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out += ' ';
    gap = false;
    out.append(text, start, at - start);
  }
  return out;
}

}  // namespace orvane::video::song
