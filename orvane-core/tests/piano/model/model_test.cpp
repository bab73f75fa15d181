/*
 * Builds the piano model from parameter sets and checks what it derives: tuning, string stiffness,
 * unison detunes, hammer rules, dampers, soundboard, movement shares and kept results. The usual
 * path is that with() sets named parameters over the defaults, a model is built from them and an
 * engine seed, and its fields or per-key functions are compared with closed formulas or with a
 * second model. Keys are counted 0 to 87, and key 48 is the 440 Hz reference. Exact comparison is
 * used where repeatability is the rule, a tolerance where rounding may differ.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "piano/model/model.hpp"

namespace om = orvane_core::piano::model;
using orvane_core::Params;

namespace {
constexpr double kPi = std::numbers::pi;

// Starts from default parameters and sets each pair in turn. A rejected pair is reported by name
// but does not stop the test, because the ASSERT macros need a function that returns void.
Params with(std::initializer_list<std::pair<const char*, double>> values) {
  Params p;
  for (const auto& [name, v] : values) EXPECT_TRUE(p.set(name, v).has_value()) << name;
  return p;
}
// Positive when f is sharp of ref, 1200 for an octave. Both arguments must be above zero.
double cents(double f, double ref) { return 1200.0 * std::log2(f / ref); }
// Equal-tempered pitch of key k at 440 Hz tuning. Adding 21.0 first makes the sum a double, so low
// keys give negative exponents instead of wrapping as unsigned: k = 0 gives -48 / 12 = -4, which
// is 27.5 Hz.
double et(unsigned k) { return 440.0 * std::exp2((k + 21.0 - 69.0) / 12.0); }
}  // namespace

TEST(Model, SameParametersAndSeedGiveIdenticalModels) {
  const Params p = with({{"seed", 123456}, {"age", 0.7}, {"variation_seed", 99}, {"variation", 40}});
  Params curved = p;
  ASSERT_TRUE(curved.set_curve("hardness", {0.1, 0, 0, 0, 0, 0, 0, -0.2}).has_value());
  // A curve makes the model keep parameters for each key, so repeatability is checked with and
  // without one.
  for (const Params& q : {p, curved}) {
    const om::Model a(q, 48000, 7), b(q, 48000, 7);
    EXPECT_EQ(a.strands, b.strands);
    EXPECT_EQ(a.voice, b.voice);
    EXPECT_EQ(a.string_cents, b.string_cents);
    EXPECT_EQ(a.key_level, b.key_level);
    EXPECT_EQ(a.stretch_cents, b.stretch_cents);
    EXPECT_EQ(a.soundboard, b.soundboard);
    EXPECT_EQ(a.key_params, b.key_params);
  }
  const om::Model a(p, 48000, 7), other(p, 48000, 8);
  // Only the last constructor argument differs here, so the detunes and the soundboard must depend
  // on it.
  EXPECT_NE(a.string_cents, other.string_cents);
  EXPECT_NE(a.soundboard, other.soundboard);
  EXPECT_EQ(a.strands, other.strands);  // the tone seed is a parameter, not the engine seed
  EXPECT_TRUE(a.key_params.empty());
  EXPECT_EQ(om::Model(curved, 48000, 7).key_params.size(), 88u);
}

TEST(Model, WithoutToneSeedThereAreNoLinksAndNoTexture) {
  const om::Model m(Params{}, 48000, 1);
  EXPECT_EQ(m.strands.coupling, 0.0);
  EXPECT_EQ(m.strands.depth, 0.0);
  for (double t : m.strands.texture) EXPECT_EQ(t, 0.0);
  for (unsigned k = 0; k < 88; k += 5) EXPECT_TRUE(m.strands.links(k, m.fundamental(k), 0.5).empty());
  EXPECT_EQ(m.voice.amount(), 0.0);

  const om::Model seeded(with({{"seed", 31337}}), 48000, 1);
  EXPECT_GT(seeded.strands.coupling, 0.0);
  EXPECT_GT(seeded.voice.amount(), 0.0);
}

TEST(Model, FallbackStretchReachesItsEndPoints) {
  for (double stretch : {1.0, 0.4}) {
    for (double tuning : {440.0, 415.0}) {
      const om::Model m(with({{"tuning_model", 0}, {"stretch", stretch}, {"tuning", tuning}}), 48000, 1);
      EXPECT_TRUE(m.stretch_cents.empty());
      // At 440 the reference key must be exact; at 415 the result may round, hence the relative
      // tolerance below.
      if (tuning == 440.0) {
        EXPECT_EQ(m.fundamental(48), 440.0);
      }
      EXPECT_NEAR(m.fundamental(48), tuning, 1e-12 * tuning);
      const double scale = tuning / 440.0;
      // et() assumes 440 Hz, so it is scaled to the tuning first. The end points grow in
      // proportion to stretch: at 0.4 the top key is 14.28 cents sharp and the bottom key 7.76
      // cents flat.
      EXPECT_NEAR(cents(m.fundamental(87), et(87) * scale), 35.7 * stretch, 1e-9);
      EXPECT_NEAR(cents(m.fundamental(0), et(0) * scale), -19.4 * stretch, 1e-9);
    }
  }
}

TEST(Model, TuningModelTunesOctavesOnTheStringsOwnPartials) {
  const om::Model m(Params{}, 48000, 1);
  ASSERT_EQ(m.stretch_cents.size(), 88u);
  EXPECT_EQ(m.stretch_cents[48], 0.0);
  EXPECT_EQ(m.fundamental(48), 440.0);
  // The partial law the model states, as a tuner hears it.
  auto partial = [&](unsigned n, unsigned k) {
    return n * m.fundamental(k) * std::sqrt(1 + m.inharmonicity_of(k) * n * n);
  };
  // Middle octaves are set on 4:2 with 1.5 cents to spare, the top on 2:1 six
  // cents wide, the bass on 6:3; the smoothing moves them by a fraction of a cent.
  EXPECT_NEAR(cents(partial(2, 58), partial(4, 46)), 1.5, 0.5);
  // The upper key's partial is the first argument, so a positive result means an octave wider than
  // a beatless one at that pair of partials.
  EXPECT_NEAR(cents(partial(2, 70), partial(4, 58)), 0.0, 0.5);
  EXPECT_NEAR(cents(partial(1, 82), partial(2, 70)), 6.0, 0.8);
  EXPECT_NEAR(cents(partial(3, 32), partial(6, 20)), 0.5, 0.5);
  // A stretched piano: sharp at the top, flat at the bottom.
  EXPECT_GT(m.stretch_cents[87], 15.0);
  EXPECT_LT(m.stretch_cents[0], -10.0);
}

TEST(Model, StiffnessLiesInTheRangeMeasuredOnRealStrings) {
  // Measured piano strings: B of order 1e-4 from the bass to the middle,
  // rising to order 1e-2 in the top octave (Young 1952; Fletcher 1964).
  const om::Model m(Params{}, 48000, 1);
  for (unsigned k = 0; k <= 48; ++k) {
    EXPECT_GT(m.inharmonicity_of(k), 5e-5) << k;
    EXPECT_LT(m.inharmonicity_of(k), 1e-3) << k;
  }
  EXPECT_GT(m.inharmonicity_of(87), 5e-3);
  EXPECT_LT(m.inharmonicity_of(87), 5e-2);
  // 10^-4.06 is about 8.7e-5, inside the bounds above. From this key upward stiffness must rise at
  // each step; below it only the bounds are checked.
  EXPECT_DOUBLE_EQ(m.inharmonicity_of(24), std::pow(10.0, -4.06));
  for (unsigned k = 25; k < 88; ++k) EXPECT_GT(m.inharmonicity_of(k), m.inharmonicity_of(k - 1));
  // A small upright has stiffer bass strings.
  const om::Model small(with({{"size", 0.3}}), 48000, 1);
  EXPECT_GT(small.inharmonicity_of(5), 1.5 * m.inharmonicity_of(5));
  // In the treble size works the other way: the small piano's strings are less stiff.
  EXPECT_LT(small.inharmonicity_of(80), m.inharmonicity_of(80));
}

TEST(Model, UnisonStringsAndTheirDetunes) {
  const om::Model m(with({{"age", 0.5}}), 48000, 3);
  for (unsigned k = 0; k < 88; ++k) EXPECT_EQ(m.string_cents[k].size(), k < 8 ? 1u : k < 28 ? 2u : 3u) << k;

  const om::Model still(with({{"unison", 0}, {"age", 0}}), 48000, 3);
  for (const auto& key : still.string_cents)
    for (double c : key) EXPECT_EQ(c, 0.0);

  // Even keys shrink the random jitter to 15 % and keep the even spread.
  const om::Model loose(with({{"even_keys", 0}}), 48000, 3);
  // The same seed gives both models the same random draws, so their detunes can be compared string
  // by string.
  const om::Model even(with({{"even_keys", 1}}), 48000, 3);
  for (unsigned k = 0; k < 88; ++k) {
    const auto& a = loose.string_cents[k];
    const auto& b = even.string_cents[k];
    const std::size_t n = a.size();
    double width = 0;
    // Recovers the even spread W from the two models. With R the jitter's part of the outer
    // distance, the loose model has W + R and the even one W + 0.15 R, so even minus 0.15 times
    // loose leaves 0.85 W. For W = 1 and R = 0.4: 1.06 - 0.15 * 1.4 = 0.85, and dividing by 0.85
    // gives 1.
    if (n > 1) width = (b[n - 1] - b[0] - 0.15 * (a[n - 1] - a[0])) / 0.85;
    for (std::size_t j = 0; j < n; ++j) {
      // Strings sit evenly from -W/2 to +W/2, three of them at -W/2, 0 and +W/2. A lone string has
      // no spread, and the test on n also avoids dividing by zero.
      const double spread = n > 1 ? (double(j) / static_cast<double>(n - 1) - 0.5) * width : 0.0;
      // The difference between the outer strings holds by the choice of width. What is really
      // tested is their sum, the middle string of three and the lone string's detune.
      EXPECT_NEAR(b[j] - spread, 0.15 * (a[j] - spread), 1e-9) << k << " " << j;
    }
  }
}

TEST(Model, KeyLevelNormalisesRuleEnergyAndTiltsTheTreble) {
  const om::Model m(with({{"hardness", 0.7}}), 48000, 1);
  for (unsigned k = 0; k < 88; ++k) {
    const double energy = m.rule_energy(k, m.hammer(k, 0.75, false));
    const double db = 20 * std::log10(m.key_level[k] * std::sqrt(energy));
    // Level times root energy is flat up to key 58, then falls linearly to -13 dB at key 87; key
    // 72 lies at -13 * 14 / 29, about -6.3 dB. The condition also keeps the unsigned k - 58 from
    // wrapping.
    EXPECT_NEAR(db, k <= 58 ? 0.0 : -13.0 * (k - 58) / 29.0, 1e-9) << k;
  }
}

TEST(Model, DampersAndDecayRates) {
  struct Case {
    double top_dampers, scale;
    double low, top;  // expected strength at keys 10 and 80
  };
  // With damper at 0.8, a damper_scale of 1 lowers the strength to 0.64 and 0 leaves it at 0.8.
  // Keys 68 and up have none unless top_dampers is on.
  for (const Case& c : {Case{0, 1, 0.64, 0.0}, Case{1, 1, 0.64, 0.64}, Case{0, 0, 0.8, 0.0}}) {
    const Params p = with({{"damper", 0.8}, {"top_dampers", c.top_dampers}, {"damper_scale", c.scale}});
    EXPECT_DOUBLE_EQ(om::damper_strength(p, 10), c.low);
    EXPECT_DOUBLE_EQ(om::damper_strength(p, 67), c.low);
    for (unsigned k = 68; k < 88; ++k) EXPECT_DOUBLE_EQ(om::damper_strength(p, k), c.top);
    const om::Model m(p, 48000, 1);
    // The second rate is what the damper adds, so it must be exactly zero when the strength is
    // zero and not merely small.
    EXPECT_EQ(m.sustain_rates(80, 2000).second == 0.0, c.top == 0.0);
    EXPECT_GT(m.sustain_rates(10, 200).second, 0.0);
  }
  // Undamped, a low partial dies at the register's ring time: 40 s at key 24
  // for sustain 1 (60 dB).
  const om::Model m(with({{"sustain", 1.0}}), 48000, 1);
  // 6.9078 is ln 1000, the 60 dB fall in amplitude, so 40 s means a rate of about 0.173 per
  // second. Asking at 1 Hz keeps the part that grows with frequency below the tolerance.
  EXPECT_NEAR(m.sustain_rates(24, 1.0).first, 6.9078 / 40, 1e-6);
  EXPECT_GT(m.sustain_rates(24, 3000).first, m.sustain_rates(24, 300).first);
}

TEST(Model, HammerRules) {
  const om::Model flat(with({{"velocity_brightness", 0}}), 48000, 1);
  const om::Model bright(with({{"velocity_brightness", 1}}), 48000, 1);
  for (unsigned k : {0u, 40u, 87u}) {
    // With velocity_brightness at 0 the blow must have no influence at all, hence exact equality.
    const auto soft = flat.hammer_of(k, 0.2, false, 0.5), hard = flat.hammer_of(k, 1.0, false, 0.5);
    EXPECT_EQ(soft.corner, hard.corner);
    EXPECT_EQ(soft.exponent, hard.exponent);
    EXPECT_LT(bright.hammer_of(k, 0.2, false, 0.5).corner, bright.hammer_of(k, 1.0, false, 0.5).corner);
    EXPECT_GT(bright.hammer_of(k, 0.2, false, 0.5).exponent, bright.hammer_of(k, 1.0, false, 0.5).exponent);
    // The soft pedal lowers the corner (never below its floor) and steepens the slope.
    const auto una = bright.hammer_of(k, 0.8, true, 0.5), plain = bright.hammer_of(k, 0.8, false, 0.5);
    // Not strictly less, because the floor can hold the soft-pedal corner up at the plain one.
    EXPECT_LE(una.corner, plain.corner);
    EXPECT_GE(una.corner, 1.6 * bright.fundamental(k));
    EXPECT_NEAR(una.exponent - plain.exponent, 0.5, 1e-12);
    EXPECT_EQ(una.key, k);
  }
}

TEST(Model, UnisonPhases) {
  EXPECT_EQ(om::unison_start(2, 0.3), (std::array<double, 3>{0, kPi / 2, 0}));
  EXPECT_EQ(om::unison_start(1, 0.3), (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(om::unison_start(3, 0.01), om::unison_start(3, 0.05));
  // Starts at 0.05, since smaller values get the phases of 0.05 and would not satisfy the
  // equations for their own x. Values above 1 count as 1.
  for (double x : {0.05, 0.08, 0.2, 0.3, 0.42, 0.6, 0.85, 1.0, 3.0}) {
    const auto [z, a, b] = om::unison_start(3, x);
    const double xs = std::min(x, 1.0);
    EXPECT_EQ(z, 0.0);
    // The two phases must solve this and the next equation together. At x = 1 the solution is a =
    // -120 degrees, b = 0: the sines give -0.866 + 0 + 0.866 and the cosines -0.5 + 1 - 0.5.
    EXPECT_NEAR(std::sin(a) + 2 * std::sin(b) + xs * std::sin(b - a), 0.0, 1e-9) << x;
    EXPECT_NEAR(std::cos(a) + std::cos(b) + xs * std::cos(b - a), 0.0, 1e-9) << x;
  }
  const auto top = om::unison_start(3, 1.0);
  EXPECT_NEAR(top[1], -2 * kPi / 3, 1e-12);
  EXPECT_NEAR(top[2], 0.0, 1e-12);

  EXPECT_EQ(om::unison_share(1, 2, 1, 1, 0.5), 0.0);
  EXPECT_EQ(om::unison_share(1, 2, 3, 1, 1.0), 0.0);
  // Two strings: the coherence cos(a m) reaches the target at acos(target) / a.
  for (double target : {0.9, 0.5, 0.1}) {
    const double a = 2.5;
    // For target 0.5 this is 1.0472 / 2.5, about 0.419. The tolerance of 2^-16 is the precision
    // asked of the result.
    EXPECT_NEAR(om::unison_share(a, 0, 2, 0, target), std::acos(target) / a, 1.0 / 65536);
  }
}

TEST(Model, CharacterAndShare) {
  const om::Character none = om::Character::of(77, 0.0);
  EXPECT_EQ(none, (om::Character{0, 0, 0, 0, 1, 1}));
  const om::Character full = om::Character::of(77, 100.0);
  // An amount of 100 must still land in this range, so oversized amounts cannot push the values
  // further.
  for (double v : {full.range, full.spread, full.depth, full.texture}) {
    EXPECT_GE(v, 1.2);
    EXPECT_LE(v, 2.0);
  }
  // Without a seed the character setting has no effect. With one, 80 already gives the full share.
  EXPECT_EQ(om::character_share(with({{"character", 80}})), (std::pair<std::uint64_t, double>{0, 0.0}));
  EXPECT_EQ(om::character_share(with({{"seed", 5}, {"character", 80}})), (std::pair<std::uint64_t, double>{5, 1.0}));
  EXPECT_DOUBLE_EQ(om::character_share(with({{"seed", 5}, {"character", 37.5}})).second, 0.625);
}

TEST(Model, SoundboardModesAndResponse) {
  const om::Model m(with({{"size", 0.5}}), 48000, 9);
  const auto& modes = m.soundboard.modes;
  // ASSERT, because front() and back() below are undefined on an empty list.
  ASSERT_GT(modes.size(), 50u);
  EXPECT_DOUBLE_EQ(modes.front().freq, 70.0);
  for (std::size_t i = 1; i < modes.size(); ++i) EXPECT_GT(modes[i].freq, modes[i - 1].freq);
  EXPECT_LT(modes.back().freq, 6000.0);
  const auto& r = m.soundboard.response;
  ASSERT_EQ(r.size(), 1200u);
  // Response points store the base-2 logarithm of the frequency, which exp2 undoes.
  EXPECT_DOUBLE_EQ(std::exp2(r.front().first), 25.0);
  EXPECT_NEAR(std::exp2(r.back().first), 20000.0, 1e-8);
  // Relative to its local geometric mean: the log magnitude averages to 0
  // over any full window.
  double log_sum = 0;
  for (std::size_t i = 560; i <= 640; ++i) log_sum += std::log(r[i].second);
  EXPECT_LT(std::abs(log_sum / 81), 0.3);
}

TEST(Model, MovementSharesFromText) {
  std::string n35, n34, n36;
  for (int i = 1; i <= 36; ++i) {
    // Number i is i / 2, so a value shows its place in the text: the first is 0.5 and the 35th is
    // 17.5.
    const std::string v = std::to_string(i * 0.5);
    if (i <= 34) n34 += (i > 1 ? "," : "") + v;
    if (i <= 35) n35 += (i > 1 ? ", " : "") + v;
    n36 += (i > 1 ? "," : "") + v;
  }
  const om::MovementTable built_in = om::movement_from_text(std::nullopt);
  EXPECT_EQ(built_in[3].key, 39.0);
  EXPECT_EQ(built_in[3].shares[3], 1.4);
  struct Case {
    std::string text;
    bool replaced;
  };
  // A text replaces the table only if exactly 35 numbers can be read from it, five shares for each
  // of seven rows. Otherwise the built-in table is kept whole.
  const Case cases[] = {
      {n35, true},
      {n34, false},
      {n36, false},
      {n34 + ",x", false},  // 35 pieces, one unreadable: 34 numbers
      {n35 + ",", true},    // a trailing comma's empty piece is skipped
      {n35 + ",oops", true},
      {"", false},
      {n34 + ",\xff", false},                      // not valid text
      {n34 + ",\xc2\xa0 17.5\xe3\x80\x80", true},  // no-break and ideographic spaces are white space too
  };
  for (const Case& c : cases) {
    const om::MovementTable t = om::movement_from_text(c.text);
    // The text supplies shares only; the row keys stay the built-in ones in either case.
    for (std::size_t r = 0; r < 7; ++r) EXPECT_EQ(t[r].key, built_in[r].key);
    if (c.replaced) {
      EXPECT_EQ(t[0].shares[0], 0.5) << c.text;
      // Row 6, share 4 is index 6 * 5 + 4 = 34, the last of the 35 numbers.
      EXPECT_EQ(t[6].shares[4], 17.5) << c.text;
    } else {
      EXPECT_EQ(t, built_in) << c.text;
    }
  }
  EXPECT_EQ(om::movement_at(built_in, 33, 4), 1.2);  // halfway between keys 27 and 39
  EXPECT_EQ(om::movement_at(built_in, 0, 0), 0.6);
  // A share index beyond the five columns reads as 1.
  EXPECT_EQ(om::movement_at(built_in, 80, 9), 1.0);
  EXPECT_NEAR(om::movement_at(built_in, 45, 1), 0.525, 1e-15);
}

TEST(Model, StrikeMemoKeepsTheFirstInsertion) {
  const om::Model m(Params{}, 48000, 1);
  const om::StrikeKey key{40, 100, false, 24};
  EXPECT_EQ(m.remembered_strike(key), nullptr);
  auto first = std::make_shared<const om::StrikeResult>(om::StrikeResult{{1.0, 0.5}});
  auto second = std::make_shared<const om::StrikeResult>(om::StrikeResult{{2.0, 0.5}});
  // Returns the stored pointer, not necessarily the one passed in. A caller that comes second must
  // go on with the returned result, so that all share one.
  EXPECT_EQ(m.remember_strike(key, first), first);
  EXPECT_EQ(m.remember_strike(key, second), first);
  EXPECT_EQ(m.remembered_strike(key), first);
  // The flag is part of the key, so the same blow with the other pedal state is a separate entry.
  EXPECT_EQ(m.remembered_strike({40, 100, true, 24}), nullptr);
  EXPECT_EQ(m.strike_memo_size(), 1u);
}

// The excitation written out in full, its powers taken afresh, against the
// model's, which keeps two of them per key and partial number: the same bits
// inside the kept range (partials 1 to 200), beyond it and at another strike
// point.
TEST(Model, ExcitationEqualsItsFormulaInsideAndBeyondTheKeptPartials) {
  for (const double beta : {0.12, 0.0625}) {
    const om::Model m(with({{"strike_position", beta}}), 48000, 1);
    for (const unsigned key : {0U, 39U, 87U}) {
      for (const bool soft : {false, true}) {
        const om::Hammer h = m.hammer(key, 0.6, soft);
        // 199, 200 and 201 straddle the end of the kept range. Partials 25 and 200 at 0.12, and
        // 320 at 0.0625, make n * beta a whole number, where the sine vanishes and the 0.02 floor
        // takes over.
        for (const unsigned n : {1U, 2U, 7U, 25U, 199U, 200U, 201U, 320U}) {
          const double f = 55.0 * n;
          const double c = static_cast<double>(key) / 87.0;
          const double nd = n;
          const double shape =
              std::pow(std::max(std::abs(std::sin(std::numbers::pi * nd * beta)), 0.02), 1.0 - 0.7 * c * c);
          const double low_pass = 1.0 / (1.0 + std::pow(f / h.corner, h.exponent));
          const double high_pass = 1.0 / (1.0 + (70.0 / f) * (70.0 / f));
          // The order of the factors matters: each product rounds, so another order could change
          // the last bit.
          const double expected = low_pass * std::pow(nd, -0.5) * shape * high_pass;
          const double got = m.excitation(n, f, h);
          // Comparing bit patterns is stricter than comparing doubles, for it also tells 0 from
          // -0.
          EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(expected))
              << "beta " << beta << " key " << key << " n " << n;
        }
      }
    }
  }
}

// The kept medium-blow energies are the rule energies of those blows, to the
// bit, asked first or again, soft or not, at the key's own hardness or 0.55.
TEST(Model, MediumRuleEnergiesAreTheEnergiesOfTheirBlows) {
  // A hardness of 0.8 differs from the fixed 0.55, so the two kinds of request concern different
  // hammers.
  const om::Model m(with({{"hardness", 0.8}}), 48000, 1);
  for (const unsigned key : {0U, 40U, 87U})
    for (const bool soft : {false, true})
      for (const bool own : {true, false})
        for (int ask = 0; ask < 2; ++ask) {
          const double hardness = own ? m.key_params_of(key).get("hardness") : 0.55;
          // Worked out directly on both asks, so the second one shows that a repeated request
          // still returns the same bits.
          const double expected = m.rule_energy(key, m.hammer_of(key, 0.75, soft, hardness));
          EXPECT_EQ(std::bit_cast<std::uint64_t>(m.medium_rule_energy(key, soft, own)),
                    std::bit_cast<std::uint64_t>(expected))
              << key << " " << soft << " " << own;
        }
}
