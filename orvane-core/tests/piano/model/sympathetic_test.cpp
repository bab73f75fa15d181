/*
 * Checks how undamped and damped strings answer a played note. A table built from the model lists
 * the partials of all 88 keys; excite() and wash() turn a note's partials into groups of decaying
 * partials, while drives() folds inputs that ring() then matches to strings. All tests share one
 * model and one table, built on first use and only read afterwards. Answers come in pairs, a ring
 * and its negative build-up partner, or as rings with two components, and their number is capped
 * to the strongest.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "piano/model/model.hpp"
#include "piano/model/sympathetic.hpp"

namespace om = orvane_core::piano::model;
namespace sy = orvane_core::piano::sympathetic;

namespace {
// Built on the first call and kept for the whole run. Because table() calls this function, the
// model exists before the table, whichever test runs first.
const om::Model& model() {
  static const om::Model m(orvane_core::Params{}, 48000, 5);
  return m;
}
const sy::StringTable& table() {
  static const sy::StringTable t(model());
  return t;
}
// The entry of `key` nearest to f.
const sy::Entry& entry_of(unsigned key, unsigned n) {
  // Gathers the key's entries, sorts them by frequency and returns the n-th lowest, counted from
  // 1. An n of 0 or past the last partial makes at() throw instead of reading outside the list.
  std::vector<const sy::Entry*> mine;
  for (const auto& e : table().entries())
    if (e.key == key) mine.push_back(&e);
  std::sort(mine.begin(), mine.end(), [](auto* a, auto* b) { return a->freq < b->freq; });
  return *mine.at(n - 1);
}
// Amplitude given to the string partial at exactly `freq`, 0 if none.
double amp_at(const std::vector<orvane_core::Partial>& list, double freq) {
  // Negative amplitudes are skipped because each ring has a build-up partner of opposite sign at
  // the same frequency; adding both would always give 0. Frequencies must match to the bit.
  double a = 0;
  for (const auto& p : list)
    if (p.freq == freq && p.amp > 0) a += p.amp;
  return a;
}
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(StringTable, HoldsEveryStringPartialUpTo8kHz) {
  const auto& entries = table().entries();
  std::map<unsigned, std::vector<double>> by_key;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) {
      EXPECT_LE(entries[i - 1].freq, entries[i].freq);
    }
    EXPECT_LE(entries[i].freq, 8000.0);
    // 6.9078 / 0.9 is about 7.7 per second, so a damped string falls by 60 dB in 0.9 s at the
    // latest.
    EXPECT_GE(entries[i].damped, 6.9078 / 0.9 - 1e-12);
    by_key[entries[i].key].push_back(entries[i].freq);
  }
  ASSERT_EQ(by_key.size(), 88u);
  for (auto& [key, freqs] : by_key) {
    EXPECT_LE(freqs.size(), 24u);
    std::sort(freqs.begin(), freqs.end());
    const double f0 = model().fundamental(key), b = model().inharmonicity_of(key);
    // Partial n of a stiff string: n f0 sqrt(1 + B n^2).
    for (std::size_t i = 0; i < freqs.size(); ++i) {
      const double n = static_cast<double>(i) + 1.0;
      // Position i must hold partial i + 1, so a partial missing in the middle would shift the
      // rest and fail here.
      EXPECT_DOUBLE_EQ(freqs[i], n * f0 * std::sqrt(1 + b * n * n));
    }
    // The second partial would already lie above 8 kHz.
    if (f0 > 4000) {
      EXPECT_EQ(freqs.size(), 1u) << key;
    }
    // A key may hold fewer than 24 partials only because the next one would pass 8 kHz.
    if (freqs.size() < 24) {
      const double next = static_cast<double>(freqs.size()) + 1.0;
      EXPECT_GT(next * f0 * std::sqrt(1 + b * next * next), 8000.0);
    }
  }
}

TEST(StringTable, ExciteWeighsTheMatchInCents) {
  const sy::Entry& e = entry_of(30, 2);
  const double lower = 0.5;
  const double exact =
      amp_at(table().excite(60, std::vector<sy::NotePartial>{{e.freq, 1.0}}, lower, 1.0).damped, e.freq);
  // The answering string, key 30, is below the played key 60, so the lower factor applies: 0.5 *
  // 0.12 = 0.06.
  EXPECT_DOUBLE_EQ(exact, lower * 0.12);
  const double two =
      amp_at(table().excite(60, std::vector<sy::NotePartial>{{e.freq * std::exp2(2.0 / 1200), 1.0}}, lower, 1.0).damped,
             e.freq);
  // The weight drops to half at 2 cents, here 0.03, and to nothing at 4 cents on either side.
  EXPECT_NEAR(two, 0.5 * exact, 1e-12);
  for (double c : {4.0, -4.0, 5.0}) {
    const auto g = table().excite(60, std::vector<sy::NotePartial>{{e.freq * std::exp2(c / 1200), 1.0}}, lower, 1.0);
    EXPECT_EQ(amp_at(g.damped, e.freq), 0.0) << c;
  }
  // Each ring comes with its build-up partial: a (e^(-sustain t) - e^(-t/0.12)).
  const auto g = table().excite(60, std::vector<sy::NotePartial>{{e.freq, 1.0}}, lower, 1.0);
  // Ring and build-up partner stand next to each other, so the list has even length and is walked
  // in steps of two. Their opposite amplitudes make the sum start from silence.
  ASSERT_EQ(g.damped.size() % 2, 0u);
  for (std::size_t i = 0; i < g.damped.size(); i += 2) {
    EXPECT_EQ(g.damped[i].freq, g.damped[i + 1].freq);
    EXPECT_EQ(g.damped[i].amp, -g.damped[i + 1].amp);
    EXPECT_DOUBLE_EQ(g.damped[i + 1].decay, 1 / 0.12);
    EXPECT_EQ(g.damped[i].damping, g.damped[i + 1].damping);
    EXPECT_GT(g.damped[i].damping, 0.0);
  }
}

TEST(StringTable, ExciteMergesCloseNotePartialsAndCapsGroups) {
  const sy::Entry& e = entry_of(40, 1);
  const std::vector<sy::NotePartial> close{{e.freq, 0.3}, {e.freq * std::exp2(2.0 / 1200), 0.8}};
  const auto g = table().excite(10, close, 1.0, 1.0);
  std::size_t hits = 0;
  for (const auto& p : g.damped)
    if (p.freq == e.freq && p.amp > 0) {
      ++hits;
      // The merged partial takes the larger amplitude, 0.8, and the first frequency. At the second
      // one, 2 cents off, the match would be halved to 0.048 instead of 0.096.
      EXPECT_DOUBLE_EQ(p.amp, 0.12 * 0.8);
    }
  EXPECT_EQ(hits, 1u);

  // Every string partial of the table offered at once: far more than 160 per group.
  std::vector<sy::NotePartial> dense;
  // The level grows slightly with the key so that the answers differ in strength and the cap has
  // something to sort.
  for (const auto& en : table().entries()) dense.push_back({en.freq, 0.5 + 0.001 * en.key});
  const auto all = table().excite(0, dense, 1.0, 1.0);
  for (const auto* list : {&all.damped, &all.undamped}) {
    // 160 partials are 80 rings with their partners, for each group separately.
    ASSERT_EQ(list->size(), 160u);
    for (std::size_t i = 0; i < list->size(); i += 2) {
      EXPECT_EQ((*list)[i + 1].amp, -(*list)[i].amp);
      if (i > 0) {
        // i - 2 is the ring before, as i - 1 is its build-up partner.
        EXPECT_GE(std::abs((*list)[i - 2].amp), std::abs((*list)[i].amp));
      }
    }
  }
  for (const auto& p : all.undamped) EXPECT_EQ(p.damping, 0.0);
}

TEST(StringTable, ThePlayedKeyNeverAnswers) {
  const unsigned played = 70;
  std::vector<sy::NotePartial> own;
  std::vector<sy::DriveInput> inputs;
  std::vector<double> own_freqs;
  for (const auto& e : table().entries())
    if (e.key == played) {
      // The key's own partials at their exact frequencies would be the best possible match, so its
      // absence from the answer can only come from leaving the key out.
      own.push_back({e.freq, 1.0});
      inputs.push_back({e.freq, 1.0, 1.0, 0.0});
      own_freqs.push_back(e.freq);
    }
  const auto ex = table().excite(played, own, 1.0, 1.0);
  const auto wa = table().wash(played, own, 1.0, 1.0, 3);
  const auto rings = table().ring(sy::drives(inputs), played, 5000.0, [](unsigned) { return 1.0; });
  for (double f : own_freqs) {
    for (const auto* list : {&ex.damped, &ex.undamped, &wa.damped, &wa.undamped})
      for (const auto& p : *list) EXPECT_NE(p.freq, f);
  }
  for (const auto& r : rings) EXPECT_NE(r.key, played);
}

TEST(StringTable, WashStaysLowAndIsSeeded) {
  std::vector<sy::NotePartial> note;
  // Reaches 3300 Hz, past the 3000 Hz limit checked below.
  for (int n = 1; n <= 30; ++n) note.push_back({110.0 * n, 1.0 / n});
  const auto a = table().wash(24, note, 0.2, 0.4, 99);
  const auto b = table().wash(24, note, 0.2, 0.4, 99);
  const auto c = table().wash(24, note, 0.2, 0.4, 100);
  // Without this, comparing two empty answers would prove nothing.
  ASSERT_FALSE(a.damped.empty());
  EXPECT_EQ(a.damped, b.damped);
  EXPECT_EQ(a.undamped, b.undamped);
  EXPECT_NE(a.damped, c.damped);
  for (const auto* list : {&a.damped, &a.undamped})
    for (const auto& p : *list) EXPECT_LE(p.freq, 3000.0);

  // Partials with zero or negative amplitude count as absent.
  const std::vector<sy::NotePartial> silent{{220.0, 0.0}, {440.0, -1.0}};
  EXPECT_TRUE(table().wash(24, silent, 1, 1, 1).damped.empty());
  EXPECT_TRUE(table().excite(24, silent, 1, 1).damped.empty());
  EXPECT_TRUE(table().wash(24, note, 0, 0, 1).damped.empty());
}

TEST(Drives, FoldCloseInputsByDecay) {
  // One cent apart, close enough to fold; the folded drive keeps the frequency f of the first
  // input.
  const double f = 500.0, near = f * std::exp2(1.0 / 1200);
  struct Case {
    std::vector<sy::DriveInput> in;
    std::vector<sy::Drive> out;
  };
  const Case cases[] = {
      // Equal rates (to a millionth) fold into one component: the larger amplitude and its phase.
      {{{f, 0.3, 2.0, 0.1}, {near, 0.5, 2.0 * (1 + 5e-7), 0.7}}, {{f, {0.5, 2.0, 0.7}, {}}}},
      // Different rates make two components, the stronger first.
      {{{f, 0.3, 2.0, 0.1}, {near, 0.5, 9.0, 0.7}}, {{f, {0.5, 9.0, 0.7}, {0.3, 2.0, 0.1}}}},
      // Fast decays are left out; 5 cents apart stay apart.
      {{{f, 0.3, 26.0, 0.1}, {f * std::exp2(5.0 / 1200), 0.5, 1.0, 0.2}, {f, 0.2, 1.0, 0.3}},
       {{f, {0.2, 1.0, 0.3}, {}}, {f * std::exp2(5.0 / 1200), {0.5, 1.0, 0.2}, {}}}},
      {{{f, 0.0, 1.0, 0.0}, {f, -1.0, 1.0, 0.0}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(sy::drives(c.in), c.out);
}

TEST(StringTable, RingsReachOnlyWithinOneAndAHalfHertz) {
  const sy::Entry& e = entry_of(50, 3);
  const auto level = [](unsigned) { return 1.0; };
  const auto rings_at = [&](double f, double corner) {
    // Key 0 counts as played so that key 50 may answer. The second component has a quarter of the
    // amplitude and its own decay, so the checks can follow both.
    const std::vector<sy::Drive> d{{f, {1.0, 0.5, 0.0}, {0.25, 3.0, 1.0}}};
    return table().ring(d, 0, corner, level);
  };
  auto find = [&](const std::vector<sy::Ring>& rs) -> const sy::Ring* {
    for (const auto& r : rs)
      if (r.key == e.key && r.freq == e.freq) return &r;
    return nullptr;
  };
  // The limit itself is excluded: a string exactly 1.5 Hz away stays silent.
  const auto above = rings_at(e.freq + 1.5, 1e9), below = rings_at(e.freq - 1.5, 1e9);
  EXPECT_EQ(find(above), nullptr);
  EXPECT_EQ(find(below), nullptr);
  const auto near = rings_at(e.freq + 0.75, 1e9);
  const sy::Ring* r = find(near);
  ASSERT_NE(r, nullptr);
  // A drive of phase 0 makes the string respond a quarter turn behind.
  EXPECT_NEAR(r->first.phase, -std::acos(-1.0) / 2, 1e-15);
  EXPECT_EQ(r->second.decay, 3.0);
  EXPECT_NEAR(r->second.amp, 0.25 * r->first.amp, 1e-15);
  // Far above the corner the drive is scaled by (corner / F)^2.
  const auto open = rings_at(e.freq, 1e12);
  // The drive lies 100 times above this corner, which gives (1 / 100)^2 = 1e-4 of the open
  // amplitude.
  const auto shut = rings_at(e.freq, e.freq / 100);
  const sy::Ring* o = find(open);
  const sy::Ring* c = find(shut);
  ASSERT_NE(o, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_NEAR(c->first.amp / o->first.amp, 1e-4, 1e-12);
  // A level of 0 keeps a string silent.
  const std::vector<sy::Drive> d{{e.freq, {1.0, 0.5, 0.0}, {}}};
  const auto muted = table().ring(d, 0, 1e9, [&](unsigned k) { return k == e.key ? 0.0 : 1.0; });
  EXPECT_EQ(find(muted), nullptr);
}

TEST(StringTable, RingsAreCappedToTheStrongest) {
  std::vector<sy::Drive> many;
  // Amplitude rises with frequency, so the strongest drives are not the first ones in the table.
  for (const auto& e : table().entries()) many.push_back({e.freq, {1.0 + e.freq * 1e-4, 0.5, 0.0}, {}});
  const auto rings = table().ring(many, 0, 1e9, [](unsigned) { return 1.0; });
  ASSERT_EQ(rings.size(), 96u);
  // Strength is the sum of both components' amplitudes, and the rings must come in falling order
  // of it.
  for (std::size_t i = 1; i < rings.size(); ++i)
    EXPECT_GE(rings[i - 1].first.amp + rings[i - 1].second.amp, rings[i].first.amp + rings[i].second.amp);
}

TEST(StringTable, NonFiniteInputsAreDroppedWhereTheyEnter) {
  const sy::Entry& e = entry_of(30, 1);
  const std::vector<sy::NotePartial> clean{{e.freq, 1.0}, {2 * e.freq, 0.5}};
  // The clean partials stay in front and only invalid ones are added. Two of those lie on or
  // within 0.2 cents of a clean partial, where folding a bad amplitude into it would spoil a valid
  // answer.
  std::vector<sy::NotePartial> dirty = clean;
  for (const sy::NotePartial& bad : std::initializer_list<sy::NotePartial>{
           {kNaN, 1.0}, {kInf, 1.0}, {-kInf, 1.0}, {e.freq * 1.0001, kNaN}, {e.freq, kInf}})
    dirty.push_back(bad);
  const auto a = table().excite(60, clean, 1, 1), b = table().excite(60, dirty, 1, 1);
  EXPECT_EQ(a.damped, b.damped);
  EXPECT_EQ(a.undamped, b.undamped);
  EXPECT_EQ(table().wash(60, clean, 1, 1, 4).damped, table().wash(60, dirty, 1, 1, 4).damped);

  const std::vector<sy::DriveInput> ok{{e.freq, 1.0, 1.0, 0.0}};
  std::vector<sy::DriveInput> bad = ok;
  // Each input has one invalid field and otherwise matches the valid one, so every field needs its
  // own check.
  for (const sy::DriveInput& in : std::initializer_list<sy::DriveInput>{
           {kNaN, 1, 1, 0}, {e.freq, 1, -kInf, 0}, {e.freq, 1, kNaN, 0}, {e.freq, kInf, 1, 0}, {e.freq, 1, 1, kNaN}})
    bad.push_back(in);
  EXPECT_EQ(sy::drives(bad), sy::drives(ok));
}

// One kept scratch serves note after note: each answer is the one a fresh
// call gives (nothing of the note before stays behind), and its storage,
// reserved for the table, never grows, the whole table offered at once
// included.
TEST(StringTable, ExciteAndWashInKeptStorageAnswerAsFreshCalls) {
  std::vector<sy::NotePartial> dense;
  for (const auto& en : table().entries()) dense.push_back({en.freq, 0.5 + 0.001 * en.key});
  const auto harmonic = [](double f0, int n, double level) {
    std::vector<sy::NotePartial> out;
    // Runs from the highest partial down, so the input is not sorted by frequency.
    for (int k = n; k >= 1; --k) out.push_back({f0 * k * (1.0 + 1e-4 * k * k), level / k});
    return out;
  };
  struct Case {
    unsigned key;
    std::vector<sy::NotePartial> partials;
    double lower, upper;
  };
  // The full table comes first and small, invalid and empty notes follow, so leftovers from a
  // larger note would show in the comparison.
  const std::vector<Case> cases{
      {0, dense, 1.0, 1.0},
      {40, harmonic(110.0, 30, 1.0), 0.65, 0.2},
      {75, harmonic(1318.5, 6, 0.5), 0.65, 0.2},
      {12, {{kNaN, 1.0}, {220.0, kInf}, {440.0, 0.0}}, 1.0, 1.0},
      {20, harmonic(55.0, 60, 2.0), 1.0, 0.0},
      {50, {}, 1.0, 1.0},
      {30, harmonic(87.3, 24, 0.8), 0.0, 0.5},
  };
  // Room is reserved for the table and the longest note of the cases; a longer one would be
  // outside what this test promises.
  sy::ExciteScratch s(table(), dense.size());
  const std::size_t room[] = {s.groups.damped.capacity(), s.groups.undamped.capacity(), s.notes.capacity(),
                              s.merged.capacity(), s.pairs.capacity()};
  // The second round also lets the first case follow the last one.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) {
      SCOPED_TRACE(c.key);
      table().excite_into(c.key, c.partials, c.lower, c.upper, s);
      const auto ex = table().excite(c.key, c.partials, c.lower, c.upper);
      EXPECT_EQ(s.groups.damped, ex.damped);
      EXPECT_EQ(s.groups.undamped, ex.undamped);
      // Writes into the same groups as excite_into, so that result has to be compared before this
      // call.
      table().wash_into(c.key, c.partials, c.lower, c.upper, 17 + c.key, s);
      const auto wa = table().wash(c.key, c.partials, c.lower, c.upper, 17 + c.key);
      EXPECT_EQ(s.groups.damped, wa.damped);
      EXPECT_EQ(s.groups.undamped, wa.undamped);
    }
  const std::size_t after[] = {s.groups.damped.capacity(), s.groups.undamped.capacity(), s.notes.capacity(),
                               s.merged.capacity(), s.pairs.capacity()};
  // Unchanged capacities show that no vector had to grow during either round.
  EXPECT_TRUE(std::equal(std::begin(room), std::end(room), std::begin(after)));
}
