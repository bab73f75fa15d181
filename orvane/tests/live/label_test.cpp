/*
 * Compares label, byte_at and the JSON writers with exact expected results, table by table. The
 * tables share no state, and each row names itself on failure, so a new rule needs only a new row.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "console/json_text.hpp"
#include "live/label.hpp"

using orvane::live::byte_at;
using orvane::live::label;

TEST(Label, FixedNamesAndTheReadableRule) {
  struct Case {
    const char* name;
    const char* label;
  };
  const Case cases[] = {
      {"character", "Strength"},
      {"voice_character", "Character"},
      {"eq_63", "EQ 63 Hz"},
      {"hammer_weight", "Hammer weight"},
      {"voice_width", "Width"},
      {"voice_", ""},
      {"voice", "Voice"},
      {"eq_16k", "Eq 16k"},
      {"", ""},
      {"voice_mono", "Line"},
      // The first character's full upper case, which may be longer.
      {"\u00DFx", "SSx"},
      {"\u00E9t\u00E9", "\u00C9t\u00E9"},
      {"voice_\uFB01n", "FIn"},
      {"\u03C9_x", "\u03A9 x"},
      {"\xFF-ab", "\xFF-ab"},  // an ill-formed first byte stays
  };
  for (const auto& c : cases) EXPECT_EQ(label(c.name), c.label) << c.name;
}

TEST(Label, ByteAtCountsCharactersNotBytes) {
  const std::string two = "\xE2\x82\xAC\xE2\x82\xAC";  // two three-byte characters
  EXPECT_EQ(byte_at(two, 1), 3u);
  EXPECT_EQ(byte_at(two, 2), 6u);
  // Asking for more characters than the text has stops at its end: 5 of 2 gives 6, the size in
  // bytes.
  EXPECT_EQ(byte_at(two, 5), 6u);
  EXPECT_EQ(byte_at("ab", 0), 0u);
}

TEST(JsonText, NumbersInShortestFormWithPointOrSignedExponent) {
  using orvane::console::json_number;
  struct Case {
    double v;
    const char* text;
  };
  // The rows sit on both sides of each change of notation: 1e15 is written out but 1e16 takes an
  // exponent, and 1e-5 is written out but 1.5e-6 is not.
  const Case cases[] = {
      {1.0, "1.0"},
      {-40.0, "-40.0"},
      {4500.0, "4500.0"},
      {0.1, "0.1"},
      {1e16, "1e+16"},
      {2.5e-7, "2.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e-5, "0.00001"},
      {1.5e-6, "1.5e-6"},
      {123.456, "123.456"},
      {-0.0, "-0.0"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_number(c.v), c.text) << c.text;
  EXPECT_EQ(json_number(std::nan("")), "null");
  // "b" is given first but printed second, as nlohmann::json keeps object keys sorted.
  const nlohmann::json j = {{"b", 1.0}, {"a", {1, 2}}, {"c", nlohmann::json::object()}};
  EXPECT_EQ(orvane::console::json_pretty(j), "{\n  \"a\": [\n    1,\n    2\n  ],\n  \"b\": 1.0,\n  \"c\": {}\n}");
  EXPECT_EQ(orvane::console::json_compact(j), "{\"a\":[1,2],\"b\":1.0,\"c\":{}}");
}
