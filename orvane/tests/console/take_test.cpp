// The render command's take: the same frames whether it stays in memory or
// moves to its unnamed file, through every way the steps after the render
// walk it, and the same written files (compared byte for byte).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "base/rng.hpp"
#include "console/render_output.hpp"
#include "console/run_render.hpp"
#include "console/take.hpp"
#include "console/take_memory.hpp"
#include "temp_folder.hpp"

namespace {

using orvane::console::Format;
using orvane::console::Take;

class TakeFiles : public orvane::test::TempFolderTest {
 protected:
  TakeFiles() : TempFolderTest("cantiva_take_") {}
};

// A song's channels: noise that falls under -90 dBFS after `loud` frames
// (a not-a-number sample and a lone loud one on the way), silence after.
std::pair<std::vector<float>, std::vector<float>> song(std::size_t frames, std::size_t loud, std::uint64_t seed) {
  std::vector<float> l(frames), r(frames);
  orvane_core::SplitMix64 rng(seed);
  for (std::size_t i = 0; i < frames; ++i) {
    // The last loud frame is loud on the left for sure.
    const float scale = i < loud ? 0.8f : 1e-6f;
    l[i] = i + 1 == loud ? 0.5f : scale * static_cast<float>(2.0 * rng.uniform() - 1.0);
    r[i] = scale * static_cast<float>(2.0 * rng.uniform() - 1.0);
  }
  if (loud > 10) l[loud / 2] = std::numeric_limits<float>::quiet_NaN();
  return {l, r};
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

std::size_t files_in(const std::filesystem::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
  return n;
}

TEST_F(TakeFiles, SpilledAndHeldTakesAgree) {
  struct Case {
    std::size_t frames, loud, block, least;
    std::uint64_t memory;  // frames kept in memory before the file
  };
  const std::uint64_t chunk = Take::kChunk;
  for (const Case& c : std::vector<Case>{
           {0, 0, 1024, 0, 1000},                            // nothing at all
           {5000, 5000, 1024, 0, 100000},                    // stays in memory
           {3 * chunk + 777, 2 * chunk + 5, 1024, 0, 3000},  // cut back into a written chunk
           {3 * chunk, 3 * chunk, 4096, 0, 0},               // whole chunks, spilled from the first frame
           {2 * chunk + 10, 100, 1000, chunk + 3, 70000},    // held to its least length
           {chunk + 1, chunk + 1, 333, 0, chunk},            // spilled one frame past the bound
       }) {
    SCOPED_TRACE(testing::Message() << c.frames << " frames, memory " << c.memory);
    const auto [l, r] = song(c.frames, c.loud, c.frames + c.memory);
    Take held(dir_, std::numeric_limits<std::uint64_t>::max()), spilled(dir_, c.memory);
    spilled.reserve(c.frames);
    for (std::size_t at = 0; at < c.frames; at += c.block) {
      const std::size_t n = std::min(c.block, c.frames - at);
      held.append(std::span(l).subspan(at, n), std::span(r).subspan(at, n));
      spilled.append(std::span(l).subspan(at, n), std::span(r).subspan(at, n));
    }
    EXPECT_EQ(spilled.spilled(), c.frames > c.memory);
    EXPECT_EQ(files_in(dir_), 0u) << "the take's file has no name";
    ASSERT_EQ(held.sounding_end(), spilled.sounding_end());
    // The sounding end is finish's: one past the last frame over -90 dBFS.
    EXPECT_EQ(held.sounding_end(), c.loud > 0 ? c.loud : 0);
    held.cut(c.least);
    spilled.cut(c.least);
    ASSERT_EQ(held.frames(), spilled.frames());
    EXPECT_EQ(held.frames(), std::min<std::uint64_t>(c.frames, std::max<std::uint64_t>(c.loud, c.least)));

    // A gain walked over both, then every frame read back in odd pieces.
    for (Take* t : {&held, &spilled})
      ASSERT_TRUE(t->change([](std::span<float> a, std::span<float> b, std::uint64_t at) {
        for (std::size_t i = 0; i < a.size(); ++i) {
          a[i] *= 0.5f + static_cast<float>((at + i) % 7);
          b[i] *= 0.25f;
        }
      }));
    // A run of frames put back in place, across a chunk's edge where there
    // is one.
    if (held.frames() > 5000) {
      const std::uint64_t at = std::min<std::uint64_t>(held.frames() - 4000, chunk > 2000 ? chunk - 2000 : 0);
      const std::vector<float> ones(3000, 0.125f), twos(3000, -0.25f);
      for (Take* t : {&held, &spilled}) ASSERT_TRUE(t->copy_in(at, ones, twos));
      EXPECT_FALSE(spilled.copy_in(spilled.frames() - 10, ones, twos));
    }
    std::vector<float> hl(held.frames()), hr(held.frames()), sl(held.frames()), sr(held.frames());
    ASSERT_TRUE(held.copy_out(0, hl, hr));
    for (std::uint64_t at = 0; at < spilled.frames(); at += 12345) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(12345, spilled.frames() - at));
      ASSERT_TRUE(spilled.copy_out(at, std::span(sl).subspan(at, n), std::span(sr).subspan(at, n)));
    }
    EXPECT_TRUE(same_bits(hl, sl));
    EXPECT_TRUE(same_bits(hr, sr));
    EXPECT_FALSE(spilled.copy_out(spilled.frames(), std::span(sl).first(1), std::span(sr).first(1)));
    ASSERT_EQ(*held.peak_db(), *spilled.peak_db());

    // Written files are the same bytes, FLAC and WAV.
    for (const char* name : {"x.flac", "x.wav"}) {
      ASSERT_TRUE(orvane::console::write_take(dir_ / (std::string("held_") + name), held, 48000, Format::S24));
      ASSERT_TRUE(orvane::console::write_take(dir_ / (std::string("spilled_") + name), spilled, 48000, Format::S24));
      EXPECT_EQ(orvane::test::slurp_file(dir_ / (std::string("held_") + name)),
                orvane::test::slurp_file(dir_ / (std::string("spilled_") + name)))
          << name;
    }
    const auto checked = orvane::test::shell("flac -t -s spilled_x.flac", dir_);
    EXPECT_EQ(checked.code, 0) << checked.err;

    // Out whole and back: the same frames, now held in memory.
    auto all = spilled.whole();
    ASSERT_TRUE(all);
    EXPECT_TRUE(same_bits(all->left, hl));  // a NaN is no equal of itself: bits compared
    spilled.keep(std::move(*all));
    EXPECT_FALSE(spilled.spilled());
    EXPECT_EQ(spilled.frames(), hl.size());
    for (const auto& e : std::filesystem::directory_iterator(dir_)) std::filesystem::remove(e.path());
  }
}

TEST(Take, TheMemoryEstimateFollowsTheTake) {
  // One note held 10,700 s, inside the three hours a render may last: its
  // take moves to a file, so it needs the memory bound's worth and no more;
  // a machine that cannot give that much refuses it up front.
  const std::uint64_t frames = 10700ull * 48000 + 1;
  const std::uint64_t need = orvane::console::take_bytes(frames);
  EXPECT_EQ(need, Take::bytes_for(frames + 1024, Take::memory_frames_here()));
  EXPECT_LE(need, (std::uint64_t{97} << 20));
  EXPECT_FALSE(orvane::console::take_too_large(frames, std::uint64_t{4} << 30));
  const auto refused = orvane::console::take_too_large(frames, std::uint64_t{50} << 20);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->starts_with("the render would hold about 0.1 GiB for its 513600001 frames")) << *refused;
  // A short take needs its samples alone.
  EXPECT_EQ(orvane::console::take_bytes(48000), (48000u + 1024u) * 8u);
}

TEST(Take, BytesStopGrowingPastTheMemoryBound) {
  const std::uint64_t bound = Take::memory_frames_here();
  EXPECT_GT(bound, 0u);
  EXPECT_LE(bound * 8, std::uint64_t{96} << 20);
  EXPECT_EQ(Take::bytes_for(1000, bound), 8000u);
  EXPECT_EQ(Take::bytes_for(bound * 10, bound), Take::bytes_for(bound + 1, bound));
}

}  // namespace
