// Integrated loudness and true peak against libebur128, on signals made by
// sox and on a song rendered by fluidsynth (both made here, none committed).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <ebur128.h>

#include "base/rng.hpp"
#include "frame/exhaustive_true_peak.hpp"
#include "frame/loudness.hpp"

namespace ld = orvane_core::loudness;
namespace fs = std::filesystem;

namespace {

struct Take {
  std::vector<float> left, right;
};

Take deinterleave(const std::vector<float>& frames) {
  Take t;
  for (std::size_t i = 0; i + 1 < frames.size(); i += 2) {
    t.left.push_back(frames[i]);
    t.right.push_back(frames[i + 1]);
  }
  return t;
}

// Runs a fixed command that writes interleaved stereo f32 to stdout.
Take from_command(const std::string& command) {
  std::vector<float> all;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  float buf[4096];
  std::size_t got;
  while ((got = std::fread(buf, sizeof(float), 4096, pipe)) > 0) all.insert(all.end(), buf, buf + got);
  pclose(pipe);
  return deinterleave(all);
}

struct Reference {
  double lufs;
  double peak_db;
};

Reference ebur128_of(const Take& t, unsigned rate) {
  ebur128_state* st = ebur128_init(2, rate, EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
  std::vector<float> inter;
  for (std::size_t i = 0; i < t.left.size(); ++i) {
    inter.push_back(t.left[i]);
    inter.push_back(t.right[i]);
  }
  ebur128_add_frames_float(st, inter.data(), t.left.size());
  double lufs = 0, pl = 0, pr = 0;
  ebur128_loudness_global(st, &lufs);
  ebur128_true_peak(st, 0, &pl);
  ebur128_true_peak(st, 1, &pr);
  ebur128_destroy(&st);
  return {lufs, 20.0 * std::log10(std::max(pl, pr))};
}

void expect_agrees(const Take& t, unsigned rate, const std::string& what) {
  ASSERT_GT(t.left.size(), rate) << what << ": the generator gave too little";
  const Reference ref = ebur128_of(t, rate);
  EXPECT_NEAR(ld::integrated(t.left, t.right, rate), ref.lufs, 0.02) << what;
  EXPECT_NEAR(ld::true_peak_db(t.left, t.right), ref.peak_db, 0.2) << what;
}

double exhaustive_true_peak_db(const Take& t) {
  return orvane_core::test_data::exhaustive_true_peak_db(t.left, t.right);
}

}  // namespace

TEST(LoudnessReference, TruePeakOfLongNoiseIsTheExhaustiveOneAndNearLibebur128) {
  // A minute and more of noise, where the peaks between samples matter most.
  // The true peak must be exactly what the interpolator gives when run
  // at every position (the skip may pass only runs that cannot reach the
  // peak), and close to libebur128. On pink noise the two agree within
  // 0.3 dB. On full-band white noise they cannot: the 16-tap
  // Hann-windowed sinc keeps more of the top octave than the standard's
  // 48-tap filter that libebur128 uses, and reads 0.4 to 0.6 dB above it;
  // both read under the band-limited peak itself (measured once by 8-times FFT
  // interpolation of the 48 kHz uniform noise at -20 dBFS: -13.51 dBTP, ours
  // -14.65, libebur128 -15.22), so above libebur128 is the nearer reading.
  struct Case {
    unsigned rate;
    const char* noise;  // a sox synth type, or "uniform" for our own draw
    double db;
    double below, above;  // how far ours may lie under and over libebur128
  };
  std::vector<Case> cases;
  for (const unsigned rate : {44100u, 48000u})
    for (const double db : {-10.0, -20.0, -30.0}) {
      cases.push_back({rate, "pinknoise", db, 0.3, 0.3});
      cases.push_back({rate, "whitenoise", db, 0.3, 0.7});
      cases.push_back({rate, "uniform", db, 0.3, 0.7});
    }
  std::printf("%-6s %-10s %6s %9s %9s %9s %7s\n", "rate", "noise", "dBFS", "ours", "ebur128", "all pos", "diff");
  for (const auto& c : cases) {
    Take t;
    const double seconds = 64.0;
    if (std::string(c.noise) == "uniform") {
      orvane_core::SplitMix64 rng(c.rate + static_cast<unsigned>(-c.db));
      const double amp = std::pow(10.0, c.db / 20.0);
      const auto n = static_cast<std::size_t>(seconds * c.rate);
      t.left.resize(n);
      t.right.resize(n);
      for (std::size_t i = 0; i < n; ++i) {
        t.left[i] = static_cast<float>(amp * (2.0 * rng.uniform() - 1.0));
        t.right[i] = static_cast<float>(amp * (2.0 * rng.uniform() - 1.0));
      }
    } else {
      t = from_command("sox -R -n -r " + std::to_string(c.rate) + " -c 2 -t f32 - synth " +
                       std::to_string(static_cast<int>(seconds)) + " " + c.noise + " gain " +
                       std::to_string(static_cast<int>(c.db)) + " 2>/dev/null");
    }
    const std::string what = std::to_string(c.rate) + " " + c.noise + " " + std::to_string(static_cast<int>(c.db));
    ASSERT_GE(t.left.size(), 60u * c.rate) << what;
    const double ours = ld::true_peak_db(t.left, t.right);
    const double ref = ebur128_of(t, c.rate).peak_db;
    const double all = exhaustive_true_peak_db(t);
    std::printf("%-6u %-10s %6.0f %9.3f %9.3f %9.3f %+7.3f\n", c.rate, c.noise, c.db, ours, ref, all, ours - ref);
    EXPECT_EQ(ours, all) << what;
    EXPECT_GE(ours, ref - c.below) << what;
    EXPECT_LE(ours, ref + c.above) << what;
  }
}

TEST(LoudnessReference, AgreesWithLibebur128OnSoxSignals) {
  struct Case {
    unsigned rate;
    const char* synth;
  };
  const Case cases[] = {
      {48000, "synth 8 pinknoise vol 0.3"},
      {44100, "synth 8 sine 20-20000 vol 0.9"},
      {48000, "synth 10 sine 300 tremolo 0.4 100"},  // deep swells: the gates matter
      {32000, "synth 6 square 997 brownnoise vol 0.5"},
      {96000, "synth 6 sine 5000 sine 11000 vol 0.95"},
      {48000, "synth 6 pinknoise vol 0.05 : synth 4 pinknoise vol 0.6"},  // a quiet then a loud part
  };
  for (const auto& c : cases) {
    // -R: sox draws its noise from a fixed seed, so every run measures the same take.
    const std::string cmd = "sox -R -n -r " + std::to_string(c.rate) + " -c 2 -t f32 - " + c.synth + " 2>/dev/null";
    expect_agrees(from_command(cmd), c.rate, c.synth);
  }
}

TEST(LoudnessReference, AgreesWithLibebur128OnAFluidsynthSong) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("loudness_song_" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    std::ofstream abc(dir / "song.abc");
    abc << "X:1\nT:song\nM:4/4\nL:1/8\nQ:1/4=132\nK:G\n"
           "!f!GABc dedB|!p!cBAG FGAF|!ff![G,DGB]4 [D,A,DF]4|!mp!gfed cBAG|[G,B,DG]8|]\n";
  }
  const std::string mid = (dir / "song.mid").string();
  const std::string raw = (dir / "song.raw").string();
  ASSERT_EQ(std::system(("abc2midi " + (dir / "song.abc").string() + " -o " + mid + " >/dev/null 2>&1").c_str()), 0);
  ASSERT_EQ(std::system(("fluidsynth -ni -q -g 1.5 -F " + raw + " -T raw -O float -r 48000 " +
                         "/usr/share/sounds/sf2/FluidR3_GM.sf2 " + mid + " >/dev/null 2>&1")
                            .c_str()),
            0);
  const Take song = from_command("cat " + raw);
  fs::remove_all(dir);
  expect_agrees(song, 48000, "fluidsynth song");
}
