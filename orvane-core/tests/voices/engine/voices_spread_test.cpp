// A choir of 64 singers (24 singer objects: three groups of eight) renders
// offline with its groups spread over the work-stealing pool: the same
// samples, bit for bit, on 1, 4 and 64 threads, and the same as the engine
// gives when it is driven block by block on its own thread as the live
// player drives it; with lyrics (breaths may reach a line) and in an
// invented language (syllables within a note too, so some stretches keep
// their groups on the engine's thread).
#include <gtest/gtest.h>

#include <tbb/global_control.h>

#include <cstring>
#include <vector>

#include "frame/midi.hpp"
#include "mix/offline.hpp"
#include "voices/engine/voices_engine.hpp"

#include "chorale.hpp"

namespace oc = orvane_core;

namespace {

constexpr double kRate = 48000.0;

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// The chorale's first eight seconds, every part.
std::vector<oc::midi::Event> opening() {
  std::vector<oc::midi::Event> events;
  for (const auto& e : oc::test_data::chorale(false))
    if (e.time < 8.0) events.push_back(e);
  return events;
}

oc::Params choir(bool lyrics) {
  oc::Params p = oc::test_data::chorale_voices(true, lyrics);  // sixteen to each of four parts
  EXPECT_TRUE(p.set("voice_breaths", 1.0));
  return p;
}

// The engine driven block by block, never told it renders offline.
oc::mix::Channels on_its_own_thread(const oc::Params& p, const std::vector<oc::midi::Event>& events) {
  oc::voices::VoicesEngine e(p, kRate, oc::QualityLevel::Regular, 7);
  const std::size_t latency = e.lookahead(static_cast<std::size_t>(0.1 * kRate));
  const auto total = static_cast<std::size_t>(std::ceil((events.back().time + 1.0) * kRate)) + 1 + latency;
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
  out.left.erase(out.left.begin(), out.left.begin() + static_cast<std::ptrdiff_t>(latency));
  out.right.erase(out.right.begin(), out.right.begin() + static_cast<std::ptrdiff_t>(latency));
  out.left.resize(total - latency);
  out.right.resize(total - latency);
  return out;
}

TEST(VoicesSpread, AnyThreadCountAndTheEnginesOwnThreadSingTheSame) {
  const auto events = opening();
  ASSERT_FALSE(events.empty());
  for (const bool lyrics : {true, false}) {
    SCOPED_TRACE(lyrics ? "lyrics" : "language");
    const oc::Params p = choir(lyrics);
    std::vector<oc::mix::Channels> renders;
    for (const std::size_t threads : {1, 4, 64}) {
      const tbb::global_control limit(tbb::global_control::max_allowed_parallelism, threads);
      oc::voices::VoicesEngine e(p, kRate, oc::QualityLevel::Regular, 7);
      renders.push_back(oc::mix::render_offline_timed(e, events, kRate, 1.0, nullptr));
    }
    const auto alone = on_its_own_thread(p, events);
    for (const auto& r : renders) {
      EXPECT_TRUE(same_bits(r.left, renders[0].left));
      EXPECT_TRUE(same_bits(r.right, renders[0].right));
    }
    ASSERT_GE(alone.left.size(), renders[0].left.size());
    std::vector<double> cut_l(alone.left.begin(), alone.left.begin() + renders[0].left.size());
    std::vector<double> cut_r(alone.right.begin(), alone.right.begin() + renders[0].right.size());
    EXPECT_TRUE(same_bits(cut_l, renders[0].left));
    EXPECT_TRUE(same_bits(cut_r, renders[0].right));
    double energy = 0.0;
    for (const double x : renders[0].left) energy += x * x;
    EXPECT_GT(energy, 1.0) << "the choir sings";
  }
}

}  // namespace
