// Note building, last stage: partials that belong to no string (phantom sum
// tones, the transient of a harder hammer, ping from the measured high-band
// attack energy), the strand energy normalisation, the attack pieces (knock,
// fade-in, onset, strike noise, bloom, sampled residual) and the pan.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

#include "base/numbers.hpp"
#include "piano/note/note.hpp"
#include "piano/note/note_build.hpp"
#include "piano/tables/ping.hpp"
#include "piano/tables/residual.hpp"

namespace orvane_core::piano::model::note_build {
namespace {

void add(NoteSpec& out, const Partial& p) {
  out.partials.push_back(p);
  out.strands.push_back(255);
  out.sources.push_back(0);
}

}  // namespace

void finish(const Model& m, Setup& s, bool measured, const NoteOptions& options, const std::vector<StringZero>& zero,
            NoteSpec& out) {
  const Params& P = *s.P;
  const Params& G = *s.G;
  const double k = s.k;
  const double vel = s.vel;
  const double D_v = std::pow(10.0, (std::pow(vel, 0.8) - 1.0) * get<"dynamic_range">(G) / 20.0);

  // Phantom partials at the sums of string 0's first partials (the
  // longitudinal response of the bass strings), only when refined.
  double g = std::max(0.0, 1.0 - k / 60.0) * get<"phantom">(P) * (1.0 - s.b);
  if (g > 0.0 && options.refined) {
    g *= D_v;
    const unsigned top = std::min(options.max_partials, 20u);
    for (unsigned q = 2; q <= 2 * top; ++q) {
      const unsigned i = q / 2, j = q - i;
      const StringZero& a = zero[i - 1];
      const StringZero& b = zero[j - 1];
      if (a.amp == 0.0 || b.amp == 0.0 || a.f + b.f > s.f_max) continue;
      const double amp = std::sqrt(a.amp * b.amp) * g;
      if (amp < 1e-7) continue;
      const double f = a.f + b.f;
      add(out, {f, amp, std::min(a.prompt, b.prompt) + (a.prompt + b.prompt) / 2.0, s.damping(f),
                2.0 * kPi * s.phase.uniform()});
    }
  }

  // Transient partials: what a harder hammer adds over the key's own,
  // short-lived and undamped.
  const double t_r = get<"transient">(P);
  if (t_r > 0.0) {
    Hammer hard = s.H;
    hard.corner *= 1.6;
    hard.exponent = std::max(hard.exponent - 0.4, 1.6);
    const double rate = kLn1000 / (0.12 - 0.08 * k / 87.0);
    double w = std::clamp(1.0 - std::abs(k - 45.0) / 45.0, 0.2, 1.0);
    if (get<"hf_ceiling">(P) > 0.0)
      w *= 1.0 - std::clamp((k - 24.0) / 9.0, 0.0, 1.0) * (1.0 - std::clamp((k - 51.0) / 12.0, 0.0, 1.0));
    SplitMix64 stream(s.seed ^ 0x9e3779b9050f6252ULL);
    for (unsigned n = 1; n <= options.max_partials; ++n) {
      const double f = s.mode_freq(n);
      if (!(f <= s.f_max)) break;
      const double a = std::max(m.excitation(n, f, hard) - m.excitation(n, f, s.H), 0.0) * s.L * t_r * vel * w;
      if (a >= 1e-7) add(out, {f, a, rate, 0.0, 0.6 * stream.uniform()});
    }
  }

  // Ping partials: the measured high-band energy of the attack, shared
  // among the note's partial frequencies in each band. The table holds one
  // share of the note's energy for every velocity, so a soft blow rang as
  // much above 5 kHz as a hard one beside its strings: the share falls with
  // the blow as vel^2 (a blow of 20 pings 16 dB under its table share).
  const double ping = get<"ping">(P);
  const piano::ping::Ping* ping_table = piano::ping::Ping::c5();
  if (ping > 0.0 && measured && ping_table) {
    double E = 0.0;
    for (const Partial& p : out.partials)
      E += p.amp * p.amp * (std::exp(-0.3 * p.decay) - std::exp(-2.0 * p.decay)) / (1.7 * std::max(p.decay, 1e-9));
    const double t = std::exp2(m.string_cents[s.k][0] / 1200.0);
    std::vector<double> candidates;
    for (unsigned n = 5; n <= options.max_partials; ++n) {
      const double f = s.mode_freq(n) * t;
      if (!(f <= s.f_max)) break;
      candidates.push_back(f);
    }
    SplitMix64 stream(s.seed ^ 0x9e3779b9ee5c7c14ULL);
    for (const piano::ping::PingBand& band : piano::ping::Ping::at(*ping_table, s.note, s.v)) {
      std::size_t count = 0;
      for (double f : candidates) count += band.low <= f && f < band.high;
      const double a = std::sqrt(band.power * E / double(std::max<std::size_t>(count, 1))) * ping * s.vel;
      if (!(a >= 1e-7)) continue;
      for (double f : candidates)
        if (band.low <= f && f < band.high) add(out, {f, a, kLn1000 / band.t60, s.damping(f), 0.2 * stream.uniform()});
    }
  }

  // Every list as long as the partials.
  out.strands.resize(out.partials.size(), 255);
  out.sources.resize(out.partials.size(), 0);

  // The strand settle envelopes and decay factors must not change the
  // note's first-second energy.
  const auto& st = m.strands;
  if (st.coupling != 0.0) {
    const auto settle = settle_pairs(st, s.k, s.f0);
    const auto F = [](double x) { return (1.0 - std::exp(-x)) / std::max(x, 1e-9); };
    double E_1 = 0.0, E_0 = 0.0;
    for (std::size_t i = 0; i < out.partials.size(); ++i) {
      const Partial& p = out.partials[i];
      const std::uint8_t j = out.strands[i];
      double delta = 0.0, tau = 0.1, gamma = 1.0;
      if (j != 255) {
        std::tie(delta, tau) = settle[j];
        if (j < piano::strands::kStrands && st.groups_of[j])
          gamma = std::exp2(std::clamp(1.5 * st.coupling * st.groups[*st.groups_of[j]].c, -2.0, 2.0));
      }
      const double r = p.decay;
      const double a2 = p.amp * p.amp;
      E_1 += a2 * (F(2.0 * r) + 2.0 * delta * F(2.0 * r + 1.0 / tau) + delta * delta * F(2.0 * r + 2.0 / tau));
      E_0 += a2 * F(2.0 * r / gamma);
    }
    if (E_1 > 0.0) {
      const double gain = std::sqrt(E_0 / E_1);
      for (Partial& p : out.partials) p.amp *= gain;
    }
  }

  // Knock and pan.
  const double hardness = get<"hardness">(P);
  const double knock = get<"knock">(P);
  // Up to MIDI note 72 the knock grows with the blow beside the strings, as
  // sqrt(vel). Above it that growth fades out by note 84, the knock held at
  // its level for a blow of 20: the strings of the treble open their tone
  // too little with the blow to outgrow a knock that grows faster than they
  // do, and such a knock made every blow from 50 up darker than a soft one
  // (the recorded grand's treble knock falls against its strings as the
  // blow grows).
  //
  // From note 103 up the knock falls a further 6.6 dB by note 108: the last
  // keys' fundamentals reach the microphones through the body 5 to 10 dB
  // weaker than key 99's while the knock below 150 Hz does not, and a knock
  // held at key 103's share stood within 6 dB of note 108's fundamental.
  const double K_T = std::clamp((s.note - 72.0) / 12.0, 0.0, 1.0);
  const double K_E = std::exp2(-1.1 * std::clamp((s.note - 103.0) / 5.0, 0.0, 1.0));
  const double kappa =
      knock * D_v * std::sqrt(vel) * std::pow(20.0 / 127.0 / vel, 0.5 * K_T) * K_E * (0.8 - 0.4 * k / 87.0);
  const double t_k = (1.4 - 0.8 * hardness) * (1.3 - 0.6 * vel) * (0.004 - 0.0025 * k / 87.0);
  const double mu = std::clamp(get<"measured_strike">(P), 0.0, 1.0);
  out.pan = (k / 87.0 - 0.5) * get<"width">(P);

  // Fade-in and onset.
  constexpr std::pair<double, double> kJ[] = {{0, 0.017}, {27, 0.015}, {39, 0.011}, {51, 0.009}, {87, 0.008}};
  constexpr std::pair<double, double> kO[] = {{24, 0.8}, {36, 0.5}, {48, 0.4}, {60, 0.6}, {78, 0.63}, {88, 1.0}};
  const double onset = get<"onset">(P);
  double t_a = (1.0 - 0.85 * get<"attack">(P) * vel) * t_k;
  out.onset = std::pow(piecewise(kO, s.note), mu) * std::exp2(-2.0 * (hardness - 0.5)) * (1.25 - 0.4 * vel) *
              piecewise(kJ, k) / 1.22 * onset;
  out.fade_in = t_a * (1.0 - onset);

  // Strike noise.
  const double hammer_noise = get<"hammer_noise">(P);
  double n_l = 0.0;
  if (hammer_noise > 0.0) {
    n_l = s.g_q * D_v * 1.97 * hammer_noise * (2.6 * std::pow(k / 87.0, 1.3) + 0.12) * std::pow(vel, 3.5);
    out.noise_time = 0.003 + 0.008 * (1.0 - vel);
    out.noise_hz = std::min((0.7 + 0.6 * hardness) * (0.5 + 1.6 * vel * vel) * (1.6 * s.f0 + 900.0), 9000.0);
  }

  // Bloom and strike balance.
  const double K_M = std::clamp((s.note - 60.0) / 12.0, 0.0, 1.0);
  const double K_J = std::max((s.note - 78.0) / 11.0, 0.0);
  out.bloom = std::exp2(K_J) * 5.5 * get<"impact">(P) * K_M;
  const double t_k2 = t_k * s.w_h;
  const double T_c2 = s.T_c * s.w_h;
  const double Q_1 = std::pow(std::min(T_c2 / t_k2, 1.0), K_M * mu);
  const double K_V = std::clamp((k - 40.0) / 12.0, 0.0, 1.0) * get<"residual">(P);

  // The sampled attack residual, at the level of the note's early sound.
  if (K_V > 0.0 && options.residual != 0) {
    if (const piano::residual::Residual* table = piano::residual::Residual::c5()) {
      double power = 0.0;
      for (const Partial& p : out.partials) {
        const double r = std::max(p.decay, 1e-6);
        power += p.amp * p.amp / 2.0 * (std::exp(-0.1 * r) - std::exp(-r)) / (0.9 * r);
      }
      auto [left, right] = piano::residual::Residual::render(
          *table, s.note, s.v, std::sqrt(power), knock * 0.375 * K_V / 0.3,
          hammer_noise * (1.0 - 0.8 * mu * K_M) * K_V / 0.3, m.rate, s.seed, get<"stereo_spread">(P));
      out.residual_left = std::move(left);
      if (!right.empty()) out.residual_right = std::move(right);
    }
  }

  // Assembly of the rest.
  const double noise = n_l * (1.0 - K_V);
  if (hammer_noise > 0.0 && noise > 0.0) out.noise = noise;
  // The knock keeps its area (its sound below a few hundred hertz) as the
  // strike shortens it. It is not lifted further in the treble: a lift of
  // 2^(K_J mu) put the knock of keys 87 to 108 5 to 16 dB over the recorded
  // grand's there, as loud as the fundamental at the top.
  out.knock_amp = kappa / Q_1;
  out.knock_time = t_k2 * Q_1;
  out.bloom_time = T_c2;
  out.bloom_tau = std::max(1.5 * T_c2, 1.0 / (0.3 * kPi * s.f0));
  out.damper = s.d;
}

}  // namespace orvane_core::piano::model::note_build
