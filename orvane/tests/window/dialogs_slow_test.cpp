// The dialogs and keys of the real windowed program on an X server of its
// own, with xdotool and xclip as the user's hands: the preset chooser over
// the dimmed screen, a preset saved under a typed or pasted name, the
// overwrite question.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <thread>

#include "temp_folder.hpp"
#include "window/window_rig.hpp"

namespace {

using namespace std::chrono_literals;

// The shot without the meter strip's rows, whose load and levels move while
// the player runs, dimmed or not: what a dialog shows is the rest.
orvane::test::Shot steady(orvane::test::Shot s) {
  for (int y = 40; y < std::min(s.height, 80); ++y)
    for (int x = 0; x < s.width * 3; ++x) s.rgb[static_cast<std::size_t>(y) * s.width * 3 + x] = 0;
  return s;
}
namespace fs = std::filesystem;
using orvane::test::Shot;
using orvane::test::WindowRig;

class DialogsWindowTest : public orvane::test::TempFolderTest {
 protected:
  DialogsWindowTest() : TempFolderTest("orvane_dialogs_") {}
  // The program started on an X server of the case's own: its window, as
  // xdotool names it; none when there is no window.
  std::optional<std::string> started() {
    rig_.emplace(dir_);
    if (!rig_->ready()) return std::nullopt;
    program_ = &rig_->start();
    window_ = rig_->find_window();
    if (!window_) return std::nullopt;
    return std::to_string(*window_);
  }
  // Closes the window as a window manager would; the program ends.
  void close() {
    rig_->ask_close(*window_);
    EXPECT_TRUE(program_->wait_for(20s)) << "still running after the close\n" << rig_->log();
  }

  std::optional<WindowRig> rig_;
  orvane::test::Started* program_ = nullptr;
  std::optional<Window> window_;
};

using Rgb = std::array<int, 3>;
constexpr Rgb kBar{30, 34, 44}, kFill{16, 18, 22};

// The top bar under an open dialog: the screen drawn disabled (the
// toolkit's 0.6 of its alpha, over the window's fill), then the backdrop's
// (0, 0, 0, 150) over it.
Rgb dimmed_bar() {
  Rgb out{};
  for (int c = 0; c < 3; ++c) {
    const double faded = 0.6 * kBar[c] + 0.4 * kFill[c];
    out[c] = static_cast<int>(std::lround(faded * (255.0 - 150.0) / 255.0));
  }
  return out;
}

// The colour is within one of the wanted one in each channel.
::testing::AssertionResult about(const Rgb& got, const Rgb& want) {
  for (int c = 0; c < 3; ++c)
    if (std::abs(got[c] - want[c]) > 1)
      return ::testing::AssertionFailure() << "(" << got[0] << ", " << got[1] << ", " << got[2] << ") is not about ("
                                           << want[0] << ", " << want[1] << ", " << want[2] << ")";
  return ::testing::AssertionSuccess();
}

// The first file of that name under the folder.
std::optional<fs::path> found(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->path().filename() == name) return it->path();
  return std::nullopt;
}

// Waits up to 10 s for the file to appear.
std::optional<fs::path> appears(const fs::path& folder, const std::string& name) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (auto p = found(folder, name)) return p;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

std::string setting(WindowRig& rig, const std::string& key) {
  const auto [code, out] =
      rig.run({"python3", "-c", "import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ''))",
               rig.settings().string(), key});
  return code == 0 ? out : "(unreadable)";
}

TEST_F(DialogsWindowTest, ThePresetChooserDimsTheScreenOpensTheNextPresetAndClosesOnTheBackdrop) {
  const auto named = started();
  ASSERT_TRUE(named) << (rig_->ready() ? rig_->log() : "no X server");
  const std::string& w = *named;
  WindowRig& rig = *rig_;
  const Window* window = &*window_;
  EXPECT_EQ(rig.settled(*window).at(5, 20), kBar);

  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "p"}));
  const Shot open = rig.settled(*window);
  EXPECT_TRUE(about(open.at(5, 20), dimmed_bar()));
  const std::string before = setting(rig, "preset");

  // Down and Enter: the preset after the first is opened and kept.
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "Down", "Return"}));
  const Shot chosen = rig.settled(*window);
  EXPECT_EQ(chosen.at(5, 20), kBar);
  const std::string after = setting(rig, "preset");
  EXPECT_NE(after, before);
  EXPECT_NE(after, "\n");

  // A click on the dimmed screen closes the chooser, choosing nothing.
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "p"}));
  EXPECT_TRUE(about(rig.settled(*window).at(5, 20), dimmed_bar()));
  ASSERT_TRUE(rig.xdotool({"mousemove", "--window", w, "40", "600", "click", "1"}));
  EXPECT_EQ(rig.settled(*window).at(5, 20), kBar);
  EXPECT_EQ(setting(rig, "preset"), after);

  close();
}

TEST_F(DialogsWindowTest, APresetIsSavedUnderATypedOrPastedNameAndOverwritingIsAskedFirst) {
  const auto named = started();
  ASSERT_TRUE(named) << (rig_->ready() ? rig_->log() : "no X server");
  const std::string& w = *named;
  WindowRig& rig = *rig_;
  const Window* window = &*window_;
  rig.settled(*window);

  // The box opens with the sound's name: cleared first.
  const auto emptied = [&] {
    ASSERT_TRUE(rig.xdotool({"key", "--window", w, "s"}));
    rig.settled(*window);
    ASSERT_TRUE(rig.xdotool({"key", "--window", w, "--delay", "20", "--repeat", "30", "BackSpace"}));
    rig.settled(*window);
  };
  emptied();
  ASSERT_TRUE(rig.xdotool({"type", "--window", w, "--delay", "30", "My tenor"}));
  rig.settled(*window);
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "Return"}));
  const auto saved = appears(dir_, "My tenor.json");
  ASSERT_TRUE(saved) << rig.log();
  const auto [read, said] = rig.run({"python3", "-c",
                                     "import json,sys; d=json.load(open(sys.argv[1])); "
                                     "print(isinstance(d.get('params'), dict) and len(d['params']) > 0)",
                                     saved->string()});
  EXPECT_EQ(read, 0) << said;
  EXPECT_EQ(said, "True\n");
  EXPECT_EQ(saved->parent_path().filename(), "presets");
  EXPECT_EQ(rig.settled(*window).at(5, 20), kBar);

  // The same name again: the question first; Esc goes back to the name box
  // as it was.
  emptied();
  ASSERT_TRUE(rig.xdotool({"type", "--window", w, "--delay", "30", "My tenor"}));
  const Shot typed = rig.settled(*window);
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "Return"}));
  const Shot asked = rig.settled(*window);
  EXPECT_NE(steady(asked), steady(typed));
  EXPECT_TRUE(about(asked.at(5, 20), dimmed_bar()));
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "Escape"}));
  EXPECT_EQ(steady(rig.settled(*window)), steady(typed));
  // Asked again, and answered from the keyboard's focus: Tab twice to
  // Cancel, Enter presses it.
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "Return"}));
  EXPECT_EQ(steady(rig.settled(*window)), steady(asked));
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "--delay", "100", "Tab", "Tab"}));
  EXPECT_NE(steady(rig.settled(*window)), steady(asked));
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "Return"}));
  EXPECT_EQ(steady(rig.settled(*window)), steady(typed));
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "Escape"}));
  EXPECT_EQ(rig.settled(*window).at(5, 20), kBar);

  // A paste: trimmed, its line break dropped, so the box shows what typing
  // the bare name shows, caret included.
  emptied();
  ASSERT_TRUE(rig.xdotool({"type", "--window", w, "--delay", "30", "Warm pad"}));
  const Shot typed_name = rig.settled(*window);
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "Escape"}));
  rig.settled(*window);
  const auto [copied, copy_said] =
      rig.run({"sh", "-c", "printf ' Warm pad\\n' | xclip -selection clipboard -i >/dev/null 2>&1"});
  ASSERT_EQ(copied, 0) << copy_said;
  emptied();
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "ctrl+v"}));
  EXPECT_EQ(steady(rig.settled(*window)), steady(typed_name));
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "Return"}));
  EXPECT_TRUE(appears(dir_, "Warm pad.json")) << rig.log();

  close();
}

}  // namespace
