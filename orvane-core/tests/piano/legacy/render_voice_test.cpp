// One note voice of the older renderer against closed forms, a direct
// evaluation of the strike noise, and the AVX2 loop against its scalar twin.
#include "piano/legacy/render_voice.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "base/convert.hpp"
#include "base/cpu.hpp"
#include "base/rng.hpp"
#include "piano/model/model.hpp"

namespace pr = orvane_core::piano::render;
namespace pm = orvane_core::piano::model;
using orvane_core::Partial;
using Seg = orvane_core::piano::sympathetic::DamperSegment;

namespace {

constexpr double kRate = 8000.0;
constexpr double kPi = std::numbers::pi;

pm::NoteSpec with_partials(std::vector<Partial> partials) {
  pm::NoteSpec s;
  s.partials = std::move(partials);
  return s;
}

// SplitMix64 written out from its published constants.
struct Draws {
  std::uint64_t state;
  double next() {
    state += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / 9007199254740992.0;
  }
};

}  // namespace

TEST(RenderVoice, ClosedForms) {
  const double f = 440.0, a = 0.5, ph = 0.3;
  struct Case {
    const char* what;
    pm::NoteSpec spec;
    std::vector<Seg> segments;
    std::size_t length;
    double (*want)(std::size_t i);  // the expected sample i
  };
  static const auto plain = [](std::size_t i) {
    return 0.5 * std::sin(2 * kPi * 440.0 / kRate * static_cast<double>(i) + 0.3);
  };
  const Case cases[] = {
      {"no partials: one sample of silence", with_partials({}), {{0, 1, false}}, 1, [](std::size_t) { return 0.0; }},
      {"an amplitude under 1e-6 adds nothing",
       with_partials({{f, 9e-7, 0.0, 0.0, 0.0}}),
       {{0, 1, false}},
       1,
       [](std::size_t) { return 0.0; }},
      {"no decay lasts to the end at full amplitude (attack and onset 0 leave it alone)",
       with_partials({{f, a, 0.0, 50.0, ph}}),
       {{0, 1, false}},
       8001,
       [](std::size_t i) { return i < 8000 ? plain(i) : 0.0; }},
      {"the damper falling changes the decay and not the phase",
       with_partials({{f, a, 1.0, 20.0, ph}}),
       {{0, 0.5, false}, {0.5, 2, true}},
       0,  // from the end time below
       [](std::size_t i) {
         const double k = static_cast<double>(i), h = 4000.0;
         const double env = i < 4000 ? std::exp(-k / kRate) : std::exp(-h / kRate) * std::exp(-21.0 * (k - h) / kRate);
         return env * plain(i);
       }},
  };
  for (const Case& c : cases) {
    const auto got = pr::render_voice(c.spec, c.segments, kRate, 1);
    std::size_t length = c.length;
    if (length == 0) {
      // ln 0.5 - 0.5 leaves (13.8155 + ln 0.5 - 0.5) to fall at 21/s.
      const double end = 0.5 + (std::log(0.5) - 0.5 + 13.815510557964274) / 21.0;
      EXPECT_DOUBLE_EQ(pr::partial_end(c.spec.partials[0], c.segments), end);
      length = orvane_core::ceiling_count(end * kRate) + 1;
    }
    ASSERT_EQ(got.size(), length) << c.what;
    // The sample at the last partial's end is the one past its last.
    for (std::size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(got[i], i + 1 == got.size() ? 0.0 : c.want(i), 2e-7) << c.what << " sample " << i;
  }
}

TEST(RenderVoice, AQuietPartialChangesNothing) {
  const Partial loud{440.0, 0.5, 2.0, 0.0, 0.1}, quiet{550.0, 9.9e-7, 0.0, 0.0, 0.2};
  const std::vector<Seg> segments = {{0, 1, false}};
  EXPECT_EQ(pr::render_voice(with_partials({loud, quiet}), segments, kRate, 1),
            pr::render_voice(with_partials({loud}), segments, kRate, 1));
}

// The sympathetic rings build up from silence as a pair, one of negative
// amplitude: it ends where its magnitude reaches the floor, not at the end
// of its segments.
TEST(RenderVoice, ANegativeAmplitudeEndsByItsMagnitude) {
  const Partial up{300.0, 0.01, 8.0, 0.0, 0.4}, down{300.0, -0.01, 8.0, 0.0, 0.4};
  const std::vector<Seg> segments = {{0, 60, false}};
  EXPECT_DOUBLE_EQ(pr::partial_end(down, segments), (std::log(0.01) + 13.815510557964274) / 8.0);
  const auto a = pr::render_voice(with_partials({up}), segments, kRate, 1);
  const auto b = pr::render_voice(with_partials({down}), segments, kRate, 1);
  ASSERT_EQ(a.size(), b.size());
  ASSERT_LT(a.size(), 2u * 8000u);
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], -b[i]) << i;
}

TEST(RenderVoice, AttackOnsetAndResidual) {
  pm::NoteSpec s = with_partials({{100.0, 0.25, 0.0, 0.0, kPi / 2}});  // a slow cosine of 0.25
  s.fade_in = 0.01;                                                    // 80 samples
  const auto base = pr::render_voice(with_partials(s.partials), {{{0, 1, false}}}, kRate, 1);
  const auto faded = pr::render_voice(s, {{{0, 1, false}}}, kRate, 1);
  ASSERT_EQ(faded.size(), base.size());
  for (int i = 0; i < 200; ++i) {
    const double g = i < 80 ? 0.5 - 0.5 * std::cos(kPi * i / 80.0) : 1.0;
    EXPECT_NEAR(faded[i], base[i] * g, 1e-7) << i;
  }
  s.fade_in = 0.0;
  s.onset = 0.002;  // 7 time constants: 112 samples
  const auto onset = pr::render_voice(s, {{{0, 1, false}}}, kRate, 1);
  for (int i = 0; i < 200; ++i) {
    const double g = i < 112 ? 1.0 - std::exp(-(i / (kRate * 0.002))) : 1.0;
    EXPECT_NEAR(onset[i], base[i] * g, 1e-7) << i;
  }
  s.onset = 0.0;
  s.residual_left = std::vector<float>(20000, 0.125f);
  const auto longer = pr::render_voice(s, {{{0, 1, false}}}, kRate, 1);
  ASSERT_EQ(longer.size(), 20000u);
  EXPECT_FLOAT_EQ(longer[10], base[10] + 0.125f);
  EXPECT_EQ(longer[9000], 0.125f);
  // A residual without partials: the one silent sample and the residual.
  auto bare = with_partials({});
  bare.residual_left = std::vector<float>{0.5f, -0.25f, 0.125f};
  EXPECT_EQ(pr::render_voice(bare, {{{0, 1, false}}}, kRate, 1), (std::vector<float>{0.5f, -0.25f, 0.125f}));
}

TEST(RenderVoice, StrikeNoiseIsTheBandPassOfTheSeededDraws) {
  pm::NoteSpec s;
  s.partials = {{1.0, 1.0, 0.0, 0.0, 0.0}};  // sin(~0): keeps the voice one second long and near silent
  s.partials[0].phase = 0.0;
  s.partials[0].amp = 1e-3;
  s.noise = 0.2;
  s.noise_hz = 1500.0;
  s.noise_time = 0.01;  // 640 samples
  s.fade_in = 0.001;
  s.onset = 0.0005;
  const std::uint64_t seed = 1234567;
  const auto without = [&] {
    auto q = s;
    q.noise.reset();
    return pr::render_voice(q, {{{0, 1, false}}}, kRate, seed);
  }();
  const auto got = pr::render_voice(s, {{{0, 1, false}}}, kRate, seed);
  ASSERT_EQ(got.size(), without.size());
  Draws rng{seed ^ 0x9e3779b9d830bccbULL};
  const double w0 = 2 * kPi * 1500.0 / kRate, alpha = std::sin(w0) / 1.8, a0 = 1 + alpha;
  const double fade = std::max(std::max(0.7 * 0.0005 + 0.6 * 0.001, 0.0004) * kRate, 1.0);
  std::vector<double> x, y;
  for (std::size_t i = 0; i < got.size(); ++i) {
    double want = 0.0;
    if (i < 640) {
      x.push_back(2 * rng.next() - 1);
      const auto at = [](const std::vector<double>& v, std::size_t back) {
        return v.size() > back ? v[v.size() - 1 - back] : 0.0;
      };
      const double yi = alpha / a0 * at(x, 0) - alpha / a0 * at(x, 2) + 2 * std::cos(w0) / a0 * at(y, 0) -
                        (1 - alpha) / a0 * at(y, 1);
      y.push_back(yi);
      const double t = static_cast<double>(i);
      want = std::exp(-(t / (kRate * 0.01))) * std::min(t / fade, 1.0) * 0.2 * yi;
    }
    ASSERT_NEAR(got[i] - without[i], want, 1e-7) << i;
  }
}

TEST(RenderVoice, LanesGiveTheScalarSamplesToTheBit) {
  if (!orvane_core::has_avx2()) GTEST_SKIP() << "no AVX2 here";
  orvane_core::SplitMix64 rng(99);
  const auto u = [&] { return rng.uniform(); };
  // Partial counts that fill no register, one register, one group, a group and one, many groups.
  // Partial counts that fill no register, one register, one group, a group
  // and one, many groups; ends scattered (lanes stop inside blocks) or all
  // past the buffer (every lane sounds through whole blocks).
  for (const bool scattered : {true, false}) {
    for (const std::size_t count : {1u, 3u, 4u, 5u, 12u, 13u, 29u, 100u}) {
      std::vector<pr::Rotor> rotors(count);
      for (auto& r : rotors) {
        const double w = 2 * kPi * (20.0 + 4000.0 * u()) / kRate, a = u();
        const auto end = scattered ? static_cast<std::uint64_t>(9000 * u()) : std::uint64_t{20000};
        r = {std::cos(w),
             std::sin(w),
             a * std::cos(6 * u()),
             a * std::sin(6 * u()),
             std::exp(-3 * u() / kRate),
             std::exp(-40 * u() / kRate),
             end};
      }
      // Spans with odd lengths, an empty one and one past the buffer.
      const std::vector<pr::SampleSpan> spans = {
          {0, 1001, false}, {1001, 1001, true}, {1001, 4003, true}, {4003, 7777, false}, {7777, 20000, true}};
      std::vector<double> a(8501, 0.0), b(8501, 0.0);
      pr::partials_scalar(a, rotors, spans);
      pr::partials_avx2(b, rotors, spans);
      for (std::size_t i = 0; i < a.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint64_t>(a[i]), std::bit_cast<std::uint64_t>(b[i]))
            << count << " partials, sample " << i << (scattered ? ", scattered ends" : "");
    }
  }
  // A real Final note through both tables.
  const pm::Model model(orvane_core::Params{}, 48000.0, 3);
  const auto spec = model.note(60, 100, false, {160, 3, 1}, 17);
  ASSERT_GT(spec.partials.size(), 100u);
  const std::vector<Seg> segments = {{0, 0.8, false}, {0.8, 3.0, true}};
  EXPECT_EQ(pr::render_voice(spec, segments, 48000.0, 17, pr::kVoiceScalar),
            pr::render_voice(spec, segments, 48000.0, 17, pr::kVoiceAvx2));
}
