// The variation's loudness hold, its parts on their own: where the song
// windows fall, what the excerpts of a small performance hold, which way a
// sound is measured, and what is left unmeasured.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "console/vary_trim.hpp"
#include "frame/midi.hpp"
#include "frame/params.hpp"

namespace oc = orvane_core;
using oc::EventKind;
using oc::midi::Event;
using orvane::console::Window;

namespace {

// Onsets from `from` to `to` every `step` seconds.
std::vector<double> steady(double from, double to, double step) {
  std::vector<double> out;
  // The 1e-9 keeps an onset at `to` itself when the added steps round to slightly more than it.
  // steady(2.0, 12.0, 0.5) gives 21 onsets, both ends included.
  for (double t = from; t <= to + 1e-9; t += step) out.push_back(t);
  return out;
}

std::vector<double> joined(std::vector<double> a, const std::vector<double>& b) {
  // This appends without sorting, so the result is in time order only when `a` ends before `b`
  // begins, as in the long rest case.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string shown(const std::vector<Event>& events) {
  std::string s;
  // The kind is printed as its raw value in hex, so two events that differ only in a data byte can
  // be told apart in a failure message.
  for (const auto& e : events) s += fmt::format("  {} ch{} {:#x}\n", e.time, e.channel, e.kind.raw());
  return s;
}

std::string shown(const std::vector<Window>& windows) {
  std::string s;
  for (const auto& w : windows) s += fmt::format("({}, {}) ", w.start, w.length);
  return s;
}

EventKind on(std::uint8_t note) { return EventKind::note_on(note, 90); }
EventKind off(std::uint8_t note) { return EventKind::note_off(note); }

}  // namespace

TEST(VaryTrim, OnsetsAreTheStruckNotes) {
  // The note-on with velocity 0 at 1.0 counts as a release, as MIDI has it, and gives no onset.
  // The two notes struck together at 0.5 on different channels give two equal entries, so
  // duplicates are kept.
  const std::vector<Event> song{{0.0, 0, EventKind::sustain(127)},   {0.5, 0, on(60)},  {0.5, 1, on(64)},
                                {1.0, 0, EventKind::note_on(60, 0)}, {1.5, 0, off(64)}, {2.0, 2, on(67)}};
  EXPECT_EQ(orvane::console::onsets(song), (std::vector<double>{0.5, 0.5, 2.0}));
}

TEST(VaryTrim, SongWindows) {
  struct Case {
    const char* what;
    std::vector<double> onsets;
    std::vector<Window> windows;
  };
  // The span in these rows is last onset minus first, plus 1 s. Up to 18 s there is one window, 4
  // s longer than the distance between the outer onsets but at most 18 s: 10 + 4 = 14, 0 + 4 = 4,
  // and 16.5 + 4 = 20.5 is cut to 18. Beyond that, up to six windows of 3 s are spread out: onsets
  // from 1.0 to 60.5 span 60.5 s, so the step is (60.5 - 3) / 5 = 11.5 s.
  const std::vector<Case> cases{
      {"onsets spanning 10 s from 2.0", steady(2.0, 12.0, 0.5), {{2.0, 14.0}}},
      {"onsets from 1.0 to 17.5: span 17.5", steady(1.0, 17.5, 0.5), {{1.0, 18.0}}},
      {"a single onset", {4.0}, {{4.0, 4.0}}},
      {"a steady 60-s song: first + k(span - 3)/5",
       steady(1.0, 60.5, 0.5),
       {{1.0, 3.0}, {12.5, 3.0}, {24.0, 3.0}, {35.5, 3.0}, {47.0, 3.0}, {58.5, 3.0}}},
      // Targets 0, 9.6, 19.2, 28.8, 38.4, 48: 19.2 falls in the rest and moves
      // to 10, within 3 s of 9.6; 28.8 moves to 40; 38.4 lies within 3 s of 40.
      {"a long rest",
       joined(steady(0.0, 10.0, 0.5), steady(40.0, 50.0, 0.5)),
       {{0.0, 3.0}, {9.6, 3.0}, {40.0, 3.0}, {48.0, 3.0}}},
      // Targets 0, 5, 10, 15, 20, 25: 5 moves to 4; 10 lies 6 s from 4 and
      // from 16 and takes 4, already chosen; so 15 is still free.
      {"of two equally near onsets the earlier",
       {0.0, 4.0, 16.0, 27.0},
       {{0.0, 3.0}, {4.0, 3.0}, {15.0, 3.0}, {25.0, 3.0}}},
      {"no onsets", {}, {}},
  };
  for (const Case& c : cases) {
    const auto got = orvane::console::song_windows(c.onsets);
    // The sizes must agree before the loop indexes both lists, or a short result would be read
    // past its end.
    ASSERT_EQ(got.size(), c.windows.size()) << c.what << ": " << shown(got);
    for (std::size_t i = 0; i < got.size(); ++i) {
      // The starts come out of divisions such as 48 / 5 = 9.6, so they are compared to within a
      // few rounding steps rather than bit for bit.
      EXPECT_DOUBLE_EQ(got[i].start, c.windows[i].start) << c.what << " window " << i;
      EXPECT_DOUBLE_EQ(got[i].length, c.windows[i].length) << c.what << " window " << i;
    }
  }
}

TEST(VaryTrim, Excerpts) {
  // These three releases close an excerpt together, on each channel where a pedal has moved by
  // then, even if only one of the three did. A channel that only played notes gets none, as
  // channel 0 shows in the row where channel 3 moves its sustain.
  const EventKind sus_up = EventKind::sustain(0), sost_up = EventKind::sostenuto(0), soft_up = EventKind::soft(0);
  struct Case {
    const char* what;
    std::vector<Event> song;
    std::vector<Window> windows;
    std::vector<Event> events;
    // Where each window lies in the medley's own time, after its lead-in. This is not the song's
    // time, which `windows` uses.
    std::vector<Window> medley_windows;
  };
  // A window gets 1 s of lead-in, or less if the song has less before it. A window at 5.0
  // therefore starts at 1.0 in the medley and an event at 5.5 moves to 1.5; what still sounds or
  // is held is released at 1.0 + 3.0 = 4.0. In the last row the first excerpt ends at 4.0, the gap
  // lasts to 7.0, and the second window starts at 8.0 after its own lead-in.
  const std::vector<Case> cases{
      {"a note struck before and released inside neither sounds nor leaves its note off",
       {{0.0, 0, on(60)}, {5.0, 0, off(60)}, {5.5, 0, on(64)}, {6.0, 0, off(64)}, {9.0, 0, on(67)}},
       {{5.0, 3.0}},
       {{1.5, 0, on(64)}, {2.0, 0, off(64)}},
       {{1.0, 3.0}}},
      {"the pedals held from before go down at time 0 ahead of the first event and come up at the end",
       {{0.5, 0, EventKind::sustain(127)},
        {1.0, 2, EventKind::soft(100)},
        {1.5, 0, EventKind::sostenuto(90)},
        {1.6, 0, EventKind::sostenuto(80)},
        {3.0, 0, on(60)},
        {3.5, 0, off(60)}},
       {{3.0, 3.0}},
       {{0.0, 0, EventKind::sustain(127)},
        {0.0, 0, EventKind::sostenuto(80)},
        {0.0, 2, EventKind::soft(100)},
        {1.0, 0, on(60)},
        {1.5, 0, off(60)},
        {4.0, 0, sus_up},
        {4.0, 0, sost_up},
        {4.0, 0, soft_up},
        {4.0, 2, sus_up},
        {4.0, 2, sost_up},
        {4.0, 2, soft_up}},
       {{1.0, 3.0}}},
      {"a window at 0 has no lead-in; sounding notes get their note offs at L in strike order",
       {{0.5, 0, on(64)}, {1.0, 1, on(60)}, {2.0, 0, on(67)}, {2.5, 0, off(67)}, {2.6, 0, on(67)}, {3.2, 0, off(64)}},
       {{0.0, 3.0}},
       {{0.5, 0, on(64)},
        {1.0, 1, on(60)},
        {2.0, 0, on(67)},
        {2.5, 0, off(67)},
        {2.6, 0, on(67)},
        {3.0, 0, off(64)},
        {3.0, 1, off(60)},
        {3.0, 0, off(67)}},
       {{0.0, 3.0}}},
      {"a pedal first moved inside comes up at the end; other events pass",
       {{0.2, 0, on(60)}, {0.5, 3, EventKind::sustain(100)}, {0.7, 0, EventKind::bend(512)}, {0.8, 0, off(60)}},
       {{0.0, 3.0}},
       {{0.2, 0, on(60)},
        {0.5, 3, EventKind::sustain(100)},
        {0.7, 0, EventKind::bend(512)},
        {0.8, 0, off(60)},
        {3.0, 3, sus_up},
        {3.0, 3, sost_up},
        {3.0, 3, soft_up}},
       {{0.0, 3.0}}},
      {"nothing inside: no pedal at time 0, but the excerpt is still closed",
       {{0.0, 0, EventKind::sustain(127)}, {0.1, 0, on(60)}, {0.2, 0, off(60)}, {10.0, 0, on(62)}},
       {{5.0, 3.0}},
       {{4.0, 0, sus_up}, {4.0, 0, sost_up}, {4.0, 0, soft_up}},
       {{1.0, 3.0}}},
      {"excerpts lie 3 s apart, in the windows' order",
       {{1.0, 0, on(60)}, {1.5, 0, off(60)}, {10.0, 0, on(62)}, {10.5, 0, off(62)}},
       {{10.0, 3.0}, {1.0, 3.0}},
       {{1.0, 0, on(62)}, {1.5, 0, off(62)}, {8.0, 0, on(60)}, {8.5, 0, off(60)}},
       {{1.0, 3.0}, {8.0, 3.0}}},
  };
  for (const Case& c : cases) {
    const auto got = orvane::console::excerpt_medley(c.song, c.windows);
    EXPECT_EQ(got.events, c.events) << c.what << "\ngot:\n" << shown(got.events) << "wanted:\n" << shown(c.events);
    EXPECT_EQ(got.windows, c.medley_windows) << c.what << ": " << shown(got.windows);
  }
}

TEST(VaryTrim, VoicesAreMeasuredOnTheWholeSong) {
  oc::Params sound;
  // The engine parameter takes fractions, and the way of measuring changes at exactly 0.5: 0.49
  // still counts as a piano and is measured on excerpts.
  for (const auto& [engine, way] : {std::pair{0.0, orvane::console::MeasuringWay::Excerpts},
                                    std::pair{0.49, orvane::console::MeasuringWay::Excerpts},
                                    std::pair{0.5, orvane::console::MeasuringWay::WholeSong},
                                    std::pair{1.0, orvane::console::MeasuringWay::WholeSong}}) {
    ASSERT_TRUE(sound.set("engine", engine));
    EXPECT_EQ(orvane::console::measuring_way(sound), way) << engine;
  }
}

TEST(VaryTrim, NothingToMeasure) {
  // A silent side, or none at all, holds nothing.
  std::vector<float> noise(48000);
  std::uint32_t x = 1;
  for (float& s : noise) {
    // The unsigned product wraps at 32 bits, so the sequence is the same on every run. Dividing by
    // 2 to the 32nd, taking off 0.5 and scaling by 0.2 leaves samples between about -0.1 and 0.1.
    x = x * 1664525u + 1013904223u;
    s = static_cast<float>(static_cast<double>(x) / 4294967296.0 - 0.5) * 0.2f;
  }
  const std::vector<float> quiet(48000, 0.0f);
  const auto loud = oc::ear::bands(noise, noise);
  const auto silent = oc::ear::bands(quiet, quiet);
  // Without this check the zeros expected below could come from an empty loud side instead of from
  // the silent one.
  ASSERT_FALSE(loud.empty());
  EXPECT_EQ(orvane::console::held_trim(silent, loud), 0.0);
  EXPECT_EQ(orvane::console::held_trim(loud, silent), 0.0);
  EXPECT_EQ(orvane::console::held_trim({}, loud), 0.0);
  // Two equal sides are really measured against each other, so a small numerical remainder is
  // allowed. The cases above give up before that and must return exactly 0.
  EXPECT_NEAR(orvane::console::held_trim(loud, loud), 0.0, 1e-3);

  // A song without onsets renders nothing: a sound that could not be built
  // is never asked for.
  orvane::sound::SoundArgs sound;
  // The bad name acts as a probe: if the sound were built at all, the call would return an error
  // instead of a trim.
  sound.preset = "no_such_piano";
  sound.variation = orvane::sound::Variation{7, 40};
  oc::midi::Performance song;
  // Pedal moves alone are no onsets, so this song has no windows and the answer is a plain 0.
  song.events = {{0.0, 0, EventKind::sustain(127)}, {1.0, 0, EventKind::sustain(0)}};
  const oc::render::Rendered take{{}, {}, 0, 0, 0.0, -HUGE_VAL, 48000};
  EXPECT_EQ(orvane::console::vary_trim(sound, song, take), 0.0);
  // One struck note is enough to make the same call build the sound, and the preset's fault now
  // comes back to the caller unchanged.
  song.events.push_back({1.5, 0, on(60)});
  const auto refused = orvane::console::vary_trim(sound, song, take);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "unknown preset 'no_such_piano' (see `cantiva-cli presets`)");
}
