/*
 * Runs the frame loop that turns a painter's scenes and the song's samples into a video file. For
 * each frame it paints or blends one picture, converts it, and passes it to the writer, followed
 * by the matching slice of sound. One frame buffer and one converted buffer serve the whole run,
 * so each step depends on the one before it having filled them. Any failing step ends the loop at
 * once, and only a successful finish gives Done.
 */
#include "video/encode.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/convert.hpp"
#include "video/av_writer.hpp"
#include "video/nv12.hpp"

namespace orvane::video::make {
namespace {

namespace oc = orvane_core;

constexpr double kFreezeAfter = 0.6;                // s after the song: the last scene stands still
constexpr double kFadeLength = 0.6;                 // s of the fade into the card
// 48000 samples a second over 30 frames is 1600 for each of the two channels.
constexpr std::size_t kSoundValuesPerFrame = 3200;  // 1600 stereo frames, 1/30 s

}  // namespace

// A song of 200 s gives 203.5 * 30 = 6105 frames with the card and 6060 without. With the card,
// the fade begins 0.6 s after the song and ends at 1.2 s, so the card stands for the last 2.3 s.
std::uint64_t frame_count(double length, bool card) noexcept {
  return oc::rounded_count((length + (card ? 3.5 : 2.0)) * av::frames_per_second);
}

void blend(draw::Picture& frame, const draw::Picture& card, double k) noexcept {
  const std::size_t n = std::min(frame.pixels.size(), card.pixels.size());
  std::uint8_t* p = frame.pixels.data();
  const std::uint8_t* c = card.pixels.data();
  // At full strength the old bytes of the frame do not count, which lets encode skip painting the
  // scene under a finished fade.
  if (k >= 1.0) {
    std::memcpy(p, c, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    // From 100 towards 200 with k = 0.25 gives 125. The difference is taken as a double because it
    // may be negative.
    const double v = std::round((static_cast<double>(c[i]) - p[i]) * k + p[i]);
    p[i] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  }
}

std::expected<Encoded, std::string> encode(const draw::Painter& painter, std::span<const std::int16_t> sound,
                                           const std::filesystem::path& path, bool hardware, JobProgress& progress,
                                           const EncodeHooks& hooks) {
  if (hooks.no_encoder || !av::encoders_present()) return Encoded::NoEncoder;
  const auto& layout = painter.layout();
  const double length = painter.length();
  const bool card = painter.look().card;
  const std::uint64_t frames = frame_count(length, card);

  // Where no render device opens, the software encoder takes the pictures
  // within the same attempt.
  auto writer =
      av::Writer::open(path, static_cast<int>(layout.frame_width), static_cast<int>(layout.frame_height), hardware);
  if (!writer) return std::unexpected(writer.error());

  auto frame = draw::Picture::filled(layout.frame_width, layout.frame_height, 0);
  // NV12 takes 12 bits a pixel: a full plane of brightness and half as many bytes of colour.
  std::vector<std::uint8_t> converted(layout.frame_width * layout.frame_height * 3 / 2);
  const auto began = std::chrono::steady_clock::now();
  for (std::uint64_t i = 0; i < frames; ++i) {
    if (progress.cancelled()) return std::unexpected(std::string(kCancelled));
    // Taken from the index, not summed up, so that no rounding error grows over a long song.
    const double t = static_cast<double>(i) / av::frames_per_second;
    if (!card || t < length + kFreezeAfter) {
      painter.scene(t, frame);
    } else {
      const double k = std::min((t - length - kFreezeAfter) / kFadeLength, 1.0);
      // Painted anew for each frame of the fade, always at the same moment: blend has overwritten
      // the buffer, and mixing into its own result would fade too fast.
      if (k < 1.0) painter.scene(length + kFreezeAfter, frame);
      blend(frame, painter.end_card(), k);
    }
    nv12::convert(frame.pixels, layout.frame_width, layout.frame_height, converted);
    // An empty hook equals no index, so nothing fails without one.
    if (hardware && hooks.fail_at_frame == i)
      return std::unexpected("the encoder failed: the hardware encoder was made to fail at frame " + std::to_string(i));
    if (auto done = writer->picture(converted, static_cast<std::int64_t>(i)); !done)
      return std::unexpected(done.error());
    // Clamped to the end, so the frames after the song get no sound. With 8000 values, frame 2
    // takes 6400 to 8000 and frame 3 nothing.
    const std::size_t from = static_cast<std::size_t>(std::min<std::uint64_t>(i * kSoundValuesPerFrame, sound.size()));
    const std::size_t to = std::min(from + kSoundValuesPerFrame, sound.size());
    if (to > from) {
      if (auto done = writer->sound(sound.subspan(from, to - from)); !done) return std::unexpected(done.error());
    }
    const double done_fraction = static_cast<double>(i + 1) / static_cast<double>(frames);
    // The loop fills the range from 250 to 1000; half of the frames done gives 625.
    progress.per_mille.store(oc::saturating_cast<std::uint32_t>((done_fraction * 0.75 + 0.25) * 1000.0),
                             std::memory_order_relaxed);
    // About once a second of video, from the mean time per frame so far: 301 of 6105 frames in 10
    // s leave 5804 * 10 / 301, rounded up to 193 s.
    if (i > 0 && i % 30 == 0) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
      const double left = static_cast<double>(frames - i - 1) * seconds / static_cast<double>(i + 1);
      progress.seconds_left.store(oc::saturating_cast<std::uint32_t>(std::ceil(left)), std::memory_order_relaxed);
    }
  }
  if (auto done = writer->finish(); !done) return std::unexpected(done.error());
  return Encoded::Done;
}

}  // namespace orvane::video::make
