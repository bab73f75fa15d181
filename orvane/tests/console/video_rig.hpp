#pragma once
// The `video` command's tests: the real cantiva-cli run in a folder of the
// test's own, with a private home (its Documents, configuration and data
// folders inside the test's folder), and what a folder holds.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "console/run_render.hpp"
#include "temp_folder.hpp"

namespace orvane::test {

class VideoCliTest : public TempFolderTest {
 protected:
  VideoCliTest() : TempFolderTest("orvane_video_cli_") {}

  void SetUp() override {
    TempFolderTest::SetUp();
    home_ = dir_ / "home";
    songs_ = dir_ / "songs";
    std::filesystem::create_directories(home_);
    std::filesystem::create_directories(songs_);
  }

  // `cantiva-cli video ARGS` in `folder` (the songs' folder when empty).
  Ran video(const std::vector<std::string>& args, const std::filesystem::path& folder = {}) const {
    std::string cmd = "env -u XDG_DOCUMENTS_DIR HOME=" + shell_quote(home_.string()) +
                      " XDG_CONFIG_HOME=" + shell_quote((home_ / ".config").string()) +
                      " XDG_DATA_HOME=" + shell_quote((home_ / ".local/share").string()) + " " +
                      shell_quote(CANTIVA_CLI) + " video";
    for (const auto& a : args) cmd += ' ' + shell_quote(a);
    return shell(cmd, folder.empty() ? songs_ : folder);
  }

  std::filesystem::path videos() const { return home_ / "Documents" / "Cantiva" / "videos"; }

  static std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& e : std::filesystem::directory_iterator(folder, error))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path home_, songs_;
};

}  // namespace orvane::test
