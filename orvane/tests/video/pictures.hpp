#pragma once
// Pictures for the video tests, painted by python3-pil and numpy (not by our
// own writer), so that what we decode was encoded by someone else.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.hpp"

namespace orvane::test {

// Runs `code` with `Image`, `ImageOps`, `np` and `sys` imported and `args`
// as sys.argv[1:]; the run's output when it fails.
inline ::testing::AssertionResult paint_with_pil(const std::string& code, std::vector<std::string> args) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c",
                                "import sys\nimport numpy as np\nfrom PIL import Image, ImageOps\n" + code};
  argv.insert(argv.end(), args.begin(), args.end());
  const ChildRun run = run_child(std::move(argv), environment_without({}));
  if (run.code == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << run.out;
}

// A picture of one colour (RGB, or RGBA when `alpha` is below 255), saved
// by its name's kind, carrying EXIF orientation `orientation` when not 0.
inline ::testing::AssertionResult solid_picture(const std::filesystem::path& path, int width, int height,
                                                std::array<int, 3> rgb, int alpha = 255, int orientation = 0) {
  return paint_with_pil(
      "w, h, r, g, b, a, o = map(int, sys.argv[2:9])\n"
      "im = Image.new('RGBA' if a < 255 else 'RGB', (w, h), (r, g, b, a) if a < 255 else (r, g, b))\n"
      "kw = {}\n"
      "if o:\n"
      "    ex = Image.Exif(); ex[274] = o; kw['exif'] = ex.tobytes()\n"
      "fmt = 'PNG' if sys.argv[1].lower().endswith('png') else 'JPEG'\n"
      "im.save(sys.argv[1], fmt, **kw)\n",
      {path.string(), std::to_string(width), std::to_string(height), std::to_string(rgb[0]), std::to_string(rgb[1]),
       std::to_string(rgb[2]), std::to_string(alpha), std::to_string(orientation)});
}

inline std::filesystem::path orange_photo() { return std::filesystem::path(ORVANE_TEST_DATA) / "video" / "orange.png"; }

}  // namespace orvane::test
