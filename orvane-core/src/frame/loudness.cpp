#include "frame/loudness.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>

#include <immintrin.h>

#include "base/cpu.hpp"
#include "frame/limiter.hpp"

namespace orvane_core::loudness {

namespace {

constexpr double kMinusInf = -std::numeric_limits<double>::infinity();

std::size_t common(std::size_t a, std::size_t b) noexcept { return std::min(a, b); }

// One K-weighting chain's state: shelf then high pass, both in f64.
struct KState {
  double s1 = 0.0, s2 = 0.0;  // shelf
  double t1 = 0.0, t2 = 0.0;  // high pass
};

// One sample through a biquad in transposed direct form II.
inline double biquad_step(const Biquad& f, double& z1, double& z2, double x) noexcept {
  const double y = f.b0 * x + z1;
  z1 = f.b1 * x - f.a1 * y + z2;
  z2 = f.b2 * x - f.a2 * y;
  return y;
}

inline double k_step(const KWeighting& k, KState& st, double x) noexcept {
  return biquad_step(k.high_pass, st.t1, st.t2, biquad_step(k.shelf, st.s1, st.s2, x));
}

// Sums yL^2 + yR^2 of the K-weighted channels over consecutive runs of `hop`
// frames, `pieces` runs in all, continuing the filter state across runs.
template <class Sample>
void k_energies(const KWeighting& k, const Sample* left, const Sample* right, std::size_t hop, std::size_t pieces,
                double* out) noexcept {
  KState l, r;
  for (std::size_t p = 0; p < pieces; ++p) {
    double e = 0.0;
    const std::size_t base = p * hop;
    for (std::size_t i = 0; i < hop; ++i) {
      const double yl = k_step(k, l, static_cast<double>(left[base + i]));
      const double yr = k_step(k, r, static_cast<double>(right[base + i]));
      e += yl * yl + yr * yr;
    }
    out[p] = e;
  }
}

double block_loudness(double z) noexcept { return -0.691 + 10.0 * std::log10(z); }

// The gated mean of 400-ms block powers: blocks above -70 LUFS, then those
// within 10 LU of their mean.
double gated(const std::vector<double>& z) {
  double sum = 0.0;
  std::size_t count = 0;
  for (const double v : z) {
    if (block_loudness(v) > -70.0) {
      sum += v;
      ++count;
    }
  }
  if (count == 0) return kMinusInf;
  const double gate = std::max(block_loudness(sum / static_cast<double>(count)) - 10.0, -70.0);
  sum = 0.0;
  count = 0;
  for (const double v : z) {
    if (block_loudness(v) > gate) {
      sum += v;
      ++count;
    }
  }
  if (count == 0) return kMinusInf;
  const double result = block_loudness(sum / static_cast<double>(count));
  return std::isfinite(result) ? result : kMinusInf;
}

// Interpolation taps for the points a quarter, a half and three quarters of
// the way from sample 7 to sample 8 of a run of 16: a Hann-windowed sinc
// reaching eight samples either side.
const std::array<std::array<float, 16>, 3>& peak_taps() {
  static const auto taps = [] {
    std::array<std::array<float, 16>, 3> t{};
    constexpr std::array<double, 3> ds{0.25, 0.5, 0.75};
    for (std::size_t di = 0; di < 3; ++di) {
      for (int j = 0; j < 16; ++j) {
        const double x = static_cast<double>(j) - 7.0 - ds[di];
        const double px = std::numbers::pi * x;
        t[di][static_cast<std::size_t>(j)] = static_cast<float>(std::sin(px) / px * 0.5 * (1.0 + std::cos(px / 8.0)));
      }
    }
    return t;
  }();
  return taps;
}

// The most any of the three interpolators can give for a run whose largest
// |sample| is m is m times the sum of its absolute taps. The skip test below
// uses the largest of the three sums, raised by 2^-16 so that it also covers
// the rounding of the f32 sums (at most about 17 units of 2^-24 of it), plus
// 2^-120 for the absolute rounding of products that fall below the normal
// range. A run passes only when the peak so far beats that bound, so no run
// whose points could reach the peak is ever passed: the result is that of the
// interpolator run at every position, bit for bit, whatever is skipped.
float peak_gain() {
  static const float gain = [] {
    double most = 0.0;
    for (const auto& t : peak_taps()) {
      double sum = 0.0;
      for (const float v : t) sum += std::abs(static_cast<double>(v));
      most = std::max(most, sum);
    }
    return static_cast<float>(most * (1.0 + 0x1p-16));
  }();
  return gain;
}
constexpr float kPeakTiny = 0x1p-120f;

// Whether the peak so far beats every point a run whose largest |sample| is m
// can give. Both forms leave a not-a-number sample out of m: the sums of a run
// that holds one are not numbers and leave the peak as it is anyway.
inline bool beats(float peak, float m, float gain) noexcept { return peak > gain * m + kPeakTiny; }

// The interpolated points of one run of 16 samples starting at w, unless the
// peak so far beats all that the run can give.
inline float run_peak(const float* w, float peak, float gain) noexcept {
  float m = 0.0f;
  for (std::size_t j = 0; j < 16; ++j) m = std::max(m, std::abs(w[j]));
  if (beats(peak, m, gain)) return peak;
  for (const auto& t : peak_taps()) {
    float acc = 0.0f;
    for (std::size_t j = 0; j < 16; ++j) acc += w[j] * t[j];
    peak = std::max(peak, std::abs(acc));
  }
  return peak;
}

float channel_true_peak_scalar(std::span<const float> s, float peak) noexcept {
  for (const float v : s) peak = std::max(peak, std::abs(v));
  if (s.size() < 16) return peak;
  const float gain = peak_gain();
  const std::size_t runs = s.size() - 15;
  for (std::size_t i = 0; i < runs; ++i) peak = run_peak(s.data() + i, peak, gain);
  return peak;
}

// The same, eight runs at a time. The skip test for the eight takes the
// largest |sample| of the 23 they cover (a bound for each of them); where it
// fails, all 24 sums of the eight are made (in the scalar form's order, so bit
// for bit the same) and all go into the peak: a run the scalar form would
// have passed holds no point above the peak, so taking its points changes
// nothing.
__attribute__((target("avx2"))) float channel_true_peak_avx2(std::span<const float> s, float peak) noexcept {
  const float* p = s.data();
  const std::size_t n = s.size();
  const __m256 sign = _mm256_set1_ps(-0.0f);
  // max_ps returns its second operand when either is not a number, as
  // std::max(peak, x) keeps peak.
  __m256 top = _mm256_set1_ps(peak);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) top = _mm256_max_ps(_mm256_andnot_ps(sign, _mm256_loadu_ps(p + i)), top);
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, top);
  for (const float v : lanes) peak = std::max(peak, v);
  for (; i < n; ++i) peak = std::max(peak, std::abs(p[i]));
  if (n < 16) return peak;

  const auto& taps = peak_taps();
  const float gain = peak_gain();
  const __m256 gain_v = _mm256_set1_ps(gain);
  const __m256 tiny_v = _mm256_set1_ps(kPeakTiny);
  const std::size_t runs = n - 15;
  std::size_t r = 0;
  for (; r + 8 <= runs; r += 8) {
    const float* w = p + r;
    // Samples w[0..22], the last load overlapping the second.
    const __m256 a = _mm256_andnot_ps(sign, _mm256_loadu_ps(w));
    const __m256 b = _mm256_andnot_ps(sign, _mm256_loadu_ps(w + 8));
    const __m256 c = _mm256_andnot_ps(sign, _mm256_loadu_ps(w + 15));
    const __m256 m = _mm256_max_ps(_mm256_max_ps(a, b), c);
    const __m256 bound = _mm256_add_ps(_mm256_mul_ps(gain_v, m), tiny_v);
    if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_set1_ps(peak), bound, _CMP_GT_OQ)) == 0xff) continue;
    __m256 most = _mm256_set1_ps(peak);
    for (std::size_t d = 0; d < 3; ++d) {
      __m256 acc = _mm256_setzero_ps();
      for (std::size_t j = 0; j < 16; ++j) {
        acc = _mm256_add_ps(acc, _mm256_mul_ps(_mm256_loadu_ps(w + j), _mm256_set1_ps(taps[d][j])));
      }
      most = _mm256_max_ps(_mm256_andnot_ps(sign, acc), most);
    }
    _mm256_store_ps(lanes, most);
    for (const float v : lanes) peak = std::max(peak, v);
  }
  for (; r < runs; ++r) peak = run_peak(p + r, peak, gain);
  return peak;
}

}  // namespace

KWeighting k_weighting(double rate) {
  KWeighting k;
  {
    constexpr double f0 = 1681.974450955533;
    constexpr double q = 0.7071752369554196;
    constexpr double vh = 1.5848647011308556;
    constexpr double vb = 1.2587209302325617;
    const double kk = std::tan(std::numbers::pi * f0 / rate);
    const double a0 = 1.0 + kk / q + kk * kk;
    k.shelf.b0 = (vh + vb * kk / q + kk * kk) / a0;
    k.shelf.b1 = 2.0 * (kk * kk - vh) / a0;
    k.shelf.b2 = (vh - vb * kk / q + kk * kk) / a0;
    k.shelf.a1 = 2.0 * (kk * kk - 1.0) / a0;
    k.shelf.a2 = (1.0 - kk / q + kk * kk) / a0;
  }
  {
    constexpr double f0 = 38.13547087602444;
    constexpr double q = 0.5003270373238773;
    const double kk = std::tan(std::numbers::pi * f0 / rate);
    const double a0 = 1.0 + kk / q + kk * kk;
    k.high_pass.b0 = 1.0;
    k.high_pass.b1 = -2.0;
    k.high_pass.b2 = 1.0;
    k.high_pass.a1 = 2.0 * (kk * kk - 1.0) / a0;
    k.high_pass.a2 = (1.0 - kk / q + kk * kk) / a0;
  }
  return k;
}

std::vector<double> k_weighted_power(std::span<const double> left, std::span<const double> right, double rate) {
  const std::size_t n = common(left.size(), right.size());
  std::vector<double> out(n);
  const KWeighting k = k_weighting(rate);
  KState l, r;
  for (std::size_t i = 0; i < n; ++i) {
    const double yl = k_step(k, l, left[i]);
    const double yr = k_step(k, r, right[i]);
    out[i] = yl * yl + yr * yr;
  }
  return out;
}

double integrated(std::span<const float> left, std::span<const float> right, double rate) {
  const double hop_d = std::round(0.1 * rate);
  if (!(hop_d >= 1.0)) return kMinusInf;
  const std::size_t n = common(left.size(), right.size());
  if (static_cast<double>(n) < 4.0 * hop_d) return kMinusInf;
  const auto hop = static_cast<std::size_t>(hop_d);
  const std::size_t m = n / hop;

  std::vector<double> e(m);
  k_energies(k_weighting(rate), left.data(), right.data(), hop, m, e.data());

  const double scale = 1.0 / (4.0 * hop_d);
  const std::size_t blocks = m - 3;
  std::vector<double> z(blocks);
  for (std::size_t k = 0; k < blocks; ++k) z[k] = (e[k] + e[k + 1] + e[k + 2] + e[k + 3]) * scale;
  return gated(z);
}

namespace {

// The true peak's kernel, one table per form; `true_peak_db` takes the one
// this process runs.
struct LoudnessKernels {
  float (*channel_true_peak)(std::span<const float> s, float peak) noexcept;
};
constexpr LoudnessKernels kLoudnessScalar{channel_true_peak_scalar};
constexpr LoudnessKernels kLoudnessAvx2{channel_true_peak_avx2};

const LoudnessKernels& loudness_kernels() noexcept {
  static const LoudnessKernels& kernels = choose_kernels(kLoudnessScalar, kLoudnessAvx2);
  return kernels;
}

double true_peak_db_by(std::span<const float> left, std::span<const float> right, const LoudnessKernels& kernels) {
  const std::size_t n = common(left.size(), right.size());
  float peak = kernels.channel_true_peak(left.first(n), 0.0f);
  peak = kernels.channel_true_peak(right.first(n), peak);
  if (peak == 0.0f) return kMinusInf;
  return 20.0 * std::log10(static_cast<double>(peak));
}

}  // namespace

double true_peak_db(std::span<const float> left, std::span<const float> right) {
  return true_peak_db_by(left, right, loudness_kernels());
}

double detail::true_peak_db_with(std::span<const float> left, std::span<const float> right, bool avx2) {
  return true_peak_db_by(left, right, avx2 ? kLoudnessAvx2 : kLoudnessScalar);
}

std::string fixed(double value, int decimals, bool sign) {
  // printf rounds the exact binary value to nearest, ties to even.
  char buf[64];
  std::snprintf(buf, sizeof buf, sign ? "%+.*f" : "%.*f", decimals, value);
  return buf;
}

std::string Levelled::says() const {
  std::string s = fixed(after, 1, false) + " LUFS, true peak " + fixed(peak, 1, true) + " dB (" + fixed(gain, 1, true) +
                  " dB from " + fixed(before, 1, false) + " LUFS; ";
  if (most < 0.05) {
    s += "no limiting";
  } else {
    s += "limiter up to " + fixed(most, 1, false) + " dB, at work " + fixed(share * 100.0, 0, false) + "% of the time";
  }
  s += ")";
  if (capped) s += " (as loud as it goes with its peaks held to the limiter's most)";
  return s;
}

// ---- a take in pieces ----

Meter::Meter(double rate) : k_(k_weighting(rate)), rate_(rate), hop_d_(std::round(0.1 * rate)) {
  if (hop_d_ >= 1.0) hop_ = static_cast<std::size_t>(hop_d_);
}

void Meter::add(std::span<const float> left, std::span<const float> right) {
  const std::size_t n = common(left.size(), right.size());
  if (hop_ > 0) {
    KState l{states_[0], states_[1], states_[2], states_[3]}, r{states_[4], states_[5], states_[6], states_[7]};
    for (std::size_t i = 0; i < n; ++i) {
      const double yl = k_step(k_, l, static_cast<double>(left[i]));
      const double yr = k_step(k_, r, static_cast<double>(right[i]));
      energy_ += yl * yl + yr * yr;
      if (++in_hop_ == hop_) {
        energies_.push_back(energy_);
        energy_ = 0.0;
        in_hop_ = 0;
      }
    }
    const double kept[8] = {l.s1, l.s2, l.t1, l.t2, r.s1, r.s2, r.t1, r.t2};
    std::copy(std::begin(kept), std::end(kept), states_);
  }
  frames_ += n;
  // Each channel's runs of 16 over the piece and the 15 frames before it: a
  // run seen twice changes no peak.
  const LoudnessKernels& kernels = loudness_kernels();
  for (auto [samples, tail] : {std::pair{left.first(n), &tail_l_}, std::pair{right.first(n), &tail_r_}}) {
    window_.assign(tail->begin(), tail->end());
    window_.insert(window_.end(), samples.begin(), samples.end());
    peak_ = kernels.channel_true_peak(window_, peak_);
    const std::size_t keep = std::min<std::size_t>(15, window_.size());
    tail->assign(window_.end() - static_cast<std::ptrdiff_t>(keep), window_.end());
  }
}

double Meter::integrated() const {
  if (!(hop_d_ >= 1.0)) return kMinusInf;
  if (static_cast<double>(frames_) < 4.0 * hop_d_) return kMinusInf;
  const std::vector<double>& e = energies_;
  const double scale = 1.0 / (4.0 * hop_d_);
  const std::size_t blocks = e.size() - 3;
  std::vector<double> z(blocks);
  for (std::size_t k = 0; k < blocks; ++k) z[k] = (e[k] + e[k + 1] + e[k + 2] + e[k + 3]) * scale;
  return gated(z);
}

double Meter::true_peak_db() const {
  if (peak_ == 0.0f) return kMinusInf;
  return 20.0 * std::log10(static_cast<double>(peak_));
}

namespace {

constexpr std::size_t kPiece = 256;     // the limiter's piece, counted for its share of work
constexpr std::size_t kRead = 1 << 16;  // frames read or written at a time

struct Pass {
  double i = kMinusInf, p = kMinusInf, most = 0.0, share = 0.0;
};

// One pass of the levelling: the take through the limiter at gain g (dB)
// under ceiling c (dBTP), its look-ahead flushed with silence, measured; or,
// with `write`, the result scaled by `scale` and put back.
Pass level_pass(const Pieces& take, double rate, double g, double c, bool write, float scale) {
  Limiter lim = Limiter::with_ceiling(rate, static_cast<float>(std::pow(10.0, c / 20.0)));
  const std::size_t la = lim.lookahead();
  const auto gain = static_cast<float>(std::pow(10.0, g / 20.0));
  const std::size_t n = take.frames, total = n + la;
  Meter meter(rate);
  std::vector<float> in_l(std::min(kRead, n)), in_r(in_l.size()), out_l(kRead), out_r(kRead);
  std::array<float, kPiece> piece_l{}, piece_r{};
  std::size_t in_at = 0, in_len = 0, out_at = 0, out_len = 0;
  const auto flush = [&] {
    if (out_len == 0) return;
    const std::span<const float> l(out_l.data(), out_len), r(out_r.data(), out_len);
    if (write)
      take.write(out_at, l, r);
    else
      meter.add(l, r);
    out_at += out_len;
    out_len = 0;
  };
  float lowest = 1.0f;
  std::size_t pieces = 0, limited = 0;
  for (std::size_t off = 0; off < total; off += kPiece) {
    const std::size_t len = std::min(kPiece, total - off);
    for (std::size_t i = 0; i < len; ++i) {
      const std::size_t pos = off + i;
      if (pos >= n) {
        piece_l[i] = piece_r[i] = 0.0f;
        continue;
      }
      if (pos >= in_at + in_len) {
        in_at = pos;
        in_len = std::min(kRead, n - pos);
        take.read(in_at, std::span(in_l).first(in_len), std::span(in_r).first(in_len));
      }
      piece_l[i] = in_l[pos - in_at];
      piece_r[i] = in_r[pos - in_at];
    }
    const float low = lim.process(std::span(piece_l).first(len), std::span(piece_r).first(len), gain, gain);
    lowest = std::min(lowest, low);
    ++pieces;
    if (low < 0.99f) ++limited;
    // The limiter's output lags its input by the look-ahead.
    for (std::size_t i = 0; i < len; ++i) {
      if (off + i < la) continue;
      out_l[out_len] = write ? piece_l[i] * scale : piece_l[i];
      out_r[out_len] = write ? piece_r[i] * scale : piece_r[i];
      if (++out_len == kRead) flush();
    }
  }
  flush();
  Pass out;
  out.most = std::max(0.0, -20.0 * std::log10(std::max(static_cast<double>(lowest), 1e-6)));
  out.share = static_cast<double>(limited) / static_cast<double>(pieces);
  if (!write) {
    out.i = meter.integrated();
    out.p = meter.true_peak_db();
  }
  return out;
}

}  // namespace

std::optional<Levelled> level_pieces(const Pieces& take, double rate, double target, double ceiling,
                                     double most_limiting) {
  const std::size_t n = take.frames;
  Meter first(rate);
  {
    std::vector<float> l(std::min(kRead, n)), r(l.size());
    for (std::size_t at = 0; at < n; at += kRead) {
      const std::size_t len = std::min(kRead, n - at);
      take.read(at, std::span(l).first(len), std::span(r).first(len));
      first.add(std::span(l).first(len), std::span(r).first(len));
    }
  }
  const double i0 = first.integrated();
  if (!std::isfinite(i0)) return std::nullopt;
  const double p0 = first.true_peak_db();
  // The peaks may go up to most_limiting over the ceiling, for the limiter to
  // take back.
  const double h = ceiling - p0 + most_limiting;
  double g = std::isnan(h) ? target - i0 : std::min(target - i0, h);
  double c = ceiling;

  double i = kMinusInf, p = kMinusInf, most = 0.0, share = 0.0;
  double i_prev = 0.0, g_prev = 0.0;
  double c_used = c;
  bool capped = false;

  for (int pass = 0; pass < 8; ++pass) {
    c_used = c;
    const Pass done = level_pass(take, rate, g, c, false, 1.0f);
    most = done.most;
    share = done.share;
    i = done.i;
    p = done.p;
    const double err = target - i;
    const double over = p - ceiling;
    if (std::abs(err) < 0.05 && over <= 0.0) break;

    bool stop = false;
    double g_next = g;
    if (err > 0.0 && h < g + err) {
      // More gain is wanted than the peaks allow.
      capped = true;
      stop = over <= 0.0;
    } else {
      double slope = 1.0;
      if (pass > 0 && std::abs(g - g_prev) > 0.001) slope = std::clamp((i - i_prev) / (g - g_prev), 0.25, 1.0);
      g_next = g + err / slope;
      if (!std::isnan(h)) g_next = std::min(g_next, h);
    }
    if (over > 0.0) c -= over + 0.02;
    if (stop || pass == 7) break;
    i_prev = i;
    g_prev = g;
    g = g_next;
  }

  // The last pass again, put in place: a peak still over the ceiling is
  // scaled under it on the way.
  float scale = 1.0f;
  if (p > ceiling) {
    scale = static_cast<float>(std::pow(10.0, (ceiling - p) / 20.0));
    i -= p - ceiling;
    p = ceiling;
  }
  (void)level_pass(take, rate, g, c_used, true, scale);
  return Levelled{i0, i, p, g, most, share, capped};
}

std::optional<Levelled> level_to_at_most(std::vector<float>& left, std::vector<float>& right, double rate,
                                         double target, double ceiling, double most_limiting) {
  const std::size_t n = common(left.size(), right.size());
  Pieces take;
  take.frames = n;
  take.read = [&](std::size_t at, std::span<float> l, std::span<float> r) {
    std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(at), l.size(), l.begin());
    std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(at), r.size(), r.begin());
  };
  take.write = [&](std::size_t at, std::span<const float> l, std::span<const float> r) {
    std::copy(l.begin(), l.end(), left.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy(r.begin(), r.end(), right.begin() + static_cast<std::ptrdiff_t>(at));
  };
  auto levelled = level_pieces(take, rate, target, ceiling, most_limiting);
  if (levelled) {
    left.resize(n);
    right.resize(n);
  }
  return levelled;
}

// ---- file level and ending

namespace {

constexpr std::array<Option<FileLevel>, 5> kFileLevels{{
    {FileLevel::loudness(-14.0), "-14 LUFS",
     "the first choice: the loudness Spotify, YouTube, Amazon and Tidal play at; the limiter holds the peaks"},
    {FileLevel::loudness(-16.0), "-16 LUFS", "a little under it (Apple's level): the limiter has less to do"},
    {FileLevel::loudness(-18.0), "-18 LUFS",
     "quieter still, with room for the loud passages, so the limiter seldom has anything to do"},
    {FileLevel::peak(), "peak -1 dB",
     "as loud as it goes with nothing limited: every strike as played, but quieter than other music"},
    {FileLevel::engine_level(), "engine level", "nothing done: as the engine gives it (quiet, with much room over it)"},
}};

constexpr std::array<Option<FileEnding>, 2> kFileEndings{{
    {FileEnding::FadeOut, "fade out",
     "8 s after the last note the file is over; what still sounds fades out over the last 4 s"},
    {FileEnding::RingOut, "ring out", "the file runs until the sound has died by itself (two minutes at most)"},
}};

}  // namespace

std::span<const Option<FileLevel>> file_levels() noexcept { return kFileLevels; }
std::span<const Option<FileEnding>> file_endings() noexcept { return kFileEndings; }

std::string_view FileLevel::name() const noexcept {
  switch (kind_) {
    case Kind::Loudness:
      if (target_ == -14.0) return "-14 LUFS";
      if (target_ == -16.0) return "-16 LUFS";
      if (target_ == -18.0) return "-18 LUFS";
      return "custom";
    case Kind::Peak:
      return "peak -1 dB";
    case Kind::EngineLevel:
      return "engine level";
  }
  return "custom";
}

std::string_view name(FileEnding ending) noexcept { return ending == FileEnding::FadeOut ? "fade out" : "ring out"; }

std::string FileLevel::apply(std::vector<float>& left, std::vector<float>& right, double rate) const {
  switch (kind_) {
    case Kind::Loudness: {
      const auto done = level_to_at_most(left, right, rate, target_, -1.0, 12.0);
      return done ? done->says() : "silence";
    }
    case Kind::Peak: {
      const double p = true_peak_db(left, right);
      if (!std::isfinite(p)) return "silence";
      const double g = -1.0 - p;
      const auto f = static_cast<float>(std::pow(10.0, g / 20.0));
      for (float& v : left) v *= f;
      for (float& v : right) v *= f;
      const double i = integrated(left, right, rate);
      return fixed(i, 1, false) + " LUFS, true peak " + fixed(-1.0, 1, true) + " dB (" + fixed(g, 1, true) +
             " dB, no limiting)";
    }
    case Kind::EngineLevel: {
      const double p = true_peak_db(left, right);
      const double i = integrated(left, right, rate);
      std::string s = fixed(i, 1, false) + " LUFS, true peak " + fixed(p, 1, true) + " dB, at its own level";
      if (p > 0.0) s += " CLIPPED: lower the levels (gain, or the layers')";
      return s;
    }
  }
  return "silence";
}

bool fade_out_if_sounding(std::span<float> left, std::span<float> right, double rate, double fade_seconds) {
  const std::size_t n = common(left.size(), right.size());
  if (n == 0) return false;
  const double tail_d = std::floor(0.1 * rate);
  const std::size_t tail = tail_d >= static_cast<double>(n) ? n : (tail_d > 0.0 ? static_cast<std::size_t>(tail_d) : 0);
  bool sounding = false;
  for (std::size_t i = n - tail; i < n && !sounding; ++i) {
    // A sample that is not a number counts as sound.
    sounding = !(std::abs(left[i]) < 0.0001f) || !(std::abs(right[i]) < 0.0001f);
  }
  if (!sounding) return false;
  const double len_d = std::floor(rate * fade_seconds);
  std::size_t len = len_d >= static_cast<double>(n) ? n : (len_d >= 1.0 ? static_cast<std::size_t>(len_d) : 1);
  const double l = static_cast<double>(len);
  for (std::size_t i = 1; i <= len; ++i) {
    const auto f = static_cast<float>((std::cos(std::numbers::pi * static_cast<double>(i) / l) + 1.0) / 2.0);
    const std::size_t at = n - len + i - 1;
    left[at] *= f;
    right[at] *= f;
  }
  return true;
}

}  // namespace orvane_core::loudness
