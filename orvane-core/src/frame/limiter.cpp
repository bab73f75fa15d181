/*
 * Each frame is scaled by the ramp, its louder channel sets target_, and the wanted gain k enters
 * a running mean that multiplies the frame leaving the delay. delay_ and gains_ have equal length
 * and share pos_, so one slot holds a frame and the gain wanted when it entered. In the live form
 * level_ can pull k below target_, never above it.
 */
#include "frame/limiter.hpp"

#include <algorithm>
#include <cmath>

#include "base/panic.hpp"

namespace orvane_core {

namespace {

std::size_t lookahead_frames(double rate) {
  const double frames = std::floor(0.005 * rate);
  if (!(frames >= 1.0)) return 1;  // also a rate that is not a number
  return static_cast<std::size_t>(frames);
}

float db_of(float gain) noexcept { return 20.0f * std::log10(std::max(gain, 1e-6f)); }
float gain_of(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

}  // namespace

Limiter::Limiter(double rate, float ceiling, bool live)
    : delay_(lookahead_frames(rate), {0.0f, 0.0f}),
      gains_(lookahead_frames(rate), 1.0f),
      gain_sum_(static_cast<double>(lookahead_frames(rate))),
      ceiling_(ceiling),
      release_(static_cast<float>(1.0 - std::exp(-1.0 / (0.2 * rate)))),
      smooth_(live ? static_cast<float>(1.0 - std::exp(-1.0 / (0.25 * rate))) : 0.0f),
      step_(live ? static_cast<float>(5.0 / rate) : 0.0f),
      live_(live) {}

Limiter Limiter::with_ceiling(double rate, float ceiling) { return Limiter(rate, ceiling, false); }

Limiter Limiter::live(double rate) { return Limiter(rate, kLiveCeiling, true); }

float Limiter::process(std::span<float> left, std::span<float> right, float start, float end) noexcept {
  ORVANE_ASSERT(right.size() >= left.size(), "limiter block: the right channel is shorter than the left");
  const std::size_t n = left.size();
  const std::size_t la = gains_.size();
  const double la_d = static_cast<double>(la);
  const float span = end - start;
  const float n_f = static_cast<float>(n);
  float lowest = 1.0f;

  for (std::size_t j = 0; j < n; ++j) {
    const float g = start + static_cast<float>(j) * span / n_f;
    float x = g * left[j];
    float y = g * right[j];
    if (!std::isfinite(x)) x = 0.0f;
    if (!std::isfinite(y)) y = 0.0f;
    const float p = std::max(std::abs(x), std::abs(y));

    if (p > ceiling_) {
      // While a cut is held, a smaller peak can't relax it: at ceiling 0.5 a peak of 1.0 wants
      // 0.5, and a following 0.8 wants 0.625 but leaves 0.5.
      target_ = std::min(target_, ceiling_ / p);
      // This frame leaves la frames from now, when its own gain slot has just been overwritten, so
      // the next la gains must all stay this low.
      hold_ = la;
    } else if (hold_ > 0) {
      --hold_;
    } else if (live_ && level_ < -2.0f) {
      target_ = gain_of(std::min(db_of(target_) + step_, 0.0f));
    } else if (target_ < 1.0f) {
      target_ += (1.0f - target_) * release_;
      // The exponential rise only creeps towards 1; the snap lets the dB work below be skipped
      // once level_ is back at 0.
      if (live_ && 1.0f - target_ < 0.001f) target_ = 1.0f;
    }

    float k = target_;
    if (live_ && !(target_ >= 1.0f && level_ >= 0.0f)) {
      const float m = db_of(target_);
      if (level_ > m) {
        level_ += smooth_ * (m - level_);
      } else {
        level_ = std::min(m, level_ + step_);
      }
      // level_ falls gradually and may still lie above target_; the min keeps the full cut.
      k = std::min(target_, gain_of(level_));
    }

    gain_sum_ += static_cast<double>(k) - static_cast<double>(gains_[pos_]);
    gains_[pos_] = k;
    const float a = std::min(1.0f, static_cast<float>(gain_sum_ / la_d));

    const auto out = delay_[pos_];
    left[j] = out[0] * a;
    right[j] = out[1] * a;
    delay_[pos_] = {x, y};
    lowest = std::min(lowest, a);

    if (++pos_ == la) {
      pos_ = 0;
      // A fresh sum each lap drops the rounding error gathered by the running updates.
      double sum = 0.0;
      for (const float w : gains_) sum += static_cast<double>(w);
      gain_sum_ = sum;
    }
  }
  return lowest;
}

}  // namespace orvane_core
