// The compare screen's state without a terminal: the heard frame and the
// jumps, the mark file, and the frame's lines with the click targets they
// record.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "compare/app.hpp"
#include "compare/screen.hpp"
#include "temp_folder.hpp"

namespace {

using orvane::compare::App;
using orvane::compare::heard_frame;
using orvane::compare::Target;

TEST(CompareHeard, FrameCorrectedForTheBufferedAudio) {
  const struct {
    std::uint64_t head, rendered, played, length, gap, heard;
  } cases[] = {
      {1000, 5800, 1000, 48000, 100, 48000 + 100 - 3800},  // just after a jump to 1000: the previous pass
      {5000, 5800, 1000, 48000, 100, 200},                 // 4800 frames still buffered
      {5000, 1000, 5800, 48000, 100, 5000},                // played ahead of rendered counts as none
      {48050, 0, 0, 48000, 100, 48000},                    // the gap reads as the length
      {48100, 0, 0, 48000, 100, 0},                        // the next pass
      {10, 20, 0, 0, 0, 0},                                // an empty piece
      {0, 4800, 0, 48000, 0, 43200},                       // no gap: the end of the previous pass
  };
  for (const auto& c : cases)
    EXPECT_EQ(heard_frame(c.head, c.rendered, c.played, c.length, c.gap), c.heard) << c.head << " " << c.rendered;
}

App one_piece(const std::filesystem::path& first) {
  App app;
  app.sets.push_back({"aria", {{"01 dry", first}, {"2 take", "b.wav"}, {"wet", "c.wav"}}, {}});
  app.control.length = 48000 * 10;
  app.control.gap = 24000;
  app.overviews.assign(3, {});
  app.gains_db = {1.25, -0.5};
  return app;
}

class CompareState : public orvane::test::TempFolderTest {
 protected:
  CompareState() : TempFolderTest("compare_state_") {}
};

TEST_F(CompareState, JumpsSelectsAndMarks) {
  App app = one_piece(dir_ / "aria_01_dry.wav");
  auto& cells = *app.control.cells;
  cells.position.store(48000 * 3);
  app.jump(-5.0);
  EXPECT_EQ(cells.seek.load(), 0u);
  app.jump(5.0);
  EXPECT_EQ(cells.seek.load(), 48000u * 8);
  cells.position.store(48000 * 9);
  app.jump(5.0);
  EXPECT_EQ(cells.seek.load(), 48000u * 10 - 1);
  EXPECT_FALSE(cells.paused.load());
  app.select(7);
  EXPECT_EQ(app.version, 0u);
  app.select(1);
  EXPECT_EQ(app.version, 1u);
  EXPECT_EQ(cells.version.load(), 1u);
  // Marks: the heard frame, then the origin's; appended, never replaced.
  cells.position.store(48000 * 3);
  app.mark();
  cells.origin.store(48000 * 60 - 2);  // 59.99996 s: 1:00.0, never 0:60.0
  app.mark();
  EXPECT_EQ(app.status, "marked: aria  at 1:00.0  (heard: 2 take)");
  std::ifstream in(dir_ / "compare_marks.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "aria  at 0:03.0  (heard: 2 take)\naria  at 1:00.0  (heard: 2 take)\n");
  // A folder that cannot be written: the reason, nothing else changed.
  App bad = one_piece("/proc/aria_01_dry.wav");
  bad.mark();
  EXPECT_TRUE(bad.status.starts_with("could not write the mark: ")) << bad.status;
}

std::string text_of(const orvane::compare::Line& line) {
  std::string out;
  for (const auto& s : line)
    for (char32_t c : s.text) {
      std::string u;
      if (c < 0x80)
        u = static_cast<char>(c);
      else
        u = "?";
      out += u;
    }
  return out;
}

TEST(CompareFrame, LinesAndTargets) {
  App app = one_piece("aria_01_dry.wav");
  app.sets.push_back({"song", {{"01 a", "s1.wav"}, {"02 b", "s2.wav"}}, {}});
  const auto lines = orvane::compare::frame_lines(app, 80);
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(text_of(lines[2]), "  ? aria ");
  EXPECT_EQ(text_of(lines[3]), "    song ");
  // "2 take" already begins with its number; "01 dry" does not ("01", not "1").
  EXPECT_EQ(text_of(lines[5]), "  1 01 dry    2 take    3 wet   ");
  EXPECT_EQ(text_of(lines[6]), " aria_01_dry.wav   (+1.2 dB to match)");
  ASSERT_EQ(app.targets.size(), 5u);
  // Pieces start one cell to the right of their leading space.
  EXPECT_EQ(app.targets[0].kind, Target::Kind::Piece);
  EXPECT_EQ(app.targets[0].rect.x, 1);
  EXPECT_EQ(app.targets[0].rect.width, 8);
  EXPECT_EQ(app.targets[1].rect.y, 3);
  // Labels: at 1, then each label's width and two spaces on.
  const struct { std::uint16_t x, width; } labels[] = {{1, 10}, {13, 8}, {23, 7}};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(app.targets[2 + i].kind, Target::Kind::Version);
    EXPECT_EQ(app.targets[2 + i].rect.x, labels[i].x) << i;
    EXPECT_EQ(app.targets[2 + i].rect.width, labels[i].width) << i;
    EXPECT_EQ(app.targets[2 + i].rect.y, 5);
    EXPECT_EQ(app.targets[2 + i].index, i);
  }
  // The version with no gain entry shows 0.
  app.select(2);
  EXPECT_EQ(text_of(orvane::compare::frame_lines(app, 80)[6]), " c.wav   (+0.0 dB to match)");
  // The strip: 76 cells at 80, 20 at most 20, 240 at 300; the timeline
  // rectangle beside its two leading spaces.
  for (const auto& [width, cells] : {std::pair{80, 76}, {20, 20}, {3, 20}, {300, 240}, {250, 240}}) {
    const auto l = orvane::compare::frame_lines(app, static_cast<std::uint16_t>(width));
    EXPECT_EQ(l[8].size(), 1u + static_cast<std::size_t>(cells)) << width;
    ASSERT_TRUE(app.timeline);
    EXPECT_EQ(app.timeline->x, 2);
    EXPECT_EQ(app.timeline->y, 8);
    EXPECT_EQ(app.timeline->width, cells);
  }
}

}  // namespace
