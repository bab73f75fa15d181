// The render command beside FluidSynth on the same MIDI files, on the same
// machine: each round runs `cantiva-cli render` (48 kHz, FLAC, --threads 8,
// a warm cache folder) and then Debian's `fluidsynth` rendering the file to
// a WAV (FluidR3_GM.sf2 for the songs with voices, the MuseScore General
// grand for the piano's), three rounds, alternately. Each program's time is
// its whole process's wall clock, start-up and sound font loading included.
//
// Counters: ratio (our time over FluidSynth's; target at most 1.0, the demo
// at most 0.5), x_realtime (ours) and fluid_x_realtime (each its own file's
// length over its time). Songs: the demo; the demo's song and band played
// over for three minutes (voice and piano); the dense piano minute at Final;
// the test chorale sung by a 16-singer choir (four to each part) and by 64
// singers (sixteen to each).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/midi.hpp"

#include "scratch.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kFluidVoices = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
const fs::path kFluidPiano = "/usr/share/sounds/sf2/MuseScore_General_Full.sf2";

fs::path scratch() {
  static const fs::path dir = orvane::bench::scratch_folder("fluidsynth");
  return dir;
}

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct Song {
  const char* label;
  fs::path midi;
  std::string sound;  // the render command's sound options
  fs::path font;
};

fs::path write(const std::string& name, const std::string& bytes) {
  const fs::path p = scratch() / name;
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// The demo's events again and again, a second apart, for three minutes.
fs::path three_minutes() {
  const auto once = orvane_core::midi::parse(slurp(fs::path(ORVANE_EXAMPLES) / "demo.mid"));
  std::vector<orvane_core::midi::Event> events;
  if (!once || once->events.empty()) return {};
  const double length = once->events.back().time + 1.0;
  for (double at = 0.0; at + length <= 181.0; at += length)
    for (auto e : once->events) {
      e.time += at;
      events.push_back(e);
    }
  return write("three_minutes.mid", orvane_core::midi::to_smf(events));
}

fs::path choir(int per_part) {
  return write("choir" + std::to_string(per_part) + ".json",
               R"({"layers": [{"base": "default", "slot": "A", "params": {"engine": 1.0, "voice_type": 6.0, )"
               R"("voice_singers": )" +
                   std::to_string(per_part) +
                   R"(.0, "voice_lyrics": 1.0, "reverb_amount": 0.2}, "lyrics": "Praise the morning, sing the )"
                   R"(evening, all the day is bright and long; hear the river, see the mountain, every heart is in )"
                   R"(the song."}], "room": "A"})");
}

const Song& song(int i) {
  static const std::vector<Song> songs = [] {
    const fs::path demo_preset = fs::path(ORVANE_EXAMPLES) / "demo_preset.json";
    const fs::path chorale = fs::path(ORVANE_TEST_DATA) / "midi/chorale.mid";
    return std::vector<Song>{
        {"demo", fs::path(ORVANE_EXAMPLES) / "demo.mid", "--preset-file " + quote(demo_preset.string()), kFluidVoices},
        {"3-minute voice and piano", three_minutes(), "--preset-file " + quote(demo_preset.string()), kFluidVoices},
        {"dense piano minute, Final", fs::path(ORVANE_TEST_DATA) / "midi/dense_piano.mid", "--quality final",
         kFluidPiano},
        {"chorale, 16-singer choir", chorale, "--preset-file " + quote(choir(4).string()), kFluidVoices},
        {"chorale, 64 singers", chorale, "--preset-file " + quote(choir(16).string()), kFluidVoices},
    };
  }();
  return songs[static_cast<std::size_t>(i)];
}

// Seconds of the whole command; -1 when it failed.
double timed(const std::string& cmd) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system((cmd + " >/dev/null 2>&1").c_str()) != 0) return -1.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_BesideFluidSynth(benchmark::State& state) {
  const Song& s = song(static_cast<int>(state.range(0)));
  state.SetLabel(s.label);
  if (s.midi.empty() || !fs::exists(s.font) || std::system("command -v fluidsynth >/dev/null") != 0)
    return state.SkipWithError("needs fluidsynth, its sound fonts and the song");
  const fs::path cache = scratch() / "cache";
  const fs::path ours = scratch() / "ours.flac", report = scratch() / "report.json";
  const fs::path theirs = scratch() / "theirs.wav";
  const std::string render = "XDG_CACHE_HOME=" + quote(cache.string()) + " " + quote(CANTIVA_CLI) + " render " +
                             quote(s.midi.string()) + " " + s.sound + " --threads 8 -o " + quote(ours.string()) +
                             " --report " + quote(report.string());
  const std::string fluid = "fluidsynth -q -n -i -r 48000 -T wav -F " + quote(theirs.string()) + " " +
                            quote(s.font.string()) + " " + quote(s.midi.string());
  if (timed(render) < 0.0) return state.SkipWithError("the render failed");  // fills the cache
  double our_time = 0.0, their_time = 0.0;
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      const double a = timed(render), b = timed(fluid);
      if (a < 0.0 || b < 0.0) return state.SkipWithError("a render failed");
      our_time += a;
      their_time += b;
    }
    state.SetIterationTime(our_time / 3.0);
  }
  const auto j = nlohmann::json::parse(slurp(report), nullptr, false);
  const double our_seconds = j.is_discarded() ? 0.0 : j["stats"]["duration_seconds"].get<double>();
  // A 16-bit stereo WAV: a 44-byte header, four bytes a frame.
  const double their_seconds =
      static_cast<double>(fs::file_size(theirs) > 44 ? fs::file_size(theirs) - 44 : 0) / 4.0 / 48000.0;
  state.counters["ratio"] = our_time / their_time;
  state.counters["x_realtime"] = our_seconds * 3.0 / our_time;
  state.counters["fluid_x_realtime"] = their_seconds * 3.0 / their_time;
}
BENCHMARK(BM_BesideFluidSynth)
    ->DenseRange(0, 4)
    ->ArgName("song")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
