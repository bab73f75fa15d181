#pragma once
// Running a table check in a process of its own, with override files that
// last as long as that process: the loader's tests and its threads tests
// both need it, and a table is built only once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A folder of override files for one process, removed before it exits.
struct Overrides {
  fs::path dir = fs::temp_directory_path() / ("cantiva-tables-" + std::to_string(::getpid()));
  Overrides() { fs::create_directories(dir); }
  std::string file(const std::string& name, const std::string& text) const {
    const auto path = dir / name;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  void set(const char* variable, const std::string& name, const std::string& text) const {
    ::setenv(variable, file(name, text).c_str(), 1);
  }
  ~Overrides() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Runs `check` in a fresh process; it returns 0 when every expectation
// holds, else the number of the first one that failed.
template <class F>
void in_own_process(F check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int failed;
        {
          Overrides files;
          failed = check(files);
        }
        std::_Exit(failed);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
