// The touch curve's text, as the settings file and the plug-in's state keep
// it: the written line, and what reads back and what does not.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sound/touch.hpp"

namespace {

using orvane::sound::Shape;
using orvane::sound::Touch;

// The line is the shape's word, the amount to three decimals, the softest and loudest velocity,
// then eight points to four decimals, with "all" at the end only when it is set.
TEST(TouchText, TheWrittenLine) {
  EXPECT_EQ(Touch{}.text(), "linear 0.500 1 127 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000");
  // The values carry more digits than the line keeps, so rounding shows: 0.12345 becomes 0.123,
  // 0.01234 becomes 0.0123 and 0.99995 goes up to 1.0000.
  Touch drawn{.points = {0.0, 0.01234, 0.5, 0.99995, 1, 1, 1, 1},
              .amount = 0.12345,
              .softest = 5,
              .loudest = 100,
              .shape = Shape::Custom,
              .all = true};
  EXPECT_EQ(drawn.text(), "custom 0.123 5 100 0.0000 0.0123 0.5000 1.0000 1.0000 1.0000 1.0000 1.0000 all");
  Touch odd;
  // A shape value forced in by a cast is still written as "custom", a word that from_text accepts.
  odd.shape = Shape(static_cast<Shape::Value>(9));
  EXPECT_EQ(odd.text().substr(0, 7), "custom ");
}

TEST(TouchText, ReadsBackWhatItWrote) {
  for (const auto shape : {Shape::Linear, Shape::Light, Shape::Heavy, Shape::Fixed, Shape::Custom}) {
    // Every number here fits the written decimals, so the whole struct can be compared for
    // equality; an amount of 0.12345 would come back as 0.123. Only Heavy sets all, so lines with
    // and without the last word are both read.
    const Touch t{.points = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8},
                  .amount = 0.25,
                  .softest = 3,
                  .loudest = 99,
                  .shape = shape,
                  .all = shape == Shape::Heavy};
    const auto back = Touch::from_text(t.text());
    ASSERT_TRUE(back) << t.text();
    EXPECT_EQ(*back, t);
    EXPECT_EQ(back->text(), t.text());
  }
}

TEST(TouchText, WhatReadsAndWhatDoesNot) {
  const std::string points = " 0.1000 0.2000 0.3000 0.4000 0.5000 0.6000 0.7000 0.8000";
  struct Row {
    std::string text;
    bool reads;
  };
  // The shape's word is read in any case, and a plus sign, an exponent, tabs and outer blanks are
  // accepted. Velocities must be whole numbers from 1 to 127. The 300 row matters because cut to a
  // byte it would be 44, which is in range, so the check has to come before any narrowing.
  const Row rows[] = {
      {"HeAvY 0.5 +1 127" + points, true},
      {"  light\t0.5e0 1 127" + points + "  ", true},
      {"linear 0.5 0 127" + points, false},
      {"linear 0.5 1 128" + points, false},
      {"linear 0.5 1 256" + points, false},
      {"linear inf 1 127" + points, false},
      {"linear nan 1 127" + points, false},
      {"linear x 1 127" + points, false},
      {"linear 0.5 1 300" + points, false},
      {"linear 0.5 1 127 0.1 0.2 nan 0.4 0.5 0.6 0.7 0.8", false},
      {"linear 0.5 1 127 0.1 0.2 -NaN 0.4 0.5 0.6 0.7 0.8", false},
      {"linear 0.5 1.0 127" + points, false},
      {"linear 0.5 -1 127" + points, false},
      {"linear 0.5 1 127 0.1 0.2 0.3 0.4 0.5 0.6 0.7", false},
      {"linear 0.5 1 127 0.1 0.2 0.3 0.4 0.5 0.6 0.7 x", false},
      {"curved 0.5 1 127" + points, false},
      {"0.5 1 127" + points, false},
      {"", false},
  };
  for (const auto& row : rows) EXPECT_EQ(Touch::from_text(row.text).has_value(), row.reads) << row.text;
}

TEST(TouchText, AmountsAndPointsAreKeptToTheUnitAndAllOnlyWhenExact) {
  // Numbers outside 0 to 1 are clamped, not refused: 7 becomes 1 and -2 becomes 0. Infinity is
  // clamped too as a point, though as the amount it refuses the line. Words after "all" are
  // ignored.
  auto t = Touch::from_text("custom 7 1 127 -2 0.5 3 inf -inf 0.75 0.25 1 all extra");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->amount, 1.0);
  EXPECT_EQ(t->points[0], 0.0);
  EXPECT_EQ(t->points[1], 0.5);
  EXPECT_EQ(t->points[2], 1.0);
  EXPECT_EQ(t->points[3], 1.0);
  EXPECT_EQ(t->points[4], 0.0);
  EXPECT_EQ(t->points[5], 0.75);
  EXPECT_TRUE(t->all);
  EXPECT_EQ(Touch::from_text("custom -7 1 127 0 0 0 0 0 0 0 0")->amount, 0.0);
  // These lines still read; only the flag stays false. Unlike the shape's word, "all" must match
  // in case.
  for (const char* last : {" ALL", " al", " all2", ""})
    EXPECT_FALSE(Touch::from_text(std::string("linear 0.5 1 127 0 0 0 0 0 0 0 0") + last)->all) << last;
}

TEST(TouchText, ThreeAndFourDecimalsAndHalvesKeepTheirLine) {
  const Touch heavy{.amount = 0.3333, .shape = Shape::Heavy, .all = true};
  EXPECT_EQ(heavy.text(), "heavy 0.333 1 127 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000 all");
  const auto back = Touch::from_text(heavy.text());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->amount, 0.333);
  EXPECT_TRUE(back->all);
  // Values halfway between two written ones (0.0625 is exact in binary)
  // are written one way, and that line reads back to itself.
  const Touch halves{.points = {0.00005, 0.06245, 0.12345, 0.5, 0.5, 0.5, 0.5, 0.99995}, .amount = 0.0625};
  // The texts are compared, not the structs, because writing has already dropped digits from these
  // values.
  const auto once = Touch::from_text(halves.text());
  ASSERT_TRUE(once);
  EXPECT_EQ(once->text(), halves.text());
  EXPECT_EQ(Touch::from_text(once->text())->text(), halves.text());
}

TEST(TouchText, DrawnPointsOutsideTheUnitAndAFallingMapping) {
  auto drawn = Touch::from_text("Custom 0.5 1 127 -0.5 0.25 0.375 0.5 0.625 0.75 0.875 2");
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->shape, Shape::Custom);
  EXPECT_EQ(drawn->points[0], 0.0);
  EXPECT_EQ(drawn->points[7], 1.0);
  // Softest may lie above loudest: the lightest touch then gives 100 and the hardest 20.
  const auto falling = Touch::from_text("linear 0.5 100 20 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000");
  ASSERT_TRUE(falling);
  EXPECT_EQ(falling->velocity(1), 100);
  EXPECT_EQ(falling->velocity(127), 20);
}

}  // namespace
