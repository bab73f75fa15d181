#pragma once
// ffprobe's reading of a video file, as the video tests check it: one
// stream's "key=value" entries, the picture stream's format every video
// has, and the file's top-level boxes as python walks them.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace orvane::test {

// The entries (comma-separated names) of one stream ("v:0", "a:0"), frames
// counted.
inline std::map<std::string, std::string> probe_stream(const std::filesystem::path& file, const std::string& stream,
                                                       const std::string& entries) {
  const auto r = run_child({"/usr/bin/ffprobe", "-v", "error", "-count_frames", "-select_streams", stream,
                            "-show_entries", "stream=" + entries, "-of", "default=noprint_wrappers=1", file.string()},
                           environment_without({}));
  std::map<std::string, std::string> values;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (const auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  return values;
}

// The picture entries expect_picture_format reads.
inline const std::string kPictureEntries =
    "codec_name,profile,width,height,r_frame_rate,pix_fmt,color_range,color_space,color_transfer,color_primaries,"
    "has_b_frames,nb_read_frames";

// H.264 High at 30 a second, 4:2:0 in BT.709 video range with no B
// pictures, of this size and frame count.
inline void expect_picture_format(std::map<std::string, std::string>& v, std::uint64_t width, std::uint64_t height,
                                  std::uint64_t frames) {
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["profile"], "High");
  EXPECT_EQ(v["width"], std::to_string(width));
  EXPECT_EQ(v["height"], std::to_string(height));
  EXPECT_EQ(v["r_frame_rate"], "30/1");
  EXPECT_EQ(v["pix_fmt"], "yuv420p");
  EXPECT_EQ(v["color_range"], "tv");
  EXPECT_EQ(v["color_space"], "bt709");
  EXPECT_EQ(v["color_transfer"], "bt709");
  EXPECT_EQ(v["color_primaries"], "bt709");
  EXPECT_EQ(v["has_b_frames"], "0");
  EXPECT_EQ(v["nb_read_frames"], std::to_string(frames));
}

// The top-level boxes of an MP4 in file order, "edts" after "moov" when an
// edit list is inside it.
inline std::string boxes_of(const std::filesystem::path& file) {
  return run_child({"/usr/bin/python3", "-c", R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
at, kinds = 0, []
while at + 8 <= len(data):
    size, kind = struct.unpack('>I4s', data[at:at + 8])
    if size == 1: size = struct.unpack('>Q', data[at + 8:at + 16])[0]
    if size == 0: size = len(data) - at
    kinds.append(kind.decode('latin1'))
    if kinds[-1] == 'moov' and b'edts' in data[at:at + size]: kinds.append('edts')
    at += size
print(' '.join(kinds))
)",
                    file.string()},
                   environment_without({}))
      .out;
}

}  // namespace orvane::test
