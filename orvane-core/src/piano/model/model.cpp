/*
 * Turns a parameter set and a seed into the tables of one instrument, and answers per-key
 * questions about pitch, decay, hammer brightness and partial strength from them. The constructor
 * fills the tables in a fixed order, because the level pass at its end calls the same methods that
 * later callers use, and those read the per-key parameters, the stretch and the partial shapes.
 * Afterwards only two memos change behind const methods: the medium energies, guarded by once
 * flags, and the strikes, guarded by a mutex. The random tables come from separate seeded streams,
 * so the number and order of draws are part of the sound.
 */
#include "piano/model/model.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <numbers>
#include <string>

#include "base/convert.hpp"
#include "base/numbers.hpp"
#include "base/panic.hpp"
#include "base/rng.hpp"
#include "base/utf8.hpp"
#include "piano/model/param_name.hpp"

namespace orvane_core::piano::model {
namespace {
// ln 1000, the fall of 60 dB in amplitude: a decay time T becomes the rate kLn1000 / T, so 2 s
// gives about 3.45 per second.
constexpr double kLn1000 = 6.9078;

std::uint64_t as_seed(double v) { return saturating_cast<std::uint64_t>(v); }

// Linear between (x, y) points, held outside.
template <std::size_t N>
double piecewise(const std::array<std::pair<double, double>, N>& pts, double x) {
  // The points must be in rising order of x. On the character curve x = 0.375 lies halfway between
  // 0.25 and 0.5 and gives 0.25 + 0.75 * 0.5 = 0.625. A NaN fails each comparison and ends at the
  // last value.
  if (x <= pts.front().first) return pts.front().second;
  for (std::size_t i = 1; i < N; ++i) {
    if (x <= pts[i].first) {
      const auto [x0, y0] = pts[i - 1];
      const auto [x1, y1] = pts[i];
      return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    }
  }
  return pts.back().second;
}

// The character amount's curve: the seeds' influence grows quickly past a
// quarter and (for the range) keeps growing to 2 at full character.
constexpr std::array<std::pair<double, double>, 5> kCharacterCurve{
    {{0.0, 0.0}, {0.1, 0.1}, {0.25, 0.25}, {0.5, 1.0}, {1.0, 2.0}}};
// Equal to the character curve up to one half, then held at 1, so that the result stays a share.
constexpr std::array<std::pair<double, double>, 5> kShareCurve{
    {{0.0, 0.0}, {0.1, 0.1}, {0.25, 0.25}, {0.5, 1.0}, {1.0, 1.0}}};

// Key index 0 is note 21, so index 48 is note 69, the A at 440 Hz.
double equal_tempered(unsigned k) { return 440.0 * std::exp2((static_cast<double>(k) + 21.0 - 69.0) / 12.0); }

// The stiffness rule, from the instrument size.
double stiffness(unsigned k, double size) {
  // Size 1 gives factor 1. A smaller instrument is stiffer in the bass (hi fades out by key 45)
  // and slightly less stiff above key 30 (lo): size 0.5 at key 10 gives 1 + 1.4 * 0.5 = 1.7.
  const double kk = static_cast<double>(k);
  const double z = 1.0 - size;
  const double lo = -0.25 * std::clamp((kk - 30.0) / 20.0, 0.0, 1.0);
  const double hi = 1.4 * std::clamp(1.0 - (kk - 20.0) / 25.0, 0.0, 1.0);
  // Sizes above 1 use a power instead of the straight line, which keeps the factor positive
  // however large the size is.
  const double factor = z >= 0.0 ? 1.0 + (hi + lo) * z : std::pow(1.0 + hi + lo, 1.6 * z);
  // The exponent is lowest at key 24, where the coefficient is 10^-4.06, about 8.7e-5, and rises
  // towards both ends of the keyboard.
  const double d = k > 23 ? 0.037 * (kk - 24.0) : 0.0166 * (24.0 - kk);
  return std::pow(10.0, d - 4.06) * factor;
}

// Picks one of three recipes and fills the strands and the voice from the same one, so that they
// belong together. The order of the tests matters: the template case needs a tone seed, the knobs
// and no variation seed, the second takes any other non-zero tone seed, and the last has the
// variation seed alone.
piano::strands::Strands build_strands_and_voice(const Params& p, piano::voice::Voice& voice_out) {
  const std::uint64_t s = as_seed(get<"seed">(p));
  const bool knobs = get<"seed_knobs">(p) >= 0.5;
  const std::uint64_t v = as_seed(get<"variation_seed">(p));
  const double h = std::clamp(get<"variation">(p) / 100.0, 0.0, 1.0);
  const Character knob{get<"seed_range">(p),   get<"seed_spread">(p),   get<"seed_depth">(p),
                       get<"seed_texture">(p), get<"key_variation">(p), get<"attractor">(p)};

  if (s != 0 && knobs && v == 0) {
    // A template seed picks the layout; the tone seed varies it.
    const std::uint64_t t = as_seed(get<"template">(p));
    const std::uint64_t primary = t != 0 ? t : s;
    const bool blended = t != 0 && t != s;
    voice_out = piano::voice::Voice::make(s, knob.range, t);
    return piano::strands::Strands::build(primary, blended ? s : 0, blended ? 1.0 : 0.0, s, knob.spread,
                                          knob.key_variation, knob.attractor, knob.depth, knob.texture);
  }
  if (s != 0) {
    const Character c = knobs ? knob : Character::of(s, get<"character">(p));
    voice_out = piano::voice::Voice::character(s, v, h, c.range);
    // At 30 percent variation the blend argument is 1, and at 100 percent it is about 3.3; it is
    // not clamped here.
    return piano::strands::Strands::build(s, v, h / 0.3, s, c.spread, c.key_variation, c.attractor, c.depth, c.texture);
  }
  const Character c = knobs ? knob : Character::of(v, 50.0);
  // Without a tone seed everything scales with h. At h = 0 the seed is 0, the amounts are 0 and
  // the two factors that are neutral at 1 become exactly 1.
  const std::uint64_t w = h > 0.0 ? v : 0;
  voice_out = piano::voice::Voice::character(w, 0, 0.0, h * c.range);
  return piano::strands::Strands::build(w, 0, 0.0, w, c.spread * h, (c.key_variation - 1.0) * h + 1.0,
                                        (c.attractor - 1.0) * h + 1.0, c.depth * h, c.texture * h);
}

// Builds the detuning in cents of each string of each key from three parts: an even spread across
// the unison, a random jitter and the drift of age. Both streams are drawn in full whatever the
// settings are, so moving a knob scales the same pattern instead of dealing a new one.
std::vector<std::vector<double>> string_detunes(const Params& p, std::uint64_t seed) {
  const double unison = get<"unison">(p);
  const double unison_register = get<"unison_register">(p);
  const double age = get<"age">(p);
  const double even = get<"even_keys">(p);

  // Age records: which keys have drifted, by how much, and which string of
  // them drifts on its own. Drawn from the tone seed so that the same keys
  // age on every instrument with that seed.
  struct Aged {
    bool aged;
    double shift, pick_shift;
    unsigned pick;
    std::array<double, 3> a;
  };
  std::vector<Aged> ages(kKeys);
  SplitMix64 age_stream(as_seed(get<"seed">(p)) ^ 0x9e37df5972550242ULL);
  for (unsigned k = 0; k < kKeys; ++k) {
    Aged& r = ages[k];
    // The chance runs from 8 percent at age 0 to 40 percent at age 1. The draw itself does not
    // depend on age, so a key that has drifted stays among the drifted ones as age grows.
    r.aged = age_stream.uniform() < 0.08 + 0.32 * age;
    r.shift = 5.0 * age_stream.normal_like();
    r.pick_shift = 9.0 * age_stream.normal_like();
    r.pick = static_cast<unsigned>(std::floor(age_stream.uniform() * strings_of(k)));
    for (double& a : r.a) a = age_stream.normal_like();
  }

  constexpr std::array<std::pair<double, double>, 4> kRegister{{{0.0, 1.0}, {24.0, 1.0}, {48.0, 2.2}, {87.0, 4.0}}};
  // even_keys calms only the random jitter, by up to 85 percent; the regular spread between the
  // strings stays.
  const double q = 1.0 - 0.85 * even;
  SplitMix64 jitter(seed ^ 0x9e3779b97f4a7c15ULL);
  std::vector<std::vector<double>> out(kKeys);
  for (unsigned k = 0; k < kKeys; ++k) {
    const unsigned n = strings_of(k);
    const double width = unison * (1.0 + unison_register * (piecewise(kRegister, k) - 1.0));
    const Aged& r = ages[k];
    out[k].resize(n);
    for (unsigned j = 0; j < n; ++j) {
      const double g = jitter.normal_like();
      double c = g * width / 4.0 * q;
      // Three strings with a width of 2 cents sit at -1, 0 and +1. A single string has no spread,
      // and n - 1 would divide by zero.
      if (n > 1) c += (static_cast<double>(j) / static_cast<double>(n - 1) - 0.5) * width;
      if (age > 0.0) {
        c += 0.8 * age * r.a[j];
        if (r.aged) {
          c += age * r.shift;
          if (j == std::min(n - 1, r.pick)) c += age * r.pick_shift;
        }
      }
      out[k][j] = c;
    }
  }
  return out;
}

// Draws a set of resonances from the seed, sums them into a magnitude curve on a logarithmic
// frequency grid, then divides out the local trend so that only the peaks and dips remain.
Soundboard make_soundboard(const Params& p, std::uint64_t seed) {
  Soundboard board;
  // The lowest mode is at 50 Hz from size 1 upwards and rises to 90 Hz at size 0.
  const double first = 50.0 + 40.0 * (1.0 - std::min(get<"size">(p), 1.0));
  SplitMix64 s(seed ^ 0x9e3779b97a417638ULL);
  for (double f = first; f < 6000.0;) {
    const double pos = std::clamp(std::log(f / first) / std::log(6000.0 / first), 0.0, 1.0);
    // Position on a log scale between the first mode and 6 kHz; the gain falls tenfold over that
    // span.
    const double u1 = s.uniform();
    // Named draws fix which random number goes to the gain and which to the decay time; inside the
    // braces of a later edit the order would be easy to disturb.
    const double u2 = s.uniform();
    board.modes.push_back({f, 0.55 * std::pow(0.1, pos) * (0.7 + 0.6 * u1), std::pow(f / 150.0, -0.15) * (0.4 + u2)});
    f += (0.5 + s.uniform()) * (18.0 + 0.004 * f);
  }

  constexpr std::size_t n = Soundboard::kPoints;
  std::vector<double> log2_f(n), mag(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The grid runs from 25 Hz over a ratio of 800, to 20 kHz. The 1199 has to stay kPoints - 1
    // for the last point to land there.
    log2_f[i] = std::log2(25.0) + static_cast<double>(i) / 1199.0 * std::log2(800.0);
    const double freq = std::exp2(log2_f[i]);
    std::complex<double> h(0.0, 0.0);
    for (const auto& m : board.modes) {
      const double r = freq / m.freq;
      // Quality factor from the 60 dB decay time: a mode at 150 Hz ringing 0.9 s has a q of about
      // 61.
      const double q = kPi * m.freq * m.decay_time / kLn1000;
      h += m.gain * r / std::complex<double>(1.0 - r * r, r / q);
    }
    // The floor keeps the logarithm below finite.
    mag[i] = std::max(std::abs(h), 1e-12);
  }
  // Relative to the geometric mean of the 81 points around (fewer at the ends).
  std::vector<double> log_run(n + 1, 0.0);
  // Running sums with a leading zero: the sum over lo..hi is one subtraction, log_run[hi + 1] -
  // log_run[lo], instead of a loop per point. The 81 points span about 0.64 of an octave.
  for (std::size_t i = 0; i < n; ++i) log_run[i + 1] = log_run[i] + std::log(mag[i]);
  board.response.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t lo = i >= 40 ? i - 40 : 0;
    const std::size_t hi = std::min(n - 1, i + 40);
    const double mean = std::exp((log_run[hi + 1] - log_run[lo]) / static_cast<double>(hi - lo + 1));
    board.response[i] = {log2_f[i], mag[i] / mean};
  }
  return board;
}

// Octaves tuned on the strings' own partials, as a tuner would: each key is
// set so that a chosen partial pair of it and its octave neighbour beat as
// wanted, then the curve is smoothed and pinned at A4.
std::vector<double> stretch_curve(const Params& p) {
  // The fill order is part of the method. partial reads s, so a key can serve as reference only
  // once its own stretch is set: first 48 and 36, then the octave between them, then upwards from
  // k - 12 and downwards from k + 12.
  const double size = get<"size">(p);
  std::array<double, kKeys> b{};
  for (unsigned k = 0; k < kKeys; ++k) b[k] = stiffness(k, size);
  std::vector<double> s(kKeys, 0.0);
  const auto partial = [&](unsigned m, unsigned k) {
    const double md = m;
    return md * equal_tempered(k) * std::exp2(s[k] / 1200.0) * std::sqrt(1.0 + b[k] * md * md);
  };
  // The stretch that puts partial m of key k at frequency target.
  const auto solve = [&](unsigned m, unsigned k, double target) {
    const double md = m;
    return 1200.0 * std::log2(target / (md * equal_tempered(k) * std::sqrt(1.0 + b[k] * md * md)));
  };
  const double cent = std::exp2(1.0 / 1200.0);

  s[48] = 0.0;
  // Partial 6 of key 36 is placed one cent below partial 3 of key 48. On ideal strings the two
  // would coincide; stiffness raises the sixth more, so key 36 comes out flat.
  s[36] = solve(6, 36, partial(3, 48) / cent);
  for (unsigned k = 37; k < 48; ++k) s[k] = s[36] * (48.0 - k) / 12.0;
  for (unsigned k = 49; k < kKeys; ++k) {
    // Partial m_hi of the upper key is matched to partial m_lo of the key an octave below, raised
    // by `wide` cents. For key 60 that puts its partial 2 at 1.5 cents above partial 4 of key 48.
    unsigned m_lo = 0, m_hi = 0;
    double wide = 0.0;
    if (k <= 50)
      m_lo = 6, m_hi = 3, wide = 1.0;
    else if (k <= 62)
      m_lo = 4, m_hi = 2, wide = 1.5;
    else if (k <= 74)
      m_lo = 4, m_hi = 2, wide = 0.0;
    else
      m_lo = 2, m_hi = 1, wide = 6.0;
    s[k] = solve(m_hi, k, std::exp2(wide / 1200.0) * partial(m_lo, k - 12));
  }
  // Counts in a signed int, since an unsigned index would never fall below zero.
  for (int k = 35; k >= 0; --k) {
    const unsigned kk = static_cast<unsigned>(k);
    const double c = std::exp2((kk <= 26 ? 0.5 : 1.0) / 1200.0);
    s[kk] = solve(6, kk, partial(3, kk + 12) / c);
  }
  for (int pass = 0; pass < 2; ++pass) {
    // Each pass reads a copy, otherwise the new value of a key would leak into its upper
    // neighbour. The two end keys keep their values.
    const std::vector<double> before = s;
    for (std::size_t k = 1; k + 1 < kKeys; ++k) s[k] = 0.25 * before[k - 1] + 0.5 * before[k] + 0.25 * before[k + 1];
  }
  // Copied out first because the loop also overwrites s[48]. A common shift in cents leaves the
  // intervals between keys as they were.
  const double pin = s[48];
  for (double& v : s) v -= pin;
  return s;
}

// Keys must rise from row to row, because movement_at divides by the distance between neighbouring
// rows.
constexpr MovementTable kBuiltInMovement{{
    {3, {0.6, 1.2, 1.4, 2.0, 2.0}},
    {15, {0.6, 1.2, 1.4, 2.0, 2.0}},
    {27, {0.4, 0.65, 0.8, 1.0, 1.1}},
    {39, {0.3, 0.8, 1.1, 1.4, 1.3}},
    {51, {0.75, 1.0, 1.2, 1.0, 0.8}},
    {63, {0.75, 1.0, 1.2, 1.0, 0.8}},
    {75, {0.8, 1.0, 1.0, 1.0, 1.0}},
}};

}  // namespace

std::size_t StrikeKeyHash::operator()(const StrikeKey& k) const noexcept {
  // The fields occupy separate bits as long as velocity is below 256 and partial_limit below 2^31.
  // Beyond that two keys may share a packed value, which costs a hash collision.
  const std::uint64_t packed = (static_cast<std::uint64_t>(k.key) << 40) ^
                               (static_cast<std::uint64_t>(k.velocity) << 32) ^
                               (static_cast<std::uint64_t>(k.soft) << 31) ^ k.partial_limit;
  return static_cast<std::size_t>(SplitMix64::mix(packed));
}

// string_detunes keeps three age values per key, so a fourth string would need more room there.
unsigned strings_of(unsigned k) { return k < 8 ? 1 : k < 28 ? 2 : 3; }

// Derives the six character amounts from a seed and a percentage. The same draws are made at any
// amount, so the seed keeps its character and the amount only sets its strength. At 0 the first
// four are 0 and the last two are 1.
Character Character::of(std::uint64_t seed, double amount) {
  const double x = std::clamp(amount / 100.0, 0.0, 1.0);
  const double b = x <= 0.0 ? 0.0 : piecewise(kCharacterCurve, x);
  SplitMix64 s(seed ^ 0x9e37bd1bd3345c14ULL);
  Character c;
  // At full amount b is 2 and the product could reach 2.8, so the clamp cuts it to 2.
  c.range = std::clamp((0.6 + 0.8 * s.uniform()) * b, 0.0, 2.0);
  c.spread = std::clamp((0.6 + 0.8 * s.uniform()) * b, 0.0, 2.0);
  c.depth = std::clamp((0.6 + 0.8 * s.uniform()) * b, 0.0, 2.0);
  c.texture = std::clamp((0.6 + 0.8 * s.uniform()) * b, 0.0, 2.0);
  const double t = 2.0 * s.uniform() - 1.0;
  // t lies between -1 and 1 and its positive half is stretched threefold, so at full amount the
  // factor ranges from 0 to 4 with 1 as the neutral point.
  c.key_variation = 1.0 + x * (t > 0.0 ? 3.0 * t : t);
  c.attractor = 1.0 + x * (2.0 * s.uniform() - 1.0);
  return c;
}

Model::Model(Params given, double sample_rate, std::uint64_t model_seed)
    : params(given.resolved()), rate(sample_rate), seed(model_seed) {
  strands = build_strands_and_voice(params, voice);
  string_cents = string_detunes(params, seed);
  soundboard = make_soundboard(params, seed);
  // Without curves this table stays empty and key_params_of hands out the shared parameters
  // instead of 88 equal copies.
  if (!params.curves.empty()) {
    key_params.reserve(kKeys);
    for (unsigned k = 0; k < kKeys; ++k) key_params.push_back(params.on_key(static_cast<std::uint8_t>(k + 21)));
  }
  if (get<"tuning_model">(params) >= 0.5) stretch_cents = stretch_curve(params);
  const double beta = get<"strike_position">(params);
  shapes_.resize(kKeys * kShapePartials);
  inverse_roots_.resize(kShapePartials);
  for (unsigned n = 1; n <= kShapePartials; ++n) {
    inverse_roots_[n - 1] = std::pow(static_cast<double>(n), -0.5);
    // excitation reads this table with the same index, one run of kShapePartials values per key.
    for (unsigned k = 0; k < kKeys; ++k) shapes_[k * kShapePartials + n - 1] = shape_of(n, k, beta);
  }
  key_level.assign(kKeys, 1.0);
  // Every key's rule excitation at a medium blow gets unit energy, then the
  // treble above key 58 is tilted down to -13 dB at the top.
  std::vector<double> levels(kKeys);
  for (unsigned k = 0; k < kKeys; ++k) {
    const double energy = rule_energy(k, hammer(k, 0.75, false));
    // Key 58 gets 0 dB and key 87 -13 dB, a factor of about 0.22.
    const double tilt = -13.0 * std::max(0.0, (static_cast<double>(k) - 58.0) / 29.0);
    levels[k] = std::pow(10.0, tilt / 20.0) / std::sqrt(energy);
  }
  key_level = std::move(levels);
}

const Params& Model::key_params_of(unsigned k) const { return k < key_params.size() ? key_params[k] : params; }

// Pitch in Hz with the stretch applied. The modelled curve has priority over the fallback power
// law; both are 0 at key 48, and a `stretch` of 0 leaves plain equal temperament. At a tuning of
// 440 and a stretch of 1 the fallback puts key 87 at about 4273 Hz instead of 4186.
double Model::fundamental(unsigned k) const {
  double c = 0.0;
  if (k < stretch_cents.size()) {
    c = stretch_cents[k];
  } else if (k >= 48) {
    // The fallback curve reaches its full 35.7 cents at the top key (87).
    c = 35.7 * std::pow((static_cast<double>(k) - 48.0) / 39.0, 2.26);
  } else {
    c = -19.4 * std::pow((48.0 - static_cast<double>(k)) / 48.0, 2.26);
  }
  const double tuning = get<"tuning">(params);
  const double stretch = get<"stretch">(params);
  const auto note = static_cast<std::uint8_t>(k + 21);
  return 440.0 * (tuning / 440.0) * std::exp2((static_cast<double>(note) - 69.0) / 12.0) *
         std::exp2(c * stretch / 1200.0);
}

// Reads the shared size, as stretch_curve does, so that the tuning and the partials rest on the
// same stiffness.
double Model::inharmonicity_of(unsigned k) const { return stiffness(k, get<"size">(params)); }

// Returns two decay rates in 1/s for a partial at f: the one of the ringing string, and the
// damper's, which is 0 where no damper acts.
std::pair<double, double> Model::sustain_rates(unsigned k, double f) const {
  const Params& p = key_params_of(k);
  const double kk = static_cast<double>(k);
  constexpr std::array<std::pair<double, double>, 5> kTime{
      {{0.0, 27.0}, {24.0, 40.0}, {48.0, 20.0}, {66.0, 11.0}, {87.0, 4.0}}};
  double t = 4.0;
  if (kk < 87.0) {
    // Linear in ln T between the points.
    std::size_t i = 1;
    while (kTime[i].first < kk) ++i;
    const auto [k0, t0] = kTime[i - 1];
    const auto [k1, t1] = kTime[i];
    const double frac = (kk - k0) / (k1 - k0);
    t = std::exp(std::log(t0) + frac * (std::log(t1) - std::log(t0)));
  }
  const double size = get<"size">(p);
  const double z = 1.0 - 0.45 * (1.0 - size) * std::clamp(1.0 - kk / 60.0, 0.0, 1.0);
  const double s = std::max(get<"sustain">(p), 0.01);
  constexpr std::array<std::pair<double, double>, 4> kRegister{{{0.0, 0.3}, {45.0, 0.5}, {72.0, 1.0}, {87.0, 1.0}}};
  const double reg = piecewise(kRegister, kk);
  double h = f * f * (1.0 + get<"hf_register">(p) * (reg - 1.0)) * 4.5e-7 / s / get<"hf_sustain">(p);
  const double ceiling = get<"hf_ceiling">(p);
  // Far above the ceiling the quadratic growth cancels out and the loss levels off instead of
  // rising without end.
  if (ceiling > 0.0) h /= (f / ceiling) * (f / ceiling) + 1.0;
  const double undamped = kLn1000 / (z * t * s) + h;
  const double d = damper_strength(p, k);
  // At strength 1 a very low partial loses 60 dB in 0.9 s, and one at 6 kHz in half that time.
  const double damped = d > 0.0 ? (1.0 + f / 6000.0) * kLn1000 * d / 0.9 : 0.0;
  return {undamped, damped};
}

double Model::shape_of(unsigned n, unsigned key, double beta) {
  const double c = static_cast<double>(key) / 87.0;
  const double nd = n;
  // The sine is zero where the hammer hits a node, so the floor of 0.02 keeps such a partial
  // audible. The exponent drops from 1 at key 0 to 0.3 at key 87, which flattens the comb: the
  // floor there becomes about 0.31.
  return std::pow(std::max(std::abs(std::sin(kPi * nd * beta)), 0.02), 1.0 - 0.7 * c * c);
}

double Model::excitation(unsigned n, double f, const Hammer& h) const {
  // The range check comes before the index n - 1. Partials or keys outside the tables are computed
  // by the same formulas.
  const bool kept = n >= 1 && n <= kShapePartials && h.key < kKeys;
  const double shape =
      kept ? shapes_[h.key * kShapePartials + n - 1] : shape_of(n, h.key, get<"strike_position">(params));
  const double inverse_root = kept ? inverse_roots_[n - 1] : std::pow(static_cast<double>(n), -0.5);
  // Half at the corner whatever the exponent; the high-pass is likewise half at 70 Hz.
  const double low_pass = 1.0 / (1.0 + std::pow(f / h.corner, h.exponent));
  const double high_pass = 1.0 / (1.0 + (70.0 / f) * (70.0 / f));
  return low_pass * inverse_root * shape * high_pass;
}

double Model::rule_energy(unsigned k, const Hammer& h) const {
  const double f0 = fundamental(k);
  const double b = inharmonicity_of(k);
  double sum = 0.0;
  for (unsigned n = 1; n <= 200; ++n) {
    const double nd = n;
    const double f = nd * f0 * std::sqrt(1.0 + b * nd * nd);
    // Partials rise with n, so the first one above 16 kHz ends the sum.
    if (f > 16000.0) break;
    const double a = excitation(n, f, h);
    sum += a * a;
  }
  return sum;
}

double Model::medium_rule_energy(unsigned k, bool soft, bool own_hardness) const {
  const auto energy = [&] {
    const double hardness = own_hardness ? get<"hardness">(key_params_of(k)) : 0.55;
    return rule_energy(k, hammer_of(k, 0.75, soft, hardness));
  };
  if (k >= kKeys) return energy();
  // Four slots per key, one for each pair of flags: key 10 with soft and own_hardness uses slot
  // 43. The once flag lets several threads ask while one of them computes.
  const std::size_t at = 4 * k + (soft ? 2 : 0) + (own_hardness ? 1 : 0);
  std::call_once(medium_once_[at], [&] { medium_energy_[at] = energy(); });
  return medium_energy_[at];
}

Hammer Model::hammer(unsigned k, double velocity, bool soft) const {
  return hammer_of(k, velocity, soft, get<"hardness">(key_params_of(k)));
}

// Describes the blow as a low-pass: a harder felt, a faster blow or a higher key raises the
// corner, and the soft pedal lowers it.
Hammer Model::hammer_of(unsigned k, double v, bool soft, double hardness) const {
  const double f0 = fundamental(k);
  const double vb = get<"velocity_brightness">(key_params_of(k));
  const double u = get<"una_corda">(params);
  const double tt = get<"treble_taper">(params);
  const double bt = get<"bass_taper">(params);
  const double kk = static_cast<double>(k);

  const double base = (1.1 * hardness + 0.45) * (2.4 * f0 + 350.0);
  // Exactly 1 at velocity 0.75, so the medium blow does not depend on velocity_brightness. With
  // that knob at 1, full velocity doubles the corner.
  const double velocity_factor = std::exp2((v - 0.75) * 4.0 * vb);
  const double soft_factor = soft ? 1.0 - 0.5 * u : 1.0;
  const double w = base * velocity_factor * soft_factor;
  // Keeps the corner above the fundamental at a medium blow; it follows velocity only by the
  // fourth root, so quiet blows lower it slowly.
  const double floor = 1.6 * f0 * std::pow(velocity_factor, 0.25);
  Hammer h;
  h.corner = std::isnan(floor) ? w : std::max(w, floor);
  const double x = kk / 87.0;
  // Starts from 2 and steepens for softer blows, towards the treble and, with bass_taper, below
  // key 36. treble_taper fades between a square and a cubic rise that end at 1.5 and 2.6 on the
  // top key.
  h.exponent = 2.0 + (1.0 - v) * 1.2 * vb + tt * 2.6 * (x * x * x) + (1.0 - tt) * 1.5 * (x * x) +
               2.0 * bt * std::max(1.0 - kk / 36.0, 0.0) + (soft ? u : 0.0);
  h.key = k;
  return h;
}

// Returns null when the strike is not known. The lock covers just the lookup, so a caller can
// compute the strike without holding up others.
std::shared_ptr<const StrikeResult> Model::remembered_strike(const StrikeKey& key) const {
  std::lock_guard lock(memo_lock_);
  const auto it = strike_memo_.find(key);
  return it != strike_memo_.end() ? it->second : nullptr;
}

std::shared_ptr<const StrikeResult> Model::remember_strike(const StrikeKey& key,
                                                           std::shared_ptr<const StrikeResult> result) const {
  std::lock_guard lock(memo_lock_);
  // If two threads computed the same strike, the first stored result wins and both get that one.
  return strike_memo_.try_emplace(key, std::move(result)).first->second;
}

std::size_t Model::strike_memo_size() const {
  std::lock_guard lock(memo_lock_);
  return strike_memo_.size();
}

std::pair<std::uint64_t, double> character_share(const Params& p) {
  const std::uint64_t s = as_seed(get<"seed">(p));
  // Seed 0 means no character, whatever the amount says.
  if (s == 0) return {0, 0.0};
  const double x = std::clamp(get<"character">(p) / 100.0, 0.0, 1.0);
  return {s, x <= 0.0 ? 0.0 : piecewise(kShareCurve, x)};
}

double damper_strength(const Params& p, unsigned k) {
  // The top 20 keys (notes 89 to 108) have no dampers unless asked for.
  const double x = (k < 68 || get<"top_dampers">(p) >= 0.5) ? get<"damper">(p) : 0.0;
  // Squaring gives finer control of light damping: 0.5 becomes 0.25, while 0 and 1 stay.
  return get<"damper_scale">(p) >= 0.5 ? x * x : x;
}

std::array<double, 3> unison_start(unsigned strings, double share) {
  if (strings == 2) return {0.0, kPi / 2.0, 0.0};
  if (strings != 3) return {0.0, 0.0, 0.0};
  // Starting angles of the three strings that make their sum vanish for a
  // given coherence share, tabulated and then refined by Newton steps.
  struct Row {
    double x, a, b;
  };
  constexpr std::array<Row, 7> kRows{{{0.05, -160.0, 9.0},
                                      {0.1, -151.4, 13.1},
                                      {0.25, -137.3, 16.5},
                                      {0.36, -131.1, 16.2},
                                      {0.5, -125.9, 14.2},
                                      {0.7, -121.8, 9.3},
                                      {1.0, -120.0, 0.0}}};
  const double x = std::clamp(share, 0.05, 1.0);
  // Stops at the last pair of rows, so i + 1 stays valid even for x = 1. A share of 0.3 falls
  // between 0.25 and 0.36 and starts at about -134.5 and 16.4 degrees.
  std::size_t i = 0;
  while (i + 2 < kRows.size() && kRows[i + 1].x <= x) ++i;
  const Row& r0 = kRows[i];
  const Row& r1 = kRows[i + 1];
  const double t = (x - r0.x) / (r1.x - r0.x);
  double a = (r0.a + t * (r1.a - r0.a)) * kPi / 180.0;
  double b = (r0.b + t * (r1.b - r0.b)) * kPi / 180.0;
  for (int step = 0; step < 6; ++step) {
    // f2 is the numerator of the coherence in unison_share at m = 1 with e = x, so the root brings
    // that coherence to zero. f1 is, up to sign, its slope when b turns twice as fast as a.
    const double f1 = std::sin(a) + 2.0 * std::sin(b) + x * std::sin(b - a);
    const double f2 = std::cos(a) + std::cos(b) + x * std::cos(b - a);
    const double j11 = std::cos(a) - x * std::cos(b - a);
    const double j12 = 2.0 * std::cos(b) + x * std::cos(b - a);
    const double j21 = -std::sin(a) + x * std::sin(b - a);
    const double j22 = -std::sin(b) - x * std::sin(b - a);
    const double det = j11 * j22 - j12 * j21;
    // A nearly singular matrix would throw the angles far off, so the refinement stops with what
    // it has.
    if (std::abs(det) < 1e-9) break;
    a -= (j22 * f1 - j12 * f2) / det;
    b -= (-j21 * f1 + j11 * f2) / det;
  }
  return {0.0, a, b};
}

// Finds by bisection the factor m on the angles at which the coherence falls to `target`. It
// relies on the coherence sinking from 1 at m = 0. For two strings with a = pi / 2 and a target of
// 0.5 the answer is 2/3. A target that is not reached by m = 1 ends just below 1.
double unison_share(double a, double b, unsigned strings, double e, double target) {
  if (strings < 2 || target >= 1.0) return 0.0;
  const auto coherence = [&](double m) {
    if (strings == 2) return std::cos(a * m);
    return (std::cos(a * m) + std::cos(b * m) + e * std::cos((b - a) * m)) / (2.0 + e);
  };
  double lo = 0.0, hi = 1.0;
  for (int i = 0; i < 16; ++i) {
    const double mid = 0.5 * (lo + hi);
    (coherence(mid) > target ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Missing text, invalid UTF-8 or a count other than 35 gives the built-in table. Pieces that are
// not numbers are skipped rather than rejected, so it is the count of parsed numbers that decides.
// The row keys stay built in; the numbers fill the shares row by row.
MovementTable movement_from_text(std::optional<std::string_view> text) {
  if (!text || !utf8::valid(*text)) return kBuiltInMovement;
  std::vector<double> numbers;
  std::string_view rest = *text;
  while (true) {
    const auto comma = rest.find(',');
    if (const auto n = params::parse_number(params::trim(rest.substr(0, comma)))) numbers.push_back(*n);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (numbers.size() != 35) return kBuiltInMovement;
  MovementTable table = kBuiltInMovement;
  for (std::size_t r = 0; r < table.size(); ++r)
    for (std::size_t c = 0; c < 5; ++c) table[r].shares[c] = numbers[r * 5 + c];
  return table;
}

const MovementTable& movement_share() {
  // The environment is read on first use, so later changes to the variable have no effect in this
  // process.
  static const MovementTable table = [] {
    const char* env = std::getenv("ORVANE_MOVEMENT");
    return movement_from_text(env ? std::optional<std::string_view>(env) : std::nullopt);
  }();
  return table;
}

double movement_at(const MovementTable& table, double k, unsigned p) {
  std::size_t i = 0;
  while (i + 2 < table.size() && table[i + 1].key <= k) ++i;
  const MovementRow& lo = table[i];
  const MovementRow& hi = table[i + 1];
  // Partials 0 and 1 share the first column, and those from 5 upwards the last.
  const std::size_t col = p == 0 ? 0 : std::min<unsigned>(p, 5) - 1;
  // Keys outside the rows hold the end values. Key 45 is halfway between rows 39 and 51, so
  // partial 2 of the built-in table gives (0.8 + 1.0) / 2 = 0.9.
  const double frac = std::clamp((k - lo.key) / (hi.key - lo.key), 0.0, 1.0);
  return lo.shares[col] + frac * (hi.shares[col] - lo.shares[col]);
}

}  // namespace orvane_core::piano::model
