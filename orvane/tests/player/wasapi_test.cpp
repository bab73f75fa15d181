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
#include "player/output.hpp"
#include "player/wasapi.hpp"

namespace {

using namespace orvane::player::wasapi;

// Takes interleaved stereo, so the buffer holds size / 2 frames: four Pcm16 samples make two
// frames of 4 bytes, 8 bytes in all. The sample count must be even. With `from` and `to` both at 1
// the gain stays flat, and a new Dither per call carries no state from one call into the next.
std::vector<std::byte> written(ExclusiveFormat format, std::vector<float> samples, float from = 1.0f, float to = 1.0f) {
  std::vector<std::byte> out(frame_bytes(format) * samples.size() / 2);
  Dither dither;
  write_period(format, samples, from, to, dither, out.data());
  return out;
}

// Copies the bytes out instead of casting the pointer, which keeps alignment and aliasing rules.
// The byte count must be a whole multiple of sizeof(T), since memcpy copies all of it into a
// vector sized by the division.
template <class T>
std::vector<T> as(const std::vector<std::byte>& bytes) {
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), bytes.size());
  return v;
}

TEST(Exclusive, Describes) {
  EXPECT_EQ(describe("Speakers", 144, 48000.0, ExclusiveFormat::Pcm16),
            "Speakers (exclusive: 3 ms at a time, 16 bits, dithered)");
  // 528 frames at 44.1 kHz last 11.97 ms, so the 12 shows rounding to the nearest where truncation
  // would give 11.
  EXPECT_EQ(describe("Speakers", 528, 44100.0, ExclusiveFormat::Pcm16),
            "Speakers (exclusive: 12 ms at a time, 16 bits, dithered)");
  // 120 / 48000 is exactly 2.5 ms and must print as 2, so a half does not go up. An empty name
  // leaves the leading space in place.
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
  // At a full scale of 2^31, 1.0 lands one above the largest int32 and is clamped, while -1.0 fits
  // exactly.
  EXPECT_EQ(as<std::int32_t>(written(ExclusiveFormat::Pcm32, {1.0f, -1.0f, 2.0f, nan})),
            (std::vector<std::int32_t>{2147483647, -2147483647 - 1, 2147483647, 0}));
  // Full scale is 2^23 here: 0.5 becomes 4194304, or 0x00400000. Negative values are sign-extended
  // through the top byte, so the whole word reads as -8388608.
  EXPECT_EQ(as<std::int32_t>(written(ExclusiveFormat::Pcm24In32, {0.5f, -1.0f, 3.0f, nan})),
            (std::vector<std::int32_t>{0x00400000, -8388608, 8388607, 0}));
  // Packed samples take three bytes each, lowest first and without padding: 0x400000 is 00 00 40
  // and -8388608 is 00 00 80.
  EXPECT_EQ(written(ExclusiveFormat::Pcm24, {0.5f, -1.0f}),
            (std::vector<std::byte>{std::byte{0x00}, std::byte{0x00}, std::byte{0x40}, std::byte{0x00}, std::byte{0x00},
                                    std::byte{0x80}}));
  EXPECT_EQ(as<float>(written(ExclusiveFormat::Float32, {1.5f, -0.25f})), (std::vector<float>{1.5f, -0.25f}));
  // 4.0 is so far past full scale that no dither can pull it back into range, which lets an exact
  // comparison work. NaN must come out as exactly 0, with no dither on it.
  const auto loud = as<std::int16_t>(written(ExclusiveFormat::Pcm16, {4.0f, -4.0f, nan, nan}));
  EXPECT_EQ(loud, (std::vector<std::int16_t>{32767, -32768, 0, 0}));
}

TEST(Exclusive, SixteenBitsAreDitheredAroundTheValue) {
  // 0.25 * 32768 is 8192. Comparing sets demands that both neighbours turn up among the 2000
  // samples and that nothing lies further out.
  const auto s = as<std::int16_t>(written(ExclusiveFormat::Pcm16, std::vector<float>(2000, 0.25f)));
  const std::set<std::int16_t> seen(s.begin(), s.end());
  EXPECT_EQ(seen, (std::set<std::int16_t>{8191, 8192, 8193}));
}

TEST(Exclusive, TheGainMovesAcrossThePeriod) {
  // Eight samples are four frames, and both channels of a frame share one gain: 0, 1/4, 2/4, 3/4.
  // The end gain itself is not reached, so a next period starting from it continues the ramp
  // without a repeated step.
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
  // A missing device wins over a known name, as the named ENODEV row shows. The rate appears only
  // in the row whose flag is true; other codes fall through to the system's message and number.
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

TEST(Exclusive, RatesAndVolumesAsTheWatcherAndTheProbeChooseThem) {
  using orvane::platform::ExclusiveError;
  using orvane::platform::ExclusivePcm;
  using orvane::platform::PcmFormat;
  // A device taking a stereo format at `takes` only; none: no device at all.
  const auto device = [](std::optional<std::vector<std::uint32_t>> takes) -> Opener {
    // Captures the list by copy, so the opener stays valid after `device` returns. The formats are
    // ignored: the rate alone decides.
    return [takes](std::uint32_t r,
                   std::span<const PcmFormat>) -> std::expected<std::unique_ptr<ExclusivePcm>, ExclusiveError> {
      if (!takes) return std::unexpected(ExclusiveError{ENOENT, false, ""});
      if (std::ranges::find(*takes, r) == takes->end())
        return std::unexpected(ExclusiveError{EINVAL, true, "Speakers"});
      // A null pointer is still a value of the expected, so this counts as success, and the caller
      // must not dereference it.
      return nullptr;  // taken; the probe closes it at once
    };
  };
  struct RateCase {
    const char* name;
    std::optional<std::vector<std::uint32_t>> takes;
    std::optional<double> mixer;
    std::expected<double, std::string> rate;
  };
  // The tries go mixer rate, 48000, 44100. In the third row there is no mixer rate and 48000 is
  // refused, so 44100 is chosen although the device lists 96000 first.
  const RateCase rates[] = {
      {"the mixer's own when taken", std::vector<std::uint32_t>{44100, 48000}, 44100.0, 44100.0},
      {"48 kHz when the mixer's is not", std::vector<std::uint32_t>{48000}, 192000.0, 48000.0},
      {"then 44.1 kHz", std::vector<std::uint32_t>{96000, 44100}, std::nullopt, 44100.0},
      {"none taken", std::vector<std::uint32_t>{8000}, 22050.0,
       std::unexpected(std::string("Speakers: no stereo format taken in exclusive mode"))},
      {"no device", std::nullopt, 48000.0, std::unexpected(std::string("no audio output device"))},
  };
  for (const auto& c : rates) EXPECT_EQ(rate(device(c.takes), c.mixer), c.rate) << c.name;
  using orvane::player::OutputMode;
  EXPECT_EQ(orvane::player::output_rate(OutputMode::Silent, 0), 48000.0);
  EXPECT_EQ(orvane::player::output_rate(OutputMode::Host, 44117), 44117.0);

  struct VolumeCase {
    const char* name;
    std::optional<bool> muted;
    std::optional<double> scalar;
    std::optional<double> db;
    // The gain in force before the reading. It differs from the expected gain wherever it must not
    // be used, so returning it by mistake fails the row.
    float held;
    float gain;
  };
  // Mute and a zero scalar silence first, then a missing dB reading keeps the held gain, and
  // otherwise the gain is 10^(dB / 20), at most 1: -20 dB gives 0.1.
  const VolumeCase volumes[] = {
      {"-6.0206 dB is half", false, 0.5, -6.0206, 0.0f, 0.5f},
      {"above 0 dB is full", false, 1.0, 3.0, 0.0f, 1.0f},
      {"muted", true, 0.8, -1.0, 1.0f, 0.0f},
      {"a scalar at 0 whatever the dB", false, 0.0, -10.0, 1.0f, 0.0f},
      {"no dB reading keeps the gain", false, 0.5, std::nullopt, 0.7f, 0.7f},
      {"an unanswered mute goes by the dB", std::nullopt, 0.5, -20.0, 1.0f, 0.1f},
  };
  for (const auto& c : volumes) EXPECT_NEAR(volume_gain(c.muted, c.scalar, c.db, c.held), c.gain, 1e-4) << c.name;
}

}  // namespace
