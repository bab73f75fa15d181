// The host's process call through the module, as a host makes it: notes and
// parameter changes at their offsets, the sound read back from the host's
// own buffers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/process.hpp"
#include "lib/plugin.hpp"
#include "window/hosted.hpp"

namespace orvane::vst::test {
namespace {

namespace fs = std::filesystem;

// One piano slot on every channel, and the same on one channel only.
const std::string kPiano = R"({"layers":[{"slot":"A"}]})";
std::string piano_on(int channel) {
  return R"({"layers":[{"slot":"A","channels":[)" + std::to_string(channel) + "]}]}";
}

struct Note {
  std::int64_t frame;
  int16 pitch;
  float velocity;  // 0 with `off` set: a note-off event
  int16 channel = 0;
  bool off = false;
  int32 offset_as_given = std::numeric_limits<int32>::min();  // the offset handed over, when not frame's own
};
struct Point {
  std::int64_t frame;
  ParamID id;
  double value;
};
struct Played {
  std::vector<float> left, right;
};

// Plays the notes and points through the instance in host blocks of
// `block` frames, on a bus of `channels` channels (1 or 2).
Played play(const Instance& p, std::size_t frames, int32 block, const std::vector<Note>& notes,
            const std::vector<Point>& points = {}, int32 channels = 2) {
  Played out;
  for (std::size_t start = 0; start < frames; start += static_cast<std::size_t>(block)) {
    const auto n = static_cast<int32>(std::min<std::size_t>(static_cast<std::size_t>(block), frames - start));
    EventList events;
    for (const auto& note : notes) {
      if (note.frame < static_cast<std::int64_t>(start) || note.frame >= static_cast<std::int64_t>(start) + n) continue;
      const auto offset = note.offset_as_given != std::numeric_limits<int32>::min()
                              ? note.offset_as_given
                              : static_cast<int32>(note.frame - static_cast<std::int64_t>(start));
      if (note.off) {
        events.note_off(offset, note.channel, note.pitch);
      } else {
        events.note_on(offset, note.channel, note.pitch, note.velocity);
      }
    }
    ParameterChanges changes;
    for (const auto& point : points) {
      if (point.frame < static_cast<std::int64_t>(start) || point.frame >= static_cast<std::int64_t>(start) + n)
        continue;
      changes.add(point.id, {{static_cast<int32>(point.frame - static_cast<std::int64_t>(start)), point.value}});
    }
    Block b(n, channels);
    EXPECT_EQ(b.run(p, &events, &changes), kResultOk);
    out.left.insert(out.left.end(), b.channels[0].begin(), b.channels[0].end());
    if (channels > 1) out.right.insert(out.right.end(), b.channels[1].begin(), b.channels[1].end());
  }
  return out;
}

// The loudest sample of both channels in [from, to), in dBFS.
double peak_db(const Played& p, std::size_t from, std::size_t to) {
  float peak = 0;
  for (std::size_t i = from; i < std::min(to, p.left.size()); ++i) {
    peak = std::max({peak, std::fabs(p.left[i]), p.right.empty() ? 0.0f : std::fabs(p.right[i])});
  }
  return 20.0 * std::log10(std::max(peak, 1e-30f));
}
constexpr std::size_t k100ms = 4800;
bool sounds(const Played& p, std::size_t at) { return peak_db(p, at, at + k100ms) > -100.0; }

class VstProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvane_vst_process_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ::setenv("ORVANE_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("ORVANE_HOME");
    fs::remove_all(dir_);
  }
  // A fresh instance playing the state text at 48 kHz.
  std::unique_ptr<Instance> fresh(const std::string& state = kPiano, double rate = 48000.0, int32 block = 512) {
    auto p = std::make_unique<Instance>(module_);
    Stream s(state);
    EXPECT_EQ(p->c().setState(p->component, s.pointer()), kResultOk);
    EXPECT_EQ(set_up(*p, rate, block), kResultOk);
    return p;
  }
  Module module_;
  fs::path dir_;
};

TEST_F(VstProcess, OnlyThePianosKeysSound) {
  const struct {
    int16 pitch;
    bool heard;
  } cases[] = {{20, false}, {21, true}, {108, true}, {109, false}};
  for (const auto& c : cases) {
    auto p = fresh();
    const Played out = play(*p, 9600, 512, {{100, c.pitch, 0.8f}});
    EXPECT_EQ(sounds(out, 100), c.heard) << c.pitch << ": " << peak_db(out, 100, 100 + k100ms);
  }
}

TEST_F(VstProcess, VelocitiesRoundToSevenBitsAndZeroEndsTheNote) {
  const std::vector<Note> held = {{0, 60, 1.0f}};
  // A note-on of 0.003 (0.381 of 127) is a note-off of its key.
  auto a = fresh();
  auto b = fresh();
  auto c = fresh();
  std::vector<Note> soft = held, off = held;
  soft.push_back({4800, 60, 0.003f});
  off.push_back({4800, 60, 0.0f, 0, true});
  const Played by_velocity = play(*a, 24000, 512, soft);
  const Played by_off = play(*b, 24000, 512, off);
  const Played kept = play(*c, 24000, 512, held);
  EXPECT_EQ(by_velocity.left, by_off.left);
  EXPECT_EQ(by_velocity.right, by_off.right);
  EXPECT_NE(by_velocity.left, kept.left);
  EXPECT_TRUE(sounds(kept, 0));
}

TEST_F(VstProcess, FullVelocityReachesTheTouchCurveAs127) {
  ::setenv("ORVANE_HOME", dir_.c_str(), 1);
  void* component = nullptr;
  ASSERT_EQ(make_plugin(id(IComponent_iid), &component), kResultOk);
  void* processor = nullptr;
  query(component, IAudioProcessor_iid, &processor);
  ProcessSetup setup{0, kSample32, 512, 48000.0};
  ASSERT_EQ(fns<IAudioProcessorFns>(processor).setupProcessing(processor, &setup), kResultOk);
  EventList events;
  events.note_on(0, 0, 60, 1.0f);
  Block b(512, 2);
  b.data.inputEvents = events.pointer();
  EXPECT_EQ(fns<IAudioProcessorFns>(processor).process(processor, &b.data), kResultOk);
  std::uint32_t last = 0;
  with_kept(component, [&](window::Hosted* h, std::uint32_t) { last = h->app().player.velocity()->last.load(); });
  EXPECT_EQ(last & 0xFFFF, (127u << 8) | 127u);  // played 127, used 127 (the curve as it starts)
  EXPECT_EQ(last >> 16, 1u);
  release(processor);
  release(component);
}

TEST_F(VstProcess, OffsetsAreKeptInsideTheBlockAndTimeTheNotesExactly) {
  const auto run = [&](std::int64_t frame, int32 offset_given) {
    auto p = fresh();
    return play(*p, 9600, 512, {{frame, 60, 0.7f, 0, false, offset_given}});
  };
  const auto given = std::numeric_limits<int32>::min();
  EXPECT_EQ(run(0, -5).left, run(0, 0).left);
  EXPECT_EQ(run(1024, 5000).left, run(1024 + 511, given).left);
  // A note 100 frames later sounds 100 frames later: the lag that matches
  // the two best, and what is left after the shift.
  const Played early = run(1050, given);
  const Played late = run(1150, given);
  ASSERT_TRUE(sounds(early, 1050));
  double best = -1, peak = 0, left_over = 0;
  int best_lag = 0;
  for (int lag = 90; lag <= 110; ++lag) {
    double sum = 0;
    for (std::size_t i = 0; i + 110 < early.left.size(); ++i) sum += double(early.left[i]) * late.left[i + lag];
    if (sum > best) best = sum, best_lag = lag;
  }
  for (std::size_t i = 0; i + 100 < early.left.size(); ++i) {
    peak = std::max(peak, double(std::fabs(early.left[i])));
    left_over = std::max({left_over, double(std::fabs(late.left[i + 100] - early.left[i])),
                          double(std::fabs(late.right[i + 100] - early.right[i]))});
  }
  EXPECT_EQ(best_lag, 100);
  // Identical before the note, and the same note after it but for
  // rounding where the renderer's 1024-frame pieces fall differently.
  EXPECT_LT(20 * std::log10(left_over / peak), -90.0) << left_over << " of " << peak;
  for (std::size_t i = 0; i < 1050; ++i) ASSERT_EQ(late.left[i], 0.0f) << i;
}

TEST_F(VstProcess, ChannelsAreKeptToTheSixteen) {
  const struct {
    std::string state;
    int16 channel;
    bool heard;
  } cases[] = {{piano_on(16), 20, true}, {piano_on(16), 14, false}, {piano_on(1), -1, true}, {piano_on(1), 1, false}};
  for (const auto& c : cases) {
    auto p = fresh(c.state);
    const Played out = play(*p, 9600, 512, {{0, 60, 0.8f, c.channel}});
    EXPECT_EQ(sounds(out, 0), c.heard) << c.state << " channel " << c.channel;
  }
}

TEST_F(VstProcess, EveryPointOfAQueueIsPlayedAndTheLastIsKept) {
  // A note let go at frame 5, the pedal down at 10 and up at 20: each point
  // changes the sound, and the value read back is the second.
  const auto run = [&](std::vector<std::pair<int32, double>> points) {
    auto p = fresh();
    Played out;
    {
      EventList events;
      events.note_on(0, 0, 60, 0.9f);
      events.note_off(5, 0, 60);
      ParameterChanges changes;
      if (!points.empty()) changes.add(0, points);
      Block b(512, 2);
      EXPECT_EQ(b.run(*p, &events, &changes), kResultOk);
      out = play(*p, 9600, 512, {});
    }
    return std::pair{out, p->e().getParamNormalized(p->controller, 0)};
  };
  const auto [both, value] = run({{10, 1.0}, {20, 0.0}});
  const auto [first, first_value] = run({{10, 1.0}});
  const auto [none, none_value] = run({});
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(first_value, 1.0);
  EXPECT_EQ(none_value, 0.0);
  EXPECT_NE(both.left, first.left);  // the second point lifted the pedal
  EXPECT_NE(both.left, none.left);   // the first had put it down
}

// A host reopening a project sends every value it read back; values the
// engine already has change nothing, so the sound of a reopened project is
// the sound that was saved. A value it does not have is played.
TEST_F(VstProcess, ValuesTheEngineHasAreNotSentAgain) {
  const std::vector<Note> notes = {{0, 60, 0.9f}, {4800, 60, 0.0f, 0, true}};
  std::vector<Point> resting, restored_twice, bent;
  for (ParamID id = 0; id < 7; ++id) resting.push_back({0, id, id == 6 ? 0.5 : 0.0});
  restored_twice = resting;
  for (ParamID id = 0; id < 7; ++id) restored_twice.push_back({2400, id, id == 6 ? 0.5 : 0.0});
  bent = resting;
  bent.push_back({100, 6, 0.25});
  auto a = fresh();
  auto b = fresh();
  auto c = fresh();
  auto d = fresh();
  const Played none = play(*a, 9600, 512, notes);
  const Played at_rest = play(*b, 9600, 512, notes, resting);
  const Played twice = play(*c, 9600, 512, notes, restored_twice);
  const Played with_bend = play(*d, 9600, 512, notes, bent);
  EXPECT_EQ(at_rest.left, none.left);
  EXPECT_EQ(twice.left, none.left);
  EXPECT_NE(with_bend.left, none.left);
  EXPECT_EQ(d->e().getParamNormalized(d->controller, 6), 0.25);
}

// The sound a fresh instance plays is the one its state text gives back,
// so a project saved before any edit sounds the same reopened.
TEST_F(VstProcess, AReopenedProjectSoundsAsSaved) {
  const std::vector<Note> notes = {{0, 52, 0.8f}, {6000, 52, 0.0f, 0, true}};
  Instance saved(module_);
  ASSERT_EQ(set_up(saved, 48000.0, 512), kResultOk);
  Stream state;
  ASSERT_EQ(saved.c().getState(saved.component, state.pointer()), kResultOk);
  const Played before = play(saved, 24000, 512, notes);
  auto reopened = fresh(state.bytes);
  const Played after = play(*reopened, 24000, 512, notes);
  ASSERT_TRUE(sounds(before, 0));
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.right, before.right);
}

TEST_F(VstProcess, AllNotesOffReleasesAHeldPedalledChord) {
  const std::vector<Note> chord = {{0, 60, 0.8f}, {0, 64, 0.8f}, {0, 67, 0.8f}};
  const std::vector<Point> pedal = {{0, 0, 1.0}};
  std::vector<Point> reset = pedal;
  reset.push_back({9600, 8, 0.0});
  // The same release spelt out: each key let go, then the pedal up; the
  // reset's own pedal releases are all that lift it.
  std::vector<Note> spelt = chord;
  for (int16 key : {int16{60}, int16{64}, int16{67}}) spelt.push_back({9600, key, 0.0f, 0, true});
  std::vector<Point> lifted = pedal;
  lifted.push_back({9600, 0, 0.0});
  auto a = fresh();
  auto b = fresh();
  auto c = fresh();
  const std::size_t frames = 9600 + 3 * 48000;
  const Played by_reset = play(*a, frames, 512, chord, reset);
  const Played by_hand = play(*b, frames, 512, spelt, lifted);
  const Played held = play(*c, frames, 512, chord, pedal);
  EXPECT_EQ(by_reset.left, by_hand.left);
  EXPECT_EQ(by_reset.right, by_hand.right);
  EXPECT_LT(peak_db(by_reset, frames - k100ms, frames), -100.0) << "still sounding 3 s after the release";
  EXPECT_GT(peak_db(held, frames - k100ms, frames), -100.0);
}

TEST_F(VstProcess, AnEmptyBlockHandsItsEventsToTheNext) {
  auto a = fresh();
  auto b = fresh();
  {
    EventList events;
    events.note_on(7, 0, 60, 0.8f);
    Block empty(0, 2);
    EXPECT_EQ(empty.run(*a, &events), kResultOk);
  }
  const Played after_empty = play(*a, 9600, 512, {});
  const Played at_zero = play(*b, 9600, 512, {{0, 60, 0.8f}});
  EXPECT_TRUE(sounds(at_zero, 0));
  EXPECT_EQ(after_empty.left, at_zero.left);
  EXPECT_EQ(after_empty.right, at_zero.right);
}

TEST_F(VstProcess, WithoutASoundTheOutputIsSilenceAndNothingIsKept) {
  Instance p(module_);
  // A note into a block without a sound: both channels zeroed (from NaN).
  const auto silent_block = [&] {
    EventList events;
    events.note_on(0, 0, 60, 0.9f);
    Block b(512, 2);
    EXPECT_EQ(b.run(p, &events), kResultOk);
    EXPECT_EQ(b.channels[0], std::vector<float>(512, 0.0f));
    EXPECT_EQ(b.channels[1], std::vector<float>(512, 0.0f));
    EXPECT_EQ(b.bus.silenceFlags, 0u);
  };
  silent_block();  // before anything made the hosted app
  ASSERT_EQ(set_up(p, 48000.0, 512), kResultOk);
  EXPECT_EQ(play(p, 9600, 512, {}).left, std::vector<float>(9600, 0.0f));  // the note was not kept
  // And after terminate.
  ASSERT_EQ(p.c().base.terminate(p.component), kResultOk);
  silent_block();
  ASSERT_EQ(p.c().setActive(p.component, 1), kResultOk);
  const Played later = play(p, 9600, 512, {});
  EXPECT_EQ(later.left, std::vector<float>(9600, 0.0f));
}

TEST_F(VstProcess, BusesOfOneAndFourChannels) {
  const std::vector<Note> notes = {{0, 48, 0.9f}, {2000, 67, 0.6f}};
  auto stereo = fresh();
  auto mono = fresh();
  auto four = fresh();
  const Played two = play(*stereo, 9600, 512, notes);
  const Played one = play(*mono, 9600, 512, notes, {}, 1);
  ASSERT_TRUE(sounds(two, 0));
  for (std::size_t i = 0; i < two.left.size(); ++i) {
    ASSERT_EQ(one.left[i], (two.left[i] + two.right[i]) * 0.5f) << i;
  }
  EventList events;
  events.note_on(0, 0, 48, 0.9f);
  events.note_on(200, 0, 67, 0.6f);
  Block b(512, 4);
  ASSERT_EQ(b.run(*four, &events), kResultOk);
  EXPECT_EQ(b.channels[2], std::vector<float>(512, 0.0f));
  EXPECT_EQ(b.channels[3], std::vector<float>(512, 0.0f));
  EXPECT_FALSE(std::isnan(b.channels[0][0]));
}

TEST_F(VstProcess, ALongMonoBlockIsTheStereoAverage) {
  auto stereo = fresh();
  auto mono = fresh();
  const std::vector<Note> notes = {{0, 55, 0.9f}, {300, 62, 0.7f}};
  const Played two = play(*stereo, 20000, 20000, notes);
  const Played one = play(*mono, 20000, 20000, notes, {}, 1);
  ASSERT_EQ(one.left.size(), 20000u);
  for (std::size_t i = 0; i < 20000; ++i) {
    ASSERT_EQ(one.left[i], (two.left[i] + two.right[i]) * 0.5f) << i;
  }
}

TEST_F(VstProcess, SixtyFourBitBuffersAreLeftAlone) {
  auto p = fresh();
  EventList events;
  events.note_on(0, 0, 60, 0.9f);
  Block b(512, 2, true);
  ASSERT_EQ(b.run(*p, &events), kResultOk);
  for (const auto& c : b.wide) {
    EXPECT_TRUE(std::all_of(c.begin(), c.end(), [](double x) { return std::isnan(x); }));
  }
  EXPECT_EQ(b.bus.silenceFlags, ~std::uint64_t{0});
}

TEST_F(VstProcess, LatencyIsTheDelayAndTheLimitersLookAhead) {
  // 10 ms and 5 ms of look-ahead: 480 + 240 frames, 441 + 220.
  const struct {
    double rate;
    uint32 frames;
  } cases[] = {{48000.0, 720}, {44100.0, 661}};
  for (const auto& c : cases) {
    auto p = fresh(kPiano, c.rate);
    EXPECT_EQ(p->a().getLatencySamples(p->processor), c.frames) << c.rate;
  }
}

}  // namespace
}  // namespace orvane::vst::test
