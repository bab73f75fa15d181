/*
 * Runs a whole take through the live limiter in small blocks and reports the deepest gain
 * reduction. The piecewise function does the work with one input window and one output buffer, so
 * memory stays bounded however long the take is. The vector version pads its channels to one
 * length and wraps them in read and write callbacks for it.
 */
#include "player/limit_as_live.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>

#include "frame/limiter.hpp"

namespace orvane::player {
namespace {

constexpr float kDrive = 1.9952624f;    // +6 dB into the limiter, as the player drives it
constexpr float kUndrive = 0.5011872f;  // -6 dB after it
constexpr std::size_t kBlock = 128;

}  // namespace

float limit_as_live_pieces(const orvane_core::loudness::Pieces& take, float band_db, double rate) {
  auto limiter = orvane_core::Limiter::live(rate);
  const std::size_t look = limiter.lookahead();
  // A band_db of -6 nearly cancels the drive and gives a gain of about 1; 0 dB gives about 1.995.
  const float g = std::pow(10.0f, band_db / 20.0f) * kDrive;
  // The look-ahead is appended as silence and its length taken off the
  // front again, so the take keeps its length and timing.
  const std::size_t n = take.frames, total = n + look;
  constexpr std::size_t kRead = 1 << 16;
  std::vector<float> in_l(std::min(kRead, n)), in_r(in_l.size()), out_l(kRead), out_r(kRead);
  std::array<float, kBlock> block_l{}, block_r{};
  std::size_t in_at = 0, in_len = 0, out_at = 0, out_len = 0;
  // Writing over the take in place is sound because output trails input by the look-ahead: the
  // frames written here have already been read. Does nothing when the buffer was emptied just
  // before the end.
  const auto flush = [&] {
    if (out_len == 0) return;
    take.write(out_at, std::span<const float>(out_l.data(), out_len), std::span<const float>(out_r.data(), out_len));
    out_at += out_len;
    out_len = 0;
  };
  float least = 1.0f;
  for (std::size_t at = 0; at < total; at += kBlock) {
    const std::size_t k = std::min(kBlock, total - at);
    for (std::size_t i = 0; i < k; ++i) {
      const std::size_t pos = at + i;
      if (pos >= n) {
        block_l[i] = block_r[i] = 0.0f;
        continue;
      }
      // Positions only rise, so one forward window is enough. It starts empty, which makes
      // position 0 load the first piece.
      if (pos >= in_at + in_len) {
        in_at = pos;
        in_len = std::min(kRead, n - pos);
        take.read(in_at, std::span(in_l).first(in_len), std::span(in_r).first(in_len));
      }
      block_l[i] = in_l[pos - in_at];
      block_r[i] = in_r[pos - in_at];
    }
    const float f = limiter.process(std::span(block_l).first(k), std::span(block_r).first(k), g, g);
    if (!std::isnan(f)) least = std::min(least, f);
    for (std::size_t i = 0; i < k; ++i) {
      // Drops the first look frames, so exactly n are written. With n = 1000 and a look-ahead of
      // 64, 1064 frames go in as eight blocks of 128 and one of 40.
      if (at + i < look) continue;
      out_l[out_len] = block_l[i] * kUndrive;
      out_r[out_len] = block_r[i] * kUndrive;
      if (++out_len == kRead) flush();
    }
  }
  flush();
  // The floor keeps log10 away from 0 and caps the result at 120 dB. A least gain of 0.5 gives
  // about 6.02 dB; 1 gives 0.
  return std::max(0.0f, -20.0f * std::log10(std::max(least, 0.000001f)));
}

float limit_as_live(std::vector<float>& left, std::vector<float>& right, float band_db, double rate) {
  // Both channels are limited over the longer one's length: the shorter is
  // padded with silence.
  const std::size_t n = std::max(left.size(), right.size());
  left.resize(n, 0.0f);
  right.resize(n, 0.0f);
  orvane_core::loudness::Pieces take;
  take.frames = n;
  // Captures the vectors by reference, so the take must not outlive this call. Offsets are frames
  // from the start of the padded channels.
  take.read = [&](std::size_t at, std::span<float> l, std::span<float> r) {
    std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(at), l.size(), l.begin());
    std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(at), r.size(), r.begin());
  };
  take.write = [&](std::size_t at, std::span<const float> l, std::span<const float> r) {
    std::copy(l.begin(), l.end(), left.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(r.begin(), r.end(), right.begin() + static_cast<std::ptrdiff_t>(at));
  };
  return limit_as_live_pieces(take, band_db, rate);
}

}  // namespace orvane::player
