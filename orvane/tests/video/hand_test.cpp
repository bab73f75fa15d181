// The picture's small preview: its size, its colours over the dark preview
// background, its orientation, a downscale that averages rather than picks,
// and the refusals it passes on. Pictures are painted by python3-pil.
#include "video/hand.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "osc/picture_colour.hpp"
#include "temp_folder.hpp"
#include "video/backdrop.hpp"
#include "video/pictures.hpp"

namespace {

namespace hand = orvane::video::hand;
namespace backdrop = orvane::video::backdrop;
namespace fs = std::filesystem;
using orvane::test::paint_with_pil;
using orvane::test::solid_picture;

// The shared fixture. Its tests paint their pictures into dir_ and read them back from there.
class Hand : public orvane::test::TempFolderTest {
 protected:
  Hand() : TempFolderTest("orvane_hand_") {}
};

// Pixels lie row after row, three bytes each with no padding, so in a preview 360 wide the pixel
// (2, 237) starts at byte (237 × 360 + 2) × 3 = 255966. Nothing checks the range: x must be below
// the width and y below the height.
std::array<int, 3> at(const hand::SmallPicture& p, std::uint64_t x, std::uint64_t y) {
  const std::size_t i = (y * p.width + x) * 3;
  return {p.pixels[i], p.pixels[i + 1], p.pixels[i + 2]};
}

// The tolerance holds for each channel on its own and is inclusive: a channel off by exactly that
// much still passes.
bool near(const std::array<int, 3>& got, const std::array<int, 3>& want, int tolerance) {
  for (std::size_t k = 0; k < 3; ++k)
    if (std::abs(got[k] - want[k]) > tolerance) return false;
  return true;
}

// The expected sizes follow from one scale, min(560 / width, 240 / height) of the upright picture,
// which enlarges as well as shrinks. 96 by 64 gives min(5.83, 3.75) = 3.75, so 360 by 240. 5000 by
// 1 gives 0.112, which would leave no row at all, so the height is held at 1.
TEST_F(Hand, PreviewsFitInto560By240) {
  struct Case {
    int w, h, orientation;
    std::uint64_t want_w, want_h;
  };
  const Case cases[] = {
      {96, 64, 0, 360, 240},
      {1000, 3000, 0, 80, 240},
      {2000, 100, 0, 560, 28},
      {100, 400, 6, 560, 140},  // stored sideways: shown 400 wide
      {1, 1, 0, 240, 240},
      {5000, 1, 0, 560, 1},
      // s = min(240 / 3000, 560 / 4000): 240 by 320, then turned upright.
      {3000, 4000, 6, 320, 240},
      {4000, 3000, 0, 320, 240},
      {1000, 100, 0, 560, 56},
  };
  for (const Case& c : cases) {
    // The name carries the stored size but not the orientation, so two rows of the same size would
    // write to the same path.
    const fs::path p = dir_ / ("p" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".png");
    ASSERT_TRUE(solid_picture(p, c.w, c.h, {60, 120, 180}, 255, c.orientation));
    const auto got = hand::small_picture(p);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->width, c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(got->height, c.want_h) << c.w << "x" << c.h;
    EXPECT_EQ(got->pixels.size(), c.want_w * c.want_h * 3);
    // The middle of a flat picture keeps its colour whatever the scale; the 1 leaves room for
    // rounding. With a height of 1 the middle row is 0, still inside.
    EXPECT_TRUE(near(at(*got, got->width / 2, got->height / 2), {60, 120, 180}, 1));
  }
}

TEST_F(Hand, TheOrangePhotosPreview) {
  const auto got = hand::small_picture(orvane::test::orange_photo());
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->width, 360u);
  ASSERT_EQ(got->height, 240u);
  // Scaled by 3.75: the orange field's middle, the ground's corner.
  EXPECT_TRUE(near(at(*got, 146, 131), {243, 131, 35}, 8));
  // Compared exactly, unlike the orange. At a scale of 3.75 the preview's 240 rows come from 64,
  // and this pixel falls in column 0 of the last one, row 63.
  EXPECT_EQ(at(*got, 2, 237), (std::array<int, 3>{30, 34, 44}));
}

TEST_F(Hand, TransparentPixelsShowTheDarkBackground) {
  // Left half clear red, right half white at alpha 128.
  ASSERT_TRUE(
      paint_with_pil("a = np.zeros((60, 120, 4), dtype=np.uint8)\n"
                     "a[:, :60] = (255, 0, 0, 0)\n"
                     "a[:, 60:] = (255, 255, 255, 128)\n"
                     "Image.fromarray(a, 'RGBA').save(sys.argv[1])\n",
                     {(dir_ / "clear.png").string()}));
  // 120 by 60 is enlarged 4 times to 480 by 240, so the halves meet at x = 240. The points read,
  // 10 and 400, are far enough from there that blending across the edge cannot reach them.
  const auto got = hand::small_picture(dir_ / "clear.png");
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->width, 480u);
  // The hidden red must leave no trace: a preview that dropped the alpha would show 255, 0, 0
  // here.
  EXPECT_EQ(at(*got, 10, 100), (std::array<int, 3>{15, 17, 21}));
  // White premultiplied to 128, plus (127 x background + 127) / 255.
  const std::array<int, 3> half{128 + (127 * 15 + 127) / 255, 128 + (127 * 17 + 127) / 255,
                                128 + (127 * 21 + 127) / 255};
  // With whole-number division the background adds 2032 / 255 = 7, 2286 / 255 = 8 and 2794 / 255 =
  // 10, so the colour wanted is 135, 136, 138. The tolerance allows for blending and scaling that
  // round in another order.
  EXPECT_TRUE(near(at(*got, 400, 100), half, 1));

  // A palette picture whose transparency only its tRNS chunk tells.
  ASSERT_TRUE(
      paint_with_pil("im = Image.new('P', (40, 20), 1)\n"
                     "im.putpalette([0, 200, 0, 250, 250, 0] + [0] * 762)\n"
                     "im.paste(0, (0, 0, 20, 20))\n"
                     "im.save(sys.argv[1], transparency=1)\n",
                     {(dir_ / "palette.png").string()}));
  // 40 by 20 is enlarged 12 times, so the two colours meet at x = 240. Entry 0, green, fills the
  // left half, and entry 1, yellow but marked transparent, the right.
  const auto palette = hand::small_picture(dir_ / "palette.png");
  ASSERT_TRUE(palette.has_value()) << palette.error();
  ASSERT_EQ(palette->width, 480u);
  EXPECT_EQ(at(*palette, 20, 100), (std::array<int, 3>{0, 200, 0}));
  // Yellow here would mean that the palette was read without its transparency.
  EXPECT_EQ(at(*palette, 460, 100), (std::array<int, 3>{15, 17, 21}));

  // A colour picture whose one transparent colour its tRNS chunk names.
  ASSERT_TRUE(
      paint_with_pil("a = np.zeros((20, 40, 3), dtype=np.uint8)\n"
                     "a[:, :20] = (0, 200, 0)\n"
                     "a[:, 20:] = (250, 250, 0)\n"
                     "Image.fromarray(a).save(sys.argv[1], transparency=(250, 250, 0))\n",
                     {(dir_ / "keyed.png").string()}));
  // The same layout as the palette picture, but with no palette and no alpha channel: a pixel is
  // transparent because its colour equals the named one.
  const auto keyed = hand::small_picture(dir_ / "keyed.png");
  ASSERT_TRUE(keyed.has_value()) << keyed.error();
  EXPECT_EQ(at(*keyed, 20, 100), (std::array<int, 3>{0, 200, 0}));
  EXPECT_EQ(at(*keyed, 460, 100), (std::array<int, 3>{15, 17, 21}));
}

TEST_F(Hand, ThePreviewIsUpright) {
  // Stored 100 wide and 400 tall, red on top, with orientation 6 (turn a
  // quarter clockwise): the red side is shown on the right.
  ASSERT_TRUE(
      paint_with_pil("a = np.zeros((400, 100, 3), dtype=np.uint8)\n"
                     "a[:200] = (230, 20, 20)\n"
                     "a[200:] = (20, 20, 230)\n"
                     "ex = Image.Exif(); ex[274] = 6\n"
                     "Image.fromarray(a).save(sys.argv[1], exif=ex.tobytes())\n",
                     {(dir_ / "sideways.png").string()}));
  // Upright it is 400 by 100, scaled by 1.4 to 560 by 140, with the colours meeting at x = 280.
  // Left unturned it would come out only 60 wide, which the width check catches.
  const auto got = hand::small_picture(dir_ / "sideways.png");
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->width, 560u);
  // Both ends are read because a quarter turn the wrong way gives the same size with the colours
  // swapped.
  EXPECT_TRUE(near(at(*got, 550, 70), {230, 20, 20}, 2));
  EXPECT_TRUE(near(at(*got, 10, 70), {20, 20, 230}, 2));
}

TEST_F(Hand, DownscalingAveragesFineDetail) {
  // One-pixel black and white checks, halved: a scaler that picked pixels
  // would show black or white, a good one grey.
  ASSERT_TRUE(
      paint_with_pil("y, x = np.mgrid[0:480, 0:1120]\n"
                     "a = (((x + y) % 2) * 255).astype(np.uint8)\n"
                     "Image.fromarray(np.stack([a, a, a], axis=2)).save(sys.argv[1])\n",
                     {(dir_ / "checks.png").string()}));
  const auto got = hand::small_picture(dir_ / "checks.png");
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->width, 560u);
  // Each byte of the preview counts, edges included, so a single pixel that was picked instead of
  // averaged fails the test. The true mean is 127.5.
  const auto [lo, hi] = std::minmax_element(got->pixels.begin(), got->pixels.end());
  EXPECT_GE(*lo, 115);
  EXPECT_LE(*hi, 140);
}

TEST_F(Hand, ACamerasPhotoIsShrunkAsPilShrinksIt) {
  // 4000 by 3000, 12.5 times the preview: a red and a green ramp under
  // one-pixel blue checks. PIL's bicubic reduction of the same picture is
  // the reference.
  ASSERT_TRUE(
      paint_with_pil("y, x = np.mgrid[0:3000, 0:4000]\n"
                     "a = np.stack([x * 255 // 4000, y * 255 // 3000, (x + y) % 2 * 255], axis=2).astype(np.uint8)\n"
                     "im = Image.fromarray(a)\n"
                     "im.save(sys.argv[1])\n"
                     "open(sys.argv[2], 'wb').write(im.resize((320, 240), Image.BICUBIC).tobytes())\n",
                     {(dir_ / "big.png").string(), (dir_ / "big.rgb").string()}));
  const auto got = hand::small_picture(dir_ / "big.png");
  ASSERT_TRUE(got.has_value()) << got.error();
  ASSERT_EQ(got->width, 320u);
  ASSERT_EQ(got->height, 240u);
  std::ifstream in(dir_ / "big.rgb", std::ios::binary);
  // The reference is bare RGB bytes without a header, in the preview's own row order, so equal
  // indexes mean the same channel of the same pixel.
  const std::vector<std::uint8_t> want{std::istreambuf_iterator<char>(in), {}};
  // Must hold before the loop, which indexes both by the same i. It also stops the test when the
  // reference could not be read and is empty.
  ASSERT_EQ(want.size(), got->pixels.size());
  int most = 0;
  double total = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const int d = std::abs(int{got->pixels[i]} - int{want[i]});
    most = std::max(most, d);
    total += d;
  }
  std::printf("preview against PIL: at most %d apart, %.3f on average\n", most,
              total / static_cast<double>(want.size()));
  // The two limits catch different errors. The first finds a single bad spot that an average would
  // hide; the second finds a general drift, as a preview off by 1 everywhere passes the first but
  // averages 1.0.
  EXPECT_LE(most, 2);
  EXPECT_LE(total / static_cast<double>(want.size()), 0.5);
}

TEST_F(Hand, RefusalsComeWithTheirSentences) {
  // Painted under a .png name and then copied, so photo.bmp holds the same bytes and differs only
  // in its ending.
  ASSERT_TRUE(solid_picture(dir_ / "photo.bmp.png", 4, 4, {1, 2, 3}));
  fs::copy_file(dir_ / "photo.bmp.png", dir_ / "photo.bmp");
  // The sentences name the file without its folder. A relative path is answered as unreadable, not
  // as gone.
  const std::pair<fs::path, std::string> cases[] = {
      {dir_ / "gone.png", backdrop::gone("gone.png")},
      {dir_ / "photo.bmp", backdrop::unreadable("photo.bmp")},
      {"relative.png", backdrop::unreadable("relative.png")},
  };
  for (const auto& [path, sentence] : cases) {
    const auto got = hand::small_picture(path);
    ASSERT_FALSE(got.has_value()) << path;
    EXPECT_EQ(got.error(), sentence);
  }
}

TEST(HandColour, OnlyAHashAndSixHexDigitsAreAColour) {
  using Rgb = std::array<std::uint8_t, 3>;
  // Upper and lower case may mix, and 7F is 127. "00ff7f0" has the right length but no hash, so
  // counting characters is not enough. The sign and space rows are ones that strtol-style parsing
  // would accept as numbers.
  const std::pair<std::string_view, std::optional<Rgb>> cases[] = {
      {"#00ff7F", Rgb{0, 255, 127}},
      {"#FFFFFF", Rgb{255, 255, 255}},
      {"#000000", Rgb{0, 0, 0}},
      {"#00ff7", std::nullopt},
      {"00ff7f0", std::nullopt},
      {"#00ff7g", std::nullopt},
      {"#+0ff7f", std::nullopt},
      {"#-0ff7f", std::nullopt},
      {"# 0ff7f", std::nullopt},
      {"#00ff7f ", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(hand::hex_colour(text), want) << text;
}

TEST_F(Hand, APicturesOwnColourAsTheOscAnswerGivesIt) {
  struct Case {
    const char* name;
    std::array<int, 3> rgb;
    int alpha;
    std::array<std::uint8_t, 3> want;
  };
  // What a picture gives when it offers no colour of its own: grey, black, white or fully clear.
  const std::array<std::uint8_t, 3> fallback{137, 146, 153};
  const Case cases[] = {
      {"red", {255, 0, 0}, 255, {255, 0, 0}},    {"blue, its lightness raised to 45", {0, 0, 255}, 255, {110, 67, 254}},
      {"grey", {128, 128, 128}, 255, fallback},  {"black", {0, 0, 0}, 255, fallback},
      {"white", {255, 255, 255}, 255, fallback}, {"clear", {255, 0, 0}, 0, fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Four letters are enough to keep the file names apart, and they cut the blue row's long
    // description down to "blue".
    const fs::path p = dir_ / (std::string(c.name).substr(0, 4) + ".png");
    ASSERT_TRUE(solid_picture(p, 64, 48, c.rgb, c.alpha));
    const auto got = hand::picture_colour(p);
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(*got, c.want);
    // Exactly a hash, six digits and the closing null; a byte never needs more than two hex
    // digits.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02X%02X%02X", c.want[0], c.want[1], c.want[2]);
    const std::vector<orvane::osc::Arg> args{orvane::osc::Arg::of_str(p.string())};
    // The OSC answer must agree with the direct call on the same file, written in upper-case hex:
    // 110, 67, 254 becomes #6E43FE.
    EXPECT_EQ(orvane::osc::picture_colour(args), (std::pair<std::string, std::string>{"color", hex}));
  }
  const auto gone = hand::picture_colour(dir_ / "gone.png");
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), backdrop::gone("gone.png"));
  const std::vector<orvane::osc::Arg> args{orvane::osc::Arg::of_str((dir_ / "gone.png").string())};
  // A refusal travels in the same pair, with "failed" in place of "color" and the direct call's
  // sentence unchanged.
  EXPECT_EQ(orvane::osc::picture_colour(args), (std::pair<std::string, std::string>{"failed", gone.error()}));
}

}  // namespace
