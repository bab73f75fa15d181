/*
 * Checks the parameter table and the Params object built on it. A name or alias resolves to a row
 * position, and that position indexes both the registry and a Params object's values. Values enter
 * through set or apply_override and per-key curves through set_curve or apply_curve, with refusals
 * that leave the object as it was. The later tests cover what is derived from those values: on_key
 * folds curves into one key's settings, resolved expands the macro knobs, and output_gain_db adds
 * up the levels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "frame/params.hpp"

namespace op = orvane_core::params;
using op::Params;

namespace {
// Position of a name that must exist, since the optional is dereferenced without a check.
std::size_t pos(std::string_view name) { return *Params::index(name); }
}  // namespace

// Pins some rows to fixed positions, so a row inserted or moved in the table fails here.
TEST(Registry, RowsPositionsAndRanges) {
  const auto rows = op::registry();
  // Must hold before the fixed indexes below are used.
  ASSERT_EQ(rows.size(), 183u);
  EXPECT_EQ(rows.front().name, "size");
  EXPECT_EQ(rows.back().name, "voice_variation");
  EXPECT_EQ(rows[55].name, "tone");
  EXPECT_EQ(rows[119].name, "gain");
  EXPECT_EQ(rows[124].name, "engine");
  EXPECT_EQ(rows[99].name, "mic_inside");
  EXPECT_EQ(rows[113].name, "reverb_amount");
  EXPECT_EQ(rows[125].name, "voice_type");

  std::set<std::string_view> names;
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name));
    // insert reports false in second when the name is already in the set.
    EXPECT_TRUE(names.insert(row.name).second) << "duplicate name";
    EXPECT_LE(row.name.size(), 23u);
    for (char c : row.name) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    EXPECT_LE(row.min, row.default_value);
    EXPECT_LE(row.default_value, row.max);
    EXPECT_FALSE(row.doc.empty());
    // The row's distance from the start of the table is its position. This needs row to be a
    // reference; a copy would have an unrelated address.
    EXPECT_EQ(*Params::index(row.name), static_cast<std::size_t>(&row - rows.data()));
  }

  // Ranges that start above zero and negative ranges, as given.
  struct Case {
    std::string_view name;
    double min, max, def;
  };
  for (const Case c :
       {Case{"stereo_low", 0.35, 1, 0.35}, Case{"voice_vocab", 3, 64, 36}, Case{"tuning", 415, 466, 440},
        Case{"aftersound", -36, -6, -21.99}, Case{"release_cutoff", -90, -20, -34}, Case{"gain", -40, 12, 0.7},
        Case{"hf_ceiling", 0, 12000, 4500}, Case{"voice_attack", 0.005, 0.5, 0.06}, Case{"seed", 0, 1e12, 0}}) {
    // Looked up by name, so these checks do not depend on the order of the rows.
    const auto& row = rows[pos(c.name)];
    EXPECT_EQ(row.min, c.min) << c.name;
    EXPECT_EQ(row.max, c.max) << c.name;
    EXPECT_EQ(row.default_value, c.def) << c.name;
  }
}

TEST(Params, DefaultsAliasesAndSeeds) {
  Params p;
  // values runs parallel to the registry, one number per row.
  for (std::size_t i = 0; i < op::kParamCount; ++i) EXPECT_EQ(p.values[i], op::registry()[i].default_value);
  EXPECT_TRUE(p.curves.empty());
  EXPECT_FALSE(p.lyrics);
  EXPECT_EQ(p.get("gain"), 0.7);
  // An unknown name ends the process in get, whereas set returns an error. The death test runs the
  // call in a child process, so the tests go on.
  EXPECT_DEATH((void)p.get("no_such"), "unknown param no_such");

  // Aliases resolve to the same position as the full name, so a value set through one is read
  // through the others.
  EXPECT_EQ(Params::index("room"), Params::index("reverb_amount"));
  EXPECT_EQ(Params::index("reverb_mix"), Params::index("reverb_amount"));
  EXPECT_EQ(Params::index("room_size"), Params::index("reverb_size"));
  // Names are case-sensitive.
  EXPECT_FALSE(Params::index("Gain"));
  ASSERT_TRUE(p.set("room", 0.3));
  EXPECT_EQ(p.get("reverb_amount"), 0.3);
  ASSERT_TRUE(p.set("reverb_mix", 0.4));
  EXPECT_EQ(p.get("room"), 0.4);
  EXPECT_FALSE(p.curve("room_size"));

  // Bounds are inclusive; the seed rows take whole numbers up to 10^12.
  EXPECT_TRUE(p.set("reverb_amount", 1));
  EXPECT_TRUE(p.set("reverb_amount", 0));
  for (std::string_view seed : {"seed", "variation_seed", "template"}) {
    ASSERT_TRUE(p.set(seed, 1e12)) << seed;
    EXPECT_EQ(p.get(seed), 1e12);
  }

  // "pattern" is accepted but stores nothing, unlike "Pattern", which is refused as unknown.
  const Params before = p;
  EXPECT_TRUE(p.set("pattern", 7));
  EXPECT_EQ(p, before);
}

TEST(Params, RefusalsGiveExactTextsAndChangeNothing) {
  struct Case {
    std::string_view what;
    std::string_view text;
    std::string_view error;
  };
  // Number syntax and range are refused separately: 1e999 is a valid number that overflows to inf
  // and then fails the range, while 0x10 is no number here. Messages name the key as typed, so
  // room stays room, and print values in full, 1e12 as 1000000000000. In a curve, an empty field
  // is reported before the count of bars. A bar may not exceed the width of the row's range:
  // aftersound runs from -36 to -6, so 30 is the limit and -30.1 fails.
  const Case cases[] = {
      {"override", "reverb_amount=1.0000001", "parameter 'reverb_amount' = 1.0000001 out of range [0, 1]"},
      {"override", "gain=nan", "parameter 'gain' = NaN out of range [-40, 12]"},
      {"override", "gain=-inf", "parameter 'gain' = -inf out of range [-40, 12]"},
      {"override", "gain=1e999", "parameter 'gain' = inf out of range [-40, 12]"},
      {"override", "tuning = 1e12 ", "parameter 'tuning' = 1000000000000 out of range [415, 466]"},
      {"override", "aftersound=-5", "parameter 'aftersound' = -5 out of range [-36, -6]"},
      {"override", "room=2", "parameter 'room' = 2 out of range [0, 1]"},
      {"override", "seed=1000000000001", "parameter 'seed' = 1000000000001 out of range [0, 1000000000000]"},
      {"override", "Pattern=1", "unknown parameter 'Pattern' (see `cantiva-cli params`)"},
      {"override", "gain", "expected key=value, got 'gain'"},
      {"override", "gain=", "invalid number in 'gain='"},
      {"override", "gain=1,5", "invalid number in 'gain=1,5'"},
      {"override", "gain=0x10", "invalid number in 'gain=0x10'"},
      {"override", "gain=nan(1)", "invalid number in 'gain=nan(1)'"},
      {"curve", "sustain=0,0,0,0,0,0,0,0.1,", "invalid number in 'sustain=0,0,0,0,0,0,0,0.1,'"},
      {"curve", "sustain=0,,0,0,0,0,0,0", "invalid number in 'sustain=0,,0,0,0,0,0,0'"},
      {"curve", "sustain=0,0,0,0,0,0,0", "a curve has 8 bars (C1 to C8): 'sustain=0,0,0,0,0,0,0'"},
      {"curve", "sustain 0,0", "expected knob=b1,...,b8, got 'sustain 0,0'"},
      {"curve", "tone=0,0,0,0,0,0,0,0",
       "'tone' takes no curve (those that do: hardness, strike, aftersound, sustain, damper, velocity_brightness, "
       "knock)"},
      {"curve", "sustain=0,0,0,2.6,0,0,0,0", "curve of 'sustain': a bar beyond the slider's range of 2.5"},
      {"curve", "sustain=0,0,0,0,0,0,0,inf", "curve of 'sustain': a bar beyond the slider's range of 2.5"},
      {"curve", "aftersound=0,0,0,0,0,-30.1,0,0", "curve of 'aftersound': a bar beyond the slider's range of 30"},
  };
  Params p;
  // Starts with a curve in place, so the comparison after each refusal would also notice a lost or
  // altered curve.
  ASSERT_TRUE(p.apply_curve("sustain=1,0,0,0,0,0,0,0"));
  const Params before = p;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto r = c.what == "curve" ? p.apply_curve(c.text) : p.apply_override(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(p, before);
  }
  // Aliases are no curve names.
  EXPECT_FALSE(p.set_curve("room", op::Bars{}));
  // A direct set gives the same text as the override.
  EXPECT_EQ(p.set("gain", std::numeric_limits<double>::quiet_NaN()).error(),
            "parameter 'gain' = NaN out of range [-40, 12]");
}

TEST(Params, NumberForms) {
  struct Case {
    std::string_view text;
    double value;
  };
  // Too small a number becomes 0 and is accepted, and infinity is spelled in either case, short or
  // long.
  for (const Case c :
       {Case{"1", 1}, Case{"-0.5", -0.5}, Case{".5", 0.5}, Case{"5.", 5}, Case{"2e-3", 2e-3}, Case{"+3", 3},
        Case{"1E2", 100}, Case{"007", 7}, Case{"1e-400", 0}, Case{"INF", HUGE_VAL}, Case{"-Infinity", -HUGE_VAL}}) {
    const auto v = op::parse_number(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(*v, c.value) << c.text;
  }
  // NaN does not compare equal to itself, so it cannot sit in the table above.
  EXPECT_TRUE(std::isnan(*op::parse_number("NaN")));
  // The whole text must be a number, so trailing characters as in "1f" and an exponent without
  // digits are refused.
  for (std::string_view bad :
       {"", " ", ".", "+", "e5", "1e", "1e+", "--1", "+-1", "1.2.3", "0x1p3", "infin", "nan(0)", "1 2", "1f"})
    EXPECT_FALSE(op::parse_number(bad)) << "'" << bad << "'";

  Params p;
  // Spaces around the key and the value are dropped.
  ASSERT_TRUE(p.apply_override("  gain = -3  "));
  EXPECT_EQ(p.get("gain"), -3);
  ASSERT_TRUE(p.apply_override("gain=+12"));
  EXPECT_EQ(p.get("gain"), 12);
}

TEST(Params, CurvesStoreSortAndFoldIntoKeys) {
  Params p;
  ASSERT_TRUE(p.apply_curve("sustain = 2.5, 0, 0, 0, 0, 0, 0, -2.5"));  // the full width either way
  ASSERT_TRUE(p.set_curve("hardness", {0.1, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(p.curves.size(), 2u);
  // hardness was added second but comes first, because curves are kept in order of row position.
  EXPECT_EQ(p.curves[0].position, pos("hardness"));
  EXPECT_EQ(p.curves[1].position, pos("sustain"));
  // Setting a curve again replaces its entry instead of adding one.
  ASSERT_TRUE(p.set_curve("hardness", {0.2, 0, 0, 0, 0, 0, 0, 0}));
  ASSERT_EQ(p.curves.size(), 2u);
  EXPECT_EQ((*p.curve("hardness"))[0], 0.2);
  // Eight zero bars mean no curve, so the entry is removed.
  ASSERT_TRUE(p.set_curve("hardness", op::Bars{}));
  EXPECT_FALSE(p.curve("hardness"));
  ASSERT_EQ(p.curves.size(), 1u);

  Params d;
  ASSERT_TRUE(d.set("damper", 0.5));
  ASSERT_TRUE(d.set_curve("damper", {0.2, 0.4, 0, 0, 0, 0, 0.3, 0.9}));
  d.lyrics = "la";
  struct Key {
    std::uint8_t note;
    double value;
  };
  // The bars sit at the C keys 24, 36, up to 108, with straight lines between and the end bars
  // held beyond them. Key 30 lies halfway between 0.2 and 0.4, so 0.5 + 0.3 = 0.8. Key 102 lies
  // halfway between 0.3 and 0.9, so 0.5 + 0.6 = 1.1, clamped to 1.
  for (const Key k : {Key{21, 0.7}, Key{24, 0.7}, Key{30, 0.8}, Key{36, 0.9}, Key{42, 0.7}, Key{102, 1.0},
                      Key{108, 1.0}, Key{127, 1.0}, Key{0, 0.7}}) {
    const Params on = d.on_key(k.note);
    EXPECT_NEAR(on.get("damper"), k.value, 1e-12) << int(k.note);
    // The curves are already folded into the values, so they are dropped and cannot be applied
    // twice.
    EXPECT_TRUE(on.curves.empty());
    EXPECT_EQ(on.lyrics, d.lyrics);
  }
  // A value pushed beyond the row by the curve is clamped.
  Params low;
  ASSERT_TRUE(low.set_curve("aftersound", {-30, 0, 0, 0, 0, 0, 0, 0}));
  // The default -21.99 with the bar's -30 gives -51.99, below the row's minimum.
  EXPECT_EQ(low.on_key(21).get("aftersound"), -36);
}

TEST(Params, LyricsNormalForm) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  };
  // CR LF, a lone CR and LF become one LF, and spaces are trimmed from both ends of a line. Empty
  // lines are dropped at the start and end but kept in between, and text with nothing left becomes
  // no lyrics.
  const Case cases[] = {
      {"\n  first line  \r\n\r\n last\r", "first line\n\nlast"},
      {"a\rb\r\nc\n\nd", "a\nb\nc\n\nd"},
      {" \t\r\n \n\t", std::nullopt},
      {"", std::nullopt},
      {"\xC2\xA0word\xE3\x80\x80", "word"},  // no-break and ideographic spaces trim too
      {"caf\xC3\xA9", "caf\xC3\xA9"},        // a letter ending in a continuation byte stays
  };
  for (const Case& c : cases) {
    Params p;
    p.set_lyrics(c.in);
    EXPECT_EQ(p.lyrics, c.out) << c.in;
  }
  Params p;
  p.set_lyrics("x");
  p.set_lyrics(std::nullopt);
  EXPECT_FALSE(p.lyrics);
}

TEST(Params, ResolvedExpandsMacros) {
  Params p;
  EXPECT_EQ(p.resolved(), p);  // tone 0.5 and resonance_mix 1: an exact copy

  ASSERT_TRUE(p.set("tone", 1));
  ASSERT_TRUE(p.set("aftersound", -6));
  ASSERT_TRUE(p.set("resonance_mix", 0.5));
  ASSERT_TRUE(p.set_curve("knock", {0.1, 0, 0, 0, 0, 0, 0, 0}));
  const Params r = p.resolved();
  // Already at its maximum, so the brighter tone cannot raise it.
  EXPECT_EQ(r.get("aftersound"), -6);
  EXPECT_DOUBLE_EQ(r.get("hardness"), 0.75);
  EXPECT_EQ(r.get("transient"), 1);  // 0.8 + 0.3 clamped
  EXPECT_DOUBLE_EQ(r.get("treble_taper"), 0.65);
  EXPECT_DOUBLE_EQ(r.get("hammer_noise"), 0.65);
  EXPECT_DOUBLE_EQ(r.get("hf_sustain"), std::pow(2.0, 1.3));
  EXPECT_DOUBLE_EQ(r.get("string_ring"), (0.4 + 0.3) * 0.5);  // carries its tone change
  EXPECT_DOUBLE_EQ(r.get("body"), 0.225);
  EXPECT_DOUBLE_EQ(r.get("soundboard"), 0.25);
  EXPECT_DOUBLE_EQ(r.get("resonance"), 0.325);
  // The macro knobs keep their own values, so resolving the result again would apply them a second
  // time.
  EXPECT_EQ(r.get("tone"), 1);
  EXPECT_EQ(r.get("resonance_mix"), 0.5);
  // Curves are copied as they are; on_key is what folds them in.
  EXPECT_EQ(r.curves, p.curves);

  Params dark;
  ASSERT_TRUE(dark.set("tone", 0));
  ASSERT_TRUE(dark.set("hf_sustain", 0.3));
  // Held at the lower limit of 0.25.
  EXPECT_EQ(dark.resolved().get("hf_sustain"), 0.25);
  // Tone 0 takes 4 off the default -21.99.
  EXPECT_DOUBLE_EQ(dark.resolved().get("aftersound"), -25.99);
}

TEST(Params, OutputGainIterAndDebugText) {
  Params p;
  ASSERT_TRUE(p.set("gain", -3));
  ASSERT_TRUE(p.set("piano_level", 1.5));
  ASSERT_TRUE(p.set("style_level", -2));
  ASSERT_TRUE(p.set("space_level", 0.25));
  // The sum -3 + 1.5 - 2 + 0.25. These numbers are exact in binary, so plain equality works.
  EXPECT_EQ(p.output_gain_db(), -3.25);

  std::size_t n = 0;
  for (const auto& [row, value] : p.iter()) {
    // Compares addresses: iter must hand out the registry's own rows, not copies.
    EXPECT_EQ(&row, &op::registry()[n]);
    EXPECT_EQ(value, p.values[n]);
    ++n;
  }
  EXPECT_EQ(n, 183u);

  p.set_lyrics("a \"b\"\nc");
  // Quotes and line breaks in the lyrics come out escaped, so the text stays on one line.
  const std::string text = p.debug_text();
  EXPECT_TRUE(text.starts_with("Params { values: [1, 1, 1, 0.5,")) << text;
  EXPECT_TRUE(text.ends_with("], curves: [], lyrics: Some(\"a \\\"b\\\"\\nc\") }")) << text;
}
