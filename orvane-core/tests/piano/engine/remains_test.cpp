// The ring that carries what the render thread lets go of: it takes what it
// has room for, leaves the rest with the caller whole, and the sweep frees
// everything taken, making room again.
#include <gtest/gtest.h>

#include <memory>

#include "piano/engine/remains.hpp"

namespace pe = orvane_core::piano::engine;

namespace {

pe::Remains remains_of(std::size_t partials) {
  pe::Remains r;
  r.note = std::make_unique<pe::ReadyNote>();
  r.partials.resize(partials);
  r.residual_left.assign(3, 0.5F);
  return r;
}

TEST(RemainsRing, TakesWhatFitsLeavesTheRestWholeAndSweepsItAll) {
  auto ring = std::make_unique<pe::RemainsRing>();
  for (std::size_t i = 0; i < pe::RemainsRing::kSlots; ++i) {
    pe::Remains r = remains_of(i % 7 + 1);
    ASSERT_TRUE(ring->push(r)) << i;
    // Taken whole: nothing is left with the caller to free.
    EXPECT_EQ(r.note, nullptr);
    EXPECT_TRUE(r.partials.empty() && r.partials.capacity() == 0);
    EXPECT_TRUE(r.residual_left.empty() && r.residual_left.capacity() == 0);
  }
  EXPECT_EQ(ring->waiting(), pe::RemainsRing::kSlots);
  pe::Remains over = remains_of(5);
  EXPECT_FALSE(ring->push(over));
  EXPECT_NE(over.note, nullptr);
  EXPECT_EQ(over.partials.size(), 5u);
  EXPECT_EQ(over.residual_left.size(), 3u);

  EXPECT_EQ(ring->sweep(), pe::RemainsRing::kSlots);
  EXPECT_EQ(ring->waiting(), 0u);
  EXPECT_EQ(ring->sweep(), 0u);
  // Round again past the end of the slots.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(ring->push(over));
    over = remains_of(2);
  }
  EXPECT_EQ(ring->waiting(), 3u);
  EXPECT_EQ(ring->sweep(), 3u);
}

}  // namespace
