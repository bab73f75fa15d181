// Engine building: which engine a parameter set makes, the spec's dynamic
// range against a sound that carries the same value itself (rendered and
// compared bit for bit), the range failure, and the live app's piano presets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "frame/midi.hpp"
#include "frame/params.hpp"
#include "mix/offline.hpp"
#include "mix/selections.hpp"
#include "piano/engine/synth_engine.hpp"
#include "sound/engine_spec.hpp"
#include "voices/engine/voices_engine.hpp"

namespace oc = orvane_core;
using orvane::sound::EngineSpec;
using orvane::sound::Quality;

namespace {

constexpr double kRate = 48000.0;

oc::Params with(double engine, double dynamics = -1) {
  oc::Params p = *oc::params::preset("default");
  EXPECT_TRUE(p.set("engine", engine));
  if (dynamics >= 0) {
    EXPECT_TRUE(p.set("dynamics", dynamics));
  }
  return p;
}

// A soft and a loud note, so that the dynamic range shows.
std::vector<oc::midi::Event> two_notes() {
  return {{0.0, 0, oc::EventKind::note_on(60, 30)},
          {0.0, 0, oc::EventKind::note_on(67, 120)},
          {0.3, 0, oc::EventKind::note_off(60)},
          {0.3, 0, oc::EventKind::note_off(67)}};
}

oc::mix::Channels render(oc::Engine& engine) {
  return oc::mix::render_offline_timed(engine, two_notes(), kRate, 0.2, nullptr);
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

TEST(EngineSpec, TheEngineParameterChoosesTheInstrument) {
  const EngineSpec spec{1, 0, Quality::Draft};
  struct Case {
    double engine;
    bool voices;
  };
  for (const Case& c : {Case{0, false}, Case{0.49, false}, Case{0.5, true}, Case{1, true}}) {
    auto built = spec.build(with(c.engine), kRate);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(dynamic_cast<oc::voices::VoicesEngine*>(built->get()) != nullptr, c.voices) << c.engine;
    EXPECT_EQ(dynamic_cast<oc::piano::engine::SynthEngine*>(built->get()) != nullptr, !c.voices) << c.engine;
  }
}

TEST(EngineSpec, ItsDynamicsActAsTheSoundsOwn) {
  for (double engine : {0.0, 1.0}) {
    const oc::Params own = with(engine, 40);
    const oc::Params caller = own;
    const EngineSpec spec{3, 12, Quality::Draft};
    auto built = spec.build(caller, kRate);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(caller, own);  // the caller's set keeps its own value
    auto reference = EngineSpec{3, 0, Quality::Draft}.build(with(engine, 12), kRate);
    ASSERT_TRUE(reference);
    const auto a = render(**built);
    const auto b = render(**reference);
    ASSERT_GT(a.left.size(), 0u);
    EXPECT_TRUE(same_bits(a.left, b.left) && same_bits(a.right, b.right)) << "engine " << engine;
    // The voices read the range, so there the comparison is seen to mean
    // something: their own 40 dB sound differs.
    if (engine >= 0.5) {
      auto untouched = EngineSpec{3, 0, Quality::Draft}.build(own, kRate);
      ASSERT_TRUE(untouched);
      EXPECT_FALSE(same_bits(render(**untouched).left, a.left));
    }
  }
}

TEST(EngineSpec, DynamicsOutOfRangeBuildNothing) {
  for (double engine : {0.0, 1.0}) {
    const oc::Params p = with(engine);
    auto built = EngineSpec{1, 61, Quality::Draft}.build(p, kRate);
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error(), "parameter 'dynamics' = 61 out of range [0, 60]");
    EXPECT_EQ(p, with(engine));
  }
  // Not a number, or not above 0: the sound's own value.
  for (double none : {std::nan(""), 0.0, -5.0})
    EXPECT_TRUE(EngineSpec({1, none, Quality::Draft}).build(with(0), kRate));
}

TEST(PlayerPreset, TheSessionPlayerStartsInTheStudio) {
  namespace sel = oc::mix::selections;
  auto session = orvane::sound::player_preset("default");
  ASSERT_TRUE(session) << session.error();
  oc::Params want = *oc::params::preset("default");
  sel::space().apply(*sel::space().find("Studio"), want);
  EXPECT_EQ(*session, want);
  ASSERT_NE(sel::space().current(*session), nullptr);
  EXPECT_EQ(sel::space().current(*session)->name, "Studio");

  auto warm = orvane::sound::player_preset("warm_grand");
  ASSERT_TRUE(warm);
  EXPECT_EQ(*warm, *oc::params::preset("warm_grand"));

  auto nope = orvane::sound::player_preset("nope");
  ASSERT_FALSE(nope);
  EXPECT_EQ(nope.error(), "unknown preset 'nope' (see `cantiva-cli presets`)");
}
