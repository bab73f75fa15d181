// Loading a piece: versions decoded at the output rate, matched in
// A-weighted loudness, summarised for the screen and handed to a clip
// engine. The audio is made by sox; the A-weighted level is held against
// the analytic A-curve and against a numpy form of the measure.
#include "compare/load.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "clips/a_weighted.hpp"
#include "console/run_render.hpp"
#include "files/audio.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

using orvane::clips::a_weighted_db;
using orvane::clips::Clip;
using orvane::clips::ClipEngine;
using orvane::compare::load;
using orvane::compare::Loaded;
using orvane::compare::Set;

class Load : public orvane::test::TempFolderTest {
 protected:
  Load() : TempFolderTest("compare_load_") {}
  // A file sox makes: `args` follow the output name (a synth and effects).
  fs::path sox(const std::string& name, const std::string& args, int rate = 48000) {
    const fs::path p = dir_ / name;
    const auto made = orvane::test::shell(
        "sox -D -n -r " + std::to_string(rate) + " -c 2 -b 24 " + orvane::test::shell_quote(p.string()) + " " + args,
        dir_);
    EXPECT_EQ(made.code, 0) << made.err;
    return p;
  }
  // A louder copy of a file.
  fs::path louder(const fs::path& from, const std::string& name, double db) {
    const fs::path p = dir_ / name;
    const auto made = orvane::test::shell("sox -D " + orvane::test::shell_quote(from.string()) + " -b 24 " +
                                              orvane::test::shell_quote(p.string()) + " gain " + std::to_string(db),
                                          dir_);
    EXPECT_EQ(made.code, 0) << made.err;
    return p;
  }
  static Set set_of(const std::vector<fs::path>& files) {
    Set s{"piece", {}, {}};
    for (const auto& f : files) s.versions.push_back({f.stem().string(), f});
    return s;
  }
  static Loaded loaded(const Set& set, bool match) {
    auto l = load(set, 48000.0, match);
    EXPECT_TRUE(l) << l.error();
    return l ? std::move(*l) : Loaded{};
  }
  static const ClipEngine& engine_of(const Loaded& l) { return dynamic_cast<const ClipEngine&>(*l.engine); }
  static Clip decoded(const fs::path& p) {
    auto d = orvane::files::audio::load_audio(p, 48000);
    EXPECT_TRUE(d) << d.error();
    return {d->first, d->second};
  }
};

float peak(const Clip& c) {
  float p = 0.0f;
  for (const auto* side : {&c.left, &c.right})
    for (float v : *side) p = std::max(p, std::abs(v));
  return p;
}

TEST_F(Load, LoudnessIsMatchedAndTheLoudestPeakIsMinusOneDb) {
  const auto pink = sox("pink.flac", "synth 6 pinknoise vol 0.1");
  const auto loud = louder(pink, "loud.flac", 6.0);
  const auto l = loaded(set_of({pink, loud}), true);
  const auto& e = engine_of(l);
  ASSERT_EQ(e.clip_count(), 2u);
  const double a0 = a_weighted_db(e.clip(0), 48000.0), a1 = a_weighted_db(e.clip(1), 48000.0);
  EXPECT_NEAR(a0, a1, 0.01);
  ASSERT_EQ(l.gains_db.size(), 2u);
  EXPECT_NEAR(l.gains_db[0] - l.gains_db[1], 6.0, 0.01);
  EXPECT_NEAR(std::max(peak(e.clip(0)), peak(e.clip(1))), 0.8912509f, 1e-6f);
  // Before the common peak factor both stood at -26 dB: the factor moved
  // them by what the gains say beyond it.
  const double unmatched = a_weighted_db(decoded(pink), 48000.0);
  EXPECT_NEAR(a0 - unmatched, l.gains_db[0], 0.01);
  EXPECT_EQ(l.overviews.size(), 2u);
}

TEST_F(Load, AWeightingHoldsToTheCurve) {
  // Whole periods of a sine of amplitude 0.5 on both channels: its power
  // (-12.041 dB) through the curve at its frequency.
  const struct { double hz, db; } cases[] = {{1000.0, -12.041}, {100.0, -31.186}, {10000.0, -12.041 - 2.492}};
  for (const auto& c : cases) {
    Clip clip;
    for (int t = 0; t < 48000; ++t) {
      const auto x = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * c.hz * t / 48000.0));
      clip.left.push_back(x);
      clip.right.push_back(x);
    }
    EXPECT_NEAR(a_weighted_db(clip, 48000.0), c.db, 0.001) << c.hz;
  }
  EXPECT_EQ(a_weighted_db(Clip{std::vector<float>(1000, 0.0f), std::vector<float>(1000, 0.0f)}, 48000.0), -300.0);
  EXPECT_EQ(a_weighted_db(Clip{}, 48000.0), -300.0);
  // Noise of an odd length, against numpy's transform of the same samples.
  const Clip noise = decoded(sox("noise.wav", "synth 48001s pinknoise vol 0.3"));
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < noise.left.size(); ++i) {
    interleaved.push_back(noise.left[i]);
    interleaved.push_back(noise.right[i]);
  }
  ASSERT_EQ(noise.left.size(), 48001u);
  std::ofstream(dir_ / "noise.raw", std::ios::binary)
      .write(reinterpret_cast<const char*>(interleaved.data()),
             static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
  const auto numpy = orvane::test::shell(
      "/usr/bin/python3 " +
          orvane::test::shell_quote(
              (fs::path(ORVANE_TEST_DATA).parent_path() / "compare" / "compare_reference.py").string()) +
          " weigh 44100 noise.raw",
      dir_);
  ASSERT_EQ(numpy.code, 0) << numpy.err;
  EXPECT_NEAR(a_weighted_db(noise, 44100.0), std::stod(numpy.out), 0.01);
}

TEST_F(Load, LongClipsAreMeasuredInChunks) {
  // One transform up to 2^20 frames: its last frame counts. One frame more
  // and the clip is 16 chunks of 65536 frames, the last frame unmeasured.
  for (const std::size_t frames : {std::size_t{1} << 20, (std::size_t{1} << 20) + 1}) {
    Clip c;
    std::uint64_t s = 1;
    for (std::size_t i = 0; i < frames; ++i) {
      s = s * 6364136223846793005ull + 1442695040888963407ull;
      const float x = static_cast<float>(static_cast<std::int64_t>(s >> 11) - (std::int64_t{1} << 52)) * 0x1p-55f;
      c.left.push_back(x);
      c.right.push_back(-x);
    }
    const double before = a_weighted_db(c, 48000.0);
    c.left.back() = 1.0f;
    c.right.back() = 1.0f;
    if (frames == std::size_t{1} << 20)
      EXPECT_NE(a_weighted_db(c, 48000.0), before);
    else
      EXPECT_EQ(a_weighted_db(c, 48000.0), before);
  }
}

TEST_F(Load, WithoutMatchingNothingChanges) {
  const auto a = sox("a.flac", "synth 1 sine 300 vol 0.3");
  const auto b = sox("b.flac", "synth 1 sine 500 vol 0.6");
  const auto l = loaded(set_of({a, b}), false);
  EXPECT_EQ(l.gains_db, (std::vector<double>{0.0, 0.0}));
  EXPECT_EQ(engine_of(l).clip(0).left, decoded(a).left);
  EXPECT_EQ(engine_of(l).clip(1).right, decoded(b).right);
}

TEST_F(Load, ASilentVersionStaysSilentAndMovesNothing) {
  const auto pink = sox("pink.flac", "synth 2 pinknoise vol 0.1");
  const auto quiet = sox("quiet.flac", "synth 2 sine 200 vol 0");
  const auto copy = louder(pink, "copy.flac", 0.0);
  const auto with_silence = loaded(set_of({pink, quiet}), true);
  const auto with_copy = loaded(set_of({pink, copy}), true);
  EXPECT_EQ(peak(engine_of(with_silence).clip(1)), 0.0f);
  EXPECT_EQ(with_silence.gains_db[1], 0.0);
  EXPECT_EQ(with_silence.gains_db[0], with_copy.gains_db[0]);
  EXPECT_NEAR(peak(engine_of(with_silence).clip(0)), 0.8912509f, 1e-6f);
}

TEST_F(Load, TheLoopIsTheShortestVersion) {
  // 12 s whose last 2 s are loud noise, beside 10 s of the same tone: the
  // loop and the overviews end at 10 s, the matching hears the whole file.
  const auto ten = sox("ten.flac", "synth 10 sine 480 vol 0.1");
  const auto noise = sox("noise.flac", "synth 2 whitenoise vol 0.8");
  const fs::path twelve = dir_ / "twelve.flac";
  ASSERT_EQ(orvane::test::shell("sox ten.flac noise.flac twelve.flac", dir_).code, 0);
  const auto l = loaded(set_of({ten, twelve}), true);
  EXPECT_EQ(l.control.length, 480000u);
  EXPECT_EQ(l.control.gap, 24000u);
  const auto& o = l.overviews[1];
  EXPECT_NEAR(o[599], o[300], 0.01 * o[300]);
  // The noise lowered the twelve: its tone sounds softer than the ten's.
  EXPECT_LT(l.overviews[1][300], 0.5 * l.overviews[0][300]);
  EXPECT_LT(l.gains_db[1], l.gains_db[0] - 6.0);
}

TEST_F(Load, ShortClipsRepeatFramesAcrossColumns) {
  const auto a = sox("a.wav", "synth 100s sine 440 vol 0.5");
  const auto b = sox("b.wav", "synth 150s sine 220 vol 0.5");
  const auto l = loaded(set_of({a, b}), false);
  ASSERT_EQ(l.control.length, 100u);
  const Clip c = decoded(a);
  for (std::size_t col = 0; col < 600; ++col) {
    const std::size_t f = col / 6;
    const double want = std::sqrt((double(c.left[f]) * c.left[f] + double(c.right[f]) * c.right[f]) / 2.0);
    ASSERT_FLOAT_EQ(l.overviews[0][col], static_cast<float>(want)) << col;
  }
}

TEST_F(Load, OtherRatesAreConvertedAndEmptyFilesRefused) {
  const auto cd = sox("cd.flac", "synth 1 sine 440 vol 0.3", 44100);
  const auto ours = sox("ours.flac", "synth 2 sine 440 vol 0.3");
  const auto l = loaded(set_of({cd, ours}), true);
  EXPECT_EQ(l.control.length, orvane::files::audio::resampled_frames(44100, 44100, 48000));
  EXPECT_NEAR(static_cast<double>(l.control.length), 48000.0, 4.0);  // the interpolation drops the last frames

  const auto empty = sox("empty.wav", "trim 0 0");
  const auto refused = load({"aria", {{"1", ours}, {"2", empty}}, {}}, 48000.0, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "aria: an audio file is empty");
  const auto missing = load({"aria", {{"1", dir_ / "gone.flac"}, {"2", ours}}, {}}, 48000.0, true);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with((dir_ / "gone.flac").string() + ": ")) << missing.error();
}

TEST_F(Load, AMidiOutVersionIsSilenceShowingEveryRender) {
  const auto a = sox("a.flac", "synth 1 sine 300 vol 0.3");
  const auto b = sox("b.flac", "synth 1.5 sine 500 vol 0.6");
  const fs::path midi = dir_ / "piece.mid";  // never read
  const Set set{"piece", {{"1 a", a}, {"2 b", b}, {"3 MIDI out", midi}}, midi};
  const auto l = loaded(set, true);
  const auto& e = engine_of(l);
  ASSERT_EQ(e.clip_count(), 3u);
  EXPECT_EQ(e.clip(2).left.size(), 48000u);
  EXPECT_EQ(peak(e.clip(2)), 0.0f);
  ASSERT_EQ(l.overviews.size(), 3u);
  ASSERT_EQ(l.gains_db.size(), 3u);
  EXPECT_EQ(l.gains_db[2], 0.0);
  // Its strip is the renders' power together.
  for (std::size_t col : {0u, 299u, 599u}) {
    const double a2 = l.overviews[0][col], b2 = l.overviews[1][col];
    EXPECT_NEAR(l.overviews[2][col], std::sqrt((a2 * a2 + b2 * b2) / 2.0), 1e-6) << col;
  }
}

}  // namespace
