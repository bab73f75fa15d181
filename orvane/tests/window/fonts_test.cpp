// The named families as fontconfig answers them on a machine that knows only
// DejaVu and Hack (the window tests' setup): DejaVu Sans for "words", its
// bold for "strong"; and the fonts built at a zoom keep their sizes in points.
#include <gtest/gtest.h>

#include <fstream>

#include "child_process.hpp"
#include "temp_folder.hpp"
#include "window/fonts.hpp"
#include "window/headless.hpp"

namespace {

class FontsTest : public orvane::test::TempFolderTest {
 protected:
  FontsTest() : TempFolderTest("orvane_fonts_") {}
};

TEST(FontsChild, DISABLED_SaysTheFiles) {
  const auto files = orvane::window::find_font_files();
  std::printf("words=%s\nstrong=%s\n", files.words ? files.words->filename().c_str() : "none",
              files.strong ? files.strong->filename().c_str() : "none");
}

TEST_F(FontsTest, ThePrivateSetupGivesDejaVuSansAndItsBold) {
  std::ofstream(dir_ / "fonts.conf") << "<?xml version=\"1.0\"?>\n<fontconfig>\n"
                                        "  <dir>/usr/share/fonts/truetype/dejavu</dir>\n"
                                        "  <dir>/usr/share/fonts/truetype/hack</dir>\n"
                                        "  <cachedir>"
                                     << (dir_ / "cache").string()
                                     << "</cachedir>\n"
                                        "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n"
                                        "</fontconfig>\n";
  const auto run = orvane::test::run_case("FontsChild.DISABLED_SaysTheFiles",
                                          {"FONTCONFIG_FILE=" + (dir_ / "fonts.conf").string()}, {"FONTCONFIG_*"});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_NE(run.out.find("words=DejaVuSans.ttf\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("strong=DejaVuSans-Bold.ttf\n"), std::string::npos) << run.out;
}

TEST(Fonts, AZoomRasterisesLargerAndKeepsPointSizes) {
  orvane::test::Headless ui;
  auto& fonts = orvane::window::fonts();
  ui.begin();
  const float at_one = gui::text_width("Concert grand", orvane::window::words(13.0f));
  ui.end();
  fonts.install(2.5f);
  EXPECT_FLOAT_EQ(fonts.words13->FontSize, 32.5f);
  EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.4f);
  ui.begin();
  const float at_zoom = gui::text_width("Concert grand", orvane::window::words(13.0f));
  ui.end();
  EXPECT_NEAR(at_zoom, at_one, 0.05f * at_one);
  // Every sign the screens use has a glyph of its own, not the fall-back's.
  for (const char16_t c : {u'\u2212', u'\u00B7', u'\u2026', u'\u2022', u'\u25CF', u'\u25A0', u'\u25B6', u'\u2039',
                           u'\u203A', u'\u00BD', u'\u00AE', u'\u0416', u'\u03A9', u'\u2192'})
    EXPECT_NE(fonts.words13->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr) << std::hex << int(c);
}

}  // namespace
