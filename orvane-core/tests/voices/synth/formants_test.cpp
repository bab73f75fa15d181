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
#include "voices/synth/formants.hpp"

namespace vs = orvane_core::voices;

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
  f.top = 0.05f * static_cast<float>((singer + step) % 4);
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
        voiced(n * vs::kLaneStride),
        frication(n * vs::kLaneStride),
        air(n * vs::kLaneStride),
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
    c.voiced = std::span<const float>(voiced).subspan(position * vs::kLaneStride);
    c.frication = std::span<const float>(frication).subspan(position * vs::kLaneStride);
    c.air = std::span<const float>(air).subspan(position * vs::kLaneStride);
    c.controls = controls;
    c.position = position;
    c.first = first;
    c.end = end;
    c.shelf_pole = vs::shelf_pole(kRate);
    c.air_weight = air_weight;
    c.parallel_mix = air_weight / 0.85f;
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

namespace {

// One singer's bank written out plainly, frame by frame: the reference for
// the single forms (the wavefront cascade and the stretch-long output stage
// must not change a bit of it).
struct Reference {
  vs::MouthState m;

  void run(const Scene& s, std::size_t first, std::size_t end, float w, std::vector<float>& left,
           std::vector<float>& right) {
    const float p = vs::shelf_pole(kRate), q = 1.0f - p, mix = w / 0.85f;
    std::size_t step = 0;
    for (std::size_t s0 = first; s0 < end; s0 += vs::kStep, ++step) {
      const std::size_t n = std::min(vs::kStep, end - s0);
      const vs::ControlFrame& f = s.controls[step];
      if (m.fresh()) {
        m.formant_coef = f.formants;
        m.pole_coef = f.nasal_pole;
        m.zero_coef = f.nasal_zero;
        m.air_eq_coef = f.air_eq;
      }
      // held[0..14] the cascade, 15..20 pole and zero, 21..25 the equaliser.
      std::array<float, 26> held{}, target{}, delta{};
      for (std::size_t k = 0; k < 5; ++k)
        for (std::size_t c = 0; c < 3; ++c) {
          held[3 * k + c] = m.formant_coef[k][c];
          target[3 * k + c] = f.formants[k][c];
        }
      for (std::size_t c = 0; c < 3; ++c) {
        held[15 + c] = m.pole_coef[c];
        target[15 + c] = f.nasal_pole[c];
        held[18 + c] = m.zero_coef[c];
        target[18 + c] = f.nasal_zero[c];
      }
      for (std::size_t c = 0; c < 5; ++c) {
        held[21 + c] = m.air_eq_coef[c];
        target[21 + c] = f.air_eq[c];
      }
      const float inv_n = 1.0f / static_cast<float>(n);
      bool cascade_moves = false, others_move = false;
      for (std::size_t j = 0; j < 26; ++j) {
        delta[j] = (target[j] - held[j]) * inv_n;
        if (!(held[j] == target[j])) (j < 15 ? cascade_moves : others_move) = true;
      }
      const float amp_delta = (f.amp - m.last_amp) * inv_n;
      for (std::size_t i = 1; i <= n; ++i) {
        const float fi = static_cast<float>(i);
        std::array<float, 26> k = held;
        for (std::size_t j = 0; j < 26; ++j)
          if (j < 15 ? cascade_moves : others_move) k[j] = i == n ? target[j] : held[j] + delta[j] * fi;
        const float amp = i == n ? f.amp : m.last_amp + amp_delta * fi;
        const std::size_t t = s0 + i - 1;

        const float x = s.voiced[t];
        auto& u = m.pole_y;
        const float pole = (k[15] * x + k[16] * u[0]) + k[17] * u[1];
        float v = f.nasal_on ? (k[18] * pole + k[19] * u[0]) + k[20] * u[1] : x;
        u = {pole, u[0]};
        for (std::size_t r = 0; r < 5; ++r) {
          auto& y = m.formant_y[r];
          const float o = (k[3 * r] * v + k[3 * r + 1] * y[0]) + k[3 * r + 2] * y[1];
          y = {o, y[0]};
          v = o;
        }
        auto& z = m.air_eq_state;
        float o = k[21] * v + z[0];
        z = {(k[22] * v - k[24] * o) + z[1], k[23] * v - k[25] * o};
        {
          float r = f.top * x;
          if (w != 0.0f) r = r + s.air[t] * w;
          m.air_lp[0] = q * r + p * m.air_lp[0];
          const float h = r - m.air_lp[0];
          m.air_lp[1] = q * h + p * m.air_lp[1];
          const float h2 = h - m.air_lp[1];
          float rr[2];
          for (std::size_t j = 0; j < 2; ++j) {
            const auto& c = m.air_reso_coef[j];
            auto& y = m.air_reso_y[j];
            rr[j] = (c[0] * h2 + c[1] * y[0]) + c[2] * y[1];
            y = {rr[j], y[0]};
          }
          o = o + (rr[0] + 0.7f * rr[1]);
        }
        float out = amp * o;
        const float fr = s.frication[t];
        if (f.parallel_on) {
          m.par_lp = m.par_lp + (fr - m.par_lp) * 0.55f;
          float pr[5];
          for (std::size_t j = 0; j < 5; ++j) {
            const float g = j < 4 ? f.par_gain[j] : f.low_gain;
            const auto fb = j < 4 ? f.par_feedback[j] : f.low_feedback;
            auto& y = m.par_y[j];
            pr[j] = (g * fr + fb[0] * y[0]) + fb[1] * y[1];
            y = {pr[j], y[0]};
          }
          const float sum = ((((pr[0] - pr[1]) + pr[2]) - pr[3]) + pr[4]) - f.bypass * m.par_lp;
          auto& sm = m.par_smooth;
          sm[0] = sm[0] + (sum - sm[0]) * 0.41f;
          for (std::size_t j = 1; j < 4; ++j) sm[j] = sm[j] + (sm[j - 1] - sm[j]) * 0.41f;
          out = out + ((sum - sm[3]) * mix + sm[3]);
        } else if (!f.silent) {
          out = out + fr;
        }
        left[t] = left[t] + f.pan[0] * out;
        right[t] = right[t] + f.pan[1] * out;
      }
      m.formant_coef = f.formants;
      m.pole_coef = f.nasal_pole;
      m.zero_coef = f.nasal_zero;
      m.air_eq_coef = f.air_eq;
      m.last_amp = f.amp;
    }
  }
};

// A singer whose steps mix every kind of step: gliding vowels, steps equal
// to the one before, steps where only the nasal pair or the equaliser moves,
// far jumps, the nasal zero and the parallel bank switching on and off, and a
// cascade coefficient held at -0.
void mixed_steps(Scene& s) {
  orvane_core::SplitMix64 rng(11);
  for (std::size_t j = 0; j < vs::kStepsPerBlock; ++j) {
    vs::ControlFrame f = vowel(rng, 0, j);
    if (j > 0) {
      const vs::ControlFrame& before = s.controls[j - 1];
      switch (j % 6) {
        case 1:
          f = before;
          break;
        case 3:
          f = before;
          f.nasal_zero[1] *= 0.97f;
          f.air_eq[0] = 1.05f + 0.01f * static_cast<float>(j % 4);
          f.nasal_on = static_cast<std::uint8_t>(j % 4 != 3);
          break;
        case 4:
          f.formants = before.formants;
          break;
        case 5:
          // Far jumps, where held + 16 x increment misses the target by a
          // rounding and the last frame must be put on it.
          {
            f.formants[0] = reso(j % 12 == 5 ? 300.0f : 760.0f, 90.0f);
            f.formants[1] = reso(j % 12 == 5 ? 2400.0f : 900.0f, 90.0f);
            const auto z = reso(j % 12 == 5 ? 1500.0f : 250.0f, 160.0f);
            f.nasal_zero = {1.0f / z[0], -z[1] / z[0], -z[2] / z[0]};
          }
          break;
        default:
          break;
      }
    }
    f.formants[4][2] = j < 20 ? -0.0f : f.formants[4][2];
    s.controls[j] = f;
  }
}

// The same with near-identity cascade resonators that jump from step to step,
// so that a coefficient off by a rounding shows in the output (a formant's
// small gain would hide it).
void exposed_steps(Scene& s) {
  mixed_steps(s);
  for (std::size_t j = 0; j < vs::kStepsPerBlock; ++j)
    for (std::size_t k = 0; k < 5; ++k) {
      const float a = (j + k) % 4 == 1 ? 0.35f : 0.9f + 0.013f * static_cast<float>(j % 5);
      s.controls[j].formants[k] = {a, j % 3 == 0 ? -0.07f : 0.05f, -0.02f * static_cast<float>(k + 1)};
      s.controls[j].nasal_pole = {j % 4 == 2 ? 0.0731f : 0.8517f, 0.1f, -0.05f};
      s.controls[j].nasal_zero = {j % 5 == 2 ? 0.0731f : 0.8517f, -0.1f, 0.05f};
    }
}

}  // namespace

// The single forms (the wavefront in AVX2 lanes and the scalar one) equal a
// frame-by-frame reference bit for bit, state for state, over stretches of
// every length that matters to the wavefront: shorter than its depth, one
// step and one frame more, whole blocks, and stretches that start and end
// inside the block; each case runs two calls so the second starts from the
// states the first left.
TEST(FormantBank, SingleFormsMatchTheReference) {
  struct Case {
    std::size_t first, mid, end;
  };
  const Case cases[] = {{0, 1, 2},       {0, 7, 14},     {0, 16, 33},    {0, 17, 40},       {3, 9, 16},
                        {0, 1024, 1024}, {40, 41, 1024}, {5, 600, 1019}, {1000, 1006, 1024}};
  for (const float w : {0.0f, 0.4f})
    for (const auto& c : cases)
      for (const int kind : {0, 1, 2}) {
        Scene ref(1, 5), scalar(1, 5), avx2(1, 5);
        for (Scene* scene : {&ref, &scalar, &avx2}) {
          if (kind == 1) mixed_steps(*scene);
          if (kind == 2) exposed_steps(*scene);
        }
        Reference r;
        r.m = ref.mouths[0];
        for (auto [a, b] : {std::pair{c.first, c.mid}, std::pair{c.mid, c.end}}) {
          if (a == b) continue;
          r.run(ref, a, b, w, ref.left, ref.right);
          vs::mouth_one_scalar(scalar.mouths[0], scalar.call(0, a, b, w));
          if (orvane_core::has_avx2()) vs::mouth_one_avx2(avx2.mouths[0], avx2.call(0, a, b, w));
        }
        const auto what = ::testing::Message() << "air " << w << " stretch " << c.first << ".." << c.mid << ".."
                                               << c.end << " kind " << kind;
        EXPECT_TRUE(same_bits(ref.left, scalar.left)) << what;
        EXPECT_TRUE(same_bits(ref.right, scalar.right)) << what;
        EXPECT_EQ(std::memcmp(&r.m, &scalar.mouths[0], sizeof(vs::MouthState)), 0) << what;
        if (!orvane_core::has_avx2()) continue;
        EXPECT_TRUE(same_bits(ref.left, avx2.left)) << what;
        EXPECT_TRUE(same_bits(ref.right, avx2.right)) << what;
        EXPECT_EQ(std::memcmp(&r.m, &avx2.mouths[0], sizeof(vs::MouthState)), 0) << what;
      }
}

// Groups in eight lanes equal single passes bit for bit, state for state, over
// stretches whose steps end anywhere (1 to 16 frames, starting mid-step), with
// the step flags mixed over the lanes, set in every lane and clear in every
// lane, with every kind of step of `mixed_steps` in each lane, and with fresh
// singers beside ones that have sung before.
TEST(FormantBank, LaneGroupsMatchSinglePassesOverAnyStretch) {
  const std::vector<std::vector<std::pair<std::size_t, std::size_t>>> stretches = {
      {{0, 3}, {3, 45}, {45, 1013}, {1013, 1024}}, {{0, 1024}}, {{7, 8}, {8, 30}, {30, 1001}}};
  for (const std::size_t singers : {std::size_t{8}, std::size_t{3}})
    for (const int kind : {0, 1, 2, 3, 4})
      for (const auto& calls : stretches) {
        Scene single(singers, 13), avx2(singers, 13), scalar(singers, 13);
        for (Scene* s : {&single, &avx2, &scalar}) {
          if (kind == 3) {
            // Every singer its own copy of the mixed steps, a little apart.
            Scene one(1, 13);
            mixed_steps(one);
            for (std::size_t g = 0; g < singers; ++g)
              for (std::size_t j = 0; j < vs::kStepsPerBlock; ++j) {
                vs::ControlFrame f = one.controls[j];
                for (auto& c : f.formants) c[1] *= 1.0f - 0.001f * static_cast<float>(g);
                f.pan = {0.9f - 0.1f * static_cast<float>(g), 0.2f + 0.05f * static_cast<float>(g)};
                s->controls[g * vs::kStepsPerBlock + j] = f;
              }
            continue;
          }
          for (auto& f : s->controls) {
            if (kind == 1) f.nasal_on = f.parallel_on = 1, f.silent = 0;
            if (kind == 2) f.nasal_on = f.parallel_on = 0;
          }
        }
        if (kind == 4)
          // Every other singer has sung a step already; the rest are fresh.
          for (Scene* s : {&single, &avx2, &scalar})
            for (std::size_t i = 0; i < singers; i += 2) vs::mouth_one(s->mouths[i], s->call(i, 0, 16, 0.5f));
        for (auto [first, end] : calls) {
          if (kind == 4) first = std::max<std::size_t>(first, 16);
          if (first >= end) continue;
          const float w = first % 2 == 0 ? 0.5f : 0.0f;
          for (std::size_t i = 0; i < singers; ++i) vs::mouth_one(single.mouths[i], single.call(i, first, end, w));
          std::vector<vs::MouthState*> ga, gs;
          for (std::size_t i = 0; i < singers; ++i) ga.push_back(&avx2.mouths[i]), gs.push_back(&scalar.mouths[i]);
          vs::mouths_scalar(gs, scalar.call(0, first, end, w));
          if (orvane_core::has_avx2()) vs::mouths_avx2(ga, avx2.call(0, first, end, w));
        }
        const auto what = ::testing::Message() << singers << " singers, kind " << kind << ", calls " << calls.size();
        EXPECT_TRUE(same_bits(single.left, scalar.left)) << what;
        EXPECT_TRUE(same_bits(single.right, scalar.right)) << what;
        if (!orvane_core::has_avx2()) continue;
        EXPECT_TRUE(same_bits(single.left, avx2.left)) << what;
        EXPECT_TRUE(same_bits(single.right, avx2.right)) << what;
        for (std::size_t i = 0; i < singers; ++i)
          EXPECT_EQ(std::memcmp(&single.mouths[i], &avx2.mouths[i], sizeof(vs::MouthState)), 0)
              << what << " singer " << i;
      }
}
