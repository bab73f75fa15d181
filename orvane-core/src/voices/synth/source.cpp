/*
 * Prepares each glottal cycle so that the samples between cycle starts need little more than
 * multiplications. `draw_cycle` runs first, because the length factor it stores scales the
 * increment then passed to `lf_init_cycle`, which solves the pulse, rebuilds the rotation and
 * places the pulse at the member's phase. All state stays in the `Member`, whose last solution,
 * shape values and increment decide what is computed again.
 */
#include "voices/synth/source.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "base/cpu.hpp"
#include "base/numbers.hpp"
#include "base/rng.hpp"

namespace orvane_core::voices {

namespace {

// About 87.3: e^-87.3 is 2^-126, the smallest normal float, so results are 0 or normal, and finite
// at the upper end.
constexpr float kExpLimit = 126.0f * std::numbers::ln2_v<float>;

}  // namespace

float pulse_exp(float x) noexcept {
  if (x < -kExpLimit) return 0.0f;
  return std::exp(std::min(x, kExpLimit));
}

// Small arguments (the per-sample rates of a pulse) by series, else the
// library functions: the rotation is rebuilt whenever the pitch moves.
[[gnu::always_inline]] static inline float small_exp(float x) noexcept {
  // At 0.25 the first dropped term, x^6/720, is about 3e-7.
  if (std::fabs(x) > 0.25f) return pulse_exp(x);
  return 1.0f + x * (1.0f + x * (0.5f + x * (1.0f / 6.0f + x * (1.0f / 24.0f + x * (1.0f / 120.0f)))));
}

void lf_retune(Member& m, float inc) noexcept {
  const Rotation r = lf_rotation(m.lf, inc);
  m.rot = r.rot;
  m.ret_decay = r.decay;
  m.last_inc = inc;
}

Rotation lf_rotation(const LfSolution& lf, float inc) noexcept {
  const float grow = small_exp(lf.alpha * inc);
  const float a = lf.omega * inc;
  float c, sn;
  if (std::fabs(a) <= 0.35f) {
    const float a2 = a * a;
    c = 1.0f - a2 * (0.5f - a2 * (1.0f / 24.0f - a2 * (1.0f / 720.0f)));
    sn = a * (1.0f - a2 * (1.0f / 6.0f - a2 * (1.0f / 120.0f - a2 * (1.0f / 5040.0f))));
  } else {
    c = std::cos(a);
    sn = std::sin(a);
  }
  return Rotation{{c * grow, sn * grow}, small_exp(-lf.epsilon * inc)};
}

void lf_init_cycle(Member& m, float oq, float rk, float ta, float inc) noexcept {
  const float te = clampf(oq, 0.2f, 0.9f);
  const float closed = std::max(1.0f - te, 0.04f);
  const float skew = clampf(rk, 0.16f, 0.65f);
  // With oq 0.9 the upper bound is 0.046, and the lower one passes it once `inc` exceeds about
  // 0.071.
  const float ret_time = clamp_prefer_upper(ta, 0.65f * std::max(inc, 1e-4f), 0.46f * closed);

  // Compares the limited values, which are the ones stored, so requests beyond a limit still
  // match.
  const bool same = m.ready && te == m.lf.te && skew == m.rk && ret_time == m.ta;
  if (!same) {
    std::optional<LfWarm> warm;
    if (m.ready && std::fabs(te - m.lf.te) < 0.05f && std::fabs(skew - m.rk) < 0.05f) {
      float eps = m.lf.epsilon;
      // Only with `te` unchanged does the kept `ret_end` belong to this closed length.
      if (te == m.lf.te) {
        // The return time moved alone (it follows the pitch): the solver's
        // first step from the last return rate, made with the e^(-eps T)
        // that the last solution keeps, so that no exponential is spent on it.
        const float f = ret_time * eps - (1.0f - m.lf.ret_end);
        const float df = ret_time - closed * m.lf.ret_end;
        if (std::fabs(df) > 1e-12f) eps = clampf(eps - f / df, 0.01f, 200.0f);
      }
      warm = LfWarm{eps, m.lf.alpha, m.lf.kept};
    }
    m.lf = glottal_kernels().lf_solve(te, skew, closed, ret_time, warm);
    m.rk = skew;
    m.ta = ret_time;
    // Subtracted from the return value so that the pulse reaches zero at phase 1.
    m.offset = m.lf.ret_end;
  }
  if (!same || inc != m.last_inc) lf_retune(m, inc);

  // A wrap seldom lands on 0 (0.97 + 0.05 leaves 0.02), so the state is computed directly at the
  // phase, which also drops the rounding gathered by the per-sample products.
  const float t = m.phase;
  if (t < m.lf.te) {
    const float amp = m.lf.e0 * pulse_exp(m.lf.alpha * t);
    const float angle = m.lf.omega * t;
    m.z = {amp * std::cos(angle), amp * std::sin(angle)};
    m.in_open = 1;
    m.ret = 1.0f;
  } else {
    m.z = {0.0f, 0.0f};
    m.in_open = 0;
    m.ret = pulse_exp(-m.lf.epsilon * (t - m.lf.te));
  }
  m.ready = 1;
}

void draw_cycle(Member& m, const CycleSettings& s) noexcept {
  SplitMix64 rng(m.rng);
  float len = 1.0f, amp = 1.0f;
  if (s.jitter > 0.0f || s.shimmer > 0.0f) {
    const auto g1 = static_cast<float>(rng.normal_like());
    const auto g2 = static_cast<float>(rng.normal_like());
    // The factor multiplies the phase increment: 1.1 makes a cycle shorter, not longer.
    len = clampf(1.0f + g1 * s.jitter, 0.9f, 1.1f);
    amp = clampf(1.0f + g2 * s.shimmer, 0.7f, 1.3f);
  }
  m.growl_amp = 1.0f;
  if (s.growl > 0.0f) {
    const float g = s.growl, x = s.growl_chaos;
    ++m.growl_count;
    if (rng.uniform() < 0.003 * x) m.growl_pattern = m.growl_pattern == 2 ? 3 : 2;
    // Pattern 2 makes every second cycle strong; at growl 1 without chaos the weak ones fall to
    // 0.28 of the amplitude.
    const bool strong = m.growl_count % m.growl_pattern == 0;
    const auto u = static_cast<float>(2.0 * rng.uniform() - 1.0);
    m.growl_amp = clampf((1.0f + u * 0.22f * x * g) * (strong ? 1.0f : 1.0f - 0.72f * g), 0.15f, 1.25f);
    const auto n = static_cast<float>(rng.normal_like());
    len = (1.0f + n * 0.025f * x * g + (strong ? 0.022f * g : -0.022f * g)) * len;
  }
  if (s.fry > 0.0f) {
    const auto n = static_cast<float>(rng.normal_like());
    len *= 1.0f + n * 0.06f * s.fry;
    // Replaces the shimmer drawn above; at fry 1 about 3 cycles in 100 drop this way.
    if (rng.uniform() < 0.03 * s.fry) amp = 0.3f;
  }
  // Growl and fry multiply onto the jitter, so their product can leave its 0.9..1.1 range.
  if (s.growl > 0.0f || s.fry > 0.0f) len = clampf(len, 0.75f, 1.3f);
  m.len_factor = len;
  m.amp_factor = amp;
  // Without this write-back the next cycle would repeat the same draws.
  m.rng = rng.state();
}

}  // namespace orvane_core::voices
