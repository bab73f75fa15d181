// The windowed program's command line, run as users start it: what it says
// (on the error stream, and in the desktop's box, here a recording zenity)
// and its exit codes. No window opens in these cases.
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "platform/fake_programs.hpp"
#include "temp_folder.hpp"

namespace {

class StartTest : public orvane::test::TempFolderTest {
 protected:
  StartTest() : TempFolderTest("orvane_start_") {}

  // Runs cantiva with a display named (none there) and the fake zenity
  // first on PATH, or with no display at all.
  orvane::test::ChildRun cantiva(std::vector<std::string> args, bool display = true) {
    orvane::test::write_fake(dir_ / "bin", "zenity");
    args.insert(args.begin(), CANTIVA);
    auto env = orvane::test::environment_without({"DISPLAY", "WAYLAND_DISPLAY", "PATH", "HOME"});
    if (display) env.push_back("DISPLAY=:9999");
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + (dir_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    env.push_back("HOME=" + dir_.string());
    return orvane::test::run_child(args, env, dir_);
  }
  // The arguments zenity was given, or none when it did not run.
  std::optional<std::vector<std::string>> zenity_args() const {
    std::ifstream in(dir_ / "bin" / "zenity.args", std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::string> out;
    std::string a;
    while (std::getline(in, a, '\0')) out.push_back(a);
    return out;
  }
};

TEST_F(StartTest, VersionIsSaidOnTheErrorStreamAndInABox) {
  const auto run = cantiva({"--version"});
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.out, "Cantiva 1.0.0\n");
  const auto said = zenity_args();
  ASSERT_TRUE(said);
  EXPECT_EQ(*said, (std::vector<std::string>{"--info", "--no-markup", "--title=Cantiva", "--text=Cantiva 1.0.0\n"}));
  // With no display nothing but the error stream.
  std::filesystem::remove(dir_ / "bin" / "zenity.args");
  const auto bare = cantiva({"-V"}, false);
  EXPECT_EQ(bare.code, 2);
  EXPECT_EQ(bare.out, "Cantiva 1.0.0\n");
  EXPECT_FALSE(zenity_args());
}

TEST_F(StartTest, RefusedLinesEndTheStartWithCodeTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"--osc-in", "70000"}, "invalid value '70000' for '--osc-in <OSC_IN>'"},
      {{"--osc-in=-1"}, "invalid value '-1' for '--osc-in <OSC_IN>'"},
      {{"a.mid", "b.mid"}, "unexpected argument 'b.mid' found"},
      {{"--delay", "soon"}, "invalid value 'soon' for '--delay <DELAY>'"},
      {{"--silent", "--silent"}, "cannot be used multiple times"},
  };
  for (const Case& c : cases) {
    const auto run = cantiva(c.args, false);
    EXPECT_EQ(run.code, 2) << c.args[0];
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Usage: cantiva [OPTIONS] [FILE]"), std::string::npos) << run.out;
  }
}

TEST_F(StartTest, AWindowThatCannotOpenIsSaidAndEndsTheStart) {
  const auto run = cantiva({"--silent", "--osc-in", "0", "--settings", (dir_ / "settings.json").string()});
  EXPECT_EQ(run.code, 2) << run.out;
  EXPECT_NE(run.out.find("the window: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(":9999"), std::string::npos) << run.out;  // GLFW's own reason names the display
  const auto said = zenity_args();
  ASSERT_TRUE(said);
  ASSERT_EQ(said->size(), 4u);
  EXPECT_EQ((*said)[2], "--title=Cantiva");
  EXPECT_TRUE((*said)[3].starts_with("--text=the window: ")) << (*said)[3];
}

TEST_F(StartTest, OnlyTheWindowedProgramCarriesTheWindow) {
  // The console program needs no GL or toolkit: none of their libraries,
  // none of the toolkit's code. (GLFW serves the application library's
  // clipboard and FreeType its video's text, so they may be there.)
  const auto env = orvane::test::environment_without({});
  const auto needed = orvane::test::run_child({"/usr/bin/readelf", "-d", CANTIVA_CLI}, env);
  ASSERT_EQ(needed.code, 0) << needed.out;
  for (const char* lib : {"libGL.", "libGLX", "libOpenGL", "libimgui"})
    EXPECT_EQ(needed.out.find(lib), std::string::npos) << lib << " in\n" << needed.out;
  const auto symbols = orvane::test::run_child({"/usr/bin/nm", "-C", CANTIVA_CLI}, env);
  ASSERT_EQ(symbols.code, 0);
  EXPECT_EQ(symbols.out.find("ImGui::"), std::string::npos);
  const auto windowed = orvane::test::run_child({"/usr/bin/readelf", "-d", CANTIVA}, env);
  EXPECT_NE(windowed.out.find("libglfw"), std::string::npos) << windowed.out;
}

TEST_F(StartTest, HelpNamesTheOptionsInTheirOrderWithTheirTexts) {
  const auto run = cantiva({"--help"}, false);
  EXPECT_EQ(run.code, 2);
  const std::string& h = run.out;
  EXPECT_TRUE(h.starts_with("Cantiva: the player in a window of its own\n")) << h;
  std::size_t at = 0;
  for (const char* text :
       {"MIDI file to start playing", "--midi-in <MIDI_IN>", "`m` changes it", "--delay <DELAY>", "[default: 0.02]",
        "--osc-in <OSC_IN>", "(docs/osc.md); 0 = off", "--silent", "Render but send the audio nowhere (testing)",
        "--exclusive", "--midi-out <MIDI_OUT>", "--settings <SETTINGS>",
        "`~/.config/Tarvo Works/Cantiva/settings.json`", "None in a host", "Sound selection shared by", "--preset"}) {
    const auto found = h.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << " (in order) in\n" << h;
    at = found;
  }
}

}  // namespace
