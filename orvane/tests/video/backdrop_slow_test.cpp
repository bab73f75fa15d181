// The largest pictures the checks allow, as real JPEGs from python3-pil:
// 10,000 by 10,000 pixels opens (and previews); one line more is too large.
#include <gtest/gtest.h>

#include "temp_folder.hpp"
#include "video/backdrop.hpp"
#include "video/hand.hpp"
#include "video/pictures.hpp"

namespace {

namespace backdrop = orvane::video::backdrop;

// Opens solid JPEGs exactly at the pixel limit and one row past it, and makes a small preview of
// the one that fits.
class BackdropSlow : public orvane::test::TempFolderTest {
 protected:
  BackdropSlow() : TempFolderTest("orvane_backdrop_slow_") {}
};

TEST_F(BackdropSlow, OneHundredMegapixelsOpenAndOneLineMoreDoesNot) {
  ASSERT_TRUE(orvane::test::solid_picture(dir_ / "square.jpg", 10'000, 10'000, {200, 100, 50}));
  // 100,010,000 pixels, with both sides well under 20,000, so only the pixel count can refuse it.
  ASSERT_TRUE(orvane::test::solid_picture(dir_ / "taller.jpg", 10'000, 10'001, {200, 100, 50}));
  {
    // The block frees the decoded picture, 300 MB at three bytes a pixel, before the preview is
    // made.
    const auto opened = backdrop::open(dir_ / "square.jpg");
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(opened->picture.width, 10'000u);
    EXPECT_EQ(opened->picture.height, 10'000u);
  }
  const auto preview = orvane::video::hand::small_picture(dir_ / "square.jpg");
  ASSERT_TRUE(preview.has_value()) << preview.error();
  EXPECT_EQ(preview->width, 240u);
  EXPECT_EQ(preview->height, 240u);
  // JPEG is lossy, so the red value may be a little off 200.
  EXPECT_NEAR(preview->pixels[0], 200, 3);
  const auto taller = backdrop::open(dir_ / "taller.jpg");
  ASSERT_FALSE(taller.has_value());
  EXPECT_EQ(taller.error(), backdrop::too_large(dir_ / "taller.jpg"));
}

}  // namespace
