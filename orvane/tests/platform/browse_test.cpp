// The file and colour dialogs against a fake zenity first on PATH: where the
// MIDI dialog starts and what it is titled, the answers a dialog gives, and
// a desktop that is not there. The newest numbered folder is checked on
// folders of the case's making.
#include "platform/browse.hpp"

#include <fnmatch.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/desktop_child.hpp"
#include "platform/fake_programs.hpp"

namespace fs = std::filesystem;
namespace browse = orvane::platform::browse;
using namespace std::chrono_literals;

namespace {

// Checks the choice of the newest numbered folder in this process, and the dialogs through pairs
// of tests: a fixture test writes the fake zenity and starts a child process, and a disabled test
// does the work there under a chosen environment. The child sets the fake's exit code and output
// before it opens a dialog, takes the answer from the receiver, then reads back the arguments the
// fake was given. The parent judges the child by its exit code and its output. Both sides meet in
// the test's folder, so the paths they use must agree.
class Browse : public orvane::test::DesktopChildTest {
 protected:
  Browse() : DesktopChildTest("orvane_browse_") {}

  // A desktop the fake zenity can run on. Wayland's variable rather than
  // X's: the window in front is then asked of no X server at all.
  std::vector<std::string> desktop_env() const {
    // HOME must be the folder under which the child builds Documents/Melvarre/midi_archive, or the
    // start folder cases would find no archive. Callers also name DISPLAY in the child's last
    // list.
    return {path_with_fakes(), "WAYLAND_DISPLAY=orvane-test", "HOME=" + (dir_ / "home").string(),
            "XDG_CONFIG_HOME=" + (dir_ / "config").string()};
  }
};

TEST_F(Browse, NewestSongsIsTheLargestNumberedFolder) {
  struct Case {
    const char* what;
    std::vector<std::string> folders, files;
    std::vector<std::pair<std::string, std::string>> links;  // name -> target
    const char* newest;                                      // nullptr: none
  };
  // Names are compared as numbers first. "7", "007" and "+7" are all 7, and '+' sorts before '0'
  // and '0' before '7', so "7" wins the tie. 4294967296 is one past the 32-bit range and is passed
  // over, which leaves "3".
  const Case cases[] = {
      {"years and notes", {"2024", "2025", "notes"}, {}, {}, "2025"},
      {"leading zeros read as the number", {"007", "6"}, {}, {}, "007"},
      {"equal numbers: the name that sorts last", {"7", "007", "+7"}, {}, {}, "7"},
      {"past 32 bits is no number", {"4294967296", "3"}, {}, {}, "3"},
      {"the largest 32-bit number", {"4294967295", "3"}, {}, {}, "4294967295"},
      {"no numbers", {"+", "-1", "1a", " 1", "1 ", "\xef\xbc\x91", "notes"}, {}, {}, nullptr},
      {"files do not count", {"2"}, {"9"}, {}, "2"},
      {"links are followed", {"notes", "2"}, {}, {{"8", "notes"}, {"9", "missing"}}, "8"},
      {"an empty folder", {}, {}, {}, nullptr},
  };
  for (const Case& c : cases) {
    const fs::path archive = dir_ / "archive";
    // The cases share one folder, so each starts from nothing: 4294967295 left over from an
    // earlier case would beat the "2" of a later one.
    fs::remove_all(archive);
    fs::create_directories(archive);
    for (const auto& f : c.folders) fs::create_directories(archive / f);
    for (const auto& f : c.files) std::ofstream(archive / f) << "x";
    // A relative target is resolved from the folder that holds the link, so "8" leads to
    // archive/notes. The target need not exist, so "9" dangles and does not count although its
    // number is larger.
    for (const auto& [name, target] : c.links) fs::create_directory_symlink(target, archive / name);
    const auto newest = browse::newest_songs(archive);
    // The null case is split off first because a path cannot be built from a null pointer.
    if (c.newest == nullptr)
      EXPECT_EQ(newest, std::nullopt) << c.what;
    else
      EXPECT_EQ(newest, archive / c.newest) << c.what;
  }
  // A folder that does not exist gives none, just as an empty one does, and no exception.
  EXPECT_EQ(browse::newest_songs(dir_ / "missing"), std::nullopt);
}

// The patterns of a "--file-filter=NAME | PATTERNS" argument match `name`.
bool filter_matches(const std::string& argument, const std::string& name) {
  // The argument must contain the separator; the patterns begin three characters after its start.
  const auto bar = argument.find(" | ");
  // The added space ends the last pattern like the others, so the loop needs no special case: "*"
  // becomes "* " and gives the one pattern "*".
  std::string patterns = argument.substr(bar + 3) + " ";
  for (std::size_t at = 0, end; (end = patterns.find(' ', at)) != std::string::npos; at = end + 1)
    if (::fnmatch(patterns.substr(at, end - at).c_str(), name.c_str(), 0) == 0) return true;
  return false;
}

TEST(BrowseChild, DISABLED_MidiFileStartFolders) {
  const fs::path dir = orvane::test::child_dir(), fakes = dir / "fakes";
  const fs::path archive = dir / "home" / "Documents" / "Melvarre" / "midi_archive";
  const fs::path song = dir / "SONG.MID";
  // The folders are made before the dialog opens, remembered and current are passed to it, and
  // start and title are what zenity must then be told.
  struct Case {
    const char* what;
    std::vector<fs::path> folders;
    std::optional<fs::path> remembered, current;
    fs::path start;
    std::string title;
  };
  // The order shown is: the remembered folder if it exists, the newest songs in the archive, the
  // loaded file's folder, the current folder. Months compare as numbers too, so 11 beats 3. The
  // title gains the path below the archive, as in "2025/11", and stays plain outside it.
  const Case cases[] = {
      {"the newest month of the newest year",
       {archive / "2024", archive / "2025" / "3", archive / "2025" / "11", archive / "notes"},
       {},
       {},
       archive / "2025" / "11",
       "Open MIDI: Melvarre songs, 2025/11"},
      {"an empty newest year",
       {archive / "2024", archive / "2025", archive / "notes"},
       {},
       {},
       archive / "2025",
       "Open MIDI: Melvarre songs, 2025"},
      {"nothing numbered", {archive / "notes"}, {}, {}, archive, "Open MIDI: Melvarre songs"},
      {"a remembered folder inside the archive",
       {archive / "2024" / "5", archive / "2025" / "11"},
       archive / "2024" / "5",
       {},
       archive / "2024" / "5",
       "Open MIDI: Melvarre songs, 2024/5"},
      {"a remembered folder elsewhere",
       {archive / "2025", dir / "elsewhere"},
       dir / "elsewhere",
       {},
       dir / "elsewhere",
       "Open MIDI"},
      {"a deleted remembered folder and the archive",
       {archive / "2025"},
       dir / "deleted",
       dir / "loaded" / "a.mid",
       archive / "2025",
       "Open MIDI: Melvarre songs, 2025"},
      {"a deleted remembered folder, no archive: the loaded file's folder",
       {dir / "loaded"},
       dir / "deleted",
       dir / "loaded" / "a.mid",
       dir / "loaded",
       "Open MIDI"},
      {"no archive, no file: the current folder", {}, dir / "deleted", {}, dir, "Open MIDI"},
      {"no archive, the loaded file's folder gone: the current folder",
       {},
       {},
       dir / "gone" / "a.mid",
       dir,
       "Open MIDI"},
  };
  for (const Case& c : cases) {
    // An archive left by the case before would be chosen ahead of the loaded file's folder and the
    // current folder, and hide those fallbacks.
    fs::remove_all(dir / "home");
    fs::remove_all(dir / "loaded");
    fs::remove_all(dir / "elsewhere");
    for (const auto& f : c.folders) fs::create_directories(f);
    // The fake has to be set before the dialog starts it. The song is only text it prints and is
    // not created here.
    orvane::test::set_fake(fakes, "zenity", 0, song.string() + "\n");
    auto receiver = browse::midi_file(c.remembered, c.current);
    const auto answer = receiver.recv_for(20s);
    // The outer optional says whether an answer came in time, the inner one whether a file was
    // chosen.
    ASSERT_TRUE(answer) << c.what;
    EXPECT_EQ(*answer, song) << c.what;
    const auto args = orvane::test::fake_args(fakes, "zenity");
    ASSERT_TRUE(args) << c.what;
    // The whole list is compared, so order and number count as well. The slash at the end marks
    // the start as a folder to open, not a name to select in its parent.
    const std::vector<std::string> expected = {
        "--file-selection", "--title=" + c.title, "--filename=" + c.start.string() + "/",
        "--file-filter=MIDI files | *.[mM][iI][dD] *.[mM][iI][dD][iI]", "--file-filter=All files | *"};
    EXPECT_EQ(*args, expected) << c.what;
  }
  // The song's name, in capitals as another system wrote it, passes the
  // MIDI filter; other files pass only the second.
  const auto args = orvane::test::fake_args(fakes, "zenity").value_or(std::vector<std::string>(5));
  // Index 3 is the MIDI filter and 4 the one for all files. fnmatch runs without flags and minds
  // case, so the bracketed letters alone let capitals pass; it must also match the whole name,
  // which rules out "song.mid.txt".
  for (const char* name : {"SONG.MID", "song.mid", "Song.Midi"}) EXPECT_TRUE(filter_matches(args[3], name)) << name;
  for (const char* name : {"song.mp3", "song.mid.txt", "mid"}) EXPECT_FALSE(filter_matches(args[3], name)) << name;
  for (const char* name : {"README", "song.mp3"}) EXPECT_TRUE(filter_matches(args[4], name)) << name;
}

TEST_F(Browse, TheMidiDialogStartsInTheNewestSongsAndSaysWhere) {
  orvane::test::write_fake(fakes(), "zenity");
  const auto run = child("BrowseChild.DISABLED_MidiFileStartFolders", desktop_env(), {"DISPLAY"});
  EXPECT_EQ(run.code, 0) << run.out;
}

TEST(BrowseChild, DISABLED_Answers) {
  const fs::path fakes = orvane::test::child_dir() / "fakes";
  const browse::Kind request{
      .start_folder = orvane::test::child_dir(), .filters = {{"Pictures", "*.png;*.jpg"}}, .title = "Picture"};
  struct FileCase {
    int code;
    std::string out;
    std::optional<fs::path> path;
  };
  // Only the newline that ends the output is taken off; one inside a file name stays.
  const FileCase files[] = {
      {0, "/pictures/a b.png\n", fs::path("/pictures/a b.png")},
      {0, "/pictures/line\nend.png\n", fs::path("/pictures/line\nend.png")},
      {1, "", std::nullopt},    // the user cancelled
      {0, "", std::nullopt},    // nothing chosen
      {5, "", std::nullopt},    // timed out
      {255, "", std::nullopt},  // zenity refused an option
  };
  for (const FileCase& c : files) {
    orvane::test::set_fake(fakes, "zenity", c.code, c.out);
    auto receiver = browse::open_box(request);
    const auto answer = receiver.recv_for(20s);
    ASSERT_TRUE(answer) << c.code << " " << c.out;
    EXPECT_EQ(*answer, c.path) << c.code << " " << c.out;
    // One answer, then the dialog's thread lets go of the channel.
    EXPECT_EQ(receiver.recv_for(20s), std::nullopt);
    // Tells a closed channel from a wait that merely ran out, since both give none above.
    EXPECT_TRUE(receiver.disconnected());
  }
  // The request is the same in each case, so the arguments of the last run are enough. The
  // semicolons of the filter become spaces and each letter a pair of both cases.
  EXPECT_EQ(orvane::test::fake_args(fakes, "zenity"),
            (std::vector<std::string>{"--file-selection", "--title=Picture",
                                      "--filename=" + orvane::test::child_dir().string() + "/",
                                      "--file-filter=Pictures | *.[pP][nN][gG] *.[jJ][pP][gG]"}));

  struct ColourCase {
    int code;
    std::string out;
    std::optional<browse::Colour> colour;
  };
  // Alpha is dropped, while 256, a missing component or the hex form gives none. The second case
  // differs from the starting colour, which shows that the answer is read from the output.
  const ColourCase colours[] = {
      {0, "rgb(255,0,0)\n", browse::Colour{255, 0, 0}},
      {0, "rgba(10,20,30,0.5)\n", browse::Colour{10, 20, 30}},
      {0, "rgb(256,0,0)\n", std::nullopt},
      {0, "rgb(1,2)\n", std::nullopt},
      {0, "#ff0000\n", std::nullopt},
      {1, "", std::nullopt},
  };
  for (const ColourCase& c : colours) {
    orvane::test::set_fake(fakes, "zenity", c.code, c.out);
    auto receiver = browse::colour({255, 0, 0});
    const auto answer = receiver.recv_for(20s);
    ASSERT_TRUE(answer) << c.out;
    EXPECT_EQ(*answer, c.colour) << c.out;
    EXPECT_EQ(orvane::test::fake_args(fakes, "zenity"),
              (std::vector<std::string>{"--color-selection", "--color=rgb(255,0,0)"}));
  }
}

TEST_F(Browse, ADialogGivesOneAnswerAndACancelOrFaultGivesNone) {
  orvane::test::write_fake(fakes(), "zenity");
  const auto run = child("BrowseChild.DISABLED_Answers", desktop_env(), {"DISPLAY"});
  EXPECT_EQ(run.code, 0) << run.out;
  // Faults are told on the error stream; a cancel is not.
  EXPECT_NE(run.out.find("the file dialog: zenity ended with code 255\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("the file dialog: zenity ended with code 5\n"), std::string::npos) << run.out;
  // The newline closes the number, so that only code 1 itself would be found.
  EXPECT_EQ(run.out.find("code 1\n"), std::string::npos) << run.out;
}

TEST(BrowseChild, DISABLED_NoDesktop) {
  browse::Kind picture;
  picture.title = "Picture";
  auto file = browse::open_box(picture);
  // try_recv does not wait, so the answer must already be in the channel when open_box returns.
  const auto file_answer = file.try_recv();  // at once
  ASSERT_TRUE(file_answer);
  EXPECT_EQ(*file_answer, std::nullopt);
  auto colour = browse::colour({1, 2, 3});
  const auto colour_answer = colour.try_recv();
  ASSERT_TRUE(colour_answer);
  EXPECT_EQ(*colour_answer, std::nullopt);
}

TEST_F(Browse, WithoutADesktopADialogAnswersNoneAtOnceAndSaysWhy) {
  orvane::test::write_fake(fakes(), "zenity");
  // Both variables are present but empty, and that must count as not set.
  const auto run = child("BrowseChild.DISABLED_NoDesktop", {path_with_fakes(), "DISPLAY=", "WAYLAND_DISPLAY="});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_NE(run.out.find("the file dialog: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("the colour chooser: no display (neither DISPLAY nor WAYLAND_DISPLAY is set)\n"),
            std::string::npos)
      << run.out;
  // The fake was ready on PATH, so no recorded arguments means that zenity was not started at all.
  EXPECT_FALSE(orvane::test::fake_args(fakes(), "zenity"));
}

}  // namespace
