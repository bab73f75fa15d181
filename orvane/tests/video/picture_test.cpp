// The picture canvas: one colour's bytes, and the rounded rectangle's rows
// read back from the pixels against rows worked out by hand.
#define ORVANE_ALLOC_COUNT_READ_ONLY
#include "video/picture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "../../../orvane-core/tests/alloc_count.hpp"

namespace {

namespace draw = orvane::video::draw;
using draw::Picture;

constexpr std::uint32_t kInk = draw::rgb(200, 30, 7);
constexpr std::uint32_t kPaper = draw::rgb(1, 2, 3);

struct Row {
  std::int64_t row, first, last;
  friend bool operator==(const Row&, const Row&) = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "row " << r.row << ": " << r.first << ".." << r.last;
}

// The rows that hold ink, each as its first and last inked column; a row
// whose ink has a hole fails the test.
std::vector<Row> inked_rows(const Picture& p) {
  std::vector<Row> rows;
  for (std::uint64_t y = 0; y < p.pixel_height; ++y) {
    std::int64_t first = -1, last = -1;
    for (std::uint64_t x = 0; x < p.pixel_width; ++x) {
      const std::uint8_t* px = p.pixels.data() + 3 * (y * p.pixel_width + x);
      const bool ink = px[0] == 200 && px[1] == 30 && px[2] == 7;
      const bool paper = px[0] == 1 && px[1] == 2 && px[2] == 3;
      EXPECT_TRUE(ink || paper) << "pixel " << x << ", " << y;
      if (!ink) continue;
      if (first < 0) first = static_cast<std::int64_t>(x);
      EXPECT_TRUE(last < 0 || last == static_cast<std::int64_t>(x) - 1) << "a hole in row " << y;
      last = static_cast<std::int64_t>(x);
    }
    if (first >= 0) rows.push_back({static_cast<std::int64_t>(y), first, last});
  }
  return rows;
}

TEST(Picture, FilledHoldsTheColourRedFirst) {
  const Picture p = Picture::filled(3, 2, draw::rgb(10, 20, 30) | 0xFF000000u);
  EXPECT_EQ(p.pixel_width, 3u);
  EXPECT_EQ(p.pixel_height, 2u);
  EXPECT_EQ(p.pixels,
            (std::vector<std::uint8_t>{10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30, 10, 20, 30}));
  const Picture odd = Picture::filled(37, 5, kInk);  // a size no doubling lands on
  ASSERT_EQ(odd.pixels.size(), 37u * 5 * 3);
  for (std::size_t i = 0; i < odd.pixels.size(); i += 3)
    ASSERT_TRUE(odd.pixels[i] == 200 && odd.pixels[i + 1] == 30 && odd.pixels[i + 2] == 7) << "pixel " << i / 3;
  EXPECT_TRUE(Picture::filled(0, 5, kInk).pixels.empty());
  EXPECT_TRUE(Picture::filled(5, 0, kInk).pixels.empty());
}

TEST(Picture, RoundedRows) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    std::uint64_t width, height;
    double x0, y0, x1, y1, radius;
    std::vector<Row> rows;
  } cases[] = {
      {"one pixel high: a plain line", 12, 6, 1, 2, 8, 2, 6, {{2, 1, 8}}},
      {"4 wide, radius 6: r = 2, the end rows inset",
       10,
       10,
       2,
       1,
       5,
       8,
       6,
       {{1, 3, 4}, {2, 2, 5}, {3, 2, 5}, {4, 2, 5}, {5, 2, 5}, {6, 2, 5}, {7, 2, 5}, {8, 3, 4}}},
      // r = 6: insets 6 - sqrt(36 - (6 - e)^2) for e = 0.5, 1.5, ... are
      // 3.60, 2.03, 1.13, 0.55, 0.19, 0.02: 4, 2, 1, 1, 0, 0.
      {"20 by 14, radius 6",
       22,
       16,
       1,
       1,
       20,
       14,
       6,
       {{1, 5, 16},
        {2, 3, 18},
        {3, 2, 19},
        {4, 2, 19},
        {5, 1, 20},
        {6, 1, 20},
        {7, 1, 20},
        {8, 1, 20},
        {9, 1, 20},
        {10, 1, 20},
        {11, 2, 19},
        {12, 2, 19},
        {13, 3, 18},
        {14, 5, 16}}},
      {"above row 0 and past the right edge", 8, 5, 5, -3, 12, 2, 0, {{0, 5, 7}, {1, 5, 7}, {2, 5, 7}}},
      // Rows -2 ... 7 at r = 5 (insets 3, 1, 1, 0, 0 from the ends): row 0
      // is the shape's third row, and keeps that row's inset.
      {"clipped rows keep their insets",
       10,
       10,
       0,
       -2,
       9,
       7,
       5,
       {{0, 1, 8}, {1, 0, 9}, {2, 0, 9}, {3, 0, 9}, {4, 0, 9}, {5, 1, 8}, {6, 1, 8}, {7, 3, 6}}},
      {"x1 < x0 once rounded", 10, 4, 3.6, 0, 3.4, 3, 0, {}},
      {"y1 < y0 once rounded", 10, 4, 0, 2.6, 9, 2.4, 0, {}},
      {"a key narrower than the note's inset", 10, 4, 7, 0, 6, 3, 2, {}},
      {"2.5 to 2 and 3.5 to 4, ties to even", 10, 4, 2.5, 0.5, 3.5, 0.5, 0, {{0, 2, 4}}},
      {"-0.5 to 0 and 1.5 to 2", 10, 4, -0.5, 1.5, 1.5, 1.5, 0, {{2, 0, 2}}},
      // A radius that is not a number is no bound: the shape's own halves are.
      {"NaN edges count as 0",
       10,
       10,
       nan,
       nan,
       3,
       7,
       nan,
       {{0, 1, 2}, {1, 0, 3}, {2, 0, 3}, {3, 0, 3}, {4, 0, 3}, {5, 0, 3}, {6, 0, 3}, {7, 1, 2}}},
      {"wholly outside", 10, 4, 11, 0, 20, 3, 0, {}},
      {"edges beyond any integer: the whole picture",
       6,
       3,
       -inf,
       -1e300,
       1e300,
       inf,
       2,
       {{0, 0, 5}, {1, 0, 5}, {2, 0, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Picture p = Picture::filled(c.width, c.height, kPaper);
    p.rounded(c.x0, c.y0, c.x1, c.y1, c.radius, kInk);
    EXPECT_EQ(inked_rows(p), c.rows);
  }
  Picture empty = Picture::filled(0, 4, kPaper);
  empty.rounded(0, 0, 3, 3, 1, kInk);  // nothing to draw on, and no fault
  EXPECT_TRUE(empty.pixels.empty());
}

TEST(Picture, RoundedReusesItsSpans) {
  if (!kCounting) GTEST_SKIP() << "allocations are not counted under the sanitizers";
  Picture p = Picture::filled(1920, 1080, kPaper);
  p.rounded(100, 100, 135, 499, 6, kInk);  // the first note grows the span list
  g_allocations = 0;
  g_counting = true;
  for (int i = 0; i < 300; ++i) {
    const double x = 20.0 * (i % 90);
    p.rounded(x, -50.0 + i, x + 35.0, 349.0 + i, 6, i % 2 ? kInk : kPaper);
  }
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
}

}  // namespace
