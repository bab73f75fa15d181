#include "compare/app.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <system_error>

#include "base/convert.hpp"
#include "base/files.hpp"
#include "compare/run.hpp"
#include "platform/midi_ports.hpp"
#include "player/midi_out.hpp"
#include "player/song.hpp"

namespace orvane::compare {
namespace {

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// One whole line appended with one write, so marks from two screens on the
// same folder never interleave and the file is never cut short.
std::optional<std::string> append_line(const std::filesystem::path& path, const std::string& line) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return orvane_core::os_error_text({errno, std::generic_category()});
  const ssize_t wrote = ::write(fd, line.data(), line.size());
  const int write_error = errno;
  const int closed = ::close(fd);
  if (wrote < 0) return orvane_core::os_error_text({write_error, std::generic_category()});
  if (static_cast<std::size_t>(wrote) != line.size()) return std::string("the line was written only in part");
  if (closed != 0) return orvane_core::os_error_text({errno, std::generic_category()});
  return std::nullopt;
}

// Frames the ear has heard of those the output took from the ring: the
// limiter's look-ahead holds the engine's frames back on their way to the
// ring, and the device's buffer holds them after it. Before any of the
// first has come through, none.
std::uint64_t heard_of(std::uint64_t played, const player::Stats& stats, std::uint64_t limiter_delay) {
  const std::uint64_t held = limiter_delay + stats.device_buffer.load(std::memory_order_relaxed);
  return played > held ? played - held : 0;
}

}  // namespace

std::uint64_t heard_frame(std::uint64_t head, std::uint64_t rendered, std::uint64_t played, std::uint64_t length,
                          std::uint64_t gap) noexcept {
  const std::uint64_t ahead = rendered > played ? rendered - played : 0;
  const std::uint64_t pass = std::max<std::uint64_t>(1, length + gap);
  // Modulo the pass taken into 0 .. pass - 1 for a head that the buffered
  // audio puts before the pass's start.
  std::uint64_t r;
  if (head >= ahead) {
    r = (head - ahead) % pass;
  } else {
    const std::uint64_t back = (ahead - head) % pass;
    r = back == 0 ? 0 : pass - back;
  }
  return std::min(length, r);
}

std::uint64_t frame_at(double seconds, double rate, std::uint64_t length) noexcept {
  if (length == 0) return 0;
  return std::min(length - 1, orvane_core::count_of(seconds * rate));
}

App::~App() {
  player.reset();
  midi_sender.reset();
}

std::uint64_t App::position() const {
  const auto& cells = *control.cells;
  const bool paused = cells.paused.load(std::memory_order_relaxed);
  if (paused && paused_at && paused_at->first == &cells) return paused_at->second;
  const std::uint64_t rendered = player ? player->stats()->rendered.load(std::memory_order_relaxed) : 0;
  const std::uint64_t played = player ? heard_of(player->clock()->now(), *player->stats(), limiter_delay) : 0;
  const std::uint64_t heard =
      heard_frame(cells.position.load(std::memory_order_relaxed), rendered, played, control.length, control.gap);
  if (paused)
    paused_at.emplace(&cells, heard);
  else
    paused_at.reset();
  return heard;
}

void App::jump(double seconds) {
  const double t = seconds * rate + static_cast<double>(position());
  const std::uint64_t f = control.length == 0 ? 0 : std::min(control.length - 1, orvane_core::count_of(t));
  control.cells->seek.store(f, std::memory_order_relaxed);
}

void App::select(std::size_t index) {
  if (index >= sets[piece].versions.size()) return;
  version = index;
  control.cells->version.store(index, std::memory_order_relaxed);
}

void App::mark() {
  const Set& set = sets[piece];
  const std::uint64_t origin = control.cells->origin.load(std::memory_order_relaxed);
  const std::uint64_t frame = origin != clips::kNoFrame ? origin : position();
  const std::filesystem::path first = set.versions.front().path;
  const std::filesystem::path file =
      first.has_parent_path() ? first.parent_path() / kMarksFile : std::filesystem::path(kMarksFile);
  const std::string line = fmt::format("{}  at {}  (heard: {})\n", set.name,
                                       time_text(static_cast<double>(frame) / rate), set.versions[version].label);
  if (auto failed = append_line(file, line)) {
    status = "could not write the mark: " + *failed;
    return;
  }
  status = "marked: " + trimmed(line);
}

void App::start_midi() {
  midi_sender.reset();  // the old follower silences its port before the new one opens
  const Set& set = sets[piece];
  if (!set.midi || !midi_out) return;
  auto song = player::midiout::Song::load(*set.midi);
  if (!song) {
    status = "no MIDI out: " + song.error();
    return;
  }
  const auto midi = platform::machine_midi();
  auto port = player::midiout::connect(*midi, *midi_out);
  if (!port) {
    status = "no MIDI out: " + port.error();
    return;
  }
  // The follower holds its own shares of everything it reads.
  const std::uint64_t m = set.versions.size() - 1;
  auto follow = [cells = control.cells, length = control.length, gap = control.gap, stats = player->stats(),
                 clock = player->clock(), m, rate = rate, delay = limiter_delay]() -> std::optional<double> {
    if (cells->version.load(std::memory_order_relaxed) != m || cells->paused.load(std::memory_order_relaxed))
      return std::nullopt;
    const std::uint64_t r =
        heard_frame(cells->position.load(std::memory_order_relaxed), stats->rendered.load(std::memory_order_relaxed),
                    heard_of(clock->now(), *stats, delay), length, gap);
    if (r >= length) return std::nullopt;  // the silent gap after a pass
    return static_cast<double>(r) / rate;
  };
  auto sender = player::midiout::Sender::start(std::move(song->messages),
                                               std::make_unique<player::PortSink>(std::move(port->first)),
                                               std::move(follow), std::move(song->state));
  midi_sender.emplace(std::move(sender), std::move(port->second));
}

}  // namespace orvane::compare
