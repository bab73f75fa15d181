// The help and the About box of the real windowed program on an X server of
// its own, with xdotool and xclip as the user's hands and a fake xdg-open
// first on PATH as the desktop: "?" opens the help over the dimmed screen,
// User guide hands the page the build put beside the program to the
// desktop, "a" opens the About box, Copy details puts the fault report on
// the clipboard, Esc closes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "temp_folder.hpp"
#include "window/window_rig.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orvane::test::Shot;
using orvane::test::WindowRig;
using Rgb = std::array<int, 3>;

constexpr Rgb kBar{30, 34, 44};

// The shot without the meter strip's rows, whose load and levels move while
// the player runs: what a dialog shows is the rest.
Shot steady(Shot s) {
  for (int y = 40; y < std::min(s.height, 80); ++y)
    for (int x = 0; x < s.width * 3; ++x) s.rgb[static_cast<std::size_t>(y) * s.width * 3 + x] = 0;
  return s;
}

// The middle of the leftmost run of pixels of exactly that colour at the
// height where it starts furthest left; none when there is no such pixel.
std::optional<std::pair<int, int>> leftmost(const Shot& s, const Rgb& colour) {
  std::optional<std::pair<int, int>> at;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      if (s.at(x, y) == colour && (!at || x < at->first)) at = {x, y};
  if (!at) return at;
  // Down the button's left edge to its middle, then into it.
  int top = at->second, bottom = at->second;
  while (top > 0 && s.at(at->first + 4, top - 1) == colour) --top;
  while (bottom + 1 < s.height && s.at(at->first + 4, bottom + 1) == colour) ++bottom;
  return std::pair{at->first + 12, (top + bottom) / 2};
}

// A stand-in for xdg-open in `dir`: it writes its one argument to
// xdg-open.args and exits well.
void write_fake_opener(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream(dir / "xdg-open")
      << "#!/bin/sh\nprintf '%s' \"$1\" > \"$0.args.part\" && mv \"$0.args.part\" \"$0.args\"\n";
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
}

// What the stand-in got, once it has run (up to 10 s).
std::optional<std::string> opened(const fs::path& dir) {
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!fs::exists(dir / "xdg-open.args")) {
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
  return orvane::test::read_text(dir / "xdg-open.args");
}

// The middle of the next button of that colour to the right on the same
// row, past the one at `from`: followed along a row above the labels.
std::optional<std::pair<int, int>> next_right(const Shot& s, const Rgb& colour, std::pair<int, int> from) {
  const int y = from.second - 9;
  int x = from.first;
  while (x < s.width && s.at(x, y) == colour) ++x;
  while (x < s.width && s.at(x, y) != colour) ++x;
  if (x >= s.width) return std::nullopt;
  return std::pair{x + 12, from.second};
}

class HelpWindowTest : public orvane::test::TempFolderTest {
 protected:
  HelpWindowTest() : TempFolderTest("orvane_help_") {}
  std::optional<std::string> started() {
    rig_.emplace(dir_);
    if (!rig_->ready()) return std::nullopt;
    write_fake_opener(dir_ / "fakes");
    const char* path = std::getenv("PATH");
    program_ = &rig_->start({}, {"PATH=" + (dir_ / "fakes").string() + ":" + (path != nullptr ? path : "")});
    window_ = rig_->find_window();
    if (!window_) return std::nullopt;
    return std::to_string(*window_);
  }
  // A press and release at the point, the pointer resting there first (a
  // frame has drawn the button under it).
  void click(const std::pair<int, int>& at) {
    ASSERT_TRUE(rig_->xdotool(
        {"mousemove", "--window", std::to_string(*window_), std::to_string(at.first), std::to_string(at.second)}));
    rig_->settled(*window_);
    // Held across frames: a press and release close together between two
    // idle frames were at times missed.
    ASSERT_TRUE(rig_->xdotool({"mousedown", "1"}));
    rig_->settled(*window_);
    ASSERT_TRUE(rig_->xdotool({"mouseup", "1"}));
  }
  std::string clipboard() {
    const auto [code, out] = rig_->run({"timeout", "10", "xclip", "-o", "-selection", "clipboard"});
    return code == 0 ? out : "(no clipboard: " + out + ")";
  }

  std::optional<WindowRig> rig_;
  orvane::test::Started* program_ = nullptr;
  std::optional<Window> window_;
};

TEST_F(HelpWindowTest, HelpOpensTheGuideBesideTheProgramAndAboutCopiesTheDetails) {
  const auto named = started();
  ASSERT_TRUE(named) << (rig_->ready() ? rig_->log() : "no X server");
  const std::string& w = *named;
  WindowRig& rig = *rig_;
  EXPECT_EQ(rig.settled(*window_).at(5, 20), kBar);

  ASSERT_TRUE(rig.xdotool({"type", "--window", w, "?"}));
  const Shot help = rig.settled(*window_);
  EXPECT_NE(help.at(5, 20), kBar);
  EXPECT_TRUE(orvane::test::matches_reference(steady(help), "help"));

  // User guide: the page the build wrote beside the program.
  const auto guide = leftmost(help, {70, 84, 112});
  ASSERT_TRUE(guide);
  click(*guide);
  const fs::path page = fs::path(CANTIVA).parent_path() / "help" / "index.html";
  EXPECT_TRUE(fs::is_regular_file(page));
  EXPECT_EQ(opened(dir_ / "fakes"), page.string()) << rig.log();
  EXPECT_EQ(rig.settled(*window_).at(5, 20), kBar);

  // "a" in the help: the About box.
  ASSERT_TRUE(rig.xdotool({"type", "--window", w, "?"}));
  rig.settled(*window_);
  ASSERT_TRUE(rig.xdotool({"type", "--window", w, "a"}));
  const Shot about = rig.settled(*window_);
  EXPECT_TRUE(orvane::test::matches_reference(steady(about), "about"));
  // Copy details, the leftmost of its buttons: the clipboard holds the
  // report, and a second copy leaves the box as the first did.
  const auto copy = leftmost(about, {50, 60, 80});
  ASSERT_TRUE(copy);
  click(*copy);
  const Shot copied = rig.settled(*window_);
  EXPECT_NE(steady(copied), steady(about));
  EXPECT_TRUE(orvane::test::matches_reference(steady(copied), "about_copied"));
  EXPECT_TRUE(clipboard().starts_with("Cantiva 1.0.0")) << clipboard();
  click(*copy);
  EXPECT_EQ(steady(rig.settled(*window_)), steady(copied));
  // Credits, the next button: the frame in place of the key line.
  // The pointer away, so that no button is drawn raised.
  ASSERT_TRUE(rig.xdotool({"mousemove", "--window", w, "40", "600"}));
  const Shot now = rig.settled(*window_);
  const auto copy_now = leftmost(now, {50, 60, 80});
  ASSERT_TRUE(copy_now);
  const auto credits = next_right(now, {50, 60, 80}, *copy_now);
  ASSERT_TRUE(credits);
  click(*credits);
  ASSERT_TRUE(rig.xdotool({"mousemove", "--window", w, "40", "600"}));
  EXPECT_NE(steady(rig.settled(*window_)), steady(now));
  EXPECT_TRUE(orvane::test::matches_reference(steady(rig.settled(*window_)), "about_credits"));
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "Escape"}));
  EXPECT_EQ(rig.settled(*window_).at(5, 20), kBar);

  rig.ask_close(*window_);
  EXPECT_TRUE(program_->wait_for(20s)) << "still running after the close\n" << rig.log();
}

}  // namespace
