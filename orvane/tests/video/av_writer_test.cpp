// The video file's writer, read back by FFmpeg's own programs: ffprobe for
// the streams' settings, frame count, key frames and lengths, ffmpeg for a
// clean decode; a box walk for the index's contents.
#include "video/av_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_folder.hpp"
#include "video/ffprobe.hpp"
#include "video/mp4.hpp"
#include "video/nv12.hpp"
#include "video/picture.hpp"

namespace orvane::video {
namespace {

// Encodes short videos and judges them by what lands on disk. A writer takes pictures by number
// and sound in chunks, works under a temporary name until finish(), and leaves nothing behind when
// it is destroyed without that call, so the tests count the folder's entries as well as read the
// streams. The colour conversion that feeds the long test's frames is checked first on its own, so
// a wrong colour shows there and not as an encoding failure.
class AvWriterTest : public test::TempFolderTest {
 protected:
  AvWriterTest() : TempFolderTest("orvane_av_writer_") {}
};

test::ChildRun run(std::vector<std::string> argv) {
  return test::run_child(std::move(argv), test::environment_without({}));
}

TEST(Nv12, WhiteBlackAndGreyConvertToVideoRange) {
  struct Case {
    std::uint8_t r, g, b;
    std::uint8_t y, u, v;
  };
  // The expected values are BT.709 in video range: red gives Y = 16 + 219 * 0.2126 = 62.56, so 63,
  // where BT.601 would give about 81. Red and blue tell the two apart; black and white would pass
  // with either.
  for (const Case c : {Case{255, 255, 255, 235, 128, 128}, Case{0, 0, 0, 16, 128, 128}, Case{255, 0, 0, 63, 102, 240},
                       Case{0, 0, 255, 32, 240, 118}}) {
    const auto picture = draw::Picture::filled(4, 2, draw::rgb(c.r, c.g, c.b));
    // NV12 for 4 by 2 pixels: 8 brightness bytes, then one interleaved U, V pair for each 2 by 2
    // block, so 2 pairs and 12 bytes in all.
    std::vector<std::uint8_t> out(4 * 2 * 3 / 2, 0);
    nv12::convert(picture.pixels, 4, 2, out);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    for (int i = 8; i < 12; i += 2) {
      EXPECT_EQ(out[i], c.u) << int(c.r) << "," << int(c.g) << "," << int(c.b);
      EXPECT_EQ(out[i + 1], c.v) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    }
  }
}

// Painted frames and a 440 Hz tone, the tone 1600 stereo frames a picture
// (1/30 s), ending a second before the pictures do.
TEST_F(AvWriterTest, WritesH264AndAacThatFfprobeReadsBack) {
  constexpr int width = 192, height = 108, frames = 90, sound_frames = 2 * 48000;
  const auto path = dir_ / "out.mp4";
  auto writer = av::Writer::open(path, width, height);
  ASSERT_TRUE(writer) << writer.error();
  // Left and right values alternate, so the 96,000 sound frames take 192,000 values.
  std::vector<std::int16_t> tone(2 * sound_frames);
  for (int i = 0; i < sound_frames; ++i)
    tone[2 * i] = tone[2 * i + 1] =
        static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * 440.0 * i / 48000.0)));
  std::vector<std::uint8_t> converted(width * height * 3 / 2);
  for (int i = 0; i < frames; ++i) {
    auto picture = draw::Picture::filled(width, height, draw::rgb(20, 30, 60));
    picture.rounded(10.0 + i, 20.0, 50.0 + i, 80.0, 6.0, draw::rgb(240, 180, 40));
    nv12::convert(picture.pixels, width, height, converted);
    ASSERT_TRUE(writer->picture(converted, i));
    // 1600 frames of two channels are 3200 values a picture. At picture 60 this reaches 192,000,
    // the end of the tone, so pictures 60 to 89 are written without sound.
    const std::size_t from = std::size_t{3200} * i;
    if (from < tone.size()) {
      const auto chunk =
          std::span<const std::int16_t>(tone).subspan(from, std::min<std::size_t>(3200, tone.size() - from));
      ASSERT_TRUE(writer->sound(chunk));
    }
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "only the temporary name while writing";
  // The file takes its final name only here, so everything that reads it by path has to come after
  // this call.
  const auto done = writer->finish();
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1) << "no temporary file left";

  auto v = test::probe_stream(path, "v:0", test::kPictureEntries + ",duration");
  test::expect_picture_format(v, 192, 108, 90);
  // 90 pictures of 1/30 s each.
  EXPECT_NEAR(std::stod(v["duration"]), 3.0, 1e-6);

  auto a = test::probe_stream(path, "a:0", "codec_name,sample_rate,channels,channel_layout,bit_rate,duration");
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], "48000");
  EXPECT_EQ(a["channels"], "2");
  EXPECT_EQ(a["channel_layout"], "stereo");
  // The encoder varies its rate around the target, so 15 percent either way passes: 163,200 to
  // 220,800 bits a second.
  EXPECT_NEAR(std::stod(a["bit_rate"]), 192000.0, 192000.0 * 0.15);
  // The tone's 2.0 s, plus at most the priming and the last partial frame.
  const double sound_seconds = std::stod(a["duration"]);
  EXPECT_GE(sound_seconds, 2.0);
  // An AAC frame holds 1024 samples, so two of them allow 2048 / 48000 = 0.043 s over the tone's
  // own length.
  EXPECT_LE(sound_seconds, 2.0 + 2.0 * 1024.0 / 48000.0 + 1e-6);

  // Key frames exactly every 60 pictures, and no B picture.
  const auto shown = run({"/usr/bin/ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "frame=key_frame,pict_type", "-of", "csv=p=0", path.string()});
  std::istringstream lines(shown.out);
  int index = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) continue;  // a frame's side data
    // Each line begins with the key frame flag, followed by the picture type. Of 90 pictures only
    // 0 and 60 may show a 1.
    EXPECT_EQ(line.substr(0, 1), (index % 60 == 0) ? "1" : "0") << "frame " << index;
    EXPECT_EQ(line.find('B'), std::string::npos) << "frame " << index;
    ++index;
  }
  EXPECT_EQ(index, frames);

  const auto decoded = run({"/usr/bin/ffmpeg", "-v", "error", "-i", path.string(), "-f", "null", "-"});
  // ffmpeg can end with code 0 after decoding errors, so the code alone would not prove a clean
  // decode; at this log level any output is an error.
  EXPECT_EQ(decoded.code, 0);
  EXPECT_EQ(decoded.out, "");

  // The AAC priming is left to the player: no edit list in the index.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::size_t at = 0;
  std::string moov;
  // An MP4 file is a row of boxes, each starting with a four-byte big-endian size, which counts
  // the eight header bytes, and a four-letter type. Adding the size leads to the next box.
  while (at + 8 <= bytes.size()) {
    std::uint64_t size = (std::uint64_t(std::uint8_t(bytes[at])) << 24) |
                         (std::uint64_t(std::uint8_t(bytes[at + 1])) << 16) |
                         (std::uint64_t(std::uint8_t(bytes[at + 2])) << 8) | std::uint8_t(bytes[at + 3]);
    // A size below 8 can't cover its own header, and a size of 0 would keep the walk on the same
    // spot for ever. The special sizes 0 and 1 of the format therefore fail the test too.
    ASSERT_GE(size, 8U);
    if (bytes.compare(at + 4, 4, "moov") == 0) moov = bytes.substr(at, size);
    at += size;
  }
  ASSERT_FALSE(moov.empty());
  // An edit list would sit inside a track's box, so the whole index is searched as bytes and not
  // just its top level.
  EXPECT_EQ(moov.find("edts"), std::string::npos);

  // And so its index can be moved in front, still decoding cleanly.
  const auto first = dir_ / "first.mp4";
  const auto moved = mp4::index_first(path, first);
  ASSERT_TRUE(moved) << moved.error();
  const auto decoded_first = run({"/usr/bin/ffmpeg", "-v", "error", "-i", first.string(), "-f", "null", "-"});
  EXPECT_EQ(decoded_first.code, 0);
  EXPECT_EQ(decoded_first.out, "");
}

TEST_F(AvWriterTest, AnUnfinishedVideoLeavesNothingAndAMissingFolderIsNamed) {
  {
    // The inner block ends the writer's life without finish(), after it has already taken a
    // picture; the folder must be empty once the block is left.
    auto writer = av::Writer::open(dir_ / "dropped.mp4", 64, 64);
    ASSERT_TRUE(writer) << writer.error();
    std::vector<std::uint8_t> grey(64 * 64 * 3 / 2, 128);
    ASSERT_TRUE(writer->picture(grey, 0));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 0);

  const auto missing = av::Writer::open(dir_ / "no such folder" / "out.mp4", 64, 64);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the video file could not be made: No such file or directory (os error 2)");

  auto writer = av::Writer::open(dir_ / "sizes.mp4", 64, 64);
  ASSERT_TRUE(writer);
  // A 64 by 64 NV12 picture needs 6144 bytes. With 100 the writer has to refuse by length before
  // it reads past the end.
  std::vector<std::uint8_t> short_frame(100, 0);
  const auto refused = writer->picture(short_frame, 0);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the picture's format: Invalid argument");
}

TEST(AvEncoders, H264AndAacArePresent) { EXPECT_TRUE(av::encoders_present()); }

// Without a render device no hardware encoder opens, and libx264 takes the
// pictures all the same.
TEST_F(AvWriterTest, HardwareAllowedWithoutADeviceIsTheSoftwareEncoder) {
  // With a device present a hardware encoder might open, and the expectation below would then
  // depend on the machine.
  if (std::filesystem::exists("/dev/dri")) GTEST_SKIP() << "this machine has render devices";
  const auto path = dir_ / "allowed.mp4";
  // The last argument allows hardware encoding; hardware() tells which kind was really opened.
  auto writer = av::Writer::open(path, 64, 64, true);
  ASSERT_TRUE(writer) << writer.error();
  EXPECT_FALSE(writer->hardware());
  std::vector<std::uint8_t> grey(64 * 64 * 3 / 2, 128);
  ASSERT_TRUE(writer->picture(grey, 0));
  ASSERT_TRUE(writer->finish());
  EXPECT_EQ(test::probe_stream(path, "v:0", "codec_name,profile")["profile"], "High");
}

}  // namespace
}  // namespace orvane::video
