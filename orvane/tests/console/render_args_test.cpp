// The render command's command line: what the parser refuses (exit code 2,
// before anything is read), what it accepts, the defaults, and the help.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "cli/args.hpp"
#include "console/commands.hpp"
#include "console/render_args.hpp"

namespace {

using orvane::console::Format;
using orvane::console::RenderArgs;

// Runs one command line through the program's own parser, without starting the program. The first
// word is the subcommand, not a program name. The result holds Matches when the line can be run,
// or Exit when the parser ends the run itself, which it does for a refusal and for help alike.
std::variant<orvane::cli::Matches, orvane::cli::Exit> parse(std::vector<std::string> args) {
  return orvane::cli::parse(orvane::console::cli_app(), args, "cantiva-cli");
}

// Builds on a line that is complete and valid by itself, so a refusal can only come from the words
// added. Since it already has an input and an output, a further "-o" or "--output" is a repeat and
// a bare "second.mid" is one input too many.
std::vector<std::string> render_line(std::vector<std::string> more) {
  std::vector<std::string> line{"render", "song.mid", "-o", "out.flac"};
  line.insert(line.end(), more.begin(), more.end());
  return line;
}

// Each case goes through the parser alone. The files named need not exist, because the refusal has
// to come from the words of the line.
TEST(RenderArgs, RefusedLinesAreUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // The band level cases sit just past the ends: -60.0001 is refused where -60 is accepted below,
  // and "inf" and "NaN" are refused by the range check, not as unreadable numbers. The last two
  // cases spell out their whole line because render_line would supply the very argument that has
  // to be absent.
  const std::vector<Case> cases{
      {render_line({"--max-tail", "-1"}), "a value is required for '--max-tail <MAX_TAIL>'"},
      {render_line({"--legacy=1"}), "unexpected value '1' for '--legacy'"},
      {render_line({"--channel", "0"}), "0 is not in 1..=16"},
      {render_line({"--channel", "17"}), "17 is not in 1..=16"},
      {render_line({"--vary", "101"}), "101 is not in 0..=100"},
      {render_line({"--vary-seed", "7"}), "--vary <VARY>"},
      {render_line({"--format", "S16"}), "[possible values: f32, s24, s16]"},
      {render_line({"--loudness", "-14", "--normalize", "-1"}), "cannot be used with"},
      {render_line({"-o", "again.wav"}), "cannot be used multiple times"},
      {render_line({"--output", "again.wav"}), "cannot be used multiple times"},
      {render_line({"--band-level-db", "abc"}), "\"abc\" is not a number of dB"},
      {render_line({"--band-level-db", "12.5"}), ": 12.5 dB is outside -60 to +12"},
      {render_line({"--band-level-db", "-60.0001"}), ": -60.0001 dB is outside -60 to +12"},
      {render_line({"--band-level-db", "inf"}), ": inf dB is outside -60 to +12"},
      {render_line({"--band-level-db", "NaN"}), ": NaN dB is outside -60 to +12"},
      {render_line({"second.mid"}), "unexpected argument 'second.mid'"},
      {{"render", "song.mid"}, "--output <OUTPUT>"},
      {{"render", "-o", "out.flac"}, "<INPUT>"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.args);
    // Fatal, because the std::get below throws when the variant holds the other alternative.
    ASSERT_TRUE(std::holds_alternative<orvane::cli::Exit>(r)) << c.says;
    const auto& e = std::get<orvane::cli::Exit>(r);
    // Code 2 with an empty output text marks a refusal. Help also arrives as an Exit, but with
    // code 0 and its text in `out`.
    EXPECT_EQ(e.code, 2) << c.says;
    EXPECT_TRUE(e.out.empty());
    EXPECT_TRUE(e.err.starts_with("error: ")) << e.err;
    EXPECT_NE(e.err.find(c.says), std::string::npos) << e.err;
  }
}

TEST(RenderArgs, AcceptedValues) {
  // Parses a valid line with additions and converts it. ASSERT_TRUE can't be used in a lambda that
  // returns a value, so a refused line is recorded by the EXPECT and then std::get throws, which
  // also fails the test.
  const auto args_of = [](std::vector<std::string> more) {
    auto r = parse(render_line(std::move(more)));
    EXPECT_TRUE(std::holds_alternative<orvane::cli::Matches>(r));
    return RenderArgs::from(std::get<orvane::cli::Matches>(r));
  };
  // Joined with "=", the value -1 is taken, while the same value as a word of its own is refused
  // above. --loudness and --normalize below accept a negative value as a separate word.
  EXPECT_EQ(args_of({"--max-tail=-1"}).max_tail, -1.0);
  EXPECT_EQ(args_of({"--channel", "16"}).channel, 16);
  EXPECT_EQ(args_of({"--vary", "100"}).vary, 100);
  // --vary-seed needs --vary on the line, wherever it stands, and even a --vary of 0 satisfies it.
  EXPECT_EQ(args_of({"--vary-seed", "7", "--vary", "0"}).vary_seed, 7u);
  EXPECT_EQ(args_of({"--loudness", "-14"}).loudness, -14.0);
  EXPECT_EQ(args_of({"--normalize", "-1"}).normalize, -1.0);
  EXPECT_EQ(args_of({"--format", "s16"}).format, Format::S16);
  EXPECT_EQ(args_of({"--format", "s24"}).format, Format::S24);
  // Band levels: trimmed of white space, both ends included, rounded to f32.
  EXPECT_EQ(args_of({"--band-level-db", "-6"}).band_level_db, -6.0f);
  EXPECT_EQ(args_of({"--band-level-db", " -6 "}).band_level_db, -6.0f);
  EXPECT_EQ(args_of({"--band-level-db", "-60"}).band_level_db, -60.0f);
  EXPECT_EQ(args_of({"--band-level-db", "12"}).band_level_db, 12.0f);
  // 0.1 has no exact binary form, so a level kept in double precision would not compare equal to
  // 0.1f.
  EXPECT_EQ(args_of({"--band-level-db", "0.1"}).band_level_db, 0.1f);
  // The input may come after the options.
  auto r = parse({"render", "-o", "x.wav", "--rate", "44100", "in.mid"});
  ASSERT_TRUE(std::holds_alternative<orvane::cli::Matches>(r));
  const auto a = RenderArgs::from(std::get<orvane::cli::Matches>(r));
  EXPECT_EQ(a.input, "in.mid");
  EXPECT_EQ(a.output, "x.wav");
  EXPECT_EQ(a.rate, 44100u);
}

// Only the two required arguments are given, so every value checked here comes from the defaults.
// Changing one means changing the bracketed defaults expected of the help text below as well.
TEST(RenderArgs, Defaults) {
  auto r = parse({"render", "song.mid", "-o", "out.flac"});
  ASSERT_TRUE(std::holds_alternative<orvane::cli::Matches>(r));
  const auto a = RenderArgs::from(std::get<orvane::cli::Matches>(r));
  EXPECT_EQ(a.threads, 2u);
  EXPECT_EQ(a.rate, 48000u);
  EXPECT_EQ(a.format, Format::F32);
  EXPECT_EQ(a.vary, 0);
  EXPECT_EQ(a.max_tail, 15.0);
  EXPECT_FALSE(a.channel || a.band_level_db || a.vary_seed || a.normalize || a.loudness || a.report || a.load_report);
  EXPECT_FALSE(a.legacy || a.auto_level);
  EXPECT_EQ(a.sound.preset, "default");
  EXPECT_FALSE(a.sound.variation);
  EXPECT_EQ(a.sound.gain_offset, 0.0);
}

// Both ways of asking for help must give the same text, so the checks after that comparison look
// at one copy only.
TEST(RenderArgs, HelpListsEveryOptionInOrder) {
  auto via_help = parse({"help", "render"});
  auto via_flag = parse({"render", "--help"});
  ASSERT_TRUE(std::holds_alternative<orvane::cli::Exit>(via_help));
  ASSERT_TRUE(std::holds_alternative<orvane::cli::Exit>(via_flag));
  const auto& help = std::get<orvane::cli::Exit>(via_help);
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, std::get<orvane::cli::Exit>(via_flag).out);
  EXPECT_TRUE(help.out.starts_with("Render a MIDI file to FLAC or WAV\n"));
  const std::vector<std::string> in_order{"<INPUT>",
                                          "-o, --output <OUTPUT>",
                                          "-p, --preset <PRESET>",
                                          "--preset-file <PRESET_FILE>",
                                          "--piano <PIANO>",
                                          "--style <STYLE>",
                                          "--space <SPACE>",
                                          "--set <KEY=VALUE>",
                                          "--lyrics <LYRICS>",
                                          "--curve <KNOB=B1,...,B8>",
                                          "-q, --quality <QUALITY>",
                                          "--seed <SEED>",
                                          "-v, --verbose",
                                          "--legacy",
                                          "--threads <THREADS>",
                                          "--rate <RATE>",
                                          "--format <FORMAT>",
                                          "--channel <CHANNEL>",
                                          "--band-level-db <BAND_LEVEL_DB>",
                                          "--vary <VARY>",
                                          "--vary-seed <VARY_SEED>",
                                          "--auto-level",
                                          "--max-tail <MAX_TAIL>",
                                          "--normalize <NORMALIZE>",
                                          "--loudness <LOUDNESS>",
                                          "--report <REPORT>",
                                          "--load-report <LOAD_REPORT>"};
  std::size_t at = 0;
  for (const auto& label : in_order) {
    // Each search starts where the previous label ended, so a label that exists but stands too
    // early counts as missing. A new option has to go into the list at its place in the help. The
    // first miss ends the test, since later positions would mean nothing.
    const auto found = help.out.find(label, at);
    ASSERT_NE(found, std::string::npos) << label << " after position " << at << " in\n" << help.out;
    at = found + label.size();
  }
  // These are looked for anywhere in the text, so they show that a default is printed but not
  // beside which option.
  for (const char* shown : {"[default: 2]", "[default: 48000]", "[default: f32]", "[possible values: f32, s24, s16]",
                            "[default: 0]", "[default: 15]", "[default: final]", "[default: default]"})
    EXPECT_NE(help.out.find(shown), std::string::npos) << shown;
  // The product's own names.
  EXPECT_EQ(help.out.find("Orvane"), std::string::npos);
  EXPECT_EQ(help.out.find("orvane-cli"), std::string::npos);
  EXPECT_NE(help.out.find("Cantiva's live limiter"), std::string::npos);
}

}  // namespace
