// Knob randomising: the caps from the shipped presets, the draws and steps
// against values worked out by hand, which knobs move, and the rules that
// keep a sound near itself at small amounts; the cutting of a take's
// windows for the ear.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "frame/params.hpp"
#include "live/sound_knobs.hpp"
#include "mix/selections.hpp"
#include "sound/built_ins.hpp"
#include "sound/preset_json.hpp"
#include "sound/vary.hpp"

namespace oc = orvane_core;
namespace vary = orvane::sound::vary;

namespace {

oc::Params piano() { return *oc::params::preset("default"); }

oc::Params varied(oc::Params p, std::uint64_t seed, std::uint8_t amount) {
  vary::apply(p, seed, amount);
  return p;
}

std::set<std::string> moved(const oc::Params& a, const oc::Params& b) {
  std::set<std::string> out;
  for (std::size_t i = 0; i < oc::params::kParamCount; ++i)
    if (a.values[i] != b.values[i]) out.emplace(oc::params::registry()[i].name);
  return out;
}

std::set<std::string> knobs(bool singing) {
  std::set<std::string> out;
  for (auto k : orvane::live::sound_knobs(singing)) out.emplace(k);
  return out;
}

}  // namespace

TEST(Vary, CapsFromTheShippedPresets) {
  const auto& caps = vary::caps();
  EXPECT_EQ(caps.size(), 96u);
  struct Case {
    const char* knob;
    double lo, hi;
  };
  for (const Case& c :
       {Case{"size", 0.85, 1.15}, Case{"bell", 0.2, 0.8}, Case{"sustain", 0.3, 0.67}, Case{"voice_style", 0, 3.4}}) {
    ASSERT_TRUE(caps.contains(c.knob)) << c.knob;
    EXPECT_NEAR(caps.at(c.knob).first, c.lo, 1e-12) << c.knob;
    EXPECT_NEAR(caps.at(c.knob).second, c.hi, 1e-12) << c.knob;
  }
  for (const auto& [knob, bounds] : caps) {
    const auto [lo, hi] = vary::roll_range(knob);
    EXPECT_LE(lo, bounds.first) << knob;
    EXPECT_LE(bounds.first, bounds.second) << knob;
    EXPECT_LE(bounds.second, hi) << knob;
  }
  EXPECT_EQ(vary::roll_range("sustain"), (vary::Bounds{0.3, 2.5}));
  EXPECT_EQ(vary::roll_range("gain"), (vary::Bounds{-40, 12}));
}

TEST(Vary, DrawsAndStepsAsWorkedOut) {
  EXPECT_NEAR(vary::knob_normal("size", 1), 0.3171516080898442, 1e-12);
  struct Case {
    std::uint8_t amount;
    const char* knob;
    double want;
  };
  for (const Case& c : {Case{40, "size", 1.0475727412134765}, Case{100, "size", 1.2378637060673832},
                        Case{200, "size", 1.2378637060673832}, Case{100, "sustain", 0.5769014385818473}})
    EXPECT_NEAR(varied(piano(), 1, c.amount).get(c.knob), c.want, 1e-12) << c.knob << " at " << int{c.amount};
  // At the top of its caps the same step is reflected back down.
  oc::Params top = piano();
  ASSERT_TRUE(top.set("size", 1.15));
  EXPECT_NEAR(varied(top, 1, 40).get("size"), 1.15 - 0.0475727412134765, 1e-12);
}

TEST(Vary, OnlyTheSoundKnobsOfTheSoundsEngineMove) {
  const oc::Params p = piano();
  EXPECT_EQ(varied(p, 7, 0), p);
  for (const std::uint8_t amount : {std::uint8_t{1}, std::uint8_t{40}, std::uint8_t{100}}) {
    const auto changed = moved(p, varied(p, 7, amount));
    for (const auto& name : changed) EXPECT_TRUE(knobs(false).contains(name)) << name;
    EXPECT_GT(changed.size(), 30u) << int{amount};
  }
  const auto* tenor = orvane::sound::built_in_named("Smooth Tenor");
  const auto singer = orvane::sound::preset_layers(tenor->file, tenor->name, "default")->layers[0].params;
  const auto changed = moved(singer, varied(singer, 7, 100));
  for (const auto& name : changed) EXPECT_TRUE(knobs(true).contains(name)) << name;
  EXPECT_GT(changed.size(), 40u);
  for (const char* never : {"voice_mono", "voice_singers", "tuning", "eq_1k", "mic_side", "reverb_amount"})
    EXPECT_FALSE(changed.contains(never)) << never;
  // The same three inputs, the same sound.
  EXPECT_EQ(varied(singer, 99, 63), varied(singer, 99, 63));
}

TEST(Vary, SmallAmountsStayWithinTheCapsAndACurrentValueOutsideThem) {
  const auto& caps = vary::caps();
  oc::Params p = piano();
  ASSERT_TRUE(p.set("hardness", 0.95));  // above its caps
  for (std::uint64_t seed = 1; seed <= 50; ++seed) {
    const oc::Params out = varied(p, seed, 40);
    for (const auto knob : orvane::live::sound_knobs(false)) {
      const auto [cmin, cmax] = caps.find(knob)->second;
      const double cur = p.get(knob), now = out.get(knob);
      EXPECT_GE(now, std::min(cmin, cur)) << knob << " seed " << seed;
      EXPECT_LE(now, std::max(cmax, cur)) << knob << " seed " << seed;
    }
  }
  // A sustain of 0 lies below the roll range; its step comes out as no
  // number, which the parameter set refuses, so it stays 0.
  ASSERT_TRUE(p.set("sustain", 0));
  for (const std::uint8_t amount : {std::uint8_t{10}, std::uint8_t{100}})
    EXPECT_EQ(varied(p, 3, amount).get("sustain"), 0.0);
}

// A take's windows cut at trunc(seconds * 48000), each bound kept to its own
// channel's length, measured and joined in window order: the same frames as
// the ear gives for the cut pieces themselves.
TEST(Vary, SliceBandsCutsTheWindowsAndJoinsThem) {
  std::vector<float> left(96000), right(90000);
  for (std::size_t i = 0; i < left.size(); ++i)
    left[i] =
        static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i)) * (1.0 + static_cast<double>(i) / 48000.0));
  for (std::size_t i = 0; i < right.size(); ++i)
    right[i] = static_cast<float>(0.2 * std::sin(0.031 * static_cast<double>(i)));
  const auto cut = [](const std::vector<float>& ch, std::size_t from, std::size_t to) {
    return std::span<const float>(ch).subspan(from, to - from);
  };
  const auto joined = [](std::initializer_list<std::vector<oc::ear::BandFrame>> parts) {
    std::vector<oc::ear::BandFrame> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  struct Case {
    const char* what;
    std::vector<vary::Window> windows;
    std::vector<oc::ear::BandFrame> expected;
  };
  const std::vector<Case> cases{
      {"two windows, the later first",
       {{1.0, 0.5}, {0.25, 0.5}},
       joined({oc::ear::bands(cut(left, 48000, 72000), cut(right, 48000, 72000)),
               oc::ear::bands(cut(left, 12000, 36000), cut(right, 12000, 36000))})},
      {"bounds truncated", {{0.10000001, 0.2}}, oc::ear::bands(cut(left, 4800, 14400), cut(right, 4800, 14400))},
      {"past the right channel's end",
       {{1.75, 1.0}},
       oc::ear::bands(cut(left, 84000, 96000), cut(right, 84000, 90000))},
      {"past both ends", {{3.0, 1.0}}, {}},
      {"none", {}, {}},
  };
  for (const Case& c : cases) {
    const auto got = vary::slice_bands(left, right, c.windows);
    EXPECT_EQ(got, c.expected) << c.what;
  }
  EXPECT_FALSE(cases[0].expected.empty());
  EXPECT_FALSE(cases[2].expected.empty());
}
