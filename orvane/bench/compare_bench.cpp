// The compare command's costs. BM_CompareLoad: one piece of three 3-minute
// 48 kHz stereo FLACs (sox-made pink noise at three levels) loaded and
// matched on this thread, as the screen loads a piece; printed: decode_s,
// measure_s, gain_s and overview_s, each step's share of a load. Target: at
// most 2.5 s a load on one core. BM_ClipBlock: one 1024-frame block of the
// clip engine, plain and crossfading (a switch every block). Targets: at
// most 2 us and 4 us a block, against the block's 21 ms. BM_CompareFrame:
// one frame of the compare screen (two pieces of four versions, the play
// head moving a cell every frame) drawn into an off-screen terminal of 300 x
// 80 cells (xterm-256color on /dev/null), only its changed cells written.
// Target: at most 1 ms a frame, with the screen drawing 20 a second.
// BM_CompareIdle: the real console program's screen left alone for 5 s in a
// tmux terminal of 80 x 30, playing a piece of two 20 s versions through
// ALSA's JACK plug-in into a JACK dummy server of 128-frame periods, as the
// screen's tests run it (the period is the counter `period` and the
// benchmark's argument). Printed: cpu_pct, the process's processor time
// (every thread, from /proc's schedstat) in percent of one core; screen_pct,
// the main thread's share of it (the screen loop); sound_pct, the rest (the
// render thread, the device writer, the JACK client); wakes_s, the
// process's sleeps ended a second; bytes_s, what it wrote to the terminal
// (tmux pipe-pane). Targets: cpu_pct at most 2, bytes_s under 5,000.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "clips/clip_engine.hpp"
#include "compare/app.hpp"
#include "compare/load.hpp"
#include "compare/screen.hpp"
#include "scratch.hpp"

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>

namespace {

using orvane::compare::LoadTimes;
using orvane::compare::Set;

Set three_renders() {
  const auto dir = orvane::bench::scratch_folder("compare");
  Set set{"piece", {}, {}};
  const char* levels[] = {"0.05", "0.1", "0.2"};
  for (int i = 0; i < 3; ++i) {
    const auto path = dir / ("piece_0" + std::to_string(i + 1) + "_take.flac");
    if (!std::filesystem::exists(path)) {
      const std::string cmd =
          "sox -D -n -r 48000 -c 2 -b 24 '" + path.string() + "' synth 180 pinknoise vol " + levels[i] + " 2>/dev/null";
      if (std::system(cmd.c_str()) != 0) return {};
    }
    set.versions.push_back({"0" + std::to_string(i + 1) + " take", path});
  }
  return set;
}

void BM_CompareLoad(benchmark::State& state) {
  const Set set = three_renders();
  if (set.versions.empty()) {
    state.SkipWithError("sox could not make the renders");
    return;
  }
  LoadTimes times;
  for (auto _ : state) {
    auto loaded = orvane::compare::load(set, 48000.0, true, &times);
    if (!loaded) {
      state.SkipWithError(loaded.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(loaded->gains_db);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["decode_s"] = times.decode / n;
  state.counters["measure_s"] = times.measure / n;
  state.counters["gain_s"] = times.gain / n;
  state.counters["overview_s"] = times.overview / n;
}
BENCHMARK(BM_CompareLoad)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

void BM_ClipBlock(benchmark::State& state) {
  const bool fading = state.range(0) != 0;
  std::vector<orvane::clips::Clip> clips;
  for (int v = 0; v < 3; ++v) {
    orvane::clips::Clip c;
    for (std::size_t i = 0; i < 48000 * 20; ++i) {
      c.left.push_back(static_cast<float>(i % 977) * 1e-3f * static_cast<float>(v + 1));
      c.right.push_back(-c.left.back());
    }
    clips.push_back(std::move(c));
  }
  auto cells = std::make_shared<orvane::clips::ClipCells>();
  orvane::clips::ClipEngine engine(std::move(clips), cells, 24000);
  std::vector<float> left(orvane_core::kBlock), right(orvane_core::kBlock);
  std::uint64_t version = 0;
  for (auto _ : state) {
    if (fading) cells->version.store(++version % 3, std::memory_order_relaxed);
    engine.process(left, right);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
}
BENCHMARK(BM_ClipBlock)->ArgName("fading")->Arg(0)->Arg(1);

void BM_CompareFrame(benchmark::State& state) {
  ::setenv("TERM", "xterm-256color", 1);
  ::setenv("COLUMNS", "300", 1);
  ::setenv("LINES", "80", 1);
  std::FILE* sink = std::fopen("/dev/null", "w");
  std::FILE* source = std::fopen("/dev/null", "r");
  SCREEN* screen = newterm(nullptr, sink, source);
  if (screen == nullptr) {
    state.SkipWithError("no off-screen terminal");
    return;
  }
  if (has_colors()) {
    start_color();
    use_default_colors();
  }
  orvane::compare::App app;
  for (const char* name : {"aria", "mass_take"}) {
    Set set{name, {}, {}};
    for (int v = 1; v <= 4; ++v)
      set.versions.push_back(
          {"0" + std::to_string(v) + " hall", std::string(name) + "_0" + std::to_string(v) + ".flac"});
    app.sets.push_back(std::move(set));
  }
  for (int v = 0; v < 4; ++v) {
    orvane::compare::Overview o{};
    for (std::size_t i = 0; i < o.size(); ++i) o[i] = 0.01f + 0.5f * static_cast<float>((i * 7919 + v) % 101) / 101.0f;
    app.overviews.push_back(o);
    app.gains_db.push_back(-3.5 + v);
  }
  app.control.length = 48000 * 180;
  app.control.gap = 24000;
  app.control.cells->origin.store(48000 * 30);
  app.status = "marked: aria  at 0:30.0  (heard: 01 hall)";
  std::uint64_t head = 0;
  for (auto _ : state) {
    head += app.control.length / 240;  // a cell of the strip a frame
    app.control.cells->position.store(head % app.control.length);
    if (!orvane::compare::draw_frame(app)) state.SkipWithError("the frame was not drawn");
  }
  endwin();
  delscreen(screen);
  std::fclose(sink);
  std::fclose(source);
}
BENCHMARK(BM_CompareFrame)->Unit(benchmark::kMicrosecond);

// One idle run as a shell script: the server, the terminal, the program,
// two snapshots of every thread 5 s apart; it prints "cpu screen wakes
// bytes" (processor nanoseconds of all threads and of the main thread, sleeps
// ended, bytes written).
// clang-format off
constexpr const char* kIdleScript = R"script(cd "$1"; period=$2
name=cantiva-bench-idle-$$
export JACK_DEFAULT_SERVER=$name
jackd -n $name -d dummy -r 48000 -p $period >/dev/null 2>&1 &
jack=$!
for i in $(seq 100); do timeout 5 jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
printf 'pcm.!default {\n  type jack\n  playback_ports { 0 system:playback_1 1 system:playback_2 }\n}\n' > jack.conf
printf 'set -g default-terminal xterm-256color\n' > tmux.conf
t="tmux -L $name -f tmux.conf"
rm -f pid.txt pipe.bin
$t new-session -d -x 80 -y 30 "sh -c 'echo \$\$ > pid.txt; exec env LANG=C.UTF-8 TERM=xterm-256color ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:jack.conf $3 compare a_1_x.wav a_2_y.wav 2>err.txt'"
sleep 3
pid=$(cat pid.txt)
snap() {
  for d in /proc/$pid/task/*; do
    echo "$(basename $d) $(cut -d' ' -f1 $d/schedstat) $(awk '/^voluntary_ctxt/{print $2}' $d/status)"
  done
}
$t pipe-pane -o 'cat > pipe.bin'
snap > s0.txt
sleep 5
snap > s1.txt
$t pipe-pane
bytes=$(stat -c %s pipe.bin 2>/dev/null || echo -1)
$t kill-server
kill $jack; wait $jack 2>/dev/null
join <(sort s0.txt) <(sort s1.txt) | awk -v pid=$pid -v bytes=$bytes \
  '{c += $4 - $2; w += $5 - $3; if ($1 == pid) m = $4 - $2} END {print c, m, w, bytes}'
)script";
// clang-format on

void BM_CompareIdle(benchmark::State& state) {
  const auto dir = orvane::bench::scratch_folder("compare_idle");
  for (const char* v : {"a_1_x.wav 0.1", "a_2_y.wav 0.2"}) {
    std::istringstream words(v);
    std::string name, level;
    words >> name >> level;
    const std::string cmd = "sox -D -n -r 48000 -c 2 -e floating-point -b 32 '" + (dir / name).string() +
                            "' synth 20 sine 440 vol " + level + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("sox could not make the renders");
      return;
    }
  }
  std::ofstream(dir / "idle.sh") << kIdleScript;
  const double seconds = 5.0;
  double cpu = 0, screen = 0, wakes = 0, bytes = 0;
  for (auto _ : state) {
    // One JACK server at a time on the machine, as the tests run them.
    const std::string cmd = "flock /tmp/orvane-jack-tests.lock bash '" + (dir / "idle.sh").string() + "' '" +
                            dir.string() + "' " + std::to_string(state.range(0)) + " " CANTIVA_CLI;
    std::FILE* pipe = ::popen(cmd.c_str(), "r");
    if (pipe == nullptr || std::fscanf(pipe, "%lf %lf %lf %lf", &cpu, &screen, &wakes, &bytes) != 4) {
      if (pipe) ::pclose(pipe);
      state.SkipWithError("the idle run did not report (jackd, tmux and the program must run)");
      return;
    }
    ::pclose(pipe);
  }
  state.counters["period"] = static_cast<double>(state.range(0));
  state.counters["cpu_pct"] = cpu * 1e-9 / seconds * 100.0;
  state.counters["screen_pct"] = screen * 1e-9 / seconds * 100.0;
  state.counters["sound_pct"] = (cpu - screen) * 1e-9 / seconds * 100.0;
  state.counters["wakes_s"] = wakes / seconds;
  state.counters["bytes_s"] = bytes / seconds;
}
BENCHMARK(BM_CompareIdle)->ArgName("period")->Arg(128)->Arg(1024)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
