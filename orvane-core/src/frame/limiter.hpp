#pragma once
// A stereo look-ahead peak limiter. The signal is delayed by 5 ms; a peak is
// seen as it enters, the wanted gain drops at once and is held for the
// look-ahead, and the applied gain is the mean of the wanted gains over the
// window, so it fades in a straight line and reaches the needed cut exactly
// when the peak leaves the delay: no output sample exceeds the ceiling (up to
// f32 rounding).
//
// Two forms: with_ceiling for rendering and levelling (200 ms release once the
// hold has run out), and live, the player's output limiter, which adds a
// slower, dB-limited release so the gain does not pump audibly.
//
// One limiter serves one stream at one rate: its rings carry from block to
// block. A new render or levelling pass takes a fresh one.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace orvane_core {

class Limiter {
 public:
  // The live output ceiling: -1.0 dBFS.
  static constexpr float kLiveCeiling = 0.891f;

  // rate in Hz; ceiling is the largest linear magnitude let through.
  static Limiter with_ceiling(double rate, float ceiling);
  // The live player's form: ceiling 0.891, 250 ms gain smoothing, at most
  // 5 dB a second of rise.
  static Limiter live(double rate);

  // Multiplies frame j of both channels by start + j * (end - start) / n,
  // limits them in place and outputs them delayed by lookahead() frames.
  // Returns the lowest gain applied to any frame (1.0 for an empty block).
  // right must be at least as long as left; left's length is the block.
  // Allocates nothing.
  float process(std::span<float> left, std::span<float> right, float start, float end) noexcept;

  // The delay in frames: floor(0.005 * rate), at least 1.
  std::size_t lookahead() const noexcept { return gains_.size(); }
  float ceiling() const noexcept { return ceiling_; }

 private:
  Limiter(double rate, float ceiling, bool live);

  std::vector<std::array<float, 2>> delay_;  // delayed input frames (left, right)
  std::vector<float> gains_;                 // wanted gain of each frame in the window
  double gain_sum_ = 0.0;                    // sum of gains_
  std::size_t pos_ = 0;                      // ring position shared by delay_ and gains_
  std::size_t hold_ = 0;                     // frames left before the gain may rise again
  float ceiling_ = 1.0f;
  float target_ = 1.0f;   // the gain heading for
  float release_ = 0.0f;  // per-frame release coefficient, 200 ms time constant
  float level_ = 0.0f;    // live: smoothed gain in dB
  float smooth_ = 0.0f;   // live: smoothing coefficient, 250 ms; 0 in the plain form
  float step_ = 0.0f;     // live: largest rise per frame in dB (5 dB a second); 0 in the plain form
  bool live_ = false;
};

}  // namespace orvane_core
