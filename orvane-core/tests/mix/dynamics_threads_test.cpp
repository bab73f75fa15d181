// dynamics::levels asked from many threads at once: the map's lookup and
// insert are the only shared steps, so threads asking for one new sound may
// each measure it, but every one gets the same levels, the map keeps one
// entry, and the kept file is whole. The measurement is a stand-in, so no
// piano engine (and no oneTBB) runs here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "frame/cache_files.hpp"
#include "mix/dynamics.hpp"

namespace fs = std::filesystem;
namespace oc = orvane_core;
namespace dyn = orvane_core::mix::dynamics;

TEST(DynamicsThreads, ManyThreadsAskingForOneNewSound) {
  std::string tmpl = (fs::temp_directory_path() / "cantiva-dynamics-XXXXXX").string();
  const fs::path dir = ::mkdtemp(tmpl.data());
  const char* old = std::getenv("XDG_CACHE_HOME");
  const std::optional<std::string> kept_old = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("XDG_CACHE_HOME", dir.c_str(), 1);  // before any thread starts

  dyn::Levels table{};
  for (std::size_t v = 0; v < 127; ++v) table[v] = -0.3 * static_cast<double>(127 - v);
  std::atomic<int> measured{0};
  const dyn::Measure measure = [&](const oc::Params&, double, oc::QualityLevel, std::uint64_t) {
    ++measured;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return table;
  };
  constexpr std::size_t kThreads = 8;
  std::vector<std::shared_ptr<const dyn::Levels>> got(kThreads);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int round = 0; round < 20; ++round)
          got[t] = dyn::levels_with(oc::Params{}, 48000.0, oc::QualityLevel::Regular, 0xC0FFEE, measure);
      });
  }
  const std::string key = dyn::key_text(dyn::neutral(oc::Params{}), 48000.0, oc::QualityLevel::Regular, 0xC0FFEE);
  const auto file = oc::kept::kept_file(key);
  if (kept_old)
    ::setenv("XDG_CACHE_HOME", kept_old->c_str(), 1);
  else
    ::unsetenv("XDG_CACHE_HOME");

  EXPECT_GE(measured.load(), 1);
  EXPECT_LE(measured.load(), static_cast<int>(kThreads));
  for (const auto& t : got) {
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(*t, table);
  }
  ASSERT_TRUE(file.has_value());
  const auto bytes = oc::read_file(*file);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(dyn::decode(key, *bytes), table);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(file->parent_path())) ++files;
  EXPECT_EQ(files, 1U);  // no temporary file left behind
  std::error_code ec;
  fs::remove_all(dir, ec);
}
