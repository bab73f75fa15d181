// The main screen's frame: the regions' measures and how they follow the
// window's width, in the program's window and in a host.
#include <gtest/gtest.h>

#include "window/layout.hpp"

namespace {

using orvane::window::lay_out;
using orvane::window::Rect;
using orvane::window::Region;

TEST(Layout, TheFullWidthKeyboardAndPedals) {
  const auto l = lay_out({0, 0, 1600, 992}, false, 2);
  EXPECT_FLOAT_EQ(l.white_key, 28);
  EXPECT_EQ(*l[Region::Keyboard], (Rect{9, 904, 1465, 988}));
  EXPECT_EQ(*l[Region::Pedals], (Rect{1479, 904, 1591, 988}));
  EXPECT_EQ(*l[Region::TopBar], (Rect{0, 0, 1600, 34}));
  EXPECT_EQ(*l[Region::Buttons], (Rect{8, 142, 1592, 168}));
  EXPECT_EQ(*l[Region::SoundArea], (Rect{8, 246, 1592, 664}));
  EXPECT_EQ(*l[Region::MixBand], (Rect{8, 664, 1592, 850}));
  // Other views: no band, the sound area reaches down to the hint line.
  const auto all = lay_out({0, 0, 1600, 992}, false, 3);
  EXPECT_FALSE(all[Region::MixBand]);
  EXPECT_EQ(all[Region::SoundArea]->bottom, 850);
  // A wider window keeps 28-point keys and centres the block.
  const auto wide = lay_out({0, 0, 2400, 992}, false, 2);
  EXPECT_FLOAT_EQ(wide.white_key, 28);
  EXPECT_FLOAT_EQ(wide[Region::Keyboard]->left + wide[Region::Pedals]->right, 2400);
}

TEST(Layout, ANarrowWindowStillPlacesEveryRegionInside) {
  const Rect r{0, 0, 900, 992};
  const auto l = lay_out(r, false, 2);
  for (std::size_t i = 0; i < orvane::window::kRegions; ++i) {
    const auto region = static_cast<Region>(i);
    ASSERT_TRUE(l[region]) << region_name(region);
    EXPECT_GT(l[region]->width(), 0) << region_name(region);
    EXPECT_GT(l[region]->height(), 0) << region_name(region);
    EXPECT_GE(l[region]->left, r.left) << region_name(region);
    EXPECT_LE(l[region]->right, r.right) << region_name(region);
  }
  EXPECT_LT(l.white_key, 28);
  EXPECT_FLOAT_EQ(l[Region::Keyboard]->width(), 52 * l.white_key);
}

TEST(Layout, HostModeLaysOutTheShorterCanvasWithoutTransport) {
  const auto l = lay_out({0, 0, 1600, 938}, true, 2);
  EXPECT_FALSE(l[Region::Transport]);
  EXPECT_EQ(*l[Region::Buttons], (Rect{8, 88, 1236, 114}));
  EXPECT_EQ(*l[Region::SlidersSwitch], (Rect{1252, 88, 1592, 112}));
  EXPECT_EQ(*l[Region::SlotStrip], (Rect{8, 122, 1592, 184}));
  EXPECT_EQ(l[Region::SoundArea]->top, 192);
  EXPECT_EQ(*l[Region::Keyboard], (Rect{9, 850, 1465, 934}));
}

}  // namespace
