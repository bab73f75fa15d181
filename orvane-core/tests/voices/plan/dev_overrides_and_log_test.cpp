/*
 * Checks the helpers behind the tuning overrides and the syllable log through the text they read
 * and write. Override text goes through `tune_in`, which picks one key's number out of a
 * comma-separated list, while `parse_f32` is held to strtof for single numbers. The log side
 * compares finished lines, tabs included, so a change to any column shows up here. No test depends
 * on another or on their order.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "voices/plan/dev_overrides_and_log.hpp"
#include "voices/text/lyrics.hpp"

namespace vo = orvane_core::voices;
namespace ly = orvane_core::voices::lyrics;

// A missing key and an unreadable value both come back as nullopt, so a caller cannot tell them
// apart. Empty items are passed over: ",,vot=3," still gives 3. Of two readable duplicates the
// earlier wins, 1.2 over 1.5.
TEST(Tune, ItemsAreMatchedExactly) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<float> value;
  };
  const Case cases[] = {
      {"burst=x,burst=0.4", "burst", 0.4f},  // the first item that parses wins
      {"cons_len=1.3,burst=0.5", "cons_len", 1.3f},
      {"cons_len=1.3,burst=0.5", "burst", 0.5f},
      {"cons_len=1.2,cons_len=1.5", "cons_len", 1.2f},
      {"cons_len", "cons_len", std::nullopt},  // no "="
      {"cons_len=", "cons_len", std::nullopt},
      {" cons_len=1.3", "cons_len", std::nullopt},  // blanks belong to the key
      {"cons_len=1.3 ", "cons_len", std::nullopt},  // and to the value
      {"Cons_len=2", "cons_len", std::nullopt},
      {"micro=1e1", "micro", 10.0f},
      {"vot=-.04", "vot", -0.04f},
      {"vot=+2.", "vot", 2.0f},
      {",,vot=3,", "vot", 3.0f},
      {"a=b=1", "a", std::nullopt},
      {"link=2", "link", 2.0f},
      {"", "burst", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vo::tune_in(c.text, c.key), c.value) << c.text << " / " << c.key;
  // NaN compares unequal even to itself, so this case could not pass as a row of the table.
  EXPECT_TRUE(std::isnan(*vo::tune_in("cut=NaN", "cut")));
  EXPECT_EQ(*vo::tune_in("cut=-inf", "cut"), -INFINITY);
  // Without the variable's key the default comes back.
  EXPECT_EQ(vo::tune("a_key_no_tuning_names", 0.25f), 0.25f);
}

TEST(Tune, NumbersReadAsStrtofReadsThem) {
  // strtof in the C locale is the reference for every text both accept.
  for (const char* text : {"0",
                           "-0",
                           "1",
                           "0.1",
                           ".5",
                           "5.",
                           "1e5",
                           "1E-5",
                           "+3.25",
                           "-2.5e+3",
                           "3.4028235e38",
                           "3.4028236e38",
                           "1e39",
                           "1e-46",
                           "1e-40",
                           "1.17549435e-38",
                           "123456789012345678901234567890",
                           "inf",
                           "INFINITY",
                           "-Inf",
                           "0.30000001192092896",
                           "007"}) {
    const auto ours = vo::parse_f32(text);
    ASSERT_TRUE(ours) << text;
    const float ref = std::strtof(text, nullptr);
    // Comparing bytes tells -0 from 0, which == would call equal. It also pins the edges of the
    // range: 1e39 must overflow to infinity and 1e-40 must stay subnormal.
    EXPECT_EQ(std::memcmp(&*ours, &ref, sizeof ref), 0) << text << ": " << *ours << " vs " << ref;
  }
  // strtof alone would skip the blank in " 1", stop early in "1,5" and read "0x10" as 16; here the
  // whole text must be a plain decimal number.
  for (const char* bad : {"", "+", "-", ".", "e5", "1e", "1e+", "0x10", " 1", "1 ", "1,5", "++1", "+-1", "nan(1)",
                          "infx", "1..2", "1e5.5", "\xef\xbc\x91"})
    EXPECT_FALSE(vo::parse_f32(bad)) << bad;
}

TEST(SyllableLog, AFileInAMissingFolderMeansNoLog) {
  vo::LineLog log(std::filesystem::temp_directory_path() / "no_such_folder_for_cantiva" / "log.txt");
  EXPECT_FALSE(log.is_open());
  log.write("ignored");
}

TEST(SyllableLog, LineFormats) {
  vo::LoggedSyllable strength;
  strength.onsets = {ly::cons::s, ly::cons::t, ly::cons::r};
  strength.vowel = 1.2f;
  strength.closing = {ly::cons::ng, ly::cons::th};
  strength.stressed = true;
  vo::LoggedSyllable hum;
  hum.vowel = 6.4f;
  hum.second_vowel = ly::vow::u;
  vo::LoggedSyllable past;
  past.vowel = 31.0f;

  EXPECT_EQ(vo::rest_line(1.23456, 3, 0.5), "1.2346\trest\t3\t-\t-\t0.500");
  // The double nearest 0.2345 lies just below the halfway point, so three decimals give 0.234, not
  // 0.235.
  EXPECT_EQ(vo::breath_line(0.0, 12, 0.2345), "0.0000\tbreath\t12\t-\t-\t0.234");
  EXPECT_EQ(vo::off_line(2.0, 1, 60), "2.0000\toff\t1\t60");
  const float durations[] = {0.045f, 0.0f, 0.014f};
  // The last argument is the index of the duration that gets the bar in front: 1 puts it before
  // 0.000, and 0 in the next case puts it before the first.
  EXPECT_EQ(vo::syllable_line(0.5, "note", 0, 64, strength, durations, 1),
            "0.5000\tnote\t0\t64\tstrength'\t0.045 |0.000 0.014");
  EXPECT_EQ(vo::syllable_line(7.0, "patter", 2, 70, hum, std::span<const float>(durations, 1), 0),
            "7.0000\tpatter\t2\t70\tmu\t|0.045");
  EXPECT_EQ(vo::syllable_text(past), "ax");
}
