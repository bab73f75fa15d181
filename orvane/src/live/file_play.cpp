// The loaded MIDI file: one Standard MIDI File at a time, read and parsed on
// the main thread, outlined for the transport row, played through the engine
// by the player's transport (or to the MIDI-out port by the follower), moved
// back and on, and started from a start point. The Open MIDI file chooser's
// rows are found here too.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <system_error>

#include <fmt/format.h>

#include "files/folders.hpp"
#include "live/app.hpp"
#include "live/label.hpp"
#include "live/settings.hpp"
#include "player/midi_out.hpp"

namespace orvane::live {

namespace {

using orvane_core::Kind;
using orvane_core::midi::Event;

// The most a loaded file may hold, as the console reads its input.
constexpr std::size_t kMostFileBytes = std::size_t{64} << 20;

std::string system_message(int error) { return std::generic_category().message(error); }

// The whole file, when it is a regular file within the bound; a FIFO or a
// device is refused before anything waits on it.
std::expected<std::string, std::string> read_song(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_message(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(system_message(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("it is not a regular file"));
  if (static_cast<std::uint64_t>(st.st_size) > kMostFileBytes)
    return std::unexpected(fmt::format("it is larger than {} MiB", kMostFileBytes >> 20));
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_message(errno));
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    if (bytes.size() > kMostFileBytes)
      return std::unexpected(fmt::format("it is larger than {} MiB", kMostFileBytes >> 20));
  }
  return bytes;
}

// The channels the song's events use (channel levels aside), bit n for
// channel n.
std::uint16_t channels_of(std::span<const Event> events) {
  std::uint16_t mask = 0;
  for (const auto& e : events)
    if (!e.kind.is(Kind::ChannelLevel)) mask = static_cast<std::uint16_t>(mask | (1u << (e.channel & 0x0F)));
  return mask;
}

// "mid" exactly, and a name that is more than its extension.
bool is_mid(const std::filesystem::path& path) {
  const auto name = path.filename().string();
  return name.size() > 4 && name.ends_with(".mid");
}

std::string stem_text(const std::filesystem::path& path) { return files::display_text(path.filename().stem()); }

using Found = std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>>;

// Files at most three folder levels below `folder`, links followed.
void walk(const std::filesystem::path& folder, int depth, Found& found) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return;
    const auto& path = it->path();
    std::error_code meta;
    const auto status = std::filesystem::status(path, meta);
    if (!meta && depth != 3 && std::filesystem::is_directory(status)) {
      walk(path, depth + 1, found);
    } else if (is_mid(path)) {
      std::error_code when;
      auto time = std::filesystem::last_write_time(path, when);
      if (when) time = {};
      found.emplace_back(time, path);
    }
  }
}

}  // namespace

std::array<float, kOutlineBins> outline(std::span<const Event> events) {
  std::array<float, kOutlineBins> bins{};
  const double last = events.empty() ? 0.0 : events.back().time;
  const double span = std::max(last, 0.001);
  const auto bin = [&](double t) -> std::size_t {
    const double b = std::floor(t / span * static_cast<double>(kOutlineBins));
    if (!(b > 0.0)) return 0;  // negative and NaN saturate at 0
    return static_cast<std::size_t>(std::min(b, static_cast<double>(kOutlineBins - 1)));
  };
  enum class State : std::uint8_t { Free, Held, Pedal };
  struct Segment {
    double start = 0.0;
    float weight = 0.0f;
    State state = State::Free;
  };
  std::array<Segment, 128> notes{};
  bool pedal = false;
  const auto close = [&](Segment& s, double end) {
    for (std::size_t b = bin(s.start), last_bin = bin(std::max(end, s.start)); b <= last_bin; ++b) bins[b] += s.weight;
    s.state = State::Free;
  };
  for (const auto& e : events) {
    const auto w = e.kind;
    if (w.is(Kind::NoteOn)) {
      auto& s = notes[w.note() & 0x7F];
      if (s.state != State::Free) close(s, e.time);
      const auto v = static_cast<float>(w.velocity());
      s = Segment{e.time, v * v, State::Held};
    } else if (w.is(Kind::NoteOff)) {
      auto& s = notes[w.note() & 0x7F];
      if (pedal) {
        if (s.state == State::Held) s.state = State::Pedal;
      } else if (s.state != State::Free) {
        close(s, e.time);
      }
    } else if (w.is(Kind::Sustain)) {
      pedal = w.pedal_value() > 63;
      if (!pedal)
        for (auto& s : notes)
          if (s.state == State::Pedal) close(s, e.time);
    }
  }
  for (auto& s : notes)
    if (s.state != State::Free) close(s, span);
  return bins;
}

std::vector<std::pair<std::string, std::string>> midi_choices(const std::optional<std::filesystem::path>& user_folder) {
  std::vector<std::pair<std::string, std::string>> rows{{"browse", "Browse for MIDI\u2026"}};
  if (!user_folder) return rows;
  const auto row = [&](std::string_view label, const std::filesystem::path& path) {
    rows.emplace_back(path.string(), fmt::format("{}{}", label, stem_text(path)));
  };
  // Test files: directly in tests/listen, by path.
  std::vector<std::filesystem::path> tests;
  std::error_code ec;
  std::filesystem::directory_iterator it(*user_folder / "tests" / "listen", ec);
  if (!ec)
    for (const auto end = std::filesystem::directory_iterator(); it != end; it.increment(ec)) {
      if (ec) break;
      if (is_mid(it->path())) tests.push_back(it->path());
    }
  std::sort(tests.begin(), tests.end());
  for (const auto& p : tests) row("test   ", p);
  // The listening set, by path.
  Found set;
  walk(*user_folder / "../melvarre/listening_set", 0, set);
  std::sort(set.begin(), set.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& f : set) row("Keys   ", f.second);
  // The archive: its 12 newest, newest first, equal times in walk order.
  Found archive;
  walk(*user_folder / "../melvarre/midi_archive", 0, archive);
  std::stable_sort(archive.begin(), archive.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  if (archive.size() > 12) archive.resize(12);
  for (const auto& f : archive) row("newest ", f.second);
  return rows;
}

void App::load_file(const std::filesystem::path& path, bool play) {
  stop_file();
  const std::string name = files::display_text(path.filename());
  auto bytes = read_song(path);
  std::expected<orvane_core::midi::Performance, std::string> song = std::unexpected(std::string());
  if (bytes) song = orvane_core::midi::parse(*bytes);
  if (!bytes || !song) {
    const std::string error = bytes ? song.error() : bytes.error();
    status = fmt::format("{} can't be played: {}.", name, without_full_stops(error));
    return;
  }
  bytes->clear();
  auto& events = song->events;
  const double length = events.empty() ? 0.0 : events.back().time;
  auto bins = outline(events);
  auto out_notes = player::midiout::file_messages(events);
  const auto& clock = player.clock();
  std::optional<player::Transport> transport;
  if (play) {
    player.stats()->file_channels.store(channels_of(events), std::memory_order_relaxed);
    transport = player::Transport::start(std::move(events), player.commands(), player.events(), clock,
                                         player.velocity(), player.delay());
    status = fmt::format("Playing {}.", name);
  } else {
    transport = player::Transport::stopped_at_zero(clock, length);
    status = fmt::format("Opened {}. Click Play (or press Space) to hear it.", name);
  }
  file.emplace(
      FilePlay{std::nullopt, path, bins, std::move(out_notes), std::nullopt, std::move(*transport), length, play});
}

void App::stop_file() {
  if (file) {
    auto gone = std::move(*file);
    file.reset();
    gone.transport.stop();
    player.panic();
  }  // the follower, if any, silences its port and ends with the record
  if (osc_in) osc_in->route(nullptr);
  midi_out_on = false;
  file_to_midi_out->store(false);
  player.stats()->muted.store(mute, std::memory_order_relaxed);
}

void App::jump_file(double seconds) {
  if (!file) return;
  file->transport.seek(file->transport.position() + seconds);
}

void App::set_origin(bool set, double seconds) {
  if (!file) return;
  if (!set) {
    file->origin.reset();
    return;
  }
  const double t = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, file->length);
  file->origin = t;
  file->transport.seek(t);
}

void App::to_origin() {
  if (!file || !file->origin) return;
  file->transport.seek(std::clamp(*file->origin, 0.0, file->length));
}

void App::tick_file_choice() {
  if (!file_choice) return;
  // Asked before the look, so that an answer sent just before its thread
  // ended is never taken for none.
  const bool gone = file_choice->disconnected();
  auto answer = file_choice->try_recv();
  if (!answer && !gone) return;
  file_choice.reset();
  if (answer && *answer) {
    const std::filesystem::path chosen = **answer;
    if (settings_path) keep_setting(*settings_path, "midi_folder", chosen.parent_path().string());
    load_file(chosen, false);
  } else {
    status = "No file chosen.";
  }
}

void App::tick_file_end() {
  if (file && file->played && status.empty() && file->transport.finished()) status = "The file has finished.";
}

}  // namespace orvane::live
