// The windowed program's command line, run as users start it: what it says
// (on the error stream, and in the desktop's box, here a recording zenity)
// and its exit codes. No window opens in these cases.
#include <gtest/gtest.h>

#include <variant>

#include "child_process.hpp"
#include "platform/fake_programs.hpp"
#include "sound/built_ins.hpp"
#include "temp_folder.hpp"
#include "window/start.hpp"

namespace {

// Each case works in a folder of its own: it becomes the child's HOME and holds bin/ with the fake
// zenity. cantiva() runs the program there, and zenity_args() then reads what the fake wrote down.
class StartTest : public orvane::test::TempFolderTest {
 protected:
  StartTest() : TempFolderTest("orvane_start_") {}

  // Runs cantiva with a display named (none there) and the fake zenity
  // first on PATH, or with no display at all.
  orvane::test::ChildRun cantiva(std::vector<std::string> args, bool display = true) {
    orvane::test::write_fake(dir_ / "bin", "zenity");
    // The program goes in front, so callers pass only its options.
    args.insert(args.begin(), CANTIVA);
    // These four are taken out so that the machine's own values cannot stand beside the ones added
    // below. WAYLAND_DISPLAY is not put back, so a Wayland session cannot offer a display either.
    auto env = orvane::test::environment_without({"DISPLAY", "WAYLAND_DISPLAY", "PATH", "HOME"});
    if (display) env.push_back("DISPLAY=:9999");
    const char* path = std::getenv("PATH");
    // The fake's folder leads, so a zenity installed on the machine is not found before it. The
    // rest of PATH follows, or /usr/bin:/bin when the tests themselves run without one.
    env.push_back("PATH=" + (dir_ / "bin").string() + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    env.push_back("HOME=" + dir_.string());
    return orvane::test::run_child(args, env, dir_);
  }
  // The arguments zenity was given, or none when it did not run.
  std::optional<std::vector<std::string>> zenity_args() const {
    std::ifstream in(dir_ / "bin" / "zenity.args", std::ios::binary);
    // No file means zenity did not run, which is kept apart from an empty list (run without
    // arguments).
    if (!in) return std::nullopt;
    std::vector<std::string> out;
    // Split at NUL and not at line ends, so an argument holding a newline, such as the version
    // text below, stays whole.
    std::string a;
    while (std::getline(in, a, '\0')) out.push_back(a);
    return out;
  }
};

TEST_F(StartTest, VersionIsSaidOnTheErrorStreamAndInABox) {
  const auto run = cantiva({"--version"});
  // Version, help and refused lines all end with 2, so the code alone does not tell them apart;
  // the text checks do.
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.out, "Cantiva 1.0.0\n");
  const auto said = zenity_args();
  ASSERT_TRUE(said);
  // The whole list is compared, so the order and the closing newline of the text count too.
  // --no-markup has zenity show the text as it is, without reading it as markup.
  EXPECT_EQ(*said, (std::vector<std::string>{"--info", "--no-markup", "--title=Cantiva", "--text=Cantiva 1.0.0\n"}));
  // With no display nothing but the error stream.
  std::filesystem::remove(dir_ / "bin" / "zenity.args");
  // The first run's record had to go before this one, or the check that zenity stayed away could
  // find it.
  const auto bare = cantiva({"-V"}, false);
  EXPECT_EQ(bare.code, 2);
  EXPECT_EQ(bare.out, "Cantiva 1.0.0\n");
  EXPECT_FALSE(zenity_args());
}

// Runs without a display, so the reason is looked for on the stream alone. Each refusal must give
// its own reason and the usage line. 70000 is above 65535, the highest port, and -1 is joined by =
// so that it is taken as the option's value.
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
      {{"--reply-port", "70000"}, "invalid value '70000' for '--reply-port <REPLY_PORT>'"},
      {{"--picture-position", "x"}, "invalid value 'x' for '--picture-position <0..1000>'"},
      {{"--make-video", "a.mid", "--make-video", "b.mid"}, "cannot be used multiple times"},
  };
  for (const Case& c : cases) {
    const auto run = cantiva(c.args, false);
    EXPECT_EQ(run.code, 2) << c.args[0];
    EXPECT_NE(run.out.find(c.said), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Usage: cantiva [OPTIONS] [FILE]"), std::string::npos) << run.out;
  }
}

// The display is named but nobody serves it, so the arguments are accepted and the start fails at
// the window itself. --silent, --osc-in 0 and a settings file in the case's folder keep sound
// output, OSC and the user's own settings out of it.
TEST_F(StartTest, AWindowThatCannotOpenIsSaidAndEndsTheStart) {
  const auto run = cantiva({"--silent", "--osc-in", "0", "--settings", (dir_ / "settings.json").string()});
  EXPECT_EQ(run.code, 2) << run.out;
  EXPECT_NE(run.out.find("the window: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(":9999"), std::string::npos) << run.out;  // GLFW's own reason names the display
  const auto said = zenity_args();
  ASSERT_TRUE(said);
  // Asserted, because the lines below index the third and fourth arguments.
  ASSERT_EQ(said->size(), 4u);
  EXPECT_EQ((*said)[2], "--title=Cantiva");
  // Only the beginning is compared, as the words after it are GLFW's.
  EXPECT_TRUE((*said)[3].starts_with("--text=the window: ")) << (*said)[3];
}

TEST_F(StartTest, OnlyTheWindowedProgramCarriesTheWindow) {
  // The console program needs no GL or toolkit: none of their libraries,
  // none of the toolkit's code. (GLFW serves the application library's
  // clipboard and FreeType its video's text, so they may be there.)
  const auto env = orvane::test::environment_without({});
  // readelf -d lists the libraries the program names itself, not those which its libraries load in
  // turn.
  const auto needed = orvane::test::run_child({"/usr/bin/readelf", "-d", CANTIVA_CLI}, env);
  ASSERT_EQ(needed.code, 0) << needed.out;
  // Parts of names, so any library version matches. The dot in "libGL." keeps it from matching
  // longer names such as libGLU.
  for (const char* lib : {"libGL.", "libGLX", "libOpenGL", "libimgui"})
    EXPECT_EQ(needed.out.find(lib), std::string::npos) << lib << " in\n" << needed.out;
  // -C turns the mangled symbols back into C++ names; without it "ImGui::" could not be matched.
  const auto symbols = orvane::test::run_child({"/usr/bin/nm", "-C", CANTIVA_CLI}, env);
  ASSERT_EQ(symbols.code, 0);
  EXPECT_EQ(symbols.out.find("ImGui::"), std::string::npos);
  // The counter-check: the same readelf call does show a window library where one is linked.
  const auto windowed = orvane::test::run_child({"/usr/bin/readelf", "-d", CANTIVA}, env);
  EXPECT_NE(windowed.out.find("libglfw"), std::string::npos) << windowed.out;
}

TEST_F(StartTest, HelpNamesTheOptionsInTheirOrderWithTheirTexts) {
  const auto run = cantiva({"--help"}, false);
  EXPECT_EQ(run.code, 2);
  const std::string& h = run.out;
  EXPECT_TRUE(h.starts_with("Cantiva: the player in a window of its own\n")) << h;
  // The search for each text starts where the one before it was found, so a text that stands only
  // earlier in the help is missed and the case fails.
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

TEST_F(StartTest, HelpNamesTheVideoOptionsAfterTheSettings) {
  const auto run = cantiva({"--help"}, false);
  EXPECT_EQ(run.code, 2);
  // The help's own table, its lines joined again where it wrapped them.
  std::string h;
  // Every run of spaces and line ends becomes one space: "saved:\n    melvarre" turns into "saved:
  // melvarre", so a sentence is found wherever the help wrapped it.
  for (char c : run.out) {
    if (c == '\n' || c == ' ') {
      if (h.empty() || h.back() != ' ') h += ' ';
    } else {
      h += c;
    }
  }
  // Starting here makes every video option come after --settings. Asserted, since a search from
  // npos would find nothing and blame the first text instead.
  std::size_t at = h.find("--settings <SETTINGS>");
  ASSERT_NE(at, std::string::npos) << h;
  for (const char* text : {"--make-video <FILE>",
                           "Make a song video of this MIDI file (Melvarre's Make video…)",
                           "--title <TITLE>",
                           "The video's title (with --make-video)",
                           "--second-line <SECOND_LINE>",
                           "--colors <COLORS>",
                           "The colors: Tarvo, Warm or Light (with --make-video)",
                           "--shape <SHAPE>",
                           "--folder <FOLDER>",
                           "Where the video is saved: melvarre (Documents/Melvarre/videos) or cantiva "
                           "(Documents/Cantiva/videos, the first) (with --make-video)",
                           "--tag <TAG>",
                           "The \"Made with\" line along the bottom: on or off (with --make-video)",
                           "--end-card <END_CARD>",
                           "--progress-bar <PROGRESS_BAR>",
                           "--picture <FILE>",
                           "--picture-position <0..1000>",
                           "out of range: clamped",
                           "--note-color <#RRGGBB>",
                           "--reply-port <REPLY_PORT>",
                           "to this UDP port on 127.0.0.1"}) {
    const auto found = h.find(text, at);
    ASSERT_NE(found, std::string::npos) << text << " (in order) in\n" << h;
    at = found;
  }
  EXPECT_EQ(h.find("Melvarre's hand-off"), std::string::npos);  // the program's own description stays
}

// Parses in this process, with no child run. A preset typed beside --make-video goes to the video,
// in either order, and the window keeps "default"; without a video it is the window's.
TEST(StartArgs, AVideoWithATypedPresetTakesItAndTheWindowStartsAsWithout) {
  namespace window = orvane::window;
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> video_preset;
    std::string window_preset;
  };
  // The video keeps the name as typed, while the window gets the id that preset_id makes of it. A
  // typed "default" differs from no preset: the video then holds "default" and not nullopt.
  const Case cases[] = {
      {{"--make-video", "/s/a.mid", "--preset", "smooth tenor"}, "smooth tenor", "default"},
      {{"--preset", "smooth tenor", "--make-video=/s/a.mid"}, "smooth tenor", "default"},
      {{"--make-video", "/s/a.mid"}, std::nullopt, "default"},
      {{"--preset", "smooth tenor"}, std::nullopt, orvane::sound::preset_id("smooth tenor")},
      {{"--make-video", "/s/a.mid", "--preset", "default"}, "default", "default"},
  };
  for (const Case& c : cases) {
    auto parsed = window::live_args_from(c.args, "cantiva");
    // Asserted first, as std::get throws when the variant holds its other alternative.
    ASSERT_TRUE(std::holds_alternative<orvane::live::LiveArgs>(parsed)) << c.args[0];
    const auto& a = std::get<orvane::live::LiveArgs>(parsed);
    EXPECT_EQ(a.video.preset, c.video_preset) << c.args[0];
    EXPECT_EQ(a.sound.preset, c.window_preset) << c.args[0];
    const auto request = a.video.request();
    // A request exists exactly when --make-video was given, so the preset-only row must yield
    // none.
    EXPECT_EQ(request.has_value(), a.video.make_video.has_value());
    if (request) {
      EXPECT_EQ(request->preset, c.video_preset);
    }
  }

  // Every video option reaches the request.
  auto parsed = window::live_args_from({"--make-video",
                                        "/s/Night_Song.mid",
                                        "--title",
                                        "T",
                                        "--second-line",
                                        "S",
                                        "--colors",
                                        "warm",
                                        "--shape",
                                        "landscape",
                                        "--folder",
                                        "melvarre",
                                        "--tag",
                                        "off",
                                        "--end-card",
                                        "no",
                                        "--progress-bar",
                                        "0",
                                        "--picture-position=-20",
                                        "--note-color",
                                        "colors",
                                        "--reply-port",
                                        "9555"},
                                       "cantiva");
  ASSERT_TRUE(std::holds_alternative<orvane::live::LiveArgs>(parsed));
  const auto request = std::get<orvane::live::LiveArgs>(parsed).video.request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->path, std::filesystem::path("/s/Night_Song.mid"));
  EXPECT_EQ(request->title, "T");
  EXPECT_EQ(request->folder, orvane::video::hand::VideoFolder::Melvarre);
  EXPECT_EQ(request->reply, (orvane::osc::Address{0x7F000001, 9555}));
  // Two layers: whether there are choices at all, then whether they were accepted. The double
  // dereference below needs both.
  ASSERT_TRUE(request->choices && *request->choices) << request->choices->error();
  const auto& c = **request->choices;
  EXPECT_EQ(c.second, "S");
  EXPECT_EQ(c.theme, orvane::video::hand::ThemeName::Warm);
  EXPECT_TRUE(c.landscape);
  // "off", "no" and "0", one for each option above, all switch off.
  EXPECT_FALSE(c.tag || c.card || c.bar);
  EXPECT_FALSE(c.note);  // no picture
  // The typed -20 is clamped to 0 and, with landscape chosen, shows in the second entry; the first
  // is 500.
  EXPECT_EQ(c.positions, (std::array<std::int64_t, 2>{500, 0}));

  // A leading plus is accepted, and the value may stand as an argument of its own.
  parsed = window::live_args_from({"--make-video", "a.mid", "--picture-position", "+700"}, "cantiva");
  ASSERT_TRUE(std::holds_alternative<orvane::live::LiveArgs>(parsed));
  EXPECT_EQ(std::get<orvane::live::LiveArgs>(parsed).video.picture_position, 700);
}

}  // namespace
