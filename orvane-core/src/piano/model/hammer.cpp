/*
 * Simulates one hammer blow in the time domain and turns the state it leaves into an amplitude and
 * phase per mode. strike lays the mode bank out in one aligned block, then alternates the felt
 * force, one kernel step of the modes and one step of the hammer until the hammer has left or time
 * runs out. The two kernels do the same arithmetic in the same order, so a change to one has to be
 * mirrored in the other.
 */
#include "piano/model/hammer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <mutex>
#include <numbers>

#include <immintrin.h>

#include "base/cpu.hpp"
#include "frame/keys.hpp"

namespace orvane_core::piano::hammer {

double modes_step_scalar(Modes& m, double fm) noexcept {
  double lane[4] = {0.0, 0.0, 0.0, 0.0};
  for (std::size_t i = 0; i < m.count; i += 4) {
    for (std::size_t l = 0; l < 4; ++l) {
      const std::size_t n = i + l;
      // q is where the mode would rest under this force. Around it the damped oscillator has an
      // exact solution, so the step adds no error of its own as long as the force is constant
      // within dt.
      const double q = m.w[n] * fm / m.den[n];
      const double d = m.x[n] - q;
      const double sv = m.sigma[n] * d + m.v[n];
      const double x = (m.c[n] * d + m.s[n] * sv / m.wd[n]) * m.e[n] + q;
      const double v = m.e[n] * (m.c[n] * m.v[n] - m.s[n] * (m.wd[n] * d + sv * m.sigma[n] / m.wd[n]));
      m.x[n] = x;
      m.v[n] = v;
      lane[l] = lane[l] + m.w[n] * x;
    }
  }
  return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// Needs a CPU with AVX2, arrays aligned to 32 bytes and a count that is a multiple of four.
// Multiplies and adds stay separate, since a fused step would round once instead of twice and
// break the match with the scalar form.
__attribute__((target("avx2"))) double modes_step_avx2(Modes& m, double fm) noexcept {
  const __m256d f = _mm256_set1_pd(fm);
  __m256d acc = _mm256_setzero_pd();
  for (std::size_t i = 0; i < m.count; i += 4) {
    const __m256d w = _mm256_load_pd(m.w + i);
    const __m256d den = _mm256_load_pd(m.den + i);
    const __m256d sg = _mm256_load_pd(m.sigma + i);
    const __m256d wd = _mm256_load_pd(m.wd + i);
    const __m256d c = _mm256_load_pd(m.c + i);
    const __m256d s = _mm256_load_pd(m.s + i);
    const __m256d e = _mm256_load_pd(m.e + i);
    const __m256d x0 = _mm256_load_pd(m.x + i);
    const __m256d v0 = _mm256_load_pd(m.v + i);
    const __m256d q = _mm256_div_pd(_mm256_mul_pd(w, f), den);
    const __m256d d = _mm256_sub_pd(x0, q);
    const __m256d sv = _mm256_add_pd(_mm256_mul_pd(sg, d), v0);
    const __m256d x =
        _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(c, d), _mm256_div_pd(_mm256_mul_pd(s, sv), wd)), e), q);
    const __m256d inner = _mm256_add_pd(_mm256_mul_pd(wd, d), _mm256_div_pd(_mm256_mul_pd(sv, sg), wd));
    const __m256d v = _mm256_mul_pd(e, _mm256_sub_pd(_mm256_mul_pd(c, v0), _mm256_mul_pd(s, inner)));
    _mm256_store_pd(m.x + i, x);
    _mm256_store_pd(m.v + i, v);
    acc = _mm256_add_pd(acc, _mm256_mul_pd(w, x));
  }
  alignas(32) double lane[4];
  _mm256_store_pd(lane, acc);
  return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

namespace {

constexpr std::size_t kFields = 9;

// Memory from the aligned operator new[] has to be released with the same alignment, which the
// default deleter would not pass.
struct AlignedFree {
  void operator()(double* p) const noexcept { ::operator delete[](p, std::align_val_t(32)); }
};

double sinc(double x) { return std::abs(x) < 1e-9 ? 1.0 : std::sin(x) / x; }

}  // namespace

// x = 1 - u^2 takes the singularity at x = 1 away.
double felt_integral(double p) {
  double sum = 0.0;
  for (int i = 0; i < 2000; ++i) {
    const double u = (i + 0.5) / 2000.0;
    // The factor 2u is the size of dx/du. The floor keeps rounding near u = 0 from making the root
    // zero or imaginary.
    sum += 2.0 * u / std::sqrt(std::max(1.0 - std::pow(1.0 - u * u, p + 1.0), 1e-15));
  }
  return sum / 2000.0;
}

double felt_exponent(unsigned key) noexcept { return 2.3 + 0.7 * static_cast<double>(key) / 87.0; }

// The integral takes 2000 powers, more than the rest of a strike's set-up,
// and depends on the key alone: each key's value is worked out once per
// process, on first use, by the same loop.
double felt_integral_of_key(unsigned key) {
  // Keys past the table have no slot and pay for the whole loop on each call.
  if (key >= kKeys) return felt_integral(felt_exponent(key));
  static std::array<std::once_flag, kKeys> once;
  static std::array<double, kKeys> value{};
  std::call_once(once[key], [key] { value[key] = felt_integral(felt_exponent(key)); });
  return value[key];
}

const HammerKernels& hammer_kernels() noexcept {
  static const HammerKernels& kernels = choose_kernels(kHammerScalar, kHammerAvx2);
  return kernels;
}

Strike strike(const StrikeInput& in, double rate, const HammerKernels& kernels, HammerEnd* end) {
  using std::numbers::pi;
  const double k = static_cast<double>(in.key);
  const double dt = 1.0 / (4.0 * rate);
  const double p = felt_exponent(in.key);
  const double p_force = p + in.exponent_add;
  const double j = felt_integral_of_key(in.key);
  // Falls from 6 ms at key 0 to 1.05 ms at key 87.
  const double tau = 0.004 * 1.5 * std::pow(0.175, k / 87.0);
  const double y_scale = std::pow(tau / (2.0 * j), p + 1.0);
  const double m = 0.011 - 0.0055 * k / 87.0;
  const double moving_mass = m * in.mass;
  // Uses the plain exponent p and the unscaled mass m, so exponent_add and mass change the motion
  // without changing this stiffness.
  const double stiffness = in.hardness * 13.5 * m * (p + 1.0) / (2.0 * y_scale);
  const double length = std::min(0.05 * std::pow(2.0, 0.92 * (87.0 - k) / 12.0), 1.95);
  const double width = (0.022 - 0.012 * k / 87.0) / length;
  const double strings = in.strings == 0 ? 1.0 : static_cast<double>(in.strings);
  const double c = 2.0 * length * in.f0;
  const double modal_mass = strings * (800.0 / (c * c)) * length / 2.0;

  const std::size_t n = in.freqs.size();
  Modes modes;
  modes.count = (n + 3) / 4 * 4;
  std::unique_ptr<double[], AlignedFree> store(static_cast<double*>(
      ::operator new[](sizeof(double) * std::max<std::size_t>(modes.count, 4) * kFields, std::align_val_t(32))));
  double* base = store.get();
  double** fields[kFields] = {&modes.e, &modes.c,   &modes.s, &modes.wd, &modes.sigma,
                              &modes.w, &modes.den, &modes.x, &modes.v};
  // Each field starts a multiple of four doubles into the block, which keeps the 32-byte alignment
  // for the vector loads.
  for (std::size_t f = 0; f < kFields; ++f) *fields[f] = base + f * std::max<std::size_t>(modes.count, 4);
  for (std::size_t i = 0; i < modes.count; ++i) {
    // Padding lanes: a silent mode that stays at rest.
    double e = 1.0, cs = 1.0, sn = 0.0, wd = 1.0, sigma = 0.0, w = 0.0;
    if (i < n) {
      const double nn = static_cast<double>(i + 1);
      const double omega = 2.0 * pi * in.freqs[i];
      sigma = i < in.rates.size() ? in.rates[i] : 1.0;
      // A mode damped at or beyond its critical rate would get a zero or imaginary frequency; the
      // floor keeps wd usable as a divisor.
      wd = std::sqrt(std::max(omega * omega - sigma * sigma, 1e-9));
      e = std::exp(-sigma * dt);
      cs = std::cos(wd * dt);
      sn = std::sin(wd * dt);
      // The sine is the mode's shape at the strike point; the sinc averages it over the hammer's
      // width, which weakens the high modes.
      w = std::sin(nn * pi * in.position) * sinc(nn * pi * width / 2.0);
    }
    modes.e[i] = e;
    modes.c[i] = cs;
    modes.s[i] = sn;
    modes.wd[i] = wd;
    modes.sigma[i] = sigma;
    modes.w[i] = w;
    modes.den[i] = wd * wd + sigma * sigma;
    modes.x[i] = 0.0;
    modes.v[i] = 0.0;
  }

  double y = 0.0, velocity = in.speed, t = 0.0, contact = 0.0, last_contact = 0.0, s = 0.0;
  bool touching = false;
  unsigned episodes = 0;
  while (true) {
    const double delta = y - s;
    double force = 0.0;
    if (delta > 0.0) force = stiffness * std::pow(delta, p_force);
    if (delta > 0.0 && force > 0.0) {
      if (!touching) ++episodes;
      contact += dt;
      last_contact = t;
      touching = true;
    } else {
      force = 0.0;
      // The strings can meet the hammer again, so the loop waits for 2 ms without contact and a
      // hammer moving away. Breaking before the step leaves t as the time of the stored mode
      // state.
      if (episodes >= 1 && t - last_contact > 0.002 && velocity < 0.0) break;
      touching = false;
    }
    const double fm = force / modal_mass;
    s = kernels.modes_step(modes, fm);
    // The updated velocity moves the hammer in the same step (semi-implicit Euler), which behaves
    // better on a stiff spring than the old velocity would.
    velocity = velocity - force / moving_mass * dt;
    y = y + velocity * dt;
    t = t + dt;
    // Written as a negation so that a NaN time ends the loop too.
    if (!(t < 0.03)) break;
  }

  Strike out;
  out.amps.resize(n);
  out.phases.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double sigma = modes.sigma[i], wd = modes.wd[i], x = modes.x[i], v = modes.v[i];
    // With x = R cos(a) in free ringing, z is R sin(a) recovered from the velocity. exp(sigma t)
    // then undoes the decay since time zero, and the phase takes wd t back off.
    const double z = -(x * sigma + v) / wd;
    out.amps[i] = static_cast<double>(i + 1) * std::exp(sigma * t) * std::sqrt(x * x + z * z);
    // Partials are numbered from 1: odd numbers take half a turn.
    const double turn = (i % 2 == 0) ? pi : 0.0;
    double phase = std::fmod(std::atan2(z, x) - wd * t + turn + pi / 2.0, 2.0 * pi);
    // fmod keeps the sign, so negatives are lifted by a full turn. For a tiny negative the sum can
    // round to exactly 2 pi, which the next line sends to 0.
    if (phase < 0.0) phase += 2.0 * pi;
    if (phase >= 2.0 * pi) phase = 0.0;
    out.phases[i] = phase;
  }
  out.contact = contact;
  out.contacts = episodes;
  if (end != nullptr) *end = {velocity, y, t};
  return out;
}

}  // namespace orvane_core::piano::hammer
