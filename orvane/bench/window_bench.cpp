// The live window's frame on this machine's own X server (Xvfb, started
// here) and Mesa's software OpenGL (llvmpipe), as the tests run it.
//
// BM_WindowFrame: the real window shell at 1600 × 992 with a silent App,
// frames unthrottled (events polled, no wait), each frame timed on the main
// thread in main-thread CPU time (CLOCK_THREAD_CPUTIME_ID) and wall time,
// split into building (the Gui's frame up to the toolkit's render) and
// drawing (the GL calls and the swap); between two frames an empty one
// (clear and swap) is timed as the floor. Printed: the medians in ms, the
// share of a core a busy window (30 frames a second) and an idle one (5)
// takes on the main thread, and the frame's vertex count. Targets: building
// at most 1.5 ms median; main-thread CPU at most 5 ms a busy frame (15 % of
// a core at 30 frames a second, beside the live sound); idle under 1 % of a
// core. Later states (the All view) join as their screens land.
//
// BM_WindowFrame/playing_file: the same with a 20-s file playing, the top
// of the screen moving.
//
// BM_WindowFrame/hidden_view: the same in the sliders view Hidden (the
// screen picture A over the sound area); /empty shows Mix & touch with its
// picture B, /all_piano and /all_voices the All view's three sections. Each
// also prints its first frame's building and drawing time, which decodes
// and reduces its screen picture (target: the picture's part at most
// 150 ms), and how many times a picture was decoded over all its frames
// (exactly one per picture shown: 1, and 0 in the All view).
//
// BM_ScreenPicture: decoding picture A (stb_image of its PNG) and reducing
// it by block averages, as a first frame does: f = 1 (this machine's
// device) and f = 3 (a device of 1024-pixel textures).
//
// BM_WindowFrame/chooser_2000_presets: the same with the preset chooser
// open on a user folder of 2,000 presets (a user with many preset files),
// its chosen row in the middle of the list. Target: building at most 2 ms
// median (only the rows in view are drawn).
//
// BM_WindowFrame/all_piano, all_voices: the same in the All view (sliders
// view 3) of a piano and of a voice sound; the screen places the panels'
// rows there once the sound area draws them. Target: building at most
// 1.5 ms median.
//
// BM_SliderRows/piano, voices: what the All view's panels (about 100 slider
// rows and the graphic equaliser) add to a frame's building: headless
// frames with every panel of the instrument drawn in columns over the sound
// area and without them, alternated, main-thread CPU medians. Printed: the
// panels' share in ms, the rows drawn and the cost a row. Targets: at most
// 8 µs a row (100 rows of some 12 draw commands, 30 frames a second) and the
// whole frame with them within 1.5 ms.
//
// BM_WindowFrame/compare_piano_voices: the same with the comparison open
// between the start sound (a voice) and a piano preset of the user's whose
// every slider differs (21 panel groups, the rows counted). Target: the
// frame's building within 1.5 ms median, of which the dialog's is
// BM_CompareDialog's.
//
// BM_CompareDialog: that comparison dialog alone, headless, built in frames
// alternated with empty ones, main-thread CPU medians. Target: the dialog
// builds within 1 ms (some 15 draw commands a row at 30 frames a second
// while the user plays).
//
// BM_WindowFrame/lyrics_4000_characters: the same with the lyrics editor
// open on a song text of 4,000 characters (verses of short lines), which
// its count parses whole every frame. Target: building at most 2 ms median.
//
// BM_TopRegions: what the top bar, the meter strip and the transport row
// add to a frame's building with a file playing: headless frames (the
// toolkit without a renderer) with the screen and without it, alternated,
// main-thread CPU medians; target at most 0.3 ms.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <imgui.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/midi.hpp"
#include "frame_clocks.hpp"
#include "headless_frames.hpp"
#include "live/app.hpp"
#include "live/panels.hpp"
#include "window/fonts.hpp"
#include "window/gui.hpp"
#include "window/icon.hpp"
#include "window/screen_picture.hpp"
#include "window/shell.hpp"

extern char** environ;

namespace {

using orvane::bench::median;
using orvane::bench::thread_ms;
using orvane::bench::wall_ms;

namespace fs = std::filesystem;

// An X server for the process's whole run; DISPLAY names it.
class OwnDisplay {
 public:
  OwnDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    std::vector<std::string> argv = {"Xvfb",    "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp",
                                     "-screen", "0",          "1616x1032x24"};
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (::poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (number.empty()) return;
    ::setenv("DISPLAY", (":" + number).c_str(), 1);
    ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    ok_ = true;
  }
  ~OwnDisplay() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool ok() const { return ok_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
};

// A 20-s song of a chord every half second, written into `dir`.
fs::path playing_song(const fs::path& dir) {
  std::vector<orvane_core::midi::Event> events;
  for (int i = 0; i < 40; ++i)
    for (const int note : {48, 55, 60, 64}) {
      const auto key = static_cast<std::uint8_t>(note);
      events.push_back({i * 0.5, 0, orvane_core::EventKind::note_on(key, static_cast<std::uint8_t>(40 + i * 2))});
      events.push_back({i * 0.5 + 0.4, 0, orvane_core::EventKind::note_off(key)});
    }
  std::sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  const fs::path path = dir / "song.mid";
  std::ofstream(path, std::ios::binary) << orvane_core::midi::to_smf(events);
  return path;
}

std::optional<orvane::live::App> silent_app(const fs::path& dir, benchmark::State& state) {
  orvane::live::LiveArgs args;
  args.silent = true;
  args.osc_in = 0;
  args.settings = dir / "settings.json";
  args.home_folder = dir;
  auto app = orvane::live::App::create(args, orvane::live::Platform::machine());
  if (!app) {
    state.SkipWithError(app.error().c_str());
    return std::nullopt;
  }
  return std::move(*app);
}

// A piano preset in the folder's "presets" whose every slider differs from
// the start sound's, with a curve; its preset identifier.
std::string far_piano(const fs::path& dir) {
  nlohmann::json params = nlohmann::json::object();
  for (const auto& spec : orvane_core::params::registry())
    params[std::string(spec.name)] = spec.min + 0.37 * (spec.max - spec.min);
  params["engine"] = 0.0;
  const nlohmann::json preset = {
      {"base", "default"}, {"params", params}, {"curves", {{"hardness", {0.1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.2, 0.0}}}}};
  const fs::path path = dir / "presets" / "Far Piano.json";
  fs::create_directories(path.parent_path());
  std::ofstream(path) << preset.dump();
  return "file:" + path.string();
}

// The comparison with the far piano opened; false (the benchmark skipped)
// when it did not open.
bool open_comparison(orvane::live::App& app, const fs::path& dir, benchmark::State& state) {
  app.start_compare(far_piano(dir));
  if (!app.compare || !app.dialog) {
    state.SkipWithError(("the comparison did not open: " + app.status).c_str());
    return false;
  }
  state.counters["rows"] = static_cast<double>(app.compare->differing.size());
  return true;
}

// A song text of `n` characters: verses of four short lines, a blank line
// between verses.
std::string song_text(std::size_t n) {
  static constexpr const char* kLines[] = {"the morning light comes slowly down the hill", "and every window opens",
                                           "we sing the river home again", "before the evening falls"};
  std::string text;
  for (std::size_t i = 0; text.size() < n; ++i) {
    text += kLines[i % 4];
    text += i % 4 == 3 ? "\n\n" : "\n";
  }
  text.resize(n);
  return text;
}

// What the window shows in a BM_WindowFrame state.
struct Scene {
  int presets = 0;        // user presets in the folder, their chooser open
  bool playing = false;   // a file plays
  bool compare = false;   // the comparison with a far piano is open
  std::uint8_t view = 2;  // the sliders view: 1 Hidden, 2 Mix & touch
  bool all = false;       // the All view, of a voice sound when `voices`
  bool voices = false;
  std::size_t lyrics_chars = 0;  // the lyrics editor open on a text that long
};

void BM_WindowFrame(benchmark::State& state, Scene scene) {
  static OwnDisplay display;  // before any thread starts
  if (!display.ok()) {
    state.SkipWithError("no X server (Xvfb) could start");
    return;
  }
  const fs::path dir = fs::current_path() / ("window_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir / "presets");
  for (int i = 0; i < scene.presets; ++i)
    std::ofstream(dir / "presets" / ("Preset " + std::to_string(10000 + i) + ".json"))
        << R"({"base": "default", "params": {"gain": 1, "reverb_amount": 0.3}})";
  auto app = silent_app(dir, state);
  if (!app) return;
  if (scene.playing) app->load_file(playing_song(dir), true);
  app->sliders = scene.view;
  if (scene.all) {
    app->sliders = 3;
    (void)app->params.set("engine", scene.voices ? 1.0 : 0.0);
  }
  if (scene.compare && !open_comparison(*app, dir, state)) {
    fs::remove_all(dir);
    return;
  }
  auto shell = orvane::window::GlfwShell::open("Cantiva", orvane::window::decode_icon());
  if (!shell) {
    state.SkipWithError(shell.error().c_str());
    return;
  }
  {
    auto gui = orvane::window::Gui::run(std::move(*app), (*shell)->zoom());
    auto& s = **shell;
    if (scene.presets > 0) {
      gui->app.run_action(orvane::live::Action::Presets);
      auto* list = gui->app.dialog ? std::get_if<orvane::live::Chooser>(&*gui->app.dialog) : nullptr;
      if (list == nullptr || list->rows.size() < static_cast<std::size_t>(scene.presets))
        state.SkipWithError("the preset chooser did not open with the user's presets");
      else
        list->selected = list->rows.size() / 2;
    }
    if (scene.lyrics_chars > 0) gui->app.dialog = orvane::live::Lyrics{song_text(scene.lyrics_chars)};
    for (int i = 0; i < 10; ++i) {  // fonts made, the window shown and sized, the picture decoded
      s.begin(*gui, false);
      const double c0 = thread_ms(), w0 = wall_ms();
      s.build(*gui);
      s.draw();
      if (i == 0) {
        state.counters["first_frame_cpu_ms"] = thread_ms() - c0;
        state.counters["first_frame_wall_ms"] = wall_ms() - w0;
      }
    }
    std::vector<double> build_cpu, build_wall, draw_cpu, draw_wall, empty_cpu, empty_wall;
    int vertices = 0;
    for (auto _ : state) {
      s.begin(*gui, false);
      double c0 = thread_ms(), w0 = wall_ms();
      s.build(*gui);
      double c1 = thread_ms(), w1 = wall_ms();
      s.draw();
      double c2 = thread_ms(), w2 = wall_ms();
      build_cpu.push_back(c1 - c0);
      build_wall.push_back(w1 - w0);
      draw_cpu.push_back(c2 - c1);
      draw_wall.push_back(w2 - w1);
      vertices = ImGui::GetDrawData()->TotalVtxCount;
      c0 = thread_ms(), w0 = wall_ms();
      s.empty_frame();
      empty_cpu.push_back(thread_ms() - c0);
      empty_wall.push_back(wall_ms() - w0);
    }
    const double frame_cpu = median(build_cpu) + median(draw_cpu);
    state.counters["build_cpu_ms"] = median(build_cpu);
    state.counters["build_wall_ms"] = median(build_wall);
    state.counters["draw_cpu_ms"] = median(draw_cpu);
    state.counters["draw_wall_ms"] = median(draw_wall);
    state.counters["empty_cpu_ms"] = median(empty_cpu);
    state.counters["empty_wall_ms"] = median(empty_wall);
    state.counters["busy_core_pct"] = frame_cpu * 30.0 / 10.0;  // ms a frame × 30 a second, of 1000 ms
    state.counters["idle_core_pct"] = frame_cpu * 5.0 / 10.0;
    state.counters["vertices"] = vertices;
    state.counters["picture_decodes"] = orvane::window::picture_decodes();
  }
  shell->reset();
  fs::remove_all(dir);
}
BENCHMARK_CAPTURE(BM_WindowFrame, empty, Scene{})->Unit(benchmark::kMillisecond)->Iterations(1000);
BENCHMARK_CAPTURE(BM_WindowFrame, hidden_view, Scene{.view = 1})->Unit(benchmark::kMillisecond)->Iterations(1000);
BENCHMARK_CAPTURE(BM_WindowFrame, playing_file, Scene{.playing = true})->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK_CAPTURE(BM_WindowFrame, chooser_2000_presets, Scene{.presets = 2000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);
BENCHMARK_CAPTURE(BM_WindowFrame, all_piano, Scene{.all = true})->Unit(benchmark::kMillisecond)->Iterations(300);
BENCHMARK_CAPTURE(BM_WindowFrame, all_voices, Scene{.all = true, .voices = true})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);
BENCHMARK_CAPTURE(BM_WindowFrame, compare_piano_voices, Scene{.compare = true})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);
BENCHMARK_CAPTURE(BM_WindowFrame, lyrics_4000_characters, Scene{.lyrics_chars = 4000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(300);

void BM_ScreenPicture(benchmark::State& state, int f) {
  const std::string_view png = orvane::window::picture_png(orvane::window::ScreenPicture::A);
  std::vector<double> decode, reduce;
  int width = 0;
  for (auto _ : state) {
    double c0 = thread_ms();
    const auto picture = orvane::window::decode_picture(png);
    double c1 = thread_ms();
    if (!picture) {
      state.SkipWithError("picture A does not decode");
      return;
    }
    const auto small = orvane::window::reduced(*picture, f);
    decode.push_back(c1 - c0);
    reduce.push_back(thread_ms() - c1);
    width = small.width;
    benchmark::DoNotOptimize(small.rgba.data());
  }
  state.counters["decode_ms"] = median(decode);
  state.counters["reduce_ms"] = median(reduce);
  state.counters["total_ms"] = median(decode) + median(reduce);
  state.counters["png_bytes"] = static_cast<double>(png.size());
  state.counters["width"] = width;
}
BENCHMARK_CAPTURE(BM_ScreenPicture, f1, 1)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_ScreenPicture, f3, 3)->Unit(benchmark::kMillisecond)->Iterations(20);

// Every panel of the instrument in columns 316 points wide over the sound
// area (246 to 850), each as tall as its rows; the rows drawn.
std::size_t all_panels(orvane::window::Gui& gui, bool voices) {
  constexpr float kTop = 246.0f, kBottom = 850.0f, kWidth = 316.0f;
  float x = 8.0f, y = kTop;
  std::size_t rows = 0;
  for (const orvane::live::Panel& panel : orvane::live::groups(voices)) {
    const bool eq = panel.name == "EQ";
    const float h =
        eq ? 220.0f
           : 30.0f + 18.0f * static_cast<float>(panel.knobs.size() + (panel.name == "Reverb & output" ? 2 : 0));
    if (y + h > kBottom) {
      x += kWidth;
      y = kTop;
    }
    gui.panel({x, y, x + kWidth - 8.0f, y + h}, panel.name, std::nullopt, panel.knobs);
    rows += eq ? 1 : panel.knobs.size();
    y += h + 8.0f;
  }
  return rows;
}

void BM_SliderRows(benchmark::State& state, bool voices) {
  const fs::path dir = fs::current_path() / ("rows_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    auto app = silent_app(dir, state);
    if (!app) return;
    app->sliders = 3;
    (void)app->params.set("engine", voices ? 1.0 : 0.0);
    // Some sliders moved off the preset, as a sound being edited has them.
    for (const auto name : {"reverb_amount", "eq_1k", "gain", "mic_width"}) (void)app->params.set(name, 0.6);
    orvane::bench::HeadlessUi ui;
    orvane::window::Gui gui(std::move(*app));
    std::size_t rows = 0;
    const auto turns = orvane::bench::in_turns(state, [&](bool panels) {
      orvane::bench::canvas_frame([&] {
        gui.screen({0.0f, 0.0f, 1600.0f, 992.0f});
        if (panels) rows = all_panels(gui, voices);
      });
    });
    const double panels_ms = turns.added_ms();
    state.counters["with_ms"] = turns.with_ms;
    state.counters["without_ms"] = turns.without_ms;
    state.counters["panels_ms"] = panels_ms;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["row_us"] = rows > 0 ? panels_ms * 1000.0 / static_cast<double>(rows) : 0.0;
    state.counters["vertices"] = turns.vertices;
  }
  fs::remove_all(dir);
}
BENCHMARK_CAPTURE(BM_SliderRows, piano, false)->Unit(benchmark::kMillisecond)->Iterations(1000);
BENCHMARK_CAPTURE(BM_SliderRows, voices, true)->Unit(benchmark::kMillisecond)->Iterations(1000);

void BM_CompareDialog(benchmark::State& state) {
  const fs::path dir = fs::current_path() / ("compare_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    auto app = silent_app(dir, state);
    if (!app) return;
    orvane::bench::HeadlessUi ui;
    orvane::window::Gui gui(std::move(*app));
    if (open_comparison(gui.app, dir, state)) {
      const auto turns = orvane::bench::in_turns(state, [&](bool dialog) {
        ImGui::NewFrame();
        if (dialog) gui.dialog();
        ImGui::Render();
      });
      state.counters["with_ms"] = turns.with_ms;
      state.counters["without_ms"] = turns.without_ms;
      state.counters["dialog_ms"] = turns.added_ms();
      state.counters["vertices"] = turns.vertices;
    }
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_CompareDialog)->Unit(benchmark::kMillisecond)->Iterations(1000);

void BM_TopRegions(benchmark::State& state) {
  const fs::path dir = fs::current_path() / ("top_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    auto app = silent_app(dir, state);
    if (!app) return;
    app->load_file(playing_song(dir), true);
    orvane::bench::HeadlessUi ui;
    orvane::window::Gui gui(std::move(*app));
    const auto turns = orvane::bench::in_turns(state, [&](bool screen) {
      orvane::bench::canvas_frame([&] {
        if (screen) gui.top_regions({0.0f, 0.0f, 1600.0f, 992.0f});
      });
    });
    state.counters["with_ms"] = turns.with_ms;
    state.counters["without_ms"] = turns.without_ms;
    state.counters["regions_ms"] = turns.added_ms();
    state.counters["vertices"] = turns.vertices;
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_TopRegions)->Unit(benchmark::kMillisecond)->Iterations(1000);

}  // namespace
