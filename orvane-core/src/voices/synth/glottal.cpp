// The LF pulse solver, the source shape of a note and the heard loudness of a
// sung vowel.
#include "voices/synth/glottal.hpp"

#include <immintrin.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>

#include "base/cpu.hpp"
#include "base/numbers.hpp"
#include "voices/plan/syllables.hpp"
#include "voices/plan/voice_tables.hpp"
#include "voices/synth/float_math.hpp"

namespace orvane_core::voices {

namespace {
// e^x is taken as 0 below -126 octaves and held at +126 octaves above.
constexpr float kExpLimit = 126.0f * std::numbers::ln2_v<float>;

float exp_limited(float x) noexcept {
  if (x < -kExpLimit) return 0.0f;
  return std::exp(std::min(x, kExpLimit));
}

}  // namespace

namespace {

// e^x as exp_limited takes it, with the exponential inline (the library's
// bits) in code built for FMA.
[[gnu::always_inline]] inline float exp_limited_inline(float x) noexcept {
  if (x < -kExpLimit) return 0.0f;
  return exact::expf(std::min(x, kExpLimit));
}

template <bool kInline>
[[gnu::always_inline]] inline LfSolution lf_solve(float te, float rk, float closed, float ta,
                                                  const std::optional<LfWarm>& warm) noexcept {
  const auto exp_limited = [](float x) noexcept {
    if constexpr (kInline)
      return exp_limited_inline(x);
    else
      return voices::exp_limited(x);
  };
  // 1. The return rate: epsilon Ta = 1 - e^(-epsilon T).
  // A step that leaves the rate as it was also leaves its e^(-epsilon T):
  // the return phase's end is then that value, not a new exponential.
  float eps = clampf(warm ? warm->epsilon : 1.0f / ta, 0.01f, 200.0f);
  float decay_at = -1.0f, decay = 0.0f;  // the rate decay was made for, and it
  for (int step = 0; step < 4; ++step) {
    decay = exp_limited(-eps * closed);
    decay_at = eps;
    const float f = ta * eps - (1.0f - decay);
    const float df = ta - closed * decay;
    if (std::fabs(df) <= 1e-12f) continue;
    const float next = clampf(eps - f / df, 0.01f, 200.0f);
    const float moved = std::fabs(next - eps);
    eps = next;
    if (warm && moved <= 1e-7f * eps) break;
  }

  // 2. The return phase's area.
  const float ret_end = eps == decay_at ? decay : exp_limited(-eps * closed);
  const float ret_scale = 1.0f / std::max(eps * ta, 1e-6f);
  const float area = ((1.0f - ret_end) / eps - closed * ret_end) * ret_scale;

  // 3. The open phase's rate and its end point.
  const float omega = kPiF * (1.0f + rk) / te;
  // (The sine and cosine are those of the angle alone: the last solve's for
  // the same angle bits are the same values.)
  const float angle = omega * te;
  float s, c;
  if (warm && angle == warm->kept.angle) {
    s = warm->kept.sin;
    c = warm->kept.cos;
  } else {
    s = std::sin(angle);
    c = std::cos(angle);
  }
  const float a_end = std::max(-s, 1e-4f);

  // 4. The growth rate that makes the net flow over the period zero: Newton
  // on g = cc/b - area, g' = ((s - omega te fall) b - 2 alpha a_end cc)/b^2,
  // its step g/g' as g b^2 over the bracket (one division less). b is at
  // least omega^2 1e-4 (omega is above 4), so b^2 never needs a floor.
  const float omega_sq = omega * omega;
  const float omega_te = omega * te;
  float alpha = warm ? clampf(warm->alpha, -15.0f, 15.0f) : 1.0f / te;
  for (int step = 0; step < 6; ++step) {
    const float fall = exp_limited(-alpha * te);
    const float b = (alpha * alpha + omega_sq) * a_end;
    const float cc = omega * fall + alpha * s - omega * c;
    const float gv = cc / b - area;
    const float b_sq = b * b;
    const float den = (s - omega_te * fall) * b - 2.0f * alpha * a_end * cc;
    if (std::fabs(den) <= 1e-12f * b_sq) continue;
    const float next = clampf(alpha - gv * b_sq / den, -15.0f, 15.0f);
    const float moved = std::fabs(next - alpha);
    alpha = next;
    if (warm && moved <= 1e-7f * std::max(std::fabs(alpha), 1.0f)) break;
  }

  // 5. The amplitude that puts the excitation peak at -1.
  const float rise = exp_limited(alpha * te);
  const float e0 = rise == 0.0f ? 50.0f : std::min(1.0f / (a_end * rise), 50.0f);

  LfSolution out;
  out.te = te;
  out.inv_te = 1.0f / te;
  out.omega = omega;
  out.alpha = alpha;
  out.epsilon = eps;
  out.e0 = e0;
  out.ret_end = ret_end;
  out.ret_scale = ret_scale;
  out.ten = 10.0f;
  out.ret_slope = -10.0f * ret_scale;
  out.kept = LfKept{angle, s, c};
  return out;
}

}  // namespace

LfSolution lf_solve_clamped_scalar(float te, float rk, float closed, float ta, std::optional<LfWarm> warm) noexcept {
  return lf_solve<false>(te, rk, closed, ta, warm);
}

__attribute__((target("avx2,fma"))) LfSolution lf_solve_clamped_avx2(float te, float rk, float closed, float ta,
                                                                     std::optional<LfWarm> warm) noexcept {
  return lf_solve<true>(te, rk, closed, ta, warm);
}

const GlottalKernels& glottal_kernels() noexcept {
  static const GlottalKernels& kernels = choose_kernels(kGlottalScalar, kGlottalAvx2);
  return kernels;
}

LfSolution lf_solve_clamped(float te, float rk, float closed, float ta, std::optional<LfWarm> warm) noexcept {
  return glottal_kernels().lf_solve(te, rk, closed, ta, warm);
}

namespace {

// cos and sin of -2 pi k, the return phase's end, for every harmonic the
// heard loudness takes (the double 2 pi k is not a whole turn, so the sine
// is not quite 0).
// (A run's padding lanes reach a few harmonics past the last.)
struct WholeTurns {
  static constexpr std::size_t kSize = kHarmonics + kHarmonicRun;
  std::array<double, kSize> cos{}, sin{};
  WholeTurns() noexcept {
    for (std::size_t k = 0; k < kSize; ++k) {
      const double w = 2.0 * std::numbers::pi * static_cast<double>(k);
      cos[k] = std::cos(-w);
      sin[k] = std::sin(-w);
    }
  }
};

const WholeTurns& whole_turns() noexcept {
  static const WholeTurns turns;
  return turns;
}

std::array<double, 2> whole_turn(std::size_t k) noexcept {
  if (k < WholeTurns::kSize) return {whole_turns().cos[k], whole_turns().sin[k]};
  const double w = 2.0 * std::numbers::pi * static_cast<double>(k);
  return {std::cos(-w), std::sin(-w)};
}

}  // namespace

namespace {

// The reduction: n = round(x 2/pi) by the 1.5 2^52 shift (its low bits are n
// mod 4), r = x - n pi/2 with pi/2 as three parts of at most 33 bits (each
// n part exact for |n| < 2^20) and a tail, the two differences rounded
// exactly, and r kept as y0 + y1: an angle near a multiple of pi/2 keeps its
// small remainder to full precision.
constexpr double kTwoOverPi = 6.36619772367581382433e-01;
constexpr double kPio2A = 1.57079632673412561417e+00;
constexpr double kPio2B = 6.07710050630396597660e-11;
constexpr double kPio2C = 2.02226624871116645580e-21;
constexpr double kPio2D = 8.47842766036889956997e-32;
constexpr double kShift = 0x1.8p52;
// sin r = r + r^3 (S1 + r^2 S2 + ...), cos r = 1 - r^2/2 + r^4 (C1 + ...) on
// |r| <= pi/4.
constexpr double kS1 = -1.66666666666666324348e-01, kS2 = 8.33333333332248946124e-03, kS3 = -1.98412698298579493134e-04,
                 kS4 = 2.75573137070700676789e-06, kS5 = -2.50507602534068634195e-08, kS6 = 1.58969099521155010221e-10;
constexpr double kC1 = 4.16666666666666019037e-02, kC2 = -1.38888888888741095749e-03, kC3 = 2.48015872894767294178e-05,
                 kC4 = -2.75573143513906633035e-07, kC5 = 2.08757232129817482790e-09, kC6 = -1.13596475577881948265e-11;

void sincos_lane(double x, double& c, double& s) noexcept {
  if (!(std::fabs(x) <= kSincosLimit)) {
    c = std::cos(x);
    s = std::sin(x);
    return;
  }
  const double shifted = x * kTwoOverPi + kShift;
  const double n = shifted - kShift;
  const auto q = static_cast<unsigned>(std::bit_cast<std::uint64_t>(shifted)) & 3u;
  const double r1 = x - n * kPio2A;
  const double b = n * kPio2B;
  const double r2 = r1 - b;
  const double b_part = r1 - r2;
  const double e2 = (r1 - (r2 + b_part)) + (b_part - b);
  const double cc = n * kPio2C;
  const double r3 = r2 - cc;
  const double c_part = r2 - r3;
  const double e3 = (r2 - (r3 + c_part)) + (c_part - cc);
  const double tail = (e2 + e3) - n * kPio2D;
  const double y0 = r3 + tail;
  const double y1 = tail - (y0 - r3);
  const double z = y0 * y0;
  const double v = z * y0;
  const double ps = kS2 + z * (kS3 + z * (kS4 + z * (kS5 + z * kS6)));
  const double sr = y0 - ((z * (0.5 * y1 - v * ps) - y1) - v * kS1);
  const double pc = z * (kC1 + z * (kC2 + z * (kC3 + z * (kC4 + z * (kC5 + z * kC6)))));
  const double hz = 0.5 * z;
  const double one_hz = 1.0 - hz;
  const double cr = one_hz + (((1.0 - one_hz) - hz) + (z * pc - y0 * y1));
  // Quadrant q: sin x is sin r, cos r, -sin r, -cos r; cos x is cos r,
  // -sin r, -cos r, sin r.
  const double sq = (q & 1u) != 0 ? cr : sr;
  const double cq = (q & 1u) != 0 ? sr : cr;
  s = (q & 2u) != 0 ? -sq : sq;
  c = ((q + 1u) & 2u) != 0 ? -cq : cq;
}

// c0 + z (c1 + z (c2 + ...)), innermost first as the scalar form writes it.
template <typename... C>
__attribute__((target("avx2"))) inline __m256d horner4(__m256d z, double c0, C... rest) noexcept {
  if constexpr (sizeof...(rest) == 0) {
    return _mm256_set1_pd(c0);
  } else {
    return _mm256_add_pd(_mm256_set1_pd(c0), _mm256_mul_pd(z, horner4(z, rest...)));
  }
}

__attribute__((target("avx2"))) inline void sincos_vector(__m256d xv, double* cos_out, double* sin_out) noexcept {
  const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(xv, _mm256_set1_pd(kTwoOverPi)), _mm256_set1_pd(kShift));
  const __m256d n = _mm256_sub_pd(shifted, _mm256_set1_pd(kShift));
  const __m256i qi = _mm256_castpd_si256(shifted);
  const __m256d r1 = _mm256_sub_pd(xv, _mm256_mul_pd(n, _mm256_set1_pd(kPio2A)));
  const __m256d b = _mm256_mul_pd(n, _mm256_set1_pd(kPio2B));
  const __m256d r2 = _mm256_sub_pd(r1, b);
  const __m256d b_part = _mm256_sub_pd(r1, r2);
  const __m256d e2 = _mm256_add_pd(_mm256_sub_pd(r1, _mm256_add_pd(r2, b_part)), _mm256_sub_pd(b_part, b));
  const __m256d c = _mm256_mul_pd(n, _mm256_set1_pd(kPio2C));
  const __m256d r3 = _mm256_sub_pd(r2, c);
  const __m256d c_part = _mm256_sub_pd(r2, r3);
  const __m256d e3 = _mm256_add_pd(_mm256_sub_pd(r2, _mm256_add_pd(r3, c_part)), _mm256_sub_pd(c_part, c));
  const __m256d tail = _mm256_sub_pd(_mm256_add_pd(e2, e3), _mm256_mul_pd(n, _mm256_set1_pd(kPio2D)));
  const __m256d y0 = _mm256_add_pd(r3, tail);
  const __m256d y1 = _mm256_sub_pd(tail, _mm256_sub_pd(y0, r3));
  const __m256d z = _mm256_mul_pd(y0, y0);
  const __m256d v = _mm256_mul_pd(z, y0);
  const __m256d ps = horner4(z, kS2, kS3, kS4, kS5, kS6);
  const __m256d half_y1 = _mm256_mul_pd(_mm256_set1_pd(0.5), y1);
  const __m256d sr =
      _mm256_sub_pd(y0, _mm256_sub_pd(_mm256_sub_pd(_mm256_mul_pd(z, _mm256_sub_pd(half_y1, _mm256_mul_pd(v, ps))), y1),
                                      _mm256_mul_pd(v, _mm256_set1_pd(kS1))));
  const __m256d pc = _mm256_mul_pd(z, horner4(z, kC1, kC2, kC3, kC4, kC5, kC6));
  const __m256d hz = _mm256_mul_pd(_mm256_set1_pd(0.5), z);
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d one_hz = _mm256_sub_pd(one, hz);
  const __m256d cr = _mm256_add_pd(one_hz, _mm256_add_pd(_mm256_sub_pd(_mm256_sub_pd(one, one_hz), hz),
                                                         _mm256_sub_pd(_mm256_mul_pd(z, pc), _mm256_mul_pd(y0, y1))));
  const __m256i q1 = _mm256_and_si256(qi, _mm256_set1_epi64x(1));
  const __m256i q2 = _mm256_and_si256(qi, _mm256_set1_epi64x(2));
  const __m256i qc = _mm256_and_si256(_mm256_add_epi64(qi, _mm256_set1_epi64x(1)), _mm256_set1_epi64x(2));
  const __m256d swap = _mm256_castsi256_pd(_mm256_cmpeq_epi64(q1, _mm256_set1_epi64x(1)));
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d neg_s = _mm256_and_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(q2, _mm256_set1_epi64x(2))), sign);
  const __m256d neg_c = _mm256_and_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(qc, _mm256_set1_epi64x(2))), sign);
  const __m256d sv = _mm256_xor_pd(_mm256_blendv_pd(sr, cr, swap), neg_s);
  const __m256d cv = _mm256_xor_pd(_mm256_blendv_pd(cr, sr, swap), neg_c);
  _mm256_storeu_pd(cos_out, cv);
  _mm256_storeu_pd(sin_out, sv);
}

}  // namespace

void sincos_lanes_scalar(const double* x, double* cos_out, double* sin_out, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) sincos_lane(x[i], cos_out[i], sin_out[i]);
}

__attribute__((target("avx2"))) void sincos_lanes_avx2(const double* x, double* cos_out, double* sin_out,
                                                       std::size_t n) noexcept {
  __m256d all_ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  for (std::size_t i = 0; i < n; i += 4) {
    const __m256d xv = _mm256_loadu_pd(x + i);
    const __m256d ax = _mm256_andnot_pd(_mm256_set1_pd(-0.0), xv);
    all_ok = _mm256_and_pd(all_ok, _mm256_cmp_pd(ax, _mm256_set1_pd(kSincosLimit), _CMP_LE_OQ));
    sincos_vector(xv, cos_out + i, sin_out + i);
  }
  const bool left = _mm256_movemask_pd(all_ok) != 0xf;
  _mm256_zeroupper();
  if (left)
    for (std::size_t i = 0; i < n; ++i)
      if (!(std::fabs(x[i]) <= kSincosLimit)) {
        cos_out[i] = std::cos(x[i]);
        sin_out[i] = std::sin(x[i]);
      }
}

LfSeries lf_series(const LfSolution& lf) noexcept {
  LfSeries s;
  s.te = lf.te;
  s.closed = 1.0 - s.te;
  s.alpha = lf.alpha;
  s.omega = lf.omega;
  s.eps = lf.epsilon;
  s.rise = std::exp(s.alpha * s.te);
  s.fall = std::exp(-s.eps * s.closed);
  s.sin_end = std::sin(s.omega * s.te);
  s.open_re = s.alpha * s.sin_end - s.omega * std::cos(s.omega * s.te);
  s.sum_sq = s.alpha * s.alpha + s.omega * s.omega;
  s.eps_sq = s.eps * s.eps;
  s.e0 = lf.e0;
  s.ret_end = lf.ret_end;
  s.ret_scale = lf.ret_scale;
  s.ten = lf.ten;
  return s;
}

namespace {

// The cosines and sines a harmonic needs: of -w te (the open phase's end and
// the return phase's start), of -w (1 - te) (the return's decay) and of -w,
// the period's end.
struct HarmonicTurns {
  double c1, s1, c2, s2, c3, s3;
};

// The closed form written out in real arithmetic, each complex product as
// (ac - bd) + j(ad + bc) and each complex-by-real product or quotient part
// by part, as the complex form computes them.
std::complex<double> lf_harmonic_at(const LfSeries& s, double w, const HarmonicTurns& t) noexcept {
  const double ww = w * w;
  // Open phase: E0 int_0^te e^(st) sin(wg t) dt with s = alpha - j w, as
  // (e^(s te) (s sin(wg te) - wg cos(wg te)) + wg) conj(den) / |den|^2.
  const double er = s.rise * t.c1, ei = s.rise * t.s1;
  const double ar = s.open_re, ai = -w * s.sin_end;
  const double nr = (er * ar - ei * ai) + s.omega, ni = er * ai + ei * ar;
  const double dr = s.sum_sq - ww, di = -2.0 * s.alpha * w;
  const double dn = std::max(dr * dr + di * di, 1e-30);
  const double pr = s.e0 * nr, pi = s.e0 * ni;
  const double open_re = (pr * dr - pi * -di) / dn, open_im = (pr * -di + pi * dr) / dn;
  // Return phase: -ret_scale int_te^1 (e^(-eps (t - te)) - ret_end) e^(-j w t) dt.
  const double fr = s.fall * t.c2, fi = s.fall * t.s2;
  const double br = 1.0 - fr, bi = -fi;
  const double xr = t.c1 * br - t.s1 * bi, xi = t.c1 * bi + t.s1 * br;
  const double pn = std::max(s.eps_sq + ww, 1e-30);
  const double dec_re = (xr * s.eps - xi * -w) / pn, dec_im = (xr * -w + xi * s.eps) / pn;
  const double yr = s.ret_end * (t.c1 - t.c3), yi = s.ret_end * (t.s1 - t.s3);
  const double wn = std::max(ww, 1e-30);
  const double lev_re = (yr * 0.0 - yi * -w) / wn, lev_im = (yr * -w + yi * 0.0) / wn;
  const double rs = -s.ret_scale;
  const double ret_re = rs * (dec_re - lev_re), ret_im = rs * (dec_im - lev_im);
  return {s.ten * (open_re + ret_re), s.ten * (open_im + ret_im)};
}

double harmonic_rate(std::size_t k) noexcept { return 2.0 * std::numbers::pi * static_cast<double>(k); }

}  // namespace

std::complex<double> lf_harmonic(const LfSeries& s, std::size_t k) noexcept {
  const double w = harmonic_rate(k);
  const double a1 = -w * s.te, a2 = -w * s.closed;
  const auto [c3, s3] = whole_turn(k);
  return lf_harmonic_at(s, w, {std::cos(a1), std::sin(a1), std::cos(a2), std::sin(a2), c3, s3});
}

std::complex<double> lf_harmonic(const LfSolution& lf, std::size_t k) noexcept { return lf_harmonic(lf_series(lf), k); }

Biquad air_eq(float formant_scale, double rate, float gain_db) noexcept {
  const float limit = static_cast<float>(0.42 * rate);
  const float product = 3250.0f * formant_scale;
  const float fc = std::isnan(limit) ? product : std::min(product, limit);
  const float theta = 2.0f * kPiF * fc / static_cast<float>(rate);
  const float alpha = std::sin(theta) / 1.8f;
  const float a = std::pow(10.0f, gain_db / 40.0f);
  const float a0 = 1.0f + alpha / a;
  Biquad q;
  q.b0 = (1.0f + alpha * a) / a0;
  q.b1 = -2.0f * std::cos(theta) / a0;
  q.b2 = (1.0f - alpha * a) / a0;
  q.a1 = q.b1;
  q.a2 = (1.0f - alpha / a) / a0;
  return q;
}

float HeardHarmonics::power(bool plain, const std::optional<Biquad>& filter) const noexcept {
  auto response = [&](std::size_t i) -> float {
    if (!filter) return 1.0f;
    const auto& ph = phasors[i];  // cos k, cos 2k, sin k, sin 2k
    const float nr = filter->b0 + filter->b1 * ph[0] + filter->b2 * ph[1];
    const float ni = filter->b1 * ph[2] + filter->b2 * ph[3];
    const float dr = 1.0f + filter->a1 * ph[0] + filter->a2 * ph[1];
    const float di = filter->a1 * ph[2] + filter->a2 * ph[3];
    return (nr * nr + ni * ni) / std::max(dr * dr + di * di, 1e-30f);
  };
  float e = 0.0f;
  if (plain) {
    for (std::size_t i = 0; i < count; ++i) e += harmonic_power[i] * weight[i] * response(i);
  } else {
    std::array<float, kBands> bands{};
    for (std::size_t i = 0; i < count; ++i) bands[band[i]] += harmonic_power[i] * weight[i] * response(i);
    float sum = 0.0f;
    for (float eb : bands)
      if (eb > 0.0f) sum += std::pow(eb, 0.23f);
    e = std::pow(sum, 1.0f / 0.23f);
  }
  return source_scale * source_scale * level * level * e;
}

LfShape lf_params(const VoiceValues& values, std::size_t type, float f0, float effort_value, float intensity_value,
                  bool with_breath, bool with_fry) noexcept {
  const bool women = voice_type_row(type).women;
  // 1. Return corner from effort and brightness.
  const float m = effort_value - 0.45f;
  float fa = (women ? 1150.0f : 1550.0f) * std::exp2(0.95f * values.bright + 2.4f * m);
  // 2. Base open quotient and skew.
  const float s = values.shape[2];
  float oq = (women ? 0.78f : 0.72f) - 0.3f * effort_value + s;
  float rk = (women ? 0.40f : 0.28f) - 0.11f * m - 0.04f * values.bright + 0.5f * s;
  oq = clampf(oq, 0.24f, 0.9f);
  rk = clampf(rk, 0.16f, 0.62f);
  // 3. High voice.
  const float x = clampf((f0 - (women ? 280.0f : 260.0f)) / (women ? 400.0f : 280.0f), 0.0f, 1.0f);
  const float u = x * x * (3.0f - 2.0f * x);
  if (u > 0.0f) {
    const float b = clampf((f0 - 520.0f) / 360.0f, 0.0f, 1.0f);
    oq = std::min(oq + 0.07f * u + 0.03f * b, 0.89f);
    rk = std::min(rk + 0.09f * u + 0.03f * b, 0.6f);
    fa *= std::max(1.0f - (0.36f * u + 0.14f * b) * std::max(1.0f - 0.5f * intensity_value, 0.3f), 0.38f);
  }
  // 4. Breath.
  if (with_breath && values.breath_excess > 0.0f) {
    const float e = values.breath_excess;
    oq = std::min(oq + 0.1f * e, 0.9f);
    rk = std::min(rk + 0.15f * e, 0.6f);
    fa *= std::exp2(-0.85f * e);
  }
  // 5. Intensity.
  if (intensity_value > 0.0f) {
    const float h = intensity_value;
    oq = std::max((1.0f - 0.42f * h) * oq, 0.22f);
    rk = std::max((1.0f - 0.32f * h) * rk, 0.16f);
    fa *= std::exp2(2.8f * h - 0.7f);
  }
  // 6. Smoke.
  if (values.smoke > 0.0f) {
    oq = std::min(oq + 0.12f * values.smoke, 0.9f);
    rk = std::min(rk + 0.08f * values.smoke, 0.6f);
    fa *= std::exp2(-values.smoke);
  }
  // 7. Fry.
  if (with_fry && values.fry > 0.0f) oq = std::max((1.0f - 0.5f * values.fry) * oq, 0.2f);
  // 8. Style.
  switch (values.style) {
    case Pop:
      fa *= 1.08f;
      break;
    case Ballad:
      rk = std::min(rk + 0.06f, 0.6f);
      fa *= 0.74f;
      oq = std::min(oq + 0.08f, 0.9f);
      break;
    case Rock:
      rk = std::max(rk - 0.04f, 0.16f);
      fa *= 1.25f;
      oq = std::max(oq - 0.06f, 0.24f);
      break;
    case Metal:
      rk = std::max(rk - 0.05f, 0.15f);
      fa *= 1.32f;
      oq = std::max(oq - 0.06f, 0.2f);
      break;
    default:
      break;
  }
  // 9. The corner stays between 120 Hz and 0.42 rate (0.42 rate alone when
  // a rate under 286 Hz leaves no room).
  fa = clamp_prefer_upper(fa, 120.0f, static_cast<float>(0.42 * values.rate));
  return {oq, rk, fa};
}

namespace {

// The critical band of a frequency in Hz, floor(13 atan(0.00076 f) +
// 3.5 atan((f/7500)^2)) at most 25. The sum grows with f, so the band is the
// number of edges (where it reaches 1, 2, ... 25) at or below f; within a
// part in 1e9 of an edge, where the sum's rounding could decide, it is
// evaluated (its slope d/d ln f is at least 0.99 there, so elsewhere the
// sum clears every integer by far more than its rounding).
constexpr std::array<double, 25> kBandEdges = {
    101.34960942367002, 203.77370229449056, 308.5187270565283,  416.9330204285502,  530.535871708882,
    651.1025065896788,  780.7742501159777,  922.2066009576703,  1078.7729795398354, 1254.8483270525874,
    1456.2025629307109, 1690.531422687231,  1968.1176348389135, 2302.4879661779896, 2710.598268244734,
    3211.5059260235853, 3822.4225882241544, 4553.892723378728,  5411.858673370706,  6413.865605819297,
    7617.413142933588,  9166.495414609142,  11415.268263800897, 15428.714211925471, 26645.81240407862};

std::uint8_t critical_band(double freq) noexcept {
  const auto j =
      static_cast<std::size_t>(std::upper_bound(kBandEdges.begin(), kBandEdges.end(), freq) - kBandEdges.begin());
  const bool near = (j < kBandEdges.size() && freq >= kBandEdges[j] * (1.0 - 1e-9)) ||
                    (j > 0 && freq <= kBandEdges[j - 1] * (1.0 + 1e-9));
  if (near || !(freq > 0.0)) {
    const double b = 13.0 * std::atan(0.00076 * freq) + 3.5 * std::atan((freq / 7500.0) * (freq / 7500.0));
    return static_cast<std::uint8_t>(std::min(std::floor(b), 25.0));
  }
  return static_cast<std::uint8_t>(j);
}

// A Klatt resonator's power response: the frequency kept below 0.45 rate,
// unity gain at 0 Hz.
PowerFilter klatt_power(double freq, double bw, double rate) noexcept {
  const double limit = 0.45 * rate;
  const double f = std::isnan(limit) ? freq : std::min(freq, limit);
  const double r = std::exp(-std::numbers::pi * bw / rate);
  const double theta = 2.0 * std::numbers::pi * f / rate;
  PowerFilter p;
  p.a1 = 2.0 * r * std::cos(theta);
  p.a2 = -r * r;
  p.g = 1.0 - p.a1 - p.a2;
  return p;
}

// At the angle whose cos w, cos 2w, sin w and sin 2w are given (shared by
// every filter at one harmonic).
double filter_power(const PowerFilter& p, double c1, double c2, double s1, double s2) noexcept {
  const double re = 1.0 - p.a1 * c1 - p.a2 * c2;
  const double im = p.a1 * s1 + p.a2 * s2;
  return p.g * p.g / std::max(re * re + im * im, 1e-30);
}

// std::max(x, 1e-30) (a NaN x stays, as there).
__attribute__((target("avx2"))) inline __m256d max_tiny(__m256d x) noexcept {
  return _mm256_max_pd(_mm256_set1_pd(1e-30), x);
}

__attribute__((target("avx2"))) inline __m256d filter_power4(const PowerFilter& p, __m256d c1, __m256d c2, __m256d s1,
                                                             __m256d s2) noexcept {
  const __m256d a1 = _mm256_set1_pd(p.a1), a2 = _mm256_set1_pd(p.a2), g = _mm256_set1_pd(p.g);
  const __m256d re = _mm256_sub_pd(_mm256_sub_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(a1, c1)), _mm256_mul_pd(a2, c2));
  const __m256d im = _mm256_add_pd(_mm256_mul_pd(a1, s1), _mm256_mul_pd(a2, s2));
  const __m256d mag = _mm256_add_pd(_mm256_mul_pd(re, re), _mm256_mul_pd(im, im));
  return _mm256_div_pd(_mm256_mul_pd(g, g), max_tiny(mag));
}

double ear_weight(double freq) noexcept {
  const double f2 = freq * freq;
  const double f4 = f2 * f2;
  return f4 / (f4 + 1.296e7) * (1.0 + 1.512 * f2 / (f2 + 2.25e6));
}

}  // namespace

void harmonic_powers_scalar(const HarmonicRun& run, double* power, double* weight) noexcept {
  for (std::size_t j = 0; j < run.lanes; ++j) {
    const std::size_t k = run.first + j;
    const auto [c3, s3] = whole_turn(k);
    const HarmonicTurns t = {run.cos[0][j], run.sin[0][j], run.cos[1][j], run.sin[1][j], c3, s3};
    double pw = std::norm(lf_harmonic_at(run.lf, harmonic_rate(k), t));
    const double c1 = run.cos[2][j], c2 = run.cos[3][j], s1 = run.sin[2][j], s2 = run.sin[3][j];
    if (run.nasal) pw *= filter_power(run.pole, c1, c2, s1, s2) / filter_power(run.zero, c1, c2, s1, s2);
    for (const PowerFilter& f : run.formants) pw *= filter_power(f, c1, c2, s1, s2);
    power[j] = pw;
    weight[j] = ear_weight(static_cast<double>(k) * run.f0);
  }
}

__attribute__((target("avx2"))) void harmonic_powers_avx2(const HarmonicRun& run, double* power,
                                                          double* weight) noexcept {
  const LfSeries& s = run.lf;
  const WholeTurns& turns = whole_turns();
  for (std::size_t j = 0; j < run.lanes; j += 4) {
    const std::size_t k = run.first + j;
    const __m256d kv = _mm256_setr_pd(static_cast<double>(k), static_cast<double>(k + 1), static_cast<double>(k + 2),
                                      static_cast<double>(k + 3));
    const __m256d w = _mm256_mul_pd(_mm256_set1_pd(2.0 * std::numbers::pi), kv);
    const __m256d neg_w = _mm256_xor_pd(w, _mm256_set1_pd(-0.0));
    const __m256d ww = _mm256_mul_pd(w, w);
    const __m256d c1 = _mm256_loadu_pd(&run.cos[0][j]), s1 = _mm256_loadu_pd(&run.sin[0][j]);
    const __m256d c2 = _mm256_loadu_pd(&run.cos[1][j]), s2 = _mm256_loadu_pd(&run.sin[1][j]);
    const __m256d c3 = _mm256_loadu_pd(&turns.cos[k]), s3 = _mm256_loadu_pd(&turns.sin[k]);
    // The open phase (as lf_harmonic_at).
    const __m256d er = _mm256_mul_pd(_mm256_set1_pd(s.rise), c1), ei = _mm256_mul_pd(_mm256_set1_pd(s.rise), s1);
    const __m256d ar = _mm256_set1_pd(s.open_re), ai = _mm256_mul_pd(neg_w, _mm256_set1_pd(s.sin_end));
    const __m256d nr =
        _mm256_add_pd(_mm256_sub_pd(_mm256_mul_pd(er, ar), _mm256_mul_pd(ei, ai)), _mm256_set1_pd(s.omega));
    const __m256d ni = _mm256_add_pd(_mm256_mul_pd(er, ai), _mm256_mul_pd(ei, ar));
    const __m256d dr = _mm256_sub_pd(_mm256_set1_pd(s.sum_sq), ww);
    const __m256d di = _mm256_mul_pd(_mm256_set1_pd(-2.0 * s.alpha), w);
    const __m256d neg_di = _mm256_xor_pd(di, _mm256_set1_pd(-0.0));
    const __m256d dn = max_tiny(_mm256_add_pd(_mm256_mul_pd(dr, dr), _mm256_mul_pd(di, di)));
    const __m256d pr = _mm256_mul_pd(_mm256_set1_pd(s.e0), nr), pi = _mm256_mul_pd(_mm256_set1_pd(s.e0), ni);
    const __m256d open_re = _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(pr, dr), _mm256_mul_pd(pi, neg_di)), dn);
    const __m256d open_im = _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(pr, neg_di), _mm256_mul_pd(pi, dr)), dn);
    // The return phase.
    const __m256d fr = _mm256_mul_pd(_mm256_set1_pd(s.fall), c2), fi = _mm256_mul_pd(_mm256_set1_pd(s.fall), s2);
    const __m256d br = _mm256_sub_pd(_mm256_set1_pd(1.0), fr), bi = _mm256_xor_pd(fi, _mm256_set1_pd(-0.0));
    const __m256d xr = _mm256_sub_pd(_mm256_mul_pd(c1, br), _mm256_mul_pd(s1, bi));
    const __m256d xi = _mm256_add_pd(_mm256_mul_pd(c1, bi), _mm256_mul_pd(s1, br));
    const __m256d pn = max_tiny(_mm256_add_pd(_mm256_set1_pd(s.eps_sq), ww));
    const __m256d eps = _mm256_set1_pd(s.eps);
    const __m256d dec_re = _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(xr, eps), _mm256_mul_pd(xi, neg_w)), pn);
    const __m256d dec_im = _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(xr, neg_w), _mm256_mul_pd(xi, eps)), pn);
    const __m256d ret_end = _mm256_set1_pd(s.ret_end);
    const __m256d yr = _mm256_mul_pd(ret_end, _mm256_sub_pd(c1, c3)),
                  yi = _mm256_mul_pd(ret_end, _mm256_sub_pd(s1, s3));
    const __m256d wn = max_tiny(ww);
    const __m256d zero = _mm256_setzero_pd();
    const __m256d lev_re = _mm256_div_pd(_mm256_sub_pd(_mm256_mul_pd(yr, zero), _mm256_mul_pd(yi, neg_w)), wn);
    const __m256d lev_im = _mm256_div_pd(_mm256_add_pd(_mm256_mul_pd(yr, neg_w), _mm256_mul_pd(yi, zero)), wn);
    const __m256d rs = _mm256_set1_pd(-s.ret_scale);
    const __m256d ret_re = _mm256_mul_pd(rs, _mm256_sub_pd(dec_re, lev_re));
    const __m256d ret_im = _mm256_mul_pd(rs, _mm256_sub_pd(dec_im, lev_im));
    const __m256d ten = _mm256_set1_pd(s.ten);
    const __m256d ur = _mm256_mul_pd(ten, _mm256_add_pd(open_re, ret_re));
    const __m256d ui = _mm256_mul_pd(ten, _mm256_add_pd(open_im, ret_im));
    __m256d pw = _mm256_add_pd(_mm256_mul_pd(ur, ur), _mm256_mul_pd(ui, ui));
    // The filters.
    const __m256d fc1 = _mm256_loadu_pd(&run.cos[2][j]), fc2 = _mm256_loadu_pd(&run.cos[3][j]);
    const __m256d fs1 = _mm256_loadu_pd(&run.sin[2][j]), fs2 = _mm256_loadu_pd(&run.sin[3][j]);
    if (run.nasal)
      pw = _mm256_mul_pd(
          pw, _mm256_div_pd(filter_power4(run.pole, fc1, fc2, fs1, fs2), filter_power4(run.zero, fc1, fc2, fs1, fs2)));
    for (const PowerFilter& f : run.formants) pw = _mm256_mul_pd(pw, filter_power4(f, fc1, fc2, fs1, fs2));
    _mm256_storeu_pd(power + j, pw);
    // The ear weight.
    const __m256d freq = _mm256_mul_pd(kv, _mm256_set1_pd(run.f0));
    const __m256d f2 = _mm256_mul_pd(freq, freq);
    const __m256d f4 = _mm256_mul_pd(f2, f2);
    const __m256d lift = _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_div_pd(_mm256_mul_pd(_mm256_set1_pd(1.512), f2),
                                                                          _mm256_add_pd(f2, _mm256_set1_pd(2.25e6))));
    _mm256_storeu_pd(weight + j, _mm256_mul_pd(_mm256_div_pd(f4, _mm256_add_pd(f4, _mm256_set1_pd(1.296e7))), lift));
  }
  _mm256_zeroupper();
}

void heard_harmonics(const VoiceValues& values, HeardHarmonics& out, std::size_t type, const FormantSet& vowel_set,
                     float f0, float effort_value, float intensity_value, std::uint8_t mode,
                     bool keep_phasors) noexcept {
  const VoiceType& vt = voice_type_row(type);
  // 1. The vowel as sung.
  const FormantSet sung = sung_at(values.rate, values.nasal, sung_base(values, type, vowel_set, 1.0f, 0.0f), f0);
  // 2..4. The source shape and its LF solution.
  const LfShape sh = lf_params(values, type, f0, effort_value, intensity_value, mode == 2, mode != 0);
  const float oq = clampf(sh.oq, 0.2f, 0.9f);
  const float closed = std::max(1.0f - oq, 0.04f);
  const float lo = 0.65f * std::max(static_cast<float>(f0 / values.rate), 1e-4f);
  const float ta = clamp_prefer_upper(f0 / (2.0f * kPiF * sh.fa), lo, 0.46f * closed);
  const float rk = clampf(sh.rk, 0.16f, 0.65f);
  const LfSeries lf = lf_series(lf_solve_clamped(oq, rk, closed, ta, std::nullopt));

  // 5, 6. The formants and the nasal pair.
  HarmonicRun run;
  run.lf = lf;
  for (std::size_t i = 0; i < 5; ++i) run.formants[i] = klatt_power(sung.freq[i], sung.bw[i], values.rate);
  const float wn = sung.nasal;
  const double ns = vt.formant_scale * (vt.women ? 1.1 : 1.0);
  const double z = sung.nasal_zero > 0.0f ? sung.nasal_zero : 600.0;
  run.nasal = wn > 0.0f;
  run.pole = klatt_power(270.0 * ns, 100.0, values.rate);
  const double zero_limit = 0.42 * values.rate;
  const double zero_freq = ((z - 270.0) * wn + 270.0) * ns;
  run.zero = klatt_power(std::isnan(zero_limit) ? zero_freq : std::min(zero_freq, zero_limit),
                         (std::max(z - 600.0, 0.0) * 0.06 + 60.0) * wn + 100.0, values.rate);
  run.f0 = f0;

  // 7. The record.
  // Only the first `count` harmonics are read: those are written in full
  // below, the rest is left as it was.
  out.count = 0;
  const double limit = mode == 0 ? std::min(0.45 * values.rate, 9000.0) : 0.45 * values.rate;
  out.formant_scale = std::exp2(0.2f * values.tract) * vt.formant_scale * (vt.women ? 1.12f : 1.0f);
  out.level = sung.amp;
  out.source_scale = std::pow(130.0f / f0, 0.9f) * std::max(static_cast<float>(f0 / values.rate), 1e-4f);

  // 8. Every harmonic below the limit, in runs: the four angles of each
  // through the lane sine and cosine, then the powers and ear weights.
  const GlottalKernels& kernels = glottal_kernels();
  const double w0 = 2.0 * std::numbers::pi * f0 / values.rate;
  std::size_t count = 0;
  while (count < kMaxHarmonic && static_cast<double>(count + 1) * f0 < limit) ++count;
  for (std::size_t first = 1; first <= count; first += kHarmonicRun) {
    const std::size_t n = std::min(kHarmonicRun, count + 1 - first);
    run.first = first;
    run.lanes = (n + 3) & ~std::size_t{3};
    double angles[4][kHarmonicRun];
    for (std::size_t j = 0; j < run.lanes; ++j) {
      const double w = harmonic_rate(first + j);
      const double wk = w0 * static_cast<double>(first + j);
      angles[0][j] = -w * lf.te;
      angles[1][j] = -w * lf.closed;
      angles[2][j] = wk;
      angles[3][j] = 2.0 * wk;
    }
    for (std::size_t row = 0; row < 4; ++row) kernels.sincos_lanes(angles[row], run.cos[row], run.sin[row], run.lanes);
    double power[kHarmonicRun], weight[kHarmonicRun];
    kernels.harmonic_powers(run, power, weight);
    for (std::size_t j = 0; j < n; ++j) {
      const std::size_t i = first + j - 1;
      out.harmonic_power[i] = static_cast<float>(power[j]);
      out.weight[i] = static_cast<float>(weight[j]);
      out.phasors[i] = keep_phasors
                           ? std::array<float, 4>{static_cast<float>(run.cos[2][j]), static_cast<float>(run.cos[3][j]),
                                                  static_cast<float>(run.sin[2][j]), static_cast<float>(run.sin[3][j])}
                           : std::array<float, 4>{};
      out.band[i] = mode == 0 ? critical_band(static_cast<double>(first + j) * f0) : 0;
    }
  }
  out.count = count;
}

float heard_power(const VoiceValues& values, std::size_t type, const FormantSet& vowel_set, float f0,
                  float effort_value, float intensity_value) noexcept {
  HeardHarmonics h;
  heard_harmonics(values, h, type, vowel_set, f0, effort_value, intensity_value, 0, true);
  const bool women = voice_type_row(type).women;
  return h.power(false, air_eq(h.formant_scale, values.rate, women ? 1.5f : 4.0f));
}

float even_gain(const VoiceValues& values, std::size_t type, const FormantSet& vowel_set, std::uint8_t note,
                float effort_value, float intensity_value) noexcept {
  if (values.even <= 0.0f) return 1.0f;
  const VoiceType& vt = voice_type_row(type);
  const float f0 = values.tuning * std::exp2((static_cast<float>(note) + values.growl_pitch - 69.0f) / 12.0f);
  const auto table = vowel_table(vt.women);
  const FormantSet reference = blend(table[0], table[1], 0.0f);
  const float middle = (static_cast<float>(vt.low_note) + static_cast<float>(vt.high_note)) / 2.0f;
  const float fm = values.tuning * std::exp2((middle + values.growl_pitch - 69.0f) / 12.0f);
  const float pv = heard_power(values, type, vowel_set, f0, effort_value, intensity_value);
  const float pa = heard_power(values, type, reference, f0, effort_value, intensity_value);
  const float pm = heard_power(values, type, reference, fm, effort_value, intensity_value);
  const float g = std::pow(std::sqrt(pa) * std::sqrt(pm) / std::max(pv, 1e-30f), 0.5f * values.even);
  return clampf(g, 0.125f, 8.0f);
}

}  // namespace orvane_core::voices
