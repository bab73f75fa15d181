// The formant bank against analytic responses, and its forms against each
// other: eight lanes in AVX2 and lane by lane, groups against single passes.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

#include "base/cpu.hpp"
#include "base/rng.hpp"
#include "stream/formants.hpp"

namespace vs = orvane_core::stream::voices;

namespace {

constexpr float kRate = 48000.0f;

std::array<float, 3> reso(float f, float bw) {
  const float r = std::exp(-std::numbers::pi_v<float> * bw / kRate);
  const float c = -r * r;
  const float b = 2.0f * r * std::cos(2.0f * std::numbers::pi_v<float> * f / kRate);
  return {1.0f - b - c, b, c};
}

// Every filter passes its input unchanged; amplitude 1, both pans 1.
vs::ControlFrame identity() {
  vs::ControlFrame f;
  for (auto& c : f.formants) c = {1.0f, 0.0f, 0.0f};
  f.nasal_pole = {1.0f, 0.0f, 0.0f};
  f.nasal_zero = {1.0f, 0.0f, 0.0f};
  f.air_eq = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  f.amp = 1.0f;
  f.pan = {1.0f, 1.0f};
  f.nasal_on = 1;
  f.silent = 1;
  return f;
}

// A sung vowel with consonant noise: every branch busy, and targets that move
// from step to step.
vs::ControlFrame vowel(orvane_core::SplitMix64& rng, std::size_t singer, std::size_t step) {
  vs::ControlFrame f = identity();
  const float wob = 1.0f + 0.02f * static_cast<float>(rng.uniform());
  const std::array<float, 5> fq{700.0f * wob, 1200.0f, 2500.0f, 3300.0f, 3900.0f};
  const std::array<float, 5> bw{90.0f, 100.0f, 120.0f, 200.0f, 250.0f};
  for (std::size_t k = 0; k < 5; ++k) f.formants[k] = reso(fq[k] + 10.0f * static_cast<float>(singer), bw[k]);
  f.nasal_pole = reso(270.0f, 100.0f);
  const auto z = reso(300.0f + 50.0f * static_cast<float>(step % 3), 160.0f);
  f.nasal_zero = {1.0f / z[0], -z[1] / z[0], -z[2] / z[0]};
  f.amp = 0.3f + 0.5f * static_cast<float>(rng.uniform());
  f.pan = {0.8f - 0.05f * static_cast<float>(singer), 0.5f + 0.04f * static_cast<float>(singer)};
  for (std::size_t k = 0; k < 4; ++k) {
    f.par_gain[k] = 0.1f * static_cast<float>(k + 1);
    f.par_feedback[k] = {f.formants[k + 1][1], f.formants[k + 1][2]};
  }
  const auto low = reso(400.0f, 300.0f);
  f.low_gain = low[0];
  f.low_feedback = {low[1], low[2]};
  f.bypass = 0.3f;
  f.air_eq = {1.1f, -1.7f, 0.72f, -1.7f, 0.8f};
  f.nasal_on = static_cast<std::uint8_t>((singer + step) % 3 != 0);
  f.parallel_on = static_cast<std::uint8_t>((singer + step) % 4 < 2);
  f.silent = static_cast<std::uint8_t>(!f.parallel_on && singer % 2 == 0);
  return f;
}

struct Scene {
  std::size_t singers;
  std::vector<float> voiced, frication, air;
  std::vector<vs::ControlFrame> controls;
  std::vector<vs::MouthState> mouths;
  std::vector<float> left = std::vector<float>(vs::kLaneFrames), right = std::vector<float>(vs::kLaneFrames);

  explicit Scene(std::size_t n, std::uint64_t seed = 7)
      : singers(n),
        voiced(n * vs::kLaneFrames),
        frication(n * vs::kLaneFrames),
        air(n * vs::kLaneFrames),
        controls(n * vs::kStepsPerBlock),
        mouths(n) {
    orvane_core::SplitMix64 rng(seed);
    for (auto* list : {&voiced, &frication, &air})
      for (auto& x : *list) x = static_cast<float>(2.0 * rng.uniform() - 1.0);
    for (std::size_t s = 0; s < n; ++s) {
      mouths[s].set_air(1.0f + 0.01f * static_cast<float>(s), kRate);
      for (std::size_t j = 0; j < vs::kStepsPerBlock; ++j) controls[s * vs::kStepsPerBlock + j] = vowel(rng, s, j);
    }
  }

  vs::BankCall call(std::size_t position, std::size_t first, std::size_t end, float air_weight) {
    vs::BankCall c;
    c.voiced = std::span<const float>(voiced).subspan(position * vs::kLaneFrames);
    c.frication = std::span<const float>(frication).subspan(position * vs::kLaneFrames);
    c.air = std::span<const float>(air).subspan(position * vs::kLaneFrames);
    c.controls = controls;
    c.position = position;
    c.first = first;
    c.end = end;
    c.shelf_pole = vs::shelf_pole(kRate);
    c.air_weight = air_weight;
    c.left = left;
    c.right = right;
    return c;
  }
};

enum class Form { single, scalar, avx2 };

// Renders the scene over stretches [0, 40), [40, 1024) (two calls, so the
// second starts its steps mid-block) in groups of eight of the chosen form.
void render(Scene& s, Form form, float air_weight) {
  for (auto [first, end] : {std::pair<std::size_t, std::size_t>{0, 40}, {40, 1024}}) {
    if (form == Form::single) {
      for (std::size_t i = 0; i < s.singers; ++i) vs::mouth_one(s.mouths[i], s.call(i, first, end, air_weight));
      continue;
    }
    for (std::size_t g = 0; g < s.singers; g += vs::kLanes) {
      std::vector<vs::MouthState*> group;
      for (std::size_t i = g; i < std::min(g + vs::kLanes, s.singers); ++i) group.push_back(&s.mouths[i]);
      const auto c = s.call(g, first, end, air_weight);
      if (group.size() == 1)
        vs::mouth_one(*group[0], c);
      else if (form == Form::avx2)
        vs::mouths_avx2(group, c);
      else
        vs::mouths_scalar(group, c);
    }
  }
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace

// Nine singers (one group of eight and one single pass) equal nine single
// passes, and the AVX2 lanes equal the scalar lanes, sample for sample and
// state for state, with and without the air branch.
TEST(FormantBank, FormsAgreeBitForBit) {
  for (float air_weight : {0.0f, 0.6f}) {
    Scene single(9), scalar(9), avx2(9);
    render(single, Form::single, air_weight);
    render(scalar, Form::scalar, air_weight);
    EXPECT_TRUE(same_bits(single.left, scalar.left));
    EXPECT_TRUE(same_bits(single.right, scalar.right));
    double energy = 0.0;
    for (float x : single.left) energy += x * x;
    EXPECT_GT(energy, 1e-3);
    if (!orvane_core::has_avx2()) continue;
    render(avx2, Form::avx2, air_weight);
    EXPECT_TRUE(same_bits(single.left, avx2.left)) << "air " << air_weight;
    EXPECT_TRUE(same_bits(single.right, avx2.right)) << "air " << air_weight;
    for (std::size_t i = 0; i < 9; ++i)
      EXPECT_EQ(std::memcmp(&single.mouths[i], &avx2.mouths[i], sizeof(vs::MouthState)), 0) << "singer " << i;
  }
}

// A groups of two to seven leave the empty lanes out.
TEST(FormantBank, SmallGroupsMatchSinglePasses) {
  if (!orvane_core::has_avx2()) GTEST_SKIP() << "no AVX2";
  for (std::size_t n = 2; n <= 7; ++n) {
    Scene single(n, n), avx2(n, n);
    render(single, Form::single, 0.3f);
    render(avx2, Form::avx2, 0.3f);
    EXPECT_TRUE(same_bits(single.left, avx2.left)) << n;
  }
}

// With fixed coefficients one cascade resonator driven by a sine gives the
// analytic gain |a| / |1 - b e^-jw - c e^-2jw| of its transfer function.
TEST(FormantBank, SteadyResonatorMatchesItsTransferFunction) {
  const float f0 = 650.0f;
  Scene s(1);
  vs::ControlFrame f = identity();
  f.formants[0] = reso(700.0f, 150.0f);
  for (auto& c : s.controls) c = f;
  for (std::size_t t = 0; t < vs::kLaneFrames; ++t)
    s.voiced[t] = std::sin(2.0f * std::numbers::pi_v<float> * f0 * static_cast<float>(t) / kRate);
  vs::mouth_one(s.mouths[0], s.call(0, 0, 1024, 0.0f));
  const auto& c = f.formants[0];
  const double w = 2.0 * std::numbers::pi * f0 / kRate;
  const std::complex<double> z1 = std::polar(1.0, -w), z2 = std::polar(1.0, -2.0 * w);
  const double gain = std::abs(double(c[0]) / (1.0 - double(c[1]) * z1 - double(c[2]) * z2));
  double peak = 0.0;
  for (std::size_t t = 700; t < 1024; ++t) peak = std::max(peak, std::abs(static_cast<double>(s.left[t])));
  EXPECT_NEAR(peak, gain, 0.01 * gain);
  // An unchanged frame touched no coefficient.
  EXPECT_EQ(s.mouths[0].formant_coef, f.formants);
}

// The amplitude glides linearly to the frame's value, reaching it at the
// step's last frame, also in a step of one frame; coefficients end exactly at
// their targets.
TEST(FormantBank, GlidesReachTheirTargets) {
  Scene s(1);
  for (auto& v : s.voiced) v = 1.0f;
  vs::ControlFrame f = identity();
  f.amp = 0.0f;
  s.controls[0] = f;
  vs::mouth_one(s.mouths[0], s.call(0, 0, 16, 0.0f));  // settles at amp 0
  f.amp = 1.0f;
  f.formants[2] = reso(2500.0f, 120.0f);
  s.controls[0] = f;
  s.controls[1] = f;
  s.controls[1].amp = 0.5f;
  std::fill(s.left.begin(), s.left.end(), 0.0f);
  // A fresh mouth would start at the targets; this one glides from identity.
  vs::mouth_one(s.mouths[0], s.call(0, 100, 117, 0.0f));  // a step of 16 and one of 1
  EXPECT_EQ(s.mouths[0].formant_coef[2], f.formants[2]);
  EXPECT_EQ(s.mouths[0].last_amp, 0.5f);
  // With F3 gliding the output is no longer the bare amplitude; check the
  // amplitude alone on a frame that keeps identity filters.
  Scene a(1);
  for (auto& v : a.voiced) v = 1.0f;
  vs::ControlFrame g = identity();
  g.amp = 0.0f;
  a.controls[0] = g;
  vs::mouth_one(a.mouths[0], a.call(0, 0, 16, 0.0f));
  g.amp = 1.0f;
  a.controls[0] = g;
  a.controls[1] = g;
  a.controls[1].amp = 0.25f;
  std::fill(a.left.begin(), a.left.end(), 0.0f);
  vs::mouth_one(a.mouths[0], a.call(0, 100, 117, 0.0f));
  for (std::size_t i = 1; i <= 16; ++i) EXPECT_NEAR(a.left[99 + i], static_cast<float>(i) / 16.0f, 1e-6f) << i;
  EXPECT_EQ(a.left[116], 0.25f);
}

// Pan (1, 0) adds nothing on the right; a silent step drops the frication, a
// step without the parallel bank adds it unfiltered.
TEST(FormantBank, PanAndFricationRouting) {
  Scene s(1);
  std::fill(s.voiced.begin(), s.voiced.end(), 0.0f);
  vs::ControlFrame f = identity();
  f.pan = {1.0f, 0.0f};
  for (auto& c : s.controls) c = f;
  vs::mouth_one(s.mouths[0], s.call(0, 0, 32, 0.0f));
  for (std::size_t t = 0; t < 32; ++t) {
    EXPECT_EQ(s.right[t], 0.0f);
    EXPECT_EQ(s.left[t], 0.0f);  // silent: frication dropped
  }
  f.silent = 0;
  for (auto& c : s.controls) c = f;
  vs::mouth_one(s.mouths[0], s.call(0, 32, 64, 0.0f));
  for (std::size_t t = 32; t < 64; ++t) EXPECT_EQ(s.left[t], s.frication[t]);
}

// A fresh singer's first step starts at the targets: no glide in from zero.
TEST(FormantBank, FreshSingerStartsAtItsTargets) {
  Scene s(1);
  vs::ControlFrame f = identity();
  f.formants[0] = reso(500.0f, 80.0f);
  for (auto& c : s.controls) c = f;
  std::fill(s.voiced.begin(), s.voiced.end(), 0.0f);
  s.voiced[0] = 1.0f;
  EXPECT_TRUE(s.mouths[0].fresh());
  s.mouths[0].last_amp = 1.0f;  // the amplitude alone glides in from 0
  vs::mouth_one(s.mouths[0], s.call(0, 0, 64, 0.0f));
  EXPECT_FALSE(s.mouths[0].fresh());
  // The impulse response of one resonator: y0 = a, y1 = b a, y2 = b y1 + c a.
  const auto& c = f.formants[0];
  EXPECT_FLOAT_EQ(s.left[0], c[0]);
  EXPECT_FLOAT_EQ(s.left[1], c[1] * c[0]);
  EXPECT_FLOAT_EQ(s.left[2], c[1] * (c[1] * c[0]) + c[2] * c[0]);
}
