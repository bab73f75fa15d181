// The help and the About box of the real windowed program on an X server of
// its own, with xdotool and xclip as the user's hands and a fake xdg-open
// first on PATH as the desktop: "?" opens the help over the dimmed screen,
// User guide hands the page the build put beside the program to the
// desktop, "a" opens the About box, Copy details puts the fault report on
// the clipboard, Esc closes. The lyrics editor takes typing at once, counts
// it, and Ctrl+Return sets the lyrics.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.hpp"
#include "window/window_rig.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using orvane::test::crop;
using orvane::test::Shot;
using orvane::test::WindowRig;
using Rgb = std::array<int, 3>;

constexpr Rgb kBar{30, 34, 44}, kSlate{50, 60, 80};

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
    // At least two frames begun after the press, however slow they come.
    ASSERT_EQ(rig_->frames_within(*window_, 20s, 2), 2);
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

// The status line: the take row's full width above the keyboard (from
// 904 down), over the take buttons (their pixels are the same in every
// shot).
Shot status_line(const Shot& s) { return crop(s, 0, 904 - 20, s.width, 20); }

TEST_F(HelpWindowTest, LyricsTakesTypingAtOnceCountsItAndCtrlReturnSetsThem) {
  // The window starts on a voice preset, Smooth Tenor.
  const auto named = started();
  ASSERT_TRUE(named) << (rig_->ready() ? rig_->log() : "no X server");
  const std::string& w = *named;
  WindowRig& rig = *rig_;
  ASSERT_TRUE(rig.xdotool({"mousemove", "--window", w, "800", "960"}));
  const Shot before = rig.settled(*window_);
  const Shot said_before = status_line(before);

  // Lyrics…, the fourth of the button row's slate buttons.
  std::vector<int> starts;
  for (int x = 8; x < 1592; ++x)
    if (before.at(x, 146) == kSlate && before.at(x - 1, 146) != kSlate) starts.push_back(x);
  ASSERT_GE(starts.size(), 4u);
  click({starts[3] + 10, 155});
  ASSERT_TRUE(rig.xdotool({"mousemove", "--window", w, "800", "960"}));
  ASSERT_TRUE(rig.first_shot(*window_, 5, 20, 1, 1, [](const Shot& s) { return s.at(0, 0) != kBar; }))
      << "no dialog over the screen";
  const Shot opened = rig.settled(*window_);
  // The count: the line above OK, the dialog's leftmost green button.
  const auto ok = leftmost(opened, {30, 92, 50});
  ASSERT_TRUE(ok) << "no OK button";
  int ok_top = ok->second;
  while (ok_top > 0 && opened.at(ok->first - 8, ok_top - 1) == Rgb{30, 92, 50}) --ok_top;
  const auto count = [&](const Shot& s) { return crop(s, ok->first - 20, ok_top - 26, 260, 24); };
  const Shot verse = count(opened);

  // Typed straight away, no click in the field first.
  ASSERT_TRUE(rig.xdotool({"type", "--window", w, "--delay", "60", "la la la"}));
  // Enter pressed and let go at once, both between two frames: the
  // toolkit still reads it as pressed for a frame.
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "--delay", "0", "Return"}));
  const Shot typed = rig.settled(*window_);
  EXPECT_NE(count(typed), verse) << "the count did not follow the typing";
  EXPECT_TRUE(orvane::test::matches_reference(count(typed), "lyrics_count_typed"));

  // Ctrl+Return: OK. The status line says so from the frame after, until
  // the voice rebuilt with the lyrics lands (a build that lands empties the
  // line: the message that announced the change is done), so it is read
  // alone, many times a frame.
  const Shot dimmed = status_line(typed);
  const auto pressed = std::chrono::steady_clock::now();
  ASSERT_TRUE(rig.xdotool({"key", "--window", w, "ctrl+Return"}));
  const auto said = rig.first_shot(*window_, 0, 904 - 20, 1600, 20,
                                   [&](const Shot& now) { return now != dimmed && now != said_before; });
  ASSERT_TRUE(said) << "the status line never changed";
  const auto shown = std::chrono::steady_clock::now();
  EXPECT_TRUE(orvane::test::matches_reference(*said, "lyrics_status_set"));
  while (rig.shot(*window_, 0, 904 - 20, 1600, 20) == *said && std::chrono::steady_clock::now() < shown + 20s) {
  }
  const auto gone = std::chrono::steady_clock::now();
  std::printf("the status line changed %.0f ms after the key and held %.0f ms\n",
              std::chrono::duration<double, std::milli>(shown - pressed).count(),
              std::chrono::duration<double, std::milli>(gone - shown).count());
  EXPECT_EQ(rig.settled(*window_).at(5, 20), kBar) << "the lyrics editor is still open";
}

}  // namespace
