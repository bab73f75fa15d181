// The piano's voice bounds are never reached by a real piece: the dense
// piano minute (as written, and with the pedal held throughout) and every
// note of the demo played on one piano keep under the bounds of a key and of
// the whole piano, and nothing is taken back or left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "frame/midi.hpp"
#include "mix/offline.hpp"
#include "piano/engine/synth_engine.hpp"
#include "piano/engine/synth_helpers.hpp"

using namespace synth_test;

namespace {

std::vector<oc::midi::Event> piece(const std::string& path, bool pedal_held) {
  std::vector<oc::midi::Event> out;
  const auto bytes = oc::read_file(path);
  if (!bytes) return out;
  const auto perf = oc::midi::parse(*bytes);
  if (!perf) return out;
  if (pedal_held) out.push_back({0.0, 0, oc::EventKind::sustain(127)});
  for (const auto& e : perf->events)
    if (!pedal_held || !e.kind.is(oc::Kind::Sustain)) out.push_back(e);
  return out;
}

}  // namespace

TEST(VoiceBounds, RealPiecesStayUnderThem) {
  struct Case {
    const char* name;
    std::string path;
    bool pedal_held;
  };
  const Case cases[] = {
      {"dense piano minute", std::string(ORVANE_TEST_DATA) + "/midi/dense_piano.mid", false},
      {"dense piano minute, pedal held", std::string(ORVANE_TEST_DATA) + "/midi/dense_piano.mid", true},
      {"demo on one piano", std::string(ORVANE_TEST_DATA) + "/../../../examples/demo.mid", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto events = piece(c.path, c.pedal_held);
    ASSERT_FALSE(events.empty()) << c.path;
    auto e = engine(oc::QualityLevel::Final);
    std::size_t most = 0, most_key = 0, most_bytes = 0;
    const auto watch = [&](double) {
      std::array<std::size_t, 88> per_key{};
      std::size_t bytes = 0;
      for (const pe::Voice& v : e->voices) {
        most_key = std::max(most_key, ++per_key[v.key]);
        bytes += sizeof(pe::Voice) + v.partials.capacity() * sizeof(pe::Osc) +
                 (v.residual_left.capacity() + v.residual_right.capacity()) * sizeof(float);
      }
      most = std::max(most, e->voices.size());
      most_bytes = std::max(most_bytes, bytes);
      return true;
    };
    oc::mix::render_offline_watched(*e, events, kRate, 2.0, nullptr, watch);
    std::printf("%s: at most %zu voices, %zu on a key, %.1f MB of voices\n", c.name, most, most_key,
                static_cast<double>(most_bytes) / 1e6);
    EXPECT_EQ(e->voices_taken_back, 0u);
    EXPECT_EQ(e->notes_left_out, 0u);
    // Well under: a piece could be twice as dense and still fit.
    EXPECT_LE(most * 2, pe::SynthEngine::kMostVoices);
    EXPECT_LE(most_key * 2, pe::SynthEngine::kMostVoicesPerKey);
  }
}
