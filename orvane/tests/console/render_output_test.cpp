// The render's audio file: FLAC or WAV by the output's name, and the integers
// an s16 file holds as a decoder reads them back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/render_output.hpp"
#include "console/run_render.hpp"
#include "temp_folder.hpp"

namespace {

using orvane::console::Format;

// The choice rests on the last extension of the final path component, in any letter case.
// "a.flac.wav" therefore counts as WAV, a folder's extension is ignored, ".flac" is a bare name
// without an extension, and "a.flac." ends in an empty one.
TEST(RenderOutput, FlacByTheNamesLastExtension) {
  struct Case {
    const char* path;
    bool flac;
  };
  for (const auto& c : std::vector<Case>{{"a.flac", true},
                                         {"A.FLAC", true},
                                         {"dir.wav/b.Flac", true},
                                         {"a.flac.wav", false},
                                         {"a", false},
                                         {".flac", false},
                                         {"dir.flac/a", false},
                                         {"a.flac.", false}})
    EXPECT_EQ(orvane::console::is_flac_name(c.path), c.flac) << c.path;
}

TEST(RenderOutput, WavSizesBoundTheFrames) {
  // (2^32 - 1 - 60) bytes of data at 8, 6 and 4 bytes a frame.
  EXPECT_EQ(orvane::console::most_frames("a.wav", Format::F32), 536870904u);
  // Only whole frames count: 4294967235 / 6 is 715827872.5, so the half frame is dropped.
  EXPECT_EQ(orvane::console::most_frames("a.wav", Format::S24), 715827872u);
  EXPECT_EQ(orvane::console::most_frames("a.wav", Format::S16), 1073741808u);
  // FLAC is not held to the WAV limit, even for the format with the widest frames.
  EXPECT_GT(orvane::console::most_frames("a.flac", Format::F32), 1ull << 40);
}

class RenderOutputFiles : public orvane::test::TempFolderTest {
 protected:
  RenderOutputFiles() : TempFolderTest("cantiva_render_output_") {}
};

TEST_F(RenderOutputFiles, SixteenBitValuesReadBack) {
  orvane_core::render::Rendered take;
  // Each channel holds a plain value, one past full scale or a NaN. The expected list interleaves
  // them left then right: 1.5 and -1.5 are held at 32767 and -32767, and the NaN becomes 0.
  take.left = {0.5f, 1.5f, std::nanf(""), 0.25f};
  take.right = {-0.5f, -1.5f, 1.0f, 0.0f, 0.9f};  // the longer channel is cut to the shorter
  take.rate = 48000;
  const std::vector<std::int16_t> expected{16384, -16384, 32767, -32767, 0, 32767, 8192, 0};
  ASSERT_TRUE(orvane::console::write_take(dir_ / "a.flac", take, Format::S16));
  ASSERT_TRUE(orvane::console::write_take(dir_ / "a.wav", take, Format::S16));
  // Decoding to headerless little-endian samples lets the bytes be compared directly. The && makes
  // the exit code cover both tools, and -s keeps the output to metaflac's number.
  const auto r = orvane::test::shell(
      "flac -d -s --force-raw-format --endian=little --sign=signed -o a.raw a.flac && metaflac --show-bps a.flac",
      dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "16\n");
  // The raw file starts with its samples, while the WAV has a 44-byte header to step over.
  for (const auto& [name, skip] : std::vector<std::pair<std::string, std::size_t>>{{"a.raw", 0}, {"a.wav", 44}}) {
    const std::string bytes = orvane::test::slurp_file(dir_ / name);
    // Eight samples take 16 bytes, so the WAV must be 60. A shorter file stops here, before memcpy
    // could read past its end.
    ASSERT_EQ(bytes.size(), skip + expected.size() * 2) << name;
    std::vector<std::int16_t> got(expected.size());
    std::memcpy(got.data(), bytes.data() + skip, got.size() * 2);
    EXPECT_EQ(got, expected) << name;
  }
}

}  // namespace
