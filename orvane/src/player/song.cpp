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

std::expected<Song, std::string> Song::load(const std::filesystem::path& path) {
  auto bytes = console::read_input(path);
  if (!bytes) return std::unexpected(path.string() + ": " + bytes.error());
  auto song = orvane_core::midi::parse(*bytes);
  if (!song) return std::unexpected(song.error());
  return Song{file_messages(song->events)};
}

}  // namespace orvane::player::midiout
