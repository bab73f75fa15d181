// What --vary and --auto-level add to the render command, run as a user
// runs it (`cantiva-cli render`, 48 kHz, final quality, warm caches), for a
// 3-minute piano song and a 3-minute song sung by Smooth Tenor.
//
// BM_VaryAdds: the report's render_seconds with --vary 40 --vary-seed 7
// less that of the same render without (the loudness hold counts in the
// render time); added_x is that over the plain render's time. Target: the
// piano's excerpt way adds at most 0.5 (two medleys of at most 39 s).
// BM_AutoLevelAdds: the wall time of the whole command with --auto-level
// and a --set it measures, less that without. Target: under 2 s for a
// single-sound preset.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/midi.hpp"

#include "scratch.hpp"

namespace fs = std::filesystem;

namespace {

using orvane_core::EventKind;
using orvane_core::midi::Event;

constexpr double kSongSeconds = 180.0;

fs::path scratch() {
  static const fs::path dir = orvane::bench::scratch_folder("vary");
  return dir;
}

// Broken chords under the pedal, a new chord every four seconds.
std::vector<Event> piano_song() {
  std::vector<Event> e;
  const std::uint8_t chords[4][3] = {{48, 55, 64}, {45, 52, 60}, {41, 57, 65}, {43, 59, 67}};
  for (double t = 0.0; t < kSongSeconds; t += 4.0) {
    const auto& c = chords[static_cast<int>(t / 4.0) % 4];
    e.push_back({t, 0, EventKind::sustain(127)});
    for (int i = 0; i < 8; ++i) {
      const auto note = static_cast<std::uint8_t>(c[i % 3] + 12 * (i / 3));
      e.push_back({t + 0.5 * i, 0, EventKind::note_on(note, static_cast<std::uint8_t>(60 + 6 * i))});
      e.push_back({t + 0.5 * i + 0.4, 0, EventKind::note_off(note)});
    }
    e.push_back({t + 3.9, 0, EventKind::sustain(0)});
  }
  std::stable_sort(e.begin(), e.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
  return e;
}

// A line of notes of 0.6 s with short breaths.
std::vector<Event> sung_song() {
  std::vector<Event> e;
  const std::uint8_t notes[] = {57, 60, 62, 64, 62, 60, 59, 57};
  int i = 0;
  for (double t = 0.0; t < kSongSeconds; t += 0.75, ++i) {
    const auto note = notes[i % 8];
    e.push_back({t, 0, EventKind::note_on(note, 90)});
    e.push_back({t + 0.6, 0, EventKind::note_off(note)});
  }
  return e;
}

fs::path song_file(int song) {
  const fs::path file = scratch() / (song == 0 ? "piano.mid" : "sung.mid");
  if (!fs::exists(file))
    std::ofstream(file, std::ios::binary) << orvane_core::midi::to_smf(song == 0 ? piano_song() : sung_song());
  return file;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Run {
  double wall = 0.0;            // s, the whole command
  double render_seconds = 0.0;  // the report's
};

// One render with the extra options; nothing when it failed.
std::optional<Run> render_once(int song, const std::string& extra) {
  const fs::path report = scratch() / "report.json";
  fs::remove(report);
  const std::string preset = song == 0 ? "" : " --preset " + quote("Smooth Tenor");
  const std::string cmd = "XDG_CACHE_HOME=" + quote((scratch() / "cache").string()) + " " + quote(CANTIVA_CLI) +
                          " render " + quote(song_file(song).string()) + preset + " -o " +
                          quote((scratch() / "out.flac").string()) + " --report " + quote(report.string()) + " " +
                          extra + " 2>/dev/null";
  const auto start = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream in(report);
  std::stringstream ss;
  ss << in.rdbuf();
  const auto j = nlohmann::json::parse(ss.str(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return Run{wall, j["render_seconds"].get<double>()};
}

const char* song_name(int song) { return song == 0 ? "3-min piano" : "3-min Smooth Tenor"; }

void BM_VaryAdds(benchmark::State& state) {
  const int song = static_cast<int>(state.range(0));
  render_once(song, "");  // fills the caches
  double added = 0.0, ratio = 0.0;
  int n = 0;
  for (auto _ : state) {
    const auto plain = render_once(song, "");
    const auto varied = render_once(song, "--vary 40 --vary-seed 7");
    if (!plain || !varied) {
      state.SkipWithError("a render failed");
      break;
    }
    const double more = varied->render_seconds - plain->render_seconds;
    state.SetIterationTime(std::max(more, 0.0));
    added += more;
    ratio += more / plain->render_seconds;
    ++n;
  }
  if (n > 0) {
    state.counters["added_s"] = added / n;
    state.counters["added_x"] = ratio / n;
  }
  state.SetLabel(song_name(song));
}
BENCHMARK(BM_VaryAdds)->Arg(0)->Arg(1)->ArgName("song")->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_AutoLevelAdds(benchmark::State& state) {
  const int song = static_cast<int>(state.range(0));
  const std::string extra = "--auto-level --set eq_1k=3";
  render_once(song, extra);  // fills the caches
  double added = 0.0;
  int n = 0;
  for (auto _ : state) {
    const auto plain = render_once(song, "--set eq_1k=3");
    const auto levelled = render_once(song, extra);
    if (!plain || !levelled) {
      state.SkipWithError("a render failed");
      break;
    }
    const double more = levelled->wall - plain->wall;
    state.SetIterationTime(std::max(more, 0.0));
    added += more;
    ++n;
  }
  if (n > 0) state.counters["added_s"] = added / n;
  state.SetLabel(song_name(song));
}
BENCHMARK(BM_AutoLevelAdds)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("song")
    ->UseManualTime()
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
