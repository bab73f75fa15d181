// The program icon: the committed picture is what its generator paints, and
// it decodes to the 256 × 256 RGBA picture the window and its taskbar show.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "child_process.hpp"
#include "temp_folder.hpp"
#include "window/icon.hpp"

namespace {

class IconTest : public orvane::test::TempFolderTest {
 protected:
  IconTest() : TempFolderTest("orvane_icon_") {}
};

std::string bytes_of(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(IconTest, TheCommittedPictureIsTheGeneratorsAndDecodes) {
  const auto top = std::filesystem::path(ORVANE_HINTS_JSON).parent_path().parent_path().parent_path();
  const auto painted = dir_ / "icon.png";
  const auto run = orvane::test::run_child(
      {"/usr/bin/python3", (top / "tools" / "make_pictures" / "make_icon.py").string(), painted.string()},
      orvane::test::environment_without({}));
  ASSERT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(bytes_of(painted), bytes_of(top / "orvane" / "data" / "icon.png"))
      << "orvane/data/icon.png is not what tools/make_pictures/make_icon.py paints now";

  const auto icon = orvane::window::decode_icon();
  ASSERT_EQ(icon.width, 256);
  ASSERT_EQ(icon.height, 256);
  ASSERT_EQ(icon.rgba.size(), 256u * 256u * 4u);
  const auto alpha = [&](int x, int y) { return icon.rgba[(static_cast<std::size_t>(y) * 256 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);       // the rounded tile's corner is clear
  EXPECT_EQ(alpha(128, 40), 255);  // its face is not
}

}  // namespace
