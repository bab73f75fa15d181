#include "console/play_command.hpp"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/convert.hpp"
#include "console/render_command.hpp"
#include "console/sound_of.hpp"
#include "frame/midi.hpp"
#include "osc/server.hpp"
#include "platform/midi_ports.hpp"
#include "player/midi_in.hpp"
#include "player/output.hpp"
#include "player/play_file.hpp"
#include "player/player.hpp"

namespace orvane::console {
namespace {

void say(std::FILE* stream, const std::string& text) {
  std::fputs(text.c_str(), stream);
  std::fflush(stream);
}

constexpr float kQuiet = 0.00001f;

}  // namespace

std::string delay_in_force(double asked, double floor, std::uint64_t in_force, std::uint64_t device, double rate) {
  std::string text = fmt::format("delay {:.2f}s asked, {:.3f}s in force (floor {:.3f}s)", asked,
                                 static_cast<double>(in_force) / rate, floor);
  if (device > 0) text += fmt::format(" and {:.1f} ms in the device", 1000.0 * static_cast<double>(device) / rate);
  return text;
}

std::string play_status(double seconds, std::uint64_t voices, std::uint64_t load, std::uint64_t underruns,
                        std::uint64_t late, std::optional<std::pair<std::uint64_t, std::uint64_t>> osc,
                        std::uint64_t dropped, orvane_core::Overflows full) {
  std::string line =
      fmt::format("\r{:7.1f}s  voices {:3}  engine load {:5.1f}% of real time  underruns {}  late events {}   ",
                  seconds, voices, static_cast<double>(load) / 10.0, underruns, late);
  if (dropped > 0) line += fmt::format("dropped events {}   ", dropped);
  if (full.pool_full > 0) line += fmt::format("pool full {}   ", full.pool_full);
  if (full.queue_full > 0) line += fmt::format("queue full {}   ", full.queue_full);
  if (osc) line += fmt::format("OSC messages {} (ignored {})   ", osc->first, osc->second);
  return line;
}

std::expected<void, std::string> play_command(const PlayArgs& a, std::FILE* out, std::FILE* err) {
  if (a.list) {
    const auto midi = platform::machine_midi();
    std::string text = "MIDI inputs:\n";
    for (const auto& name : player::midi_ports(*midi)) text += "  " + name + "\n";
    say(out, text);
    return {};
  }
  if (!a.file && !a.midi_in && !a.osc_in)
    return std::unexpected("give a MIDI file to play, or --midi-in PORT (see --list), or --osc-in PORT");
  const auto mode = a.silent      ? player::OutputMode::Silent
                    : a.exclusive ? player::OutputMode::Exclusive
                                  : player::OutputMode::Shared;
  auto& devices = player::system_devices();
  const auto rate = player::output_rate(mode, 0, devices);
  if (!rate) return std::unexpected(rate.error());
  auto params = sound_params(a.sound);
  if (!params) return std::unexpected(params.error());
  const auto started = std::chrono::steady_clock::now();
  auto engine = sound_engine(a.sound, *params, *rate);
  if (!engine) return std::unexpected(engine.error());

  // Released in the reverse order: the feeder told to stop, then the OSC
  // server, the MIDI input and the player.
  auto running = player::Player::start(std::move(*engine), a.delay, mode, 0, devices);
  if (!running) return std::unexpected(running.error());
  player::Player& p = *running;
  // Kept past the player, for the closing line.
  const auto clock_of = p.clock();
  const auto stats_of = p.stats();
  p.stats()->volume_db.store(a.volume);
  say(err,
      fmt::format("engine ready in {:.1f}s; output {} at {} Hz; {}\n",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), p.name(), *rate,
                  delay_in_force(a.delay, player::delay_floor(mode, a.delay, p.small()).seconds, p.delay(),
                                 p.stats()->device_buffer.load(), *rate)));

  std::shared_ptr<platform::MidiSystem> midi;
  std::optional<player::MidiConnection> keyboard;
  if (a.midi_in) {
    midi = platform::machine_midi();
    auto c = player::connect_midi(*midi, p, *a.midi_in);
    if (!c) return std::unexpected(c.error());
    keyboard = std::move(*c);
    say(err, fmt::format("listening on MIDI input '{}'\n", keyboard->name));
  }
  std::optional<osc::OscIn> osc_in;
  if (a.osc_in) {
    auto in = osc::listen(p, *a.osc_in, "Cantiva");
    if (!in) return std::unexpected("OSC: " + in.error());
    osc_in = std::move(*in);
    say(err, fmt::format("listening for OSC on 127.0.0.1:{}\n", osc_in->port()));
  }
  // The feeder's stop flag is held here alone, and set as the run ends so
  // that no feeder is still waiting when the process exits.
  struct Feeding {
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
    bool started = false;
    ~Feeding() {
      if (!started) return;
      stop->store(true);
      for (int i = 0; i < 100 && !done->load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  } feeding;

  std::optional<std::uint64_t> end;
  if (a.file) {
    auto bytes = read_input(*a.file);
    if (!bytes) return std::unexpected(fmt::format("cannot read {}: {}", a.file->string(), bytes.error()));
    auto song = orvane_core::midi::parse(*bytes);
    if (!song) return std::unexpected(song.error());
    bytes->clear();
    bytes->shrink_to_fit();
    feeding.started = true;
    end = player::play_file(p, std::move(*song), feeding.stop, feeding.done);
  }
  std::optional<std::uint64_t> limit;
  if (a.duration) limit = orvane_core::saturating_cast<std::uint64_t>(*a.duration * *rate);

  const auto& clock = *clock_of;
  auto& stats = *stats_of;
  // The quiet timer; empty while `quiet` is false.
  bool quiet = false;
  auto quiet_since = std::chrono::steady_clock::now();
  const auto played = [&] { return clock.played.load(); };
  // `--duration` ends the sound itself at the frame asked for, counted from
  // the device's first cycle with the silence before the first note: the
  // output is silent from there on, and the run ends once the device has
  // taken that frame and played what it held before it (the frames it asked
  // for reach past its buffer), so closing it loses no sound. The end is set
  // shortly before it is due, once the device is seen to keep time: one that
  // takes frames faster than it plays (a file) is already past it, and its
  // run is held to the wall clock's pace instead.
  const auto wall = [&] {
    return orvane_core::saturating_cast<std::uint64_t>(static_cast<double>(clock.nanos_since_start()) * 1e-9 *
                                                       clock.rate);
  };
  enum class End { open, set, by_the_wall } ending = End::open;
  const auto played_out = [&] {
    const std::uint64_t w = wall(), held = stats.device_buffer.load();
    if (ending == End::open && w + held + static_cast<std::uint64_t>(0.05 * clock.rate) >= *limit) {
      ending = stats.pulled.load() < *limit ? End::set : End::by_the_wall;
      if (ending == End::set) stats.silent_from.store(*limit);
    }
    if (ending != End::set) return ending == End::by_the_wall ? w : std::min(w, *limit - 1);
    const std::uint64_t asked = std::min(stats.pulled.load(), w);
    return asked > held ? asked - held : 0;
  };
  using std::chrono::steady_clock;
  auto tick = steady_clock::now() + std::chrono::seconds(1);
  for (;;) {
    // To the next status tick, or to the limit where it comes first: the
    // wait is cut as the device's count nears it.
    bool at_limit = false;
    for (;;) {
      // A render thread that ended leaves the player silent for good: the
      // run ends at once with the reason.
      if (auto why = stats.render_stopped()) {
        say(err, "\n");
        return std::unexpected(fmt::format("the sound stopped: the render thread ended ({})", *why));
      }
      auto until = std::min(tick, steady_clock::now() + std::chrono::milliseconds(10));
      if (limit) {
        const std::uint64_t h = played_out();
        if (h >= *limit) {
          at_limit = true;
          break;
        }
        const double left = std::max(static_cast<double>(*limit - h) / clock.rate, 0.0002);
        until = std::min(until, steady_clock::now() + std::chrono::duration_cast<steady_clock::duration>(
                                                          std::chrono::duration<double>(left)));
      }
      if (steady_clock::now() >= tick) break;
      std::this_thread::sleep_until(until);
    }
    if (at_limit) {
      // The sound has stopped; the feeder and the inputs end in their own
      // time.
      running = std::unexpected(std::string());
      break;
    }
    tick += std::chrono::seconds(1);
    std::optional<std::pair<std::uint64_t, std::uint64_t>> counts;
    if (osc_in) {
      counts = std::pair{osc_in->handled(), osc_in->ignored()};
    }
    say(err, play_status(static_cast<double>(played()) / clock.rate, stats.voices.load(), stats.load.load(),
                         stats.underruns.load(), stats.late.load(), counts, stats.dropped.load(),
                         {stats.pool_full.load(), stats.queue_full.load()}));
    if (end && feeding.done->load() && played() > p.delay() + *end) {
      if (stats.voices.load() > 0) {
        quiet = false;
      } else if (stats.peak_left.exchange(0.0f) < kQuiet) {
        const auto now = std::chrono::steady_clock::now();
        if (!quiet) {
          quiet = true;
          quiet_since = now;
        } else if (now - quiet_since > std::chrono::seconds(2)) {
          break;
        }
      } else {
        quiet = false;
      }
    }
  }
  say(err, fmt::format("\ndone: {:.1f}s played, underruns {}, late events {}\n",
                       static_cast<double>(played()) / clock.rate, stats.underruns.load(), stats.late.load()));
  return {};
}

}  // namespace orvane::console
