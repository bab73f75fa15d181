/*
 * Runs the built cantiva-cli program through cli_test::cli and checks its exit code, standard
 * output and standard error. The first two tests cover help, version and usage errors, where a
 * refused command line ends with code 2 and prints nothing on standard output. The others read the
 * built-in tables that presets, params and selections print, as text and as JSON. Expected counts
 * and sample values are written out here, so a change to those tables means changing these numbers
 * too. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "run_cli.hpp"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using cli_test::cli;

// Counts newline characters, so a last line without one is not counted; the listings checked with
// it are expected to end each row with a newline.
std::size_t lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

// Running with no command is a usage error: the help goes to standard error with code 2, while
// --help prints the same text to standard output with code 0.
TEST(Cli, HelpAndVersion) {
  const auto none = cli({});
  EXPECT_EQ(none.code, 2);
  EXPECT_TRUE(none.out.empty());
  EXPECT_NE(none.err.find("Usage: cantiva-cli <COMMAND>"), std::string::npos);
  const auto help = cli({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out, none.err);  // the same help, on the other stream
  const auto version = cli({"--version"});
  EXPECT_EQ(version.code, 0);
  // The commit built from, when built from a git checkout.
  EXPECT_TRUE(std::regex_match(version.out, std::regex(R"(cantiva-cli 1\.0\.0( \(build [0-9a-f]{7,40}\))?\n)")))
      << version.out;
  EXPECT_EQ(cli({"-V"}).out, version.out);
  const auto sub_help = cli({"help", "loudness"});
  EXPECT_EQ(sub_help.code, 0);
  EXPECT_NE(sub_help.out.find("Usage: cantiva-cli loudness [OPTIONS] [FILES]..."), std::string::npos);
  EXPECT_EQ(cli({"loudness", "-h"}).out, sub_help.out);
  EXPECT_EQ(sub_help.out.find("orvane-cli"), std::string::npos);
}

TEST(Cli, UsageErrorsEndWithOneErrorLineAndCode2) {
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // The -5 and -2 rows differ on purpose: --rate accepts a value that begins with '-' and then
  // refuses it by range, while --type takes it as a missing value and suggests the --type=-2 form.
  // The last row ends in a lone UTF-8 lead byte.
  const Case cases[] = {
      {{"Render"}, "unrecognized subcommand 'Render'"},
      {{"nosuch"}, "unrecognized subcommand 'nosuch'"},
      {{"--frobnicate"}, "unexpected argument '--frobnicate'"},
      {{"params", "--version"}, "unexpected argument '--version'"},
      {{"params", "extra"}, "unexpected argument 'extra'"},
      {{"loudness", "--json=yes"}, "unexpected value 'yes' for '--json'"},
      {{"loudness", "a.wav", "--to", "abc"}, "invalid value 'abc' for '--to <TO>'"},
      {{"loudness", "--to"}, "a value is required for '--to <TO>'"},
      {{"room"}, "the following required arguments were not provided:\n  --output <OUTPUT>"},
      {{"room", "-o", "x.wav", "--rate", "-5"}, "invalid value '-5' for '--rate <RATE>': -5 is not in 0..=4294967295"},
      {{"room", "-o", "x.wav", "--type", "-2"},
       "a value is required for '--type <KIND>' but none was supplied (a value that begins with '-' is given as "
       "--type=-2)"},
      {{"room", "-o", "x.wav", "--rate=-5"}, "invalid value '-5' for '--rate <RATE>'"},
      {{"room", "-o", "x.wav", "-o", "y.wav"}, "cannot be used multiple times"},
      {{"room", "-o", "x.wav", "--type", "Caf\xc3"}, "for '--type <KIND>': invalid UTF-8"},
  };
  for (const auto& c : cases) {
    const auto r = cli(c.args);
    EXPECT_EQ(r.code, 2) << c.says;
    EXPECT_TRUE(r.out.empty()) << c.says;
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("For more information, try '--help'."), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n') > 0, true);
    // A usage error may span several lines, with a list of missing arguments and a closing hint,
    // so only the lines that begin with "error: " are counted, and there must be exactly one.
    std::size_t error_lines = 0;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);) error_lines += line.starts_with("error: ");
    EXPECT_EQ(error_lines, 1u) << r.err;
  }
}

TEST(Cli, PresetsListTheBuiltIns) {
  const auto r = cli({"presets"});
  ASSERT_EQ(r.code, 0) << r.err;
  // One heading line and 34 presets; the JSON form below has 35 entries because it starts with
  // "default", which has no base or family.
  EXPECT_EQ(lines(r.out), 1u + 34u);
  EXPECT_TRUE(
      r.out.starts_with("Cantiva's presets (--preset \"Smooth Tenor\"):\nSmooth Tenor         A clean, modern pop "
                        "tenor singing smooth free syllables"));
  EXPECT_NE(r.out.find("\nWomen's Choir Aah    A women's choir, altos and sopranos"), std::string::npos);
  EXPECT_TRUE(
      r.out.ends_with("\nSefaro Choir         A warm, lyrical mixed choir singing in Romance-inspired Sefaro\n"));
  // The JSON form, read by another reader: Python's json module.
  const std::string check =
      "import json, sys\n"
      "j = json.load(sys.stdin)\n"
      "print(len(j), j[0]['name'], sorted(j[0]), sorted(j[1]), {len(o['params']) for o in j},\n"
      "      {o['base'] for o in j[1:]}, j[1]['params']['gain'], j[0]['params']['engine'])\n";
  const auto json =
      cli_test::sh(cli_test::quote(CANTIVA_CLI) + " presets --json | /usr/bin/python3 -c " + cli_test::quote(check),
                   std::filesystem::temp_directory_path());
  ASSERT_EQ(json.code, 0) << json.err;
  // The sets prove agreement across entries: {183} means each of the 35 objects has 183 params,
  // and {'default'} that each later one names the same base. The last value prints as 0.0 and not
  // 0 because the JSON number carries a point.
  EXPECT_EQ(json.out,
            "35 default ['description', 'name', 'params'] ['base', 'description', 'family', 'name', 'params'] {183} "
            "{'default'} -11.6 0.0\n");
  EXPECT_NE(cli({"presets", "--json"}).out.find("\n      \"engine\": 1.0,\n"), std::string::npos);
  EXPECT_EQ(cli({"presets", "--json", "extra"}).code, 2);
}

TEST(Cli, ParamsListsTheRegistry) {
  const auto r = cli({"params"});
  EXPECT_EQ(r.code, 0);
  // Unlike presets, this listing has no heading, so its line count is the number of parameters,
  // the same 183 as in the JSON forms.
  EXPECT_EQ(lines(r.out), 183u);
  EXPECT_NE(r.out.find("\nhf_ceiling              4500 [0 .. 12000]  "), std::string::npos);
  EXPECT_NE(r.out.find("\ngain                     0.7 [-40 .. 12]  "), std::string::npos);
  EXPECT_NE(r.out.find("\nvoice_velocity_loudness "), std::string::npos);
  EXPECT_NE(r.out.find("release_cutoff           -34 ["), std::string::npos);
}

TEST(Cli, ParamsJsonCarriesLabelsPanelsAndTheSessionPlayer) {
  const auto r = cli({"params", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 183u);
  std::vector<std::string> with_curve, curve_knobs;
  for (const auto& e : j) {
    // Two different members: session_player_curve is null except on damper, while curve is a plain
    // true or false, true on seven parameters.
    if (!e["session_player_curve"].is_null()) with_curve.push_back(e["name"]);
    if (e["curve"].get<bool>()) curve_knobs.push_back(e["name"]);
  }
  EXPECT_EQ(with_curve, std::vector<std::string>{"damper"});
  EXPECT_EQ(curve_knobs.size(), 7u);
  // Gives a copy of the named entry, or null when there is none; a member read from null is null
  // as well, so a comparison with a text fails instead of stopping the program.
  auto find = [&](const std::string& name) {
    for (const auto& e : j)
      if (e["name"] == name) return e;
    return nlohmann::json();
  };
  EXPECT_EQ(find("gain")["panel"], "Reverb & output");
  EXPECT_EQ(find("voice_width")["panel"], "Section");
  EXPECT_EQ(find("voice_width")["label"], "Width");
  EXPECT_TRUE(find("seed")["panel"].is_null());
  EXPECT_EQ(find("character")["label"], "Strength");
  // Whole numbers carry a point in JSON, and members come in key order.
  EXPECT_NE(r.out.find("\"default\": 4500.0,"), std::string::npos);
  // Looked up in the raw text because the parsed object sorts its keys itself and would hide the
  // order written.
  EXPECT_LT(r.out.find("\"curve\""), r.out.find("\"default\""));
  std::size_t on_no_panel = 0;
  for (const auto& e : j) on_no_panel += e["panel"].is_null();
  EXPECT_EQ(on_no_panel, 46u);
}

TEST(Cli, SelectionsListTheThreePickLists) {
  const auto r = cli({"selections"});
  ASSERT_EQ(r.code, 0);
  // Three headings and 29 choices over all the lists.
  EXPECT_EQ(lines(r.out), 3u + 29u);
  EXPECT_TRUE(r.out.starts_with("Piano (--piano): sets Build, Character\n  Grand           "));
  EXPECT_NE(r.out.find("\nSpace (--space): sets Mics, Reverb & output\n"), std::string::npos);
  const auto j = nlohmann::json::parse(cli({"selections", "--json"}).out);
  ASSERT_EQ(j.size(), 3u);
  // Indexed by list: within one list each choice must set the same number of knobs, 17 in the
  // first, 56 in the second and 16 in the third.
  const std::size_t knobs[] = {17, 56, 16};
  for (std::size_t l = 0; l < 3; ++l)
    for (const auto& c : j[l]["choices"]) EXPECT_EQ(c["knobs"].size(), knobs[l]) << c["name"];
  EXPECT_EQ(j[2]["choices"][0]["name"], "Dry");
  for (const auto& c : j[2]["choices"]) {
    if (c["name"] == "Cathedral") {
      EXPECT_EQ(c["knobs"]["reverb_decay"], 4.0);
      EXPECT_EQ(c["knobs"]["reverb_character"], 22.0);
    }
  }
}
