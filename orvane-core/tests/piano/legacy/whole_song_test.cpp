// The whole-song renderer: its event walk and note segments against tables
// worked out by hand, its note jobs, and whole renders against a mix the test
// makes itself from the note jobs by the pan law, the knock and the body.
#include "piano/legacy/whole_song.hpp"

#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <bit>
#include <cmath>
#include <numbers>
#include <string_view>
#include <utility>
#include <vector>

#include "base/convert.hpp"
#include "piano/legacy/render_voice.hpp"
#include "rooms/body.hpp"
#include "rooms/fft_convolve.hpp"

namespace pr = orvane_core::piano::render;
namespace midi = orvane_core::midi;
using orvane_core::EventKind;
using orvane_core::Params;
using orvane_core::QualityLevel;
using Seg = orvane_core::piano::sympathetic::DamperSegment;

namespace {

midi::Event at(double t, EventKind k, std::uint8_t channel = 0) { return {t, channel, k}; }
EventKind on(std::uint8_t n, std::uint8_t v = 90) { return EventKind::note_on(n, v); }
EventKind off(std::uint8_t n) { return EventKind::note_off(n); }

Params with(std::initializer_list<std::pair<std::string_view, double>> values) {
  Params p;
  for (const auto& [name, v] : values) EXPECT_TRUE(p.set(name, v).has_value()) << name;
  return p;
}

// Body, soundboard and room off (the EQ is flat by default).
Params dry(std::initializer_list<std::pair<std::string_view, double>> more = {}) {
  Params p = with({{"body", 0.0}, {"soundboard", 0.0}, {"reverb_amount", 0.0}});
  for (const auto& [name, v] : more) EXPECT_TRUE(p.set(name, v).has_value()) << name;
  return p;
}

std::vector<pr::DamperEvent> damper_of(const pr::Timelines& t, std::uint8_t note) { return t.dampers[note - 21]; }

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
  return true;
}

}  // namespace

TEST(WholeSongWalk, HeldCountsPedalsAndTheSostenutoSet) {
  // The same key struck twice and released once stays free until the second release.
  const auto twice = pr::walk(std::vector{at(0, on(60)), at(1, on(60)), at(2, off(60)), at(3, off(60))});
  EXPECT_EQ(damper_of(twice, 60), (std::vector<pr::DamperEvent>{{0, false}, {3, true}}));
  EXPECT_EQ(twice.notes.size(), 2u);

  // Sostenuto over 60 and 64 keeps both free until it lifts; 67, struck after
  // the press, is not added, nor by a second press while it is on.
  const auto sost = pr::walk(std::vector{
      at(0, on(60)), at(0, on(64)), at(0.5, EventKind::sostenuto(127)), at(1, off(60)), at(1, off(64)), at(1.5, on(67)),
      at(1.6, EventKind::sostenuto(100)), at(2, off(67)), at(3, EventKind::sostenuto(10))});
  EXPECT_EQ(damper_of(sost, 60), (std::vector<pr::DamperEvent>{{0, false}, {3, true}}));
  EXPECT_EQ(damper_of(sost, 64), (std::vector<pr::DamperEvent>{{0, false}, {3, true}}));
  EXPECT_EQ(damper_of(sost, 67), (std::vector<pr::DamperEvent>{{1.5, false}, {2, true}}));

  // Sustain: only changes are kept; down frees every key. Soft marks the
  // notes struck while it is down; channels play no part; a release without
  // a strike leaves the count at 0.
  const auto pedals = pr::walk(
      std::vector{at(0, off(62)), at(0, EventKind::sustain(127)), at(0.5, EventKind::sustain(100)), at(1, on(60), 3),
                  at(1.2, EventKind::soft(127)), at(1.5, on(62), 9), at(2, off(60)), at(2.2, EventKind::soft(0)),
                  at(2.5, EventKind::controller(7, 100)), at(3, EventKind::sustain(0)), at(3.5, on(64))});
  EXPECT_EQ(pedals.sustain, (std::vector<pr::PedalEvent>{{0, true}, {3, false}}));
  EXPECT_EQ(damper_of(pedals, 21), (std::vector<pr::DamperEvent>{{0, false}, {3, true}}));
  EXPECT_EQ(damper_of(pedals, 62), (std::vector<pr::DamperEvent>{{0, false}}));  // still held
  EXPECT_EQ(damper_of(pedals, 64), (std::vector<pr::DamperEvent>{{0, false}, {3, true}, {3.5, false}}));
  EXPECT_EQ(pedals.notes, (std::vector<pr::Note>{{1, 60, 90, false}, {1.5, 62, 90, true}, {3.5, 64, 90, false}}));
}

TEST(WholeSongWalk, NoteSegmentsFollowTheKeysDamper) {
  struct Case {
    const char* what;
    std::vector<pr::DamperEvent> key;
    double time, length;
    std::vector<Seg> want;
  };
  const Case cases[] = {
      {"held 90 s, cut at 60", {{0, false}, {90, true}}, 0, 60, {{0, 60, false}}},
      {"released after a second", {{0, false}, {1, true}}, 0, 5, {{0, 1, false}, {1, 5, true}}},
      {"struck again while free: the events before the strike are passed over",
       {{0, false}, {3, true}},
       1,
       5,
       {{0, 2, false}, {2, 5, true}}},
      {"a change at the end is not read", {{2, false}, {4, true}}, 2, 2, {{0, 2, false}}},
      {"freed again later", {{0, false}, {1, true}, {2, false}}, 0, 3, {{0, 1, false}, {1, 2, true}, {2, 3, false}}},
  };
  for (const Case& c : cases) EXPECT_EQ(pr::note_segments(c.key, c.time, c.length), c.want) << c.what;
}

TEST(WholeSong, QualityPicksDetailTableAndBody) {
  struct Case {
    QualityLevel quality;
    Params params;
    unsigned partials, strings;
    bool phantoms, table;
    std::size_t body_modes;
  };
  const Case cases[] = {
      {QualityLevel::Draft, Params{}, 24, 2, false, false, 80},
      {QualityLevel::Regular, Params{}, 24, 2, true, false, 80},
      {QualityLevel::Final, Params{}, 160, 3, true, true, 320},
      {QualityLevel::Final, with({{"resonance", 0}, {"string_ring", 0}}), 160, 3, true, false, 320},
  };
  const std::vector events = {at(0, on(40)),    at(0, on(64)),    at(0, on(100)),
                              at(0.5, off(40)), at(0.5, off(64)), at(0.5, off(100))};
  for (const Case& c : cases) {
    const auto d = orvane_core::piano::model::options_for(c.quality);
    EXPECT_EQ(d.max_partials, c.partials);
    EXPECT_EQ(d.max_strings, c.strings);
    EXPECT_EQ(d.refined != 0, c.phantoms);
    EXPECT_EQ(pr::body_modes_of(c.quality), c.body_modes);
    const pr::Song song(events, c.params, {1.0, 5, 16000, c.quality});
    EXPECT_EQ(song.has_table(), c.table);
    EXPECT_EQ(song.samples(), 24000u);  // ceiling((1 + 0.5) 16000)
    bool any_sympathetic = false;
    for (std::size_t i = 0; i < 3; ++i) any_sympathetic |= !song.note(i).sympathetic.empty();
    EXPECT_EQ(any_sympathetic, c.table);
  }
}

TEST(WholeSong, NoteJobsAreCappedAtSixtySecondsAndSeededByIndex) {
  const pr::Song song(std::vector{at(0, on(21, 127)), at(0, on(60)), at(90, off(21)), at(90, off(60))}, dry(),
                      {0.0, 7, 4000, QualityLevel::Draft});
  const auto held = song.note(0);
  EXPECT_LE(held.voice.size(), 60u * 4000u + 1u);
  // Note i's seed is i + seed x 1099511628211: a lone note with seed s'
  // where i + s' x FNV equals it gives the same spec.
  const auto second = song.note(1);
  const auto direct = song.model().note(60, 90, false, orvane_core::piano::model::options_for(QualityLevel::Draft),
                                        1 + 7 * 1099511628211ULL);
  EXPECT_EQ(second.spec, direct);
}

TEST(WholeSong, NoEventsGiveAnEmptyTake) {
  const auto r = pr::render(midi::Performance{}, Params{}, {2.0, 1, 16000, QualityLevel::Final});
  EXPECT_TRUE(r.left.empty());
  EXPECT_TRUE(r.right.empty());
  EXPECT_EQ(r.notes, 0u);
  EXPECT_EQ(r.other, 0u);
  EXPECT_EQ(r.peak_db, -std::numeric_limits<double>::infinity());
  EXPECT_EQ(r.rate, 16000u);
}

// The render against a mix made here from the note jobs: pan law, knock,
// body through the body response of the quality's mode count, gain from
// the four level knobs. Soundboard, room and EQ are off, so their steps
// must add nothing.
TEST(WholeSong, MixesTheNoteJobsByThePanLawWithKnockAndBody) {
  struct Case {
    const char* what;
    QualityLevel quality;
    Params params;
    double gain;
  };
  const Case cases[] = {
      {"levels at 0: the gain is 0.08 exactly", QualityLevel::Draft,
       dry({{"gain", 0}, {"piano_level", 0}, {"style_level", 0}, {"space_level", 0}}), 0.08},
      {"the four levels add", QualityLevel::Draft,
       dry({{"gain", -6}, {"piano_level", 1.5}, {"style_level", 0.25}, {"space_level", -0.5}}),
       0.08 * std::pow(10.0, -4.75 / 20.0)},
      {"body 0.6 through 80 modes", QualityLevel::Regular, dry({{"body", 0.6}, {"gain", 0}}), 0.08},
  };
  midi::Performance perf;
  perf.events = {at(0.0, on(30, 100)), at(0.1, on(64, 70)), at(0.25, on(100, 120)),
                 at(0.6, off(30)),     at(0.7, off(64)),    at(0.9, off(100))};
  constexpr std::uint32_t rate = 16000;
  for (const Case& c : cases) {
    const pr::RenderSettings settings{0.4, 3, rate, c.quality};
    const pr::Song song(perf.events, c.params, settings);
    const std::size_t len = song.samples() + 1;
    std::vector<double> left(len), right(len), dry_sum(len), knock(len);
    std::uint64_t oscillators = 0;
    for (std::size_t i = 0; i < song.timelines().notes.size(); ++i) {
      const auto job = song.note(i);
      EXPECT_TRUE(job.sympathetic.empty());
      oscillators += job.spec.partials.size();
      const auto start = static_cast<std::size_t>(std::llround(song.timelines().notes[i].time * rate));
      const double theta = (job.spec.pan + 0.5) * std::numbers::pi / 2;
      for (std::size_t j = 0; j < job.voice.size() && start + j < len; ++j) {
        left[start + j] += std::sqrt(2.0) * std::cos(theta) * job.voice[j];
        right[start + j] += std::sqrt(2.0) * std::sin(theta) * job.voice[j];
        dry_sum[start + j] += job.voice[j];
      }
      const auto m = std::max<std::size_t>(static_cast<std::size_t>(std::llround(job.spec.knock_time * rate)), 2);
      for (std::size_t j = 0; j < m; ++j)
        knock[start + j] +=
            job.spec.knock_amp * std::sin(std::numbers::pi * static_cast<double>(j) / static_cast<double>(m));
    }
    const double body = c.params.get("body");
    std::vector<double> drive(len);
    for (std::size_t k = 0; k < len; ++k) drive[k] = 0.5 * dry_sum[k] + knock[k];
    const auto ir = [&](std::uint64_t x) {
      return orvane_core::rooms::body::body_ir(rate, 80, std::min(c.params.get("size"), 1.0), c.params.get("body_ring"),
                                               c.params.get("tone_match"), 3 ^ x);
    };
    const auto bl = orvane_core::rooms::dsp::fft_convolve(drive, ir(0xb0d1));
    const auto br = orvane_core::rooms::dsp::fft_convolve(drive, ir(0xb0d2));
    for (std::size_t k = 0; k < len; ++k) {
      left[k] += 0.8 * body * bl[k] + 0.15 * knock[k];
      right[k] += 0.8 * body * br[k] + 0.15 * knock[k];
    }
    const auto want = orvane_core::render::finish(left, right, c.gain, 0.9, len, 3, oscillators, rate);
    const auto got = pr::render(perf, c.params, settings);
    EXPECT_TRUE(same_bits(got.left, want.left)) << c.what;
    EXPECT_TRUE(same_bits(got.right, want.right)) << c.what;
    EXPECT_EQ(got.notes, 3u);
    EXPECT_EQ(got.other, oscillators) << c.what;
    EXPECT_GT(got.left.size(), 0.9 * rate);
  }
}

TEST(WholeSong, AKeyHeldNinetySecondsSoundsSixty) {
  midi::Performance perf;
  perf.events = {at(0, on(21, 127)), at(90, off(21))};
  constexpr std::uint32_t rate = 4000;
  // The longest ring the knob gives, so that the lowest key still sounds at 60 s.
  const auto r = pr::render(perf, dry({{"sustain", 2.5}}), {0.0, 1, rate, QualityLevel::Draft});
  ASSERT_EQ(r.left.size(), 90u * rate);  // never cut before the last event
  bool sounds_late = false;
  for (std::size_t i = 60 * rate - 200; i < 60 * rate; ++i) sounds_late |= r.left[i] != 0.0f;
  EXPECT_TRUE(sounds_late) << "the held note should still sound in the last 50 ms before 60 s";
  for (std::size_t i = 60 * rate + 1; i < r.left.size(); ++i) ASSERT_EQ(r.left[i], 0.0f) << i;
}

TEST(WholeSong, TheSameForAnyNumberOfWorkers) {
  midi::Performance perf;
  perf.events = {at(0, EventKind::sustain(127)),
                 at(0.05, on(36, 100)),
                 at(0.1, on(60, 80)),
                 at(0.2, on(67, 90)),
                 at(0.3, on(76, 70)),
                 at(0.35, EventKind::sostenuto(127)),
                 at(0.4, EventKind::sustain(0)),
                 at(0.5, off(36)),
                 at(0.5, off(60)),
                 at(0.6, on(96, 110)),
                 at(0.6, off(67)),
                 at(0.7, off(76)),
                 at(0.9, off(96)),
                 at(1.0, EventKind::sostenuto(0))};
  const Params p = with({{"reverb_amount", 0.3}, {"eq_1k", 3.0}});
  const pr::RenderSettings settings{0.5, 11, 16000, QualityLevel::Final};
  const auto in = [&](int workers) {
    tbb::task_arena arena(workers);
    orvane_core::render::Rendered r;
    arena.execute([&] { r = pr::render(perf, p, settings); });
    return r;
  };
  const auto one = in(1), eight = in(8);
  EXPECT_TRUE(same_bits(one.left, eight.left));
  EXPECT_TRUE(same_bits(one.right, eight.right));
  EXPECT_EQ(one.other, eight.other);
  EXPECT_GT(one.left.size(), 16000u);
  EXPECT_GT(one.peak_db, -60.0);
}

// A note's sympathetic strings: the lower strings through the sustain
// pedal's segments, the top ones free for the note's whole length.
TEST(WholeSong, SympatheticRingsFollowThePedalAndTheTopRingsFree) {
  const std::vector events = {at(0, EventKind::sustain(127)), at(0.1, on(55, 100)), at(0.4, EventKind::sustain(0)),
                              at(0.6, off(55))};
  const pr::Song song(events, Params{}, {0.5, 2, 16000, QualityLevel::Final});
  ASSERT_TRUE(song.has_table());
  const auto job = song.note(0);
  const orvane_core::piano::sympathetic::StringTable table(song.model());
  std::vector<std::pair<double, double>> pairs;
  for (const auto& p : job.spec.partials) pairs.emplace_back(p.freq, p.amp);
  const auto rings = table.excite(55 - 21, pairs, song.resolved().get("resonance"), song.resolved().get("string_ring"));
  ASSERT_FALSE(rings.damped.empty());
  ASSERT_FALSE(rings.undamped.empty());
  const double length = (0.5 + 0.6) - 0.1;  // to the end of the song
  const std::uint64_t seed = 0 + 2 * 1099511628211ULL;
  orvane_core::piano::model::NoteSpec lower, upper;
  lower.partials = rings.damped;
  upper.partials = rings.undamped;
  const std::vector<Seg> pedal = {{0, 0.4 - 0.1, false}, {0.4 - 0.1, length, true}};
  EXPECT_EQ(orvane_core::piano::sympathetic::pedal_segments(song.timelines().sustain, 0.1, length), pedal);
  auto want = pr::render_voice(lower, pedal, 16000, seed);
  const auto extra = pr::render_voice(upper, std::vector<Seg>{{0, length, false}}, 16000, seed);
  if (want.size() < extra.size()) want.resize(extra.size(), 0.0f);
  for (std::size_t j = 0; j < extra.size(); ++j) want[j] += extra[j];
  EXPECT_TRUE(same_bits(job.sympathetic, want));
}

// A note struck at the last event with no tail lasts 0 s: its partials and
// noise give nothing, its residual is all its voice, and only the first
// sample of that and of its knock fall on the song.
TEST(WholeSong, ANoteAtTheVeryEndHasOnlyItsResidual) {
  const pr::Song song(std::vector{at(0.5, on(80, 100))}, dry(), {0.0, 1, 16000, QualityLevel::Draft});
  EXPECT_EQ(song.samples(), 8000u);
  const auto job = song.note(0);
  ASSERT_TRUE(job.spec.residual_left.has_value());
  ASSERT_FALSE(job.spec.partials.empty());
  EXPECT_EQ(job.voice, *job.spec.residual_left);
}
