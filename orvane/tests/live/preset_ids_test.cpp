// Preset ids and names without an App: the kept and list forms, the shown
// name, which files count as user presets, a preset name made a file name,
// and the preset file's number forms beside the console's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "console/json_text.hpp"
#include "files/json_text.hpp"
#include "live/preset_ids.hpp"
#include "sound/built_ins.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvane::live;

// Checks the preset id, name and number functions against tables of inputs and the results they
// must give, with no App started. The fixture supplies the folder dir_, which touch() fills,
// because list_preset_id and preset_files look at the disk. PresetNumbers works on values alone
// and so stands outside the fixture.
class PresetIds : public orvane::test::TempFolderTest {
 protected:
  PresetIds() : TempFolderTest("orvane_preset_ids_") {}
  // Parent folders come first because an ofstream makes none and would fail without a word. The
  // temporary stream closes at the end of its statement, so the file is complete when this
  // returns.
  void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "{}";
  }
};

TEST_F(PresetIds, KeptAndListFormsAndShownNames) {
  const auto all = orvane::sound::built_ins();
  // The count is pinned because the table below uses set:34 as the first number past the end, 0 to
  // 33 being valid. Stopping here also guards the reads of all[0] to all[2].
  ASSERT_EQ(all.size(), 34u);
  const std::string first = "set:" + all[0].name;
  const std::string third = "set:" + all[2].name;
  struct Kept {
    std::string id, kept;
  };
  // A number in range turns into the built-in's name, and one plus sign is taken: set:+2 gives the
  // third. A second plus, a minus, no digits, or a number past the end or too big for 64 bits
  // leaves the id as it came.
  for (const Kept& c : std::vector<Kept>{{"set:0", first},
                                         {"set:+2", third},
                                         {"set:34", "set:34"},
                                         {"set:-1", "set:-1"},
                                         {"set:", "set:"},
                                         {"set:++2", "set:++2"},
                                         {"set:99999999999999999999999", "set:99999999999999999999999"},
                                         {"set:Smooth Tenor", "set:Smooth Tenor"}})
    EXPECT_EQ(kept_preset_id(c.id), c.kept) << c.id;

  touch(dir_ / "a.json");
  const std::string file = (dir_ / "a.json").string();
  struct List {
    std::string kept;
    std::optional<std::string> list;
  };
  // The name must match in case to get a number. A file id comes back unchanged, with or without
  // its prefix, while a folder or a missing file gives none.
  for (const List& c : std::vector<List>{{"set:smooth tenor", std::nullopt},
                                         {"set:Smooth Tenor", "set:0"},
                                         {"set:", std::nullopt},
                                         {"builtin:default", std::nullopt},
                                         {"file:" + dir_.string(), std::nullopt},
                                         {"file:" + (dir_ / "gone.json").string(), std::nullopt},
                                         {file, file},
                                         {"file:" + file, "file:" + file}})
    EXPECT_EQ(list_preset_id(c.kept), c.list) << c.kept;
  // The table above spells this name out, so a renamed first built-in would fail there. The
  // EXPECTs do not stop the test, and this line then tells why.
  ASSERT_EQ(all[0].name, "Smooth Tenor") << "the list form of the first built-in above";

  struct Name {
    std::string id, name;
  };
  // A path loses its folders and its last extension, so a.b.json is a.b. A leading dot starts no
  // extension, which keeps .hidden whole, and a path ending in a slash has an empty name.
  for (const Name& c : std::vector<Name>{{"file:/x/y/a.json", "a"},
                                         {"/x/y/.hidden", ".hidden"},
                                         {"/x/y/a.b.json", "a.b"},
                                         {"/x/..", ".."},
                                         {"/x/y/", ""},
                                         {"set:word", "word"},
                                         {"set:1", all[1].name},
                                         {"builtin:default", "Session Player"},
                                         {"builtin:Studio", "Studio"}})
    EXPECT_EQ(preset_name_of(c.id), c.name) << c.id;
}

TEST_F(PresetIds, OnlyLowerCaseJsonFilesOfThePresetsFolderInByteOrder) {
  const fs::path presets = dir_ / "presets";
  // To std::filesystem the name .json has no extension, and c.json.txt has .txt, so of these five
  // b.json and Z.json remain.
  for (const char* name : {"A.JSON", "b.json", ".json", "Z.json", "c.json.txt"}) touch(presets / name);
  touch(presets / "sub" / "inner.json");
  fs::create_directories(presets / "folder.json");
  // Opening a FIFO to read waits for a writer, so the listing has to go by name and kind without
  // opening the file.
  ASSERT_EQ(::mkfifo((presets / "pipe.json").c_str(), 0600), 0);
  const auto found = preset_files(dir_);
  // Z is byte 0x5A and b is 0x62, so Z.json comes first. A sort that folds case would turn them
  // round.
  EXPECT_EQ(found, (std::vector<fs::path>{presets / "Z.json", presets / "b.json", presets / "pipe.json"}));
  EXPECT_TRUE(preset_files(dir_ / "nowhere").empty());
}

TEST_F(PresetIds, PresetNamesAsFileNames) {
  struct Case {
    std::string name, file;
  };
  // Forbidden and control characters are dropped, then spaces and dots are trimmed from the end: "
  // a:b?c. . " becomes abc. The device names are compared after that, in either case, so "Nul." is
  // caught as Nul. A name of dots alone comes back empty.
  for (const Case& c : std::vector<Case>{{"  a:b?c. . ", "abc"},
                                         {"con", "con preset"},
                                         {"CON", "CON preset"},
                                         {"LPT1", "LPT1 preset"},
                                         {"com0", "com0 preset"},
                                         {"COM10", "COM10"},
                                         {"Nul.", "Nul preset"},
                                         {"a\\b/c:d*e?f\"g<h>i|j", "abcdefghij"},
                                         {std::string("x\x01y\x1f\x7f", 5) + "\u0085z", "xyz"},
                                         {"\u00a0Chor\u00e9 ", "Chor\u00e9"},
                                         {"...", ""}})
    EXPECT_EQ(preset_file_name(c.name), c.file) << c.name;
}

TEST(PresetNumbers, ThePresetFileWritesNoPlusInItsExponentsAndTheConsoleKeepsIt) {
  using orvane::files::Exponent;
  struct Case {
    double value;
    const char* preset;
    const char* console;
  };
  // The forms part where an exponent is positive. 1e16 is the first power of ten written with one,
  // and 1e-5 is still written out. A float widened to double shows the digits it really holds, and
  // NaN and infinity become null because JSON has no number for them.
  for (const Case& c : std::vector<Case>{{1e-7, "1e-7", "1e-7"},
                                         {2.5e16, "2.5e16", "2.5e+16"},
                                         {1e16, "1e16", "1e+16"},
                                         {9999999999999998.0, "9999999999999998.0", "9999999999999998.0"},
                                         {1e-5, "0.00001", "0.00001"},
                                         {12.5, "12.5", "12.5"},
                                         {-3.0, "-3.0", "-3.0"},
                                         {static_cast<double>(-3.3f), "-3.299999952316284", "-3.299999952316284"},
                                         {std::numeric_limits<double>::quiet_NaN(), "null", "null"},
                                         {-std::numeric_limits<double>::infinity(), "null", "null"}}) {
    EXPECT_EQ(orvane::files::json_number(c.value, Exponent::Unsigned), c.preset);
    EXPECT_EQ(orvane::console::json_number(c.value), c.console);
  }
  // The input has b before a, so this also pins the sorted keys. Empty containers stay on one
  // line, 2.0 keeps its fraction beside the integer 1, and no newline ends the text.
  EXPECT_EQ(orvane::files::json_pretty(nlohmann::json::parse(R"({"b":[],"a":{},"c":[1,2.0]})"), Exponent::Unsigned),
            "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    1,\n    2.0\n  ]\n}");
}

}  // namespace
