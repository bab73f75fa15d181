// Note building, first stage: from the key press to the per-note quantities,
// the hammer strike and the list of modes.
#include <cmath>

#include "base/convert.hpp"
#include "piano/model/hammer.hpp"
#include "piano/note/note_build.hpp"
#include "piano/tables/regulate.hpp"
#include "piano/tables/ring.hpp"
#include "piano/tables/tonematch.hpp"
#include "piano/tables/voicing.hpp"

namespace orvane_core::piano::model::note_build {
namespace {

// T60 in seconds over the keys, interpolated in the logarithm; 4 s above 87.
double base_t60(double k) {
  constexpr std::pair<double, double> pts[] = {{0, 27}, {24, 40}, {48, 20}, {66, 11}, {87, 4}};
  if (k > 87.0) return 4.0;
  if (!(k > 0.0)) return 27.0;
  std::size_t i = 1;
  while (pts[i].first < k) ++i;
  const auto [k0, t0] = pts[i - 1];
  const auto [k1, t1] = pts[i];
  return std::exp(std::log(t0) + (k - k0) / (k1 - k0) * (std::log(t1) - std::log(t0)));
}

// The hammer blow of one key press, as (amplitude, phase) per mode, brought
// to the rule excitation's energy after a register tilt.
StrikeResult strike_of(const Model& m, const Setup& s, const Params& P, unsigned max_partials) {
  piano::hammer::StrikeInput in;
  for (unsigned n = 1; n <= max_partials; ++n) {
    const double f = s.mode_freq(n);
    if (!(f <= s.f_max)) break;
    in.freqs.push_back(f);
    const double h = s.h(f);
    in.rates.push_back(s.ro * (s.sigma0 * s.pr + h) + (1.0 - s.ro) * s.pr * (s.sigma0 + h));
  }
  const double una = get<"una_corda">(P);
  in.f0 = s.f0;
  in.key = s.k;
  in.position = get<"strike_position">(P);
  in.strings = strings_of(s.k) - ((una > 0.0 && s.k >= 8 && s.soft) ? 1u : 0u);
  in.speed = 0.4 * std::pow(12.0, s.vel);
  in.hardness = std::pow(10.0, 2.0 * (get<"hardness">(P) - 0.5)) * (s.soft ? 1.0 - 0.6 * una : 1.0);
  in.exponent_add = get<"velocity_brightness">(P) - 0.6;
  in.mass = 1.0;
  const piano::hammer::Strike blow = piano::hammer::strike(in, m.rate);

  // Register tilt; the 70 Hz term takes the lowest modes down.
  constexpr std::pair<double, double> kTilt[] = {{0, 0.8},  {30, 0.383},  {36, 0.21},
                                                 {50, 0.0}, {60, -0.676}, {87, -3.8}};
  double lambda = piecewise(kTilt, s.k);
  if (get<"hf_ceiling">(P) > 0.0) lambda += 0.6 * std::clamp((s.k - 50.0) / 37.0, 0.0, 1.0);
  const std::size_t N = in.freqs.size();
  std::vector<double> t(N);
  double e_r = 0.0, e_e = 0.0;
  for (std::size_t i = 0; i < N; ++i) {
    const double f = in.freqs[i];
    t[i] = std::pow(f / s.f0, lambda) / (1.0 + (70.0 / f) * (70.0 / f)) * blow.amps[i];
    e_r += t[i] * t[i];
    const double e = m.excitation(static_cast<unsigned>(i + 1), f, s.H);
    e_e += e * e;
  }
  const double g = e_r > 0.0 ? std::sqrt(e_e / e_r) : 0.0;
  StrikeResult out(N);
  for (std::size_t i = 0; i < N; ++i) out[i] = {t[i] * g, blow.phases[i]};
  return out;
}

}  // namespace

std::uint8_t curved_velocity(double c, std::uint8_t velocity) {
  if (c == 0.0) return velocity;
  const double x = std::round(127.0 * std::pow(velocity / 127.0, std::exp2(-c)));
  return static_cast<std::uint8_t>(std::clamp(saturating_cast<int>(x), 1, 127));
}

Setup set_up(const Model& m, std::uint8_t note, std::uint8_t velocity, bool soft, const NoteOptions& options,
             std::uint64_t seed) {
  Setup s;
  const Params& G = m.params;
  // Velocity, key and parameter set.
  const std::uint8_t v = curved_velocity(get<"velocity_curve">(G), velocity);
  s.v = v;
  s.vel = s.v / 127.0;
  s.note = note;
  s.k = static_cast<std::uint8_t>(note - 21);
  s.soft = soft;
  s.seed = seed;
  const Params& P = m.key_params_of(s.k);
  s.P = &P;
  s.G = &G;
  const double k = s.k;

  // The phase stream.
  s.phase = SplitMix64(seed ^ 0x9e3779b97f4a7c15ULL);

  // The string.
  s.f0 = m.fundamental(s.k);
  s.B = m.inharmonicity_of(s.k);
  s.H = m.hammer(s.k, s.vel, soft);
  s.f_max = std::min(0.45 * m.rate, 20000.0);

  // Sustain factor; the ring tables were measured on longer-ringing grands.
  const double tm = get<"tone_match">(P);
  s.tm = tm;
  s.R = 1.0;
  if (tm >= 0.5 && piano::ring::RingTable::grands() != nullptr)
    s.R = std::pow(2.2222222222222223, std::clamp(get<"ring_model">(P), 0.0, 1.0));
  s.R *= std::max(get<"sustain">(P), 0.01);

  // Base decay.
  const double size = get<"size">(P);
  s.sigma0 = kLn1000 / ((1.0 - 0.45 * (1.0 - size) * std::clamp(1.0 - k / 60.0, 0.0, 1.0)) * base_t60(k) * s.R);

  // Frequency loss.
  constexpr std::pair<double, double> kLoss[] = {{0, 0.3}, {45, 0.5}, {72, 1.0}, {87, 1.0}};
  s.b2 = (1.0 + get<"hf_register">(P) * (piecewise(kLoss, k) - 1.0)) * 4.5e-7 / s.R / get<"hf_sustain">(P);
  s.h_v = get<"hf_ceiling">(P);

  // The key's ceiling.
  if (s.h_v > 0.0) {
    const double top = std::min(s.h_v, 1500.0);
    const std::pair<double, double> pts[] = {{0, s.h_v}, {51, s.h_v}, {63, top}, {87, top}};
    s.F_c = piecewise(pts, k);
  }

  // Decay register and prompt ratio.
  constexpr std::pair<double, double> kA[] = {{0, 0.16}, {10, 0.16}, {30, 0.43}, {50, 1.0}, {72, 0.53}, {87, 0.53}};
  constexpr std::pair<double, double> kB[] = {{0, 1.0}, {10, 1.0}, {30, 0.9}, {50, 0.55}, {72, 0.45}, {87, 0.45}};
  const double a_k = piecewise(kA, k);
  const double e_r = a_k + get<"decay_register">(G) * (piecewise(kB, k) - a_k);
  double u = 0.0, e = 0.0;
  if (s.h_v > 0.0) {
    u = std::min(1.0, std::max(0.0, (k - 51.0) / 12.0));
    e = (1.0 - u) * std::min(1.0, std::max(0.0, (k - 24.0) / 9.0));
  }
  s.pr = 1.0 + (1.0 + 0.8 * e) * (1.0 + 0.6 * u) * e_r * (get<"prompt_ratio">(P) - 1.0);
  s.ro = 0.5 * e + 0.5 * u;

  // After-sound and damper.
  const double x_top = s.h_v > 0.0 ? -13.0 : 3.1;
  const std::pair<double, double> kAfter[] = {{0, 12.4}, {10, 12.4}, {30, -2.3}, {50, 0.0}, {72, x_top}, {87, x_top}};
  s.A_aft = std::pow(10.0, (get<"aftersound">(P) + piecewise(kAfter, k)) / 20.0);
  s.d = damper_strength(P, s.k);

  // Level corrections from the measured tables.
  double g_t = 1.0;
  if (tm > 0.0) {
    if (const auto* c5 = piano::tonematch::ToneMatch::c5())
      g_t = std::pow(10.0, piano::tonematch::level(*c5, note, s.v) * tm / 20.0);
  }
  double top_term = 0.0;
  if (tm >= 0.5) {
    double term = 0.0;
    if (get<"regulation_model">(P) < 0.5) {
      if (const auto* r = piano::regulate::Regulation::built_in())
        term = get<"regulation">(P) * piano::regulate::db(*r, note, s.v);
    }
    g_t *= std::pow(10.0, term / 20.0);
    if (const auto* top = piano::regulate::Regulation::top_level())
      top_term = get<"treble_fall">(P) * piano::regulate::db(*top, note, s.v);
  }
  s.g_q = std::pow(10.0, top_term / 20.0) * g_t;

  // Level.
  s.L = std::pow(10.0, get<"dynamic_range">(G) * (std::pow(s.vel, 0.8) - 1.0) / 20.0) * s.g_q * m.key_level[s.k];
  if (soft) s.L *= 1.0 - 0.4 * get<"una_corda">(P);

  // Measured tables and strings.
  s.voiced = tm >= 0.5 && piano::voicing::Voicing::c5() != nullptr;
  s.n_s = std::min(options.max_strings, strings_of(s.k));
  s.bell = s.voiced ? get<"bell">(P) : 0.0;
  s.b = std::min(s.bell, 1.0);

  // Strike emphasis.
  double c_s = 3.0;
  if (!(get<"prompt_model">(P) >= 1.5)) {
    const auto* st = piano::regulate::Regulation::strike();
    const auto* se = piano::regulate::Regulation::strike_evened();
    const double S = st ? piano::regulate::db(*st, note, s.v) : 0.0;
    const double S_e = se ? piano::regulate::db(*se, note, s.v) : 0.0;
    c_s = S + (S_e - S) * get<"even_keys">(P);
  }
  s.e_s = s.voiced ? c_s * get<"strike">(P) : 0.0;

  // Beating and scatter.
  const double beating = get<"beating">(P) * (1.0 - s.b);
  s.beta =
      beating + std::max(0.0, 1.0 - beating) * std::clamp((note - 72.0) * get<"treble_motion">(P) / 24.0, 0.0, 1.0);
  s.psi = (1.0 - 0.75 * std::clamp((k - 48.0) / 39.0, 0.0, 1.0)) * get<"phase_scatter">(P);

  // Scatter streams. With key phases on, a key scatters alike on every
  // press; otherwise each press scatters anew.
  const std::uint64_t key_bits = static_cast<std::uint64_t>(s.k + 1) << 24;
  const bool key_phases = get<"key_phases">(P) >= 0.5;
  const std::uint64_t y = key_phases ? key_bits ^ m.seed : seed;
  s.key_scatter = SplitMix64(y ^ 0x9e3779b923ed0207ULL);
  std::uint64_t z = 0x9e3779b923ed0207ULL;
  if (key_phases) {
    const auto [c, share] = character_share(P);
    z = (c * 0x9e3779b97f4a7c15ULL) ^ 0x9e3779b923ed0207ULL;
    s.share = share;
  }
  s.char_scatter = SplitMix64(z ^ key_bits ^ m.seed);

  // The hammer strike, computed once per key press kind for the model's
  // life. The memo's lock is held only to look up and to insert.
  const double h_m = get<"hammer_model">(P);
  std::shared_ptr<const StrikeResult> strike;
  if (h_m > 0.0) {
    const StrikeKey key{s.k, v, soft, options.max_partials};
    strike = m.remembered_strike(key);
    if (!strike)
      strike = m.remember_strike(key, std::make_shared<const StrikeResult>(strike_of(m, s, P, options.max_partials)));
  }

  // Weight and contact time.
  s.w_h = get<"build_model">(P) >= 0.5 ? std::sqrt(std::max(get<"hammer_weight">(P), 0.1)) : 1.0;
  s.T_c = (1.25 - 0.5 * s.vel) * std::exp2(-k / 32.0) * 0.004;

  // The modes, the strike blended with the rule excitation.
  for (unsigned n = 1; n <= options.max_partials; ++n) {
    const double f = s.mode_freq(n);
    if (!(f <= s.f_max)) break;
    const double e_n = m.excitation(n, f, s.H);
    Mode mode{f, e_n, 0.0};
    if (strike && n <= strike->size()) {
      const auto [amp, phase] = (*strike)[n - 1];
      mode.a = std::exp(h_m * std::log(std::max(amp, 1e-30)) + (1.0 - h_m) * std::log(std::max(e_n, 1e-30)));
      mode.phi = h_m * phase;
    }
    s.modes.push_back(mode);
  }
  return s;
}

}  // namespace orvane_core::piano::model::note_build
