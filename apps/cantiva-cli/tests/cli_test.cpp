#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

struct Run {
  int code = -1;
  std::string out, err;
};

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Runs the real program with these arguments, capturing both streams.
Run cli(const std::vector<std::string>& args) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string out = (dir / ("cli_out_" + std::to_string(::getpid()))).string();
  const std::string err = (dir / ("cli_err_" + std::to_string(::getpid()))).string();
  std::string cmd = quote(CANTIVA_CLI);
  for (const auto& a : args) cmd += " " + quote(a);
  cmd += " >" + out + " 2>" + err;
  const int status = std::system(cmd.c_str());
  Run r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

std::size_t lines(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

}  // namespace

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
  EXPECT_EQ(version.out, "cantiva-cli 1.0.0 (build 4ddfb50)\n");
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
      {{"room", "-o", "x.wav", "--rate", "-5"}, "a value is required for '--rate <RATE>'"},
      {{"room", "-o", "x.wav", "--rate=-5"}, "invalid value '-5' for '--rate <RATE>'"},
      {{"room", "-o", "x.wav", "-o", "y.wav"}, "cannot be used multiple times"},
  };
  for (const auto& c : cases) {
    const auto r = cli(c.args);
    EXPECT_EQ(r.code, 2) << c.says;
    EXPECT_TRUE(r.out.empty()) << c.says;
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("For more information, try '--help'."), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n') > 0, true);
    std::size_t error_lines = 0;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);) error_lines += line.starts_with("error: ");
    EXPECT_EQ(error_lines, 1u) << r.err;
  }
}

TEST(Cli, ParamsListsTheRegistry) {
  const auto r = cli({"params"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(lines(r.out), 183u);
  EXPECT_NE(r.out.find("\nhf_ceiling              4500 [0 .. 12000]  "), std::string::npos);
  EXPECT_NE(r.out.find("\ngain                     0.7 [-40 .. 12]  "), std::string::npos);
  EXPECT_NE(r.out.find("\nvoice_velocity_loudness "), std::string::npos);
  EXPECT_NE(r.out.find("release_cutoff           -34 ["), std::string::npos);
}
