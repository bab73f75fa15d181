#include "player/song.hpp"

#include <cmath>

#include "cli/args.hpp"
#include "console/render_command.hpp"
#include "frame/midi.hpp"

namespace orvane::player::midiout {

namespace {

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<double> number(std::string_view s) {
  const auto v = cli::parse_float(trimmed(s));
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace

std::optional<double> parse_time(std::string_view text) {
  std::optional<double> t;
  if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    const auto minutes = number(text.substr(0, colon));
    const auto seconds = number(text.substr(colon + 1));
    if (minutes && seconds) t = *minutes * 60.0 + *seconds;
  } else {
    t = number(text);
  }
  // "nan" or "inf" would never start, or never end.
  if (t && !std::isfinite(*t)) return std::nullopt;
  return t;
}

namespace {

// The order a channel's state is put back in: bank select before the
// program it selects from.
constexpr std::array<std::uint8_t, 5> kStateControllers = {0, 32, 7, 10, 11};

// The place of a state message in a channel's order, or none.
std::optional<std::size_t> state_slot(const std::array<std::uint8_t, 3>& m) {
  switch (m[0] & 0xF0) {
    case 0xC0:
      return 2;  // after the two bank selects
    case 0xE0:
      return 6;
    case 0xB0:
      for (std::size_t i = 0; i < kStateControllers.size(); ++i)
        if (kStateControllers[i] == m[1]) return i < 2 ? i : i + 1;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

std::expected<Song, std::string> Song::load(const std::filesystem::path& path) {
  auto bytes = console::read_input(path);
  if (!bytes) return std::unexpected(path.string() + ": " + bytes.error());
  auto song = orvane_core::midi::parse(*bytes);
  if (!song) return std::unexpected(song.error());
  Song out{file_messages(song->events), {}};
  // The same bytes read, so this cannot fail where `parse` did not.
  const std::span raw(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  if (const auto all = orvane_core::midi::channel_messages(raw)) {
    for (const auto& m : *all) {
      const std::array<std::uint8_t, 3> bytes3{m.status, m.data1, m.data2};
      if (state_slot(bytes3)) out.state.push_back({m.time, bytes3});
    }
  }
  return out;
}

std::vector<std::array<std::uint8_t, 3>> Song::state_at(double t) const { return state_at(state, t); }

std::vector<std::array<std::uint8_t, 3>> Song::state_at(std::span<const FileMessage> state, double t) {
  // [channel][slot]: the last message of each kind before t.
  std::array<std::array<std::optional<std::array<std::uint8_t, 3>>, 7>, 16> last{};
  for (const auto& m : state) {
    if (!(m.time < t)) break;
    if (const auto slot = state_slot(m.bytes)) last[m.bytes[0] & 0x0F][*slot] = m.bytes;
  }
  std::vector<std::array<std::uint8_t, 3>> out;
  for (const auto& channel : last)
    for (const auto& m : channel)
      if (m) out.push_back(*m);
  return out;
}

}  // namespace orvane::player::midiout
