#pragma once
// A silent App at Draft quality whose user folder (a folder of the build
// tree, this machine's disk) holds 200 presets, half of them layered: the
// preset list's and the choosers' benchmarks time their work on it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "live/app.hpp"
#include "silent_app.hpp"

namespace orvane::bench {

inline constexpr int kUserPresets = 200;

struct PresetScene {
  std::filesystem::path dir;
  std::optional<orvane::live::App> app;
  std::string error;

  explicit PresetScene(const std::string& name)
      : dir(std::filesystem::current_path() / fmt::format("{}_{}", name, ::getpid())) {
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "presets");
    for (int i = 0; i < kUserPresets; ++i) {
      std::ofstream out(dir / "presets" / fmt::format("Preset {:03}.json", i));
      if (i % 2)
        out << R"({"layers": [{"slot": "A", "params": {"gain": 1}}, {"slot": "B", "params": {"gain": 2}}], "room": "A"})";
      else
        out << R"({"base": "default", "params": {"gain": 1, "reverb_amount": 0.3}})";
    }
    auto made = silent_app(dir);
    if (made)
      app.emplace(std::move(*made));
    else
      error = made.error();
  }
  ~PresetScene() {
    app.reset();
    std::filesystem::remove_all(dir);
  }
};

}  // namespace orvane::bench
