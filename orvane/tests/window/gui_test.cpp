// The frame loop headless: a real App (silent player, fake devices) in the
// Gui, a shell that records what the frame asked of it, and the toolkit
// without a renderer.
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "frame/midi.hpp"
#include "window/gui_case.hpp"
#include "window/input.hpp"

#include <GLFW/glfw3.h>

#include <array>
#include <chrono>
#include <deque>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using orvane::window::FrameInput;
using orvane::window::Gui;

class GuiTest : public orvane::test::GuiCase {
 protected:
  GuiTest() : GuiCase(true) {}
  void frame(FrameInput input = {}) {
    ImGui::NewFrame();
    gui_->update(shell_, input);
    ImGui::Render();
  }
};

TEST_F(GuiTest, ClosingWithUnsavedChangesAsksEachTimeAndClosesOnlyWhenTold) {
  ASSERT_TRUE(gui_->app.params.set("size", 0.5));
  for (int ask = 1; ask <= 2; ++ask) {
    frame({{}, true});
    EXPECT_EQ(shell_.cancelled, ask);
    ASSERT_TRUE(gui_->app.dialog);
    const auto* confirm = std::get_if<orvane::live::Confirm>(&*gui_->app.dialog);
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text, "There are unsaved changes. Exit without saving?");
    EXPECT_EQ(confirm->button, "Discard and exit");
    EXPECT_TRUE(std::holds_alternative<orvane::live::ConfirmQuit>(confirm->what));
  }
  EXPECT_EQ(shell_.closed, 0);
  gui_->app.quit_now = true;  // a confirmed exit, or Ctrl+Esc
  frame({{}, true});
  EXPECT_EQ(shell_.cancelled, 2);
  EXPECT_EQ(shell_.closed, 1);
}

// A take still recording when the window goes is ended and saved, a FLAC
// that flac reads back.
TEST_F(GuiTest, ATakeStillRecordingIsSavedAsTheWindowGoes) {
  auto& app = gui_->app;
  const auto capture = [&] { return app.player.stats()->capture.load(); };
  app.record();
  for (int i = 0; i < 500 && capture() != orvane::player::kCaptureArmed; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(capture(), orvane::player::kCaptureArmed);
  const auto at = app.player.clock()->now() + app.player.delay();
  ASSERT_TRUE(app.player.events().send({at, 0, orvane_core::EventKind::note_on(60, 100)}));
  for (int i = 0; i < 500 && capture() != orvane::player::kCaptureRecording; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(capture(), orvane::player::kCaptureRecording);
  const auto folder = app.recordings;
  gui_.reset();
  std::vector<std::filesystem::path> flacs;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".flac") flacs.push_back(e.path());
  ASSERT_EQ(flacs.size(), 1u);
  EXPECT_TRUE(flacs[0].filename().string().ends_with("_1_notes.flac")) << flacs[0];
  const auto env = orvane::test::environment_without({});
  EXPECT_EQ(orvane::test::run_child({"/usr/bin/flac", "-t", "-s", flacs[0].string()}, env).code, 0);
}

TEST_F(GuiTest, ClosingWithNothingUnsavedLeavesTheCloseAlone) {
  frame({{}, true});
  EXPECT_EQ(shell_.cancelled, 0);
  EXPECT_FALSE(gui_->app.dialog);
  EXPECT_EQ(shell_.closed, 0);  // the shell closes as asked
}

TEST_F(GuiTest, EachFrameCountsZoomsAndPacesItselfTheTitleAndMaximiseOnce) {
  frame();
  frame();
  EXPECT_EQ(shell_.maximised, 1);
  EXPECT_EQ(shell_.titles, 1);
  EXPECT_EQ(shell_.title, "Cantiva");
  EXPECT_EQ(gui_->app.frames, 2u);
  EXPECT_EQ(shell_.delay, orvane::window::kIdleFrame);  // nothing sounds
  EXPECT_EQ(shell_.zoom_sets, 0);
  struct Case {
    std::pair<float, float> size;
    float z;
  } cases[] = {{{3200, 992}, 1.0f}, {{800, 496}, 0.5f}, {{200, 120}, 0.4f}, {{1600, 992}, 1.0f}};
  for (const Case& c : cases) {
    shell_.size = c.size;
    frame();
    EXPECT_FLOAT_EQ(shell_.z, c.z) << c.size.first << " x " << c.size.second;
  }
  EXPECT_EQ(shell_.zoom_sets, 3);
  // The screen's keyboard follows the canvas.
  ASSERT_TRUE(gui_->keyboard_rect);
  EXPECT_EQ(*gui_->keyboard_rect, (orvane::window::Rect{9, 904, 1465, 988}));
}

TEST_F(GuiTest, WheelAndPasteAreTakenInTheFramesOrder) {
  struct Case {
    double lines;
    int steps;
  } cases[] = {{0.06, 1}, {1.5, 2}, {-0.5, -1}};
  for (const Case& c : cases) {
    frame({{orvane::window::WheelIn{0.0, c.lines}}, false});
    EXPECT_EQ(gui_->wheel_steps, c.steps) << c.lines;
  }
  frame({{orvane::window::WheelIn{0.7, 0.7}, orvane::window::WheelIn{0.0, -0.2}}, false});
  EXPECT_EQ(gui_->wheel_steps, 1);
  // A paste goes only into the save-preset dialog's name, at its cursor.
  frame({{orvane::window::PasteIn{"ignored"}}, false});
  orvane::live::SavePreset save;
  save.name = "Aé";
  save.cursor = 1;
  gui_->app.dialog = save;
  frame({{orvane::window::PasteIn{"  x\ty\x07\xc2\x85z  "}}, false});
  const auto& named = std::get<orvane::live::SavePreset>(*gui_->app.dialog);
  EXPECT_EQ(named.name, "Axyzé");
  EXPECT_EQ(named.cursor, 4u);
}

// A file that plays keeps the window busy; loaded and not playing, or
// stopped, it does not. Its first note is 10 s in: no voice sounds here.
TEST_F(GuiTest, APlayingFileKeepsTheWindowBusy) {
  const orvane_core::midi::Event events[] = {{10.0, 0, orvane_core::EventKind::note_on(60, 90)},
                                             {11.0, 0, orvane_core::EventKind::note_off(60)}};
  const auto song = dir_ / "late.mid";
  orvane::test::write_all(song, orvane_core::midi::to_smf(events));
  auto& app = gui_->app;
  ASSERT_TRUE(gui_->idle());
  app.load_file(song, false);
  ASSERT_TRUE(app.file);
  EXPECT_TRUE(gui_->idle());
  app.load_file(song, true);
  ASSERT_TRUE(app.file);
  EXPECT_FALSE(gui_->idle());
  app.file->transport.stop();
  EXPECT_TRUE(gui_->idle());
}

// A rebuild waiting keeps the window busy; the child says the delay asked.
TEST_F(GuiTest, DISABLED_SaysItsDelayWhileARebuildWaits) {
  gui_->app.rebuild_at = gui_->app.platform.clock->now() + std::chrono::hours(1);
  frame();
  std::printf("delay=%lld\n", static_cast<long long>(shell_.delay.count()));
}

TEST(GuiPacing, ThirtyFramesASecondWhileSomethingMovesUnlessTheTestHoldsItIdle) {
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "delay=33\n"},
      {"ORVANE_TEST_NO_REDRAW=1", "delay=200\n"},
      {"ORVANE_TEST_NO_REDRAW=1 ", "delay=33\n"},
      {"ORVANE_TEST_NO_REDRAW=0", "delay=33\n"},
      {"ORVANE_TEST_NO_REDRAW=", "delay=33\n"},
  };
  for (const auto& [env, said] : cases) {
    std::vector<std::string> more;
    if (env != nullptr) more.emplace_back(env);
    const auto run =
        orvane::test::run_case("GuiTest.DISABLED_SaysItsDelayWhileARebuildWaits", more, {"ORVANE_TEST_NO_REDRAW"});
    EXPECT_EQ(run.code, 0) << run.out;
    EXPECT_NE(run.out.find(said), std::string::npos) << (env != nullptr ? env : "unset") << "\n" << run.out;
  }
}

TEST(KeyMap, TheWindowsKeysAndCtrlLetters) {
  using orvane::window::key_press_of;
  using K = orvane::window::KeyPress;
  EXPECT_EQ(key_press_of(GLFW_KEY_F5, 0, false), (K{K::Function, 5}));
  EXPECT_EQ(key_press_of(GLFW_KEY_ENTER, 0, false), (K{K::Enter}));
  EXPECT_FALSE(key_press_of(GLFW_KEY_ENTER, 0, true));
  EXPECT_EQ(key_press_of(GLFW_KEY_Q, orvane::window::kCtrl, false), (K{K::Char, U'q'}));
  EXPECT_FALSE(key_press_of(GLFW_KEY_Q, 0, false));  // its text comes as a character
  EXPECT_FALSE(key_press_of(GLFW_KEY_F3, 0, false));
  EXPECT_FALSE(orvane::window::typed_reaches(U' ', true));
  EXPECT_TRUE(orvane::window::typed_reaches(U' ', false));
  EXPECT_FALSE(orvane::window::typed_reaches(0x85, false));
}

// A key pressed and let go between two frames reads as down for the next
// frame (and is let go at the one after); a key still held, or pressed
// again, is left as it is; codes outside the toolkit's table are ignored.
TEST(QuickKeys, APressAndReleaseBetweenTwoFramesReadsAsDownForOne) {
  std::array<bool, 512> down{};
  down[GLFW_KEY_A] = true;  // held since the last frame
  const auto held =
      orvane::window::hold_quick_presses({GLFW_KEY_ENTER, GLFW_KEY_A, GLFW_KEY_LEFT_CONTROL, -1, 4096}, down);
  EXPECT_EQ(held, (std::vector<int>{GLFW_KEY_ENTER, GLFW_KEY_LEFT_CONTROL}));
  EXPECT_TRUE(down[GLFW_KEY_ENTER]);
  EXPECT_TRUE(down[GLFW_KEY_LEFT_CONTROL]);
  EXPECT_TRUE(down[GLFW_KEY_A]);
  EXPECT_TRUE(orvane::window::hold_quick_presses({}, down).empty());
}

// Between two slow frames a hand may let go of one key and press the next,
// click and let go, or end a drag: the toolkit gets each change in a frame
// of its own, where it happened (a release away from where the toolkit saw
// the pointer last shows the button held there first), and then reads the
// buttons as they are.
TEST(ButtonSteps, EachChangeBetweenTwoFramesGetsAFrameOfItsOwn) {
  using orvane::window::ButtonStep;
  using Down = std::array<bool, 5>;
  using At = std::optional<std::pair<double, double>>;
  struct Frame {
    Down down;
    At at;
  };
  struct Case {
    const char* what;
    std::vector<ButtonStep> steps;
    Down now;  // the buttons as GLFW has them when the frames run
    At last;   // where the toolkit saw the pointer before them
    std::vector<Frame> frames;
  } cases[] = {
      {"nothing happened", {}, {true}, At{{1, 1}}, {{{true}, std::nullopt}}},
      {"a press", {{0, true, 5, 6}}, {true}, At{{1, 1}}, {{{true}, At{{5, 6}}}, {{true}, std::nullopt}}},
      {"up from a key, down on the pedal",
       {{0, false, 10, 20}, {0, true, 300, 20}},
       {true},
       At{{10, 20}},
       {{{false}, At{{10, 20}}}, {{true}, At{{300, 20}}}, {{true}, std::nullopt}}},
      {"a click shorter than a frame",
       {{0, true, 7, 8}, {0, false, 7, 8}},
       {false},
       At{{7, 8}},
       {{{true}, At{{7, 8}}}, {{false}, At{{7, 8}}}, {{false}, std::nullopt}}},
      {"a drag let go before a frame saw its last move",
       {{0, false, 300, 20}},
       {false},
       At{{10, 20}},
       {{{true}, At{{300, 20}}}, {{false}, At{{300, 20}}}, {{false}, std::nullopt}}},
      {"pressed, dragged and let go between two frames",
       {{0, true, 10, 20}, {0, false, 300, 20}},
       {false},
       At{{10, 20}},
       {{{true}, At{{10, 20}}}, {{true}, At{{300, 20}}}, {{false}, At{{300, 20}}}}},
      {"let go off the window",
       {{0, false, 300, 20}},
       {false},
       std::nullopt,
       {{{false}, At{{300, 20}}}, {{false}, std::nullopt}}},
      {"the right button pressed while the left lets go",
       {{1, true, 1, 1}, {0, false, 1, 1}},
       {false, true},
       At{{1, 1}},
       {{{true, true}, At{{1, 1}}}, {{false, true}, At{{1, 1}}}, {{false, true}, std::nullopt}}},
  };
  for (const Case& c : cases) {
    std::deque<ButtonStep> steps(c.steps.begin(), c.steps.end());
    At last = c.last;
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      const auto got = orvane::window::hand_one_step(steps, c.now, last);
      EXPECT_EQ(got.down, c.frames[f].down) << c.what << ", frame " << f;
      EXPECT_EQ(got.at, c.frames[f].at) << c.what << ", frame " << f;
      if (got.at) last = got.at;
    }
    EXPECT_TRUE(steps.empty()) << c.what;
  }
}

}  // namespace
