#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "piano/model/model.hpp"
#include "piano/note/model_note_helpers.hpp"
#include "piano/note/note_build.hpp"

namespace nb = orvane_core::piano::model::note_build;

namespace {

std::size_t count_source(const om::NoteSpec& n, std::uint8_t source) {
  return static_cast<std::size_t>(std::count(n.sources.begin(), n.sources.end(), source));
}

// The energy-match gain of a note, from the stages Model::note runs.
double match_gain(const om::Model& m, std::uint8_t note, std::uint8_t velocity, bool soft, const om::NoteOptions& o) {
  nb::Setup s = nb::set_up(m, note, velocity, soft, o, 1);
  const auto measured = nb::measure(m, s);
  om::NoteSpec out;
  std::vector<nb::StringZero> zero;
  return nb::string_partials(m, s, measured, o, out, zero);
}

}  // namespace

TEST(NoteVelocity, CurveMapsAsTheKeyboardExpects) {
  struct Case {
    double c;
    int in, out;
  };
  for (const Case& t : {Case{-1, 64, 32}, Case{1, 64, 90}, Case{1, 1, 11}, Case{-0.6, 64, 45}, Case{0, 64, 64},
                        Case{0, 1, 1}, Case{-1, 1, 1}, Case{0.3, 127, 127}, Case{-1, 127, 127}})
    EXPECT_EQ(nb::curved_velocity(t.c, static_cast<std::uint8_t>(t.in)), t.out) << t.c << " " << t.in;
  for (double c = -1.0; c <= 1.0; c += 0.05) {
    int last = 0;
    for (int v = 1; v <= 127; ++v) {
      const int got = nb::curved_velocity(c, static_cast<std::uint8_t>(v));
      EXPECT_GE(got, std::max(last, 1));
      EXPECT_LE(got, 127);
      last = got;
    }
  }
}

TEST(Note, TableOfQualitiesKeysVelocitiesAndPedal) {
  const om::Model plain(Params{}, 48000, 11);
  const om::Model no_phantom(with({{"phantom", 0}}), 48000, 11);
  const om::Model seeded(with({{"seed", 4242}}), 44100, 5);
  const om::Model ringing(with({{"bell", 2}, {"strike", 4}, {"prompt_model", 0}}), 48000, 5);
  std::size_t phantoms_seen = 0;
  double largest_match = 0.0;
  for (const om::NoteOptions& o : {kDraft, kRegular, kFinal}) {
    for (int note : {21, 30, 64, 80, 81, 108}) {
      for (int velocity : {1, 64, 127}) {
        for (bool soft : {false, true}) {
          SCOPED_TRACE(testing::Message() << "max " << o.max_partials << " refined " << int(o.refined) << " note "
                                          << note << " velocity " << velocity << " soft " << soft);
          const auto n8 = static_cast<std::uint8_t>(note);
          const auto v8 = static_cast<std::uint8_t>(velocity);
          for (const om::Model* m : {&plain, &seeded, &ringing}) {
            const om::NoteSpec n = m->note(n8, v8, soft, o, 99);
            ASSERT_EQ(n.strands.size(), n.partials.size());
            ASSERT_EQ(n.sources.size(), n.partials.size());
            ASSERT_FALSE(n.partials.empty());
            for (std::size_t i = 0; i < n.partials.size(); ++i) {
              const auto& p = n.partials[i];
              ASSERT_TRUE(std::isfinite(p.freq) && std::isfinite(p.amp) && std::isfinite(p.decay) &&
                          std::isfinite(p.phase));
              EXPECT_GE(p.decay, 0.0);
              EXPECT_GE(p.amp, 0.0);
              if (n.damper == 0.0) {
                EXPECT_EQ(p.damping, 0.0);
              }
              if (!o.refined) {
                EXPECT_EQ(n.sources[i] % 2 == 0, n.sources[i] == 0);
              }
              if (n.sources[i] == 0) {
                EXPECT_EQ(n.strands[i], 255);
              }
            }
            EXPECT_LE(n.noise_hz, 9000.0);
            const double match = match_gain(*m, n8, v8, soft, o);
            EXPECT_GE(match, 0.6);
            EXPECT_LE(match, 2.5);
            largest_match = std::max(largest_match, match);
          }

          // Phantom partials: the extra source-0 partials that `phantom` adds.
          const om::NoteSpec with_p = plain.note(n8, v8, soft, o, 99);
          const om::NoteSpec without = no_phantom.note(n8, v8, soft, o, 99);
          const std::size_t phantoms = count_source(with_p, 0) - count_source(without, 0);
          if (!o.refined || note >= 81) {
            EXPECT_EQ(phantoms, 0u);
          }
          phantoms_seen += phantoms;

          // String 0's partials sit on the stiff-string series, moved by the
          // string's detune (no tone seed: no strand shifts).
          const unsigned k = static_cast<unsigned>(note - 21);
          const double f0 = plain.fundamental(k), B = plain.inharmonicity_of(k);
          const double detune = std::exp2(plain.string_cents[k][0] / 1200.0);
          // (Draft's lowest partials keep their two stages as two partials
          // of one frequency and strand.)
          unsigned n = 0;
          double last = 0.0;
          for (std::size_t i = 0; i < with_p.partials.size(); ++i) {
            if (with_p.sources[i] != 1) continue;
            const double f = with_p.partials[i].freq;
            if (f == last && !o.refined && n <= 3) {
              EXPECT_EQ(with_p.strands[i], n - 1);
              continue;
            }
            last = f;
            do ++n;
            while (n <= o.max_partials && std::abs(n * f0 * std::sqrt(1 + B * n * n) * detune - f) > 1e-9 * f);
            ASSERT_LE(n, o.max_partials) << "a string-0 partial off the series at " << f << " Hz";
            EXPECT_EQ(with_p.strands[i], n <= 20 ? n - 1 : 255);
          }
        }
      }
    }
  }
  EXPECT_GT(phantoms_seen, 0u);
  EXPECT_EQ(largest_match, 2.5);  // the bound is reached, not just respected
}

// What an engine keeps for one note's partials (the strings a pedal press
// works out for a sounding voice) is sized from the options' bound: no key
// at any of these velocities holds more, the loudest Final notes hold more
// than the 512 it once kept, and the bound is not far above what they hold.
TEST(Note, NoNoteHoldsMorePartialsThanItsOptionsBound) {
  const om::Model plain(Params{}, 48000, 11);
  const om::Model loud(with({{"phantom", 0.6}, {"transient", 1.0}, {"hardness", 1.0}, {"ping", 2.0}}), 48000, 11);
  for (const om::NoteOptions& o : {kDraft, kRegular, kFinal}) {
    std::size_t most = 0;
    for (const om::Model* m : {&plain, &loud})
      for (int note = 21; note <= 108; ++note)
        for (int velocity : {40, 127})
          for (bool soft : {false, true}) {
            const om::NoteSpec n =
                m->note(static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity), soft, o, 7);
            EXPECT_LE(n.partials.size(), om::most_partials(o)) << "note " << note << " velocity " << velocity;
            most = std::max(most, n.partials.size());
          }
    SCOPED_TRACE(testing::Message() << "max " << o.max_partials << " refined " << int(o.refined));
    EXPECT_GT(most * 3, om::most_partials(o)) << most;
    if (o.max_partials == kFinal.max_partials) {
      EXPECT_GT(most, 512u);
    }
  }
}

// The per-note quantities of note A4 (key 48) at the defaults, worked out by
// hand from the register tables.
TEST(Note, SetUpOfA4AtTheDefaults) {
  const om::Model m(Params{}, 48000, 1);
  nb::Setup s = nb::set_up(m, 69, 127, false, kFinal, 1);
  EXPECT_EQ(s.v, 127);
  EXPECT_NEAR(s.R, 1.0, 1e-15);  // the ring tables' 1/0.45 against the default sustain 0.45
  EXPECT_NEAR(s.sigma0, 6.9078 / 20.0, 1e-12);
  EXPECT_NEAR(s.b2, (0.5 + 3.0 / 27.0 * 0.5) * 4.5e-7, 1e-18);
  EXPECT_EQ(s.F_c, 4500.0);
  EXPECT_NEAR(s.pr, 1.0 + 1.8 * 0.585 * 4.0, 1e-12);  // e = 1, u = 0: the decay register's B side
  EXPECT_EQ(s.ro, 0.5);
  EXPECT_NEAR(s.A_aft, std::pow(10.0, (-21.99 - 0.23) / 20.0), 1e-12);
  EXPECT_NEAR(s.psi, 0.8, 1e-15);
  EXPECT_EQ(s.n_s, 3u);
  EXPECT_EQ(s.f_max, 20000.0);
  EXPECT_NEAR(s.T_c, 0.75 * std::exp2(-1.5) * 0.004, 1e-18);
  EXPECT_EQ(s.w_h, 1.0);
  EXPECT_NEAR(s.h(1000.0), s.b2 * 1e6 / (1.0 + 1.0 / 20.25), 1e-15);
  EXPECT_EQ(nb::set_up(m, 69, 127, false, kDraft, 1).n_s, 2u);
  EXPECT_EQ(nb::set_up(m, 28, 127, false, kFinal, 1).n_s, 1u);  // key 7 has one string
  // Modes run while n <= max_partials and below 0.45 x rate.
  EXPECT_EQ(nb::set_up(m, 69, 127, false, kDraft, 1).modes.size(), 24u);
  const auto top = nb::set_up(m, 108, 127, false, kFinal, 1);
  ASSERT_FALSE(top.modes.empty());
  EXPECT_LE(top.modes.back().f, 20000.0);
  EXPECT_GT(top.mode_freq(static_cast<unsigned>(top.modes.size() + 1)), 20000.0);

  // Below half tone match the measured tables neither lengthen the ring nor
  // voice the note.
  const om::Model loose(with({{"tone_match", 0.4}}), 48000, 1);
  const nb::Setup l = nb::set_up(loose, 69, 127, false, kFinal, 1);
  EXPECT_EQ(l.R, 0.45);
  EXPECT_FALSE(l.voiced);
  EXPECT_EQ(l.bell, 0.0);
  EXPECT_EQ(l.e_s, 0.0);
  EXPECT_TRUE(s.voiced);
  EXPECT_GT(s.e_s, 0.0);
}

// Without the measured tables, the hammer model, prompt ratio and soundboard
// irregularity, a string partial is the model's own rule: the rule
// excitation at the note level, split over the strings, decaying and damped
// at the model's sustain rates.
TEST(Note, RuleNotesFollowTheModelsSustainRule) {
  const om::Model m(with({{"tone_match", 0}, {"hammer_model", 0}, {"irregularity", 0}}), 48000, 4);
  for (int note : {24, 45, 70}) {
    for (int velocity : {30, 100}) {
      for (const om::NoteOptions& o : {kDraft, kRegular}) {
        SCOPED_TRACE(testing::Message() << "note " << note << " velocity " << velocity << " refined "
                                        << int(o.refined));
        const unsigned k = static_cast<unsigned>(note - 21);
        const om::NoteSpec n =
            m.note(static_cast<std::uint8_t>(note), static_cast<std::uint8_t>(velocity), false, o, 3);
        const double vel = std::round(127 * std::pow(velocity / 127.0, std::exp2(0.6))) / 127.0;
        const double level = std::pow(10.0, 25.0 * (std::pow(vel, 0.8) - 1.0) / 20.0) * m.key_level[k];
        const om::Hammer h = m.hammer(k, vel, false);
        const double strings = std::min<unsigned>(o.max_strings, om::strings_of(k));
        const double f0 = m.fundamental(k), B = m.inharmonicity_of(k);
        const double detune = std::exp2(m.string_cents[k][0] / 1200.0);
        const auto series = [&](unsigned c) { return c * f0 * std::sqrt(1 + B * c * c); };
        std::size_t checked = 0;
        for (std::size_t i = 0; i < n.partials.size(); ++i) {
          if (n.sources[i] != 1) continue;
          const auto& q = n.partials[i];
          unsigned c = 1;
          while (c < o.max_partials &&
                 std::abs(series(c + 1) * detune - q.freq) < std::abs(series(c) * detune - q.freq))
            ++c;
          const auto [undamped, damped] = m.sustain_rates(k, q.freq);
          EXPECT_NEAR(q.amp, m.excitation(c, series(c), h) * level / std::sqrt(strings), 1e-12 * q.amp);
          EXPECT_NEAR(q.damping, damped, 1e-12 * damped);
          EXPECT_GT(q.decay, undamped);  // the prompt ratio quickens the early fall
          if (o.refined) {
            // The second polarisation carries the after-sound at the late rate.
            ASSERT_EQ(n.sources[i + 1], 2);
            EXPECT_NEAR(n.partials[i + 1].decay, undamped, 1e-12 * undamped);
          }
          ++checked;
        }
        EXPECT_GT(checked, 5u);
      }
    }
  }
}

TEST(Note, AttackPiecesAndEdges) {
  const om::Model m(with({{"top_dampers", 0}, {"width", 0.8}}), 48000, 3);
  const om::NoteSpec low = m.note(21, 90, false, kFinal, 1);
  const om::NoteSpec high = m.note(108, 90, false, kFinal, 1);
  EXPECT_DOUBLE_EQ(low.pan, -0.4);
  EXPECT_DOUBLE_EQ(high.pan, 0.4);
  // Keys from note 89 up have no damper here.
  EXPECT_EQ(high.damper, 0.0);
  for (const auto& p : high.partials) EXPECT_EQ(p.damping, 0.0);
  EXPECT_GT(low.damper, 0.0);
  // Bloom only above note 60; the residual only above key index 40.
  EXPECT_EQ(m.note(60, 90, false, kDraft, 1).bloom, 0.0);
  EXPECT_GT(m.note(61, 90, false, kDraft, 1).bloom, 0.0);
  EXPECT_FALSE(m.note(61, 90, false, kDraft, 1).residual_left);
  const om::NoteSpec mid = m.note(72, 90, false, kDraft, 1);
  ASSERT_TRUE(mid.residual_left && mid.residual_right);
  EXPECT_EQ(mid.residual_left->size(), 19200u);
  EXPECT_EQ(mid.residual_left->back(), 0.0f);

  const om::Model mono(with({{"stereo_spread", 0}}), 48000, 3);
  const om::NoteSpec one = mono.note(72, 90, false, kDraft, 1);
  EXPECT_TRUE(one.residual_left && !one.residual_right);
  const om::Model dry(with({{"residual", 0}}), 48000, 3);
  const om::NoteSpec none = dry.note(72, 90, false, kDraft, 1);
  EXPECT_FALSE(none.residual_left || none.residual_right);
  // Without a residual the strike noise keeps its whole level.
  ASSERT_TRUE(none.noise && mid.noise);
  EXPECT_GT(*none.noise, *mid.noise);

  // No strings: no string partials, but transients and the attack stay.
  const om::NoteSpec bare = m.note(50, 100, false, om::NoteOptions{24, 0, 1}, 1);
  EXPECT_FALSE(bare.partials.empty());
  EXPECT_EQ(count_source(bare, 0), bare.partials.size());
  EXPECT_EQ(bare.strands.size(), bare.partials.size());
  for (const auto& p : bare.partials) EXPECT_EQ(p.damping, 0.0);  // transients only: never damped
  EXPECT_GT(bare.knock_amp, 0.0);
  const om::Model no_transient(with({{"transient", 0}}), 48000, 3);
  EXPECT_TRUE(no_transient.note(50, 100, false, om::NoteOptions{24, 0, 1}, 1).partials.empty());
}

// A note built without its attack residual is the whole note less the
// residual, bit for bit: the level law builds its notes so and reads the
// rest. Keys on both sides of where the residual starts, soft and not.
TEST(Note, LeavingOutTheResidualChangesNothingElse) {
  const om::Model m(Params{}, 48000, 5);
  om::NoteOptions bare = kFinal;
  bare.residual = 0;
  struct Case {
    std::uint8_t note, velocity;
    bool soft;
    std::uint64_t seed;
  };
  for (const Case c : {Case{21, 20, false, 1}, Case{60, 70, false, 2}, Case{72, 120, false, 0x1E7E1},
                       Case{72, 45, true, 3}, Case{100, 95, false, 4}, Case{108, 127, true, 5}}) {
    SCOPED_TRACE(int{c.note});
    om::NoteSpec whole = m.note(c.note, c.velocity, c.soft, kFinal, c.seed);
    const om::NoteSpec law = m.note(c.note, c.velocity, c.soft, bare, c.seed);
    EXPECT_EQ(whole.residual_left.has_value(), c.note >= 62);
    EXPECT_FALSE(law.residual_left || law.residual_right);
    whole.residual_left.reset();
    whole.residual_right.reset();
    EXPECT_EQ(law, whole);
  }
}

TEST(Note, StrikeMemo) {
  const om::Model m(Params{}, 48000, 2);
  EXPECT_EQ(m.strike_memo_size(), 0u);
  const om::NoteSpec a = m.note(60, 80, false, kDraft, 1);
  EXPECT_EQ(m.strike_memo_size(), 1u);
  EXPECT_EQ(m.note(60, 80, false, kDraft, 1), a);  // from the memo, the same note
  m.note(60, 80, false, kFinal, 1);
  m.note(60, 80, true, kDraft, 1);
  EXPECT_EQ(m.strike_memo_size(), 3u);
  // The strike sees the key's own strings, whatever the engine sounds.
  m.note(60, 80, false, om::NoteOptions{24, 1, 1}, 1);
  EXPECT_EQ(m.strike_memo_size(), 3u);

  const om::Model rules(with({{"hammer_model", 0}}), 48000, 2);
  rules.note(60, 80, false, kDraft, 1);
  EXPECT_EQ(rules.strike_memo_size(), 0u);
}
