// The voices sing a chorale written by abc2midi, offline through the render
// driver: a soloist on the top line and a sixteen-singer mixed choir on all
// four, with lyrics and with an invented language; renders repeat exactly and
// their loudness (libebur128) lies in a singer's range. A voices layer in the
// layer mixer gives its room to the mix.
#include <gtest/gtest.h>

#include <ebur128.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "frame/midi.hpp"
#include "frame/params.hpp"
#include "mix/layers.hpp"
#include "mix/offline.hpp"
#include "voices/engine/voices_engine.hpp"
#include "voices_probe.hpp"

#include "chorale.hpp"

namespace oc = orvane_core;

#include "alloc_count.hpp"

using orvane_core::test_data::chorale;
using orvane_core::test_data::chorale_voices;

namespace {

constexpr double kRate = 48000.0;

double lufs(const oc::mix::Channels& c) {
  ebur128_state* s = ebur128_init(2, static_cast<unsigned>(kRate), EBUR128_MODE_I);
  std::vector<double> inter;
  for (std::size_t i = 0; i < c.left.size(); ++i) {
    inter.push_back(c.left[i]);
    inter.push_back(c.right[i]);
  }
  ebur128_add_frames_double(s, inter.data(), c.left.size());
  double l = 0.0;
  ebur128_loudness_global(s, &l);
  ebur128_destroy(&s);
  return l;
}

struct Case {
  const char* name;
  bool choir;
  bool lyrics;
};

oc::mix::Channels render(const Case& c, std::uint64_t seed) {
  const oc::Params p = chorale_voices(c.choir, c.lyrics);
  oc::voices::VoicesEngine e(p, kRate, oc::QualityLevel::Regular, seed);
  const auto events = chorale(!c.choir);
  return oc::mix::render_offline_watched(e, events, kRate, 2.0, nullptr, [](double) { return true; });
}

}  // namespace

TEST(VoicesOffline, SongsRepeatAndSitInASingersLoudness) {
  for (const Case& c : {Case{"solo, lyrics", false, true}, Case{"solo, language", false, false},
                        Case{"choir, lyrics", true, true}, Case{"choir, language", true, false}}) {
    const oc::mix::Channels a = render(c, 11);
    const oc::mix::Channels b = render(c, 11);
    ASSERT_GT(a.left.size(), static_cast<std::size_t>(20 * kRate)) << c.name;
    EXPECT_EQ(a.left, b.left) << c.name;
    EXPECT_EQ(a.right, b.right) << c.name;
    bool finite = true;
    for (double x : a.left) finite = finite && std::isfinite(x) && std::abs(x) <= 8.0;
    EXPECT_TRUE(finite) << c.name;
    const double l = lufs(a);
    EXPECT_GT(l, -30.0) << c.name;
    EXPECT_LT(l, -8.0) << c.name;
    std::printf("%s: %.1f LUFS\n", c.name, l);
  }
}

TEST(VoicesOffline, VoicesLayerGivesItsRoomToTheMix) {
  oc::Params p;
  ASSERT_TRUE(p.set("reverb_amount", 0.3));
  auto voices = std::make_unique<oc::voices::VoicesEngine>(p, kRate, oc::QualityLevel::Regular, 3);
  oc::voices::VoicesEngine* raw = voices.get();
  oc::mix::LayerMix mix(kRate);
  mix.set(0, std::move(voices), oc::mix::Routing{});
  EXPECT_TRUE(raw->room_taken());
  EXPECT_FALSE(oc::voices::EngineProbe(*raw).has_room());
  const auto out =
      oc::mix::render_offline_watched(mix, chorale(true), kRate, 2.0, nullptr, [](double) { return true; });
  double energy = 0.0;
  for (double x : out.left) energy += x * x;
  EXPECT_GT(energy, 1.0);
}

// Once its lists have grown to what a song needs, the engine renders a block
// without allocating: the song sung a second time by the same choir costs no
// allocation in its events and blocks, in lyrics and in an invented language
// (whose stream remembers every motif it has sung).
TEST(VoicesOffline, BlocksDoNotAllocate) {
  if (!kCounting) GTEST_SKIP() << "allocations are not counted under AddressSanitizer";
  for (const bool language : {false, true}) {
    oc::Params p;
    ASSERT_TRUE(p.set("voice_type", 6));
    ASSERT_TRUE(p.set("voice_singers", 16));
    ASSERT_TRUE(p.set(language ? "voice_language" : "voice_lyrics", 1));
    ASSERT_TRUE(p.set("reverb_amount", 0.2));
    oc::voices::VoicesEngine e(p, kRate, oc::QualityLevel::Regular, 5);
    e.lookahead(4800);
    const auto events = chorale(false);
    std::vector<float> l(1024), r(1024);
    long counted = 0;
    for (int pass = 0; pass < 2; ++pass) {
      const std::uint64_t start = oc::voices::EngineProbe(e).clock();
      std::size_t next = 0;
      const auto end = static_cast<std::uint64_t>((events.back().time + 3.0) * kRate) + start;
      while (oc::voices::EngineProbe(e).clock() < end) {
        g_allocations = 0;
        g_counting = pass == 1;
        while (next < events.size() && start + static_cast<std::uint64_t>(events[next].time * kRate) <
                                           oc::voices::EngineProbe(e).clock() + 1024) {
          const auto at = start + static_cast<std::uint64_t>(events[next].time * kRate);
          e.event_on(at > oc::voices::EngineProbe(e).clock() ? at - oc::voices::EngineProbe(e).clock() : 0,
                     events[next].channel, events[next].kind);
          ++next;
        }
        e.process(l, r);
        g_counting = false;
        counted += g_allocations.load();
      }
    }
    EXPECT_EQ(counted, 0) << (language ? "language" : "lyrics");
  }
}
