// The top of the real screen: `cantiva --silent SONG.mid` on an X server of
// its own with a 20-s song that mido wrote (soft notes throughout, a loud
// bar at 10-12 s), driven by xdotool and read back from screenshots: the
// file bar's activity, a click setting the start point, Space playing from
// there, the Play button, play line, meters and dropouts while it plays,
// the keys for mute, delay and fine, and the top of the screen idle and
// playing against its reference pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.hpp"
#include "window/window_rig.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::test::crop;
using orvane::test::Shot;
using orvane::test::WindowRig;
using Rgb = std::array<int, 3>;

class TopScreenTest : public orvane::test::TempFolderTest {
 protected:
  TopScreenTest() : TempFolderTest("orvane_top_") {}
};

constexpr Rgb kBlue{58, 150, 221}, kAmber{235, 200, 50}, kWhite{255, 255, 255}, kGreen{60, 210, 90};
constexpr Rgb kStop{120, 30, 20}, kMuted{220, 40, 30}, kRedOrange{255, 70, 50};
// The file bar at 1600 × 992 points, one pixel a point: its inner left and
// width, and its rows.
constexpr int kBarLeft = 464, kInner = 764, kBarTop = 88, kBarBottom = 134;
constexpr int kMeter = 1592 - 498;  // the meters' left end

// The shot with the rectangles (x, y, w, h) painted black.
Shot masked(Shot s, const std::vector<std::array<int, 4>>& boxes) {
  for (const auto& [x, y, w, h] : boxes)
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i)
        std::fill_n(s.rgb.begin() + (static_cast<std::size_t>(j) * s.width + i) * 3, 3, 0);
  return s;
}
// Pixels whose three channels are all at least `floor`: white text, drawn
// smoothed over its fill.
int whitish(const Shot& s, int floor) {
  int n = 0;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const auto p = s.at(x, y);
      n += p[0] >= floor && p[1] >= floor && p[2] >= floor;
    }
  return n;
}
int count(const Shot& s, Rgb colour) {
  int n = 0;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) n += s.at(x, y) == colour;
  return n;
}
// The columns of one colour on a row, left to right.
std::vector<int> columns_of(const Shot& s, int y, Rgb colour) {
  std::vector<int> out;
  for (int x = 0; x < s.width; ++x)
    if (s.at(x, y) == colour) out.push_back(x);
  return out;
}
double middle(const std::vector<int>& xs) { return xs.empty() ? -1.0 : (xs.front() + xs.back()) / 2.0; }

// The song: a soft note every half second for 20 s and a loud chord of
// three notes struck four times a second from 10 to 12 s; its last event
// (a note-off) at 20 s.
constexpr const char* kSong = R"(
import mido, sys
f = mido.MidiFile(ticks_per_beat=480)
t = mido.MidiTrack()
f.tracks.append(t)
t.append(mido.MetaMessage('set_tempo', tempo=500000, time=0))
events = []
for i in range(40):
    events.append((i * 480, 'note_on', 60, 50))
    events.append((i * 480 + 400, 'note_off', 60, 0))
for i in range(8):
    for n in (48, 55, 64):
        events.append((9600 + i * 240, 'note_on', n, 127))
        events.append((9600 + i * 240 + 200, 'note_off', n, 0))
events.append((19200, 'note_off', 60, 0))
events.sort(key=lambda e: (e[0], e[1] == 'note_on'))
now = 0
for at, kind, note, velocity in events:
    t.append(mido.Message(kind, note=note, velocity=velocity, time=at - now))
    now = at
f.save(sys.argv[1])
)";

TEST_F(TopScreenTest, TheFileBarPlaysFromAClickAndTheTopFollowsTheKeys) {
  WindowRig rig(dir_);
  ASSERT_TRUE(rig.ready()) << "no X server";
  const auto song = dir_ / "song.mid";
  const auto [made, said] = rig.run({"/usr/bin/python3", "-c", kSong, song.string()});
  ASSERT_EQ(made, 0) << said;
  rig.start({song.string()});
  const auto window = rig.find_window();
  ASSERT_TRUE(window) << rig.log();
  const std::string w = std::to_string(*window);

  // Idle: the tallest columns stand at 10-12 s of the 20, half-way along.
  const Shot idle = rig.settled(*window);
  ASSERT_EQ(idle.width, 1600) << rig.log();
  int tallest = 0;
  std::vector<int> tallest_at;
  for (int x = kBarLeft + 4; x < kBarLeft + 4 + kInner; ++x) {
    int h = 0;
    for (int y = kBarTop; y < kBarBottom; ++y) h += idle.at(x, y) == kBlue;
    if (h > tallest) tallest = h, tallest_at.clear();
    if (h == tallest && h > 0) tallest_at.push_back(x);
  }
  ASSERT_FALSE(tallest_at.empty());
  std::printf("tallest column: %d px at %d..%d\n", tallest, tallest_at.front(), tallest_at.back());
  EXPECT_GE(tallest, 36);
  EXPECT_GE(tallest_at.front(), kBarLeft + 4 + kInner * 0.49);
  EXPECT_LE(tallest_at.back(), kBarLeft + 4 + kInner * 0.61);
  // The load's figure is left out: it is the machine's.
  EXPECT_TRUE(orvane::test::matches_reference(masked(crop(idle, 0, 0, 1600, 140), {{36, 40, 164, 20}}), "top_idle"));

  // A click at three quarters of the bar: the amber start line stands there.
  const int three_quarters = kBarLeft + 4 + kInner * 3 / 4;
  // From outside the window in, so that it hears the pointer enter.
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", "1610", "1020"}));
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", std::to_string(three_quarters), "111"}));
  std::this_thread::sleep_for(300ms);
  // Held down for a frame, as a hand would.
  ASSERT_TRUE(rig.xdotool({"mousedown", "1"}));
  std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(rig.xdotool({"mouseup", "1"}));
  ASSERT_TRUE(rig.xdotool({"mousemove", "--sync", "800", "600"}));
  const Shot started = rig.settled(*window);
  const auto amber = columns_of(started, kBarTop + 2, kAmber);
  ASSERT_FALSE(amber.empty());
  EXPECT_NEAR(middle(amber), three_quarters, 1.5);

  // Space plays from 0:15: the play line starts there and moves right.
  ASSERT_TRUE(rig.xdotool({"key", "space"}));
  std::this_thread::sleep_for(700ms);
  const Shot first = rig.shot(*window);
  std::this_thread::sleep_for(1s);
  const Shot second = rig.shot(*window);
  const double at_first = middle(columns_of(first, kBarTop + 2, kWhite));
  const double at_second = middle(columns_of(second, kBarTop + 2, kWhite));
  std::printf("play line: %.1f then %.1f (start %d)\n", at_first, at_second, three_quarters);
  EXPECT_GE(at_first, three_quarters - 1.5);
  EXPECT_LT(at_first, three_quarters + kInner / 20 * 2);
  EXPECT_GT(at_second, at_first + 10);  // 38 points a second
  EXPECT_EQ(second.at(14, 100), kStop);
  EXPECT_GT(count(crop(second, kMeter, 45, 352, 10), kGreen), 0) << "no green on the left meter";
  // The dropouts read 0 as they did idle, and not in red-orange.
  const Shot dropouts = crop(second, 300, 42, 110, 16);
  EXPECT_EQ(dropouts, crop(idle, 300, 42, 110, 16));
  EXPECT_EQ(count(dropouts, kRedOrange), 0);
  // What moves while playing (stats, notes, meters, the time and the bar)
  // is left out of the picture.
  EXPECT_TRUE(orvane::test::matches_reference(
      masked(crop(second, 0, 0, 1600, 140), {{0, 40, 300, 20},
                                             {kMeter - 80, 40, 530, 40},
                                             {0, 60, 1000, 20},
                                             {0, 114, 460, 20},
                                             {kBarLeft, kBarTop, kInner + 8, kBarBottom - kBarTop}}),
      "top_playing"));

  // The keys, once the song has ended: b mutes, ] lengthens the delay, f
  // turns fine mode on.
  std::this_thread::sleep_for(4s);
  const Shot before = rig.settled(*window);
  ASSERT_TRUE(rig.xdotool({"key", "b"}));
  ASSERT_TRUE(rig.xdotool({"key", "bracketright"}));
  ASSERT_TRUE(rig.xdotool({"key", "f"}));
  const Shot after = rig.settled(*window);
  EXPECT_EQ(after.at(724, 44), kMuted);
  EXPECT_GT(whitish(crop(after, 720, 40, 64, 20), 200), 20) << "no white MUTED";
  EXPECT_EQ(after.at(1544, 10), kBlue);
  const Shot delay_before = crop(before, 1290, 8, 56, 20), delay_after = crop(after, 1290, 8, 56, 20);
  EXPECT_NE(delay_before, delay_after);
  EXPECT_TRUE(orvane::test::matches_reference(delay_before, "delay_20_ms"));
  EXPECT_TRUE(orvane::test::matches_reference(delay_after, "delay_25_ms"));
}

}  // namespace
