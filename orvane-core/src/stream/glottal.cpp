// The LF pulse solver, the source shape of a note and the heard loudness of a
// sung vowel.
#include "stream/glottal.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "stream/voices.hpp"

namespace orvane_core::stream::voices {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
// e^x is taken as 0 below -126 octaves and held at +126 octaves above.
constexpr float kExpLimit = 126.0f * std::numbers::ln2_v<float>;

float exp_limited(float x) noexcept {
  if (x < -kExpLimit) return 0.0f;
  return std::exp(std::min(x, kExpLimit));
}

float clampf(float x, float lo, float hi) noexcept { return std::min(std::max(x, lo), hi); }

}  // namespace

LfSolution lf_solve_clamped(float te, float rk, float closed, float ta, std::optional<LfWarm> warm) noexcept {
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
  const float omega = kPi * (1.0f + rk) / te;
  const float s = std::sin(omega * te);
  const float c = std::cos(omega * te);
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
  return out;
}

namespace {

// cos and sin of -2 pi k, the return phase's end, for every harmonic the
// heard loudness takes (the double 2 pi k is not a whole turn, so the sine
// is not quite 0).
struct WholeTurns {
  std::array<std::array<double, 2>, kHarmonics> cs{};
  WholeTurns() noexcept {
    for (std::size_t k = 0; k < kHarmonics; ++k) cs[k] = turn(k);
  }
  static std::array<double, 2> turn(std::size_t k) noexcept {
    const double w = 2.0 * std::numbers::pi * static_cast<double>(k);
    return {std::cos(-w), std::sin(-w)};
  }
};

std::array<double, 2> whole_turn(std::size_t k) noexcept {
  static const WholeTurns turns;
  return k < kHarmonics ? turns.cs[k] : WholeTurns::turn(k);
}

}  // namespace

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

// The closed form written out in real arithmetic, each complex product as
// (ac - bd) + j(ad + bc) and each complex-by-real product or quotient part
// by part, as the complex form computes them.
std::complex<double> lf_harmonic(const LfSeries& s, std::size_t k) noexcept {
  const double w = 2.0 * std::numbers::pi * static_cast<double>(k);
  const double ww = w * w;
  // e^(-j w te), shared by the open phase's end and the return phase's start.
  const double a1 = -w * s.te;
  const double c1 = std::cos(a1), s1 = std::sin(a1);
  // Open phase: E0 int_0^te e^(st) sin(wg t) dt with s = alpha - j w, as
  // (e^(s te) (s sin(wg te) - wg cos(wg te)) + wg) conj(den) / |den|^2.
  const double er = s.rise * c1, ei = s.rise * s1;
  const double ar = s.open_re, ai = -w * s.sin_end;
  const double nr = (er * ar - ei * ai) + s.omega, ni = er * ai + ei * ar;
  const double dr = s.sum_sq - ww, di = -2.0 * s.alpha * w;
  const double dn = std::max(dr * dr + di * di, 1e-30);
  const double pr = s.e0 * nr, pi = s.e0 * ni;
  const double open_re = (pr * dr - pi * -di) / dn, open_im = (pr * -di + pi * dr) / dn;
  // Return phase: -ret_scale int_te^1 (e^(-eps (t - te)) - ret_end) e^(-j w t) dt.
  const double a2 = -w * s.closed;
  const double fr = s.fall * std::cos(a2), fi = s.fall * std::sin(a2);
  const double br = 1.0 - fr, bi = -fi;
  const double xr = c1 * br - s1 * bi, xi = c1 * bi + s1 * br;
  const double pn = std::max(s.eps_sq + ww, 1e-30);
  const double dec_re = (xr * s.eps - xi * -w) / pn, dec_im = (xr * -w + xi * s.eps) / pn;
  const auto [c3, s3] = whole_turn(k);
  const double yr = s.ret_end * (c1 - c3), yi = s.ret_end * (s1 - s3);
  const double wn = std::max(ww, 1e-30);
  const double lev_re = (yr * 0.0 - yi * -w) / wn, lev_im = (yr * -w + yi * 0.0) / wn;
  const double rs = -s.ret_scale;
  const double ret_re = rs * (dec_re - lev_re), ret_im = rs * (dec_im - lev_im);
  return {s.ten * (open_re + ret_re), s.ten * (open_im + ret_im)};
}

std::complex<double> lf_harmonic(const LfSolution& lf, std::size_t k) noexcept {
  return lf_harmonic(lf_series(lf), k);
}

Biquad air_eq(float formant_scale, double rate, float gain_db) noexcept {
  const float limit = static_cast<float>(0.42 * rate);
  const float product = 3250.0f * formant_scale;
  const float fc = std::isnan(limit) ? product : std::min(product, limit);
  const float theta = 2.0f * kPi * fc / static_cast<float>(rate);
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

LfShape VoicesEngine::lf_params(std::size_t type, float f0, float effort_value, float intensity_value,
                                bool with_breath, bool with_fry) const noexcept {
  const bool women = voice_type_row(type).women;
  // 1. Return corner from effort and brightness.
  const float m = effort_value - 0.45f;
  float fa = (women ? 1150.0f : 1550.0f) * std::exp2(0.95f * bright + 2.4f * m);
  // 2. Base open quotient and skew.
  const float s = shape[2];
  float oq = (women ? 0.78f : 0.72f) - 0.3f * effort_value + s;
  float rk = (women ? 0.40f : 0.28f) - 0.11f * m - 0.04f * bright + 0.5f * s;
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
  if (with_breath && breath_excess > 0.0f) {
    const float e = breath_excess;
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
  if (smoke > 0.0f) {
    oq = std::min(oq + 0.12f * smoke, 0.9f);
    rk = std::min(rk + 0.08f * smoke, 0.6f);
    fa *= std::exp2(-smoke);
  }
  // 7. Fry.
  if (with_fry && fry > 0.0f) oq = std::max((1.0f - 0.5f * fry) * oq, 0.2f);
  // 8. Style.
  switch (style) {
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
  fa = clamp_prefer_upper(fa, 120.0f, static_cast<float>(0.42 * rate));
  return {oq, rk, fa};
}

namespace {

using cd = std::complex<double>;

// A Klatt resonator's power response at angle w (radians per sample).
struct Resonator {
  double a1 = 0, a2 = 0, g = 1;

  Resonator(double freq, double bw, double rate) {
    const double limit = 0.45 * rate;
    const double f = std::isnan(limit) ? freq : std::min(freq, limit);
    const double r = std::exp(-std::numbers::pi * bw / rate);
    const double theta = 2.0 * std::numbers::pi * f / rate;
    a1 = 2.0 * r * std::cos(theta);
    a2 = -r * r;
    g = 1.0 - a1 - a2;
  }

  // At the angle whose cos w, cos 2w, sin w and sin 2w are given (shared by
  // every filter at one harmonic).
  double power(const std::array<double, 4>& ph) const noexcept {
    const double re = 1.0 - a1 * ph[0] - a2 * ph[1];
    const double im = a1 * ph[2] + a2 * ph[3];
    return g * g / std::max(re * re + im * im, 1e-30);
  }
};

}  // namespace

void VoicesEngine::heard_harmonics(HeardHarmonics& out, std::size_t type, const FormantSet& vowel_set, float f0,
                                   float effort_value, float intensity_value, std::uint8_t mode,
                                   bool keep_phasors) const noexcept {
  const VoiceType& vt = voice_type_row(type);
  // 1. The vowel as sung.
  const FormantSet sung = sung_at(rate, nasal, sung_base(type, vowel_set, 1.0f, 0.0f), f0);
  // 2..4. The source shape and its LF solution.
  const LfShape sh = lf_params(type, f0, effort_value, intensity_value, mode == 2, mode != 0);
  const float oq = clampf(sh.oq, 0.2f, 0.9f);
  const float closed = std::max(1.0f - oq, 0.04f);
  const float lo = 0.65f * std::max(static_cast<float>(f0 / rate), 1e-4f);
  const float ta = clamp_prefer_upper(f0 / (2.0f * kPi * sh.fa), lo, 0.46f * closed);
  const float rk = clampf(sh.rk, 0.16f, 0.65f);
  const LfSeries lf = lf_series(lf_solve_clamped(oq, rk, closed, ta, std::nullopt));

  // 5, 6. The formants and the nasal pair.
  std::array<Resonator, 5> formants = {
      Resonator(sung.freq[0], sung.bw[0], rate), Resonator(sung.freq[1], sung.bw[1], rate),
      Resonator(sung.freq[2], sung.bw[2], rate), Resonator(sung.freq[3], sung.bw[3], rate),
      Resonator(sung.freq[4], sung.bw[4], rate)};
  const float wn = sung.nasal;
  const double ns = vt.formant_scale * (vt.women ? 1.1 : 1.0);
  const double z = sung.nasal_zero > 0.0f ? sung.nasal_zero : 600.0;
  const Resonator pole(270.0 * ns, 100.0, rate);
  const double zero_limit = 0.42 * rate;
  const double zero_freq = ((z - 270.0) * wn + 270.0) * ns;
  const Resonator zero(std::isnan(zero_limit) ? zero_freq : std::min(zero_freq, zero_limit),
                       (std::max(z - 600.0, 0.0) * 0.06 + 60.0) * wn + 100.0, rate);

  // 7. The record.
  // Only the first `count` harmonics are read: those are written in full
  // below, the rest is left as it was.
  out.count = 0;
  const double limit = mode == 0 ? std::min(0.45 * rate, 9000.0) : 0.45 * rate;
  out.formant_scale = std::exp2(0.2f * tract) * vt.formant_scale * (vt.women ? 1.12f : 1.0f);
  out.level = sung.amp;
  out.source_scale =
      std::pow(130.0f / f0, 0.9f) * std::max(static_cast<float>(f0 / rate), 1e-4f);

  // 8. The harmonics.
  const double w0 = 2.0 * std::numbers::pi * f0 / rate;
  for (std::size_t k = 1; k <= kMaxHarmonic; ++k) {
    const double freq = static_cast<double>(k) * f0;
    if (!(freq < limit)) break;
    const cd uk = lf_harmonic(lf, k);
    double pw = std::norm(uk);
    const double wk = w0 * static_cast<double>(k);
    const std::array<double, 4> ph = {std::cos(wk), std::cos(2.0 * wk), std::sin(wk), std::sin(2.0 * wk)};
    if (wn > 0.0f) pw *= pole.power(ph) / zero.power(ph);
    for (const Resonator& r : formants) pw *= r.power(ph);
    const std::size_t i = k - 1;
    out.harmonic_power[i] = static_cast<float>(pw);
    out.phasors[i] = keep_phasors ? std::array<float, 4>{static_cast<float>(ph[0]), static_cast<float>(ph[1]),
                                                         static_cast<float>(ph[2]), static_cast<float>(ph[3])}
                                  : std::array<float, 4>{};
    const double f2 = freq * freq;
    const double f4 = f2 * f2;
    out.weight[i] = static_cast<float>(f4 / (f4 + 1.296e7) * (1.0 + 1.512 * f2 / (f2 + 2.25e6)));
    out.band[i] = 0;
    if (mode == 0) {
      const double b = 13.0 * std::atan(0.00076 * freq) + 3.5 * std::atan((freq / 7500.0) * (freq / 7500.0));
      out.band[i] = static_cast<std::uint8_t>(std::min(std::floor(b), 25.0));
    }
    out.count = k;
  }
}

float VoicesEngine::heard_power(std::size_t type, const FormantSet& vowel_set, float f0, float effort_value,
                                float intensity_value) const noexcept {
  HeardHarmonics h;
  heard_harmonics(h, type, vowel_set, f0, effort_value, intensity_value, 0, true);
  const bool women = voice_type_row(type).women;
  return h.power(false, air_eq(h.formant_scale, rate, women ? 1.5f : 4.0f));
}

float VoicesEngine::even_gain(std::size_t type, const FormantSet& vowel_set, std::uint8_t note, float effort_value,
                              float intensity_value) const noexcept {
  if (even <= 0.0f) return 1.0f;
  const VoiceType& vt = voice_type_row(type);
  const float f0 = tuning * std::exp2((static_cast<float>(note) + growl_pitch - 69.0f) / 12.0f);
  const auto table = vowel_table(vt.women);
  const FormantSet reference = blend(table[0], table[1], 0.0f);
  const float middle = (static_cast<float>(vt.low_note) + static_cast<float>(vt.high_note)) / 2.0f;
  const float fm = tuning * std::exp2((middle + growl_pitch - 69.0f) / 12.0f);
  const float pv = heard_power(type, vowel_set, f0, effort_value, intensity_value);
  const float pa = heard_power(type, reference, f0, effort_value, intensity_value);
  const float pm = heard_power(type, reference, fm, effort_value, intensity_value);
  const float g = std::pow(std::sqrt(pa) * std::sqrt(pm) / std::max(pv, 1e-30f), 0.5f * even);
  return clampf(g, 0.125f, 8.0f);
}

}  // namespace orvane_core::stream::voices
