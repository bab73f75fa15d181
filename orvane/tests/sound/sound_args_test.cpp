// The sound options on the parser (through a test command that includes the
// group), and the two steps that turn them into a sound: `chosen` picks the
// layers, `adjust` applies the rest in its fixed order.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "cli/args.hpp"
#include "frame/params.hpp"
#include "mix/selections.hpp"
#include "sound/sound_args.hpp"
#include "sound/vary.hpp"
#include "temp_folder.hpp"

namespace oc = orvane_core;
namespace cli = orvane::cli;
using orvane::sound::Quality;
using orvane::sound::SoundArgs;

namespace {

// The lambda builds the parser once, on the first call, and the function-local static keeps it, so
// the returned reference stays valid for the whole run and the tests share one option table.
const cli::App& test_app() {
  static const cli::App app = [] {
    cli::App a;
    a.name = "sound-test";
    a.version = "0";
    a.about = "tests";
    cli::Sub sub;
    sub.name = "make";
    sub.about = "Makes a sound";
    // Adds the sound options to a command that already has its name and description; the help test
    // expects that description to survive this call.
    SoundArgs::include(sub);
    a.subs.push_back(std::move(sub));
    return a;
  }();
  return app;
}

// Puts the command name in front, so callers list only the options. The variant is returned
// undecided: `parsed` wants the matches, while the refusal test wants the exit with its code and
// message.
std::variant<cli::Matches, cli::Exit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "make");
  return cli::parse(test_app(), args, "sound-test");
}

// For command lines that should parse. A refusal is recorded as a failure with the parser's
// message and default options come back, so the calling test runs on. ADD_FAILURE is used because
// the ASSERT macros need a function that returns void.
SoundArgs parsed(std::vector<std::string> args) {
  auto r = parse(std::move(args));
  if (auto* e = std::get_if<cli::Exit>(&r)) {
    ADD_FAILURE() << e->err;
    return {};
  }
  return SoundArgs::from(std::get<cli::Matches>(r));
}

// Returns a fresh copy on each call, so a test may change its knobs freely. The result is
// dereferenced unchecked, which relies on the "default" preset being there.
oc::Params piano() { return *oc::params::preset("default"); }

}  // namespace

TEST(SoundArgs, DeclaresTheElevenOptionsInOrderUnderTheirHeading) {
  const auto& opts = SoundArgs::options();
  std::vector<std::string> names, values;
  for (const auto& o : opts) {
    names.push_back(o.long_name);
    values.push_back(o.value_name);
    EXPECT_EQ(o.heading, "Sound selection shared by `render` and `play`") << o.long_name;
    EXPECT_FALSE(o.required) << o.long_name;
  }
  // Vector equality compares position by position, so moving an option fails here just as renaming
  // one does.
  EXPECT_EQ(names, (std::vector<std::string>{"preset", "preset-file", "piano", "style", "space", "set", "lyrics",
                                             "curve", "quality", "seed", "verbose"}));
  // The empty last entry belongs to `verbose`, a flag that takes no value.
  EXPECT_EQ(values, (std::vector<std::string>{"PRESET", "PRESET_FILE", "PIANO", "STYLE", "SPACE", "KEY=VALUE", "LYRICS",
                                              "KNOB=B1,...,B8", "QUALITY", "SEED", ""}));
  const std::string help = cli::help_of(test_app(), test_app().subs[0], "sound-test");
  EXPECT_TRUE(help.starts_with("Makes a sound\n")) << help;  // the command keeps its own description
  EXPECT_NE(help.find("Sound selection shared by `render` and `play`:\n"), std::string::npos) << help;
  EXPECT_NE(help.find("-p, --preset <PRESET>"), std::string::npos) << help;
  EXPECT_NE(help.find("[default: 1]"), std::string::npos) << help;
  EXPECT_NE(help.find("regular (Regular quality: about a third of the time of final (high quality))"),
            std::string::npos)
      << help;
}

TEST(SoundArgs, ReadsEveryOptionAndTheDefaults) {
  const SoundArgs none = parsed({});
  // Ties the parser's defaults to the struct's own initialisers: changing a default on one side
  // alone fails here. The three checks after it pin the actual values, which this comparison could
  // not do if both sides moved together.
  EXPECT_EQ(none, SoundArgs{});
  EXPECT_EQ(none.preset, "default");
  EXPECT_EQ(none.quality, Quality::Final);
  EXPECT_EQ(none.seed, 1u);

  // Mixes the accepted forms: short and long names, a value after a space or after `=`, and a
  // curve that starts with a minus sign and must still be read as a value. `--set` and `--curve`
  // are repeated and interleaved.
  const SoundArgs all = parsed({"-p",
                                "Smooth Tenor",
                                "--preset-file",
                                "x.json",
                                "--piano",
                                "upright",
                                "--style",
                                "Warm",
                                "--space",
                                "Studio",
                                "--set",
                                "gain=-6",
                                "--curve",
                                "-0.1,0,0,0,0,0,0,0",
                                "--set",
                                "gain=-9",
                                "--lyrics",
                                "la",
                                "--curve=knock=1,0,0,0,0,0,0,0",
                                "-q",
                                "draft",
                                "--seed",
                                "18446744073709551615",
                                "-v"});
  EXPECT_EQ(all.preset, "Smooth Tenor");
  EXPECT_EQ(all.preset_file, std::filesystem::path("x.json"));
  EXPECT_EQ(all.piano, "upright");
  EXPECT_EQ(all.style, "Warm");
  EXPECT_EQ(all.space, "Studio");
  // Repeats are collected in typed order, each option in its own list, and none replaces an
  // earlier one here; it is `adjust` that lets the later gain win.
  EXPECT_EQ(all.sets, (std::vector<std::string>{"gain=-6", "gain=-9"}));
  // Only the first `=` of `--curve=knock=1,...` separates option from value; the second stays in
  // the text.
  EXPECT_EQ(all.curves, (std::vector<std::string>{"-0.1,0,0,0,0,0,0,0", "knock=1,0,0,0,0,0,0,0"}));
  EXPECT_EQ(all.lyrics, "la");
  EXPECT_EQ(all.quality, Quality::Draft);
  // The largest unsigned 64-bit value. One more, ending in 616, is refused in the test of bad
  // values.
  EXPECT_EQ(all.seed, 18446744073709551615u);
  EXPECT_TRUE(all.verbose);
  // The variation and the gain offset have no option among the eleven, so parsing leaves them at
  // their defaults; code sets them directly.
  EXPECT_FALSE(all.variation);
  EXPECT_EQ(all.gain_offset, 0.0);

  EXPECT_EQ(parsed({"--seed", "0"}).seed, 0u);
  EXPECT_EQ(parsed({"-q", "regular"}).quality, Quality::Regular);
}

TEST(SoundArgs, StoresThePresetAsAnIdentifier) {
  struct Case {
    const char* typed;
    const char* stored;
  };
  // Three spellings of one name, differing in case, separators and punctuation, are stored as
  // "default". Other names are kept exactly as typed, even "smooth tenor" in lower case; their
  // spelling is resolved later, by `chosen`.
  for (const Case& c :
       {Case{"Session-Player", "default"}, Case{"session player", "default"}, Case{"SESSION_PLAYER!", "default"},
        Case{"Smooth Tenor", "Smooth Tenor"}, Case{"smooth tenor", "smooth tenor"}, Case{"warm_grand", "warm_grand"}})
    EXPECT_EQ(parsed({"--preset", c.typed}).preset, c.stored) << c.typed;
}

TEST(SoundArgs, RefusesWhatTheOptionsDoNotTake) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // Neither byte can occur anywhere in valid UTF-8, so text options must refuse the value, while
  // the path option at the end of this test keeps it.
  const std::string bad_utf8 = "\xff\xfe";
  for (const Case& c : {
           // Quality values are case-sensitive, unlike preset names: "Final" is refused though
           // "final" is listed.
           Case{{"--quality", "Final"}, "[possible values: draft, regular, final]"},
           Case{{"--seed=-1"}, "invalid value '-1' for '--seed <SEED>'"},
           Case{{"--seed", "-1"}, "invalid value '-1' for '--seed <SEED>': -1 is not in 0..=18446744073709551615"},
           Case{{"--seed", "1.5"}, "invalid value '1.5' for '--seed <SEED>'"},
           Case{{"--seed", "18446744073709551616"}, "number too large to fit in target type"},
           Case{{"--lyrics", "a", "--lyrics", "b"}, "the argument '--lyrics <LYRICS>' cannot be used multiple times"},
           Case{{"--style", bad_utf8}, "invalid UTF-8"},
           Case{{"--preset", bad_utf8}, "invalid UTF-8"},
           Case{{"--set", bad_utf8}, "invalid UTF-8"},
           Case{{"--verbose=yes"}, "unexpected value 'yes' for '--verbose'"},
       }) {
    auto r = parse(c.args);
    // Stops before std::get, which would throw if the parser had accepted the arguments.
    ASSERT_TRUE(std::holds_alternative<cli::Exit>(r)) << c.args[0];
    const auto& e = std::get<cli::Exit>(r);
    EXPECT_EQ(e.code, 2);
    EXPECT_NE(e.err.find(c.says), std::string::npos) << e.err;
  }
  // A preset file is any path, as the file system spells it.
  EXPECT_EQ(parsed({"--preset-file", bad_utf8}).preset_file, std::filesystem::path(bad_utf8));
}

class SoundArgsChosen : public orvane::test::TempFolderTest {
 protected:
  SoundArgsChosen() : TempFolderTest("sound_args_") {}
  // Each call overwrites the same preset.json, so a path returned earlier now leads to the new
  // text. Check one text's result before writing the next. The temporary stream closes at the end
  // of its statement, so the text is on disk before the path is returned.
  std::filesystem::path file(const std::string& text) {
    const auto path = dir_ / "preset.json";
    std::ofstream(path) << text;
    return path;
  }
};

TEST_F(SoundArgsChosen, PicksTheFileOrTheBuiltInOrNothing) {
  // A built-in with a file naming no base: the file applies after the
  // built-in, to its sound.
  SoundArgs a;
  a.preset = "Smooth Tenor";
  a.preset_file = file(R"({"params": {"hardness": 0.4}})");
  auto with_built_in = a.chosen();
  ASSERT_TRUE(with_built_in) << with_built_in.error();
  // The result has two levels: the outer one holds an error or a success, the inner one a sound or
  // nothing. Both need checking before the layers are read.
  ASSERT_TRUE(with_built_in->has_value());
  SoundArgs tenor_alone;
  tenor_alone.preset = "Smooth Tenor";
  const auto tenor = *tenor_alone.chosen().value();
  ASSERT_EQ((*with_built_in)->layers.size(), tenor.layers.size());
  EXPECT_EQ((*with_built_in)->layered, tenor.layered);
  // Starts from the built-in's own layer and changes one knob, so the comparison also catches any
  // other knob the file step might disturb.
  oc::Params want = tenor.layers[0].params;
  ASSERT_TRUE(want.set("hardness", 0.4));
  EXPECT_EQ((*with_built_in)->layers[0].params, want);
  EXPECT_GE((*with_built_in)->layers[0].params.get("engine"), 0.5);  // still the singer
  // An empty object changes nothing of it; an empty file is an error that
  // names the file.
  a.preset_file = file("{}");
  EXPECT_EQ((*a.chosen().value()).layers[0].params, tenor.layers[0].params);
  a.preset_file = file("");
  EXPECT_EQ(a.chosen().error(),
            "invalid preset file " + a.preset_file->string() + ": it is empty (a JSON object was expected)");
  // A file with a base of its own, or with layers, stands alone.
  a.preset_file = file(R"({"base": "default", "params": {"hardness": 0.4}})");
  want = piano();
  ASSERT_TRUE(want.set("hardness", 0.4));
  EXPECT_EQ((*a.chosen().value()).layers[0].params, want);
  // A layer that names no base starts from the default piano, not from the chosen tenor, so `want`
  // from the case above still holds.
  a.preset_file = file(R"({"layers": [{"params": {"hardness": 0.4}}]})");
  EXPECT_EQ((*a.chosen().value()).layers[0].params, want);
  // Puts the text without a base back, since the file on disk now holds the layers; the piano
  // preset below needs something to build on.
  a.preset_file = file(R"({"params": {"hardness": 0.4}})");

  // A piano preset with a file naming no base: the file starts from it.
  a.preset = "warm_grand";
  auto on_warm = a.chosen();
  ASSERT_TRUE(on_warm && on_warm->has_value());
  oc::Params warm = *oc::params::preset("warm_grand");
  ASSERT_TRUE(warm.set("hardness", 0.4));
  EXPECT_EQ((*on_warm)->layers[0].params, warm);

  // A base in the file wins.
  a.preset_file = file(R"({"base": "bright_grand", "params": {}})");
  auto on_bright = a.chosen();
  ASSERT_TRUE(on_bright && on_bright->has_value());
  EXPECT_EQ((*on_bright)->layers[0].params, *oc::params::preset("bright_grand"));

  // The built-in alone, in any spelling of its name.
  SoundArgs b;
  b.preset = "smooth-TENOR";
  auto built_in = b.chosen();
  ASSERT_TRUE(built_in && built_in->has_value());
  ASSERT_EQ((*built_in)->layers.size(), 1u);
  EXPECT_GE((*built_in)->layers[0].params.get("engine"), 0.5);

  // Neither: nothing, for the caller's plain piano preset.
  for (const char* name : {"default", "warm_grand", "nope"}) {
    SoundArgs c;
    c.preset = name;
    auto none = c.chosen();
    ASSERT_TRUE(none) << name;
    EXPECT_FALSE(none->has_value()) << name;
  }

  // The reader's errors come back unchanged.
  SoundArgs d;
  d.preset_file = dir_ / "missing.json";
  auto missing = d.chosen();
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("cannot read preset file ")) << missing.error();
}

TEST(SoundArgsAdjust, StopsAtTheFirstFailureWithEarlierStepsApplied) {
  namespace sel = oc::mix::selections;
  SoundArgs a;
  a.piano = "small upright";  // lower case and a space for "Small Upright"
  a.space = "x";
  oc::Params p = piano();
  auto r = a.adjust(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no space called 'x' (see `cantiva-cli selections`)");
  // `adjust` changes its argument in place and does not roll back: the piano step has taken effect
  // although the space step failed. A caller that needs the old values must keep a copy.
  ASSERT_NE(sel::piano().current(p), nullptr);
  EXPECT_EQ(sel::piano().current(p)->name, "Small Upright");

  struct Case {
    const char* list;
    SoundArgs args;
    const char* says;
  };
  SoundArgs bad_piano, bad_style, bad_set, bad_curve;
  bad_piano.piano = "Harpsichord";
  bad_style.style = "Polka";
  // Above the gain row's upper limit, which the gain offset test shows to be 12.
  bad_set.sets = {"gain=99"};
  bad_curve.curves = {"gain=1,0,0,0,0,0,0,0"};
  for (const Case& c : {Case{"piano", bad_piano, "no piano called 'Harpsichord' (see `cantiva-cli selections`)"},
                        Case{"style", bad_style, "no style called 'Polka' (see `cantiva-cli selections`)"},
                        Case{"set", bad_set, "out of range"}, Case{"curve", bad_curve, "gain"}}) {
    oc::Params q = piano();
    auto e = c.args.adjust(q);
    ASSERT_FALSE(e) << c.list;
    EXPECT_NE(e.error().find(c.says), std::string::npos) << e.error();
  }
}

TEST(SoundArgsAdjust, LyricsSwitchTheirKnobOnOnlyWhenOff) {
  struct Case {
    double before, after;
  };
  // The switch point is 0.5. At 0 and 0.49 the knob counts as off and becomes 1; at 0.5 and 2 it
  // counts as on and keeps its value, so lyrics never lower a stronger setting here.
  for (const Case& c : {Case{0, 1.0}, Case{0.49, 1.0}, Case{0.5, 0.5}, Case{2, 2}}) {
    SoundArgs a;
    a.lyrics = "one two/three";
    oc::Params p = piano();
    ASSERT_TRUE(p.set("voice_lyrics", c.before));
    ASSERT_TRUE(a.adjust(p));
    // The slash typed in the option is stored as a line break.
    EXPECT_EQ(p.lyrics, "one two\nthree");
    EXPECT_EQ(p.get("voice_lyrics"), c.after) << c.before;
  }
}

TEST(SoundArgsAdjust, RunsItsStepsInTheirOwnOrder) {
  // The steps run in their own order, whatever the command line's: the
  // style before the sets, the curves after them.
  SoundArgs a = parsed({"--curve", "hardness=0.1,0,0,0,0,0,0,0", "--set", "hardness=0.3", "--set", "gain=-6", "--set",
                        "gain=-9", "--style", "Warm"});
  oc::Params got = piano();
  ASSERT_TRUE(a.adjust(got));
  // Repeats the steps by hand: style, then hardness, then gain, then the curve. The -6 is left out
  // because the later -9 replaces it.
  oc::Params want = piano();
  oc::mix::selections::style().apply(*oc::mix::selections::style().find("Warm"), want);
  ASSERT_TRUE(want.apply_override("hardness=0.3"));
  ASSERT_TRUE(want.apply_override("gain=-9"));
  ASSERT_TRUE(want.apply_curve("hardness=0.1,0,0,0,0,0,0,0"));
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.get("gain"), -9);

  // A bad curve typed before a bad set: the set fails first, so the curve had
  // not run yet.
  SoundArgs both = parsed({"--curve", "hardness=1", "--set", "nope=1"});
  oc::Params p = piano();
  auto r = both.adjust(p);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unknown parameter 'nope' (see `cantiva-cli params`)");

  // The variation runs before every set: a set knob keeps its set value.
  SoundArgs v;
  v.variation = orvane::sound::Variation{7, 100};
  v.sets = {"hardness=0.3"};
  oc::Params varied = piano();
  ASSERT_TRUE(v.adjust(varied));
  oc::Params by_hand = piano();
  orvane::sound::vary::apply(by_hand, 7, 100);
  // Guards the comparison below: had the variation itself landed on 0.3, the result could not show
  // which step ran last.
  ASSERT_NE(by_hand.get("hardness"), 0.3);
  ASSERT_TRUE(by_hand.set("hardness", 0.3));
  // Compares all the parameters, so the knobs that were not set must keep their varied values.
  EXPECT_EQ(varied, by_hand);
}

TEST(SoundArgsAdjust, GainOffsetStaysInsideTheGainRow) {
  struct Case {
    double gain, offset, want;
  };
  // The sum is held between -40 and 12: 10 + 5 = 15 gives 12, and -20 - 30 = -50 gives -40.
  // Infinite offsets land on the limits, and a NaN offset leaves the gain as it was.
  for (const Case& c : {Case{10, 5, 12}, Case{-20, -30, -40}, Case{0.7, -3, -2.3}, Case{0.7, 0, 0.7},
                        Case{0.7, INFINITY, 12}, Case{0.7, -INFINITY, -40}, Case{0.7, NAN, 0.7}}) {
    SoundArgs a;
    a.gain_offset = c.offset;
    oc::Params p = piano();
    ASSERT_TRUE(p.set("gain", c.gain));
    ASSERT_TRUE(a.adjust(p)) << c.offset;
    // A tolerance is needed because 0.7 and -2.3 have no exact binary form, so the sum may differ
    // in its last bits.
    EXPECT_NEAR(p.get("gain"), c.want, 1e-12) << c.gain << " + " << c.offset;
  }
  EXPECT_EQ(oc::Params().get("gain"), 0.7);
}
