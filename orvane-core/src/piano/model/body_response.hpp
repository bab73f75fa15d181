#pragma once
// The body response seen by single partials. The piano sends each note
// through two body convolvers; measured at one exact frequency a body response
// can lie far above or below its average over the neighbouring frequencies,
// and a partial sitting on such a peak or notch would stick out or vanish.
// BodyResponse keeps both responses in the frequency domain with their
// smoothed powers so the engine can ask, per partial, how much of the body may
// reach it (feed_share) and how much energy a set of partials puts out early
// in a note (early_energy). Built once per engine, read-only afterwards and
// shared without a lock.
#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace orvane_core::piano::regulate {

// The low send: below its corner the engine can let the lows pass flat
// instead of through the body. A biquad normalised to a0 = 1, the share of the
// flat path (mix) and its gain.
struct BodySend {
  std::int32_t on = 0;  // 1 on, 0 off
  float b0 = 1.0F, b1 = 0.0F, b2 = 0.0F, a1 = 0.0F, a2 = 0.0F;
  float mix = 0.0F;
  float gain = 1.0F;
};

// Microphone weights of one partial: the first channel's gain is w0, the
// second channel's is the complex w1 + j w2.
struct MicWeights {
  float w0 = 0.0F, w1 = 0.0F, w2 = 0.0F;
};

struct EarlyRecord {
  double freq = 0.0;         // Hz
  double decay = 0.0;        // 1/s
  std::complex<double> amp;  // amplitude x (cos, sin) of the start phase
  MicWeights weights;
  float share = 1.0F;  // the partial's feed share
};

class BodyResponse {
 public:
  // Either impulse response may be empty (a zero response).
  static BodyResponse with_send(std::span<const float> first, std::span<const float> second, double rate,
                                const BodySend& send);

  // The share (0 to 1) of the body's own response a partial at `freq` may
  // receive so that its level stays within a ratio `limit` (> 1) of the
  // smoothed level. 1 at or beyond the last bin.
  float feed_share(double freq, MicWeights w, float limit) const;

  // Energy of the first `seconds` of the records' partials through the
  // microphones and the body, both channels; pairs more than 40 Hz apart are
  // left out.
  double early_energy(std::span<const EarlyRecord> records, double seconds) const;

  const std::vector<std::complex<float>>& first() const { return first_; }
  const std::vector<std::complex<float>>& second() const { return second_; }
  const std::vector<std::complex<float>>& flat() const { return flat_; }
  const std::vector<float>& smoothed_total() const { return total_power_; }
  const std::vector<float>& smoothed_body() const { return body_power_; }
  double bin_width() const { return bin_width_; }

 private:
  std::vector<std::complex<float>> first_;
  std::vector<std::complex<float>> second_;
  std::vector<std::complex<float>> flat_;
  std::vector<float> total_power_;
  std::vector<float> body_power_;
  double bin_width_ = 0.0;  // Hz
};

}  // namespace orvane_core::piano::regulate
