#pragma once
// The glottal pulse of the singing voices and how loud a sung vowel is heard.
//
// The pulse is the Liljencrants-Fant (LF) flow derivative, one pulse per
// period with time measured in periods: an open phase E0 e^(at) sin(wg t) up
// to the excitation instant te, where it reaches -1, then an exponential
// return to zero over the closed span. `lf_solve_clamped` finds its two
// implicit constants; `lf_params` chooses the open quotient, skew and return
// corner of a note for the voice values, and `heard_harmonics` evaluates the
// pulse's harmonic series through a sung vowel's formants to estimate its
// loudness.
#include <array>
#include <complex>
#include <cstdint>
#include <limits>
#include <optional>

#include "voices/plan/voice_values.hpp"

namespace orvane_core::voices {

// The source shape of a note: open quotient (te, fraction of the period), the
// skew Rk = (te - tp)/tp, and the return-phase corner in Hz (the return time
// constant is 1/(2 pi fa)).
struct LfShape {
  float oq = 0.0f;
  float rk = 0.0f;
  float fa = 0.0f;
};

// The open phase's end angle omega te a solve took, with its sine and
// cosine: a solve warm-started from it takes them instead of calling the
// library again when its own angle is the same to the bit (inside a held
// note, where only the period moves, it is). A NaN angle matches nothing.
struct LfKept {
  float angle = std::numeric_limits<float>::quiet_NaN();
  float sin = 0.0f, cos = 0.0f;
};

// One period of the LF pulse, normalised so that the open phase ends at -1.
struct LfSolution {
  float te = 0.0f;         // excitation instant, 0.2..0.9
  float inv_te = 0.0f;     // 1/te
  float omega = 0.0f;      // open-phase angular rate per period, pi (1 + rk)/te
  float alpha = 0.0f;      // open-phase growth rate, -15..15
  float epsilon = 0.0f;    // return-phase rate, 0.01..200
  float e0 = 0.0f;         // open-phase amplitude, at most 50
  float ret_end = 0.0f;    // e^(-epsilon T), T the closed span
  float ret_scale = 0.0f;  // 1/max(epsilon Ta, 1e-6)
  float ten = 0.0f;        // excitation strength, 10
  float ret_slope = 0.0f;  // -10 ret_scale
  LfKept kept{};           // what the next solve may reuse
};

// A start for the solver: the previous solution's epsilon and alpha, and
// what it kept (none by default).
struct LfWarm {
  float epsilon;
  float alpha;
  LfKept kept{};
};

// Solves the LF constants for an open quotient te (0.2..0.9), skew rk
// (0.16..0.65), closed span T = max(1 - te, 0.04) and return time Ta in
// periods, which the caller has already clamped. Newton steps on
// epsilon Ta = 1 - e^(-epsilon T) and on zero net flow over the period; every
// step is kept within the ranges above, so nothing fails. The AVX2 form takes
// its exponentials inline (the library's bits), the scalar form calls the
// library; `lf_solve_clamped` runs the one the processor allows.
LfSolution lf_solve_clamped(float te, float rk, float closed, float ta, std::optional<LfWarm> warm) noexcept;
LfSolution lf_solve_clamped_scalar(float te, float rk, float closed, float ta, std::optional<LfWarm> warm) noexcept;
LfSolution lf_solve_clamped_avx2(float te, float rk, float closed, float ta, std::optional<LfWarm> warm) noexcept;

// The complex Fourier coefficient of harmonic k (1-based) of one period of the
// pulse, times the excitation strength, in closed form.
std::complex<double> lf_harmonic(const LfSolution& lf, std::size_t k) noexcept;

// The terms of the closed form that do not depend on the harmonic, worked
// out once for a whole series. Evaluating harmonic k from them gives the
// same bits as `lf_harmonic(lf, k)`: the same operations in the same order,
// each e^(x + jy) taken as e^x (cos y + j sin y) with the three per-harmonic
// angles w te, w (1 - te) and w = 2 pi k sharing their cosines and sines.
struct LfSeries {
  double te = 0.0, closed = 0.0;    // te and 1 - te
  double alpha = 0.0, omega = 0.0;  // the open phase's growth and angular rates
  double eps = 0.0;                 // the return rate
  double rise = 0.0;                // e^(alpha te)
  double fall = 0.0;                // e^(-eps (1 - te))
  double sin_end = 0.0;             // sin(omega te)
  double open_re = 0.0;             // alpha sin(omega te) - omega cos(omega te)
  double sum_sq = 0.0;              // alpha^2 + omega^2
  double eps_sq = 0.0;              // eps^2
  double e0 = 0.0, ret_end = 0.0, ret_scale = 0.0, ten = 0.0;
};

LfSeries lf_series(const LfSolution& lf) noexcept;

// Harmonic k (1..kMaxHarmonic) from the shared terms.
std::complex<double> lf_harmonic(const LfSeries& s, std::size_t k) noexcept;

// cos and sin of n angles (n a multiple of 4), within an ulp of std::cos and
// std::sin for |x| <= kSincosLimit (other angles, and non-finite ones, by
// the library): a reduction by pi/2 that keeps the remainder to full
// precision and the usual degree-13 and degree-14 kernels. The forms run the
// same double operations in the same order, so they agree to the bit.
inline constexpr double kSincosLimit = 8192.0;
void sincos_lanes_scalar(const double* x, double* cos_out, double* sin_out, std::size_t n) noexcept;
void sincos_lanes_avx2(const double* x, double* cos_out, double* sin_out, std::size_t n) noexcept;

// A five-coefficient filter (divided by a0) whose power response the heard
// loudness takes into account.
struct Biquad {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
};

// The air equaliser: an Audio EQ Cookbook peaking section at
// min(3250 Hz x formant_scale, 0.42 rate), Q 0.9, gain_db.
Biquad air_eq(float formant_scale, double rate, float gain_db) noexcept;

inline constexpr std::size_t kHarmonics = 400;
inline constexpr std::size_t kMaxHarmonic = 399;
inline constexpr std::size_t kBands = 26;

// The power response g^2 / |1 - a1 e^(-jw) - a2 e^(-2jw)|^2 of one of the
// resonators (formants, nasal pole and zero) the heard loudness filters the
// harmonics through.
struct PowerFilter {
  double a1 = 0.0, a2 = 0.0, g = 1.0;
};

// Up to kHarmonicRun consecutive harmonics of one heard evaluation: the
// source's shared terms, the filters, and each harmonic's cosines and sines
// (rows: of -w te and -w (1 - te), the pulse's angles, and of k w0 and
// 2k w0, the filters'), computed beforehand.
inline constexpr std::size_t kHarmonicRun = 32;
struct HarmonicRun {
  LfSeries lf;
  std::array<PowerFilter, 5> formants;
  PowerFilter pole, zero;  // the nasal pair, taken when `nasal`
  bool nasal = false;
  double f0 = 0.0;        // Hz
  std::size_t first = 1;  // the run's first harmonic
  std::size_t lanes = 0;  // harmonics in the run, rounded up to 4
  double cos[4][kHarmonicRun];
  double sin[4][kHarmonicRun];
};

// Each harmonic's power through the source and the filters, and its ear
// weight, for all `lanes` of the run. The forms run the same double
// operations in the same order, so they agree to the bit.
void harmonic_powers_scalar(const HarmonicRun& run, double* power, double* weight) noexcept;
void harmonic_powers_avx2(const HarmonicRun& run, double* power, double* weight) noexcept;

// The harmonic series of a sung vowel: each harmonic's power after the source
// and the vocal tract, its ear weight and critical band. Fixed-size, so
// evaluating it allocates nothing. An evaluation writes the first `count`
// entries of the arrays and leaves the rest as it was (uninitialised in a
// fresh record: nothing reads them, so 10 KB are not cleared each time).
struct HeardHarmonics {
  // cos(k w0), cos(2k w0), sin(k w0), sin(2k w0), w0 = 2 pi f0/rate; zero
  // unless asked for.
  std::array<std::array<float, 4>, kHarmonics> phasors;
  // The power of each harmonic (named apart from `power` below, which sums it).
  std::array<float, kHarmonics> harmonic_power;
  std::array<float, kHarmonics> weight;
  std::array<std::uint8_t, kHarmonics> band;  // 0..25, loudness mode only (else 0)
  std::uint64_t count = 0;                    // harmonics filled, 0..399
  float source_scale = 0.0f;                  // (130/f0)^0.9 x max(f0/rate, 1e-4)
  float level = 0.0f;                         // the sung vowel's level
  float formant_scale = 0.0f;                 // the voice's overall formant factor

  // The weighted power: plain, the weighted sum; otherwise the band sums
  // combined as a loudness ((sum Eb^0.23)^(1/0.23)). A filter multiplies each
  // harmonic by its power response (it needs the phasors).
  float power(bool plain, const std::optional<Biquad>& filter) const noexcept;
};

// The source shape of a note sung by a voice type (0..8) at f0 Hz with an
// effort and intensity (0..1), with the breath opening and the fry when asked.
LfShape lf_params(const VoiceValues& values, std::size_t voice_type, float f0, float effort, float intensity,
                  bool with_breath, bool with_fry) noexcept;
// The harmonic series of a vowel record (before it is shaped for the singer)
// sung by a voice type at f0 Hz. mode 0: loudness (no breath or fry,
// harmonics to 9 kHz, bands filled); 1: with fry; 2: with fry and the breath
// opening (modes 1 and 2 to 0.45 rate). `keep_phasors` fills the phasors.
void heard_harmonics(const VoiceValues& values, HeardHarmonics& out, std::size_t voice_type, const FormantSet& vowel,
                     float f0, float effort, float intensity, std::uint8_t mode, bool keep_phasors) noexcept;
// The heard power of that vowel (loudness mode, through the reference air
// equaliser).
float heard_power(const VoiceValues& values, std::size_t voice_type, const FormantSet& vowel, float f0, float effort,
                  float intensity) noexcept;
// The gain (0.125..8) that evens the heard loudness across vowels and pitches.
float even_gain(const VoiceValues& values, std::size_t voice_type, const FormantSet& vowel, std::uint8_t note,
                float effort, float intensity) noexcept;

// The glottal module's kernels: the LF solve, the lane sine and cosine and
// the harmonics' powers. The AVX2 forms give the scalar forms' bits.
struct GlottalKernels {
  LfSolution (*lf_solve)(float te, float rk, float closed, float ta, std::optional<LfWarm> warm) noexcept;
  void (*sincos_lanes)(const double* x, double* cos_out, double* sin_out, std::size_t n) noexcept;
  void (*harmonic_powers)(const HarmonicRun& run, double* power, double* weight) noexcept;
};
inline constexpr GlottalKernels kGlottalScalar{lf_solve_clamped_scalar, sincos_lanes_scalar, harmonic_powers_scalar};
inline constexpr GlottalKernels kGlottalAvx2{lf_solve_clamped_avx2, sincos_lanes_avx2, harmonic_powers_avx2};
// The table this process runs, chosen on first use.
const GlottalKernels& glottal_kernels() noexcept;

}  // namespace orvane_core::voices
