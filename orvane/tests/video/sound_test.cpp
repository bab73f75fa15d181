// The video's sound track, rendered on the tests' probe engine: its length
// fitted to the pictures, the fade at the end, the loudness read back by
// libebur128, the dither's noise and seed, the touch curve on the file's
// velocities, and the failures the job passes on.
#include "video/sound.hpp"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "frame/midi.hpp"
#include "test_engines.hpp"

namespace orvane::video::make {
namespace {

namespace oc = orvane_core;

struct Played {
  double start, length;
  std::uint8_t key, velocity;
};

std::vector<std::uint8_t> midi_of(const std::vector<Played>& notes) {
  std::vector<oc::midi::Event> events;
  for (const auto& n : notes) {
    events.push_back({n.start, 0, oc::EventKind::note_on(n.key, n.velocity)});
    events.push_back({n.start + n.length, 0, oc::EventKind::note_off(n.key)});
  }
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  const std::string smf = oc::midi::to_smf(events);
  return {smf.begin(), smf.end()};
}

// A maker of the probe engine that sings a sine per note, keeping its log
// and the rate it was asked for.
struct ProbeMaker {
  std::shared_ptr<test::ProbeLog> log = std::make_shared<test::ProbeLog>();
  std::shared_ptr<std::vector<double>> rates = std::make_shared<std::vector<double>>();
  bool never_idle = false;

  EngineMaker maker() const {
    return [log = log, rates = rates, idle = !never_idle](double rate) -> std::expected<oc::EngineBox, std::string> {
      rates->push_back(rate);
      test::ProbeSettings settings;
      settings.sines = true;
      settings.never_idle = !idle;
      return test::probe(log, settings);
    };
  }
};

double lufs_of(const std::vector<std::int16_t>& samples) {
  ebur128_state* st = ebur128_init(2, 48000, EBUR128_MODE_I);
  ebur128_add_frames_short(st, samples.data(), samples.size() / 2);
  double lufs = NAN;
  ebur128_loudness_global(st, &lufs);
  ebur128_destroy(&st);
  return lufs;
}

// A song of a note every quarter second over `seconds`, keys and
// velocities varied.
std::vector<Played> busy_song(double seconds) {
  std::vector<Played> notes;
  for (int i = 0; i * 0.25 < seconds - 0.5; ++i)
    notes.push_back(
        {i * 0.25, 0.4, static_cast<std::uint8_t>(48 + (i * 7) % 24), static_cast<std::uint8_t>(40 + (i * 37) % 80)});
  return notes;
}

TEST(VideoSound, TheTrackHasThePicturesLengthWhereverTheNotesEnd) {
  struct Case {
    const char* name;
    std::vector<Played> notes;
    double length;
    bool never_idle;
  };
  const Case cases[] = {
      // The probe falls silent soon after 1.5 s: the rest is padding.
      {"notes that end long before the pictures", {{0.0, 1.0, 69, 100}}, 4.0, false},
      {"sound ringing on past the pictures", {{0.0, 3.0, 69, 100}}, 2.0, true},
      {"a song shorter than the fade", {{0.0, 0.5, 69, 100}}, 0.7, true},
      {"a length that rounds up", {{0.0, 0.5, 69, 100}}, 1.000011, true},
  };
  for (const auto& c : cases) {
    ProbeMaker probe;
    probe.never_idle = c.never_idle;
    JobProgress progress;
    const auto track = sound(midi_of(c.notes), probe.maker(), std::nullopt, c.length, progress);
    ASSERT_TRUE(track) << c.name << ": " << track.error();
    const auto n = static_cast<std::size_t>(std::llround(c.length * 48000.0));
    ASSERT_EQ(track->samples.size(), 2 * n) << c.name;
    EXPECT_EQ(*probe.rates, std::vector<double>{48000.0}) << c.name;
    EXPECT_FALSE(track->level_line.empty()) << c.name;
    EXPECT_LE(progress.per_mille.load(), 250u) << c.name;
    // The last sample keeps 1/m of its level: within the dither of nothing.
    EXPECT_LE(std::abs(track->samples[2 * n - 2]), 2) << c.name;
  }
  // The padded part is dither alone.
  ProbeMaker probe;
  JobProgress progress;
  const auto track = sound(midi_of({{0.0, 1.0, 69, 100}}), probe.maker(), std::nullopt, 4.0, progress);
  ASSERT_TRUE(track);
  const auto loudest = [&](double from, double to) {
    int most = 0;
    for (auto i = static_cast<std::size_t>(from * 48000) * 2; i < static_cast<std::size_t>(to * 48000) * 2; ++i)
      most = std::max(most, std::abs(int{track->samples[i]}));
    return most;
  };
  EXPECT_GT(loudest(0.0, 1.0), 5000);
  EXPECT_LE(loudest(2.0, 4.0), 1);
}

TEST(VideoSound, TheEndFadesOverItsLastSecondAndAFifth) {
  struct Case {
    std::size_t frames;
    std::size_t untouched;  // frames before the fade
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{10, 0}, Case{57600, 0}, Case{57605, 5}}) {
    std::vector<float> take(c.frames, 0.5f);
    fade_end(take);
    const std::size_t m = c.frames - c.untouched;
    for (std::size_t i = 0; i < c.untouched; ++i) ASSERT_EQ(take[i], 0.5f) << c.frames;
    if (m == 0) continue;
    EXPECT_EQ(take[c.untouched], 0.5f) << c.frames;
    EXPECT_FLOAT_EQ(take.back(), 0.5f / static_cast<float>(m)) << c.frames;
    for (std::size_t i = c.untouched + 1; i < c.frames; ++i) ASSERT_LT(take[i], take[i - 1]) << c.frames << " " << i;
  }
}

TEST(VideoSound, ThirtySecondsReadMinusFourteenLufsAndAreTheSameEveryTime) {
  const auto midi = midi_of(busy_song(30.0));
  std::vector<std::int16_t> first;
  for (int run = 0; run < 2; ++run) {
    ProbeMaker probe;
    JobProgress progress;
    const auto track = sound(midi, probe.maker(), std::nullopt, 30.0, progress);
    ASSERT_TRUE(track) << track.error();
    if (run == 0) {
      EXPECT_NEAR(lufs_of(track->samples), -14.0, 0.3) << track->level_line;
      EXPECT_GT(progress.per_mille.load(), 200u);
      EXPECT_LE(progress.per_mille.load(), 250u);
      first = track->samples;
    } else {
      EXPECT_TRUE(track->samples == first);
    }
  }
}

// Triangular dither of two fresh uniform values: on silence a quarter of the
// values are ±1, evenly; a quarter of a step comes out a quarter step on
// average; left and right draw their own noise.
TEST(VideoSound, TheDitherIsTriangularAndFresh) {
  constexpr std::size_t n = 400000;
  const std::vector<float> silence(n, 0.0f);
  const auto quiet = dithered(silence, silence);
  ASSERT_EQ(quiet.size(), 2 * n);
  double ones = 0, sum = 0, same = 0;
  for (std::size_t i = 0; i < quiet.size(); ++i) {
    ASSERT_LE(std::abs(int{quiet[i]}), 1) << i;
    ones += quiet[i] != 0;
    sum += quiet[i];
    if (i % 2 == 1) same += quiet[i] != 0 && quiet[i] == quiet[i - 1];
  }
  const auto count = static_cast<double>(quiet.size());
  EXPECT_NEAR(ones / count, 0.25, 0.005);
  EXPECT_NEAR(sum / count, 0.0, 0.005);
  EXPECT_NEAR(same / n, 0.25 * 0.25 / 2, 0.005);  // independent sides agree by chance alone
  const std::vector<float> quarter(n, 0.25f / 32767.0f);
  const auto lifted = dithered(quarter, quarter);
  double mean = 0;
  for (const auto v : lifted) mean += v;
  EXPECT_NEAR(mean / static_cast<double>(lifted.size()), 0.25, 0.01);
  // Full scale and beyond stay in range.
  const std::vector<float> loud{1.0f, -1.0f, 2.0f, -2.0f};
  const auto kept = dithered(loud, loud);
  for (std::size_t i = 0; i < kept.size(); i += 2) EXPECT_GE(std::abs(int{kept[i]}), 32766) << i;
  EXPECT_EQ(kept[4], 32767);
  EXPECT_EQ(kept[6], -32768);
}

TEST(VideoSound, TheTouchCurveShapesTheFileOnlyWhenItIsForAllNotes) {
  sound::Touch touch;
  touch.softest = 20;
  touch.loudest = 100;
  struct Case {
    bool all;
    std::vector<std::uint8_t> heard;  // for the file's velocities 1, 64 and 127
  };
  for (const auto& c : {Case{false, {1, 64, 127}}, Case{true, {20, 60, 100}}}) {
    touch.all = c.all;
    ProbeMaker probe;
    JobProgress progress;
    const auto track = sound(midi_of({{0.0, 0.2, 60, 1}, {0.5, 0.2, 62, 64}, {1.0, 0.2, 64, 127}}), probe.maker(),
                             touch, 1.5, progress);
    ASSERT_TRUE(track) << track.error();
    std::vector<std::uint8_t> heard;
    for (const auto& h : probe.log->heard)
      if (h.word.is_press()) heard.push_back(h.word.velocity());
    EXPECT_EQ(heard, c.heard) << c.all;
  }
}

TEST(VideoSound, FailuresAndCancelAreTheJobsToSay) {
  JobProgress progress;
  const std::vector<std::uint8_t> junk{'n', 'o', 't', ' ', 'M', 'I', 'D', 'I'};
  ProbeMaker probe;
  const auto unread = sound(junk, probe.maker(), std::nullopt, 1.0, progress);
  ASSERT_FALSE(unread);
  EXPECT_EQ(unread.error(), oc::midi::parse(junk).error());
  EXPECT_TRUE(probe.rates->empty());

  const auto midi = midi_of(busy_song(10.0));
  const auto unbuilt = sound(
      midi, [](double) -> std::expected<oc::EngineBox, std::string> { return std::unexpected("no such layer"); },
      std::nullopt, 10.0, progress);
  ASSERT_FALSE(unbuilt);
  EXPECT_EQ(unbuilt.error(), "no such layer");

  // A cancel stops the render at its first progress call.
  progress.cancel = true;
  const auto cancelled = sound(midi, probe.maker(), std::nullopt, 10.0, progress);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), kCancelled);
  EXPECT_LE(probe.log->frames, 2048u);
  EXPECT_TRUE(probe.log->destroyed);
}

}  // namespace
}  // namespace orvane::video::make
