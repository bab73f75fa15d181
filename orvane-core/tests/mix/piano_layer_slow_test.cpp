// The piano as a layer of the layer
// mixer playing a tune abc2midi wrote, its room become the mix's hall, at a
// loudness libebur128 reads; alone in a layer at 0 dB without a room it plays
// exactly the samples it plays by itself.
#include <gtest/gtest.h>

#include <ebur128.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.hpp"
#include "frame/midi.hpp"
#include "mix/layers.hpp"
#include "mix/offline.hpp"
#include "mix/piano.hpp"

namespace fs = std::filesystem;
namespace oc = orvane_core;
using oc::QualityLevel;

namespace {

constexpr double kRate = 48000.0;

// Params::set returning false is recorded as a test failure without leaving the function; the
// ASSERT macros could not be used here, as they need a void return.
oc::Params with_reverb(double amount) {
  oc::Params p;
  if (!p.set("reverb_amount", amount)) ADD_FAILURE() << "reverb_amount";
  return p;
}

// A short two-hand tune written by abc2midi in the test's own folder.
std::vector<oc::midi::Event> tune() {
  // mkdtemp overwrites the six X's in place, so the template must be a mutable string. The
  // resulting name is unique, so runs side by side do not share files.
  std::string tmpl = (fs::temp_directory_path() / "cantiva-piano-layer-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  {
    // The stream lives in its own block so that the text is flushed and the file closed before
    // abc2midi opens it.
    std::ofstream abc(dir / "tune.abc");
    // A bar is six eighths, 1.5 s at 120 quarters a minute. Four bars played twice make 12 s and
    // 48 notes, 24 a pass; the bounds of 40 events and 8 s below rest on that.
    abc << "X:1\nT:tune\nM:3/4\nL:1/8\nQ:1/4=120\nK:D\n"
           "V:1\n|: d2 fe dc | B2 AG FE | D2 F2 A2 | d4 z2 :|\n"
           "V:2 clef=bass\n|: D,2 A,,2 F,2 | G,2 D,2 B,,2 | A,,2 D,2 F,2 | D,4 z2 :|\n";
  }
  const std::string mid = (dir / "tune.mid").string();
  // A missing or failing abc2midi gives a non-zero status; the list then stays empty, and the
  // tests stop at their check of its size.
  const int made = std::system(("abc2midi " + (dir / "tune.abc").string() + " -o " + mid + " >/dev/null 2>&1").c_str());
  std::vector<oc::midi::Event> events;
  if (made == 0) {
    if (const auto bytes = oc::read_file(mid))
      if (const auto perf = oc::midi::parse(*bytes)) events = perf->events;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return events;
}

// Integrated loudness of the stereo pair. The library takes interleaved samples, L0 R0 L1 R1, and
// counts frames, so it is passed left.size() and not the doubled buffer length.
double lufs(const oc::mix::Channels& out) {
  ebur128_state* s = ebur128_init(2, static_cast<unsigned>(kRate), EBUR128_MODE_I);
  std::vector<double> frames(2 * out.left.size());
  for (std::size_t i = 0; i < out.left.size(); ++i) {
    frames[2 * i] = out.left[i];
    frames[2 * i + 1] = out.right[i];
  }
  ebur128_add_frames_double(s, frames.data(), out.left.size());
  double l = 0.0;
  ebur128_loudness_global(s, &l);
  ebur128_destroy(&s);
  return l;
}

// Compares bit patterns, not values: 0.0 and -0.0 differ here although == calls them equal, and a
// NaN matches an identical NaN.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
  return true;
}

}  // namespace

TEST(PianoLayer, ATuneThroughTheMixWithThePianosRoomAsItsHall) {
  const auto events = tune();
  ASSERT_GT(events.size(), 40U);
  oc::mix::LayerMix mix(kRate);
  mix.set(0, oc::mix::piano_engine(with_reverb(0.3), kRate, QualityLevel::Regular, 6), oc::mix::Routing{});
  EXPECT_EQ(mix.halls(), 1U);
  const auto* piano = dynamic_cast<oc::piano::engine::SynthEngine*>(mix.engine_at(0));
  ASSERT_NE(piano, nullptr);
  // The engine must have handed its room over and kept none, since the mix now plays it as the
  // hall.
  EXPECT_TRUE(piano->room_taken);
  EXPECT_FALSE(piano->room.has_value());
  const auto out = oc::mix::render_offline_watched(mix, events, kRate, 3.0, nullptr, {});
  ASSERT_GT(out.left.size(), static_cast<std::size_t>(8 * kRate));
  for (const auto* ch : {&out.left, &out.right})
    for (double x : *ch) ASSERT_TRUE(std::isfinite(x));
  const double l = lufs(out);
  std::printf("the tune through the mix: %.2f LUFS\n", l);
  EXPECT_GT(l, -40.0);
  EXPECT_LT(l, -10.0);
}

TEST(PianoLayer, OneLayerAtZeroDbWithoutARoomIsTheEngineAlone) {
  const auto events = tune();
  ASSERT_FALSE(events.empty());
  for (const QualityLevel q : {QualityLevel::Draft, QualityLevel::Final}) {
    SCOPED_TRACE(std::string(oc::name(q)));
    const oc::Params dry = with_reverb(0.0);
    const oc::EngineBox alone = oc::mix::piano_engine(dry, kRate, q, 8);
    const auto want = oc::mix::render_offline_watched(*alone, events, kRate, 1.0, nullptr, {});
    // A second engine built from the same arguments, so the layer does not start from the state
    // the first render left behind.
    oc::mix::LayerMix mix(kRate);
    mix.set(0, oc::mix::piano_engine(dry, kRate, q, 8), oc::mix::Routing{});
    const auto got = oc::mix::render_offline_watched(mix, events, kRate, 1.0, nullptr, {});
    EXPECT_TRUE(same_bits(got.left, want.left));
    EXPECT_TRUE(same_bits(got.right, want.right));
  }
}
