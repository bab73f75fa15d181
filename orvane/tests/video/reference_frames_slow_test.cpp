// Whole frames against committed references, for each theme and shape, with
// and without a photo, at the start, two seconds in and on the end card.
// The comparison allows what a FreeType update may move (a glyph's edge by
// a pixel): at most 0.3 % of the pixels may differ by more than 48 in a
// channel, and no patch of differing pixels may be larger than 12 × 12.
// ORVANE_UPDATE_REFERENCES=1 writes the frames as the new references.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "temp_folder.hpp"
#include "video/painter.hpp"
#include "video/pictures.hpp"

namespace {

namespace draw = orvane::video::draw;
namespace song = orvane::video::song;
namespace fs = std::filesystem;
using orvane::test::paint_with_pil;

// The references sit beside the test data folder, not inside it: the path goes up one level and
// down into video/references.
fs::path references() { return fs::path(ORVANE_TEST_DATA) / ".." / "video" / "references"; }

// Four bars of a melody (channel 10) over held chords (channel 11).
song::Song two_hands() {
  // Thirteen melody notes start half a second apart and last 0.45 s, so a gap of 0.05 s parts the
  // repeated keys. The last one starts at 6.0 and ends at 6.45, and the fifth field climbs from 60
  // to 120.
  song::Song s;
  const std::uint8_t melody[] = {76, 74, 72, 74, 76, 76, 76, 74, 74, 74, 76, 79, 79};
  for (int i = 0; i < 13; ++i)
    s.note_list.push_back({0.5 * i, 0.5 * i + 0.45, melody[i], 10, static_cast<std::uint8_t>(60 + 5 * i)});
  const std::uint8_t chords[][3] = {{48, 52, 55}, {43, 47, 50}, {45, 48, 52}, {41, 45, 48}};
  // The chords start every 1.6 s and last 1.5 s, so the fourth one sounds from 4.8 to 6.3.
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 3; ++k) s.note_list.push_back({1.6 * c, 1.6 * c + 1.5, chords[c][k], 11, 90});
  // The melody was pushed before the chords, and both have a note at 0.0. A stable sort keeps the
  // melody first there, so the list has the same order on every run.
  std::stable_sort(s.note_list.begin(), s.note_list.end(),
                   [](const song::Note& a, const song::Note& b) { return a.start_time < b.start_time; });
  // The length is set to the moment the two notes below end. They start at 6.5, after every sorted
  // note, so pushing them after the sort keeps the list in order of start time.
  s.length = 7.0;
  s.hands = true;
  // The lowest and highest keys, to show the keyboard's ends.
  s.note_list.push_back({6.5, 7.0, 21, 0, 127});
  s.note_list.push_back({6.5, 7.0, 108, 0, 127});
  return s;
}

class ReferenceFrames : public orvane::test::TempFolderTest {
 protected:
  ReferenceFrames() : TempFolderTest("orvane_reference_frames_") {}

  ::testing::AssertionResult matches(const draw::Picture& frame, const std::string& name) {
    // Both branches below share these two paths: the named reference, and a raw RGB scratch file
    // in the test's own folder that each call overwrites.
    const fs::path file = references() / (name + ".png");
    const fs::path raw = dir_ / "frame.rgb";
    const auto w = std::to_string(frame.pixel_width), h = std::to_string(frame.pixel_height);
    // Only the exact value 1 switches to writing; any other value, such as 0 or yes, still
    // compares. The writing branch returns before the comparison, so such a run says nothing about
    // whether the frames have changed.
    if (const char* u = std::getenv("ORVANE_UPDATE_REFERENCES"); u != nullptr && std::string_view(u) == "1") {
      fs::create_directories(file.parent_path());
      // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
      // before Python opens the file.
      std::ofstream(raw, std::ios::binary)
          .write(reinterpret_cast<const char*>(frame.pixels.data()), static_cast<std::streamsize>(frame.pixels.size()));
      return paint_with_pil(
          "w, h = int(sys.argv[3]), int(sys.argv[4])\n"
          "Image.frombytes('RGB', (w, h), open(sys.argv[1], 'rb').read()).save(sys.argv[2], optimize=True)\n",
          {raw.string(), file.string(), w, h});
    }
    // Python turns the PNG back into plain RGB bytes, which keeps an image decoder out of this
    // test. A missing reference, or one of another mode or size, makes the script fail, and its
    // output becomes the test's message.
    const auto read = paint_with_pil(
        "im = Image.open(sys.argv[1])\n"
        "assert im.mode == 'RGB' and im.size == (int(sys.argv[3]), int(sys.argv[4])), (im.mode, im.size)\n"
        "open(sys.argv[2], 'wb').write(im.tobytes())\n",
        {file.string(), raw.string(), w, h});
    if (!read) return read;
    std::ifstream in(raw, std::ios::binary);
    const std::vector<std::uint8_t> ref{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The loops below index the reference with the frame's offsets, so both must hold the same
    // number of bytes.
    if (ref.size() != frame.pixels.size()) return ::testing::AssertionFailure() << "the reference's size differs";

    const auto width = static_cast<long>(frame.pixel_width), height = static_cast<long>(frame.pixel_height);
    std::vector<char> off(static_cast<std::size_t>(width * height), 0);
    std::size_t differing = 0;
    // A pixel counts once, however many of its channels are off, hence the break. The bytes are
    // widened to int so that the difference can be negative: 10 against 60 gives 50 and counts,
    // while a difference of exactly 48 does not.
    for (std::size_t i = 0; i < off.size(); ++i)
      for (std::size_t c = 0; c < 3; ++c)
        if (std::abs(int{frame.pixels[3 * i + c]} - int{ref[3 * i + c]}) > 48) {
          off[i] = 1;
          ++differing;
          break;
        }
    // The largest patch: the bounding box of each 8-connected group.
    long worst_w = 0, worst_h = 0;
    // Each unseen differing pixel starts a flood fill over its neighbours. The fill uses its own
    // stack instead of recursion, so a large patch cannot exhaust the call stack.
    std::vector<char> seen(off.size(), 0);
    std::vector<long> stack;
    for (long i0 = 0; i0 < width * height; ++i0) {
      if (!off[static_cast<std::size_t>(i0)] || seen[static_cast<std::size_t>(i0)]) continue;
      // The box starts as this single pixel and grows with each pixel taken off the stack.
      long x0 = i0 % width, x1 = x0, y0 = i0 / width, y1 = y0;
      stack = {i0};
      seen[static_cast<std::size_t>(i0)] = 1;
      while (!stack.empty()) {
        const long i = stack.back();
        stack.pop_back();
        const long px = i % width, py = i / width;
        x0 = std::min(x0, px), x1 = std::max(x1, px), y0 = std::min(y0, py), y1 = std::max(y1, py);
        for (long dy = -1; dy <= 1; ++dy)
          for (long dx = -1; dx <= 1; ++dx) {
            const long qx = px + dx, qy = py + dy;
            // This must come before the index is formed: at column 0, a step to the left would
            // otherwise land on the last pixel of the row above and join two patches that do not
            // touch.
            if (qx < 0 || qy < 0 || qx >= width || qy >= height) continue;
            const auto q = static_cast<std::size_t>(qy * width + qx);
            // Pixels are marked when pushed, not when popped, so none enters the stack twice.
            if (off[q] && !seen[q]) seen[q] = 1, stack.push_back(static_cast<long>(q));
          }
      }
      if ((x1 - x0 + 1) * (y1 - y0 + 1) > worst_w * worst_h) worst_w = x1 - x0 + 1, worst_h = y1 - y0 + 1;
    }
    const double share = static_cast<double>(differing) / static_cast<double>(off.size());
    if (share > 0.003 || worst_w > 12 || worst_h > 12)
      return ::testing::AssertionFailure()
             << name << ": " << share * 100 << " % of the pixels differ; the largest patch is " << worst_w << " x "
             << worst_h;
    return ::testing::AssertionSuccess();
  }
};

// Three themes, two shapes and the photo on or off make twelve painters. Each gives two scenes,
// and the six without a photo also give an end card: thirty references in all.
TEST_F(ReferenceFrames, EachThemeAndShapeWithAndWithoutAPhoto) {
  // A smooth photo of soft discs on a gradient, painted the same on every run.
  const fs::path photo = dir_ / "photo.png";
  // The discs come from formulas without random numbers. The photo must be on disk before the
  // loop, because the look carries only its path.
  ASSERT_TRUE(
      paint_with_pil("y, x = np.mgrid[0:1200, 0:1600].astype(np.float64)\n"
                     "r = 40 + 150 * x / 1600; g = 60 + 120 * y / 1200; b = 180 - 100 * x / 1600\n"
                     "for cx, cy, rad, col in ((400, 300, 220, (250, 200, 60)), (1200, 800, 300, (60, 200, 220)), "
                     "(800, 600, 120, (240, 90, 120))):\n"
                     "    m = np.clip(1.2 - np.hypot(x - cx, y - cy) / rad, 0, 1)\n"
                     "    r = r * (1 - m) + col[0] * m; g = g * (1 - m) + col[1] * m; b = b * (1 - m) + col[2] * m\n"
                     "a = np.stack([r, g, b], axis=2).round().clip(0, 255).astype(np.uint8)\n"
                     "Image.fromarray(a).save(sys.argv[1])\n",
                     {photo.string()}));
  // The loop's index picks the name here, the theme by a cast and the way the photo is shown, so
  // the order of these names must follow the enumerators.
  const char* themes[] = {"dark", "warm", "light"};
  for (int theme = 0; theme < 3; ++theme)
    for (bool wide : {false, true})
      for (bool with_photo : {false, true}) {
        draw::Look look;
        look.title = "Clair de lune";
        look.second = "Claude Debussy";
        look.tag_text = "Made with Melvarre + Cantiva";
        look.landscape = wide;
        look.theme = static_cast<draw::ThemeName>(theme);
        // Each theme shows the photo another way: plain, washed, blurred.
        if (with_photo) look.picture = draw::BackgroundPicture{photo, 0.3, static_cast<std::uint8_t>(theme)};
        const auto painter = draw::Painter::make(two_hands(), look);
        ASSERT_TRUE(painter.has_value()) << painter.error();
        // The stem and the suffix name the file: the warm, wide look with a photo at two seconds
        // is warm_wide_photo_2s.png.
        const std::string stem = std::string(themes[theme]) + (wide ? "_wide" : "_tall") + (with_photo ? "_photo" : "");
        // One buffer, sized by the painter's own layout, serves both times; the scene at 2.0 is
        // painted over the one at 0.0.
        auto frame = draw::Picture::filled(painter->layout().frame_width, painter->layout().frame_height, 0);
        for (double t : {0.0, 2.0}) {
          painter->scene(t, frame);
          EXPECT_TRUE(matches(frame, stem + (t == 0 ? "_start" : "_2s")));
        }
        if (!with_photo) {
          EXPECT_TRUE(matches(painter->end_card(), stem + "_card"));
        }
      }
}

}  // namespace
