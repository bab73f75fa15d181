/*
 * Covers the pieces an audio engine is built from: event words packed into 64 bits, time-ordered
 * event lists, the Parts counters, the damper state of a piano's 88 keys, and the Engine
 * interface. Event words are the common currency: Dampers turns each one into a list of keys whose
 * damping changed, while the small SineEngine queues them by frame offset and applies them as it
 * renders. Offsets count from the start of the next rendered stretch, so events must be queued
 * before the call that should play them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "frame/engine.hpp"

using namespace orvane_core;
using namespace orvane_core::rooms;
using namespace orvane_core::mix;

// The kind sits in the low byte. A note, pedal value or controller number takes the next byte, and
// a velocity or controller value the one above. Bend is a signed 16-bit number from bit 16 up, so
// -8192 is stored as 0xE000; a channel level keeps its float bits in the upper 32, so -6.0f gives
// 0xC0C00000.
TEST(EventKind, EveryKindPacksAndUnpacks) {
  struct Case {
    EventKind word;
    std::uint64_t raw;
    Kind kind;
  };
  const Case cases[] = {
      {EventKind::note_on(60, 100), 0x00'64'3C'00ULL, Kind::NoteOn},
      {EventKind::note_off(108), 0x00'00'6C'01ULL, Kind::NoteOff},
      {EventKind::sustain(127), 0x7F'02ULL, Kind::Sustain},
      {EventKind::sostenuto(64), 0x40'03ULL, Kind::Sostenuto},
      {EventKind::soft(63), 0x3F'04ULL, Kind::Soft},
      {EventKind::controller(11, 90), 0x5A'0B'05ULL, Kind::Controller},
      {EventKind::bend(0), 0x06ULL, Kind::Bend},
      {EventKind::bend(-8192), 0xE000'00'06ULL, Kind::Bend},
      {EventKind::bend(8191), 0x1FFF'00'06ULL, Kind::Bend},
      {EventKind::channel_level(-6.0f), 0xC0C00000'00000007ULL, Kind::ChannelLevel},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.word.raw(), c.raw) << std::hex << c.raw;
    EXPECT_EQ(c.word.kind(), c.kind);
    // Going back from the raw number must give an equal word, so a word can be stored as a plain
    // integer.
    EXPECT_EQ(EventKind(c.raw), c.word);
  }
  EXPECT_EQ(EventKind::note_on(60, 100).note(), 60);
  EXPECT_EQ(EventKind::note_on(60, 100).velocity(), 100);
  EXPECT_EQ(EventKind::controller(11, 90).controller_number(), 11);
  EXPECT_EQ(EventKind::controller(11, 90).controller_value(), 90);
  EXPECT_EQ(EventKind::bend(-8192).bend_value(), -8192);
  EXPECT_EQ(EventKind::bend(8191).bend_value(), 8191);
  // Bends beyond the 14-bit range are clamped to its ends rather than wrapped.
  EXPECT_EQ(EventKind::bend(-9000).bend_value(), -8192);
  EXPECT_EQ(EventKind::bend(9000).bend_value(), 8191);
  EXPECT_EQ(EventKind::channel_level(-6.0f).level_db(), -6.0f);
  // Minus infinity, a level of silence, passes through the float bits unchanged.
  EXPECT_TRUE(std::isinf(EventKind::channel_level(-INFINITY).level_db()));
  // A pedal counts as down from 64 up; 63 is still up.
  EXPECT_TRUE(EventKind::sostenuto(64).pedal_down());
  EXPECT_FALSE(EventKind::soft(63).pedal_down());
}

// MIDI lets a note-on with velocity 0 stand for a note-off. Code that tracks notes should
// therefore ask is_press and is_release instead of comparing kinds, as SineEngine does.
TEST(EventKind, VelocityZeroNoteOnIsARelease) {
  EXPECT_TRUE(EventKind::note_on(60, 0).is_release());
  EXPECT_FALSE(EventKind::note_on(60, 0).is_press());
  EXPECT_TRUE(EventKind::note_off(60).is_release());
  EXPECT_TRUE(EventKind::note_on(60, 1).is_press());
}

TEST(EventKind, KindEightAndUpIsNoEvent) {
  // Kinds 0 to 7 are in use, so 8 is the first value that yields an empty optional.
  EXPECT_FALSE(EventKind(8).kind().has_value());
  EXPECT_FALSE(EventKind(0xFF).kind().has_value());
}

TEST(TimedEvent, SortIsByTimeAndStableForEqualTimes) {
  // The channel serves as a label for the original position. Times 10, 5, 10, 5, 0 must give 4,
  // then 1 before 3, then 0 before 2.
  std::vector<TimedEvent> events = {
      {10, 0, EventKind::note_on(60, 1)}, {5, 1, EventKind::note_on(61, 1)}, {10, 2, EventKind::note_on(62, 1)},
      {5, 3, EventKind::note_on(63, 1)},  {0, 4, EventKind::note_on(64, 1)},
  };
  sort_by_time(events);
  std::vector<std::uint8_t> channels;
  for (const auto& e : events) channels.push_back(e.channel);
  EXPECT_EQ(channels, (std::vector<std::uint8_t>{4, 1, 3, 0, 2}));
}

TEST(Parts, AddTakesTheLargerPieceCountAndSumsTheRest) {
  auto a = Parts::from_fields({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 3, 1, 0, 1, 19, 20, 21, 1});
  auto b = Parts::from_fields({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 5, 1, 1, 1, 1, 1, 1, 1});
  // Field 14, the piece count, becomes max(3, 5) = 5. The other 21 fields are summed, peak and
  // flag fields among them, unlike in add_piece below.
  a.add(b);
  EXPECT_EQ(a.fields(),
            (std::array<std::uint64_t, 22>{2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 5, 2, 1, 2, 20, 21, 22, 2}));
}

TEST(Parts, PieceAfterPieceKeepsPeaksCountsPiecesAndLeavesFlags) {
  Parts total;
  auto piece = Parts::from_fields({10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 40, 3, 0, 1, 1, 1, 2, 0, 0, 1});
  total.add_piece(piece);
  piece.peak_count = 2;
  piece.partials = 90;
  // Times and work add up (10 + 10, 2 + 2), while peaks keep the larger value: max(7, 2) for
  // peak_count and max(40, 90) for partials. The piece's own count is 0, yet pieces reaches 2
  // because each call counts one.
  total.add_piece(piece);
  EXPECT_EQ(total.voice_ns, 20u);
  EXPECT_EQ(total.peak_count, 7u);
  EXPECT_EQ(total.partials, 90u);
  EXPECT_EQ(total.sympathetic_partials, 3u);
  EXPECT_EQ(total.pieces, 2u);
  EXPECT_EQ(total.voices_sounding, 0u);
  EXPECT_EQ(total.work_a, 4u);
  EXPECT_EQ(total.pieces_done, 2u);
}

namespace {
// Returns the changed keys in the order reported, and checks on the way that each change goes in
// the expected direction. Keys are indices from 0, the note number minus 21, so note 60 is key 39.
std::vector<std::uint8_t> keys_of(const std::vector<Dampers::Change>& changes, bool damped) {
  std::vector<std::uint8_t> keys;
  for (const auto& c : changes) {
    EXPECT_EQ(c.damped, damped);
    keys.push_back(c.key);
  }
  return keys;
}
std::vector<std::uint8_t> all_keys() {
  std::vector<std::uint8_t> keys;
  for (int k = 0; k < 88; ++k) keys.push_back(static_cast<std::uint8_t>(k));
  return keys;
}
}  // namespace

TEST(Dampers, SustainUndampsEveryKeyAndDampsThemAgainUnlessHeld) {
  Dampers d;
  // A fresh Dampers has all keys damped, so the first pedal press reports all 88, in ascending
  // order.
  EXPECT_EQ(keys_of(d.apply(EventKind::sustain(64)), false), all_keys());
  EXPECT_EQ(d.sustain_value, 64);
  // The key is already undamped by the pedal, so the press reports no change, but it is remembered
  // as held for when the pedal rises.
  EXPECT_TRUE(d.apply(EventKind::note_on(60, 90)).empty());
  auto up = d.apply(EventKind::sustain(0));
  auto expected = all_keys();
  // Key 39 is still held and must be missing from the list; its own release on the next step damps
  // it.
  expected.erase(expected.begin() + (60 - 21));
  EXPECT_EQ(keys_of(up, true), expected);
  EXPECT_EQ(keys_of(d.apply(EventKind::note_off(60)), true), (std::vector<std::uint8_t>{39}));
}

TEST(Dampers, SostenutoCatchesOnlyKeysHeldWhenItGoesDown) {
  Dampers d;
  EXPECT_EQ(keys_of(d.apply(EventKind::note_on(60, 80)), false), (std::vector<std::uint8_t>{39}));
  EXPECT_EQ(keys_of(d.apply(EventKind::note_on(64, 80)), false), (std::vector<std::uint8_t>{43}));
  // Going down records which keys are held, here 39 and 43. Both are undamped already, so nothing
  // is reported.
  EXPECT_TRUE(d.apply(EventKind::sostenuto(100)).empty());
  // Released while caught: stays undamped.
  EXPECT_TRUE(d.apply(EventKind::note_off(60)).empty());
  EXPECT_TRUE(d.apply(EventKind::note_off(64)).empty());
  // A key pressed afterwards is not caught: damped again on release.
  EXPECT_EQ(keys_of(d.apply(EventKind::note_on(67, 80)), false), (std::vector<std::uint8_t>{46}));
  EXPECT_EQ(keys_of(d.apply(EventKind::note_off(67)), true), (std::vector<std::uint8_t>{46}));
  // Pedal again while already down catches nothing new.
  EXPECT_EQ(keys_of(d.apply(EventKind::note_on(72, 80)), false), (std::vector<std::uint8_t>{51}));
  // The pedal was already down, so this is not a new press and key 51, though held now, is not
  // caught.
  EXPECT_TRUE(d.apply(EventKind::sostenuto(127)).empty());
  EXPECT_EQ(keys_of(d.apply(EventKind::note_off(72)), true), (std::vector<std::uint8_t>{51}));
  // Up with neither key held damps both.
  EXPECT_EQ(keys_of(d.apply(EventKind::sostenuto(0)), true), (std::vector<std::uint8_t>{39, 43}));
  EXPECT_FALSE(d.sostenuto);
}

TEST(Dampers, AKeyIsHeldWhileAnyChannelHoldsItAndVelocityZeroReleases) {
  struct Step {
    std::uint8_t channel;
    EventKind word;
    // The expected state of key 39 after this step. It is also compared with held being zero,
    // since no pedal is used in these cases.
    bool damped_after;  // key 60
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a press and its release", {{0, EventKind::note_on(60, 80), false}, {0, EventKind::note_off(60), true}}},
      {"velocity 0 releases", {{0, EventKind::note_on(60, 80), false}, {0, EventKind::note_on(60, 0), true}}},
      {"two channels need both released",
       {{0, EventKind::note_on(60, 80), false},
        {3, EventKind::note_on(60, 80), false},
        {0, EventKind::note_off(60), false},
        {3, EventKind::note_off(60), true}}},
      {"pressed twice on one channel, one release lets go",
       {{2, EventKind::note_on(60, 80), false},
        {2, EventKind::note_on(60, 90), false},
        {2, EventKind::note_off(60), true},
        {2, EventKind::note_off(60), true}}},
      {"another channel's release leaves it held",
       {{0, EventKind::note_on(60, 80), false}, {1, EventKind::note_off(60), false}}},
      {"channels beyond 15 are their low four bits",
       {{0x85, EventKind::note_on(60, 80), false}, {5, EventKind::note_off(60), true}}},
      {"a release of a key nobody holds", {{0, EventKind::note_off(60), true}}},
  };
  // held works as a set of channels, not a count of presses: a second press on a channel adds
  // nothing, and one release from that channel removes it. The key is damped once the set is
  // empty. Channel 0x85 keeps its low four bits, 5, so a release on channel 5 matches it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Dampers d;
    for (const Step& step : c.steps) {
      (void)d.apply(step.word, step.channel);
      EXPECT_EQ(d.damped[39], step.damped_after);
      EXPECT_EQ(d.held[39] == 0, step.damped_after);
    }
  }
  // Any number of presses on every channel, then one release a channel: all
  // let go, which "all notes off" relies on.
  Dampers d;
  // 300 presses give channels 0 to 11 nineteen each and 12 to 15 eighteen. A count of presses
  // would still be far from zero after the sixteen releases below.
  for (int i = 0; i < 300; ++i) (void)d.apply(EventKind::note_on(60, 80), static_cast<std::uint8_t>(i % 16));
  for (std::uint8_t ch = 0; ch < 16; ++ch) (void)d.apply(EventKind::note_off(60), ch);
  EXPECT_TRUE(d.damped[39]);
}

TEST(Dampers, SoftPedalAndOtherKindsLeaveDampersAlone) {
  Dampers d;
  EXPECT_TRUE(d.apply(EventKind::soft(100)).empty());
  EXPECT_TRUE(d.soft);
  EXPECT_TRUE(d.apply(EventKind::controller(1, 5)).empty());
  EXPECT_TRUE(d.apply(EventKind::bend(100)).empty());
  // Kind 9 does not exist; such a word is ignored rather than treated as an error.
  EXPECT_TRUE(d.apply(EventKind(9)).empty());
}

TEST(DampersDeath, NoteOutsideThePianoStops) {
  Dampers d;
  // Note 20 is one below the lowest key, 21, and would give index -1. EXPECT_DEATH runs the call
  // in a child process and matches the message it leaves on stderr.
  EXPECT_DEATH(d.apply(EventKind::note_on(20, 1)), "outside the piano");
}

namespace {
// A small engine: one sine per held note, channel-blind by default.
class SineEngine final : public Engine {
 public:
  // Keeps the word until rendering reaches its offset; nothing sounds or changes here.
  void event(std::size_t offset, EventKind word) override { queued_.push_back({offset, word}); }
  void process(std::span<float> left, std::span<float> right) override {
    require_block(left, right);
    render(left.first(kBlock), right.first(kBlock));
  }
  // Renders the shortest of the two spans and one block, so a longer request is filled in part and
  // an empty one does nothing.
  void process_piece(std::span<float> left, std::span<float> right) override {
    const std::size_t n = std::min({left.size(), right.size(), kBlock});
    render(left.first(n), right.first(n));
  }
  // A queued event also counts as activity, since a press still waiting would start a sound later.
  bool idle() const override { return notes_ == 0 && queued_.empty(); }
  std::size_t active_voices() const override { return notes_; }
  std::uint64_t frames() const { return frames_; }

 private:
  // Events due at a frame are applied before its sample is computed, so a press at offset 100 is
  // heard from frame 100 itself. Events sharing an offset run in the order they were queued.
  void render(std::span<float> l, std::span<float> r) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      for (auto it = queued_.begin(); it != queued_.end();) {
        if (it->first == i) {
          if (it->second.is_press())
            ++notes_;
          else if (it->second.is_release() && notes_ > 0)
            --notes_;
          it = queued_.erase(it);
        } else {
          ++it;
        }
      }
      // The phase comes from the running frame count, so the wave continues smoothly across calls
      // of different lengths.
      const float s = notes_ ? 0.25f * static_cast<float>(std::sin(0.05 * static_cast<double>(frames_))) : 0.0f;
      l[i] = r[i] = s;
      ++frames_;
    }
    // Events beyond this stretch are moved to count from the next one: offset 500 after a
    // 300-frame piece becomes 200.
    for (auto& q : queued_) q.first -= std::min(q.first, l.size());
  }
  std::vector<std::pair<std::size_t, EventKind>> queued_;
  std::size_t notes_ = 0;
  std::uint64_t frames_ = 0;
};
}  // namespace

TEST(Engine, TrivialEngineRendersBlocksAndPiecesThroughTheInterface) {
  SineEngine sine;
  Engine& engine = sine;
  // From here to take_room, SineEngine overrides nothing, so these are the interface's defaults.
  EXPECT_TRUE(engine.pieces());
  EXPECT_EQ(engine.lookahead(4800), 0u);
  EXPECT_EQ(engine.notes_ahead(), 0u);
  EXPECT_EQ(engine.take_parts(), Parts{});
  EXPECT_EQ(engine.layers(), nullptr);
  EXPECT_FALSE(engine.take_room().has_value());

  // Filled with -1 so that a frame the engine failed to write could not pass for silence.
  std::vector<float> l(kBlock, -1.0f), r(kBlock, -1.0f);
  engine.event_on(100, 9, EventKind::note_on(60, 100));  // default ignores the channel
  engine.process(l, r);
  EXPECT_EQ(engine.active_voices(), 1u);
  EXPECT_EQ(l[99], 0.0f);
  EXPECT_NE(l[101], 0.0f);
  EXPECT_EQ(sine.frames(), kBlock);

  std::vector<float> pl(300), pr(300);
  // A release by velocity 0, due at frame 200 of the piece: frame 199 still sounds and frame 200
  // is already silent.
  engine.event(200, EventKind::note_on(60, 0));
  engine.process_piece(pl, pr);
  EXPECT_EQ(sine.frames(), kBlock + 300);
  EXPECT_NE(pl[199], 0.0f);
  EXPECT_EQ(pl[200], 0.0f);
  EXPECT_TRUE(engine.idle());

  std::vector<float> big(3000), big_r(3000);
  engine.process_piece(big, big_r);  // at most one block
  EXPECT_EQ(sine.frames(), 2 * kBlock + 300);
  engine.process_piece(std::span<float>{}, std::span<float>{});
  EXPECT_EQ(sine.frames(), 2 * kBlock + 300);
}

TEST(EngineDeath, ShortWholeBlockStops) {
  SineEngine sine;
  std::vector<float> l(1000), r(1000);
  // 1000 frames is under the 1024 that process needs. process_piece is the call that accepts
  // shorter spans.
  EXPECT_DEATH(sine.process(l, r), "1024 frames");
}
