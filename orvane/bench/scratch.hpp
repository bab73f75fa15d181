#pragma once
// A benchmark's own scratch folder: one folder per process, taken away when
// the process ends, holding a folder of its own for each benchmark file.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace orvane::bench {

inline std::filesystem::path scratch_folder(const std::string& name) {
  struct Root {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("cantiva_bench_" + std::to_string(::getpid()));
    ~Root() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  };
  static const Root root;
  const std::filesystem::path dir = root.dir / name;
  std::filesystem::create_directories(dir);
  return dir;
}

// The same folder emptied, so that a benchmark run again starts as its
// first run did.
inline std::filesystem::path empty_scratch_folder(const std::string& name) {
  const std::filesystem::path dir = scratch_folder(name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace orvane::bench
