#include "compare/run.hpp"

#include <fmt/format.h>

#include <cmath>

#include "base/convert.hpp"
#include "base/utf8.hpp"
#include "compare/load.hpp"
#include "compare/sets.hpp"
#include "files/folders.hpp"
#include "player/output.hpp"

namespace orvane::compare {
namespace {

// Writes the text and flushes, so that the lines of pieces already listed
// stay when a later one fails to load.
std::expected<void, std::string> put(std::FILE* out, const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
    return std::unexpected(std::string("standard output could not be written"));
  return {};
}

std::expected<void, std::string> list(const console::CompareArgs& args, std::FILE* out) {
  // No sound card is no reason not to list: the player's silent rate then.
  const double rate = player::output_rate(player::OutputMode::Shared, 0).value_or(48000.0);
  auto files = collect(args.paths);
  if (!files) return std::unexpected(files.error());
  for (const Set& set : group(*files)) {
    auto loaded = load(set, rate, !args.no_match);
    if (!loaded) return std::unexpected(loaded.error());
    std::string text = piece_line(set.name, static_cast<double>(loaded->control.length) / rate);
    const std::size_t shown = std::min(set.versions.size(), loaded->gains_db.size());
    for (std::size_t i = 0; i < shown; ++i)
      text +=
          version_line(i + 1, set.versions[i].label, loaded->gains_db[i], files::display_text(set.versions[i].path));
    if (auto put_out = put(out, text); !put_out) return put_out;
  }
  return {};
}

}  // namespace

std::string time_text(double seconds) {
  return fmt::format("{}:{:04.1f}", orvane_core::count_of(seconds / 60.0), std::fmod(seconds, 60.0));
}

std::string piece_line(const std::string& name, double seconds) {
  return fmt::format("{}  ({})\n", name, time_text(seconds));
}

std::string version_line(std::size_t number, const std::string& label, double gain_db, const std::string& path) {
  // Padded by characters, not bytes, and never cut.
  std::size_t chars = 0;
  for (std::size_t at = 0; at < label.size(); ++chars) orvane_core::utf8::next(label, at);
  const std::string padded = label + std::string(chars < 24 ? 24 - chars : 0, ' ');
  return fmt::format("  {}  {} {:+5.1f} dB  {}\n", number, padded, gain_db, path);
}

std::expected<void, std::string> run(const console::CompareArgs& args, std::FILE* out) {
  if (args.list) return list(args, out);
  // The paths are refused as the screen would refuse them; the screen that
  // plays the pieces is not in this build yet.
  if (auto files = collect(args.paths); !files) return std::unexpected(files.error());
  return std::unexpected(std::string("the compare screen is not in this build yet: --list prints the pieces"));
}

}  // namespace orvane::compare
