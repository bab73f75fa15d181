// The exclusive output's description and its sample writing in each of the
// device formats: rounding, clamping, NaN, the dither's spread, the byte
// layout ALSA expects, and the gain ramp across a period.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "player/exclusive_out.hpp"
#include "player/wasapi.hpp"

namespace {

using namespace orvane::player::wasapi;

std::vector<std::byte> written(ExclusiveFormat format, std::vector<float> samples, float from = 1.0f, float to = 1.0f) {
  std::vector<std::byte> out(frame_bytes(format) * samples.size() / 2);
  Dither dither;
  write_period(format, samples, from, to, dither, out.data());
  return out;
}

template <class T>
std::vector<T> as(const std::vector<std::byte>& bytes) {
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), bytes.size());
  return v;
}

TEST(Exclusive, Describes) {
  EXPECT_EQ(describe("Speakers", 144, 48000.0, ExclusiveFormat::Pcm16),
            "Speakers (exclusive: 3 ms at a time, 16 bits, dithered)");
  EXPECT_EQ(describe("Speakers", 528, 44100.0, ExclusiveFormat::Pcm16),
            "Speakers (exclusive: 12 ms at a time, 16 bits, dithered)");
  EXPECT_EQ(describe("", 120, 48000.0, ExclusiveFormat::Float32), " (exclusive: 2 ms at a time, 32-bit float)");
  EXPECT_EQ(label(ExclusiveFormat::Pcm24In32), "24 bits");
  EXPECT_EQ(label(ExclusiveFormat::Pcm24), "24 bits");
  EXPECT_EQ(label(ExclusiveFormat::Pcm32), "32 bits");
  // The S24_LE container comes before the packed one.
  EXPECT_LT(std::find(kFormats.begin(), kFormats.end(), ExclusiveFormat::Pcm24In32),
            std::find(kFormats.begin(), kFormats.end(), ExclusiveFormat::Pcm24));
}

TEST(Exclusive, IntegersRoundAndClampFloatPasses) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(as<std::int32_t>(written(ExclusiveFormat::Pcm32, {1.0f, -1.0f, 2.0f, nan})),
            (std::vector<std::int32_t>{2147483647, -2147483647 - 1, 2147483647, 0}));
  EXPECT_EQ(as<std::int32_t>(written(ExclusiveFormat::Pcm24In32, {0.5f, -1.0f, 3.0f, nan})),
            (std::vector<std::int32_t>{0x00400000, -8388608, 8388607, 0}));
  EXPECT_EQ(written(ExclusiveFormat::Pcm24, {0.5f, -1.0f}),
            (std::vector<std::byte>{std::byte{0x00}, std::byte{0x00}, std::byte{0x40}, std::byte{0x00}, std::byte{0x00},
                                    std::byte{0x80}}));
  EXPECT_EQ(as<float>(written(ExclusiveFormat::Float32, {1.5f, -0.25f})), (std::vector<float>{1.5f, -0.25f}));
  const auto loud = as<std::int16_t>(written(ExclusiveFormat::Pcm16, {4.0f, -4.0f, nan, nan}));
  EXPECT_EQ(loud, (std::vector<std::int16_t>{32767, -32768, 0, 0}));
}

TEST(Exclusive, SixteenBitsAreDitheredAroundTheValue) {
  const auto s = as<std::int16_t>(written(ExclusiveFormat::Pcm16, std::vector<float>(2000, 0.25f)));
  const std::set<std::int16_t> seen(s.begin(), s.end());
  EXPECT_EQ(seen, (std::set<std::int16_t>{8191, 8192, 8193}));
}

TEST(Exclusive, TheGainMovesAcrossThePeriod) {
  const auto v = as<float>(written(ExclusiveFormat::Float32, std::vector<float>(8, 1.0f), 0.0f, 1.0f));
  EXPECT_EQ(v, (std::vector<float>{0.0f, 0.0f, 0.25f, 0.25f, 0.5f, 0.5f, 0.75f, 0.75f}));
}

}  // namespace

namespace {

TEST(Exclusive, OpeningFailuresSayWhy) {
  using orvane::platform::ExclusiveError;
  struct Case {
    ExclusiveError error;
    std::string text;
  };
  const Case cases[] = {
      {{ENOENT, false, ""}, "no audio output device"},
      {{ENODEV, false, ""}, "no audio output device"},
      {{EBUSY, false, "Speakers"}, "Speakers: in use by another program in exclusive mode"},
      {{EINVAL, true, "Speakers"}, "Speakers: does not take 44100 Hz in exclusive mode"},
      {{ENODEV, false, "Speakers"}, "no audio output device"},
      {{EACCES, false, "Speakers"}, "Speakers: exclusive mode failed (Permission denied (os error 13))"},
      {{EIO, false, ""}, ": exclusive mode failed (Input/output error (os error 5))"},
  };
  for (const auto& c : cases) EXPECT_EQ(orvane::player::wasapi::open_error_text(c.error, 44100), c.text);
}

}  // namespace
