// Render sets from files sox made: what a folder gives, how names group
// into pieces, and which MIDI file a piece finds beside its renders.
#include "compare/sets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "compare/load.hpp"
#include "console/run_render.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;

namespace {

using orvane::compare::collect;
using orvane::compare::find_midi;
using orvane::compare::group;
using orvane::compare::Set;

// Runs the rest of a scope in another current folder.
struct InFolder {
  explicit InFolder(const fs::path& folder) : was(fs::current_path()) { fs::current_path(folder); }
  ~InFolder() { fs::current_path(was); }
  fs::path was;
};

class Sets : public orvane::test::TempFolderTest {
 protected:
  Sets() : TempFolderTest("compare_sets_") {}
  // A tenth of a second of a tone, in the format the name's extension asks
  // for (WAV for names sox would not know).
  fs::path audio(const std::string& name) {
    const fs::path p = dir_ / name;
    fs::create_directories(p.parent_path());
    const std::string ext = p.extension().string();
    const bool known = ext == ".flac" || ext == ".wav" || ext == ".WAV";
    const auto made = orvane::test::shell("sox -n -r 48000 -c 2 -b 16 " + (known ? std::string() : "-t wav ") +
                                              orvane::test::shell_quote(p.string()) + " synth 0.1 sine 440",
                                          dir_);
    EXPECT_EQ(made.code, 0) << made.err;
    return p;
  }
  void text(const std::string& name) {
    fs::create_directories((dir_ / name).parent_path());
    std::ofstream(dir_ / name) << "not audio\n";
  }
  std::vector<std::string> names(const std::vector<fs::path>& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.string());
    return out;
  }
};

TEST_F(Sets, FoldersAndFilesCollect) {
  for (const char* n : {"A/b.flac", "A/a.wav", "A/Take.WAV", "A/c.FlAc", "A/.wav", "B/z.wav", "B/m.flac"}) audio(n);
  fs::create_directories(dir_ / "A" / "x.wav");
  audio("A/deeper/d.wav");
  text("A/notes.txt");
  fs::create_symlink(dir_ / "B" / "z.wav", dir_ / "A" / "link.wav");
  fs::create_symlink(dir_ / "missing.wav", dir_ / "A" / "dangling.wav");
  audio("solo.flac");
  const struct {
    std::vector<std::string> paths;
    std::vector<std::string> files;  // empty: an error
    std::string error;
  } cases[] = {
      // Upper case sorts first; a sub-folder, even one named x.wav, is not
      // taken, nor is a name that is only an extension, nor text.
      {{"A", "B"}, {"A/Take.WAV", "A/a.wav", "A/b.flac", "A/c.FlAc", "A/link.wav", "B/m.flac", "B/z.wav"}, ""},
      {{"B", "A/notes.txt", "B"}, {"B/m.flac", "B/z.wav", "A/notes.txt", "B/m.flac", "B/z.wav"}, ""},
      {{"A/deeper"}, {}, "give at least two audio files (or a folder holding them)"},
      {{"solo.flac"}, {}, "give at least two audio files (or a folder holding them)"},
      {{"A", "nowhere/x.flac", "B"}, {}, "nowhere/x.flac: not found"},
  };
  const InFolder here(dir_);
  for (const auto& c : cases) {
    std::vector<fs::path> paths(c.paths.begin(), c.paths.end());
    const auto got = collect(paths);
    if (c.files.empty()) {
      ASSERT_FALSE(got) << c.paths[0];
      EXPECT_EQ(got.error(), c.error);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(names(*got), c.files) << c.paths[0];
    }
  }
  // A folder that cannot be listed gives the system's reason.
  if (::geteuid() != 0) {
    fs::permissions(dir_ / "B", fs::perms::none);
    const auto shut = collect({"A", "B"});
    fs::permissions(dir_ / "B", fs::perms::owner_all);
    ASSERT_FALSE(shut);
    EXPECT_EQ(shut.error(), "B: Permission denied (os error 13)");
  }
  // A text file named directly is taken, and fails only when it is read.
  const auto with_text = collect({"A/notes.txt", "B/z.wav"});
  ASSERT_TRUE(with_text);
  const auto loaded = orvane::compare::load(group(*with_text)[0], 48000.0, true);
  ASSERT_FALSE(loaded);
  EXPECT_TRUE(loaded.error().starts_with("A/notes.txt: ")) << loaded.error();
}

TEST_F(Sets, NamesGroupIntoPieces) {
  using Versions = std::vector<std::pair<std::string, std::string>>;
  const struct {
    std::vector<std::string> files;
    std::vector<std::pair<std::string, Versions>> sets;
  } cases[] = {
      {{"aria_01_dry.flac", "aria_02_hall.flac", "duet_01_dry.flac", "duet_02_hall.flac"},
       {{"aria", {{"01 dry", "aria_01_dry.flac"}, {"02 hall", "aria_02_hall.flac"}}},
        {"duet", {{"01 dry", "duet_01_dry.flac"}, {"02 hall", "duet_02_hall.flac"}}}}},
      // Solo has one version only: every file in one set, labelled by stems.
      {{"aria_01_dry.flac", "aria_02_hall.flac", "solo_01_dry.flac"},
       {{"files",
         {{"aria_01_dry", "aria_01_dry.flac"},
          {"aria_02_hall", "aria_02_hall.flac"},
          {"solo_01_dry", "solo_01_dry.flac"}}}}},
      // The first inner number splits; the rest keep their underscores;
      // sets come in the order their names first occur.
      {{"mass_take_03_warm_hall.flac", "song_2_x.wav", "mass_take_1_2_3.wav", "song_10_y_.wav"},
       {{"mass_take", {{"03 warm_hall", "mass_take_03_warm_hall.flac"}, {"1 2_3", "mass_take_1_2_3.wav"}}},
        {"song", {{"2 x", "song_2_x.wav"}, {"10 y_", "song_10_y_.wav"}}}}},
      // Two parts, no number, an empty or signed inner part: no split.
      {{"song_2.wav", "song_a_b.wav", "x__1.wav", "y_-1_z.wav"},
       {{"files",
         {{"song_2", "song_2.wav"}, {"song_a_b", "song_a_b.wav"}, {"x__1", "x__1.wav"}, {"y_-1_z", "y_-1_z.wav"}}}}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> files(c.files.begin(), c.files.end());
    const auto sets = group(files);
    ASSERT_EQ(sets.size(), c.sets.size()) << (c.files.empty() ? "" : c.files[0]);
    for (std::size_t s = 0; s < sets.size(); ++s) {
      EXPECT_EQ(sets[s].name, c.sets[s].first);
      EXPECT_FALSE(sets[s].midi);
      Versions got;
      for (const auto& v : sets[s].versions) got.emplace_back(v.label, v.path.string());
      EXPECT_EQ(got, c.sets[s].second) << sets[s].name;
    }
  }
}

TEST_F(Sets, APieceFindsItsMidiFile) {
  const struct {
    std::vector<std::string> midi;  // beside the renders
    std::string found;              // empty: none
  } cases[] = {
      {{"ARIA.MID", "other.mid", "aria.midi.txt"}, "ARIA.MID"},
      {{"other.mid"}, "other.mid"},
      {{"other.mid", "more.midi"}, ""},
      {{"b.mid", "Aria.midi", "aria.mid"}, "Aria.midi"},  // by name as bytes: upper case first
      {{}, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    const fs::path folder = dir_ / std::to_string(n++);
    fs::create_directories(folder / "sub.mid");
    for (const auto& m : c.midi) text(fs::relative(folder / m, dir_).string());
    const Set set{"Aria", {{"01 dry", folder / "Aria_01_dry.flac"}, {"02 hall", folder / "Aria_02_hall.flac"}}, {}};
    const auto found = find_midi(set);
    if (c.found.empty()) {
      EXPECT_FALSE(found) << found->string();
    } else {
      ASSERT_TRUE(found) << c.found;
      EXPECT_EQ(*found, folder / c.found);
    }
  }
  // Renders named without a folder look in the current one; a folder that
  // is not there has none.
  {
    const InFolder here(dir_ / "1");
    EXPECT_EQ(find_midi({"x", {{"1", "x_1_a.flac"}}, {}}), fs::path("./other.mid"));
  }
  EXPECT_FALSE(find_midi({"x", {{"1", dir_ / "gone" / "x_1_a.flac"}}, {}}));
  EXPECT_FALSE(find_midi({"x", {}, {}}));
}

}  // namespace
