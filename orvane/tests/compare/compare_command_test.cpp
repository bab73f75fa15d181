// The `compare` command run as users run it: its options and refusals, and
// --list against a numpy form of the loading and the listing's formats.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "compare/run.hpp"
#include "console/run_render.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

using orvane::test::Ran;
using orvane::test::shell;
using orvane::test::shell_quote;

// Each case works in its own dir_: the audio files, the ALSA settings and the command's runs all
// share that folder, so names are given relative to it and turn up unchanged in the expected
// messages.
class CompareCommand : public orvane::test::TempFolderTest {
 protected:
  CompareCommand() : TempFolderTest("compare_cmd_") {}
  void SetUp() override {
    TempFolderTest::SetUp();
    // ALSA told its devices are card 9's, which no machine here has.
    std::ofstream(dir_ / "nocard.conf") << "pcm.!default {\n  type hw\n  card 9\n}\n";
  }
  // `args` is pasted into the shell line unquoted, so one string can hold several words; a name
  // with spaces would have to be quoted by the caller. `alsa` is a bare file name, which ALSA
  // finds because the command runs in dir_.
  Ran compare(const std::string& args, const std::string& alsa = "nocard.conf") {
    return shell(
        "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + alsa + " " + shell_quote(CANTIVA_CLI) + " compare " + args,
        dir_);
  }
  // Makes a stereo 48 kHz file from sox's own generators (-n: no input file), the format taken
  // from the name's ending. -D turns off dither, so no noise is added to the tones.
  void sox(const std::string& name, const std::string& effects, int bits = 16) {
    fs::create_directories((dir_ / name).parent_path());
    const Ran made =
        shell("sox -D -n -r 48000 -c 2 -b " + std::to_string(bits) + " " + shell_quote(name) + " " + effects, dir_);
    // A failed ASSERT returns from this helper only; the case that called it runs on without the
    // file.
    ASSERT_EQ(made.code, 0) << made.err;
  }
};

// Compared whole, so a changed word, default or column of spaces fails the case. The --midi-out
// text is one output line, split here into two literals.
constexpr const char* kHelp =
    "Compare rendered audio files: switch between versions instantly, at the same spot or from an origin\n"
    "\n"
    "Usage: cantiva-cli compare [OPTIONS] <PATHS>...\n"
    "\n"
    "Arguments:\n"
    "  <PATHS>...  Audio files (.flac, .wav) or folders of them\n"
    "\n"
    "Options:\n"
    "      --no-match             Play the files at their own levels instead of matching their loudness\n"
    "      --list                 List the pieces and versions (length, gain applied to match loudness) and exit\n"
    "      --origin <ORIGIN>      Start with the origin at this time (seconds, or minutes:seconds such as 1:04.2)\n"
    "      --midi-out <MIDI_OUT>  MIDI output port (part of its name) for the \"MIDI out\" version of pieces whose "
    "MIDI file lies beside the renders [default: through]\n"
    "      --no-midi              No \"MIDI out\" version\n"
    "  -h, --help                 Print help\n";

// The steps build on each other's files: what exists in the folder at each run decides which
// refusal is reached.
TEST_F(CompareCommand, OptionsAndRefusals) {
  const Ran help = compare("--help");
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, kHelp);
  const Ran asked = shell(shell_quote(CANTIVA_CLI) + " help compare", dir_);
  EXPECT_EQ(asked.out, help.out);
  const Ran listed = shell(shell_quote(CANTIVA_CLI) + " --help", dir_);
  // The command follows `send` in the list, with its description.
  const auto send = listed.out.find("\n  send ");
  // `send` is at the newline before the entry, so the search starts one further on and finds the
  // newline that ends it; the text from there must open with the next entry.
  const auto next = listed.out.find('\n', send + 1);
  ASSERT_NE(send, std::string::npos) << listed.out;
  EXPECT_TRUE(listed.out.substr(next).starts_with("\n  compare ")) << listed.out;
  EXPECT_NE(listed.out.find(" Compare rendered audio files: switch between versions instantly, at the same spot or "
                            "from an origin\n"),
            std::string::npos);

  const Ran none = compare("");
  EXPECT_EQ(none.code, 2);
  EXPECT_TRUE(none.err.starts_with("error: the following required arguments were not provided:\n  <PATHS>\n"))
      << none.err;
  sox("a.flac", "synth 0.2 sine 300");
  sox("only/b.flac", "synth 0.2 sine 300");
  // A folder counts by the audio files in it: "only" holds just b.flac, so it is refused like a
  // single file, with or without the slash.
  for (const char* one : {"a.flac", "only", "only/"}) {
    const Ran r = compare(one);
    EXPECT_EQ(r.code, 2) << one;
    // The screen says it is loading before it looks at the paths.
    EXPECT_EQ(r.err, "loading ...\nerror: give at least two audio files (or a folder holding them)\n") << one;
  }
  // With --list there is no "loading ..." line, so the error is all of standard error.
  const Ran missing = compare("a.flac gone.wav --list");
  EXPECT_EQ(missing.code, 2);
  EXPECT_EQ(missing.err, "error: gone.wav: not found\n");
  sox("piece_1_x.wav", "synth 0.2 sine 300");
  // piece_2_text.wav is written only after this run, so here it is still absent; the next run has
  // it present but holding no audio.
  const Ran unreadable = compare("piece_1_x.wav piece_2_text.wav --list");
  EXPECT_EQ(unreadable.code, 2);
  std::ofstream(dir_ / "piece_2_text.wav") << "not audio\n";
  const Ran text = compare("piece_1_x.wav piece_2_text.wav --list");
  EXPECT_EQ(text.code, 2);
  EXPECT_TRUE(text.err.starts_with("error: piece_2_text.wav: ")) << text.err;
  EXPECT_EQ(text.out, "");
  // A piece that fails ends the listing; the pieces listed before it stay.
  sox("aria_1_x.wav", "synth 0.2 sine 300");
  const Ran later = compare("aria_1_x.wav a.flac piece_1_x.wav piece_2_text.wav --list");
  EXPECT_EQ(later.code, 2);
  EXPECT_TRUE(later.err.starts_with("error: piece_2_text.wav: ")) << later.err;
  EXPECT_EQ(later.out, "");  // a.flac does not split: one piece of all four
  // Now all four names split into piece, number and label, giving two pieces: aria is printed in
  // full before the second one fails.
  std::filesystem::rename(dir_ / "a.flac", dir_ / "aria_2_y.flac");
  const Ran after = compare("aria_1_x.wav aria_2_y.flac piece_1_x.wav piece_2_text.wav --list");
  EXPECT_EQ(after.code, 2);
  EXPECT_TRUE(after.out.starts_with("aria  (0:00.2)\n  1  1 x ")) << after.out;
  EXPECT_TRUE(after.err.starts_with("error: piece_2_text.wav: ")) << after.err;
}

// The files differ in kind, depth and length, one piece runs past a minute, and one label is wider
// than its column.
TEST_F(CompareCommand, ListingMatchesTheReference) {
  sox("takes/aria_01_dry.flac", "synth 3 pinknoise vol 0.1", 24);
  sox("takes/aria_02_hall.flac", "synth 3.5 pinknoise vol 0.3", 24);
  sox("takes/duet_01_dry.wav", "synth 65.3 sine 440 vol 0.2");
  sox("takes/duet_02_a_very_long_label_indeed.wav", "synth 66 sine 1000 vol 0.2");
  const auto version = [](const char* label, const char* path) { return nlohmann::json::array({label, path}); };
  nlohmann::json sets = nlohmann::json::array();
  // The versions need json::array: a plain brace list of pairs that begin with a string becomes an
  // object, {"01 dry": path, ...}. The outer braces use that same rule to get the keys "name" and
  // "versions".
  sets.push_back({{"name", "aria"},
                  {"versions", nlohmann::json::array({version("01 dry", "takes/aria_01_dry.flac"),
                                                      version("02 hall", "takes/aria_02_hall.flac")})}});
  // Only the underscores around the number split a name; those inside the label stay, as in "02
  // a_very_long_label_indeed".
  sets.push_back({{"name", "duet"},
                  {"versions", nlohmann::json::array({version("01 dry", "takes/duet_01_dry.wav"),
                                                      version("02 a_very_long_label_indeed",
                                                              "takes/duet_02_a_very_long_label_indeed.wav")})}});
  // The sets are written out by hand, so the grouping and labels are checked too, not just the
  // numbers. The script expects the rate, then 1 or 0 for matching, then the sets.
  const std::string reference =
      "/usr/bin/python3 " +
      shell_quote((fs::path(ORVANE_TEST_DATA).parent_path() / "compare" / "compare_reference.py").string()) +
      " list 48000 ";
  for (const bool match : {true, false}) {
    SCOPED_TRACE(match);
    const Ran want = shell(reference + (match ? "1 " : "0 ") + shell_quote(sets.dump()), dir_);
    ASSERT_EQ(want.code, 0) << want.err;
    const Ran got = compare(match ? "--list takes" : "takes --no-match --list");
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, want.out);
    if (!match) {
      // Options may come in either order, before or after the path.
      EXPECT_EQ(compare("--list --no-match takes").out, got.out);
    }
  }
  // With a device there, its rate is asked and nothing is played on it.
  std::ofstream(dir_ / "file.conf") << "pcm.!default {\n  type file\n  slave.pcm { type null }\n  file \""
                                    << (dir_ / "played.raw").string() << "\"\n  format \"raw\"\n}\n";
  const Ran device = compare("--list takes", "file.conf");
  EXPECT_EQ(device.code, 0) << device.err;
  EXPECT_TRUE(device.out.starts_with("aria  (0:03.0)\n")) << device.out;
  // The file plug-in writes what is played into played.raw; opening the device may create it, so
  // an empty file passes too.
  EXPECT_TRUE(!fs::exists(dir_ / "played.raw") || fs::file_size(dir_ / "played.raw") == 0);
}

TEST(CompareListing, TimesAndLinesAreFormattedAsShown) {
  // Seconds are rounded to tenths before minutes are split off: 59.96 becomes 60.0 and so 1:00.0,
  // not 0:60.0. Minutes run on past 59 without hours, and negative times show as zero.
  const struct {
    double seconds;
    const char* text;
  } times[] = {{0.0, "0:00.0"},     {5.0, "0:05.0"},      {187.5, "3:07.5"}, {779.9, "12:59.9"}, {59.96, "1:00.0"},
               {779.96, "13:00.0"}, {3600.04, "60:00.0"}, {-1.0, "0:00.0"},  {0.04, "0:00.0"},   {0.05, "0:00.1"}};
  for (const auto& t : times) EXPECT_EQ(orvane::compare::time_text(t.seconds), t.text) << t.seconds;
  EXPECT_EQ(orvane::compare::piece_line("aria", 65.3), "aria  (1:05.3)\n");
  // Gains carry a sign even when they round to zero (-0.04 gives -0.0). "03 été" is 6 characters
  // but 8 bytes, so padding by bytes would leave its gain two columns short.
  const struct {
    std::size_t number;
    const char* label;
    double gain;
    const char* line;
  } lines[] = {
      {1, "01 dry", 19.04, "  1  01 dry                   +19.0 dB  a.flac\n"},
      {2, "02 hall", -0.04, "  2  02 hall                   -0.0 dB  a.flac\n"},
      {3, "03 \u00e9t\u00e9", 0.0, "  3  03 \u00e9t\u00e9                    +0.0 dB  a.flac\n"},  // by characters
      {12, "04 a label longer than the column", -12.34,
       "  12  04 a label longer than the column -12.3 dB  a.flac\n"},  // never cut
      {4, "x", 123.456, "  4  x                        +123.5 dB  a.flac\n"},
  };
  for (const auto& l : lines)
    EXPECT_EQ(orvane::compare::version_line(l.number, l.label, l.gain, "a.flac"), l.line) << l.label;
}

}  // namespace
