// The parameters' own rules: event words, texts, the fingerprint.
#include "lib/parameters.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace orvane::vst {
namespace {

// The low byte of each expected word is the event kind. Kinds 2, 3 and 4 carry the value in the
// next byte; kind 5 carries a controller number there and the value above it, so 0.25 on id 3
// becomes 31.75, then 32, from bit 16 up.
TEST(VstParameters, PedalEventsCarryTheirValues) {
  struct Case {
    std::size_t id;
    double x;
    std::uint32_t word;
  };
  // Values outside 0 to 1 are clamped: 1.5 gives 127 and -1.0 gives 0. A bend is x * 16383
  // rounded, less 8192, held as 16-bit two's complement in the upper half.
  const Case cases[] = {
      {0, 0.5, 2 | 64 << 8},  // 63.5 rounds away from zero
      {0, 1.5, 2 | 127 << 8},
      {1, -1.0, 3},
      {2, 1.0, 4 | 127 << 8},
      {3, 0.25, 5 | 1 << 8 | 32 << 16},
      {4, 1.0, 5 | 2 << 8 | 127 << 16},
      {5, 0.0, 5 | 11 << 8},
      {6, 0.0, 6 | 0xE000u << 16},  // -8192
      {6, 0.5, 6},                  // 8191.5 rounds up to 8192: bend 0
      {6, 1.0, 6 | 0x1FFFu << 16},  // 8191
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PEDALS[c.id].event(c.x), c.word) << c.id << " " << c.x;
  }
}

TEST(VstParameters, TextsReadAndWriteSevenBitValues) {
  EXPECT_EQ(value_text(1.0), "127");
  EXPECT_EQ(value_text(0.25), "32");      // 31.75
  EXPECT_EQ(value_text(0.5), "64");       // 63.5: the even one
  EXPECT_EQ(value_text(1.5 / 127), "2");  // 1.5: the even one
  EXPECT_EQ(value_text(-3), "0");
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // No value means the text is refused. A number is divided by 127 and clamped, so "254" gives
  // 1.0.
  const Case cases[] = {{" 127 ", 1.0},        {"254", 1.0},          {"63.5", 0.5},      {"-5", 0.0},
                        {"\t0\n", 0.0},        {"abc", std::nullopt}, {"", std::nullopt}, {"  ", std::nullopt},
                        {"12x", std::nullopt}, {"nan", std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(value_of_text(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(VstParameters, FingerprintIsSipHashOfTheTextAndFF) {
  for (const std::string& text : {std::string(), std::string("sound 1\n"), std::string(40, 'k')}) {
    std::string hex;
    // The added byte also keeps the script's argument from being empty: the empty text goes over
    // as "ff".
    for (unsigned char c : text + '\xFF') {
      char two[3];
      std::snprintf(two, sizeof two, "%02x", c);
      hex += two;
    }
    FILE* pipe = popen(("python3 " ORVANE_VST_TOOLS "/siphash13.py " + hex).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    pclose(pipe);
    char ours[32];
    // fgets keeps the line's newline, so the text compared with it ends in one too.
    std::snprintf(ours, sizeof ours, "%016llx\n", static_cast<unsigned long long>(told_of(text)));
    EXPECT_STREQ(ours, line) << text.size();
  }
}

}  // namespace
}  // namespace orvane::vst
