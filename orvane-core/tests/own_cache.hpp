#pragma once
// Points the cache folder (XDG_CACHE_HOME) at a fresh folder of the test's
// own for as long as it lives, and puts the old setting back after.
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace orvane_core::test {

class OwnCache {
 public:
  explicit OwnCache(std::string_view name = "cantiva-kept") {
    std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    dir_ = ::mkdtemp(tmpl.data());
    if (const char* old = std::getenv("XDG_CACHE_HOME")) old_ = old;
    ::setenv("XDG_CACHE_HOME", dir_.c_str(), 1);
  }
  ~OwnCache() {
    if (old_)
      ::setenv("XDG_CACHE_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_CACHE_HOME");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  OwnCache(const OwnCache&) = delete;
  OwnCache& operator=(const OwnCache&) = delete;

  // The kept files there are, in no set order.
  std::vector<std::filesystem::path> files() const {
    std::vector<std::filesystem::path> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_))
      if (e.is_regular_file()) found.push_back(e.path());
    return found;
  }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_;
};

}  // namespace orvane_core::test
