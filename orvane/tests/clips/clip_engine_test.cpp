// The clip engine on clips whose left channel holds 1 + the version number
// and whose right channel holds the frame index (exact in f32), so that
// every output sample says which version and which frame it came from, and
// silence (the gap) is 0 on the left.
#include "clips/clip_engine.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace {

using orvane::clips::Clip;
using orvane::clips::ClipCells;
using orvane::clips::ClipEngine;
using orvane::clips::kNoFrame;

Clip numbered(int version, std::size_t frames) {
  Clip c;
  c.left.assign(frames, static_cast<float>(version + 1));
  for (std::size_t i = 0; i < frames; ++i) c.right.push_back(static_cast<float>(i));
  return c;
}

struct Rig {
  std::shared_ptr<ClipCells> cells = std::make_shared<ClipCells>();
  std::unique_ptr<ClipEngine> engine;
  std::vector<float> left, right;

  // Versions of the given lengths, and the gap.
  Rig(std::vector<std::size_t> lengths, std::uint64_t gap) {
    std::vector<Clip> clips;
    for (std::size_t v = 0; v < lengths.size(); ++v) clips.push_back(numbered(static_cast<int>(v), lengths[v]));
    engine = std::make_unique<ClipEngine>(std::move(clips), cells, gap);
  }
  void run(std::size_t frames) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    left.assign(frames, nan);
    right.assign(frames, nan);
    engine->render(left, right);
  }
  std::uint64_t position() const { return cells->position.load(); }
  void version(std::uint64_t v) { cells->version.store(v); }
  void seek(std::uint64_t f) { cells->seek.store(f); }
};

// What frame j of a fade from (old version, old frame) to (new version, new
// frame) holds, both heads moving on round the pass (`length` frames of
// sound, then the gap's silence, `pass` frames in all).
struct Fade {
  int from_version, to_version;
  std::uint64_t from_frame, to_frame, length, pass;
  // A version's (left, right) at a frame of the pass.
  std::pair<float, float> heard(int version, std::uint64_t frame) const {
    frame %= pass;
    if (frame >= length) return {0.0f, 0.0f};
    return {static_cast<float>(version + 1), static_cast<float>(frame)};
  }
  std::pair<float, float> at(std::uint64_t j) const {
    const float g = static_cast<float>(480 - j) / 480.0f;
    const auto [ol, orr] = heard(from_version, from_frame + j);
    const auto [nl, nr] = heard(to_version, to_frame + j);
    return {nl * (1.0f - g) + ol * g, nr * (1.0f - g) + orr * g};
  }
};

// Checks a whole fade in the rig's last output from frame `from` on: the
// first frame all old, the 480th old at 1/480, from the 481st only the new.
void expect_fade(const Rig& rig, std::size_t from, const Fade& fade) {
  for (std::uint64_t j = 0; j < 480; ++j) {
    const auto [l, r] = fade.at(j);
    ASSERT_EQ(rig.left[from + j], l) << "frame " << j;
    ASSERT_EQ(rig.right[from + j], r) << "frame " << j;
  }
  EXPECT_EQ(fade.at(0), fade.heard(fade.from_version, fade.from_frame));
  EXPECT_EQ(std::make_pair(rig.left[from + 480], rig.right[from + 480]),
            fade.heard(fade.to_version, fade.to_frame + 480));
}

TEST(ClipEngine, APassIsTheShortestClipThenTheGap) {
  Rig rig({1000, 1200}, 300);
  rig.run(2700);
  for (std::size_t i = 0; i < 2700; ++i) {
    const std::size_t in_pass = i % 1300;
    const bool sounds = in_pass < 1000;
    ASSERT_EQ(rig.left[i], sounds ? 1.0f : 0.0f) << i;
    ASSERT_EQ(rig.right[i], sounds ? static_cast<float>(in_pass) : 0.0f) << i;
  }
  EXPECT_EQ(rig.position(), 100u);
  // Whole blocks through the Engine interface, which asks for no pieces and
  // adds no latency.
  std::vector<float> l(1024), r(1024);
  rig.engine->process(l, r);
  EXPECT_EQ(r[0], 100.0f);
  EXPECT_EQ(rig.position(), 1124u);
  EXPECT_FALSE(rig.engine->pieces());
  EXPECT_EQ(rig.engine->lookahead(4096), 0u);
  EXPECT_EQ(rig.engine->active_voices(), 0u);
  EXPECT_FALSE(rig.engine->layers());
  EXPECT_FALSE(rig.engine->take_room());
  EXPECT_EQ(rig.engine->take_parts(), orvane_core::Parts{});
}

TEST(ClipEngine, PausedIsSilentAndStandsStill) {
  Rig rig({5000, 5000}, 100);
  rig.run(700);
  EXPECT_FALSE(rig.engine->idle());
  rig.cells->paused.store(true);
  rig.version(1);
  rig.seek(3000);
  rig.run(1024);
  for (std::size_t i = 0; i < 1024; ++i) ASSERT_TRUE(rig.left[i] == 0.0f && rig.right[i] == 0.0f) << i;
  EXPECT_TRUE(rig.engine->idle());
  EXPECT_EQ(rig.position(), 700u);
  EXPECT_EQ(rig.cells->seek.load(), 3000u);  // waits for the first block that plays
  // Resumed: the switch from 700 and then the seek to 3000 in one block: the
  // seek's fade replaces the switch's, so version 1 fades from 700 to 3000.
  rig.cells->paused.store(false);
  rig.run(1024);
  EXPECT_EQ(rig.cells->seek.load(), kNoFrame);
  expect_fade(rig, 0, {1, 1, 700, 3000, 5000, 5100});
  EXPECT_EQ(rig.position(), 3000u + 1024u);
}

TEST(ClipEngine, SwitchesCrossfadeAtTheRightSpots) {
  const struct {
    const char* what;
    std::uint64_t head;    // where version 0 has got to
    std::uint64_t origin;  // kNoFrame: none
    std::uint64_t version;
    int heard;             // the version heard after the switch
    std::uint64_t starts;  // the frame it starts at
  } cases[] = {
      {"with an origin, from the origin", 96000, 48000, 1, 1, 48000},
      {"without one, where the old one was", 96000, kNoFrame, 1, 1, 96000},
      {"beyond the last version, the last", 5000, kNoFrame, 9, 2, 5000},
      {"in the gap, the last frame", 120500, kNoFrame, 1, 1, 119999},
      {"an origin past the end, the last frame", 500, 200000, 2, 2, 119999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig({120000, 130000, 125000}, 24000);
    rig.run(c.head);
    rig.cells->origin.store(c.origin);
    rig.version(c.version);
    rig.run(1024);
    expect_fade(rig, 0, {0, c.heard, c.head, c.starts, 120000, 144000});
  }
}

TEST(ClipEngine, SeeksCrossfadeAndClamp) {
  const struct {
    const char* what;
    std::uint64_t head, to, lands;
  } cases[] = {
      {"forward", 100, 900, 900},
      {"beyond the end, the last frame", 100, 1u << 30, 999},
      {"from the gap, the last frame", 1100, 1200, 999},
      {"to the frame playing, still a fade", 400, 400, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig({1000, 1000}, 300);
    rig.run(c.head);
    rig.seek(c.to);
    rig.run(1);
    EXPECT_EQ(rig.position(), c.lands + 1);
    EXPECT_EQ(rig.cells->seek.load(), kNoFrame);
    Rig again({1000, 1000}, 300);
    again.run(c.head);
    again.seek(c.to);
    again.run(600);
    expect_fade(again, 0, {0, 0, c.head, c.lands, 1000, 1300});
  }
  // A seek to the frame playing, shown by a switch in the same block: the
  // switch alone would start all in version 0; the seek fades version 1
  // into itself.
  Rig rig({1000, 1000}, 300);
  rig.run(400);
  rig.version(1);
  rig.seek(400);
  rig.run(600);
  expect_fade(rig, 0, {1, 1, 400, 400, 1000, 1300});
}

TEST(ClipEngine, AFadeFromTheGapFadesInFromSilence) {
  Rig rig({1000, 1000}, 600);
  rig.run(1100);
  rig.cells->origin.store(200);
  rig.version(1);
  rig.run(700);
  expect_fade(rig, 0, {0, 1, 1100, 200, 1000, 1600});
  EXPECT_EQ(rig.left[0], 0.0f);
  EXPECT_EQ(rig.right[0], 0.0f);
}

TEST(ClipEngine, WritingTheSameVersionAgainChangesNothing) {
  Rig rig({5000, 5000}, 100);
  rig.version(1);
  rig.run(1024);
  rig.version(1);
  rig.run(1024);
  for (std::size_t i = 0; i < 1024; ++i) {
    ASSERT_EQ(rig.left[i], 2.0f) << i;
    ASSERT_EQ(rig.right[i], static_cast<float>(1024 + i)) << i;
  }
}

TEST(ClipEngineDeath, AskedForAPieceStopsTheProgram) {
  Rig rig({100, 100}, 10);
  std::vector<float> l(64), r(64);
  EXPECT_DEATH(rig.engine->process_piece(l, r), "not implemented: this engine renders whole blocks");
}

}  // namespace
