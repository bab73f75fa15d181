// The voices engine sings: pitch of a held note, the vowel's spectral
// envelope, and the block driver's event timing and safety limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <tuple>
#include <vector>

#include "frame/params.hpp"
#include "voices/engine/voices_engine.hpp"
#include "voices/plan/singers.hpp"
#include "voices_probe.hpp"

namespace oc = orvane_core;
namespace vx = oc::voices;
using oc::EventKind;

namespace {

constexpr double kRate = 48000.0;

vx::EngineProbe probe(vx::VoicesEngine& e) { return vx::EngineProbe(e); }

oc::Params plain_voice() {
  oc::Params p;
  for (auto [name, value] : {std::pair{"voice_vib_depth", 0.0},
                             {"voice_drift", 0.0},
                             {"voice_jitter", 0.0},
                             {"voice_variation", 0.0},
                             {"voice_scoop", 0.0}})
    EXPECT_TRUE(p.set(name, value)) << name;
  return p;
}

// Renders whole blocks after a note-on at frame 0 and returns the left channel.
std::vector<float> sing(vx::VoicesEngine& e, std::uint8_t note, std::size_t blocks) {
  std::vector<float> out, l(1024), r(1024);
  e.event(0, EventKind::note_on(note, 100));
  for (std::size_t b = 0; b < blocks; ++b) {
    e.process(l, r);
    out.insert(out.end(), l.begin(), l.end());
  }
  return out;
}

// The magnitude of a Hann-windowed signal at frequency f (Goertzel).
double magnitude(const std::vector<float>& x, std::size_t from, std::size_t len, double f) {
  std::complex<double> acc{};
  const double w = 2.0 * std::numbers::pi * f / kRate;
  for (std::size_t i = 0; i < len; ++i) {
    const double hann =
        0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(len - 1));
    acc += hann * x[from + i] * std::polar(1.0, -w * static_cast<double>(i));
  }
  return std::abs(acc);
}

// The strongest frequency in [lo, hi], found coarse to fine.
double peak_between(const std::vector<float>& x, std::size_t from, std::size_t len, double lo, double hi) {
  double best = lo;
  for (double step : {1.0, 0.1, 0.01}) {
    double best_mag = -1.0;
    const double a = std::max(lo, best - 10 * step), b = step == 1.0 ? hi : std::min(hi, best + 10 * step);
    for (double f = step == 1.0 ? lo : a; f <= b; f += step) {
      const double m = magnitude(x, from, len, f);
      if (m > best_mag) best_mag = m, best = f;
    }
  }
  return best;
}

}  // namespace

// A held A4 without vibrato, drift and jitter sounds at 440 Hz; with the
// growl an octave up it sounds at 880 Hz.
TEST(VoicesSound, HeldNoteSoundsAtItsPitch) {
  for (auto [growl_pitch, want] : {std::pair{0.0, 440.0}, {1.0, 880.0}}) {
    oc::Params p = plain_voice();
    ASSERT_TRUE(p.set("voice_growl_pitch", growl_pitch));
    ASSERT_TRUE(p.set("voice_type", 5));  // a soprano sings A4 unfolded
    vx::VoicesEngine e(p, kRate, oc::QualityLevel::Regular, 0);
    const auto x = sing(e, 69, 94);  // two seconds
    const double f = peak_between(x, 48000, 48000, want - 40.0, want + 40.0);
    EXPECT_NEAR(f, want, 0.5) << "growl pitch " << growl_pitch;
  }
}

namespace {

struct Blocks {
  std::vector<float> l = std::vector<float>(1024), r = std::vector<float>(1024);
};

}  // namespace

// An event past the block's end is taken at its last frame; without a
// lookahead it sounds from the next control step's boundary of the engine's
// clock, here the next block's first frame.
TEST(VoicesDriver, LateEventLandsOnTheLastFrame) {
  vx::VoicesEngine e(plain_voice(), kRate, oc::QualityLevel::Regular, 0);
  Blocks b;
  e.event(5000, EventKind::note_on(60, 100));
  e.process(b.l, b.r);
  EXPECT_EQ(e.active_voices(), 0u);
  ASSERT_EQ(probe(e).waiting().size(), 1u);
  EXPECT_EQ(probe(e).waiting()[0].at, 1023u);
  EXPECT_FALSE(e.idle());
  e.process(b.l, b.r);
  ASSERT_EQ(e.active_voices(), 1u);
  EXPECT_EQ(probe(e).channel(0).note_at, 1023u);
  EXPECT_NEAR(probe(e).singers()[0].note_time, 1024.0 / kRate, 1e-6);
}

// Runaway samples: non-finite ones become 0 and that singer falls silent;
// finite ones are held to +-8 at gain 1, or +-8/gain once the room is taken.
TEST(VoicesDriver, SafetyLimit) {
  Blocks b;
  {
    vx::VoicesEngine e(plain_voice(), kRate, oc::QualityLevel::Regular, 0);
    e.event(0, EventKind::note_on(60, 100));
    e.process(b.l, b.r);
    probe(e).singers()[0].mouth.formant_y[4] = {std::numeric_limits<float>::quiet_NaN(), 0.0f};
    e.process(b.l, b.r);
    for (std::size_t i = 0; i < 1024; ++i) ASSERT_EQ(b.l[i], 0.0f) << i;
    ASSERT_EQ(e.active_voices(), 0u);  // silenced, then removed
    e.process(b.l, b.r);
    for (float x : b.l) ASSERT_EQ(x, 0.0f);
  }
  for (bool taken : {false, true}) {
    oc::Params p = plain_voice();
    ASSERT_TRUE(p.set("reverb_amount", 0.3));
    vx::VoicesEngine e(p, kRate, oc::QualityLevel::Regular, 0);
    if (taken) {
      auto room = e.take_room();
      ASSERT_TRUE(room.has_value());
      EXPECT_TRUE(room->room != nullptr);
      EXPECT_EQ(room->key, probe(e).room_text());
      EXPECT_EQ(room->level, probe(e).values().gain);
      EXPECT_FALSE(probe(e).has_room());
      EXPECT_TRUE(e.take_room()->room == nullptr);  // a second time: no room
    } else {
      probe(e).room().reset();
    }
    e.event(0, EventKind::note_on(60, 100));
    e.process(b.l, b.r);
    probe(e).singers()[0].mouth.formant_y[4] = {1e12f, 1e12f};
    e.process(b.l, b.r);
    const float limit = taken ? 8.0f / probe(e).values().gain : 8.0f;
    float peak = 0.0f;
    for (float x : b.l) peak = std::max(peak, std::fabs(x));
    EXPECT_EQ(peak, limit) << "taken " << taken;
  }
}

// With the room taken the engine renders dry and leaves the gain to the
// caller: its output times the gain is the roomless engine's output.
TEST(VoicesDriver, TakenRoomLeavesTheGainToTheCaller) {
  oc::Params with_room = plain_voice();
  ASSERT_TRUE(with_room.set("reverb_amount", 0.3));
  vx::VoicesEngine taken(with_room, kRate, oc::QualityLevel::Regular, 0);
  vx::VoicesEngine dry(with_room, kRate, oc::QualityLevel::Regular, 0);
  probe(dry).room().reset();
  const float gain = taken.take_room()->level;
  Blocks a, b;
  taken.event(0, EventKind::note_on(64, 90));
  dry.event(0, EventKind::note_on(64, 90));
  for (int i = 0; i < 8; ++i) {
    taken.process(a.l, a.r);
    dry.process(b.l, b.r);
    for (std::size_t t = 0; t < 1024; ++t) ASSERT_EQ(a.l[t] * gain, b.l[t]) << i << " " << t;
  }
}

// The Engine operations with nothing to do.
TEST(VoicesDriver, EngineOperations) {
  vx::VoicesEngine e(plain_voice(), kRate, oc::QualityLevel::Regular, 0);
  EXPECT_EQ(e.lookahead(0), 0u);
  EXPECT_EQ(e.lookahead(1000000), 4800u);
  EXPECT_TRUE(e.pieces());
  EXPECT_TRUE(e.idle());
  e.event(0, EventKind::note_on(60, 100));
  std::vector<float> none;
  e.process_piece(none, none);  // nothing applied, no time passes
  EXPECT_EQ(probe(e).clock(), 0u);
  Blocks b;
  e.process_piece(std::span(b.l).first(100), std::span(b.r).first(100));
  EXPECT_FALSE(e.idle());  // the note waits for its due time
  EXPECT_EQ(probe(e).waiting().size(), 1u);
  EXPECT_EQ(e.take_parts(), oc::Parts{});
  EXPECT_EQ(e.last_piece(), oc::Parts{});
  EXPECT_EQ(e.notes_ahead(), 0u);
  EXPECT_EQ(e.layers(), nullptr);
}

// In a solo line a long held note sings further syllables when patter is
// asked for, and none without; a phrase of notes on one breath setting takes
// breaths only when breaths are asked for.
TEST(VoicesSound, PatterAndBreathsFollowTheirSettings) {
  for (double patter : {0.0, 1.0}) {
    oc::Params p = plain_voice();
    ASSERT_TRUE(p.set("voice_mono", 1));
    ASSERT_TRUE(p.set("voice_patter", patter));
    vx::VoicesEngine e(p, kRate, oc::QualityLevel::Regular, 0);
    sing(e, 60, 94);
    ASSERT_EQ(e.active_voices(), 1u);
    if (patter > 0.0)
      EXPECT_GT(probe(e).singers()[0].syllables_sung, 2u);
    else
      EXPECT_EQ(probe(e).singers()[0].syllables_sung, 0u);
  }
  for (double breaths : {0.0, 1.0}) {
    oc::Params p = plain_voice();
    ASSERT_TRUE(p.set("voice_mono", 1));
    ASSERT_TRUE(p.set("voice_breaths", breaths));
    vx::VoicesEngine e(p, kRate, oc::QualityLevel::Regular, 0);
    Blocks b;
    bool breathed = false;
    // Legato half-second notes for twelve seconds.
    for (int k = 0; k < 24; ++k) {
      const auto note = static_cast<std::uint8_t>(60 + (k % 5));
      e.event(0, EventKind::note_on(note, 100));
      for (int i = 0; i < 23; ++i) {
        if (i == 22) e.event(1000, EventKind::note_off(note));
        e.process(b.l, b.r);
        breathed = breathed || probe(e).channel(0).breath_pause;
      }
    }
    EXPECT_EQ(breathed, breaths > 0.0) << "breaths " << breaths;
  }
}

// A sung vowel's spectral envelope, sampled at its harmonics, peaks near the
// vowel's first two formants of the men's table (times the tenor's formant
// scale 0.98).
TEST(VoicesSound, VowelEnvelopePeaksAtItsFormants) {
  struct Case {
    double vowel, f1, f2;
  };
  for (const Case& c : {Case{0.0, 730.0, 1090.0}, Case{2.0, 270.0, 2290.0}, Case{4.0, 300.0, 820.0}}) {
    oc::Params p = plain_voice();
    ASSERT_TRUE(p.set("voice_vowel", c.vowel));
    ASSERT_TRUE(p.set("voice_ring", 0.0));
    vx::VoicesEngine e(p, kRate, oc::QualityLevel::Regular, 0);
    const auto x = sing(e, 45, 70);  // A2, 110 Hz
    const double f0 = peak_between(x, 24000, 24000, 100.0, 120.0);
    std::vector<double> env;
    for (int k = 1; k * f0 < 3000.0; ++k) env.push_back(magnitude(x, 24000, 24000, k * f0));
    // The two strongest local maxima of the envelope, in rising frequency.
    std::vector<std::pair<double, double>> peaks;
    for (std::size_t k = 1; k + 1 < env.size(); ++k)
      if (env[k] > env[k - 1] && env[k] >= env[k + 1]) peaks.emplace_back(env[k], static_cast<double>(k + 1) * f0);
    if (env[0] > env[1]) peaks.emplace_back(env[0], f0);
    std::sort(peaks.rbegin(), peaks.rend());
    ASSERT_GE(peaks.size(), 2u) << c.vowel;
    double lo = std::min(peaks[0].second, peaks[1].second), hi = std::max(peaks[0].second, peaks[1].second);
    EXPECT_NEAR(lo, 0.98 * c.f1, 1.2 * f0) << "vowel " << c.vowel;
    EXPECT_NEAR(hi, 0.98 * c.f2, 1.2 * f0) << "vowel " << c.vowel;
  }
}

// The render call itself: empty stretches and engines change nothing; a
// stretch of 40 frames is three steps; a quiet voice draws no noise; a member
// waiting three steps is silent for exactly 48 frames.
TEST(VoicesRender, StepsAndStretches) {
  vx::VoicesEngine e(plain_voice(), kRate, oc::QualityLevel::Regular, 0);
  std::fill(probe(e).mix_left().begin(), probe(e).mix_left().end(), 0.25f);
  EXPECT_EQ(probe(e).render(0, 512), 512u);  // no singers
  probe(e).planning().now = 0;
  probe(e).note_on_with(0, 60, 100);
  ASSERT_EQ(probe(e).singers().size(), 1u);
  probe(e).render(10, 10);
  for (float x : probe(e).mix_left()) ASSERT_EQ(x, 0.25f);

  probe(e).singers()[0].members[0].delay_steps = 3;
  probe(e).render(0, 48);
  EXPECT_EQ(probe(e).singers()[0].members[0].delay_steps, 0u);
  probe(e).render(48, 88);  // 16, 16 and 8 frames
  EXPECT_NEAR(probe(e).singers()[0].note_time, 88.0 / kRate, 1e-8);
  probe(e).render(88, 96);
  const auto& voiced = probe(e).lane_signal()[0];
  for (std::size_t t = 0; t < 48; ++t) ASSERT_EQ(voiced[t], 0.0f) << t;
  double after = 0.0;
  for (std::size_t t = 48; t < 96; ++t) after += std::abs(voiced[t]);
  EXPECT_GT(after, 0.0);
  // No breath, smoke, rasp, air or consonants and no words: no noise at all.
  for (std::size_t t = 0; t < 96; ++t) {
    ASSERT_EQ(probe(e).lane_signal()[1][t], 0.0f);
    ASSERT_EQ(probe(e).lane_signal()[2][t], 0.0f);
  }
}

// With and without the lookahead, events at one frame apply in arrival
// order; a key struck again is announced once, and its one note off, even
// just after the re-strike, ends it there as it ends the sounding note.
TEST(VoicesDriver, LookaheadKeepsOrderAndRestrikes) {
  for (std::size_t offer : {std::size_t{0}, std::size_t{100000}}) {
    for (auto [first, second, want] : {std::tuple{0, 127, 1.0f}, std::tuple{127, 0, 0.0f}}) {
      vx::VoicesEngine e(plain_voice(), kRate, oc::QualityLevel::Regular, 0);
      e.lookahead(offer);
      Blocks b;
      e.event(300, EventKind::controller(11, static_cast<std::uint8_t>(first)));
      e.event(300, EventKind::controller(11, static_cast<std::uint8_t>(second)));
      for (int i = 0; i < 7; ++i) e.process(b.l, b.r);
      EXPECT_EQ(probe(e).channel(0).channel_level, want) << offer;
    }
  }
  vx::VoicesEngine e(plain_voice(), kRate, oc::QualityLevel::Regular, 0);
  e.lookahead(100000);
  Blocks b;
  e.event(0, EventKind::note_on(60, 100));
  e.process(b.l, b.r);
  e.event(0, EventKind::note_on(60, 100));  // struck again while announced
  e.process(b.l, b.r);
  const auto announced = [&] {
    return std::count(probe(e).announced().begin(), probe(e).announced().end(),
                      std::pair<std::uint8_t, std::uint8_t>{0, 60});
  };
  EXPECT_EQ(announced(), 1);
  e.event(0, EventKind::note_off(60));  // 1024 frames later: within 0.25 s
  e.process(b.l, b.r);
  EXPECT_EQ(announced(), 0);
  EXPECT_EQ(probe(e).channel(0).last_off_ahead, 2u * 1024u);
  for (int i = 0; i < 60; ++i) e.process(b.l, b.r);
  EXPECT_TRUE(e.idle());
}
