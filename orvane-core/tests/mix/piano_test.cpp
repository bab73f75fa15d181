// The piano as other pieces build it: the boxed constructor's answers to the
// Engine interface that the dynamics measuring and the layer mixer rely on.
#include "mix/piano.hpp"

#include <gtest/gtest.h>

namespace oc = orvane_core;
using oc::QualityLevel;

namespace {

oc::Params reverb_on() {
  oc::Params p;
  if (!p.set("reverb_amount", 0.3)) ADD_FAILURE() << "reverb_amount";
  return p;
}

}  // namespace

TEST(PianoServices, TheBoxedPianoAnswersAsOtherPiecesRelyOn) {
  const oc::EngineBox e = oc::mix::piano_engine(reverb_on(), 48000.0, QualityLevel::Draft, 4);
  EXPECT_TRUE(e->pieces());
  for (std::size_t offer : {0, 128, 4800}) EXPECT_EQ(e->lookahead(offer), 0U);
  EXPECT_EQ(e->layers(), nullptr);
  EXPECT_EQ(e->notes_ahead(), 0U);
  const auto first = e->take_room();
  ASSERT_TRUE(first.has_value());
  EXPECT_NE(first->room, nullptr);
  EXPECT_NE(first->key, "off");
  for (int again = 0; again < 2; ++again) {
    const auto later = e->take_room();
    ASSERT_TRUE(later.has_value());   // a record at every call ...
    EXPECT_EQ(later->room, nullptr);  // ... the room only once
    EXPECT_EQ(later->key, first->key);
    EXPECT_EQ(later->level, first->level);
  }
}
