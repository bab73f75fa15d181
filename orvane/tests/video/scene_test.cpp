// Every frame's scene read back byte for byte: the expected places and
// colours are worked out here from the layout tables (the keys' places from
// the white keys' count), not taken from the painter.
#define ORVANE_ALLOC_COUNT_READ_ONLY
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "../../../orvane-core/tests/alloc_count.hpp"
#include "video/painter.hpp"

namespace {

namespace draw = orvane::video::draw;
namespace song = orvane::video::song;
using draw::FrameLayout;
using draw::Look;
using draw::Painter;
using draw::Picture;
using draw::Theme;

// Key numbers modulo 12 that are white: 60 % 12 is 0, a white C, while 61 % 12 is 1 and so black.
constexpr std::array<int, 7> kWhiteClasses{0, 2, 4, 5, 7, 9, 11};

bool white(int key) {
  for (int c : kWhiteClasses)
    if (key % 12 == c) return true;
  return false;
}

// The left edge of key `key` on the 88-key keyboard of width `frame_width`.
double left_of(int key, double frame_width) {
  // The 88 keys from 21 to 108 hold 52 white ones, which share the width evenly: 1080 / 52 is
  // about 20.77 pixels each.
  const double w = frame_width / 52.0;
  // A black key starts 0.68 of a white key's width into the white key just below it. That
  // neighbour is always white, so the recursion goes one step deep.
  if (!white(key)) return left_of(key - 1, frame_width) + 0.68 * w;
  int i = 0;
  // Counts the white keys from 21 up to, not including, `key`. For 60 that is 23, so at width 1080
  // its left edge is 23 * 20.77, about 477.7.
  for (int k = 21; k < key; ++k) i += white(k) ? 1 : 0;
  return i * w;
}

// Rounds to the nearest whole pixel, and a tie to the even one under the default rounding mode:
// 2.5 gives 2 and 3.5 gives 4.
long even(double x) { return std::lrint(x); }

// Reads one pixel of rows packed at three bytes a pixel, with no padding between rows. The place
// must lie inside the picture, since nothing here checks it. Packing through draw::rgb makes the
// result comparable with the theme's colours.
std::uint32_t at(const Picture& p, long x, long y) {
  const std::uint8_t* px =
      p.pixels.data() + 3 * (static_cast<std::size_t>(y) * p.pixel_width + static_cast<std::size_t>(x));
  return draw::rgb(px[0], px[1], px[2]);
}

// Takes byte `k` of a packed colour, 0 being the lowest: 0x123456 with k = 1 gives 0x34. The
// blends below put each byte back with the same 8 * k shift, so they need not know which colour it
// holds.
std::uint8_t ch(std::uint32_t c, int k) { return static_cast<std::uint8_t>(c >> (8 * k)); }

// The length is given rather than worked out from the notes, so a test may hold a note that
// outlasts its song, or a song of length 0.
song::Song song_of(std::vector<song::Note> notes, double length = 10, bool hands = false) {
  song::Song s;
  s.note_list = std::move(notes);
  s.length = length;
  s.hands = hands;
  return s;
}

// Leaves `note` unset, so the theme's own note colours apply, and turns the progress bar off;
// tests that want either set it on the returned look.
Look look_of(bool wide, draw::ThemeName theme = draw::ThemeName::Tarvo) {
  Look look;
  look.title = "A title";
  look.tag_text = "Made with Cantiva";
  look.bar = false;
  look.landscape = wide;
  look.theme = theme;
  return look;
}

// Takes the look by value, so one Look can serve several painters, as the progress bar test does.
Painter painter_of(song::Song s, Look look) {
  auto p = Painter::make(std::move(s), std::move(look));
  EXPECT_TRUE(p.has_value());
  return std::move(*p);
}

// Draws on a fresh picture filled with 0, so nothing in the result can be left over from an
// earlier frame.
Picture frame_at(const Painter& p, double t) {
  Picture frame = Picture::filled(p.layout().frame_width, p.layout().frame_height, 0);
  p.scene(t, frame);
  return frame;
}

// Holds the layout by reference, so the layout it names must outlive it; kTall and kWide do.
struct Shape {
  bool wide;
  const FrameLayout& l;
};
const std::array<Shape, 2> kShapes{{{false, draw::kTall}, {true, draw::kWide}}};

// Follows one note through three moments: its start, its middle and its end. A note's fields are
// start, end, key, channel and velocity.
TEST(Scene, ANoteFallsOntoItsKeyLightsItAndLeavesNothingAtItsEnd) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.wide ? "wide" : "tall");
    const Theme& th = draw::kThemes[0];
    const double fw = static_cast<double>(s.l.frame_width);
    const Painter p = painter_of(song_of({{1.0, 2.0, 60, 0, 100}}), look_of(s.wide));
    // fw / 104 is half a white key's width, so cx is the middle column of key 60: at width 1080,
    // 477.7 + 10.4 rounds to 488.
    const long cx = even(left_of(60, fw) + fw / 104.0);
    const long ky0 = even(s.l.keyboard_top);
    // Pixels fallen per second: the way from the notes' top to the keyboard takes fall_time
    // seconds.
    const double speed = (s.l.keyboard_top - s.l.note_top) / s.l.fall_time;
    // A falling note's colour lies between the background and the full note colour, never below
    // 0.55 of the way. Velocity 100 gives 0.55 + 0.45 * 100 / 127, about 0.904.
    const double floor = 0.55, v = 100;
    std::uint32_t dim = 0;
    for (int k = 0; k < 3; ++k)
      dim |= static_cast<std::uint32_t>(std::lrint(ch(th.background, k) + (ch(th.note, k) - ch(th.background, k)) *
                                                                              (floor + (1 - floor) * v / 127)))
             << (8 * k);

    // At its start: the note reaches down to the keyboard, its top a
    // second's fall above, and its key is lit in the full colour.
    Picture f = frame_at(p, 1.0);
    const long top = even(s.l.keyboard_top - speed);
    EXPECT_EQ(at(f, cx, top - 1), th.background);
    EXPECT_EQ(at(f, cx, top), dim);
    EXPECT_EQ(at(f, cx, ky0 - 5), dim);
    // The four rows of the edge strip are drawn over the note's foot, so the falling colour is
    // last seen at ky0 - 5.
    for (long y = ky0 - 4; y < ky0; ++y) EXPECT_EQ(at(f, cx, y), th.edge) << y;
    EXPECT_EQ(at(f, cx, ky0), th.note);
    // Stops here if there are no spans, since front() and back() need at least one.
    ASSERT_FALSE(f.spans().empty());
    EXPECT_EQ(f.spans().front().row, top);
    EXPECT_EQ(f.spans().back().row, ky0);

    // Halfway it is held at the keyboard, half as long.
    f = frame_at(p, 1.5);
    // Half a second of the note is left, so its top is half a second's fall above the keyboard,
    // while its foot no longer moves.
    EXPECT_EQ(f.spans().front().row, even(s.l.keyboard_top - 0.5 * speed));
    EXPECT_EQ(at(f, cx, ky0), th.note);

    // At its end nothing of it is left and the key is unlit.
    const Picture empty = frame_at(painter_of(song_of({}), look_of(s.wide)), 2.0);
    // The end time is exclusive: at exactly 2.0 the key is already unlit, and the whole frame
    // equals that of a song without notes.
    f = frame_at(p, 2.0);
    EXPECT_EQ(at(f, cx, ky0), th.white_key);
    EXPECT_TRUE(f.pixels == empty.pixels);
  }
}

TEST(Scene, ALongNoteIsCutAboveTheNotesTopAndMeltsIntoTheTitleBand) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.wide ? "wide" : "tall");
    const Theme& th = draw::kThemes[0];
    const double fw = static_cast<double>(s.l.frame_width);
    // Velocity 127 makes the shade 0.55 + 0.45 = 1, so the falling note has exactly th.note, the
    // colour the fade below is blended with. At 29 seconds long it would reach far past the top if
    // it were not cut.
    const Painter p = painter_of(song_of({{1.0, 30.0, 64, 0, 127}}), look_of(s.wide));
    const Picture f = frame_at(p, 1.0);
    EXPECT_EQ(f.spans().front().row, even(s.l.note_top - 40));
    // Under the title band the fade: pure background on its first row,
    // thinning out to a = 3 (tall) or 5 (wide) on its last.
    const long cx = even(left_of(64, fw) + fw / 104.0);
    // The fade's height in rows. On its last row a is 255 / rows, so the expected 3 and 5 also pin
    // down that height roughly.
    const double rows = static_cast<double>(s.l.fade_end - s.l.top_band);
    for (std::uint64_t y = s.l.top_band; y < s.l.fade_end; ++y) {
      const auto a = static_cast<std::uint32_t>(std::lrint(static_cast<double>(s.l.fade_end - y) * 255 / rows));
      if (y == s.l.top_band) {
        EXPECT_EQ(a, 255u);
      }
      if (y + 1 == s.l.fade_end) {
        EXPECT_EQ(a, s.wide ? 5u : 3u);
      }
      // Integer blend, where adding 127 before dividing by 255 rounds to the nearest. With a = 3,
      // background 10 and note 200: (30 + 50400 + 127) / 255 = 198.
      std::uint32_t want = 0;
      for (int k = 0; k < 3; ++k)
        want |= ((a * ch(th.background, k) + ch(th.note, k) * (255 - a) + 127) / 255) << (8 * k);
      EXPECT_EQ(at(f, cx, static_cast<long>(y)), want) << y;
    }
    EXPECT_EQ(at(f, cx, static_cast<long>(s.l.fade_end)), th.note);
  }
}

// Keys 20 and 109 are the first ones past either end of 21 to 108. The times catch them before
// their start, while sounding and just before their end.
TEST(Scene, KeysOutsideTheKeyboardAreNeitherDrawnNorLit) {
  const Painter none = painter_of(song_of({}), look_of(false));
  const Painter outside = painter_of(song_of({{0.5, 3.0, 20, 0, 127}, {0.5, 3.0, 109, 0, 127}}), look_of(false));
  for (double t : {0.0, 1.0, 2.9}) EXPECT_TRUE(frame_at(outside, t).pixels == frame_at(none, t).pixels) << t;
}

TEST(Scene, NoteColoursByVelocityChannelAndTheLooksColour) {
  struct Case {
    draw::ThemeName theme;
    bool hands;
    std::uint8_t channel;
    std::uint8_t velocity;
    bool own_colour;
  };
  // Channels 10 and 11 appear both with `hands` and without, since their own colours count only
  // with it. The last two rows show the look's colour winning over the velocity shade and over the
  // channel.
  const std::vector<Case> cases{
      {draw::ThemeName::Tarvo, false, 0, 127, false},  {draw::ThemeName::Tarvo, false, 0, 1, false},
      {draw::ThemeName::Light, false, 0, 1, false},    {draw::ThemeName::Warm, false, 3, 64, false},
      {draw::ThemeName::Tarvo, true, 10, 127, false},  {draw::ThemeName::Warm, true, 11, 1, false},
      {draw::ThemeName::Light, false, 10, 127, false}, {draw::ThemeName::Light, false, 11, 90, false},
      {draw::ThemeName::Tarvo, false, 0, 1, true},     {draw::ThemeName::Light, true, 10, 127, true},
  };
  const std::uint32_t own = draw::rgb(9, 200, 77);
  const FrameLayout& l = draw::kTall;
  for (const Case& c : cases) {
    const Theme& th = draw::kThemes[static_cast<std::size_t>(c.theme)];
    SCOPED_TRACE(testing::Message() << "theme " << int(c.theme) << " hands " << c.hands << " channel " << int(c.channel)
                                    << " velocity " << int(c.velocity) << " own " << c.own_colour);
    Look look = look_of(false, c.theme);
    if (c.own_colour) look.note = own;
    const Painter p = painter_of(song_of({{1.0, 2.0, 67, c.channel, c.velocity}}, 10, c.hands), look);
    std::uint32_t full = th.note;
    if (c.hands && c.channel == 10) full = th.note_channel10;
    if (c.hands && c.channel == 11) full = th.note_channel11;
    if (c.own_colour) full = own;
    std::uint32_t falling = full;
    // The look's own colour is not shaded: even at velocity 1 the falling note has it in full.
    // Otherwise the floor is 0.75 for Light and 0.55 for the rest, so velocity 1 gives about 0.752
    // or 0.554.
    if (!c.own_colour) {
      const double f = c.theme == draw::ThemeName::Light ? 0.75 : 0.55;
      falling = 0;
      for (int k = 0; k < 3; ++k)
        falling |= static_cast<std::uint32_t>(std::lrint(ch(th.background, k) + (ch(full, k) - ch(th.background, k)) *
                                                                                    (c.velocity * (1 - f) / 127 + f)))
                   << (8 * k);
    }
    // Halfway through the note, one frame shows both its falling part and its lit key.
    const Picture fr = frame_at(p, 1.5);
    const long cx = even(left_of(67, 1080) + 1080 / 104.0);
    EXPECT_EQ(at(fr, cx, 1450), falling);
    // The lit key takes the full colour whatever the velocity. A hundred rows down is below the
    // black keys, which are 72 rows high in this layout.
    EXPECT_EQ(at(fr, cx, even(l.keyboard_top) + 100), full);
  }
}

// Both notes sound at 2.0, and the one that started at 1.5 must win. Trying the channels both ways
// round shows that start time decides, not channel number.
TEST(Scene, TwoNotesOnOneKeyLightItInTheLaterOnesColour) {
  for (int later : {10, 11}) {
    const auto earlier = static_cast<std::uint8_t>(later == 10 ? 11 : 10);
    const Painter p = painter_of(
        song_of({{1.0, 3.0, 62, earlier, 127}, {1.5, 3.0, 62, static_cast<std::uint8_t>(later), 127}}, 10, true),
        look_of(false));
    const Theme& th = draw::kThemes[0];
    const Picture fr = frame_at(p, 2.0);
    EXPECT_EQ(at(fr, even(left_of(62, 1080) + 1080 / 104.0), 1600),
              later == 10 ? th.note_channel10 : th.note_channel11);
  }
}

TEST(Scene, TheKeyboardsKeysGapsAndStrips) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.wide ? "wide" : "tall");
    const Theme& th = draw::kThemes[0];
    const double fw = static_cast<double>(s.l.frame_width);
    const Picture f = frame_at(painter_of(song_of({}), look_of(s.wide)), 0.5);
    const long ky0 = even(s.l.keyboard_top), ky1 = even(s.l.keyboard_top + s.l.keyboard_height);
    // A black key's rows, in a column where a white key lies under it.
    const long bx = even(left_of(61, fw)) + 1;
    // ky1 is itself a row of the keyboard, so the count includes it.
    long black_rows = 0;
    for (long y = ky0; y <= ky1; ++y) black_rows += at(f, bx, y) == th.black_key ? 1 : 0;
    EXPECT_EQ(black_rows, s.wide ? 113 : 72);
    EXPECT_EQ(at(f, bx, ky0 + black_rows), th.white_key);
    // Two ground columns between neighbouring white keys (one at each edge
    // of the frame).
    std::vector<long> runs;
    // Measures runs of gap colour along the keyboard's last row, below the black keys. The 52
    // white keys have 51 gaps between them and one at each edge of the frame, 53 in all.
    long run = 0;
    for (long x = 0; x < static_cast<long>(fw); ++x) {
      if (at(f, x, ky1) == th.gap) {
        ++run;
      } else if (run > 0) {
        runs.push_back(run);
        run = 0;
      }
    }
    // A run that touches the right edge has no later pixel to close it, so it is added after the
    // loop.
    if (run > 0) runs.push_back(run);
    ASSERT_EQ(runs.size(), 53u);
    EXPECT_EQ(runs.front(), 1);
    EXPECT_EQ(runs.back(), 1);
    for (std::size_t i = 1; i + 1 < runs.size(); ++i) EXPECT_EQ(runs[i], 2) << i;
    // The strips: four rows above, three below.
    EXPECT_EQ(at(f, 5, ky0 - 5), th.background);
    for (long y = ky0 - 4; y < ky0; ++y) EXPECT_EQ(at(f, 5, y), th.edge);
    for (long y = ky1 + 1; y <= ky1 + 3; ++y) EXPECT_EQ(at(f, 5, y), th.edge);
    EXPECT_EQ(at(f, 5, ky1 + 4), th.background);
  }
}

TEST(Scene, EightCLinesWithoutAPhoto) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(s.wide ? "wide" : "tall");
    const Theme& th = draw::kThemes[0];
    const double fw = static_cast<double>(s.l.frame_width);
    const Painter p = painter_of(song_of({}), look_of(s.wide));
    std::vector<long> want;
    // The eight Cs from 24 to 108. Each line is two pixels wide, one on either side of the key's
    // left edge, and they are listed left to right as the scan below finds them.
    for (int k = 24; k <= 108; k += 12) {
      want.push_back(even(left_of(k, fw)) - 1);
      want.push_back(even(left_of(k, fw)));
    }
    // Reads base(), which has no keyboard drawn in it, so the lines can be followed down to the
    // row keyboard_top itself. The rows just outside this range must be plain background.
    for (long y : {even(s.l.note_top), even((s.l.note_top + s.l.keyboard_top) / 2), even(s.l.keyboard_top)}) {
      std::vector<long> lines;
      for (long x = 0; x < static_cast<long>(fw); ++x)
        if (at(p.base(), x, y) == th.line) lines.push_back(x);
      EXPECT_EQ(lines, want) << y;
    }
    for (long y : {even(s.l.note_top) - 1, even(s.l.keyboard_top) + 1})
      for (long x = 0; x < static_cast<long>(fw); ++x) ASSERT_EQ(at(p.base(), x, y), th.background) << x << "," << y;
  }
}

TEST(Scene, TheProgressBar) {
  const FrameLayout& l = draw::kTall;
  const Theme& th = draw::kThemes[0];
  Look look = look_of(false);
  look.bar = true;
  const long y = even((l.bar_top + l.bar_bottom) / 2);
  // Ten pixels inside the track's right end, so it has the fill colour only when the bar is full
  // or nearly so.
  const long right = even(1080 - l.margin) - 10;
  // A song of length 0 shows the bar full from the first frame after 0.
  const Painter zero = painter_of(song_of({}, 0), look);
  EXPECT_EQ(at(frame_at(zero, 0.0), right, y), th.bar_track);
  EXPECT_EQ(at(frame_at(zero, 1.0 / 30), right, y), th.bar_fill);
  // Halfway through a song, the fill ends halfway along the track.
  const Painter ten = painter_of(song_of({}, 10), look);
  const Picture f = frame_at(ten, 5.0);
  // Works out to 540 whatever the margin is. The pixels on either side are read, not this one, as
  // the boundary may round either way.
  const long mid = even(l.margin + (1080 - 2 * l.margin) * 0.5);
  EXPECT_EQ(at(f, mid - 1, y), th.bar_fill);
  EXPECT_EQ(at(f, mid + 1, y), th.bar_track);
  EXPECT_EQ(at(f, right, static_cast<long>(l.bar_top) - 1), th.background);
}

TEST(Scene, FramesInAnyOrderAllocateNothingOnceOneIsDrawn) {
  std::vector<song::Note> notes;
  // A key comes round again every 88 notes, or 0.88 s, while each note lasts 2 s, so keys carry
  // overlapping notes. The last note ends at 5.99, inside the song's 6 seconds.
  for (int i = 0; i < 400; ++i)
    notes.push_back({i * 0.01, i * 0.01 + 2.0, static_cast<std::uint8_t>(21 + i % 88), 0, 100});
  Look look = look_of(false);
  look.bar = true;
  const Painter p = painter_of(song_of(notes, 6), look);
  // This first frame may allocate; counting starts only after it, and the next frames reuse the
  // same picture.
  Picture frame = frame_at(p, 2.0);
  g_allocations = 0;
  g_counting = kCounting;
  p.scene(2.1, frame);
  p.scene(0.5, frame);
  // Counting must stop before the checks, because frame_at and the test macros may allocate
  // themselves.
  g_counting = false;
  // Allocations are not counted under the sanitizers.
  if (kCounting) {
    EXPECT_EQ(g_allocations.load(), 0);
  }
  // A frame drawn over others is the frame drawn afresh.
  EXPECT_TRUE(frame.pixels == frame_at(p, 0.5).pixels);
}

}  // namespace
