#pragma once
// The four stages of building one note, shared by note_*.cpp only:
//   set_up            the curved velocity, per-key quantities, hammer strike
//                     (memoised in the model) and the list of modes;
//   measure           what the measured voicing tables say about each mode,
//                     corrected step by step, and the mode amplitudes
//                     reshaped towards those levels;
//   string_partials   every unison string's partials and the energy match;
//   finish            phantom, transient and ping partials, the strand energy
//                     normalisation, the attack pieces and the assembly.
// Everything here is local to one call of Model::note.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/panic.hpp"
#include "base/rng.hpp"
#include "piano/model/model.hpp"
#include "piano/model/param_name.hpp"

namespace orvane_core::piano::model::note_build {

inline constexpr double kLn1000 = 6.9078;

// Linear between (x, y) points given in rising x, held outside.
template <std::size_t N>
double piecewise(const std::pair<double, double> (&pts)[N], double x) {
  if (!(x > pts[0].first)) return pts[0].second;
  for (std::size_t i = 1; i < N; ++i) {
    if (x <= pts[i].first) {
      const auto [x0, y0] = pts[i - 1];
      const auto [x1, y1] = pts[i];
      return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    }
  }
  return pts[N - 1].second;
}

struct Mode {
  double f = 0.0;    // Hz
  double a = 0.0;    // amplitude
  double phi = 0.0;  // start phase from the strike, radians
};

// One mode's measured data: level (dB), late rate sigma (1/s), prompt ratio p
// (the early rate is sigma x p) and after-sound level alpha (dB).
struct Entry {
  double l = 0.0;
  double sigma = 0.0;
  double p = 1.0;
  double alpha = 0.0;
};
// One entry per mode when not empty.
using MeasuredList = std::vector<std::optional<Entry>>;

// What string 0 made of partial n: phantom partials are built from it.
struct StringZero {
  double f = 0.0;
  double amp = 0.0;
  double prompt = 0.0;
};

struct Setup {
  const Params* P = nullptr;  // the key's parameters
  const Params* G = nullptr;  // the model's own parameters
  std::uint8_t note = 0;
  unsigned k = 0;
  double v = 0.0;    // curved MIDI velocity, 1 to 127
  double vel = 0.0;  // v / 127
  bool soft = false;
  std::uint64_t seed = 0;  // the note seed

  double f0 = 0.0, B = 0.0;
  Hammer H;
  double f_max = 0.0;
  double R = 1.0;       // sustain factor
  double sigma0 = 0.0;  // base decay rate
  double b2 = 0.0;      // frequency-squared loss
  double h_v = 0.0;     // `hf_ceiling`
  double F_c = 0.0;     // the key's ceiling; 0: none
  double pr = 1.0, ro = 0.0;
  double A_aft = 0.0;
  double d = 0.0;  // damper strength
  double tm = 0.0;
  double g_q = 1.0;
  double L = 0.0;
  bool voiced = false;
  unsigned n_s = 0;
  double bell = 0.0, b = 0.0;
  double e_s = 0.0;
  double beta = 0.0;
  double psi = 0.0;
  double w_h = 1.0;
  double T_c = 0.0;
  double share = 0.0;

  SplitMix64 phase;  // the note's phase stream
  SplitMix64 key_scatter;
  SplitMix64 char_scatter;

  std::vector<Mode> modes;

  // Loss of a partial at f, against `hf_ceiling` and against the key's ceiling.
  double h(double f) const { return h_v > 0.0 ? b2 * f * f / ((f / h_v) * (f / h_v) + 1.0) : b2 * f * f; }
  double h_c(double f) const { return F_c > 0.0 ? b2 * f * f / ((f / F_c) * (f / F_c) + 1.0) : b2 * f * f; }
  // Damper rate of a partial at f.
  double damping(double f) const { return d > 0.0 ? (f / 6000.0 + 1.0) * kLn1000 / (0.9 / std::max(d, 1e-9)) : 0.0; }
  double mode_freq(unsigned n) const {
    const double nd = n;
    return nd * f0 * std::sqrt(1.0 + B * nd * nd);
  }
};

// The keyboard's velocity curve c (-1 to 1; 0 leaves the velocity alone):
// 127 x (velocity / 127)^(2^-c), rounded, kept to 1 to 127.
std::uint8_t curved_velocity(double c, std::uint8_t velocity);

Setup set_up(const Model& m, std::uint8_t note, std::uint8_t velocity, bool soft, const NoteOptions& options,
             std::uint64_t seed);
MeasuredList measure(const Model& m, Setup& s);
// Returns the energy-match gain given to the string partials (1 when none).
double string_partials(const Model& m, Setup& s, const MeasuredList& measured, const NoteOptions& options,
                       NoteSpec& out, std::vector<StringZero>& zero);
void finish(const Model& m, Setup& s, bool measured, const NoteOptions& options, const std::vector<StringZero>& zero,
            NoteSpec& out);

}  // namespace orvane_core::piano::model::note_build
