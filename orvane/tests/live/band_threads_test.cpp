// The band of four slots on a silent player with real Draft builds: the
// edited slot and its hand-over, on and off, solo and mute, the layer
// editor's routing, knob changes followed by added slots, the undo list, the
// band's one room, and the builds that land while the other slots sound on.
// What the player's mix holds is read back by a closure on its render
// thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include "band_rig.hpp"
#include "mix/selections.hpp"
#include "rooms/reverb.hpp"
#include "threads_named.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::live::App;
using orvane::live::LayerEdit;
using orvane::test::BandTest;
using orvane::test::mix_slots;
using orvane::test::on_mix;
using Kind = LayerEdit::Kind;

// The band's room as the mix holds it: (band mask, room slot).
std::pair<unsigned, unsigned> mix_room(App& app) {
  // The closure runs on the render thread and hands back plain numbers by value. Bit i of the mask
  // stands for slot i, so 0b1100 is C and D. The mask is 0 while fewer than two slots are on, and
  // some tests then compare only the first number.
  return on_mix(app, [](orvane_core::mix::LayerMix& mix) {
    return std::pair<unsigned, unsigned>(mix.band_slots(), static_cast<unsigned>(mix.room_slot()));
  });
}

class Band : public BandTest {
 protected:
  // Turns the slot on and waits for its engine.
  void turn_on(std::size_t slot) {
    // toggle_layer would turn a slot off that is already on, so this is checked first. A failed
    // ASSERT here returns from this helper only: the test that called it runs on, with the failure
    // recorded.
    ASSERT_FALSE(app().on[slot]);
    app().toggle_layer(slot);
    ASSERT_TRUE(settle());
  }
};

// The fixture starts with slot A on and edited. Giving way to a slot with equal sound and routing
// needs no new engine: the mix passes the one it has along, which the test follows by its identity
// in `which`.
TEST_F(Band, HandingOverToAnEqualSlotMovesTheEngineWithoutABuild) {
  auto& a = app();
  const auto first = mix_slots(a);
  ASSERT_TRUE(first[0].engine);
  // A running count, so tests compare it with an earlier reading and never with a fixed number.
  const auto started = a.builds_started;
  a.switch_slot(1);
  EXPECT_EQ(a.builds_started, started);
  EXPECT_TRUE(a.builds.empty());
  EXPECT_EQ(a.status, "Slot B.");
  EXPECT_EQ(a.on, (std::array<bool, 4>{false, true, false, false}));
  EXPECT_EQ(a.edited, 1u);
  const auto moved = mix_slots(a);
  EXPECT_FALSE(moved[0].engine);
  EXPECT_EQ(moved[1].which, first[0].which) << "the same engine, moved";
  EXPECT_FALSE(moved[1].silenced);

  // A muted slot takes the engine silenced and says so.
  a.solo_or_mute(2, false);
  // C was muted while it was still off. The mute has to be applied as the engine arrives, since no
  // later call here would silence it.
  a.switch_slot(2);
  EXPECT_EQ(a.builds_started, started);
  EXPECT_EQ(a.status, "Slot C (muted).");
  const auto muted = mix_slots(a);
  EXPECT_EQ(muted[2].which, first[0].which);
  EXPECT_TRUE(muted[2].silenced);
}

TEST_F(Band, HandingOverToADifferentSlotBuildsIt) {
  auto& a = app();
  const auto started = a.builds_started;
  // Only the routing differs and the sound stays equal, yet that is enough for the hand-over to
  // start a build. -6 is exact as a float, so the mix's copy can be compared with EXPECT_EQ below.
  a.routing[1].level_db = -6.0f;
  a.switch_slot(1);
  EXPECT_EQ(a.builds_started, started + 1);
  EXPECT_EQ(a.status, "Slot B.");
  ASSERT_TRUE(settle());
  const auto built = mix_slots(a);
  EXPECT_FALSE(built[0].engine) << "the slot that gave way is taken out once B's engine lands";
  ASSERT_TRUE(built[1].engine);
  EXPECT_EQ(built[1].routing.level_db, -6.0f);
}

// With A and C both on, switching changes which slot is edited and nothing else: no slot is turned
// on or off, no engine moves and no build starts.
TEST_F(Band, EditingAnotherSlotWhileTwoSoundSendsNothing) {
  auto& a = app();
  turn_on(2);
  const auto before = mix_slots(a);
  const auto started = a.builds_started;
  a.switch_slot(1);
  EXPECT_EQ(a.status, "Editing slot B. It is off: On in its box turns it on.");
  a.switch_slot(2);
  EXPECT_EQ(a.status, "Editing slot C.");
  EXPECT_EQ(a.builds_started, started);
  EXPECT_EQ(a.on, (std::array<bool, 4>{true, false, true, false}));
  const auto after = mix_slots(a);
  // Indexes 0 to 3 are the band's slots and 4 is the slot of the compared sound, so all five
  // entries have to stay as they were.
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(after[i].which, before[i].which) << i;
    EXPECT_EQ(after[i].silenced, before[i].silenced) << i;
  }
}

// The edited slot's undo list lives in a.undo, and the other slots' lists wait in slots[i].undo.
// Each change of the edited slot swaps them: B gets two steps, A one, and turning A off parks A's
// one step and brings B's two back.
TEST_F(Band, TurningOffTheEditedSlotHandsEditingToTheOneThatSounds) {
  auto& a = app();
  turn_on(1);
  // B's own undo list, then one step on A.
  a.switch_slot(1);
  a.push_undo();
  a.push_undo();
  a.switch_slot(0);
  a.push_undo();
  ASSERT_EQ(a.undo.size(), 1u);
  a.toggle_layer(0);
  EXPECT_EQ(a.edited, 1u);
  EXPECT_EQ(a.undo.size(), 2u) << "B's own undo steps came back with it";
  EXPECT_EQ(a.slots[0].undo.size(), 1u);
  EXPECT_EQ(a.status, "Slot A is off. Editing slot B, the one that sounds.");
  // Read without settling: taking A out needs no build, so the mix has already let its engine go.
  const auto after = mix_slots(a);
  EXPECT_FALSE(after[0].engine);
  EXPECT_TRUE(after[1].engine);
  // The last slot on stays on.
  a.toggle_layer(1);
  EXPECT_TRUE(a.on[1]);
  EXPECT_EQ(a.status, "Slot B is the only one sounding, so it stays on. Turn another on first.");
}

TEST_F(Band, TurningASlotOnNamesItAndWhatSounds) {
  auto& a = app();
  a.slots[3].name = "Bright Choir";
  a.status = "Opening.";
  a.toggle_layer(3);
  // The name in brackets is the slot's own, and the list after it is in slot order.
  EXPECT_EQ(a.status, "Slot D is on (Bright Choir). Sounding now: A + D.");
  // A landing build empties the status line unless this flag is set. Without it the message would
  // vanish as soon as D's engine arrived.
  EXPECT_TRUE(a.keep_status);
  ASSERT_TRUE(settle());
  EXPECT_EQ(a.status, "Slot D is on (Bright Choir). Sounding now: A + D.") << "kept while the build landed";
  EXPECT_FALSE(a.keep_status) << "cleared once no build is pending";
  EXPECT_TRUE(mix_slots(a)[3].engine);
}

TEST_F(Band, SoloAndMute) {
  auto& a = app();
  turn_on(1);
  struct Step {
    std::size_t slot;
    // True presses solo and false presses mute. Either press is a toggle, so the same step twice
    // undoes itself.
    bool solo;
    const char* status;
    std::array<bool, 4> silenced;  // of A and B as the mix holds them
  };
  // The steps build on each other, so their order matters. Near the end A and B are both muted;
  // A's solo then clears A's mute and leaves B's. Ending that solo still leaves only A heard,
  // because B is muted, and the checks after the loop start from that state.
  const Step steps[] = {
      // C is off: its solo is kept but changes nothing heard.
      {2, true, "Slot C is solo (it is off). Heard now: A + B.", {false, false}},
      {2, false, "Slot C is muted (it is off). Heard now: A + B.", {false, false}},
      {1, true, "Slot B is solo. Heard now: B.", {true, false}},
      {1, false, "Slot B is muted. Heard now: A.", {false, true}},
      {1, false, "Slot B is no longer muted. Heard now: A + B.", {false, false}},
      {0, false, "Slot A is muted. Heard now: B.", {true, false}},
      {1, false, "Slot B is muted. Heard now: nothing.", {true, true}},
      {0, true, "Slot A is solo. Heard now: A.", {false, true}},
      {0, true, "Slot A is no longer solo. Heard now: A.", {false, true}},
  };
  for (const auto& s : steps) {
    a.solo_or_mute(s.slot, s.solo);
    EXPECT_EQ(a.status, s.status);
    // Read right after the press, with no settling: solo and mute reach the mix without a build.
    const auto mix = mix_slots(a);
    EXPECT_EQ(mix[0].silenced, s.silenced[0]) << s.status;
    EXPECT_EQ(mix[1].silenced, s.silenced[1]) << s.status;
  }
  // Solo clears mute, mute clears solo.
  EXPECT_TRUE(a.muted[1]);
  // B is muted at this point, so each press has something to clear: solo takes the mute away, and
  // the mute then takes the solo away.
  a.solo_or_mute(1, true);
  EXPECT_TRUE(a.solo[1]);
  EXPECT_FALSE(a.muted[1]);
  a.solo_or_mute(1, false);
  EXPECT_FALSE(a.solo[1]);
  EXPECT_TRUE(a.muted[1]);
}

TEST_F(Band, TheLayerEditorsEdits) {
  auto& a = app();
  // No layer editor open: nothing.
  a.layer_edit({Kind::Level, 3});
  // The edit names no slot itself. It takes the slot from the open dialog, so without one there is
  // nothing to change.
  EXPECT_EQ(a.routing[0].level_db, 0.0f);
  a.dialog = orvane::live::Layers{0};
  struct Case {
    // The number is a zero-based channel for Channel, and a change added to the present value for
    // the others that use it: octaves, decibels, and delay in steps of 5 ms, so 3 gives 15 ms.
    LayerEdit edit;
    const char* status;
  };
  // Each case starts from the routing the one before left. The first channel picked out of "all"
  // stands alone, so 3 gives channel 4 only; later picks add or remove one. Removing the last one
  // gives all channels again and not silence: {2} without 2 is "all".
  const Case cases[] = {
      {{Kind::Channel, 3}, "Slot A listens to channel 4."},
      {{Kind::Channel, 3}, "Slot A listens to all channels."},
      {{Kind::Channel, 0}, "Slot A listens to channel 1."},
      {{Kind::Channel, 1}, "Slot A listens to channels 1,2."},
      {{Kind::Channel, 2}, "Slot A listens to channels 1-3."},
      {{Kind::Channel, 0}, "Slot A listens to channels 2,3."},
      {{Kind::Channel, 2}, "Slot A listens to channel 2."},
      {{Kind::Channel, 1}, "Slot A listens to all channels."},
      {{Kind::AllChannels, 0}, "Slot A listens to all channels."},
      {{Kind::Octave, 5}, "Slot A plays 3 octaves up."},
      {{Kind::Octave, -6}, "Slot A plays 3 octaves down."},
      {{Kind::Octave, 2}, "Slot A plays 1 octave down."},
      {{Kind::Octave, 1}, "Slot A plays at pitch."},
      {{Kind::Level, 20}, "Slot A is at +12 dB in the mix."},
      {{Kind::Level, -12}, "Slot A is at +0 dB in the mix."},
      {{Kind::Level, -100}, "Slot A is at -40 dB in the mix."},
      {{Kind::Level, 37}, "Slot A is at -3 dB in the mix."},
      {{Kind::Delay, 3}, "Slot A plays everything 15 ms later."},
      {{Kind::Delay, 100}, "Slot A plays everything 250 ms later."},
      {{Kind::Delay, -60}, "Slot A plays without delay."},
  };
  // Sums are held to their range before they are kept, so the next edit counts from the limit.
  // Octave: 0 + 5 is held at 3, then 3 - 6 = -3. Level: 0 + 20 is held at 12, 12 - 12 = 0, 0 - 100
  // is held at -40, and -40 + 37 = -3. Delay: 15 + 500 ms is held at 250, and 250 - 300 at 0.
  for (const auto& c : cases) {
    // Set again before each edit, because the edit before has cleared it. This way every kind of
    // edit is seen to clear it.
    a.layered = true;
    a.layer_edit(c.edit);
    EXPECT_EQ(a.status, c.status);
    EXPECT_FALSE(a.layered);
  }
  // The mix holds the end of the whole chain, which shows that the edits were sent on and not just
  // kept in the app.
  const auto mix = mix_slots(a);
  EXPECT_EQ(mix[0].routing.level_db, -3.0f);
  EXPECT_EQ(mix[0].routing.mask, 0xFFFF);
  EXPECT_EQ(mix[0].routing.delay_ms, 0.0f);
  // Out of all channels, index 9 leaves channel 10 alone, which is bit 9, 0x0200.
  a.layer_edit({Kind::Channel, 9});
  EXPECT_EQ(on_mix(a, [](orvane_core::mix::LayerMix& m) { return m.routing(0)->mask; }), 0x0200);
  // Toggle turns the editor's slot on or off; close closes the editor.
  a.dialog = orvane::live::Layers{2};
  // The slot toggled is the dialog's, C, though A is the one being edited.
  a.layer_edit({Kind::Toggle, 0});
  EXPECT_TRUE(a.on[2]);
  a.layer_edit({Kind::Close, 0});
  EXPECT_FALSE(a.dialog);
  ASSERT_TRUE(settle());
}

TEST_F(Band, TheUndoListKeepsFiftySteps) {
  auto& a = app();
  for (int i = 0; i < 51; ++i) {
    // The 51 values run from -30.0 to -5.0, one per undo step. The limit of 50 pushes out the
    // first, -30.0, so the list starts at -29.5. Halves are exact in binary, so the values can be
    // compared exactly.
    ASSERT_TRUE(a.params.set("gain", -30.0 + i * 0.5));
    a.push_undo();
  }
  ASSERT_EQ(a.undo.size(), 50u);
  EXPECT_EQ(a.undo.front().get("gain"), -29.5) << "the oldest went";
  EXPECT_EQ(a.undo.back().get("gain"), -5.0);
}

TEST_F(Band, AGainChangeFollowsIntoAddedSlotsAsALevelWithoutABuild) {
  auto& a = app();
  // Set before the slot is turned on, so that its engine is built with this gain. engine_gain then
  // remembers 2.0, and later changes are measured against it.
  ASSERT_TRUE(a.slots[1].sound.set("gain", 2.0));
  turn_on(1);
  ASSERT_EQ(a.engine_gain[1], 2.0);
  a.osc_added[1] = {true, 0x0002};
  a.osc_added[2] = {true, 0x0004};  // off: does not follow
  const auto started = a.builds_started;
  // A gain moves its followers by the difference and keeps their balance: -3 to -1 is +2, so B
  // goes from 2 to 4.
  a.copies_follow("gain", -3.0, -1.0);
  EXPECT_EQ(a.slots[1].sound.get("gain"), 4.0);
  EXPECT_EQ(a.slots[2].sound.get("gain"), a.params.get("gain"));
  EXPECT_EQ(a.builds_started, started);
  EXPECT_EQ(a.rebuild_with, (std::array<bool, 4>{}));
  // B's engine was built at 2 dB and should now sound at 4, so the mix makes up the 2 dB with a
  // factor of 10^(2/20), about 1.259.
  EXPECT_NEAR(mix_slots(a)[1].trim_target, std::pow(10.0, 2.0 / 20.0), 1e-5);
  // Another knob is set as it is and rebuilds the follower with the edited
  // slot.
  a.copies_follow("velocity_brightness", 0.5, 0.7);
  EXPECT_EQ(a.slots[1].sound.get("velocity_brightness"), 0.7);
  // The follower is only marked here, to be built along with the edited slot.
  EXPECT_EQ(a.rebuild_with, (std::array<bool, 4>{false, true, false, false}));
  // A gain past the knob's range is kept to it.
  a.copies_follow("gain", 0.0, 100.0);
  // B stands at 4, and 4 + 100 would be far past the knob's end, so it stops at the registry's
  // maximum.
  EXPECT_EQ(a.slots[1].sound.get("gain"), orvane_core::params::registry()[*orvane_core::Params::index("gain")].max);
  // An edited slot that was itself added leads nobody.
  a.osc_added[0].added = true;
  // A is now marked as added itself, so B keeps the 0.7 from before and does not take 0.2.
  a.copies_follow("velocity_brightness", 0.7, 0.2);
  EXPECT_EQ(a.slots[1].sound.get("velocity_brightness"), 0.7);
}

TEST_F(Band, ChangedSlotsAndTheLayersHeardNow) {
  auto& a = app();
  EXPECT_FALSE(a.slot_changed(0));
  ASSERT_TRUE(a.params.set("velocity_brightness", a.params.get("velocity_brightness") + 1e-10));
  EXPECT_FALSE(a.slot_changed(0)) << "within 1e-9";
  // C is off. A slot counts as changed by its sound, whether it is heard or not.
  ASSERT_TRUE(a.slots[2].sound.set("velocity_brightness", 0.123));
  EXPECT_TRUE(a.slot_changed(2));

  auto heard = a.heard_layers();
  ASSERT_EQ(heard.layers.size(), 1u);
  // One slot alone is no band: it has no shared room, and the mask stays 0 even though A is on.
  EXPECT_EQ(heard.band_mask, 0);
  EXPECT_FALSE(heard.room_only);
  turn_on(2);
  a.use_room(2);
  // Written straight into the app's routing and not sent to the mix. The list of heard layers is
  // made from the app's own state, so it shows the octave all the same.
  a.routing[2].octave = -1;
  a.solo_or_mute(0, true);
  heard = a.heard_layers();
  // A alone is heard; C lends the band its room and comes last.
  ASSERT_EQ(heard.layers.size(), 2u);
  EXPECT_EQ(heard.layers[0].slot, 0u);
  EXPECT_EQ(heard.layers[1].slot, 2u);
  EXPECT_EQ(heard.layers[1].octave, -1);
  EXPECT_EQ(heard.layers[1].params.get("velocity_brightness"), 0.123);
  // Says that the last layer is listed for its room and is not itself heard.
  EXPECT_TRUE(heard.room_only);
  // The mask covers the slots that are on, A and C, and not just those heard, so A's solo does not
  // take C out.
  EXPECT_EQ(heard.band_mask, 0b101);
  EXPECT_EQ(heard.room_slot, 2u);
  // The second press ends the solo. C is still in the list, but now because it is heard.
  a.solo_or_mute(0, true);
  heard = a.heard_layers();
  EXPECT_EQ(heard.layers.size(), 2u);
  EXPECT_FALSE(heard.room_only);
}

TEST_F(Band, CopyingAndVacating) {
  auto& a = app();
  ASSERT_TRUE(a.params.set("velocity_brightness", 0.2));
  a.preset_name = "Mine";
  // Three leftover steps that belong to B's old sound. The copy has to drop them, or undo in B
  // would bring back a sound from before the copy.
  a.slots[1].undo.resize(3);
  a.copy_to_slot(1);
  EXPECT_EQ(a.status, "Slot A copied to B.");
  EXPECT_EQ(a.slots[1].sound, a.params);
  EXPECT_EQ(a.slots[1].name, "Mine");
  EXPECT_TRUE(a.slots[1].undo.empty());
  EXPECT_TRUE(a.builds.empty()) << "B is off";
  turn_on(3);
  // Counted after D's own build has landed, so the one more below can only come from the copy.
  const auto started = a.builds_started;
  a.copy_to_slot(3);
  EXPECT_EQ(a.builds_started, started + 1) << "D is on";
  ASSERT_TRUE(settle());
  // B holds the copied sound at this point. Vacating gives it back its preset name and the sound
  // it was opened with.
  a.vacate(1);
  EXPECT_EQ(a.slots[1].name, "Smooth Tenor");
  EXPECT_NE(a.slots[1].sound, a.params);
  EXPECT_EQ(a.slots[1].sound, a.slots[1].opened);
}

TEST_F(Band, ChannelLabels) {
  // Bit 0 is channel 1. Three or more neighbours are written as a range, two with a comma: 0x0017
  // has bits 0, 1, 2 and 4 and gives "1-3,5", while 0x0003 gives "1,2".
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0x0000, ""},   {0xFFFF, "1-16"},    {0x0003, "1,2"},  {0x0017, "1-3,5"},
      {0x8000, "16"}, {0xC001, "1,15,16"}, {0x7FFE, "2-15"}, {0x0555, "1,3,5,7,9,11"},
  };
  for (const auto& [mask, text] : cases) EXPECT_EQ(orvane::live::channels_label(mask), text) << mask;
}

TEST_F(Band, LayersInAPresetFile) {
  const auto file = dir_ / "p.json";
  struct Case {
    std::string text;
    std::optional<std::size_t> layers;
  };
  // An empty list is a count of 0. No value at all means that no list of layers could be read: the
  // key is absent or not an array, the file is no JSON object, or it is too long.
  const Case cases[] = {
      {R"({"layers": [{}, {}, {}]})", 3},
      {R"({"layers": []})", 0},
      {R"({"layers": {}})", std::nullopt},
      {R"({"base": "default"})", std::nullopt},
      {R"([1, 2])", std::nullopt},
      {"not json", std::nullopt},
      // Past the preset limit: not read at all.
      {R"({"layers": [{}], "pad": ")" + std::string(orvane::sound::kPresetFileLimit, 'x') + "\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    orvane::test::write_all(file, c.text);
    // Only the start of the text is printed on a failure, since one case is longer than the preset
    // limit.
    EXPECT_EQ(orvane::live::layers_in(file), c.layers) << c.text.substr(0, 40);
  }
  EXPECT_EQ(orvane::live::layers_in(dir_ / "missing.json"), std::nullopt);
  EXPECT_EQ(orvane::live::layers_in(dir_), std::nullopt) << "a folder";
  const auto fifo = dir_ / "fifo.json";
  // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody does
  // here. A reader that did not look at the file type first would hang this test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(orvane::live::layers_in(fifo), std::nullopt) << "not a regular file, and not waited on";
}

TEST_F(Band, TheRoomTypeAndThePickListsOfTheEditedSound) {
  auto& a = app();
  const auto types = orvane_core::rooms::reverb::reverb_types();
  ASSERT_GE(types.size(), 3u);
  // The order has to match the order of a type's values, where index 1 is the decay. The checks
  // below use that index directly.
  const char* names[] = {"reverb_amount",   "reverb_decay",      "reverb_size",
                         "reverb_predelay", "reverb_brightness", "reverb_character"};
  const auto take = [&](const orvane_core::rooms::reverb::ReverbType& type) {
    for (std::size_t k = 0; k < 6; ++k) ASSERT_TRUE(a.params.set(names[k], type.values[k])) << names[k];
  };
  take(types[2]);
  EXPECT_EQ(a.reverb_type(), types[2].name);
  // Changed by hand, beyond the 1e-9 the values are matched within.
  ASSERT_TRUE(a.params.set("reverb_decay", types[2].values[1] + 1e-6));
  // One value out of six that is off by 1e-6 is enough for no type to match; 1e-12 is within the
  // tolerance and matches again.
  EXPECT_EQ(a.reverb_type(), std::nullopt);
  ASSERT_TRUE(a.params.set("reverb_decay", types[2].values[1] + 1e-12));
  EXPECT_EQ(a.reverb_type(), types[2].name);
  // No reverb is "Off" whatever the other values say.
  ASSERT_TRUE(a.params.set("reverb_amount", 0.0));
  EXPECT_EQ(a.reverb_type(), "Off");

  namespace sel = orvane_core::mix::selections;
  const auto& space = sel::space();
  const auto& piano = sel::piano();
  // The space is applied first and the piano second, both onto the same sound. The answers come
  // back in another order: piano, style, space.
  space.apply(space.choices[1], a.params);
  piano.apply(piano.choices[0], a.params);
  auto chosen = a.selections();
  EXPECT_EQ(chosen[0], piano.current(a.params)->name);
  EXPECT_EQ(chosen[2], space.choices[1].name);
  // Nothing here chose a style, so the expected name is looked up in the same sound. When no style
  // matches, the answer is "custom".
  const auto* style = sel::style().current(a.params);
  EXPECT_EQ(chosen[1], style ? std::string(style->name) : std::string("custom"));
  ASSERT_TRUE(a.selections_cache);
  // The cache keeps the sound it was worked out for beside the answer. Comparing that sound with
  // the present one shows whether the answer still holds.
  EXPECT_EQ(a.selections_cache->first, a.params);
  // A sound that changed is looked up again.
  ASSERT_TRUE(a.params.set("reverb_decay", a.params.get("reverb_decay") + 0.25));
  chosen = a.selections();
  EXPECT_EQ(chosen[2], "custom");
  EXPECT_EQ(a.selections_cache->first, a.params);
}

// Adds nothing to Band. The fixture's name is the test suite's name, so these tests can be run as
// a group.
class Room : public Band {};

TEST_F(Room, TheBandIsHeardInOneRoom) {
  auto& a = app();
  // Only A is on, so there is no shared room yet.
  EXPECT_EQ(mix_room(a), (std::pair<unsigned, unsigned>{0, 0}));
  // The edited slot is off: the first slot on gives the room.
  a.switch_slot(2);
  a.toggle_layer(3);
  ASSERT_TRUE(settle());
  EXPECT_EQ(a.room_slot, 2u) << "C was edited and is on after the hand-over";
  // The hand-over turned A off and C on, so the mask is C and D, and the edited slot C gives the
  // room.
  EXPECT_EQ(mix_room(a), (std::pair<unsigned, unsigned>{0b1100, 2}));
  // A third keeps the room.
  a.toggle_layer(0);
  ASSERT_TRUE(settle());
  // A comes before C in slot order but does not take the room over when it joins.
  EXPECT_EQ(mix_room(a), (std::pair<unsigned, unsigned>{0b1101, 2}));
  a.use_room(3);
  EXPECT_EQ(a.status, "The layers play in slot D's room.");
  EXPECT_EQ(mix_room(a), (std::pair<unsigned, unsigned>{0b1101, 3}));
}

TEST_F(Room, ARoomSlotTurnedOffAndOnGivesTheRoomBack) {
  auto& a = app();
  turn_on(1);
  EXPECT_EQ(mix_room(a), (std::pair<unsigned, unsigned>{0b11, 0}));
  a.use_room(1);
  EXPECT_EQ(mix_room(a), (std::pair<unsigned, unsigned>{0b11, 1}));
  a.toggle_layer(1);
  // With B off only A is left and the band's room is given up. The choice of B is lost with it, so
  // B's return starts afresh with the edited slot's room.
  EXPECT_EQ(mix_room(a).first, 0u);
  a.toggle_layer(1);
  ASSERT_TRUE(settle());
  EXPECT_EQ(mix_room(a), (std::pair<unsigned, unsigned>{0b11, 0})) << "fewer than two were on in between";
}

TEST_F(Room, ARoomIsChosenOnlyAmongTwoOrMoreOn) {
  auto& a = app();
  // A is on but alone, so the choice is refused with a message. Further down C is refused as well:
  // there is a band by then, but C is not in it.
  a.use_room(0);
  EXPECT_EQ(a.status, "Slot A's room is used once it is on with another slot.");
  turn_on(1);
  a.use_room(2);
  EXPECT_EQ(a.status, "Slot C's room is used once it is on with another slot.");
  EXPECT_EQ(a.room_slot, 0u);
  EXPECT_EQ(mix_room(a), (std::pair<unsigned, unsigned>{0b11, 0}));
}

TEST_F(Room, MutingTheOnlySlotSilencesItInItsOwnRoom) {
  auto& a = app();
  a.solo_or_mute(0, false);
  EXPECT_EQ(a.status, "Slot A is muted. Heard now: nothing.");
  EXPECT_TRUE(mix_slots(a)[0].silenced);
  // A muted slot on its own is silenced by its own flag and does not turn into a band of one.
  EXPECT_EQ(mix_room(a).first, 0u);
}

class Builds : public Band {};

TEST_F(Builds, RequestsDuringABuildGiveExactlyOneMore) {
  auto& a = app();
  const auto started = a.builds_started;
  a.start_build_slot(0);
  // The three further requests do not queue up. They set one flag, so the four requests make two
  // builds: the running one and one more with the latest sound.
  for (int i = 0; i < 3; ++i) a.start_build_slot(0);
  EXPECT_EQ(a.builds.size(), 1u);
  EXPECT_TRUE(a.build_again[0]);
  ASSERT_TRUE(settle());
  EXPECT_EQ(a.builds_started, started + 2);
  EXPECT_FALSE(a.build_again[0]);
}

TEST_F(Builds, AGainChangedDuringABuildIsTrimmed) {
  auto& a = app();
  const double gain = a.params.get("gain");
  a.start_build_slot(0);
  // The order matters: the build has already taken the old gain, so its engine lands 6 dB behind
  // the knob. The mix makes up for it with 10^(6/20), about 1.995, and engine_gain keeps the gain
  // that was built in.
  ASSERT_TRUE(a.params.set("gain", gain + 6.0));
  ASSERT_TRUE(settle());
  const auto mix = mix_slots(a);
  EXPECT_NEAR(mix[0].trim_target, 1.995, 0.001);
  EXPECT_NEAR(on_mix(a, [](orvane_core::mix::LayerMix& m) { return m.trim(0); }), 1.995, 0.001);
  EXPECT_EQ(a.engine_gain[0], gain);
  // The next build takes the gain into the engine.
  a.start_build_slot(0);
  ASSERT_TRUE(settle());
  // The knob and the engine agree again, so the factor is back at 1. Were it left at 1.995, the 6
  // dB would be heard twice.
  EXPECT_NEAR(mix_slots(a)[0].trim_target, 1.0, 1e-6);
}

TEST_F(Builds, ABuildForASlotSwitchedOffIsDropped) {
  auto& a = app();
  a.toggle_layer(2);
  a.toggle_layer(2);
  EXPECT_EQ(a.status, "Slot C is off.");
  // Turning C off does not take its build off the list. The build runs to its end, and its engine
  // is turned away when it lands.
  ASSERT_EQ(a.builds.size(), 1u);
  ASSERT_TRUE(settle());
  const auto mix = mix_slots(a);
  EXPECT_FALSE(mix[2].engine);
  EXPECT_TRUE(mix[0].engine);
}

TEST_F(Builds, AnEngineInstalledBesideASoloIsMuted) {
  auto& a = app();
  turn_on(1);
  a.solo_or_mute(1, true);
  a.start_build_slot(0);
  // A's new engine replaces one that B's solo had silenced. It has to land silenced too, or A
  // would be heard beside the solo.
  ASSERT_TRUE(settle());
  EXPECT_TRUE(mix_slots(a)[0].silenced);
  a.solo_or_mute(1, true);
  a.start_build_slot(0);
  ASSERT_TRUE(settle());
  EXPECT_FALSE(mix_slots(a)[0].silenced);
  // While the compared sound is the one heard, the slots' engines land muted.
  a.compare = orvane::live::Compare{a.params, true};
  a.start_build_slot(1);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(mix_slots(a)[1].silenced);
}

TEST_F(Builds, AFailedBuildKeepsTheOldEngineAndSaysWhy) {
  auto& a = app();
  // The identity of the engine, not just whether there is one, shows below that the old one was
  // kept and not replaced by an equal one.
  const auto old = mix_slots(a)[0].which;
  auto refused = a.build_options;
  refused.dynamics = 61.0;
  // The same refused build is run here first to learn its error text, so the test does not depend
  // on the wording.
  const auto expected = refused.build(a.params, a.player.rate());
  ASSERT_FALSE(expected);
  a.build_options = refused;
  a.start_build_slot(0);
  ASSERT_TRUE(settle());
  std::string error = expected.error();
  while (!error.empty() && error.back() == '.') error.pop_back();
  EXPECT_EQ(a.status, "The sound could not be updated: " + error + ".");
  EXPECT_EQ(mix_slots(a)[0].which, old);
}

TEST_F(Builds, AFailureEndsInExactlyOneFullStop) {
  const std::pair<const char*, const char*> cases[] = {
      {"dynamics out of range", "The sound could not be updated: dynamics out of range."},
      {"dynamics out of range.", "The sound could not be updated: dynamics out of range."},
      {"dynamics out of range...", "The sound could not be updated: dynamics out of range."},
      {"", "The sound could not be updated: ."},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(orvane::live::update_failed(error), text);
}

TEST_F(Builds, ALandingBuildEmptiesTheStatusLineUnlessKept) {
  auto& a = app();
  a.status = "Something happened.";
  // The settling covers a whole build: its landing empties the line in the first case, and in the
  // second the flag holds the text through one landing and is then cleared.
  a.start_build_slot(0);
  ASSERT_TRUE(settle());
  EXPECT_EQ(a.status, "");
  a.status = "Keep me.";
  a.keep_status = true;
  a.start_build_slot(0);
  ASSERT_TRUE(settle());
  EXPECT_EQ(a.status, "Keep me.");
  EXPECT_FALSE(a.keep_status);
  // With no build pending, the next tick lets it go.
  a.keep_status = true;
  a.tick();
  EXPECT_FALSE(a.keep_status);
}

TEST_F(Builds, AComparisonEngineLandsOnlyWhileComparing) {
  auto& a = app();
  // The second request only sets build_again. As nothing is being compared, the first engine is
  // dropped on landing, and the repeat must not linger either.
  a.start_build_slot(4);
  a.start_build_slot(4);
  ASSERT_TRUE(settle());
  EXPECT_FALSE(mix_slots(a)[4].engine) << "no comparison";
  EXPECT_FALSE(a.build_again[4]);
  a.compare = orvane::live::Compare{a.params, false};
  a.start_build_slot(4);
  ASSERT_TRUE(settle());
  const auto mix = mix_slots(a);
  EXPECT_TRUE(mix[4].engine);
  EXPECT_TRUE(mix[4].silenced) << "their side is not the one heard";
  a.compare.reset();
  // Resetting the comparison changes only the app. This call brings the mix in line and takes slot
  // 4 out.
  a.sync_layers();
  EXPECT_FALSE(mix_slots(a)[4].engine);
}

TEST_F(Builds, ARoomTheMixAlreadyHasIsFreedOnTheMainThread) {
  auto& a = app();
  a.start_build_slot(0);
  // Waits only until the build has landed, so that the box with its room is still among the spare
  // rooms and can be looked into.
  ASSERT_TRUE(orvane::test::tick_until(a, [&] { return a.builds.empty(); }));
  ASSERT_EQ(a.spare_rooms.size(), 1u);
  (void)mix_slots(a);  // the install has run before this read
  // The same sound brings the same room: the mix keeps its own and hands
  // the new one back.
  ASSERT_TRUE(a.spare_rooms.front()->given.load());
  EXPECT_TRUE(a.spare_rooms.front()->room.has_value());
  // The install's closure, and its share of the box, is freed by the
  // player's reaper; the tick after that frees the room.
  ASSERT_TRUE(orvane::test::tick_until(a, [&] { return a.spare_rooms.empty(); }));
  // Another room is taken into the mix: nothing comes back.
  ASSERT_TRUE(a.params.set("reverb_size", a.params.get("reverb_size") + 0.2));
  a.start_build_slot(0);
  ASSERT_TRUE(orvane::test::tick_until(a, [&] { return a.builds.empty(); }));
  (void)mix_slots(a);
  ASSERT_EQ(a.spare_rooms.size(), 1u);
  // An empty box means that the mix kept the room. Above, a full one meant that it was handed
  // back.
  EXPECT_FALSE(a.spare_rooms.front()->room.has_value());
}

TEST_F(Builds, DroppingTheAppWaitsForItsBuilds) {
  auto& a = app();
  a.start_build_slot(0);
  a.start_build_slot(1);
  ASSERT_EQ(a.builds.size(), 2u);
  // Ends the app while both builds are pending. The reference `a` dangles from here on, so what
  // follows looks only at the threads by name.
  app_.reset();
  EXPECT_TRUE(orvane::test::threads_named("orvane build A").empty());
  EXPECT_TRUE(orvane::test::threads_named("orvane build B").empty());
}

TEST_F(Builds, KeptWorkersThatEndedAreReleased) {
  auto& a = app();
  // Holds the second worker running for as long as the test needs one that has not ended.
  std::atomic<bool> go{false};
  a.keep_worker(orvane::live::start_worker("orvane test q", [] {}));
  a.keep_worker(orvane::live::start_worker("orvane test w", [&] {
    while (!go) std::this_thread::sleep_for(1ms);
  }));
  // The quick one has ended by the time the next is kept.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (!a.workers.front().done->load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  // Keeping a worker first lets go of those that have ended. Three were kept in all, so two are
  // left: the waiting one, now in front, and this one.
  a.keep_worker(orvane::live::start_worker("orvane test e", [] {}));
  ASSERT_EQ(a.workers.size(), 2u);
  EXPECT_FALSE(a.workers.front().done->load());
  // The waiting worker loops until this is set.
  go = true;
}

}  // namespace
