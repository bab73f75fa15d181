#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

#include "mix/offline.hpp"
#include "mix/piano.hpp"

namespace midi = orvane_core::midi;

namespace oc = orvane_core;

namespace {

// A test engine: every note-on starts a tone of 0.5 that rings for
// `ring_frames` frames; its output lags its events by the lookahead it
// adopts (at most `adopt` frames of what it is offered). It notes where
// every event landed.
class Ringer final : public oc::Engine {
 public:
  Ringer(std::size_t ring_frames, std::size_t adopt = 0) : ring_(ring_frames), adopt_(adopt) {}

  struct Landed {
    std::size_t block;
    std::size_t offset;
    std::uint8_t channel;
    oc::EventKind word;
  };
  std::vector<Landed> landed;
  std::size_t offered = 12345;

  // Announced note-ons: (block rendered so far, channel, note, velocity), and
  // how many announced notes were still to come at the most.
  struct Announced {
    std::size_t block;
    std::uint8_t channel, note, velocity;
  };
  std::vector<Announced> announced;
  std::size_t most_waiting = 0;

  void prefetch_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override {
    announced.push_back({blocks_, channel, note, velocity});
    most_waiting = std::max(most_waiting, announced.size() - presses_);
  }
  void event(std::size_t offset, oc::EventKind word) override { event_on(offset, 0, word); }
  void event_on(std::size_t offset, std::uint8_t channel, oc::EventKind word) override {
    if (word.is_press()) ++presses_;
    landed.push_back({blocks_, offset, channel, word});
    if (word.is_press()) starts_.push_back(blocks_ * oc::kBlock + offset + latency_);
  }
  void process(std::span<float> left, std::span<float> right) override {
    oc::require_block(left, right);
    for (std::size_t i = 0; i < oc::kBlock; ++i) {
      const std::size_t frame = blocks_ * oc::kBlock + i;
      float v = 0.0f;
      for (const std::size_t s : starts_) {
        if (frame >= s && frame < s + ring_) v += 0.5f;
      }
      left[i] = v;
      right[i] = -v;
    }
    ++blocks_;
  }
  void process_piece(std::span<float>, std::span<float>) override {}
  std::size_t lookahead(std::size_t offered_frames) override {
    offered = offered_frames;
    latency_ = std::min(offered_frames, adopt_);
    return latency_;
  }
  bool idle() const override {
    const std::size_t now = blocks_ * oc::kBlock;
    for (const std::size_t s : starts_) {
      if (now < s + ring_) return false;
    }
    return true;
  }
  std::size_t active_voices() const override {
    const std::size_t now = blocks_ * oc::kBlock;
    std::size_t n = 0;
    for (const std::size_t s : starts_) n += (now >= s && now < s + ring_) ? 1 : 0;
    return n;
  }
  std::size_t blocks() const { return blocks_; }

 private:
  std::size_t ring_;
  std::size_t adopt_;
  std::size_t latency_ = 0;
  std::size_t blocks_ = 0;
  std::size_t presses_ = 0;
  std::vector<std::size_t> starts_;
};

// A test engine that sounds a tone without end and says it is idle or not
// as it is told.
class Tone final : public oc::Engine {
 public:
  explicit Tone(bool idle) : idle_(idle) {}
  static double at(std::size_t frame) { return 0.25 * std::sin(0.01 * static_cast<double>(frame)); }
  void event(std::size_t, oc::EventKind) override {}
  void event_on(std::size_t, std::uint8_t, oc::EventKind) override {}
  void process(std::span<float> left, std::span<float> right) override {
    for (std::size_t i = 0; i < oc::kBlock; ++i, ++frame_) {
      left[i] = static_cast<float>(at(frame_));
      right[i] = -left[i];
    }
  }
  void process_piece(std::span<float>, std::span<float>) override {}
  bool idle() const override { return idle_; }
  std::size_t active_voices() const override { return 0; }

 private:
  bool idle_;
  std::size_t frame_ = 0;
};

midi::Event note(double time, std::uint8_t key = 60, std::uint8_t channel = 0) {
  return midi::Event{time, channel, oc::EventKind::note_on(key, 100)};
}

}  // namespace

TEST(OfflineRender, NoEventsAndAnIdleEngineGiveOneSilentBlock) {
  Ringer engine(48000);
  const auto out = oc::mix::render_offline_timed(engine, {}, 48000.0, 2.0, nullptr);
  EXPECT_EQ(out.left.size(), 1024u);
  EXPECT_EQ(out.right.size(), 1024u);
  for (const double v : out.left) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(engine.offered, 4800u);
}

TEST(OfflineRender, TheLengthLimitCutsARingingNote) {
  // Rings 5 s; the limit is ceil((2 + 1) * 48000) + 1 = 144001 frames.
  Ringer engine(5 * 48000);
  const std::vector<midi::Event> events{note(1.0)};
  std::vector<oc::mix::BlockCost> costs;
  const auto out = oc::mix::render_offline_timed(engine, events, 48000.0, 2.0, &costs);
  EXPECT_EQ(engine.blocks(), 141u);
  EXPECT_EQ(costs.size(), 141u);
  EXPECT_EQ(out.left.size(), 144001u);
  EXPECT_EQ(out.right.size(), 144001u);
  EXPECT_EQ(out.left[47999], 0.0);
  EXPECT_EQ(out.left[48000], 0.5);
  EXPECT_EQ(out.right[48000], -0.5);
  // Costs: the note-on in the block it fell in (frame 48000 is in block 46),
  // voices after each block.
  for (std::size_t k = 0; k < costs.size(); ++k) {
    EXPECT_EQ(costs[k].note_ons, k == 46 ? 1 : 0) << k;
    EXPECT_EQ(costs[k].voices, k >= 46 ? 1 : 0) << k;
    EXPECT_GE(costs[k].load, 0.0f);
  }
}

TEST(OfflineRender, StopsWhenIdleAfterTheLastEvent) {
  // A 0.1 s ring: the render ends with the first idle block after it.
  Ringer engine(4800);
  const std::vector<midi::Event> events{note(0.5), note(1.0, 64, 3)};
  const auto out = oc::mix::render_offline_timed(engine, events, 48000.0, 10.0, nullptr);
  EXPECT_EQ(out.left.size() % 1024, 0u);
  EXPECT_EQ(out.left.size(), 52u * 1024u);  // the ring ends at frame 52800, in block 51
  ASSERT_EQ(engine.landed.size(), 2u);
  EXPECT_EQ(engine.landed[1].channel, 3);
}

// A render that ends because the engine fell idle never stops mid-waveform:
// its last 10 ms fall to 0 by a half-cosine. One that reaches its length
// limit ends as rendered (the file ending's own fade is its caller's).
TEST(OfflineRender, AnIdleEndFadesOutItsLast10Ms) {
  struct Case {
    bool idle;
    double rate, tail;
    std::size_t frames, fade;
  };
  const Case cases[] = {
      {true, 48000.0, 5.0, 1024, 480},
      {true, 44100.0, 5.0, 1024, 441},
      {true, 96000.0, 5.0, 1024, 960},
      {false, 48000.0, 0.05, 2401, 0},
  };
  for (const auto& c : cases) {
    Tone engine(c.idle);
    const std::vector<midi::Event> events{note(0.0)};
    const auto out = oc::mix::render_offline_timed(engine, events, c.rate, c.tail, nullptr);
    ASSERT_EQ(out.left.size(), c.frames) << c.rate;
    for (std::size_t i = 0; i < c.frames; ++i) {
      const std::size_t into = i + c.fade + 1 - c.frames;  // 1..fade in the fade
      const double g =
          i + c.fade < c.frames ? 1.0 : 0.5 * (std::cos(std::numbers::pi * double(into) / double(c.fade)) + 1.0);
      // The driver hands out f32 samples: the fade is applied to them.
      const double x = static_cast<float>(Tone::at(i));
      ASSERT_EQ(out.left[i], static_cast<float>(x * g)) << c.rate << " frame " << i;
      ASSERT_EQ(out.right[i], static_cast<float>(-x * g)) << c.rate << " frame " << i;
    }
    if (c.idle) {
      EXPECT_EQ(out.left.back(), 0.0);
    }
  }
}

TEST(OfflineRender, EventsLandInTheBlockOfTheirRoundedFrame) {
  struct Case {
    double time;
    std::size_t block;
    std::size_t offset;
  };
  const Case cases[] = {
      {0.0213, 0, 1022},      // frame 1022.4
      {0.02135, 1, 1},        // frame 1024.8 rounds to 1025
      {-3.0, 0, 0},           // before the start: frame 0
      {1.5 / 48000.0, 0, 2},  // a half rounds away from zero
  };
  for (const auto& c : cases) {
    Ringer engine(10);
    const std::vector<midi::Event> events{note(c.time)};
    oc::mix::render_offline_timed(engine, events, 48000.0, 0.0, nullptr);
    ASSERT_EQ(engine.landed.size(), 1u);
    EXPECT_EQ(engine.landed[0].block, c.block) << c.time;
    EXPECT_EQ(engine.landed[0].offset, c.offset) << c.time;
  }
}

TEST(OfflineRender, AdoptedLookaheadIsTakenOffTheFront) {
  Ringer engine(10 * 48000, 4800);
  const std::vector<midi::Event> events{note(0.25), note(1.0)};
  std::vector<double> progress;
  const auto out = oc::mix::render_offline_watched(engine, events, 48000.0, 0.5, nullptr, [&](double p) {
    progress.push_back(p);
    return true;
  });
  EXPECT_EQ(engine.offered, 4800u);
  // Events are still placed by their own times...
  EXPECT_EQ(engine.landed[0].block * 1024 + engine.landed[0].offset, 12000u);
  // ...and the sound starts where they start once the lag is dropped.
  EXPECT_EQ(out.left[11999], 0.0);
  EXPECT_EQ(out.left[12000], 0.5);
  // Limit: 4800 + ceil(1.5 * 48000) + 1 frames rendered, 4800 dropped.
  EXPECT_EQ(out.left.size(), 72001u);
  // Progress runs over the last event's frame plus the lag, then stays at 1.
  ASSERT_FALSE(progress.empty());
  EXPECT_DOUBLE_EQ(progress[0], 1024.0 / (48000.0 + 4800.0));
  EXPECT_EQ(progress.back(), 1.0);
}

TEST(OfflineRender, AWatchThatSaysStopEndsAfterOneBlock) {
  for (const std::size_t adopt : {0u, 300u}) {
    Ringer engine(48000, adopt);
    const std::vector<midi::Event> events{note(0.0), note(5.0)};
    int calls = 0;
    const auto out = oc::mix::render_offline_watched(engine, events, 48000.0, 1.0, nullptr, [&](double) {
      ++calls;
      return false;
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(out.left.size(), 1024u - adopt);
  }
}

TEST(OfflineRender, RenderAsLiveOffersNoLookahead) {
  // The switch is read once per process, so it is tried in a fresh one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("TARVO_RENDER_AS_LIVE", "", 1);
        Ringer engine(10, 4800);
        oc::mix::render_offline_timed(engine, {}, 48000.0, 0.0, nullptr);
        std::exit(engine.offered == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(OfflineRender, BlockCostPacksIntoOneWord) {
  const oc::mix::BlockCost c{1.25f, 3, 65535};
  EXPECT_EQ(c.packed() & 0xffffffffu, std::bit_cast<std::uint32_t>(1.25f));
  EXPECT_EQ((c.packed() >> 32) & 0xffffu, 3u);
  EXPECT_EQ(c.packed() >> 48, 65535u);
  EXPECT_EQ(oc::mix::BlockCost::unpacked(c.packed()), c);
}

TEST(OfflineRender, PackageFinishesAtUnitGain) {
  std::vector<double> l(48000, 0.0), r(48000, 0.0);
  l[100] = 0.5;
  const auto done = oc::mix::package(l, r, 0.5, 4, 48000);
  EXPECT_EQ(done.left.size(), 24000u);
  EXPECT_EQ(done.left[100], 0.5f);
  EXPECT_EQ(done.notes, 4u);
  EXPECT_EQ(done.other, 0u);
  EXPECT_NEAR(done.peak_db, 20.0 * std::log10(0.5), 1e-12);
  EXPECT_EQ(oc::mix::package(l, r, 0.0, 4, 48000).left.size(), 101u);
}

// Every note-on is announced before it is handed over, in the order handed
// over, about half a second ahead, with at most 64 waiting; key releases are
// not announced.
TEST(OfflineRender, NoteOnsAreAnnouncedAheadInOrder) {
  struct Case {
    const char* what;
    std::vector<midi::Event> events;
    std::size_t first_block_ahead;  // blocks between the second note's announcing and its block
  };
  std::vector<midi::Event> dense;  // 200 notes 1 ms apart: more than 64 within the half second
  for (int i = 0; i < 200; ++i)
    dense.push_back(note(1.0 + 0.001 * i, static_cast<std::uint8_t>(21 + i % 88), static_cast<std::uint8_t>(i % 16)));
  std::vector<midi::Event> sparse{note(0.0, 30), note(2.0, 40, 5), midi::Event{2.5, 0, oc::EventKind::note_off(40)},
                                  midi::Event{2.6, 0, oc::EventKind::note_on(41, 0)}, note(3.0, 50, 9)};
  for (const Case& c : {Case{"dense", dense, 23}, Case{"sparse", sparse, 23}}) {
    SCOPED_TRACE(c.what);
    Ringer engine(480);
    (void)oc::mix::render_offline_timed(engine, c.events, 48000.0, 0.5, nullptr);
    std::vector<Ringer::Landed> presses;
    for (const auto& l : engine.landed)
      if (l.word.is_press()) presses.push_back(l);
    ASSERT_EQ(engine.announced.size(), presses.size());
    for (std::size_t i = 0; i < presses.size(); ++i) {
      EXPECT_EQ(engine.announced[i].note, presses[i].word.note()) << i;
      EXPECT_EQ(engine.announced[i].velocity, presses[i].word.velocity()) << i;
      EXPECT_EQ(engine.announced[i].channel, presses[i].channel) << i;
      EXPECT_LE(engine.announced[i].block, presses[i].block) << i;
    }
    EXPECT_LE(engine.most_waiting, 64u);
    // Half a second is 23.4 blocks: the second note is announced that far
    // before the block it falls in.
    EXPECT_EQ(presses[1].block - engine.announced[1].block, c.first_block_ahead);
  }
}

// A piano builds the announced notes on its render-ahead threads and takes
// them at their note-ons: the render is the same, bit for bit, as one whose
// notes were never announced.
TEST(OfflineRender, AnnouncedPianoNotesSoundTheSame) {
  std::vector<midi::Event> events;
  for (int i = 0; i < 12; ++i) {
    const double t = 0.05 + 0.09 * i;
    events.push_back(note(t, static_cast<std::uint8_t>(48 + 3 * i)));
    events.push_back(midi::Event{t + 0.2, 0, oc::EventKind::note_off(static_cast<std::uint8_t>(48 + 3 * i))});
  }
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  const oc::Params params;
  auto announced = oc::mix::make_piano(params, 48000.0, oc::QualityLevel::Regular, 7);
  auto unannounced = oc::mix::make_piano(params, 48000.0, oc::QualityLevel::Regular, 7);
  const auto out = oc::mix::render_offline_timed(*announced, events, 48000.0, 0.3, nullptr);
  // Notes after the first block were announced in time to be built ahead.
  EXPECT_GE(announced->notes_ahead(), 1u);

  // The same events handed over by hand, none announced.
  std::vector<double> left;
  std::vector<float> l(oc::kBlock), r(oc::kBlock);
  std::size_t next = 0;
  for (std::uint64_t b = 0; left.size() < out.left.size(); b += oc::kBlock) {
    for (; next < events.size(); ++next) {
      const auto f = static_cast<std::uint64_t>(std::round(events[next].time * 48000.0));
      if (f >= b + oc::kBlock) break;
      unannounced->event_on(f < b ? 0 : f - b, 0, events[next].kind);
    }
    unannounced->process(l, r);
    left.insert(left.end(), l.begin(), l.end());
  }
  EXPECT_EQ(unannounced->notes_ahead(), 0u);
  left.resize(out.left.size());
  EXPECT_EQ(left, out.left);
}
