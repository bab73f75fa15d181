// Videos made by the real `cantiva-cli video` of a 6-second song, read back
// by ffprobe, their frames taken by ffmpeg and looked at with python3-pil:
// the videos folder in the private home's Documents, the wide shape, -o over
// an existing file, the photo's own note colour or the theme's, and the
// photo's crop at either end.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "console/video_rig.hpp"
#include "video/ffprobe.hpp"
#include "video/job.hpp"
#include "video/job_rig.hpp"
#include "video/pictures.hpp"

namespace {

namespace fs = std::filesystem;
namespace rig = orvane::test::video_rig;
using orvane::test::paint_with_pil;

class VideoMade : public orvane::test::VideoCliTest {
 protected:
  void SetUp() override {
    VideoCliTest::SetUp();
    rig::write_song(songs_ / "song.mid", 6.0);
  }

  static std::string size_of(const fs::path& file) {
    auto v = orvane::test::probe_stream(file, "v:0", "codec_name,width,height");
    auto a = orvane::test::probe_stream(file, "a:0", "codec_name");
    return v["codec_name"] + " " + v["width"] + "x" + v["height"] + " " + a["codec_name"];
  }

  // Of the frame at 3 s, in rows `top` to `bottom`: the share of pixels
  // near `near` (each channel within 40), and the share that are clearly
  // bluish.
  std::pair<double, double> shares(const fs::path& file, int top, int bottom, std::array<int, 3> near) const {
    const fs::path png = dir_ / "frame.png";
    fs::remove(png);
    const auto r =
        rig::run({"/usr/bin/ffmpeg", "-v", "error", "-ss", "3", "-i", file.string(), "-frames:v", "1", png.string()});
    EXPECT_EQ(r.code, 0) << r.out;
    const auto py = rig::run({"/usr/bin/python3", "-c",
                              "import sys\nfrom PIL import Image\n"
                              "im = Image.open(sys.argv[1]).convert('RGB')\n"
                              "top, bottom, r0, g0, b0 = map(int, sys.argv[2:7])\n"
                              "w = im.size[0]; px = im.load(); n = near = blue = 0\n"
                              "for y in range(top, bottom, 2):\n"
                              "    for x in range(0, w, 2):\n"
                              "        r, g, b = px[x, y]; n += 1\n"
                              "        near += abs(r - r0) <= 40 and abs(g - g0) <= 40 and abs(b - b0) <= 40\n"
                              "        blue += b > r + 80 and b > 120\n"
                              "print(near / n, blue / n)\n",
                              png.string(), std::to_string(top), std::to_string(bottom), std::to_string(near[0]),
                              std::to_string(near[1]), std::to_string(near[2])});
    EXPECT_EQ(py.code, 0) << py.out;
    std::istringstream in(py.out);
    std::pair<double, double> out{-1, -1};
    in >> out.first >> out.second;
    return out;
  }
};

TEST_F(VideoMade, IntoTheVideosFolderTallOrToTheOutputWide) {
  const std::string day = orvane::video::make::local_date();
  auto r = video({"song.mid"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const fs::path made = videos() / ("song_" + day + ".mp4");
  const std::string head = made.string() + " (9.5 s, made in ";
  EXPECT_TRUE(r.out.starts_with(head) && r.out.ends_with("\n")) << r.out;
  EXPECT_TRUE(
      std::regex_match(r.out.substr(std::min(head.size(), r.out.size())), std::regex(R"([0-9]+\.[0-9] s\): .+\n)")))
      << r.out;
  EXPECT_EQ(names_in(videos()), (std::vector<std::string>{made.filename().string()}));
  EXPECT_EQ(size_of(made), "h264 1080x1920 aac");

  // -o over an existing file: made beside it under the generated name, then
  // moved over it; nothing else is left there.
  const fs::path x = dir_ / "x";
  fs::create_directories(x);
  std::ofstream(x / "y.mp4") << "an older video";
  r = video({"song.mid", "--landscape", "-o", (x / "y.mp4").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with((x / "y.mp4").string() + " (9.5 s, made in ")) << r.out;
  EXPECT_EQ(names_in(x), (std::vector<std::string>{"y.mp4"}));
  EXPECT_EQ(size_of(x / "y.mp4"), "h264 1920x1080 aac");
  EXPECT_EQ(names_in(videos()), (std::vector<std::string>{made.filename().string()}));
}

TEST_F(VideoMade, TheNotesTakeThePhotosColourOrTheThemes) {
  // Red above, black below: the notes fall over the black part.
  ASSERT_TRUE(
      paint_with_pil("a = np.zeros((1600, 900, 3), dtype=np.uint8)\n"
                     "a[:400] = (255, 0, 0)\n"
                     "Image.fromarray(a).save(sys.argv[1])\n",
                     {(songs_ / "red.png").string()}));
  auto r = video({"song.mid", "--picture", "red.png", "-o", (dir_ / "own.mp4").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto [red, blue] = shares(dir_ / "own.mp4", 700, 1400, {255, 0, 0});
  EXPECT_GT(red, 0.01);
  EXPECT_LT(blue, 0.001);

  r = video({"song.mid", "--picture", "red.png", "--note-color", "COLORS", "-o", (dir_ / "theme.mp4").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto [red_too, blue_too] = shares(dir_ / "theme.mp4", 700, 1400, {255, 0, 0});
  EXPECT_LT(red_too, 0.001);
  EXPECT_GT(blue_too, 0.01);
}

TEST_F(VideoMade, ThePositionShowsEitherEdgeOfAWidePhoto) {
  // Green on the left half, blue on the right; the tall video shows a
  // quarter of its width.
  ASSERT_TRUE(
      paint_with_pil("a = np.zeros((1000, 3000, 3), dtype=np.uint8)\n"
                     "a[:, :1500] = (0, 200, 0)\n"
                     "a[:, 1500:] = (0, 0, 200)\n"
                     "Image.fromarray(a).save(sys.argv[1])\n",
                     {(songs_ / "wide.png").string()}));
  struct Case {
    const char* position;
    std::array<int, 3> shown, hidden;
  };
  for (const Case& c : {Case{"1500", {0, 0, 200}, {0, 200, 0}}, Case{"-20", {0, 200, 0}, {0, 0, 200}}}) {
    SCOPED_TRACE(c.position);
    const fs::path out = dir_ / (std::string("at") + c.position + ".mp4");
    const auto r = video({"song.mid", "--picture", "wide.png", "--note-color", "#FFFFFF", "--picture-position",
                          c.position, "-o", out.string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_GT(shares(out, 500, 1400, c.shown).first, 0.7);
    EXPECT_LT(shares(out, 500, 1400, c.hidden).first, 0.01);
  }
}

}  // namespace
