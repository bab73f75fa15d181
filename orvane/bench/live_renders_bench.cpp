// The live App's offline renders, as the user and the composing program
// start them, with the test chorale's band: a sixteen-singer choir (four
// parts of four) with a piano layer, at Final quality, 48 kHz, warm caches.
//
// BM_RenderFileBesideCommand: the Render button's job (`App::render_file`
// until the tick takes its result: the song read, the band built, rendered,
// finished, levelled and written to FLAC) against `cantiva-cli render` of
// the same song and preset, run alternately. Printed: job_x (the job's
// real-time factor, audio seconds over the job's wall time), command_x (the
// command report's `realtime_factor`) and job_over_command, their ratio.
// Target at least 0.9: it is the same pipeline, and anything slower is
// overhead in the App's path.
//
// BM_LivePlayDuringPartRender: the silent player plays a 60-s song (the
// chorale three times over) with that band while part renders of the same
// song run back to back on a worker, wanted in phases of 10 s with and 10 s
// without, alternating over the song. Printed: load_without and load_with
// (the render thread's `Stats::load`, per mille of a core: its once-a-second
// figure, read each second, averaged over the figures whose second lay wholly
// inside renders or wholly outside them; with_figures and without_figures
// count them), load_x (with over without; target at most 1.2), underruns
// (over the whole song; target 0; underruns_with and underruns_without are
// those of the seconds counted with and without) and part_renders.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "chorale_band.hpp"
#include "files/whole_file.hpp"
#include "frame/midi.hpp"
#include "live/app.hpp"
#include "live/part_render.hpp"
#include "scratch.hpp"
#include "silent_app.hpp"

namespace {

namespace fs = std::filesystem;
namespace oc = orvane_core;
using namespace std::chrono_literals;
using orvane::live::App;
using Clock = std::chrono::steady_clock;

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The chorale, once (about 22 s) or three times over in 60 s.
fs::path song_file(const fs::path& dir, int times) {
  const fs::path once = fs::path(ORVANE_TEST_DATA) / "midi/chorale.mid";
  if (times == 1) return once;
  const auto events = oc::test_data::chorale(false);
  std::vector<oc::midi::Event> out;
  for (int k = 0; k < times; ++k)
    for (auto e : events) {
      e.time += 22.0 * k;
      out.push_back(e);
    }
  const fs::path file = dir / "chorale_x3.mid";
  if (events.empty() || !orvane::files::write_whole(file, oc::midi::to_smf(out))) return {};
  return file;
}

// The caches in a folder of the benchmark's own while it runs, as the
// command it runs beside gets them; the benchmarks after it keep theirs.
struct CacheFolder {
  explicit CacheFolder(const fs::path& dir) {
    if (const char* was = std::getenv("XDG_CACHE_HOME")) before = was;
    ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);
  }
  ~CacheFolder() {
    if (before)
      ::setenv("XDG_CACHE_HOME", before->c_str(), 1);
    else
      ::unsetenv("XDG_CACHE_HOME");
  }
  std::optional<std::string> before;
};

// A silent App at Final quality, playing nothing, with the band opened from
// a preset file of its user folder and built.
std::optional<App> band_app(const fs::path& dir, benchmark::State& state) {
  const fs::path preset = dir / "presets" / "Chorale Band.json";
  fs::create_directories(preset.parent_path());
  std::ofstream(preset) << orvane::bench::chorale_band(true, true);
  auto made = orvane::bench::silent_app(dir, orvane::sound::Quality::Final);
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return std::nullopt;
  }
  made->auto_level.enabled = false;
  made->open_preset("file:" + preset.string());
  const auto until = Clock::now() + 120s;
  while ((!made->builds.empty() || !made->on[1]) && Clock::now() < until) {
    made->tick();
    std::this_thread::sleep_for(5ms);
  }
  if (!made->on[0] || !made->on[1] || !made->builds.empty()) {
    state.SkipWithError(("the band did not build: " + made->status).c_str());
    return std::nullopt;
  }
  return std::move(*made);
}

// A FLAC file's length in seconds, from its STREAMINFO block.
double flac_seconds(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char b[26] = {};
  if (!in.read(reinterpret_cast<char*>(b), sizeof b)) return 0.0;
  std::uint64_t bits = 0;
  for (int i = 18; i < 26; ++i) bits = bits << 8 | b[i];
  const double rate = static_cast<double>(bits >> 44);
  const double frames = static_cast<double>(bits & ((std::uint64_t{1} << 36) - 1));
  return rate > 0.0 ? frames / rate : 0.0;
}

// One `cantiva-cli render`; its report's realtime_factor (0 when it failed).
double command_factor(const fs::path& dir, const fs::path& song, const fs::path& preset, const fs::path& cache) {
  const fs::path report = dir / "report.json";
  fs::remove(report);
  const std::string cmd = "XDG_CACHE_HOME=" + quote(cache.string()) + " " + quote(CANTIVA_CLI) + " render " +
                          quote(song.string()) + " --preset-file " + quote(preset.string()) + " -o " +
                          quote((dir / "command.flac").string()) + " --report " + quote(report.string()) +
                          " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return 0.0;
  std::ifstream in(report);
  std::stringstream ss;
  ss << in.rdbuf();
  const auto j = nlohmann::json::parse(ss.str(), nullptr, false);
  return j.is_discarded() ? 0.0 : j["realtime_factor"].get<double>();
}

void BM_RenderFileBesideCommand(benchmark::State& state) {
  const fs::path dir = orvane::bench::empty_scratch_folder("render_file_beside");
  const fs::path cache = dir / "cache";
  const fs::path song = song_file(dir, 1);
  {
    const CacheFolder caches(cache);
    auto app = band_app(dir, state);
    if (!app) return;
    app->recordings = dir / "recordings";
    app->load_file(song, false);
    if (!app->file) {
      state.SkipWithError(app->status.c_str());
      return;
    }
    const fs::path preset = dir / "presets" / "Chorale Band.json";
    command_factor(dir, song, preset, cache);  // the caches are warm from here on
    std::vector<double> job_x, command_x;
    for (auto _ : state) {
      command_x.push_back(command_factor(dir, song, preset, cache));
      const auto t0 = Clock::now();
      app->render_file();
      while (app->rendering) {
        std::this_thread::sleep_for(1ms);
        app->tick();
      }
      const double took = std::chrono::duration<double>(Clock::now() - t0).count();
      fs::path written;
      for (const auto& e : fs::directory_iterator(dir / "recordings")) written = e.path();
      const double seconds = written.empty() ? 0.0 : flac_seconds(written);
      fs::remove_all(dir / "recordings");
      if (seconds <= 0.0 || command_x.back() <= 0.0) {
        state.SkipWithError(("a render failed: " + app->status).c_str());
        return;
      }
      state.SetIterationTime(took);
      job_x.push_back(seconds / took);
    }
    std::sort(job_x.begin(), job_x.end());
    std::sort(command_x.begin(), command_x.end());
    const double job = job_x[job_x.size() / 2], command = command_x[command_x.size() / 2];
    state.counters["job_x"] = job;
    state.counters["command_x"] = command;
    state.counters["job_over_command"] = job / command;
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_RenderFileBesideCommand)->UseManualTime()->Iterations(9)->Unit(benchmark::kMillisecond);

void BM_LivePlayDuringPartRender(benchmark::State& state) {
  const fs::path dir = orvane::bench::empty_scratch_folder("live_play_part_render");
  const fs::path song = song_file(dir, 3);
  {
    const CacheFolder caches(dir / "cache");
    auto app = band_app(dir, state);
    if (!app) return;
    if (song.empty()) {
      state.SkipWithError("no chorale");
      return;
    }
    // The caches the part renders read are made before anything is timed.
    orvane::osc::RenderAsk ask;
    ask.midi = song.string();
    ask.wav = dir / "part.wav";
    const orvane::live::PartRender job{ask, app->heard_layers(), app->player.rate(), app->touch, app->build_options};
    if (const auto first = orvane::live::render_part(job); !first) {
      state.SkipWithError(first.error().c_str());
      return;
    }
    const auto& stats = *app->player.stats();
    double with_sum = 0.0, without_sum = 0.0;
    int with_n = 0, without_n = 0, renders = 0;
    std::uint64_t underruns = 0, underruns_with = 0, underruns_without = 0;
    for (auto _ : state) {
      app->load_file(song, true);
      const std::uint64_t underruns_before = stats.underruns.load();
      const auto start = Clock::now();
      std::atomic<bool> wanted{false}, done{false};
      std::mutex mutex;
      std::vector<std::pair<Clock::time_point, Clock::time_point>> busy;  // each render's start and end
      std::thread worker([&] {
        while (!done.load()) {
          if (!wanted.load()) {
            std::this_thread::sleep_for(5ms);
            continue;
          }
          const auto t0 = Clock::now();
          (void)orvane::live::render_part(job);
          std::lock_guard lock(mutex);
          busy.emplace_back(t0, Clock::now());
          ++renders;
        }
      });
      // Renders wanted in every other 10-s phase, the first without; the
      // once-a-second load and the underruns so far read at each half second.
      struct Read {
        Clock::time_point at;
        double load = 0.0;
        std::uint64_t underruns = 0;
      };
      std::vector<Read> reads;
      for (int second = 0; second < 60; ++second) {
        wanted.store((second / 10) % 2 == 1);
        std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 * second + 500));
        app->tick();
        reads.push_back({Clock::now(), static_cast<double>(stats.load.load()), stats.underruns.load()});
      }
      done.store(true);
      worker.join();
      underruns += stats.underruns.load() - underruns_before;
      app->stop_file();
      // A figure read at t covers a second that ended within the last one:
      // it counts as with when renders ran through all of [t - 1.5 s, t]
      // (back to back, a gap under 50 ms between two), as without when none
      // ran in it, and not at all otherwise.
      std::vector<std::pair<Clock::time_point, Clock::time_point>> runs;
      for (const auto& b : busy)
        if (!runs.empty() && b.first - runs.back().second < 50ms)
          runs.back().second = b.second;
        else
          runs.push_back(b);
      std::uint64_t seen = underruns_before;
      for (const auto& [t, load, so_far] : reads) {
        const auto from = t - 1500ms;
        const bool through = std::ranges::any_of(runs, [&](const auto& r) { return r.first <= from && r.second >= t; });
        const bool none = std::ranges::none_of(runs, [&](const auto& r) { return r.first < t && r.second > from; });
        if (through) {
          with_sum += load;
          ++with_n;
          underruns_with += so_far - seen;
        } else if (none && t - start > 1500ms) {
          without_sum += load;
          ++without_n;
          underruns_without += so_far - seen;
        }
        seen = so_far;
      }
    }
    const double without = without_sum / std::max(without_n, 1), with = with_sum / std::max(with_n, 1);
    state.counters["load_without"] = without;
    state.counters["load_with"] = with;
    state.counters["load_x"] = without > 0.0 ? with / without : 0.0;
    state.counters["underruns"] = static_cast<double>(underruns);
    state.counters["underruns_with"] = static_cast<double>(underruns_with);
    state.counters["underruns_without"] = static_cast<double>(underruns_without);
    state.counters["part_renders"] = renders;
    state.counters["with_figures"] = with_n;
    state.counters["without_figures"] = without_n;
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_LivePlayDuringPartRender)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
