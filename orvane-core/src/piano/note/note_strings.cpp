// Note building, third stage: every unison string's partials. Each mode of
// each string gets its frequency (detune, strand shift, beat floor), its
// amplitude (mode amplitude, note level, string weight), its decays (rule or
// measured two-stage), its damper rate and its start phase (strand angle,
// scatter, unison offset). With `refined` a string partial is a main partial
// carrying the prompt decay and a second polarisation carrying the
// after-sound. Last, the note's first-second energy is matched to the same
// note without strike emphasis and bell.
#include <cmath>
#include <limits>
#include <numbers>

#include "base/numbers.hpp"
#include "piano/note/note_build.hpp"

namespace orvane_core::piano::model::note_build {
namespace {

// Without the second polarisation (Draft), partials 1 to this keep their
// measured two stages; the rest decay at one rate.
constexpr unsigned kDraftStages = 3;

// Energy over the first second of a unit amplitude decaying at rate x.
double first_second(double x) { return (1.0 - std::exp(-2.0 * x)) / (2.0 * std::max(x, 1e-9)); }

// unison_share is a 16-step bisection of cosines, asked once per partial of
// every string but the first, with arguments that mostly repeat (the same
// mode on strings 1 and 2, every mode above 600 Hz without movement records).
// An answer is reused only for exactly equal arguments, so results are the
// same as asking anew.
class UnisonShares {
 public:
  explicit UnisonShares(std::size_t modes) : per_mode_(modes) {}
  double operator()(std::size_t mode, double a, double b, unsigned strings, double e, double target) {
    const Slot want{true, a, b, strings, e, target, 0.0};
    for (Slot* s : {&per_mode_[mode], &last_})
      if (s->same(want)) return s->value;
    Slot made = want;
    made.value = unison_share(a, b, strings, e, target);
    per_mode_[mode] = last_ = made;
    return made.value;
  }

 private:
  struct Slot {
    bool used = false;
    double a = 0.0, b = 0.0;
    unsigned strings = 0;
    double e = 0.0, target = 0.0, value = 0.0;
    bool same(const Slot& o) const {
      return used && a == o.a && b == o.b && strings == o.strings && e == o.e && target == o.target;
    }
  };
  std::vector<Slot> per_mode_;
  Slot last_;
};

struct Decays {
  double prompt = 0.0;  // rate of the main partial
  double after = 0.0;   // linear level of the after-sound
  double late = 0.0;    // rate of the after-sound
};

}  // namespace

double string_partials(const Model& m, Setup& s, const MeasuredList& measured, const NoteOptions& options,
                       NoteSpec& out, std::vector<StringZero>& zero) {
  zero.assign(options.max_partials, StringZero{});
  const std::size_t N = s.modes.size();
  if (s.n_s == 0 || N == 0) return 1.0;
  const Params& P = *s.P;
  const unsigned k = s.k;
  const unsigned n_s = s.n_s;

  // Note constants.
  const double g_l = std::pow(10.0, get<"strike_level">(P) / 20.0);
  const double beta_u = s.voiced ? s.beta : 1.0;
  const std::array<double, 3> C_0 = unison_start(n_s, beta_u);
  const double u_s = 1.0 - std::clamp(get<"unison_strike">(P), 0.0, 1.0);
  const double T_d = get<"top_decay">(P) >= 0.5 ? std::clamp((s.note - 74.0) / 6.0, 0.0, 1.0) : 0.0;
  constexpr std::pair<double, double> kSpread[] = {{0, 0.35}, {15, 0.35}, {27, 0.5}, {39, 0.8}, {51, 1.2}, {87, 1.2}};
  const double delta = std::clamp(get<"beat_model">(P), 0.0, 1.0) * piecewise(kSpread, k) * get<"unison">(P) / 1.5;
  const double iota = get<"irregularity">(P);
  const double r_cap = kLn1000 / std::max(0.12 / std::max(std::exp2(s.e_s / 4.0), 1.0), 0.08);
  const bool S = s.e_s != 0.0 || s.bell > 0.0;
  const double Psi = 2.0 * kPi * s.psi;
  const double hf_sustain = get<"hf_sustain">(P);
  const double prompt_ratio = get<"prompt_ratio">(P);
  const double aftersound = get<"aftersound">(P);
  const double p_m = get<"prompt_model">(P);
  const double polarization = get<"polarization">(P);
  const bool even_keys = get<"even_keys">(P) >= 0.5;
  const bool refined = options.refined != 0;
  const double coupling = m.strands.coupling;
  const auto& response = m.soundboard.response;

  // Movement records: per mode its own beat amount and unison phases.
  struct Movement {
    double b = 0.0, w = 1.0;
    std::array<double, 3> C{};
  };
  std::vector<Movement> movement;
  if (s.voiced && n_s > 1 && get<"movement_model">(P) >= 0.5) {
    const MovementTable& table = movement_share();
    movement.resize(N);
    for (std::size_t i = 0; i < N; ++i) {
      Movement& mv = movement[i];
      mv.b = std::clamp(s.beta * movement_at(table, k, unsigned(i + 1)), 0.0, 1.0);
      mv.w = 1.0 / std::sqrt((n_s - 1.0) * mv.b * mv.b + 1.0);
      mv.C = unison_start(n_s, mv.b);
    }
  }

  // String 0's scatter draws, reused by the other strings with `even_keys`.
  std::vector<std::optional<std::pair<double, double>>> pairs(N);
  const double c_0 = m.string_cents[k][0];
  double E_X = 0.0, E_Y = 0.0;
  const std::size_t first_partial = out.partials.size();
  bool made = false;
  UnisonShares shares(N);
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  std::array<std::size_t, kDraftStages> after_at;
  after_at.fill(kNone);

  for (unsigned st = 0; st < n_s; ++st) {
    // The string.
    const double c_s = m.string_cents[k][st];
    const double F_s = std::exp2(c_s / 1200.0);
    const double omega = s.voiced ? 1.0 / std::sqrt((n_s - 1.0) * s.beta * s.beta + 1.0) * (st > 0 ? s.beta : 1.0)
                                  : 1.0 / std::sqrt(double(n_s));
    SplitMix64 stream((std::uint64_t(st) << 20) ^ (std::uint64_t(k + 1) << 32) ^ m.seed ^ 0x9e3779b9c1ed22f8ULL);
    const std::uint8_t main_source = static_cast<std::uint8_t>(2 * st + 1);

    for (std::size_t i = 0; i < N; ++i) {
      const unsigned n = unsigned(i + 1);
      const Mode& mode = s.modes[i];
      // Mode n owns two draws of the string stream whether or not it sounds.
      const double u1 = stream.uniform();
      const double u2 = stream.uniform();
      const double sign = c_s > c_0 ? 1.0 : c_s < c_0 ? -1.0 : (u2 < 0.5 ? -1.0 : 1.0);

      // Weight and amplitude.
      double w = omega, e_b = beta_u;
      const std::array<double, 3>* C = &C_0;
      if (!movement.empty()) {
        w = movement[i].w * (st > 0 ? movement[i].b : 1.0);
        e_b = movement[i].b;
        C = &movement[i].C;
      }
      double A = mode.a * s.L * w;
      if (A < 1e-7) continue;
      const double U1 = u1 + 0.5;

      // Strand shifts.
      double z = 0.0, y = 0.0, e = 1.0;
      if (coupling != 0.0 && n <= 20 && m.strands.groups_of[n - 1]) {
        const piano::strands::Group& g = m.strands.groups[*m.strands.groups_of[n - 1]];
        z = g.a * coupling;
        y = g.b * coupling;
        e = std::exp2(std::clamp(1.5 * coupling * g.c, -2.0, 2.0));
      }

      // Frequency and beat floor: a unison string never sits closer to
      // string 0 than its share of the floor spread.
      double f = mode.f * F_s * std::exp2(y / 1200.0);
      if (st > 0 && delta > 0.0) {
        const double g = mode.f * std::exp2((y + c_0) / 1200.0);
        if (U1 * delta > std::abs(f - g)) f = g + U1 * delta * sign;
      }

      // Measured or rule; the soundboard's irregularity for rule modes.
      const std::optional<Entry>* entry = i < measured.size() && measured[i] ? &measured[i] : nullptr;
      double P_n = s.pr;
      if (iota > 0.0 && !entry && response.size() >= 2) {
        const std::size_t R = response.size();
        const double x = std::log2(std::max(f, 25.0));
        const double pos =
            (x - response.front().first) / (response.back().first - response.front().first) * double(R - 1);
        const std::size_t j = std::min(static_cast<std::size_t>(std::floor(std::max(pos, 0.0))), R - 2);
        const double t = std::clamp(pos - double(j), 0.0, 1.0);
        const double V = std::clamp(response[j].second + t * (response[j + 1].second - response[j].second), 0.15, 5.0);
        A *= std::pow(V, 0.7 * iota);
        P_n = 1.0 + (s.pr - 1.0) * std::pow(V, 1.6 * iota);
      }

      // Rule rates.
      const double g_f = (s.h(f) + s.sigma0) * e;
      const double r_c = (s.h_c(f) + s.sigma0) * e;
      const double m_p = s.ro * ((P_n - 1.0) * s.sigma0 * e + g_f) + (1.0 - s.ro) * P_n * g_f;

      // Decay sets: X sounds, Y is the reference without emphasis and bell.
      Decays X{m_p, s.A_aft, r_c};
      Decays Y = X;
      if (entry) {
        const Entry& me = **entry;
        const double tm = s.tm;
        const auto G = [tm](double a, double b) {
          return std::exp(tm * std::log(std::max(a, 1e-9)) + (1.0 - tm) * std::log(std::max(b, 1e-9)));
        };
        const double b4 = std::max(f / s.f0, 1.0);
        const double f_P = std::pow(b4, 0.5 * std::log2(hf_sustain));
        const double f_O = std::pow(2.0 / b4, s.bell);
        const double f_N = f_P * s.R * f_O;
        const double f_K = std::max(me.sigma / f_N, s.sigma0 / (1.5 * std::exp2(s.bell))) * e;
        const double f_H = me.sigma / (f_P * (p_m >= 1.5 ? 1.0 : s.R)) * e;
        const double base = p_m >= 0.5 ? f_H : std::max(f_O, 1.0) * f_K;
        const double s_1 = std::max(
            std::min(std::min(120.0, std::max(1.0, std::exp2(s.e_s / 4.0) * prompt_ratio * me.p / 9.8)) * base, r_cap),
            f_K);
        const double a_dB = aftersound + me.alpha + 20.0;
        X = {G(s_1, m_p), G(std::pow(10.0, std::min(a_dB - std::max(s.e_s - 6.0, 0.0), 0.0) / 20.0), s.A_aft),
             G(f_K, r_c)};
        if (S) {
          const double f_T = std::max(f_O * me.sigma / f_N, s.sigma0 / 1.5) * e;
          const double ratio = std::min(40.0, std::max(1.0, prompt_ratio * me.p / 9.8));
          Y = {G(std::max(f_T, std::min(23.026, ratio * (p_m >= 0.5 ? f_H : f_T))), m_p),
               G(std::pow(10.0, std::min(a_dB, 0.0) / 20.0), s.A_aft), G(f_T, r_c)};
        }
      }

      // The top octaves fall faster and keep less after-sound.
      if (T_d > 0.0 && f > 4000.0) {
        const double t = std::min((f - 4000.0) / 1000.0, 1.0) * T_d;
        X.late = std::max(X.late, 3.0 * t);
        X.prompt = std::max(X.prompt, 6.6 * t);
        X.after = std::min(X.after, std::pow(10.0, -25.0 * t / 20.0));
      }
      if (!(entry && S)) Y = X;

      // Split between main partial and after-sound.
      if (entry) A /= std::sqrt(1.0 + X.after * X.after);
      const double A_Y = A * std::sqrt((1.0 + X.after * X.after) / (1.0 + Y.after * Y.after));

      // Damping and phase.
      const double D = s.damping(f);
      double phi = 0.2 * s.phase.uniform() + mode.phi;
      if (coupling != 0.0 && n <= 20) {
        const piano::strands::Point pt = m.strands.point(k, n - 1);
        phi += coupling * std::atan2(pt.y, pt.x);
      }
      if (s.psi > 0.0) {
        const double w_s = std::min(f / 600.0, 1.0) * Psi;
        std::pair<double, double> q;
        if (even_keys && st > 0 && pairs[i]) {
          q = *pairs[i];
        } else {
          q.first = s.key_scatter.uniform();
          q.second = s.char_scatter.uniform();
        }
        if (st == 0 && even_keys) pairs[i] = q;
        phi += (q.first + (q.second - q.first) * s.share) * w_s;
        if (st > 0) {
          const double half = w_s / 2.0;
          const double kappa = w_s > 1e-9 ? (std::sin(half) / half) * (std::sin(half) / half) : 1.0;
          phi += shares(i, (*C)[1], (*C)[2], n_s, e_b, kappa) * u_s * (*C)[st];
        }
      }

      // What string 0 made, for the phantom partials.
      if (st == 0 && i < zero.size()) zero[i] = {f, std::min(1.0 / w, 1.8) * A, X.prompt};

      // The partials.
      const std::uint8_t strand = n <= 20 ? static_cast<std::uint8_t>(n - 1) : 255;
      if (refined) {
        out.partials.push_back({f, g_l * A, X.prompt, D, phi});
        out.strands.push_back(strand);
        out.sources.push_back(main_source);
        const double U = s.phase.uniform();
        const double U3 = s.phase.uniform();
        const double H = 1.0 + (polarization / 0.69) * (U - 0.5) * 4e-4 * (1.0 - s.b);
        out.partials.push_back({z + f * H, A * X.after, X.late, D, phi + U3});
        out.strands.push_back(strand);
        out.sources.push_back(static_cast<std::uint8_t>(main_source + 1));
      } else if (entry && n <= kDraftStages) {
        // Without the second polarisation the lowest measured partials keep
        // their two stages all the same: the prompt sound on every string
        // and, on the first string that sounds the mode, the unison's
        // after-sound (the strings' after-sounds summed in power) at the
        // same frequency and phase and from the same source, so the two add
        // into one two-stage partial.
        out.partials.push_back({f, g_l * A, X.prompt, D, phi});
        out.strands.push_back(strand);
        out.sources.push_back(main_source);
        const double after = A * X.after;
        if (std::size_t& at = after_at[n - 1]; at == kNone) {
          at = out.partials.size();
          out.partials.push_back({f, after, X.late, D, phi});
          out.strands.push_back(strand);
          out.sources.push_back(main_source);
        } else {
          out.partials[at].amp = std::sqrt(out.partials[at].amp * out.partials[at].amp + after * after);
        }
      } else {
        const double root = std::sqrt(P_n);
        out.partials.push_back({f, A, s.ro * ((root - 1.0) * s.sigma0 * e + g_f) + (1.0 - s.ro) * root * g_f, D, phi});
        out.strands.push_back(strand);
        out.sources.push_back(main_source);
      }
      made = true;

      // First-second energies of what sounds and of the reference.
      E_X += A * A * first_second(X.prompt) + (A * X.after) * (A * X.after) * first_second(X.late);
      E_Y += A_Y * A_Y * first_second(Y.prompt) + (A_Y * Y.after) * (A_Y * Y.after) * first_second(Y.late);
    }
  }

  // Energy match.
  if (!(S && E_X > 0.0 && made)) return 1.0;
  const double g = std::clamp(std::sqrt(E_Y / E_X), 0.6, 2.5);
  for (std::size_t i = first_partial; i < out.partials.size(); ++i) out.partials[i].amp *= g;
  return g;
}

}  // namespace orvane_core::piano::model::note_build
