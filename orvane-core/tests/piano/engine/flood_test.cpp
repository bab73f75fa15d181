// After a flood of notes whose note offs partly went missing (a lossy path,
// a hostile file), "all notes off" on every channel as the live MIDI input
// sends it, with the pedals up, lets every key go: no voice is left
// sounding. Checked on the dampers over many random floods, and on the
// piano engine itself through the offline driver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "base/rng.hpp"
#include "frame/engine.hpp"
#include "frame/midi.hpp"
#include "mix/offline.hpp"
#include "piano/engine/synth_helpers.hpp"

using namespace synth_test;
using oc::EventKind;

namespace {

struct Flood {
  std::vector<oc::midi::Event> events;
  double end = 0.0;  // when all notes off has been sent
};

// `notes` presses over half a second on random channels and on random keys
// from `lowest` up to `keys` of them, some struck again before they are let
// go, a third of the note offs lost, the sustain and sostenuto pedals moved
// on the way; then at 1 s on every channel the pedals up and a note off for
// each of the 88 keys. Many presses a key leave more unreleased presses
// than the sixteen note offs that key then gets.
Flood flood(std::uint64_t seed, int notes, int lowest = 21, int keys = 88) {
  oc::SplitMix64 r(seed);
  Flood f;
  const auto key = [&] { return static_cast<std::uint8_t>(lowest + static_cast<int>(r.uniform() * keys)); };
  const auto channel = [&] { return static_cast<std::uint8_t>(r.uniform() * 16); };
  for (int i = 0; i < notes; ++i) {
    const double t = 0.5 * i / notes;
    const std::uint8_t ch = channel(), k = key();
    f.events.push_back({t, ch, EventKind::note_on(k, static_cast<std::uint8_t>(1 + r.uniform() * 126))});
    if (r.uniform() < 0.2) f.events.push_back({t, ch, EventKind::note_on(k, 60)});  // struck again
    if (r.uniform() < 0.67) f.events.push_back({t + 0.001, ch, EventKind::note_off(k)});
    if (r.uniform() < 0.02) f.events.push_back({t, channel(), EventKind::sustain(r.uniform() < 0.5 ? 127 : 0)});
    if (r.uniform() < 0.01) f.events.push_back({t, channel(), EventKind::sostenuto(r.uniform() < 0.5 ? 127 : 0)});
  }
  std::stable_sort(f.events.begin(), f.events.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  f.end = 1.0;
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    for (std::uint8_t k = 21; k <= 108; ++k) f.events.push_back({f.end, ch, EventKind::note_off(k)});
    f.events.push_back({f.end, ch, EventKind::sustain(0)});
    f.events.push_back({f.end, ch, EventKind::sostenuto(0)});
    f.events.push_back({f.end, ch, EventKind::soft(0)});
  }
  return f;
}

}  // namespace

TEST(Flood, AllNotesOffOnEveryChannelDampsEveryKeyAfterAnyFlood) {
  constexpr int kRuns = 1000;
  int stuck_runs = 0;
  for (int run = 0; run < kRuns; ++run) {
    oc::Dampers d;
    // Every other run on one octave, where presses pile up on each key.
    const auto f = run % 2 == 0 ? flood(static_cast<std::uint64_t>(run), 2000)
                                : flood(static_cast<std::uint64_t>(run), 600, 60, 12);
    for (const auto& e : f.events) (void)d.apply(e.kind, e.channel);
    bool all = true;
    for (bool damped : d.damped) all = all && damped;
    if (!all) ++stuck_runs;
  }
  EXPECT_EQ(stuck_runs, 0) << "of " << kRuns << " runs";
}

TEST(Flood, NoVoiceOfThePianoOutlastsAllNotesOff) {
  // A few floods rendered whole: each falls idle well before its tail ends.
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    const Flood f = flood(seed, 600, 60, 12);
    auto e = engine(oc::QualityLevel::Draft);
    const double tail = 12.0;
    const auto out = oc::mix::render_offline_timed(*e, f.events, kRate, tail, nullptr);
    const double seconds_out = static_cast<double>(out.left.size()) / kRate;
    EXPECT_LT(seconds_out, f.end + tail - 1.0) << "the render ran to its limit: a voice still sounds";
    // Whatever is left at the end is far below a held note's level.
    double last = 0.0;
    for (std::size_t i = out.left.size() - out.left.size() / 20; i < out.left.size(); ++i)
      last = std::max({last, std::abs(out.left[i]), std::abs(out.right[i])});
    EXPECT_LT(last, std::pow(10.0, -60.0 / 20.0));
  }
}
