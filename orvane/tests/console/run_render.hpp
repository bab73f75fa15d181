#pragma once
// Running the real console program and the programs that check its files,
// with standard output and the error stream captured apart, in a folder of
// the test's own.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvane::test {

struct Ran {
  int code = -1;
  std::string out, err;
};

inline std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string slurp_file(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A shell command line run in `folder`.
inline Ran shell(const std::string& cmd, const std::filesystem::path& folder) {
  const auto out = std::filesystem::temp_directory_path() / ("render_out." + std::to_string(::getpid()));
  const auto err = std::filesystem::temp_directory_path() / ("render_err." + std::to_string(::getpid()));
  const std::string line =
      "cd " + shell_quote(folder.string()) + " && " + cmd + " >" + shell_quote(out) + " 2>" + shell_quote(err);
  const int status = std::system(line.c_str());
  Ran r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp_file(out), slurp_file(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

inline Ran cantiva(const std::vector<std::string>& args, const std::filesystem::path& folder) {
  std::string cmd = shell_quote(CANTIVA_CLI);
  for (const auto& a : args) cmd += ' ' + shell_quote(a);
  return shell(cmd, folder);
}

// ffmpeg's EBU R 128 meter on a file: integrated loudness (LUFS) and true
// peak (dBTP); none when it could not measure.
struct Measured {
  double lufs = 0.0;
  double true_peak = 0.0;
};
inline std::optional<Measured> ebur128(const std::filesystem::path& file, const std::filesystem::path& folder) {
  const Ran r = shell(
      "ffmpeg -hide_banner -nostats -i " + shell_quote(file.string()) + " -af ebur128=peak=true -f null -", folder);
  const auto summary = r.err.rfind("Summary:");
  if (r.code != 0 || summary == std::string::npos) return std::nullopt;
  const std::string s = r.err.substr(summary);
  const auto i = s.find("I:");
  const auto p = s.find("Peak:");
  if (i == std::string::npos || p == std::string::npos) return std::nullopt;
  return Measured{std::stod(s.substr(i + 2)), std::stod(s.substr(p + 5))};
}

inline nlohmann::ordered_json json_file(const std::filesystem::path& path) {
  return nlohmann::ordered_json::parse(slurp_file(path));
}

}  // namespace orvane::test
