// Comparing the edited sound with a preset in the live App on a silent
// player with real Draft builds: the knobs found to differ panel by panel,
// the count said, knobs moved between the two sounds, the sound heard
// switched, and the compared sound's slot 4 as the render thread's mix
// holds it, read back by a closure there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "band_rig.hpp"
#include "live/preset_ids.hpp"
#include "mix/layers.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::live::App;
using orvane::live::Compare;
using orvane::test::BandTest;
using orvane::test::mix_slots;
using orvane::test::on_mix;
using orvane_core::Params;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Rewinding goes back to the start and also lets a stream that was just written be read. The
// character stays an int until it is compared with EOF, so a 0xFF byte does not end the text
// early.
std::string read_stream(std::FILE* f) {
  std::rewind(f);
  std::string s;
  for (int c = std::fgetc(f); c != EOF; c = std::fgetc(f)) s.push_back(static_cast<char>(c));
  return s;
}

class Comparing : public BandTest {
 protected:
  std::string tenor() const { return *orvane::live::list_preset_id("set:Smooth Tenor"); }
  std::string mezzo() const { return *orvane::live::list_preset_id("set:Husky Mezzo"); }
  // Writes the text as a user preset, valid or not, and returns the id under which the app opens
  // it.
  std::string file_id(const std::string& name, const std::string& text) {
    const auto path = dir_ / "user" / "presets" / (name + ".json");
    orvane::test::write_all(path, text);
    return "file:" + path.string();
  }
  bool settled() { return settle(); }
};

TEST_F(Comparing, WhatDiffersIsListedPanelByPanelAndCounted) {
  auto& a = app();
  ASSERT_EQ(a.preset_name, "Smooth Tenor");
  // A copy of the untouched sound. Every case starts from it again, so no case sees the knobs of
  // the one before.
  const Params tenor_sound = a.params;
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, double>> set;  // on the edited sound
    // Pairs of panel and knob in panel order, not in the order the knobs were set: voice_air is
    // set first below and still comes after voice_breath.
    Pairs differing;
    // True when a knob differs that is on none of the panels looked at. Such a knob is missing
    // from the list but still counts, so hardness alone gives an empty list and "1 slider
    // differs".
    bool other;
    const char* said;
  };
  const Case cases[] = {
      {"the same sound", {}, {}, false, "Comparing with Smooth Tenor: 0 sliders differ. Tab switches between the two."},
      {"a piano knob on no voice panel",
       {{"hardness", 0.9}},
       {},
       true,
       "Comparing with Smooth Tenor: 1 slider differs. Tab switches between the two."},
      {"two knobs on one panel",
       {{"voice_air", 1.0}, {"voice_breath", 0.5}},
       {{"Tone", "voice_breath"}, {"Tone", "voice_air"}},
       false,
       "Comparing with Smooth Tenor: 2 sliders differ. Tab switches between the two."},
      {"a tiny difference and the reverb's alias",
       {{"voice_air", tenor_sound.get("voice_air") + 1e-10}, {"reverb_amount", 0.61}},
       {{"Reverb & output", "reverb_amount"}},
       false,
       "Comparing with Smooth Tenor: 1 slider differs. Tab switches between the two."},
  };
  for (const auto& c : cases) {
    a.params = tenor_sound;
    for (const auto& [knob, value] : c.set) ASSERT_TRUE(a.params.set(knob, value)) << knob;
    // The comparison from the case before is still open, and this call replaces it.
    a.start_compare(tenor());
    ASSERT_TRUE(a.compare) << c.what;
    EXPECT_EQ(a.compare->differing, c.differing) << c.what;
    EXPECT_EQ(a.compare->other_differ, c.other) << c.what;
    EXPECT_EQ(a.status, c.said) << c.what;
    EXPECT_EQ(a.compare->mine, a.params) << c.what;
    EXPECT_EQ(a.compare->mine_name, "Smooth Tenor") << c.what;
    EXPECT_FALSE(a.compare->layered) << c.what;
    EXPECT_TRUE(a.dialog && std::holds_alternative<orvane::live::Comparison>(*a.dialog)) << c.what;
  }
  // A curve differs exactly, and a NaN bar always.
  Params with_curve = tenor_sound;
  ASSERT_TRUE(with_curve.set_curve("hardness", {0.1, 0, 0, 0, 0, 0, 0, 0}));
  // The knob's own value is the same in both sounds; the one bar of 0.1 makes the difference.
  EXPECT_TRUE(Compare::differs("hardness", with_curve, tenor_sound));
  EXPECT_FALSE(Compare::differs("hardness", with_curve, with_curve));
  Params nan_bar = with_curve;
  nan_bar.curves.front().bars[3] = std::nan("");
  // The same sound on both sides: a NaN is not equal even to itself, so the bar counts as
  // different.
  EXPECT_TRUE(Compare::differs("hardness", nan_bar, nan_bar));
  ASSERT_TRUE(with_curve.set("reverb_size", 0.3));
  // Asked under another name: room_size stands for reverb_size, as room does for reverb_amount
  // below, and a difference shows under either.
  EXPECT_TRUE(Compare::differs("room_size", with_curve, tenor_sound));
  EXPECT_TRUE(Compare::differs("room", nan_bar, [&] {
    Params p = nan_bar;
    (void)p.set("reverb_amount", 0.0);
    return p;
  }()));
}

TEST_F(Comparing, APianoAgainstAVoiceLooksAtBothInstrumentsPanels) {
  auto& a = app();
  // The piano is ours and the tenor theirs: slot 4 builds a voice (a piano
  // build allocates through oneTBB's allocator, whose hand-overs between
  // threads the thread sanitizer cannot see).
  a.params = Params{};
  a.start_compare(tenor());
  ASSERT_TRUE(a.compare);
  const auto looked = Compare::panels(a.compare->mine, a.compare->theirs);
  // The piano's 11 panels come first, at 0 to 10, and the voice's start at index 11, which makes
  // ten more. Two sounds of one kind look at that kind's panels only.
  ASSERT_EQ(looked.size(), 21u);
  EXPECT_EQ(looked.front().name, "Build");
  EXPECT_EQ(looked[11].name, "Voice");
  EXPECT_EQ(looked.back().name, "Section");
  EXPECT_EQ(Compare::panels(a.compare->theirs, a.compare->theirs).size(), orvane::live::groups(true).size());
  EXPECT_EQ(Compare::panels(Params{}, Params{}).size(), 11u);
  // Every panel a differing knob names is one of those, in their order.
  std::size_t at = 0;
  // The position only ever moves forward. Knobs on the same panel leave it where it is, and a
  // panel out of order or unknown runs it past the end and fails.
  for (const auto& [panel, knob] : a.compare->differing) {
    while (at < looked.size() && looked[at].name != panel) ++at;
    EXPECT_LT(at, looked.size()) << panel << " " << knob;
  }
  // With an empty list the loop above would have checked nothing.
  EXPECT_FALSE(a.compare->differing.empty());
}

TEST_F(Comparing, AReadErrorSaysSoAndKeepsTheOpenComparison) {
  auto& a = app();
  a.start_compare(mezzo());
  ASSERT_TRUE(a.compare);
  const auto bad = file_id("Damaged", "this is not JSON");
  // Catches what is written for the log apart from the status line. The file goes away by itself
  // when it is closed.
  std::FILE* err = std::tmpfile();
  ASSERT_NE(err, nullptr);
  a.start_compare(bad, err);
  const std::string said = read_stream(err);
  std::fclose(err);
  EXPECT_EQ(
      a.status,
      "Can't open the preset \u201cDamaged\u201d: the file is damaged or was made by another version of Cantiva.");
  EXPECT_TRUE(said.starts_with("preset Damaged: ")) << said;
  ASSERT_TRUE(a.compare);
  // The preset is read before the open comparison is given up, so a failure leaves the earlier one
  // in place.
  EXPECT_EQ(a.compare->name, "Husky Mezzo");
}

TEST_F(Comparing, SettingAKnobBetweenTheTwoSoundsWithItsCurve) {
  auto& a = app();
  ASSERT_TRUE(settled());
  const orvane_core::params::Bars bars{0.2, 0.1, 0, 0, 0, 0, 0, -0.1};
  // Set before the comparison starts, because the comparison keeps its own copy of the edited
  // sound, and that copy must hold the curve.
  ASSERT_TRUE(a.params.set_curve("hardness", bars));
  a.start_compare(mezzo());
  ASSERT_TRUE(a.compare);
  // Refers into the open comparison, so it must not be used once end_compare has run.
  const auto& c = *a.compare;
  const std::size_t undo_before = a.undo.size();
  struct Case {
    const char* knob;
    double x;
  };
  // 0 is the edited sound and 1 the compared one. Positions outside are held to the nearer end:
  // -0.5 acts as 0 and 2.0 as 1.
  for (const Case k : {Case{"voice_type", -0.5}, Case{"voice_type", 2.0}, Case{"hardness", 1.5}, Case{"hardness", -3.0},
                       Case{"hardness", 0.5}, Case{"voice_breath", 0.5}}) {
    // Cleared each time, so that the time found below was set by this very move.
    a.rebuild_at.reset();
    a.compare_set(k.knob, k.x);
    const double m = c.mine.get(k.knob);
    const double t = c.theirs.get(k.knob);
    if (k.x <= 0.0 || k.x >= 1.0) {
      EXPECT_EQ(a.params.get(k.knob), k.x >= 1.0 ? t : m) << k.knob << " " << k.x;
      EXPECT_EQ(a.rebuild_at, clock->now() + 250ms) << k.knob;
    } else {
      // Between the ends as the knob sets it, to its step.
      const auto& row = orvane_core::params::registry()[*Params::index(k.knob)];
      // A knob moves in steps, so the middle is met only to within a thousandth of its range.
      EXPECT_NEAR(a.params.get(k.knob), (m + t) / 2.0, (row.max - row.min) / 1000.0) << k.knob;
    }
    if (std::string_view(k.knob) == "hardness") {
      const auto curve = a.params.curve("hardness");
      if (k.x >= 1.0) {
        EXPECT_EQ(curve, c.theirs.curve("hardness"));  // the mezzo has none
      } else if (k.x <= 0.0) {
        EXPECT_EQ(curve, bars);
      } else {
        ASSERT_TRUE(curve);
        // The compared sound has no curve, which counts as all bars at 0. Halfway, each bar is
        // half of ours: 0.2 becomes 0.1 and -0.1 becomes -0.05.
        for (std::size_t i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ((*curve)[i], bars[i] * 0.5) << i;
      }
    }
  }
  // Six moves on three knobs make one undo step, so a single undo takes back everything taken from
  // the other sound.
  EXPECT_EQ(a.undo.size(), undo_before + 1);
  EXPECT_TRUE(c.taken);
  a.end_compare();
  EXPECT_EQ(a.status, "The sliders taken from Husky Mezzo are kept. Undo takes them back.");
  EXPECT_FALSE(a.compare);
  EXPECT_FALSE(a.dialog);
  // Nothing open: both do nothing.
  a.status = "kept";
  a.compare_set("voice_type", 1.0);
  a.compare_hear(true);
  a.end_compare();
  EXPECT_EQ(a.status, "kept");
  EXPECT_EQ(a.undo.size(), undo_before + 1);
}

TEST_F(Comparing, TabSwitchesTheSoundHeardInTheMixAndEndingRetiresSlotFour) {
  auto& a = app();
  // With two slots on, switching has to silence the whole band and not just the edited slot.
  a.toggle_layer(1);
  ASSERT_TRUE(settled());
  a.start_compare(mezzo());
  ASSERT_TRUE(settled());
  auto mix = mix_slots(a);
  ASSERT_TRUE(mix[4].engine);
  EXPECT_TRUE(mix[4].silenced);
  EXPECT_FALSE(mix[0].silenced || mix[1].silenced);

  a.compare_hear(true);
  EXPECT_EQ(a.status, "Hearing Husky Mezzo. Tab goes back to yours.");
  mix = mix_slots(a);
  EXPECT_TRUE(mix[0].silenced && mix[1].silenced);
  EXPECT_FALSE(mix[4].silenced);
  // A second comparison keeps theirs heard, also for its new build.
  a.start_compare(tenor());
  // The side that is heard carries over from the comparison being replaced, so the new engine
  // lands audible while the band stays silenced.
  EXPECT_TRUE(a.compare->hearing_theirs);
  ASSERT_TRUE(settled());
  mix = mix_slots(a);
  EXPECT_TRUE(mix[0].silenced && mix[1].silenced);
  EXPECT_FALSE(mix[4].silenced);

  a.compare_hear(false);
  EXPECT_EQ(a.status, "Hearing yours. Tab switches to Smooth Tenor.");
  mix = mix_slots(a);
  EXPECT_FALSE(mix[0].silenced || mix[1].silenced);
  EXPECT_TRUE(mix[4].silenced);

  // The first comparison's engine has rung out; a note held on every layer
  // keeps the compared sound ringing once it is let go.
  ASSERT_TRUE(orvane::test::tick_until(
      a, [&] { return on_mix(a, [](orvane_core::mix::LayerMix& m) { return m.ringing(); }) == 0; }, 10'000ms));
  on_mix(a, [](orvane_core::mix::LayerMix& m) {
    m.event(0, orvane_core::EventKind::note_on(60, 100));
    return 0;
  });
  a.end_compare();
  EXPECT_EQ(a.status, "The comparison with Smooth Tenor is closed.");
  // Both values are read in one closure, so they describe the same moment. The slot is already
  // empty while the one engine let go of still rings with its held note. The wait for 0 above
  // makes sure that the 1 cannot come from the first comparison.
  const auto [has4, ringing_after] = on_mix(
      a, [](orvane_core::mix::LayerMix& m) { return std::pair<bool, std::size_t>(m.has_layer(4), m.ringing()); });
  EXPECT_FALSE(has4);
  EXPECT_EQ(ringing_after, 1u);
  mix = mix_slots(a);
  EXPECT_FALSE(mix[0].silenced || mix[1].silenced);
}

TEST_F(Comparing, ABuildOfTheComparedSoundThatLandsAfterTheEndIsDropped) {
  auto& a = app();
  ASSERT_TRUE(settled());
  a.start_compare(mezzo());
  // Makes sure that the build is still pending when the comparison ends, which is the case under
  // test.
  ASSERT_FALSE(a.builds.empty());
  a.end_compare();
  ASSERT_TRUE(settled());
  EXPECT_FALSE(on_mix(a, [](orvane_core::mix::LayerMix& m) { return m.has_layer(4); }));
}

}  // namespace
