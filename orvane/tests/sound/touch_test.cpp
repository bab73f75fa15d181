// Touch curves: the shapes against their closed forms, the drawn polyline,
// the name table, and the velocity mapping every caller shares.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sound/touch.hpp"

using orvane::sound::Shape;
using orvane::sound::Touch;

namespace {

// The amount is stored as given, so cases can pass 3, -2 or NaN and see how the curve itself
// limits it.
Touch shaped(Shape shape, double amount) {
  Touch t;
  t.shape = shape;
  t.amount = amount;
  return t;
}

// Point k is the curve's height at x = (k + 1) / 8, with (0, 0) as the implied start. So x =
// 0.3125 lies halfway between the second and third points, and heights 0.2 and 0.3 there give
// 0.25.
Touch custom(std::array<double, 8> points) {
  Touch t;
  t.shape = Shape::Custom;
  t.points = points;
  return t;
}

constexpr std::array<double, 8> kOnes = {1, 1, 1, 1, 1, 1, 1, 1};

}  // namespace

TEST(TouchCurve, CurvesAsTheirShapesSay) {
  struct Case {
    Touch touch;
    double x, want;
  };
  const Touch linear;
  // Light and Heavy are powers of x. Amounts 0, 0.5 and 1 give Heavy the exponents 1, 2 and 4, and
  // Light their reciprocals. An x outside 0 to 1 is held to the nearer end.
  for (const Case& c : {
           Case{linear, 0.3, 0.3},
           Case{linear, -1, 0},
           Case{linear, 2, 1},
           Case{shaped(Shape::Light, 0.5), 0.25, 0.5},  // the square root
           Case{shaped(Shape::Light, 1), 0.0625, 0.5},  // the fourth root
           Case{shaped(Shape::Light, 0), 0.3, 0.3},     // no amount: the straight line
           Case{shaped(Shape::Heavy, 0), 0.3, 0.3},
           Case{shaped(Shape::Heavy, 0.5), 0.5, 0.25},  // the square
           Case{shaped(Shape::Heavy, 3), 0.5, 0.0625},  // an amount of 3 acts as 1
           Case{shaped(Shape::Light, -2), 0.3, 0.3},    // below 0 acts as 0
           Case{shaped(Shape::Fixed, 0.5), 0, 1},
           Case{shaped(Shape::Fixed, 0.5), 0.7, 1},
           Case{custom(kOnes), 0.0625, 0.5},  // halfway up the first segment from (0, 0)
           Case{custom(kOnes), 0.125, 1},
           Case{custom({0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}), 0.3125, 0.25},
           Case{custom({1.7, 1, 1, 1, 1, 1, 1, 1}), 0.125, 1},  // a point above 1 gives 1 there
           Case{custom({-0.5, 0, 0, 0, 0, 0, 0, 0}), 0.125, 0},
       })
    EXPECT_NEAR(c.touch.curve(c.x), c.want, 1e-15)
        << c.touch.shape.name() << " amount " << c.touch.amount << " at " << c.x;
}

TEST(TouchCurve, AsDrawnSamplesTheCurve) {
  EXPECT_EQ(Touch{}.as_drawn(), Touch{}.points);
  // Drawing limits each custom height to 0..1: 1.7 and 2 become 1, and -1 becomes 0.
  EXPECT_EQ(custom({1.7, 0.5, -1, 0.25, 0, 1, 2, 0.75}).as_drawn(),
            (std::array<double, 8>{1, 0.5, 0, 0.25, 0, 1, 1, 0.75}));
  const auto heavy = shaped(Shape::Heavy, 0.5).as_drawn();
  for (std::size_t k = 0; k < 8; ++k) EXPECT_NEAR(heavy[k], std::pow(static_cast<double>(k + 1) / 8.0, 2.0), 1e-15) << k;
}

TEST(TouchCurve, ShapesByTheirExactNames) {
  const auto names = orvane::sound::shape_names();
  // This must stop the test on failure, since the loop below indexes the five entries of want by
  // the size of names.
  ASSERT_EQ(names.size(), 5u);
  const char* want[] = {"Linear", "Light", "Heavy", "Fixed", "Custom"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The table's order is tied to the enumerator values, so a shape added or moved in one must be
    // matched in the other.
    EXPECT_EQ(static_cast<std::size_t>(names[i].shape), i);
    EXPECT_EQ(names[i].name, want[i]);
    EXPECT_EQ(Shape::named(want[i]), names[i].shape);
    EXPECT_EQ(names[i].shape.name(), want[i]);
  }
  EXPECT_EQ(Shape(Shape::Fixed).hint(), "every note at one velocity, the loudest set");
  for (const char* none : {"heavy", "Heavy ", "", "HEAVY"}) EXPECT_FALSE(Shape::named(none)) << none;
}

TEST(TouchCurve, MapsVelocities) {
  struct Case {
    Touch touch;
    std::uint8_t in, out;
  };
  Touch span;
  span.softest = 40;
  span.loudest = 100;
  Touch from_zero;
  from_zero.softest = 0;
  // Both ends lie above the MIDI limit and act as 127, so every sounding note comes out at 127.
  Touch over;
  over.softest = 200;
  over.loudest = 250;
  // Softest may exceed loudest; the mapping then runs downwards, 127 - 126 * 0.5 = 64 at the
  // middle.
  Touch falling;
  falling.softest = 127;
  falling.loudest = 1;
  Touch fixed = shaped(Shape::Fixed, 0);
  fixed.loudest = 90;
  // Velocity v enters the curve at (v - 1) / 126, and the result is spread from softest to loudest
  // and rounded. For 64 that is x = 0.5: Heavy at 1 gives 1 + 126 * 0.0625 = 8.875, so 9, and the
  // 40..100 span gives 70. Input 0 stays 0 whatever the span, and a softest of 0 acts as 1 so that
  // a press never turns into a 0.
  for (const Case& c : {
           Case{Touch{}, 1, 1},
           Case{Touch{}, 64, 64},
           Case{Touch{}, 127, 127},
           Case{Touch{}, 0, 0},
           Case{Touch{}, 200, 127},
           Case{shaped(Shape::Light, 1), 64, 107},
           Case{shaped(Shape::Heavy, 1), 64, 9},
           Case{span, 1, 40},
           Case{span, 64, 70},
           Case{span, 127, 100},
           Case{span, 0, 0},
           Case{from_zero, 1, 1},
           Case{from_zero, 127, 127},
           Case{over, 1, 127},
           Case{over, 127, 127},
           Case{falling, 1, 127},
           Case{falling, 127, 1},
           Case{falling, 64, 64},
           Case{fixed, 1, 90},
           Case{fixed, 127, 90},
       })
    EXPECT_EQ(int{c.touch.velocity(c.in)}, int{c.out})
        << c.touch.shape.name() << " " << int{c.touch.softest} << ".." << int{c.touch.loudest} << " at " << int{c.in};
  // The table is the same mapping, entry by entry.
  const Touch light = shaped(Shape::Light, 0.7);
  const auto table = light.velocity_table();
  for (int v = 0; v < 128; ++v) EXPECT_EQ(table[v], light.velocity(static_cast<std::uint8_t>(v))) << v;
}

TEST(TouchCurve, SettingsThatAreNoNumbersStillGiveVelocities) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Touch light = shaped(Shape::Light, nan);
  Touch heavy = shaped(Shape::Heavy, nan);
  // NaN points beside real ones cover segments with one bad end as well as two.
  Touch drawn = custom({nan, nan, 0.5, nan, 1, nan, nan, nan});
  // Starts at 1, because velocity 0 maps to 0 and would fail the lower bound.
  for (const Touch* t : {&light, &heavy, &drawn})
    for (int v = 1; v < 128; ++v) {
      const double c = t->curve((v - 1) / 126.0);
      // Both comparisons are false for NaN, so this also catches a NaN leaking out of the curve.
      EXPECT_TRUE(c >= 0.0 && c <= 1.0) << t->shape.name() << " " << v;
      const int out = t->velocity(static_cast<std::uint8_t>(v));
      EXPECT_GE(out, 1);
      EXPECT_LE(out, 127);
    }
  // An amount that is no number counts as none: the straight line.
  EXPECT_EQ(light.velocity(64), 64);
  // A NaN position counts as 0, the foot of the curve.
  EXPECT_EQ(light.curve(nan), 0.0);
}
