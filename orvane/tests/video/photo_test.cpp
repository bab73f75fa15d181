// The painter's background photo, with photos painted by python3-pil: where
// the crop lies, upright pictures from sideways ones, transparency over the
// theme's background, the wash and the blur (checked against numpy's box
// filter of repeated edges).
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "temp_folder.hpp"
#include "video/backdrop.hpp"
#include "video/painter.hpp"
#include "video/pictures.hpp"

namespace {

namespace draw = orvane::video::draw;
namespace backdrop = orvane::video::backdrop;
namespace fs = std::filesystem;
using draw::FrameLayout;
using draw::Look;
using draw::Painter;
using orvane::test::paint_with_pil;

// Paints backgrounds from small test photos and compares pixels of the finished base picture with
// colours worked out by hand or by numpy. A test has python write a photo, `painter_with` builds a
// painter around it, and `at` or `area_of` reads the result. In the tall frame the photo's area is
// 1080 × 1188 pixels starting at row 312, and the fixed coordinates below depend on that. The blur
// is also called directly on raw bytes, apart from the painter.
constexpr std::uint32_t kRed = draw::rgb(200, 30, 30), kGreen = draw::rgb(30, 200, 30), kBlue = draw::rgb(30, 30, 200);

// Rows are packed, three bytes a pixel with no padding, and the colour comes back as one number
// with red in the lowest byte. Nothing checks the range, so x and y must lie inside the picture.
std::uint32_t at(const draw::Picture& p, long x, long y) {
  const std::uint8_t* px =
      p.pixels.data() + 3 * (static_cast<std::size_t>(y) * p.pixel_width + static_cast<std::size_t>(x));
  return draw::rgb(px[0], px[1], px[2]);
}

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  // Binary mode keeps the bytes as they are; the raw pixels compared below may hold any value.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class Photo : public orvane::test::TempFolderTest {
 protected:
  Photo() : TempFolderTest("orvane_photo_") {}

  // `position` slides the crop, 0 showing the left end of a wide photo and 1 the right.
  // `treatment` is 0 for the photo as it is, 1 for the wash and 2 for the wash with the blur. A
  // photo that cannot be used comes back as the error sentence of `Painter::make`, for the caller
  // to check.
  std::expected<Painter, std::string> painter_with(const fs::path& photo, double position, std::uint8_t treatment,
                                                   bool wide = false) {
    Look look;
    look.title = "Photo";
    look.tag_text = "Made with Cantiva";
    look.landscape = wide;
    look.picture = draw::BackgroundPicture{photo, position, treatment};
    // The song is empty; these tests need the painter for its background alone.
    return Painter::make(orvane::video::song::Song{}, std::move(look));
  }

  // The photo's area of the painter's background: the rows from the title
  // band's end to the keyboard's top.
  static std::vector<std::uint8_t> area_of(const Painter& p) {
    const FrameLayout& l = p.layout();
    const auto from = static_cast<std::ptrdiff_t>(l.top_band * l.frame_width * 3);
    // The keyboard's top may have a fraction, which is cut before multiplying so that the range
    // ends on a whole row. In the tall frame that is rows 312 to 1499, or 1080 × 1188 × 3 =
    // 3,849,120 bytes.
    const auto to = static_cast<std::ptrdiff_t>(static_cast<std::uint64_t>(l.keyboard_top) * l.frame_width * 3);
    return {p.base().pixels.begin() + from, p.base().pixels.begin() + to};
  }
};

TEST_F(Photo, AWidePictureIsCroppedAtThePosition) {
  const fs::path path = dir_ / "bands.png";
  ASSERT_TRUE(
      paint_with_pil("a = np.zeros((3000, 4000, 3), np.uint8)\n"
                     "a[:, :] = (30, 30, 30)\n"
                     "a[:, :1334, 0] = 200; a[:, 1334:2667, 1] = 200; a[:, 2667:, 2] = 200\n"
                     "Image.fromarray(a).save(sys.argv[1])\n",
                     {path.string()}));
  // Scaled to 1584 × 1188 over the 1080 × 1188 area: the bands meet at
  // 528 and 1056 of the scaled picture.
  struct Case {
    double position;
    std::vector<std::pair<long, std::uint32_t>> columns;
  };
  // The crop can slide over 1584 − 1080 = 504 columns. At 0.5 it starts at 252, putting the band
  // edges at 276 and 804; at 1.0 it starts at 504, putting them at 24 and 552. The sampled columns
  // keep at least 8 pixels from an edge, where scaling blends the colours.
  const std::vector<Case> cases{
      {0.0, {{0, kRed}, {520, kRed}, {536, kGreen}, {1048, kGreen}, {1064, kBlue}}},
      {0.5, {{0, kRed}, {540, kGreen}, {1079, kBlue}}},
      {1.0, {{0, kRed}, {40, kGreen}, {544, kGreen}, {560, kBlue}, {1079, kBlue}}},
  };
  for (const Case& c : cases) {
    auto p = painter_with(path, c.position, 0);
    ASSERT_TRUE(p.has_value()) << p.error();
    for (const auto& [x, colour] : c.columns)
      for (long y : {312L, 900L, 1499L}) EXPECT_EQ(at(p->base(), x, y), colour) << c.position << ": " << x << "," << y;
  }
}

TEST_F(Photo, APictureTwiceTheAreaFillsItWhateverThePosition) {
  const fs::path path = dir_ / "noise.png";
  ASSERT_TRUE(
      paint_with_pil("rng = np.random.default_rng(7)\n"
                     "Image.fromarray(rng.integers(0, 256, (2376, 2160, 3), dtype=np.uint8)).save(sys.argv[1])\n",
                     {path.string()}));
  // The photo is 2160 × 2376, so halving it fills the area exactly and leaves the crop nothing to
  // slide over. Noise is used because a shift of even one pixel would show.
  auto left = painter_with(path, 0.0, 0), right = painter_with(path, 1.0, 0);
  ASSERT_TRUE(left.has_value() && right.has_value());
  EXPECT_TRUE(area_of(*left) == area_of(*right));
}

TEST_F(Photo, AnAreaOfOneColourWithNoLinesAtTheCKeys) {
  const fs::path path = dir_ / "plain.png";
  ASSERT_TRUE(orvane::test::solid_picture(path, 640, 480, {200, 100, 50}));
  for (bool wide : {false, true}) {
    auto p = painter_with(path, 0.5, 0, wide);
    ASSERT_TRUE(p.has_value()) << p.error();
    const FrameLayout& l = p->layout();
    const std::uint32_t bg = draw::kThemes[0].background;
    // Wrong pixels are counted and checked once, so a fault gives one message and not one for each
    // pixel.
    long wrong = 0;
    for (std::uint64_t y = 0; y < l.frame_height; ++y) {
      // Rows outside the area must be the plain theme background, so this also shows that the
      // photo does not spill past the title band or the keyboard's top.
      const bool in_area = y >= l.top_band && static_cast<double>(y) < l.keyboard_top;
      for (std::uint64_t x = 0; x < l.frame_width; ++x)
        wrong += at(p->base(), static_cast<long>(x), static_cast<long>(y)) != (in_area ? draw::rgb(200, 100, 50) : bg);
    }
    EXPECT_EQ(wrong, 0) << (wide ? "wide" : "tall");
  }
}

TEST_F(Photo, APortraitStoredSidewaysShowsUpright) {
  const fs::path path = dir_ / "sideways.jpg";
  // Upright 1200 × 1600 with its top-left quarter red, stored turned a
  // quarter anticlockwise with orientation 6 to turn it back.
  ASSERT_TRUE(
      paint_with_pil("a = np.full((1600, 1200, 3), 128, np.uint8)\n"
                     "a[:800, :600] = (220, 20, 20)\n"
                     "up = Image.fromarray(a)\n"
                     "stored = up.transpose(Image.ROTATE_90)\n"
                     "ex = Image.Exif(); ex[274] = 6\n"
                     "stored.save(sys.argv[1], 'JPEG', quality=95, exif=ex.tobytes())\n"
                     "back = np.asarray(ImageOps.exif_transpose(Image.open(sys.argv[1])))\n"
                     "assert back.shape == (1600, 1200, 3) and back[10, 10, 0] > 180, back.shape\n",
                     {path.string()}));
  // The python above checks its own file with Pillow's reading of the orientation, so a failure
  // from here on lies with the painter and not with the photo.
  auto p = painter_with(path, 0.5, 0);
  ASSERT_TRUE(p.has_value()) << p.error();
  // Scaled to 1080 × 1440, the crop's top 126 rows down: red reaches down
  // to area row 594 and across to column 540.
  const auto red = [&](long x, long y) {
    const std::uint32_t c = at(p->base(), x, 312 + y);
    return (c & 0xff) > 180 && ((c >> 8) & 0xff) < 60 && ((c >> 16) & 0xff) < 60;
  };
  const auto grey = [&](long x, long y) {
    const std::uint32_t c = at(p->base(), x, 312 + y);
    for (int k = 0; k < 3; ++k)
      if (std::abs(static_cast<int>((c >> (8 * k)) & 0xff) - 128) > 8) return false;
    return true;
  };
  // The points close in on the red corner at (540, 594): (520, 570) lies just inside it, while
  // (560, 10) and (10, 620) lie just past its right and lower edges. A picture turned the wrong
  // way would put the red elsewhere.
  EXPECT_TRUE(red(10, 10));
  EXPECT_TRUE(red(520, 570));
  EXPECT_TRUE(grey(560, 10));
  EXPECT_TRUE(grey(1070, 10));
  EXPECT_TRUE(grey(10, 620));
  EXPECT_TRUE(grey(1070, 1180));
}

TEST_F(Photo, TransparencyLiesOverTheThemesBackground) {
  const std::uint32_t bg = draw::kThemes[0].background;
  for (int alpha : {0, 128}) {
    const fs::path path = dir_ / ("clear" + std::to_string(alpha) + ".png");
    ASSERT_TRUE(orvane::test::solid_picture(path, 300, 400, {255, 255, 255}, alpha));
    auto p = painter_with(path, 0.5, 0);
    ASSERT_TRUE(p.has_value()) << p.error();
    // The premultiplied white, then the background through what is left.
    const auto c = static_cast<std::uint32_t>((255 * alpha + 127) / 255);
    // Builds the expected colour a channel at a time in whole numbers, where adding 127 before
    // dividing by 255 rounds to nearest. With alpha 128, `c` is 128 and a background channel of 20
    // adds (127 × 20 + 127) / 255 = 10, giving 138. With alpha 0 the background comes through
    // unchanged. The limit of 255 keeps a sum from running into the next channel's bits.
    std::uint32_t want = 0;
    for (int k = 0; k < 3; ++k)
      want |= std::min(255u, c + ((255u - static_cast<std::uint32_t>(alpha)) * ((bg >> (8 * k)) & 0xff) + 127) / 255)
              << (8 * k);
    for (long y : {312L, 800L, 1499L})
      for (long x : {0L, 540L, 1079L}) EXPECT_EQ(at(p->base(), x, y), want) << alpha << ": " << x << "," << y;
  }
}

TEST_F(Photo, TheWashMovesEveryByteHalfwayAndABlurredPlainPictureStaysPlain) {
  const fs::path noise = dir_ / "noise.png";
  ASSERT_TRUE(
      paint_with_pil("rng = np.random.default_rng(11)\n"
                     "Image.fromarray(rng.integers(0, 256, (700, 900, 3), dtype=np.uint8)).save(sys.argv[1])\n",
                     {noise.string()}));
  // Both painters use the same photo and position, so byte i of one area matches byte i of the
  // other.
  auto shown = painter_with(noise, 0.3, 0), washed = painter_with(noise, 0.3, 1);
  ASSERT_TRUE(shown.has_value() && washed.has_value());
  const auto a = area_of(*shown), b = area_of(*washed);
  ASSERT_EQ(a.size(), b.size());
  const std::uint32_t bg = draw::kThemes[0].background;
  long wrong = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The area starts at a pixel's first byte, so i % 3 picks the matching background channel. A
    // half rounds up: 201 over a background of 20 is 110.5 and must give 111.
    const double c = a[i], g = (bg >> (8 * (i % 3))) & 0xff;
    wrong += b[i] != static_cast<std::uint8_t>(std::round(c + (g - c) * 0.5));
  }
  EXPECT_EQ(wrong, 0);

  const fs::path plain = dir_ / "plain.png";
  ASSERT_TRUE(orvane::test::solid_picture(plain, 500, 500, {90, 180, 240}));
  // Averaging equal bytes gives the same byte, at the edges too, so treatment 2 can differ from 1
  // here only if the blur brings in something from outside the photo or rounds badly.
  auto once = painter_with(plain, 0.5, 1), blurred = painter_with(plain, 0.5, 2);
  ASSERT_TRUE(once.has_value() && blurred.has_value());
  EXPECT_TRUE(area_of(*once) == area_of(*blurred));
}

TEST_F(Photo, APictureThatCannotServeGivesOpensOwnSentence) {
  const fs::path broken = dir_ / "broken.png";
  // A true PNG signature followed by rubbish, so the name and first bytes look right and the
  // failure comes from reading the rest. The other two paths are never created.
  std::ofstream(broken, std::ios::binary) << "\x89PNG\r\n\x1a\nnot really";
  for (const fs::path& path : {broken, dir_ / "missing.jpg", dir_ / "notes.txt"}) {
    const auto p = painter_with(path, 0.5, 0);
    ASSERT_FALSE(p.has_value()) << path;
    // Compared with what `open` itself says, so the wording can change there without touching this
    // test.
    EXPECT_EQ(p.error(), backdrop::open(path).error());
  }
  // A sliver that opens but would cover the area only at billions of
  // pixels is a picture that couldn't be read.
  const fs::path sliver = dir_ / "sliver.png";
  // Covering 1188 rows from a single one means scaling by 1188, to 23,760,000 × 1188, about 28
  // billion pixels.
  ASSERT_TRUE(orvane::test::solid_picture(sliver, 20000, 1, {10, 20, 30}));
  // Shows that opening succeeds, so the refusal below must come from the painter's later step.
  ASSERT_TRUE(backdrop::open(sliver).has_value());
  const auto p = painter_with(sliver, 0.5, 0);
  ASSERT_FALSE(p.has_value());
  EXPECT_EQ(p.error(), backdrop::unreadable(sliver));
}

TEST_F(Photo, TheBlurAgreesWithNumpysBoxFilter) {
  const fs::path in = dir_ / "in.raw";
  // These must match the (23, 37, 3) shape in the python below, which lists rows first.
  constexpr std::size_t w = 37, h = 23;
  // Radius 30 makes a window of 61 pixels, wider than either side of the picture, so the repeated
  // edge is used at both ends at once.
  for (std::uint32_t r : {1u, 4u, 30u}) {
    for (bool rows : {true, false}) {
      SCOPED_TRACE(testing::Message() << "radius " << r << (rows ? " across" : " down"));
      const fs::path want = dir_ / "want.raw";
      ASSERT_TRUE(paint_with_pil(
          "r, axis = int(sys.argv[3]), int(sys.argv[4])\n"
          "a = np.random.default_rng(r).integers(0, 256, (23, 37, 3), dtype=np.uint8)\n"
          "open(sys.argv[1], 'wb').write(a.tobytes())\n"
          "pad = [(0, 0)] * 3; pad[axis] = (r, r)\n"
          "p = np.pad(a.astype(np.int64), pad, mode='edge')\n"
          "c = np.cumsum(p, axis=axis)\n"
          "c = np.concatenate([np.zeros_like(np.take(c, [0], axis=axis)), c], axis=axis)\n"
          "n = a.shape[axis]\n"
          "s = np.take(c, range(2 * r + 1, 2 * r + 1 + n), axis=axis) - np.take(c, range(0, n), axis=axis)\n"
          "open(sys.argv[2], 'wb').write(((s + r) // (2 * r + 1)).astype(np.uint8).tobytes())\n",
          {in.string(), want.string(), std::to_string(r), rows ? "1" : "0"}));
      // The python writes the input and the wanted result together. It rounds to nearest by adding
      // r before dividing: at radius 1, the bytes 10, 20 and 32 give (62 + 1) // 3 = 21.
      std::vector<std::uint8_t> px = read_bytes(in);
      ASSERT_EQ(px.size(), w * h * 3);
      // One function serves both directions by swapping its numbers: pixels in a line, number of
      // lines, bytes from line to line, and bytes from pixel to pixel. Going down, a line is a
      // column, so its pixels lie w * 3 bytes apart and the next column starts 3 bytes on.
      if (rows)
        backdrop::blur(px, w, h, w * 3, 3, r);
      else
        backdrop::blur(px, h, w, 3, w * 3, r);
      EXPECT_TRUE(px == read_bytes(want));
    }
  }
  // Radius 2 over lines of one pixel gives each pixel back.
  std::vector<std::uint8_t> column{10, 20, 30, 250, 0, 7, 255, 255, 255};
  const auto before = column;
  // Each window holds five copies of the one pixel, and (5 × 250 + 2) / 5 is 250 again. Mixing in
  // a neighbouring line would change the values.
  backdrop::blur(column, 1, 3, 3, 3, 2);
  EXPECT_EQ(column, before);
}

}  // namespace
