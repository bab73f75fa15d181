// The key state the screen reads: reports applied once the clock reaches
// them, a view that starts again after lost reports, and the test switch.
#include <gtest/gtest.h>

#include <vector>

#include "player/keys.hpp"

namespace {

using namespace orvane::player;

struct Want {
  std::vector<std::uint8_t> held;
  std::array<std::uint8_t, 3> pedals{};
  std::array<std::optional<std::uint64_t>, 4> slots{};
};

struct KeysCase {
  const char* name;
  std::vector<Report> sent;
  std::vector<std::uint64_t> reads;  // Keys::at at these times, the last one checked
  Want want;
};

TEST(Keys, ApplyReportsAsTheClockReachesThem) {
  const KeysCase cases[] = {
      {"a note ahead is not shown early", {{1000, 60, 1}}, {999}, {}},
      {"and is shown at its time", {{1000, 60, 1}}, {999, 1000}, {{60}}},
      {"up after down", {{10, 60, 1}, {20, 62, 1}, {30, 60, 0}}, {40}, {{62}}},
      {"pedals and slots",
       {{5, 200, 100}, {6, 202, 30}, {7, 211, 1}, {8, 213, 1}},
       {10},
       {{}, {100, 0, 30}, {std::nullopt, 7, std::nullopt, 8}}},
      {"an unknown code is consumed without effect", {{5, 150, 1}, {6, 61, 1}}, {10}, {{61}}},
      {"255 releases keys and pedals, keeps slots",
       {{5, 60, 1}, {6, 201, 90}, {7, 210, 1}, {8, 255, 0}},
       {10},
       {{}, {}, {7, std::nullopt, std::nullopt, std::nullopt}}},
      // A late-stamped report behind a later one waits for it.
      {"the first later report stops the reading", {{50, 60, 1}, {20, 62, 1}}, {30}, {}},
      {"and both apply once it is due", {{50, 60, 1}, {20, 62, 1}}, {30, 50}, {{60, 62}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Keys keys;
    for (const auto& r : c.sent) keys.send(r);
    KeysSnapshot got;
    for (const auto t : c.reads) got = keys.at(t);
    std::bitset<128> held;
    for (const auto n : c.want.held) held.set(n);
    EXPECT_EQ(got.held, held);
    EXPECT_EQ(got.pedals, c.want.pedals);
    EXPECT_EQ(got.slots, c.want.slots);
  }
}

TEST(Keys, TooManyReportsBetweenReadsStartTheViewAgain) {
  Keys keys;
  keys.send({0, 60, 1});
  keys.send({0, 200, 127});
  keys.at(1);
  for (std::size_t i = 0; i < Keys::kRingReports + 10; ++i) keys.send({2, 61, 1});
  // The reports that fit are still read; what was held before is dropped.
  auto k = keys.at(3);
  EXPECT_FALSE(k.held.test(60));
  EXPECT_TRUE(k.held.test(61));
  EXPECT_EQ(k.pedals[0], 0);
  // Reading again after a quiet spell keeps the view.
  keys.send({4, 62, 1});
  k = keys.at(5);
  EXPECT_TRUE(k.held.test(61));
  EXPECT_TRUE(k.held.test(62));
}

TEST(Keys, TheTestSwitchTakesExactlyOne) {
  const std::pair<const char*, bool> values[] = {{"1", true}, {"true", false}, {"11", false},
                                                 {"", false}, {"0", false},    {nullptr, false}};
  for (const auto& [value, off] : values) EXPECT_EQ(keys_off_from(value), off) << (value ? value : "(unset)");

  Keys keys;
  set_keys_off(true);
  keys.send({0, 60, 1});
  set_keys_off(false);
  EXPECT_FALSE(keys.at(10).held.test(60));
  keys.send({0, 60, 1});
  EXPECT_TRUE(keys.at(10).held.test(60));
}

}  // namespace
