#pragma once
// Running the real console program (or any command) from tests, with both
// streams captured.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace cli_test {

struct Result {
  int code = -1;
  std::string out, err;
};

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// A shell command line; its streams go through files in `scratch`.
inline Result sh(const std::string& cmd, const std::filesystem::path& scratch) {
  const auto out = scratch / ("stdout." + std::to_string(::getpid()));
  const auto err = scratch / ("stderr." + std::to_string(::getpid()));
  const int status = std::system((cmd + " >" + quote(out) + " 2>" + quote(err)).c_str());
  Result r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return r;
}

inline Result cli(const std::vector<std::string>& args,
                  const std::filesystem::path& scratch = std::filesystem::temp_directory_path()) {
  std::string cmd = quote(CANTIVA_CLI);
  for (const auto& a : args) cmd += ' ' + quote(a);
  return sh(cmd, scratch);
}

}  // namespace cli_test
