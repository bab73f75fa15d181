// The measured piano tables: the strict reader, the shared bisection, every
// reader's acceptance rule and error text, and the look-ups against the rows
// and worked figures the tables' descriptions give.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/rng.hpp"
#include "base/strict_json.hpp"
#include "piano/tables/loader.hpp"
#include "piano/tables/ping.hpp"
#include "piano/tables/regulate.hpp"
#include "piano/tables/residual.hpp"
#include "piano/tables/ring.hpp"
#include "piano/tables/tonematch.hpp"
#include "piano/tables/voicing.hpp"

namespace oc = orvane_core;
using oc::piano::ping::Ping;
using oc::piano::regulate::Regulation;
using oc::piano::residual::Residual;
using oc::piano::ring::RingTable;
using oc::piano::ring::RingTone;
using oc::piano::tonematch::ToneMatch;
using oc::piano::voicing::Touch;
using oc::piano::voicing::Voicing;

namespace {

// 88 rows of the given width, row i filled by f(i, j).
template <class F>
std::string rows_text(int rows, int width, F f) {
  // Written by hand so that a width of 0 gives empty rows and a row count of 0 gives []. With f
  // returning i + j, two rows of two become [[0,1],[1,2]]. Whatever f returns is printed unquoted,
  // so a caller can return the text "[0.0]" to nest one more array level.
  std::string out = "[";
  for (int i = 0; i < rows; ++i) {
    out += i ? ",[" : "[";
    for (int j = 0; j < width; ++j) {
      if (j) out += ',';
      out += fmt::format("{}", f(i, j));
    }
    out += "]";
  }
  return out + "]";
}

// The count of velocities is separate from the row width so that a test can make the two disagree.
// Three velocities read 20, 30, 40, and cells are i + j, so the first row at width 3 is exactly
// [0,1,2], the text that ParseRules searches for and cuts short. The doubled braces are fmt's
// escape for literal ones.
std::string regulation_text(int rows, int width, int velocities) {
  std::string vel = "[";
  for (int j = 0; j < velocities; ++j) {
    if (j) vel += ',';
    vel += std::to_string(20 + 10 * j);
  }
  vel += "]";
  return fmt::format(R"({{"velocities":{},"db":{}}})", vel, rows_text(rows, width, [](int i, int j) { return i + j; }));
}

}  // namespace

TEST(StrictJson, RefusesDuplicateKeysTrailingTextAndOverflow) {
  // The inner "a" repeats an outer name and is still accepted: names have to be unique within one
  // object, not across nesting levels.
  EXPECT_TRUE(oc::json::parse_strict(R"({"a":1,"b":{"a":2}})"));
  EXPECT_TRUE(oc::json::parse_strict(" [1, 2.5] \n\t"));
  for (const char* bad :
       {R"({"a":1,"a":2})", R"({"x":{"b":1,"b":1}})", "[1] x", "[1][2]", "[1e400]", "[NaN]", "", "{\"a\":1,}"}) {
    // The refused texts cover repeated keys at the top and in a nested object, text after a
    // finished value, a number beyond the range of double, a non-JSON literal, empty input and a
    // trailing comma.
    EXPECT_FALSE(oc::json::parse_strict(bad)) << bad;
  }
  // The reader's own messages name where it stopped.
  const auto err = oc::json::parse_strict("{\n\"a\": tru}");
  ASSERT_FALSE(err);
  // The newline after the opening brace puts the broken literal on the second line, so a reader
  // that did not count lines would fail here.
  EXPECT_NE(err.error().find("line 2"), std::string::npos) << err.error();
}

// Key numbers have to fit one byte: 255 is read and 256 is refused. One leading plus and leading
// zeros are tolerated, while a sign without digits, a minus, a space, an exponent or a trailing
// letter gives no number. The piano's own range of 21 to 108 is not enforced at this level.
TEST(StrictJson, KeyNumbers) {
  EXPECT_EQ(oc::json::key_number("21"), 21);
  EXPECT_EQ(oc::json::key_number("+60"), 60);
  EXPECT_EQ(oc::json::key_number("255"), 255);
  EXPECT_EQ(oc::json::key_number("007"), 7);
  for (const char* bad : {"", "+", "256", "300", "-1", "6x", " 6", "1e2", "++1"})
    EXPECT_FALSE(oc::json::key_number(bad)) << bad;
}

TEST(TablePosition, MatchesTheCountNotAboveOnAscendingListsAndNeverRunsBackwards) {
  oc::SplitMix64 rng(7);
  for (int round = 0; round < 2000; ++round) {
    // Lengths run from 0 to 8, so empty and one-element lists come up among the rounds.
    std::vector<double> a(rng.next() % 9);
    // Flooring to whole numbers makes repeated values and exact hits on x common, which is where a
    // bisection with the wrong comparison would slip.
    for (auto& x : a) x = std::floor(rng.uniform() * 10.0);
    // Odd rounds keep the list unsorted. The count of values not above x means nothing there, so
    // those rounds check just the bracket around the result.
    const bool ascending = round % 2 == 0;
    if (ascending) std::sort(a.begin(), a.end());
    // Starting at -1 and reaching past the largest entries puts x beyond both ends of the list,
    // and the half added every third round places it strictly between whole values.
    const double x = std::floor(rng.uniform() * 12.0) - 1.0 + (round % 3 == 0 ? 0.5 : 0.0);
    const std::size_t g = oc::piano::tables::position(x, a);
    if (ascending) {
      // On a sorted list the result is the index after the last value not above x: for {1, 2, 2,
      // 5} and x = 2 it is 3, past both twos.
      EXPECT_EQ(g, static_cast<std::size_t>(std::upper_bound(a.begin(), a.end(), x) - a.begin()));
    }
    if (a.empty()) {
      EXPECT_EQ(g, 0u);
    } else if (g == 0) {
      EXPECT_LT(x, a[0]);
    } else if (g == a.size()) {
      EXPECT_GE(x, a.back());
    } else {
      // This bracket has to hold even for unsorted input, so a caller that interpolates between g
      // - 1 and g gets a step a[g] - a[g - 1] above zero and can divide by it.
      EXPECT_LE(a[g - 1], x);
      EXPECT_LT(x, a[g]);
    }
  }
  const std::vector<double> a{1, 2, 3};
  // Comparisons with NaN are false, and the result has to land at the low end instead of past the
  // last element.
  EXPECT_EQ(oc::piano::tables::position(std::nan(""), a), 0u);
}

TEST(EmbeddedTables, AllPresentWithTheirShapes) {
  const Voicing* c5 = Voicing::c5();
  ASSERT_NE(c5, nullptr);
  EXPECT_EQ(c5->velocities, (std::vector<double>{35, 61, 91, 124}));
  std::vector<int> keys;
  for (const auto& [key, note] : c5->notes) keys.push_back(key);
  // The keys mostly step by three, but 30 and 48 are absent, so a row index cannot be computed
  // from the key number. Key 60, for example, is the twelfth entry, index 11.
  EXPECT_EQ(keys, (std::vector<int>{21, 24, 27, 33, 36, 39, 42, 45, 51, 54, 57, 60,  63, 66,
                                    69, 72, 75, 78, 81, 84, 87, 90, 93, 96, 99, 102, 105}));
  EXPECT_EQ(c5->note(21)->freq.size(), 115u);
  EXPECT_EQ(c5->note(24)->freq.size(), 122u);
  EXPECT_EQ(c5->note(105)->freq.size(), 3u);
  for (auto* t : {Voicing::c5_top(), Voicing::c5_top_b(), Voicing::c5_clean(), Voicing::c5_evened(),
                  Voicing::c5_top_clean(), Voicing::c5_top_evened(), Voicing::c5_clean_evened(),
                  Voicing::c5_top_b_evened(), Voicing::c5_top_clean_evened()}) {
    ASSERT_NE(t, nullptr);
    // The derived variants keep the same number of keys as the main table; cleaning and evening
    // change cells and do not drop notes.
    EXPECT_EQ(t->notes.size(), 27u);
  }
  const Voicing* every = Voicing::every_key();
  ASSERT_NE(every, nullptr);
  // Sixty entries from 21 to 80 leave no room for a gap, in contrast to the 27 keys of the main
  // table.
  ASSERT_EQ(every->notes.size(), 60u);
  EXPECT_EQ(every->notes.front().first, 21);
  EXPECT_EQ(every->notes.back().first, 80);
  EXPECT_EQ(every->note(23)->freq.size(), 343u);
  EXPECT_EQ(every->note(80)->freq.size(), 13u);
  const Touch* touch = Touch::table();
  ASSERT_NE(touch, nullptr);
  EXPECT_EQ(touch->velocities, (std::vector<double>{5, 10, 20, 28}));
  // The offsets end at velocity 35, which is also the lowest layer of the main voicing table, so
  // the soft-touch correction stops where the measured layers begin.
  EXPECT_EQ(touch->top, 35.0);
  ASSERT_EQ(touch->db.size(), 88u);
  for (const auto& key : touch->db) {
    ASSERT_EQ(key.size(), 4u);
    for (const auto& layer : key) EXPECT_EQ(layer.size(), 40u);
  }
  ASSERT_NE(ToneMatch::c5(), nullptr);
  EXPECT_EQ(ToneMatch::c5()->keys.size(), 27u);
  ASSERT_NE(ToneMatch::even(), nullptr);
  EXPECT_EQ(ToneMatch::even()->keys.size(), 88u);
  ASSERT_NE(RingTable::grands(), nullptr);
  ASSERT_NE(RingTable::grands_b(), nullptr);
  ASSERT_NE(RingTone::table(), nullptr);
  ASSERT_NE(Ping::c5(), nullptr);
  EXPECT_EQ(Ping::c5()->notes.size(), 19u);
  ASSERT_NE(Residual::c5(), nullptr);
  EXPECT_EQ(Residual::c5()->notes.size(), 27u);
  EXPECT_EQ(Residual::c5()->velocities, (std::vector<double>{29, 40, 50, 61, 75, 91, 107, 124}));
  for (const auto& [note, layers] : Residual::c5()->notes) {
    ASSERT_EQ(layers.size(), 8u);
    for (const auto& layer : layers) EXPECT_EQ(layer.size(), 24u);
  }
  for (const auto& [note, layers] : Ping::c5()->notes) {
    ASSERT_EQ(layers.size(), 4u);
    for (const auto& layer : layers) EXPECT_EQ(layer.size(), 5u);
  }
  // Ring: twelve partials, both layers alike, unmeasured partials only in the treble.
  const RingTable& ring = *RingTable::grands();
  EXPECT_EQ(ring.velocities, (std::vector<double>{50, 91}));
  for (std::size_t i = 0; i < 88; ++i) {
    ASSERT_EQ(ring.late[i].size(), 2u);
    EXPECT_EQ(ring.late[i][0], ring.late[i][1]);
    EXPECT_EQ(ring.late[i][0].size(), 12u);
    // The two ring tables share their late rows. They differ in the after levels, which the ring
    // figures further down check separately.
    EXPECT_EQ(ring.late[i], RingTable::grands_b()->late[i]);
    // Row i belongs to key i + 21, so this covers keys 21 to 70, where each of the twelve partials
    // must hold a value.
    if (i + 21 < 71) {
      for (const auto& v : ring.late[i][0]) EXPECT_TRUE(v.has_value()) << i + 21;
    }
  }
  // The tone correction is flat up to key 76. The first row with other values is key 77, checked
  // in the ring figures.
  for (std::size_t i = 0; i + 21 < 77; ++i) EXPECT_EQ(RingTone::table()->partials[i], std::vector<double>(12, 0.0));
  ASSERT_NE(Regulation::strike(), nullptr);
  ASSERT_NE(Regulation::strike_evened(), nullptr);
  ASSERT_NE(Regulation::built_in(), nullptr);
  ASSERT_NE(Regulation::top_level(), nullptr);
  // Asked again: the same table.
  EXPECT_EQ(Voicing::c5(), c5);
}

// ------------------------------------------------------------ regulation

TEST(Regulation, EmbeddedFigures) {
  const Regulation& s = *Regulation::strike();
  EXPECT_NEAR(oc::piano::regulate::db(s, 60, 56), 1.04, 1e-12);
  EXPECT_EQ(oc::piano::regulate::db(s, 60, 50), 0.75);
  // Velocities below the first column take its value and those above the last take the last one.
  // NaN gives the same 0.85 as velocity 10, in line with the position of 0 expected for NaN.
  EXPECT_EQ(oc::piano::regulate::db(s, 60, 10), 0.85);
  EXPECT_EQ(oc::piano::regulate::db(s, 60, 127), 1.0);
  EXPECT_EQ(oc::piano::regulate::db(s, 60, std::nan("")), 0.85);
  EXPECT_EQ(s.db[0], (std::vector<double>{5.87, 4.42, 4.46, 2.7, 4.26, 4.34, 2.95}));
  EXPECT_EQ(s.db[87], (std::vector<double>{-1.66, 0.95, -1.81, 1.35, 7.13, 10.54, 15.3}));
  // Keys off the piano borrow the nearest edge row: 0 and 20 read the first cell of row 0, 109 and
  // 127 the last cell of row 87. The touch and ring look-ups behave differently and give 0 or no
  // value there.
  for (int note : {0, 20}) EXPECT_EQ(oc::piano::regulate::db(s, static_cast<std::uint8_t>(note), 35), 5.87);
  for (int note : {109, 127}) EXPECT_EQ(oc::piano::regulate::db(s, static_cast<std::uint8_t>(note), 112), 15.3);
  const Regulation& r = *Regulation::built_in();
  EXPECT_EQ(oc::piano::regulate::db(r, 21, 1), 0.9);
  EXPECT_EQ(oc::piano::regulate::db(r, 21, 127), 1.11);
  EXPECT_EQ(r.db[39], (std::vector<double>{0.72, 0.82, 1.34, 0.98, 1.77, 0.9, 1.22, 0.91, 1.53}));
  EXPECT_EQ(r.db[87], (std::vector<double>{0.35, 0.46, 0.48, 0.24, -0.07, -0.26, -1.54, -1.62, -1.54}));
  const Regulation& top = *Regulation::top_level();
  // The top table must leave keys below 79 untouched at any velocity, including those beyond its
  // columns; the rows after this show it at work higher up.
  for (int note = 0; note < 79; ++note)
    for (double v : {1.0, 35.0, 50.0, 100.0, 127.0})
      EXPECT_EQ(oc::piano::regulate::db(top, static_cast<std::uint8_t>(note), v), 0.0);
  EXPECT_EQ(top.db[84 - 21], (std::vector<double>{2.28, 3.54, 2.83, 2.99}));
  EXPECT_EQ(top.db[87], (std::vector<double>{-0.97, 1.71, 1.69, 1.86}));
}

TEST(Regulation, ParseRules) {
  const std::string want = "regulation table: 88 keys of one value per velocity expected";
  EXPECT_TRUE(Regulation::parse(regulation_text(88, 3, 3)));
  EXPECT_EQ(Regulation::parse(regulation_text(87, 3, 3)).error(), want);
  // Here rows and velocities agree in having no entries, and the table is still refused: a look-up
  // needs at least one column.
  EXPECT_EQ(Regulation::parse(regulation_text(88, 0, 0)).error(), want);
  std::string short_row = regulation_text(88, 3, 3);
  // Row 0 loses one cell and then has two values for three velocities, which shows that the width
  // is checked row by row and not just by the number of rows.
  short_row.replace(short_row.find("[0,1,2]"), 7, "[0,1]");
  EXPECT_EQ(Regulation::parse(short_row).error(), want);
  // An extra key is skipped; a repeated key, a null, text or an array form are malformed.
  std::string extra = regulation_text(88, 2, 2);
  // Position 1 is just after the opening brace, so the new field comes first in the object. The
  // repeated velocities below are inserted the same way.
  extra.insert(1, R"("comment":"measured by hand",)");
  EXPECT_TRUE(Regulation::parse(extra));
  std::string twice = regulation_text(88, 2, 2);
  twice.insert(1, R"("velocities":[1,2],)");
  EXPECT_FALSE(Regulation::parse(twice));
  std::string with_null = regulation_text(88, 2, 2);
  with_null.replace(with_null.find("[0,1]"), 5, "[0,null]");
  EXPECT_FALSE(Regulation::parse(with_null));
  EXPECT_FALSE(Regulation::parse(R"([[20,30],[]])"));
  EXPECT_FALSE(Regulation::parse(regulation_text(88, 2, 2) + " x"));
}

TEST(Regulation, EveningMatchesABruteForceMedianAndMean) {
  oc::SplitMix64 rng(3);
  Regulation t;
  t.velocities = {10, 20, 30};
  // The first column holds whole numbers and so produces ties, the second holds arbitrary values,
  // and the third is a sawtooth of period seven. Together they exercise the median with and
  // without equal neighbours.
  for (int i = 0; i < 88; ++i) t.db.push_back({std::floor(rng.uniform() * 20) - 10, rng.uniform() * 5, (i % 7) * 1.0});
  const Regulation e = Regulation::evened(t);
  EXPECT_EQ(e.velocities, t.velocities);
  ASSERT_EQ(e.db.size(), 88u);
  // Reference: the median by counting, not by sorting.
  auto median = [&](int i, int j) {
    std::vector<double> w;
    // The window is seven rows wide but is clipped at the ends of the keyboard: row 0 sees rows 0
    // to 3, row 1 sees five, row 2 six.
    for (int r = std::max(i - 3, 0); r <= std::min(i + 3, 87); ++r) w.push_back(t.db[r][j]);
    for (double c : w) {
      std::size_t below = 0, equal = 0;
      for (double x : w) below += x < c, equal += x == c;
      // c is the element at sorted index size / 2 when the count of smaller values does not exceed
      // that index and smaller plus equal values do. For {1, 2, 3, 4} the index is 2 and the
      // answer 3, so clipped windows of even size take the upper middle value, not the mean of the
      // two.
      if (below <= w.size() / 2 && w.size() / 2 < below + equal) return c;
    }
    // NaN equals nothing, so falling through to here would fail the comparison below instead of
    // passing by accident.
    return std::nan("");
  };
  for (int i = 0; i < 88; ++i)
    for (int j = 0; j < 3; ++j) {
      // The medians of the row and its two neighbours are averaged. At the ends the missing
      // neighbour is replaced by the row itself, so row 0 becomes (2 * m0 + m1) / 3.
      const double m = (median(std::max(i - 1, 0), j) + median(i, j) + median(std::min(i + 1, 87), j)) / 3.0;
      EXPECT_DOUBLE_EQ(e.db[i][j], m) << i << " " << j;
    }
}

// ------------------------------------------------------------ voicing

TEST(Voicing, TellingRowsOfKey60And81) {
  const Voicing& c5 = *Voicing::c5();
  const auto* n = c5.note(60);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->freq[0], 261.11);
  EXPECT_EQ(n->freq[1], 522.31);
  const double p1[] = {-4.54, -5.5, -5.69, -5.55}, p2[] = {-1.08, -0.45, -0.71, -1.19};
  for (int i = 0; i < 4; ++i) {
    // Cells are stored by layer and then by partial from index 0, while the look-ups count
    // partials from 1: p1 is index 0 here and partial 1 in amp.
    EXPECT_EQ(n->amp_db[i][0], p1[i]);
    EXPECT_EQ(n->amp_db[i][1], p2[i]);
  }
  EXPECT_EQ(n->decay[0][0]->sigma_after, 0.1226);
  EXPECT_EQ(n->decay[0][0]->prompt_ratio, 26.695);
  EXPECT_EQ(n->decay[0][1]->after_db, -17.52);
  // Layer 35 exactly gives that layer.
  EXPECT_EQ(Voicing::amp(n->amp_db, c5.velocities, 35, 1), -4.54);
  // A velocity above the last layer holds that layer, so this is the last figure of p2.
  EXPECT_EQ(Voicing::amp(n->amp_db, c5.velocities, 200, 2), -1.19);
  const auto& row81 = c5.note(81)->amp_db[0];
  EXPECT_EQ(row81[0], -0.03);
  EXPECT_EQ(row81[2], -31.25);
  // The main text measures just three partials of this key in its softest layer; the two top
  // tables below supply levels for the fourth and fifth.
  for (std::size_t j = 3; j < row81.size(); ++j) EXPECT_FALSE(row81[j]);
  const double top[] = {-0.02, -29.37, -39.25, -58.42, -59.31}, top_b[] = {-0.02, -16.3, -37.71, -58.42, -59.31};
  for (int j = 0; j < 5; ++j) {
    EXPECT_EQ(Voicing::c5_top()->note(81)->amp_db[0][j], top[j]);
    EXPECT_EQ(Voicing::c5_top_b()->note(81)->amp_db[0][j], top_b[j]);
  }
  // The second top text differs in its levels only.
  EXPECT_EQ(Voicing::c5_top()->note(84)->freq, Voicing::c5_top_b()->note(84)->freq);
  // Keys below 81 come from the main text in both merged tables.
  EXPECT_EQ(Voicing::c5_top()->note(60)->amp_db, n->amp_db);
}

TEST(Voicing, AmpBetweenLayers) {
  const std::vector<double> vel{35, 61, 91, 124};
  // The layers have different lengths on purpose: the third has one partial and the fourth none. A
  // partial missing because the row is short has to be treated like an explicit null, without
  // reading past the row.
  const oc::piano::voicing::Levels rows{{-10.0, -4.0, std::nullopt}, {-20.0, std::nullopt, -8.0}, {-30.0}, {}};
  EXPECT_DOUBLE_EQ(*Voicing::amp(rows, vel, 48, 1), -15.0);
  // Only the lower layer has partial 2: it fades 30 dB towards 61.
  EXPECT_DOUBLE_EQ(*Voicing::amp(rows, vel, 48, 2), -4.0 - 15.0);
  // Only the upper layer has partial 3: at 35 exactly, the next layer minus 30.
  EXPECT_DOUBLE_EQ(*Voicing::amp(rows, vel, 35, 3), -8.0 - 30.0);
  // Neither the layer at 91 nor the one at 124 has partial 2, so there is nothing to fade from and
  // the result is empty.
  EXPECT_FALSE(Voicing::amp(rows, vel, 100, 2));
  // At the top layer itself an absent partial stays absent; the value in lower layers is not
  // carried up.
  EXPECT_FALSE(Voicing::amp(rows, vel, 124, 1));
  EXPECT_EQ(*Voicing::amp(rows, vel, 10, 1), -10.0);
  // Partials are numbered from 1. Zero must give no value, since subtracting 1 from it would yield
  // an index outside the row.
  EXPECT_FALSE(Voicing::amp(rows, vel, 10, 0));
  // Without velocities there is nothing to place 10 between, and the first layer answers.
  EXPECT_EQ(*Voicing::amp(rows, {}, 10, 2), -4.0);
}

TEST(Voicing, DecayLayerInterpolatesOnLogScalesAndHoldsTheEnds) {
  oc::piano::voicing::NoteData n;
  n.freq = {100, 200, 400, 400.0000000001};
  // The second partial has no decay, so a look-up at its frequency of 200 has to bridge from 100
  // to 400. The last two partials are almost equal in frequency to produce a nearly zero step.
  n.decay = {{oc::piano::voicing::Decay{1.0, 4.0, -10.0}, std::nullopt, oc::piano::voicing::Decay{4.0, 1.0, -30.0},
              oc::piano::voicing::Decay{8.0, 2.0, 0.0}}};
  const auto mid = *Voicing::decay_layer(n, 0, 200);  // halfway on a log scale from 100 to 400
  // Halfway, the two rates combine as a geometric mean, sqrt(1 * 4) = 2, and so does the ratio,
  // sqrt(4 * 1) = 2. The level is already logarithmic and is averaged directly: (-10 - 30) / 2 =
  // -20.
  EXPECT_NEAR(mid.sigma_after, 2.0, 1e-12);
  EXPECT_NEAR(mid.prompt_ratio, 2.0, 1e-12);
  EXPECT_NEAR(mid.after_db, -20.0, 1e-12);
  EXPECT_EQ(Voicing::decay_layer(n, 0, 50)->sigma_after, 1.0);
  EXPECT_EQ(Voicing::decay_layer(n, 0, 1e5)->sigma_after, 8.0);
  const auto close = *Voicing::decay_layer(n, 0, 400.00000000005);  // no division by a tiny step
  EXPECT_TRUE(std::isfinite(close.sigma_after));
  // The note has a single layer, so index 1 must come back empty instead of reading beyond the
  // list.
  EXPECT_FALSE(Voicing::decay_layer(n, 1, 200));
}

TEST(Voicing, PartialBlendsNeighbouringKeys) {
  const Voicing& c5 = *Voicing::c5();
  const double f = 40.0;
  // The frequency is kept the same for each key, so differences between the results come from the
  // key blend and not from the place on the decay curve. The dereference relies on partial 3 being
  // present for the keys asked.
  auto at = [&](int key) { return *Voicing::partial(c5, static_cast<std::uint8_t>(key), 70, 3, f); };
  const auto k21 = at(21), k24 = at(24), k22 = at(22);
  EXPECT_EQ(at(20).db, k21.db);
  EXPECT_EQ(at(108).db, at(105).db);
  // Key 22 lies one third of the way from 21 to 24. Levels in dB blend linearly; the decay rate
  // below blends on its logarithm.
  EXPECT_NEAR(k22.db, k21.db + (k24.db - k21.db) / 3.0, 1e-12);
  EXPECT_NEAR(std::log(k22.sigma_after),
              std::log(k21.sigma_after) + (std::log(k24.sigma_after) - std::log(k21.sigma_after)) / 3.0, 1e-12);
  EXPECT_FALSE(Voicing::partial(c5, 60, 70, 1000, f));
}

TEST(Voicing, CleanedAndEvened) {
  auto text = R"({"velocities":[35,61],"notes":{
    "78":{"freq":[100,200],"amp_db":[[-1,-300.01],[-300,-2]],
          "decay":[[{"sigma_after":1,"prompt_ratio":2,"after_db":-4},[3,1,-2]],[null,null]]},
    "84":{"freq":[100,200],"amp_db":[[-1,-2],[-3,-4]],
          "decay":[[[4,8,20],[2,0,-1]],[[1,1,-6],null]]},
    "87":{"freq":[100],"amp_db":[[-1]],"decay":[[[16,1,-8]]]}}})";
  const auto t = Voicing::parse_with(text, std::nullopt);
  ASSERT_TRUE(t) << t.error();
  const Voicing clean = Voicing::cleaned(*t);
  // Cleaning drops levels below -300 dB together with their decay. -300.01 goes, while -300.0
  // exactly stays, so the limit itself is kept.
  EXPECT_FALSE(clean.note(78)->amp_db[0][1]);
  EXPECT_FALSE(clean.note(78)->decay[0][1]);
  EXPECT_EQ(clean.note(78)->amp_db[1][0], -300.0);
  EXPECT_TRUE(t->note(78)->amp_db[0][1]);  // the input is untouched
  const Voicing ev = Voicing::evened(*t);
  EXPECT_EQ(ev.note(78)->decay, t->note(78)->decay);  // key 80 and below unchanged
  // Key 84, layer 0, partial 1: itself 0.5, 78 and 87 0.25 each.
  const double l1 = 0.5 * std::log(4) + 0.25 * std::log(1) + 0.25 * std::log(16);
  // The second average is taken over sigma times ratio, not over the ratio: 4 * 8 = 32, 1 * 2 = 2
  // and 16 * 1 = 16. The new ratio is the quotient of both averages. Here l1 is 2 ln 2 and l2 is
  // 3.75 ln 2, giving a sigma of 4 and a ratio of 2^1.75, about 3.36.
  const double l2 = 0.5 * std::log(32) + 0.25 * std::log(2) + 0.25 * std::log(16);
  const auto d = *ev.note(84)->decay[0][0];
  EXPECT_NEAR(d.sigma_after, std::exp(l1), 1e-12);
  EXPECT_NEAR(d.prompt_ratio, std::exp(l2 - l1), 1e-12);
  EXPECT_EQ(d.after_db, 0.0);  // the mean, 10 - 1 - 2, is kept to at most 0
  // A prompt ratio of 0 keeps the decay as it was.
  EXPECT_EQ(ev.note(84)->decay[0][1]->prompt_ratio, 0.0);
  // Layer 1 partial 1: neighbour 87 has no layer 1, 78's is null: itself alone.
  EXPECT_EQ(ev.note(84)->decay[1][0]->sigma_after, 1.0);
  EXPECT_EQ(ev.note(84)->decay[1][0]->prompt_ratio, 1.0);
  // 87 evened with 84 only (weights 0.5 and 0.25).
  const auto d87 = *ev.note(87)->decay[0][0];
  // Key 87 has no upper neighbour, so the sum is divided by the 0.75 of weight present: 2^(2.5 /
  // 0.75), about 10.08. Without the division a missing neighbour would pull the rate towards 1.
  EXPECT_NEAR(d87.sigma_after, std::exp((0.5 * std::log(16) + 0.25 * std::log(4)) / 0.75), 1e-12);
  EXPECT_GE(d87.prompt_ratio, 1.0);
  // The weighted level is (0.5 * -8 + 0.25 * 20) / 0.75, about 1.33, so the limit of 0 applies
  // here as well.
  EXPECT_LE(d87.after_db, 0.0);
}

TEST(Voicing, ParseRules) {
  const auto note = R"({"freq":[1],"amp_db":[[0]],"decay":[[null]]})";
  auto text = [&](const char* vel, const char* keys) {
    // Two passes: the inner one replaces {0} in the key list with the note, the outer one puts the
    // finished text into the object. The note's own braces are never parsed as placeholders
    // because it enters as an argument. fmt::runtime is needed since the key pattern is not a
    // compile-time constant.
    return fmt::format(R"({{"velocities":{},"notes":{{{}}}}})", vel, fmt::format(fmt::runtime(keys), note));
  };
  // Names that are not key numbers, "ab" and "300", are skipped without an error, and "+21" counts
  // as 21. The result is ordered by key, so 21 comes first although it was written last.
  const auto t = Voicing::parse_with(text("[35,61]", R"("60":{0},"ab":{0},"300":{0},"+21":{0})"), std::nullopt);
  ASSERT_TRUE(t) << t.error();
  ASSERT_EQ(t->notes.size(), 2u);
  EXPECT_EQ(t->notes[0].first, 21);
  EXPECT_EQ(t->notes[1].first, 60);
  // If skipping leaves no note at all, the table counts as empty, with the same message as one
  // without velocities.
  EXPECT_EQ(Voicing::parse_with(text("[35,61]", R"("x":{0})"), std::nullopt).error(), "empty voicing table");
  EXPECT_EQ(Voicing::parse_with(text("[]", R"("1":{0})"), std::nullopt).error(), "empty voicing table");
  EXPECT_EQ(Voicing::parse_with(text("[35,61,91,124]", R"("1":{0})"), text("[35,61,91,125]", R"("2":{0})")).error(),
            "the two voicing tables have different velocity layers");
  // Key 5 is in both texts and the second one wins, while key 3 is added from it and key 1 is kept
  // from the first: three notes in all.
  const auto merged = Voicing::parse_with(text("[1]", R"("1":{0},"5":{0})"),
                                          R"({"velocities":[1],"notes":{"5":{"freq":[9],"amp_db":[],"decay":[]},
                                              "3":{"freq":[7],"amp_db":[],"decay":[]}}})");
  ASSERT_TRUE(merged);
  ASSERT_EQ(merged->notes.size(), 3u);
  EXPECT_EQ(merged->note(5)->freq[0], 9.0);
  // The array form of records; a repeated field and trailing text are errors.
  EXPECT_TRUE(Voicing::parse_with(R"([[35],{"7":[[1],[[0]],[[[1,2,3]]]]}])", std::nullopt));
  EXPECT_FALSE(Voicing::parse_with(R"({"velocities":[1],"velocities":[1],"notes":{}})", std::nullopt));
  EXPECT_FALSE(Voicing::parse_with(text("[1]", R"("1":{0})") + "}", std::nullopt));
  // A note without its decay field is refused; leaving the field out is not the same as giving
  // null cells.
  EXPECT_FALSE(Voicing::parse_with(R"({"velocities":[1],"notes":{"1":{"freq":[1],"amp_db":[[0]]}}})", std::nullopt));
}

TEST(Touch, Offsets) {
  const Touch& t = *Touch::table();
  EXPECT_EQ(t.db[0][3][1], 0.6);
  EXPECT_EQ(t.db[0][3][39], -5.8);
  EXPECT_EQ(t.db[0][0][1], 1.6);
  EXPECT_EQ(t.db[0][0][39], -40.1);
  const double at28 = oc::piano::voicing::db(t, 60, 28, 5);
  // Above the last measured velocity, 28, the offset fades linearly to zero at 35. At 34.9 it has
  // covered 6.9 of the 7 steps, so 1/70 of it remains and the join at 35 has no jump.
  EXPECT_NEAR(oc::piano::voicing::db(t, 60, 34.9, 5), at28 * (1.0 - 6.9 / 7.0), 1e-12);
  EXPECT_EQ(oc::piano::voicing::db(t, 60, 35, 5), 0.0);
  EXPECT_EQ(oc::piano::voicing::db(t, 60, 40, 5), 0.0);
  // Partial 41 lies past the 40 stored values and takes the last of them, the same -40.1 as index
  // 39.
  EXPECT_EQ(oc::piano::voicing::db(t, 21, 5, 41), -40.1);
  EXPECT_EQ(oc::piano::voicing::db(t, 21, 2, 2), 1.6);
  // A key off the piano gets no offset, unlike the regulation look-up, which borrows the edge row.
  EXPECT_EQ(oc::piano::voicing::db(t, 109, 5, 2), 0.0);
  EXPECT_EQ(oc::piano::voicing::db(t, 20, 5, 2), 0.0);
  EXPECT_EQ(oc::piano::voicing::db(t, 60, 5, 0), 0.0);
  // 24 is midway between the velocities 20 and 28, so the result is the mean of those two cells;
  // 0.6 is the cell at 28 checked at the top of this test.
  EXPECT_NEAR(oc::piano::voicing::db(t, 21, 24, 2), 0.5 * (t.db[0][2][1] + 0.6), 1e-12);
  EXPECT_FALSE(Touch::parse("{}"));
  EXPECT_FALSE(Touch::parse(R"({"velocities":[],"top":35,"db":[]})"));
}

// ------------------------------------------------------------ tone match

TEST(ToneMatch, TellingRowsAndLookups) {
  const ToneMatch& c5 = *ToneMatch::c5();
  const std::vector<double> row21{15.0, 2.77,  -4.02, -8.17, -0.66, 13.18, 5.19,
                                  15.0, -3.06, -8.86, -15.0, -15.0, -10.5, -7.35};
  EXPECT_EQ(ToneMatch::curve(c5, 21, 35), row21);
  // Key 20 and velocity 20 both lie below the table, and holding the edge in both directions leads
  // back to the first row.
  EXPECT_EQ(ToneMatch::curve(c5, 20, 20), row21);
  EXPECT_EQ(oc::piano::tonematch::level(c5, 21, 35), -3.07);
  // Key 108 is above the last measured key, 105, and takes row 26, the last of the 27; column 3 is
  // velocity 124.
  EXPECT_EQ(oc::piano::tonematch::level(c5, 108, 124), c5.level[26][3]);
  EXPECT_EQ(oc::piano::tonematch::level(c5, 60, 61), c5.level[11][1]);
  EXPECT_NEAR(ToneMatch::curve(c5, 22, 35)[3], row21[3] + (c5.db[1][0][3] - row21[3]) / 3.0, 1e-12);
  const ToneMatch& even = *ToneMatch::even();
  EXPECT_EQ(ToneMatch::curve(even, 65, 61), (std::vector<double>{0.08, -0.28, 0.84, -0.88, -0.62, -0.43, -0.3, -0.21,
                                                                 -0.15, -0.1, -0.07, -0.05, -0.04, -0.02}));
  // The keys run from 15 to 113 in steps of seven, so the first and last of them lie outside the
  // piano and must give 0 too.
  for (int key = 15; key < 115; key += 7)
    EXPECT_EQ(oc::piano::tonematch::level(even, static_cast<std::uint8_t>(key), 70), 0.0);
  const auto c = ToneMatch::curve(c5, 21, 35);
  // Between two ratios the curve is linear in the logarithm of the ratio: 1.5 lies ln 1.5 / ln 2,
  // about 0.585, of the way from 1 to 2.
  EXPECT_NEAR(ToneMatch::at(c5, c, 1.5), row21[0] + (row21[1] - row21[0]) * std::log(1.5) / std::log(2.0), 1e-12);
  EXPECT_EQ(ToneMatch::at(c5, c, 0.5), row21[0]);
  EXPECT_EQ(ToneMatch::at(c5, c, 200), row21[13]);
}

TEST(ToneMatch, ParseRules) {
  const std::string ok = R"({"keys":[21,24],"velocities":[35],"ratios":[1,2],"db":[[[1,2]],[[3,4]]]})";
  const auto t = ToneMatch::parse(ok);
  ASSERT_TRUE(t) << t.error();
  // The text has no level field. That is allowed, and the level then counts as 0 for each key and
  // velocity.
  EXPECT_EQ(oc::piano::tonematch::level(*t, 22, 35), 0.0);
  EXPECT_TRUE(ToneMatch::parse(R"([[21],[35],[1],[[[1]]],[[2]]])"));
  const std::string want = "tone match table: empty or inconsistent";
  EXPECT_EQ(ToneMatch::parse(R"({"keys":[21,24],"velocities":[35],"ratios":[1,2],"db":[[[1,2]]]})").error(), want);
  // The level field may be left out, but once given it has to fit: three values for two velocities
  // make the table inconsistent.
  EXPECT_EQ(
      ToneMatch::parse(R"({"keys":[21],"velocities":[35,61],"ratios":[1],"db":[[[1],[2]]],"level":[[1,2,3]]})").error(),
      want);
  EXPECT_EQ(ToneMatch::parse(R"({"keys":[],"velocities":[35],"ratios":[1],"db":[]})").error(), want);
  // A missing db field fails while reading, before the consistency check, so the message has to be
  // a different one.
  EXPECT_NE(ToneMatch::parse(R"({"keys":[21],"velocities":[35],"ratios":[1]})").error(), want);
}

// ------------------------------------------------------------ ring

TEST(Ring, EmbeddedFigures) {
  const RingTable& g = *RingTable::grands();
  // The late rows are alike in both layers, so the rate must not depend on velocity, neither
  // between the layers nor beyond them.
  for (double v : {10.0, 50.0, 70.0, 127.0}) {
    EXPECT_NEAR(*RingTable::sigma(g, 60, v, 1), 0.24257734, 1e-8);
    EXPECT_NEAR(*RingTable::sigma(g, 21, v, 1), 0.05537717, 1e-8);
  }
  EXPECT_EQ(g.late[87][0][2], -59.085);
  // This partial was not measured on the top key, and the look-up reports that as an empty value.
  // Partials outside 1 to 12 and keys off the piano give the same.
  EXPECT_FALSE(RingTable::sigma(g, 108, 70, 4));
  EXPECT_FALSE(RingTable::sigma(g, 60, 70, 0));
  EXPECT_FALSE(RingTable::sigma(g, 60, 70, 13));
  EXPECT_FALSE(RingTable::sigma(g, 20, 70, 1));
  EXPECT_FALSE(RingTable::sigma(g, 109, 70, 1));
  // Between the layers at 50 and 91 the level is linear: -6.64 + 20 / 41 * (-12.71 + 6.64) =
  // -9.6009756. The two lines below show those end values being held outside the layers.
  EXPECT_NEAR(RingTable::after_db(g, 60, 70), -9.6009756, 1e-7);
  EXPECT_EQ(RingTable::after_db(g, 60, 10), -6.64);
  EXPECT_EQ(RingTable::after_db(g, 60, 127), -12.71);
  EXPECT_EQ(RingTable::after_db(g, 20, 70), 0.0);
  EXPECT_EQ(RingTable::after_db(g, 109, 70), 0.0);
  EXPECT_EQ(RingTable::after_db(g, 21, 70), 10.0);
  EXPECT_NEAR(RingTable::after_db(*RingTable::grands_b(), 60, 70), -1.3521951, 1e-7);
  const RingTone& tone = *RingTone::table();
  EXPECT_EQ(tone.partials[77 - 21], (std::vector<double>{0.0, -2.49, -5.06, 0.0, 0.0, -9.42, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(tone.partials[60 - 21], std::vector<double>(12, 0.0));
  EXPECT_EQ(tone.partials[87], std::vector<double>(12, 0.0));
}

TEST(Ring, OverridesOfOtherShapes) {
  // Returning the text "[0.0]" makes each row [[0.0]], one layer of one partial, although the
  // table lists two velocities. A late row with fewer layers than velocities is accepted.
  auto late = [](int rows) { return rows_text(rows, 1, [](int, int) { return "[0.0]"; }); };
  auto table = [&](int rows, const char* vel, int after_rows) {
    return fmt::format(R"({{"velocities":{},"late":{},"after":{}}})", vel, late(rows),
                       rows_text(after_rows, 2, [](int i, int) { return i; }));
  };
  const auto t = RingTable::parse(table(88, "[50,91]", 40));
  ASSERT_TRUE(t) << t.error();
  // A late value of 0 still gives a rate above zero: 0.0011512925 equals 0.01 * ln(10) / 20, the
  // amplitude decay of 0.01 dB per second.
  EXPECT_NEAR(*RingTable::sigma(*t, 60, 70, 1), 0.0011512925, 1e-10);
  // The after list may be shorter than the keyboard. Forty rows reach from key 21 to key 60, whose
  // row 39 holds 39; key 61 has no row and gives 0.
  EXPECT_EQ(RingTable::after_db(*t, 60, 70), 39.0);
  EXPECT_EQ(RingTable::after_db(*t, 61, 70), 0.0);
  EXPECT_FALSE(RingTable::parse(table(87, "[50,91]", 88)));
  EXPECT_FALSE(RingTable::parse(table(88, "[]", 88)));
  EXPECT_FALSE(RingTable::parse(R"({"velocities":[1],"late":[],"after":[[null]]})"));
  EXPECT_FALSE(RingTone::parse(R"({"partials":)" + rows_text(87, 2, [](int, int) { return 0; }) + "}"));
  // The number of rows must be 88, but the number of partials per row is free: two are accepted
  // here although the embedded table has twelve.
  EXPECT_TRUE(RingTone::parse(R"({"partials":)" + rows_text(88, 2, [](int, int) { return 0; }) + "}"));
}

// ------------------------------------------------------------ ping

TEST(Ping, EmbeddedFigures) {
  const Ping& p = *Ping::c5();
  auto one = Ping::at(p, 84, 35);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].low, 4000.0);
  // Powers are linear, not in dB: 0.000707946 is 10^(-3.15), a level of -31.5 dB.
  EXPECT_NEAR(one[0].power, 0.000707946, 1e-9);
  EXPECT_NEAR(one[0].t60, 1.083, 1e-12);
  auto mid = Ping::at(p, 84, 48);
  ASSERT_EQ(mid.size(), 2u);
  EXPECT_NEAR(mid[0].power, 0.000356597, 1e-9);
  EXPECT_NEAR(mid[0].t60, 1.0856, 1e-4);
  // This band gave nothing at 35 but appears at 48, halfway to the layer at 61. A band held by one
  // of the two layers still sounds in between, at a reduced power.
  EXPECT_EQ(mid[1].low, 6000.0);
  EXPECT_NEAR(mid[1].power, 2.39315e-06, 1e-11);
  EXPECT_NEAR(mid[1].t60, 1.18, 1e-12);
  // Where nothing was measured the list is empty, instead of holding bands of zero power.
  EXPECT_TRUE(Ping::at(p, 84, 91).empty());
  auto low = Ping::at(p, 30, 35);
  ASSERT_EQ(low.size(), 1u);
  EXPECT_EQ(low[0].low, 2500.0);
  EXPECT_NEAR(low[0].power, 7.94328e-06, 1e-11);
  EXPECT_EQ(low[0].t60, 1.5);
}

TEST(Ping, ParseRules) {
  const std::string cells5 = "[null,null,null,null,null]";
  auto table = [&](const std::string& notes) {
    return R"({"velocities":[35,61,91,124],"bands":[[1,2],[2,3],[3,4],[4,5],[5,6]],"notes":{)" + notes + "}}";
  };
  // Three layers of nulls and a last one with a single cell, so a look-up at 124 returns exactly
  // one band and its index 0 is valid.
  const std::string four = "[" + cells5 + "," + cells5 + "," + cells5 + ",[[-10,0],null,null,null,null]]";
  const auto t = Ping::parse(table(R"("60":)" + four));
  ASSERT_TRUE(t) << t.error();
  EXPECT_NEAR(Ping::at(*t, 60, 124)[0].t60, 0.001, 1e-15);  // a decay time of 0 counts as 1 ms
  EXPECT_EQ(Ping::parse(table(R"("60":[)" + cells5 + "," + cells5 + "," + cells5 + "]")).error(),
            "ping table: key 60 does not have 4 layers of 5 bands");
  EXPECT_EQ(Ping::parse(table("")).error(), "ping table: no notes");
  // A name that is not a key number is an error here, whereas the voicing reader skips it.
  EXPECT_FALSE(Ping::parse(table(R"("x":)" + four)));
  // Keys are visited in byte order: "102" (bad) before "33" (bad) fails on 102.
  EXPECT_EQ(Ping::parse(table(R"("33":[],"102":[])")).error(), "ping table: key 102 does not have 4 layers of 5 bands");
  EXPECT_FALSE(
      Ping::parse(table(R"("60":[[[1,2,3],null,null,null,null],)" + cells5 + "," + cells5 + "," + cells5 + "]")));
  EXPECT_FALSE(Ping::parse(R"({"velocities":[],"bands":[],"notes":{"60":[]}})"));
  // The checks of the notes come first, whatever the velocities.
  EXPECT_EQ(Ping::parse(R"({"velocities":[],"bands":[[1,2]],"notes":{}})").error(), "ping table: no notes");
  // The expected shape in the message comes from the table's own lists: no velocities and one band
  // ask for 0 layers, and the single layer given is one too many.
  EXPECT_EQ(Ping::parse(R"({"velocities":[],"bands":[[1,2]],"notes":{"60":[[null]]}})").error(),
            "ping table: key 60 does not have 0 layers of 1 bands");
}

// ------------------------------------------------------------ residual

TEST(Residual, EmbeddedRowsAndEnvelope) {
  const Residual& r = *Residual::c5();
  EXPECT_EQ(r.band_edges_hz[0], 40.0);
  // Twenty-five edges bound the 24 bands, so band b lies between edges b and b + 1.
  EXPECT_EQ(r.band_edges_hz[24], 20000.0);
  // The notes are a list of pairs, so the key has to be searched for. The result is used without a
  // check and relies on key 60 being in the embedded table; the reference points into that table,
  // not into a copy.
  const auto& n60 = std::find_if(r.notes.begin(), r.notes.end(), [](const auto& e) { return e.first == 60; })->second;
  const auto b0 = *Residual::env_at(n60, r.velocities, 124, 0);
  EXPECT_EQ(b0.peak_db, -15.4);
  EXPECT_EQ(b0.late_slope, -30.4);
  EXPECT_FALSE(Residual::env_at(n60, r.velocities, 124, 2));
  // 256 samples at 48 kHz are about 5.3 ms, where the envelope is 27.44 dB below its peak of
  // -15.4. At 0.1 s it is within about 2.1 dB of the peak, and by 0.3 s it has dropped again.
  EXPECT_NEAR(oc::piano::residual::level_at(b0, 256.0 / 48000.0), -42.84, 1e-9);
  EXPECT_NEAR(oc::piano::residual::level_at(b0, 0.1), -17.49625, 1e-9);
  EXPECT_NEAR(oc::piano::residual::level_at(b0, 0.3), -25.17, 1e-9);
  const auto& n21 = r.notes.front().second;
  for (int b = 0; b < 4; ++b) EXPECT_FALSE(n21[0][b]);
  // At 29 exactly a null cell gives way to the layer above it.
  EXPECT_EQ(Residual::env_at(n21, r.velocities, 29, 1).has_value(), n21[1][1].has_value());
  EXPECT_FALSE(Residual::parse(R"({"band_edges_hz":[1,2],"velocities":[1],"notes":{"1":[]}})"));
}

// ------------------------------------------------------------ fuzzing

#include "embed/piano_ping.hpp"
#include "embed/piano_regulation.hpp"
#include "embed/piano_ring_tone.hpp"
#include "embed/piano_tone_match.hpp"

TEST(TableReaders, SurviveMangledTexts) {
  // A small text with nulls in levels and decays, and a second note with fewer partials and layers
  // than the first, so that edits reach the uneven shapes quickly.
  const std::string voicing_text =
      R"({"velocities":[35,61],"notes":{"21":{"freq":[27,55,83],"amp_db":[[-1,-2,null],[-3,null,-5]],)"
      R"("decay":[[[0.5,2,-10],null,[1,1,0]],[[0.4,3,-12],[0.9,1,-3],null]]},)"
      R"("24":{"freq":[33,66],"amp_db":[[-1,-2]],"decay":[[[0.6,2,-9],[1.2,2,-8]]]}}})";
  const std::string residual_text =
      R"({"band_edges_hz":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25],)"
      R"("velocities":[29,124],"notes":{"60":[[[-10,0.01,-50,-20],null],[null,[-5,0,-10,-1]]]}})";
  const std::vector<std::string> seeds{std::string(orvane_embedded::piano_regulation()),
                                       std::string(orvane_embedded::piano_ping()),
                                       std::string(orvane_embedded::piano_ring_tone()),
                                       std::string(orvane_embedded::piano_tone_match()),
                                       voicing_text,
                                       residual_text};
  // JSON punctuation, digits, exponent signs and the letters of null: replacements from this set
  // often leave a text that is nearly valid and gets past the first checks.
  const std::string alphabet = "[]{},:\"0123456789.-+eEnul \n";
  // The fixed seed makes the run repeatable, so a failing round comes up again with the same text.
  oc::SplitMix64 rng(2024);
  int accepted = 0;
  for (int round = 0; round < 600; ++round) {
    // A fresh copy is taken each round, so damage does not pile up in the seeds. Six seeds over
    // 600 rounds give a hundred rounds each.
    std::string text = seeds[round % seeds.size()];
    const int edits = 1 + static_cast<int>(rng.next() % 4);
    // An erase can empty the text, and the remainder by its size below would then divide by zero,
    // so the loop stops there.
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = rng.next() % text.size();
      switch (rng.next() % 4) {
        case 0:
          text[at] = alphabet[rng.next() % alphabet.size()];
          break;
        case 1:
          text.erase(at, 1 + rng.next() % 8);
          break;
        case 2:
          // substr returns a copy, so inserting into the same string is well defined. Repeating up
          // to 12 characters can double brackets, cells or parts of names.
          text.insert(at, text.substr(rng.next() % text.size(), 1 + rng.next() % 12));
          break;
        default:
          // 1e999 is beyond the range of double and tests the overflow rule; null lands where a
          // number or an array may be required.
          text.insert(at, rng.next() % 2 ? "1e999" : "null");
          break;
      }
    }
    // Velocities run from about -5 to 135 and notes from 0 to 129, so both go past the ends of the
    // tables.
    const double v = rng.uniform() * 140.0 - 5.0;
    const auto note = static_cast<std::uint8_t>(rng.next() % 130);
    // Accepted tables are looked up anywhere; nothing may read out of bounds.
    if (auto t = Regulation::parse(text)) {
      (void)oc::piano::regulate::db(*t, note, v);
      (void)Regulation::evened(*t);
      ++accepted;
    }
    if (auto t = Ping::parse(text)) {
      (void)Ping::at(*t, note, v);
      ++accepted;
    }
    if (auto t = RingTone::parse(text)) ++accepted;
    if (auto t = RingTable::parse(text)) {
      (void)RingTable::sigma(*t, note, v, 3);
      (void)RingTable::after_db(*t, note, v);
      ++accepted;
    }
    if (auto t = ToneMatch::parse(text)) {
      const auto c = ToneMatch::curve(*t, note, v);
      (void)ToneMatch::at(*t, c, rng.uniform() * 50);
      (void)oc::piano::tonematch::level(*t, note, v);
      ++accepted;
    }
    if (auto t = Voicing::parse_with(text, std::nullopt)) {
      // k starts at 0, which is not a valid partial number, and goes beyond the three partials of
      // the small voicing text.
      for (unsigned k = 0; k < 5; ++k) (void)Voicing::partial(*t, note, v, k, rng.uniform() * 200);
      (void)Voicing::evened(Voicing::cleaned(*t));
      ++accepted;
    }
    if (auto t = Residual::parse(text)) {
      // Bands 24 and 25 lie past the 24 a table can describe and must come back empty. notes[0]
      // relies on the reader refusing a table without notes.
      for (std::size_t b = 0; b < 26; ++b) (void)Residual::env_at(t->notes[0].second, t->velocities, v, b);
      ++accepted;
    }
  }
  EXPECT_GT(accepted, 0);  // some mangled texts still read, and were looked up
}
