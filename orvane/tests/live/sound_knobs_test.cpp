/*
 * Pins the two lists sound_knobs returns, the longer one for true, by their size and end entries,
 * and checks a set of names that must appear in neither.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "live/sound_knobs.hpp"

TEST(SoundKnobs, PianoAndSingingLists) {
  const auto piano = orvane::live::sound_knobs(false);
  const auto singing = orvane::live::sound_knobs(true);
  // A wrong size ends the test here, before front, back and index 3 rely on it.
  ASSERT_EQ(piano.size(), 41u);
  ASSERT_EQ(singing.size(), 55u);
  EXPECT_EQ(piano.front(), "size");
  EXPECT_EQ(piano[3], "tone");  // Character skipped, hammer_model dropped later
  EXPECT_EQ(piano.back(), "resonance_tone");
  EXPECT_EQ(singing.front(), "voice_singer");
  EXPECT_EQ(singing.back(), "voice_width");
  for (std::string_view dropped :
       {"age", "tuning", "residual", "voice_type", "voice_mono", "hammer_model", "resonance_mix", "voice_singers",
        "resonance_model", "character", "gain", "dynamic_range", "mic_side"}) {
    EXPECT_EQ(std::count(piano.begin(), piano.end(), dropped), 0) << dropped;
    EXPECT_EQ(std::count(singing.begin(), singing.end(), dropped), 0) << dropped;
  }
}
