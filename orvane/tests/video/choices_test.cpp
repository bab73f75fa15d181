// The kept video choices in video.json: read member by member (one bad value
// costs only itself), written merged with what the file holds, laid out as
// python's json module lays out the same object, and the memory of each
// picture's note colour and crop positions.
#include "video/choices.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "child_process.hpp"
#include "temp_folder.hpp"

namespace {

namespace hand = orvane::video::hand;
namespace fs = std::filesystem;
using nlohmann::json;

// The file sits one folder below dir_, so a test can start with neither file nor folder there. The
// child process in AWriteIntoAReadOnlyFolderLeavesTheOldFile reaches the same path through
// choices_file(), with XDG_CONFIG_HOME set to dir_.
class VideoChoices : public orvane::test::TempFolderTest {
 protected:
  VideoChoices() : TempFolderTest("orvane_video_choices_") {}

  fs::path file() const { return dir_ / "Tarvo Works" / "video.json"; }
  // Replaces the whole file. An ofstream creates no folders, so the parent comes first. The stream
  // is a temporary that closes at the end of its statement, so a load right after sees all the
  // bytes.
  void put(const std::string& text) const {
    fs::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string text() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // A missing file reads as empty text, on which parse throws, so a test that expected a written
  // file fails here.
  json object() const { return json::parse(text()); }
};

hand::Kept kept(hand::Way way, hand::Rgb colour, std::int64_t tall, std::int64_t wide) {
  return hand::Kept{way, colour, tall, wide};
}

TEST_F(VideoChoices, TheFileIsReadMemberByMember) {
  const hand::Choices defaults;
  EXPECT_EQ(defaults.theme, hand::ThemeName::Tarvo);
  EXPECT_TRUE(defaults.tag && defaults.card && defaults.bar);
  EXPECT_FALSE(defaults.landscape || defaults.picture || defaults.note);
  EXPECT_EQ(defaults.second, "");
  EXPECT_EQ(defaults.version, 1u);
  EXPECT_EQ(defaults.positions, (std::array<std::int64_t, 2>{500, 500}));

  struct Case {
    const char* name;
    const char* file;  // nullptr: no file
    hand::Choices meant;
  };
  // "Blue" names no theme, so the theme stays at its default while the false tag beside it is
  // still taken.
  hand::Choices blue_off;
  blue_off.tag = false;
  hand::Choices one_good;
  one_good.colours["/p/good.png"] = kept(hand::Way::Picker, {1, 2, 3}, 10, 990);
  hand::Choices lenient;
  // Positions are cut and clamped to 0..1000: 1234.7 becomes 1000 and -3 becomes 0. For b.png the
  // text "left" and the absent position_wide both become 500, and the entry survives, unlike one
  // with a bad colour.
  lenient.colours["/p/a.png"] = kept(hand::Way::Eyedropper, {9, 9, 9}, 1000, 0);
  lenient.colours["/p/b.png"] = kept(hand::Way::Theme, {0, 0, 0}, 500, 500);
  hand::Choices three;
  three.version = 3;
  three.second = "Dvořák — 歌";
  three.theme = hand::ThemeName::Light;
  three.landscape = true;
  // A version of 0 is loaded as it stands. Only keep turns it into 1, as
  // KeepMergesWithWhatTheFileHolds checks.
  hand::Choices zero;
  zero.version = 0;
  // Meant for two cases: neither "x" nor 2.5 is a version, so it stays 1, and a note whose colour
  // has two numbers is dropped whole.
  hand::Choices odd;
  odd.card = false;
  hand::Choices noted;
  noted.picture = "/p/n.png";
  // The note is read without adding an entry to colours, and the null tag leaves the default of
  // true.
  noted.note = hand::NoteColour{hand::Way::Picker, {255, 128, 0}};
  const Case cases[] = {
      {"no file", nullptr, {}},
      {"not JSON", "{\"tag\": fal", {}},
      {"not an object", "[1, 2]", {}},
      {"a theme that is not one, the tag kept", R"({"theme": "Blue", "tag": false})", blue_off},
      {"a colour of 300 costs its own entry",
       R"({"colours": {"/p/bad.png": {"way": "Picker", "colour": [300, 0, 0]},
                       "/p/good.png": {"way": "Picker", "colour": [1, 2, 3], "position_tall": 10, "position_wide": 990}}})",
       one_good},
      {"positions are lenient",
       R"({"colours": {"/p/a.png": {"way": "Eyedropper", "colour": [9, 9, 9], "position_tall": 1234.7, "position_wide": -3},
                       "/p/b.png": {"way": "Theme", "colour": [0, 0, 0], "position_tall": "left"}}})",
       lenient},
      {"all good", R"({"version": 3, "second": "Dvořák — 歌", "theme": "Light", "landscape": true, "foo": 1})", three},
      {"version 0", R"({"version": 0})", zero},
      {"version x", R"({"version": "x", "card": false})", odd},
      {"version 2.5 and a colour of two",
       R"({"version": 2.5, "card": false, "note": {"way": "Picker", "colour": [1, 2]}})", odd},
      {"a note of the file's own",
       R"({"picture": "/p/n.png", "note": {"way": "Picker", "colour": [255, 128, 0]}, "tag": null})", noted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the case before wrote, so that a null file really means no file. Removing a
    // folder that is not there is no error.
    fs::remove_all(dir_ / "Tarvo Works");
    if (c.file != nullptr) put(c.file);
    EXPECT_EQ(hand::Choices::load(file()), c.meant);
  }
  EXPECT_EQ(hand::Choices::load(std::nullopt), hand::Choices{});
}

TEST_F(VideoChoices, TheFilesOwnNoteWinsAndThePicturesPositionsComeBack) {
  put(R"({"picture": "/p/a.png", "note": {"way": "Picker", "colour": [1, 1, 1]},
          "colours": {"/p/a.png": {"way": "Eyedropper", "colour": [7, 8, 9], "position_tall": 100, "position_wide": 200}}})");
  auto c = hand::Choices::load(file());
  // The two sources are used separately: the colour comes from the note member, the positions from
  // the picture's entry in colours.
  EXPECT_EQ(c.note, (hand::NoteColour{hand::Way::Picker, {1, 1, 1}}));
  EXPECT_EQ(c.positions, (std::array<std::int64_t, 2>{100, 200}));
  put(R"({"picture": "/p/a.png",
          "colours": {"/p/a.png": {"way": "Eyedropper", "colour": [7, 8, 9], "position_tall": 100, "position_wide": 200}}})");
  c = hand::Choices::load(file());
  // With no note member the picture's entry supplies the colour too. Taking it over while loading
  // does not count as a change, so changed stays empty.
  EXPECT_EQ(c.note, (hand::NoteColour{hand::Way::Eyedropper, {7, 8, 9}}));
  EXPECT_TRUE(c.changed.empty());
}

TEST_F(VideoChoices, APictureChosenRemovedAndChosenAgainBringsBackItsColourAndPlace) {
  hand::Choices c;
  c.picture = "/p/sea.jpg";
  c.bring_back();
  EXPECT_FALSE(c.note);
  c.note = hand::NoteColour{hand::Way::Eyedropper, {20, 120, 220}};
  c.keep_for_picture();
  // The first keep stored the default 500, 500 with the colour. The second overwrites that same
  // entry, and changed, being a set, still holds the path once.
  c.positions = {250, 750};
  c.keep_for_picture();
  EXPECT_EQ(c.changed, (std::set<std::string>{"/p/sea.jpg"}));

  c.picture.reset();
  // With no picture set, bring_back clears the note and puts the positions back to the middle,
  // while the stored entry stays in colours for later.
  c.bring_back();
  EXPECT_FALSE(c.note);
  EXPECT_EQ(c.positions, (std::array<std::int64_t, 2>{500, 500}));
  c.keep_for_picture();  // no picture: nothing kept
  EXPECT_EQ(c.colours.size(), 1u);

  c.picture = "/p/sea.jpg";
  c.bring_back();
  EXPECT_EQ(c.note, (hand::NoteColour{hand::Way::Eyedropper, {20, 120, 220}}));
  EXPECT_EQ(c.positions, (std::array<std::int64_t, 2>{250, 750}));

  // A path of bytes that are no text is kept under its key with U+FFFD.
  c.picture = fs::path("/p/caf\xE9.png");
  // A lone E9 byte is not valid UTF-8, so the key carries EF BF BD, the UTF-8 form of U+FFFD, in
  // its place.
  c.keep_for_picture();
  EXPECT_TRUE(c.colours.contains("/p/caf\xEF\xBF\xBD.png"));
}

TEST_F(VideoChoices, KeepMergesWithWhatTheFileHolds) {
  put(R"({"version": 3, "foo": 1, "theme": "Warm",
          "colours": {"/p/bad.png": {"way": "Picker", "colour": [300, 0, 0], "x": true},
                      "/p/old.png": {"way": "Theme", "colour": [5, 5, 5]}}})");
  auto c = hand::Choices::load(file());
  c.second = "a new line";
  c.picture = "/p/new.png";
  c.note = hand::NoteColour{hand::Way::Picker, {9, 8, 7}};
  c.keep_for_picture();
  c.keep(file());
  auto o = object();
  EXPECT_EQ(o["version"], 3);
  EXPECT_EQ(o["foo"], 1);
  EXPECT_EQ(o["theme"], "Warm");
  EXPECT_EQ(o["second"], "a new line");
  // The load left this entry out of colours, so it can only survive because keep starts from the
  // file's own object, down to the unknown "x".
  EXPECT_EQ(o["colours"]["/p/bad.png"], json::parse(R"({"way": "Picker", "colour": [300, 0, 0], "x": true})"));
  // An entry that did load is written back in full, so it gains the two default positions it
  // lacked.
  EXPECT_EQ(o["colours"]["/p/old.png"],
            json::parse(R"({"way": "Theme", "colour": [5, 5, 5], "position_tall": 500, "position_wide": 500})"));
  EXPECT_EQ(o["colours"]["/p/new.png"],
            json::parse(R"({"way": "Picker", "colour": [9, 8, 7], "position_tall": 500, "position_wide": 500})"));
  EXPECT_EQ(o["note"], json::parse(R"({"colour": [9, 8, 7], "way": "Picker"})"));
  EXPECT_FALSE(o.contains("positions") || o.contains("changed"));
  // And again: the unknown member and the bad entry stay.
  hand::Choices::load(file()).keep(file());
  o = object();
  EXPECT_EQ(o["foo"], 1);
  EXPECT_TRUE(o["colours"].contains("/p/bad.png"));

  // Versions that are not whole numbers of at least 1 are replaced by 1, whereas the 3 above was
  // left alone.
  for (const char* version : {"0", "\"x\"", "-2", "1.5"}) {
    put(std::string(R"({"version": )") + version + "}");
    hand::Choices::load(file()).keep(file());
    EXPECT_EQ(object()["version"], 1) << version;
  }
  // Without an old file the choices' own version is written.
  fs::remove(file());
  hand::Choices seven;
  seven.version = 7;
  seven.keep(file());
  EXPECT_EQ(object()["version"], 7);
}

TEST_F(VideoChoices, TwoInstancesKeepBothPictures) {
  // Both load before either writes, so neither knows of the other's picture. The second keep must
  // read the file again and merge its colours, or the entry for a.png would be lost.
  auto first = hand::Choices::load(file());
  auto second = hand::Choices::load(file());
  first.picture = "/p/a.png";
  first.note = hand::NoteColour{hand::Way::Picker, {1, 0, 0}};
  first.keep_for_picture();
  second.picture = "/p/b.png";
  second.note = hand::NoteColour{hand::Way::Eyedropper, {0, 1, 0}};
  second.keep_for_picture();
  first.keep(file());
  second.keep(file());
  const auto read = hand::Choices::load(file());
  EXPECT_EQ(read.colours.size(), 2u);
  EXPECT_EQ(read.colours.at("/p/a.png").colour, (hand::Rgb{1, 0, 0}));
  EXPECT_EQ(read.colours.at("/p/b.png").colour, (hand::Rgb{0, 1, 0}));
  EXPECT_EQ(read.picture, fs::path("/p/b.png"));  // the later write wins the rest
}

TEST_F(VideoChoices, TheTextIsWhatPythonWritesOfTheSameObject) {
  hand::Choices c;
  // Quotes and a tab need escaping in JSON, while the accented letters and the dash must stay as
  // plain UTF-8, as ensure_ascii=False leaves them.
  c.second = "Dvořák — \"歌\"\ttab";
  c.theme = hand::ThemeName::Warm;
  c.landscape = true;
  c.picture = "/home/é/Pictures/sea.jpg";
  c.note = hand::NoteColour{hand::Way::Eyedropper, {0, 128, 255}};
  c.colours["/home/é/Pictures/sea.jpg"] = kept(hand::Way::Eyedropper, {0, 128, 255}, 0, 1000);
  c.colours["/b.png"] = kept(hand::Way::Theme, {1, 2, 3}, 500, 500);
  c.changed = {"/home/é/Pictures/sea.jpg", "/b.png"};
  // The unknown members must be laid out like the known ones: nested values are indented, the
  // inner "b" and "a" change places, and "Foo" goes before "bar" because capitals sort first.
  put(R"({"zz": [1, {"b": null, "a": "x"}], "Foo": "ü"})");
  c.keep(file());
  const auto written = text();
  EXPECT_TRUE(written.starts_with("{\n  \"Foo\": \"ü\",\n  \"bar\": true,\n  \"card\": true,\n  \"colours\": {\n"))
      << written;
  EXPECT_FALSE(written.ends_with("\n"));
  // Python reads the file just written and prints the object again, so any difference is one of
  // layout. It writes bytes to stdout.buffer, which keeps the locale's encoding out of the
  // comparison.
  const auto python = orvane::test::run_child(
      {"/usr/bin/python3", "-c",
       "import json, sys\n"
       "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
       "sys.stdout.buffer.write(json.dumps(d, indent=2, sort_keys=True, ensure_ascii=False).encode('utf-8'))\n",
       file().string()},
      orvane::test::environment_without({}));
  ASSERT_EQ(python.code, 0) << python.out;
  EXPECT_EQ(written, python.out);

  // A picture path that is no text cannot be written: the file stays.
  auto bad = c;
  bad.picture = fs::path("/p/caf\xE9.png");
  EXPECT_FALSE(hand::written(bad));
  bad.keep(file());
  EXPECT_EQ(text(), written);
}

TEST_F(VideoChoices, AWriteIntoAReadOnlyFolderLeavesTheOldFile) {
  // Root passes over permission bits, so the refusal shows only to another user, and only root can
  // hand over the files and switch to one.
  if (::geteuid() != 0) GTEST_SKIP() << "another user's rights need root to take (setpriv)";
  put(R"({"second": "old"})");
  const fs::path folder = file().parent_path();
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
  // Without the write bit, not even the folder's owner can create, rename or remove entries in it.
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  const auto run = orvane::test::run_child(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", orvane::test::this_program().string(),
       "--gtest_filter=VideoChoices.DISABLED_KeepAsAnotherUser", "--gtest_also_run_disabled_tests"},
      [&] {
        // The inherited variable is taken out before the new one is added, so the child sees one
        // value only.
        auto env = orvane::test::environment_without({"XDG_CONFIG_HOME"});
        env.push_back("XDG_CONFIG_HOME=" + dir_.string());
        return env;
      }());
  EXPECT_EQ(run.code, 0) << run.out;
  // A gtest run whose filter matches nothing also exits with 0, so the summary line is what proves
  // the test ran.
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out;
  ::chmod(folder.c_str(), 0755);
  EXPECT_EQ(text(), R"({"second": "old"})");
  // A single entry means the failed write left no temporary file beside the old one.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), {}), 1);
}

// Run by the case above as user nobody: the keep fails silently.
TEST_F(VideoChoices, DISABLED_KeepAsAnotherUser) {
  // Passes only with the file and environment the case above prepares, hence the DISABLED_ prefix
  // that keeps it out of ordinary runs.
  const auto where = hand::choices_file();
  ASSERT_TRUE(where);
  auto c = hand::Choices::load(where);
  // Shows that choices_file() led to the parent's file.
  EXPECT_EQ(c.second, "old");
  c.second = "new";
  // Nothing is returned or thrown here, so only loading again shows that the write did not happen.
  c.keep(where);
  EXPECT_EQ(hand::Choices::load(where).second, "old");
}

}  // namespace
