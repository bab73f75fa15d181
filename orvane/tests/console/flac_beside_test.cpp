// A FLAC file encoded while the song renders holds what the take holds: the
// integers flac decodes from it are the samples of a 32-bit float WAV of the
// same render (written after the render) as the file holds them,
// to the last frame, whether the take ends where its tail falls
// silent or where the tail limit cuts it still sounding; and a render that
// fails after rendering leaves no file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/run_render.hpp"
#include "frame/midi.hpp"
#include "temp_folder.hpp"

namespace {

using orvane::test::cantiva;
using orvane::test::shell;

class FlacBesideRender : public orvane::test::TempFolderTest {
 protected:
  FlacBesideRender() : TempFolderTest("cantiva_flac_beside_") {}
};

TEST_F(FlacBesideRender, TheFileHoldsTheTake) {
  std::vector<orvane_core::midi::Event> events;
  for (int i = 0; i < 12; ++i) {
    events.push_back({0.25 * i, 0, orvane_core::EventKind::note_on(static_cast<std::uint8_t>(48 + 3 * i), 90)});
    events.push_back({0.25 * i + 0.2, 0, orvane_core::EventKind::note_off(static_cast<std::uint8_t>(48 + 3 * i))});
  }
  std::ofstream(dir_ / "song.mid", std::ios::binary) << orvane_core::midi::to_smf(events);
  for (const char* tail : {"15", "0.5"}) {
    SCOPED_TRACE(std::string("tail ") + tail);
    for (const auto& [out, format] : {std::pair{"a.flac", "s24"}, std::pair{"a.wav", "f32"}}) {
      const auto r = cantiva(
          {"render", "song.mid", "--quality", "draft", "--max-tail", tail, "--format", format, "-o", out}, dir_);
      ASSERT_EQ(r.code, 0) << r.err;
    }
    const auto raw = shell("flac -d -s -f --force-raw-format --endian=little --sign=signed -o flac.raw a.flac", dir_);
    ASSERT_EQ(raw.code, 0) << raw.out << raw.err;
    // The file's integers: each f32 sample kept to -1..1, times 2^23 - 1 in
    // f32, rounded half away from zero.
    const std::string ints = orvane::test::slurp_file(dir_ / "flac.raw");
    // The WAV's samples as written (sox would pass them through its own
    // 32-bit integers): the bytes after the data chunk's header.
    const std::string wav = orvane::test::slurp_file(dir_ / "a.wav");
    const auto data = wav.find("data");
    ASSERT_NE(data, std::string::npos);
    const std::string floats = wav.substr(data + 8);
    ASSERT_EQ(ints.size() / 3, floats.size() / 4);
    EXPECT_GT(floats.size(), 8u * 48000u * 3u) << "at least the notes' three seconds";
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < floats.size() / 4; ++i) {
      float x;
      std::memcpy(&x, floats.data() + 4 * i, 4);
      const auto want = static_cast<std::int32_t>(std::round(std::clamp(x, -1.0f, 1.0f) * 8388607.0f));
      const auto* b = reinterpret_cast<const unsigned char*>(ints.data() + 3 * i);
      std::int32_t got = b[0] | (b[1] << 8) | (b[2] << 16);
      if (got & 0x800000) got -= 0x1000000;
      wrong += got != want;
    }
    EXPECT_EQ(wrong, 0u);
  }
  // A load report that cannot be written ends the render before the audio
  // file is in place: nothing of it stays.
  const auto r =
      cantiva({"render", "song.mid", "--quality", "draft", "-o", "b.flac", "--load-report", "no/such/x.json"}, dir_);
  EXPECT_EQ(r.code, 2) << r.err;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find("b.flac"), std::string::npos) << e.path();
}

}  // namespace
