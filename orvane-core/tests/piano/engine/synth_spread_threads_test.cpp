// The piano at Final renders offline with its segments shared out: every
// voice making its sound on the piano's pool, and the string bank's parts
// ringing beside them. The samples are the same, bit for bit, on 1, 2, 8
// and 64 threads, and the same as the engine gives driven block by block on
// its own thread, as the live player drives it: stereo and mono voices, a
// pedal pressed while notes sound (its presses ring the bank), the pedal
// held and no bank at all. A render asked for each block's cost shares
// nothing. Only the first engine has the body response (its feed shares
// give voices a feed fix), to stay quick under ThreadSanitizer.
#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "frame/midi.hpp"
#include "mix/offline.hpp"
#include "piano/engine/synth_engine.hpp"

#include "piano/engine/synth_helpers.hpp"

namespace {

namespace oc = orvane_core;
namespace pe = orvane_core::piano::engine;
using synth_test::kRate;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The first n samples of both, bit for bit.
bool same_start(const std::vector<double>& a, const std::vector<double>& b, std::size_t n) {
  return a.size() >= n && b.size() >= n && std::memcmp(a.data(), b.data(), n * sizeof(double)) == 0;
}

// The dense piano minute's first 0.8 s (ten notes a second over five
// octaves) with the pedal lifted and pressed again while they sound, so a
// press rings the bank from the voices; or with the pedal held from the
// start.
std::vector<oc::midi::Event> opening(bool pedal_held) {
  std::vector<oc::midi::Event> events;
  const auto bytes = oc::read_file(std::string(ORVANE_TEST_DATA) + "/midi/dense_piano.mid");
  if (!bytes) return events;
  const auto perf = oc::midi::parse(*bytes);
  if (!perf) return events;
  events.push_back({0.0, 0, oc::EventKind::sustain(pedal_held ? 127 : 0)});
  for (const auto& e : perf->events)
    if (e.time < 0.8 && !e.kind.is(oc::Kind::Sustain)) events.push_back(e);
  if (!pedal_held) {
    events.push_back({0.3, 0, oc::EventKind::sustain(127)});
    events.push_back({0.55, 0, oc::EventKind::sustain(0)});
    events.push_back({0.6, 0, oc::EventKind::sustain(127)});
  }
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  return events;
}

// The engine driven block by block, never told it renders offline.
oc::mix::Channels on_its_own_thread(pe::SynthEngine& e, const std::vector<oc::midi::Event>& events, std::size_t total) {
  std::vector<float> l(oc::kBlock), r(oc::kBlock);
  oc::mix::Channels out;
  std::size_t next = 0;
  for (std::size_t b = 0; b < total; b += oc::kBlock) {
    while (next < events.size()) {
      const auto f = static_cast<std::size_t>(std::round(events[next].time * kRate));
      if (f >= b + oc::kBlock) break;
      e.event_on(f < b ? 0 : f - b, events[next].channel, events[next].kind);
      ++next;
    }
    e.process(l, r);
    out.left.insert(out.left.end(), l.begin(), l.end());
    out.right.insert(out.right.end(), r.begin(), r.end());
  }
  out.left.resize(total);
  out.right.resize(total);
  return out;
}

// A Final engine built on one thread (its construction spreads its own work
// over the work-stealing pool, whose library ThreadSanitizer cannot see
// into): what is checked here is the render.
std::unique_ptr<pe::SynthEngine> built_alone(const oc::Params& p) {
  const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  return std::make_unique<pe::SynthEngine>(p, kRate, oc::QualityLevel::Final, 7);
}

TEST(SynthSpread, AnyThreadCountAndTheEnginesOwnThreadPlayTheSame) {
  struct Case {
    const char* name;
    synth_test::Sets sets;
    bool pedal_held;
    bool bank;
  };
  const Case cases[] = {
      {"stereo with the body's feed shares, the pedal pressed while notes sound", {}, false, true},
      {"mono voices and bank, pedal held",
       {{"even_keys", 0.0}, {"regulation", 0.0}, {"stereo_spread", 0.0}},
       true,
       true},
      {"no string bank",
       {{"even_keys", 0.0}, {"regulation", 0.0}, {"resonance", 0.0}, {"string_ring", 0.0}},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = opening(c.pedal_held);
    ASSERT_FALSE(events.empty());
    const oc::Params p = synth_test::params_with(c.sets);
    std::vector<oc::mix::Channels> renders;
    for (const std::size_t threads : {1, 2, 8, 64}) {
      auto e = built_alone(p);
      ASSERT_EQ(e->bank.has_value(), c.bank);
      const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      renders.push_back(oc::mix::render_offline_timed(*e, events, kRate, 0.5, nullptr));
      // One thread keeps the engine to its own.
      if (threads == 1)
        EXPECT_EQ(e->shared_segments, 0U);
      else
        EXPECT_GT(e->shared_segments, 0U) << threads << " threads: no segment was shared out";
      EXPECT_FALSE(e->spread_on) << "the engine is back on its own thread after the render";
    }
    for (const auto& r : renders) {
      EXPECT_TRUE(same_bits(r.left, renders[0].left));
      EXPECT_TRUE(same_bits(r.right, renders[0].right));
    }
    if (&c == &cases[0]) {
      // Asked for each block's cost, the render keeps the engine on its own
      // thread, as it plays live: the same samples, nothing shared.
      auto e = built_alone(p);
      std::vector<oc::mix::BlockCost> costs;
      const auto timed = oc::mix::render_offline_timed(*e, events, kRate, 0.5, &costs);
      EXPECT_EQ(e->shared_segments, 0U);
      EXPECT_FALSE(costs.empty());
      EXPECT_TRUE(same_bits(timed.left, renders[0].left));
      EXPECT_TRUE(same_bits(timed.right, renders[0].right));
    }
    const auto alone = built_alone(p);
    const std::size_t total = renders[0].left.size();
    const auto own = on_its_own_thread(*alone, events, total);
    EXPECT_EQ(alone->shared_segments, 0U);
    // A render ending on an idle engine fades its last 10 ms: left out.
    const std::size_t cut = total - static_cast<std::size_t>(0.01 * kRate);
    EXPECT_TRUE(same_start(own.left, renders[0].left, cut));
    EXPECT_TRUE(same_start(own.right, renders[0].right, cut));
    double energy = 0.0;
    for (const double x : renders[0].left) energy += x * x;
    EXPECT_GT(energy, 1.0) << "the piano plays";
  }
}

}  // namespace
