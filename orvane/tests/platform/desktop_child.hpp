#pragma once
// The desktop cases run the code under test in a child process (a DISABLED_
// case of this binary that only its parent runs), with the PATH, display and
// bus variables the case sets up: setenv is not safe while threads run, and
// the services read these variables when they start a program or connect.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "temp_folder.hpp"

namespace orvane::test {

class DesktopChildTest : public TempFolderTest {
 protected:
  explicit DesktopChildTest(std::string_view prefix) : TempFolderTest(prefix) {}

  // The fake programs' folder, first on the child's PATH.
  std::filesystem::path fakes() const { return dir_ / "fakes"; }

  std::string path_with_fakes() const {
    const char* path = std::getenv("PATH");
    return "PATH=" + fakes().string() + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  }

  // Runs the child case `name` in the scratch folder with this process's
  // environment, less `drop` and the variables set in `env`, plus `env` and
  // ORVANE_TEST_DIR (the scratch folder). Its output is stdout and stderr;
  // the case must have run.
  ChildRun child(std::string_view name, std::vector<std::string> env,
                 std::initializer_list<std::string_view> drop = {}) {
    std::vector<std::string_view> without(drop);
    for (const std::string& e : env) without.push_back(std::string_view(e).substr(0, e.find('=')));
    auto child_env = environment_of(without);
    child_env.insert(child_env.end(), env.begin(), env.end());
    child_env.push_back("ORVANE_TEST_DIR=" + dir_.string());
    auto run =
        run_child({this_program().string(), "--gtest_filter=" + std::string(name), "--gtest_also_run_disabled_tests"},
                  child_env, dir_);
    // A filter that matches nothing passes too.
    EXPECT_NE(run.out.find("[ RUN      ] " + std::string(name)), std::string::npos) << "no child case " << name;
    return run;
  }

 private:
  static std::vector<std::string> environment_of(const std::vector<std::string_view>& without) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      const std::string_view name = entry.substr(0, entry.find('='));
      bool drop = name == "ORVANE_TEST_DIR";
      for (const std::string_view n : without) drop = drop || name == n;
      if (!drop) env.emplace_back(entry);
    }
    return env;
  }
};

// In a child case: the scratch folder its parent made.
inline std::filesystem::path child_dir() {
  const char* dir = std::getenv("ORVANE_TEST_DIR");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
}

}  // namespace orvane::test
