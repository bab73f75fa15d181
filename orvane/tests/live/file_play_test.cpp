// The loaded file's outline and the Open MIDI file chooser's rows, from
// events and folders made by the case.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <numeric>

#include "live/loaded_file.hpp"
#include "temp_folder.hpp"

namespace {

using orvane::live::kOutlineBins;
using orvane_core::EventKind;
using orvane_core::midi::Event;

struct OutlineCase {
  const char* what;
  std::vector<Event> events;
  // (first bin, last bin, weight) runs expected; every other bin 0.
  std::vector<std::tuple<std::size_t, std::size_t, float>> runs;
};

TEST(Outline, NotesCountWhileHeldByKeyOrPedalAndToTheSpansEnd) {
  const std::vector<OutlineCase> cases = {
      {"no events", {}, {}},
      {"a note from 0 to 5 s of a 10 s song",
       {{0.0, 0, EventKind::note_on(60, 10)}, {5.0, 0, EventKind::note_off(60)}, {10.0, 0, EventKind::sustain(0)}},
       {{0, 300, 100.0f}}},
      {"released under the pedal: counts until the pedal lifts",
       {{0.0, 0, EventKind::sustain(127)},
        {1.0, 0, EventKind::note_on(60, 2)},
        {2.0, 0, EventKind::note_off(60)},
        {6.0, 0, EventKind::sustain(0)},
        {10.0, 0, EventKind::note_on(30, 1)}},
       {{60, 360, 4.0f}, {599, 599, 1.0f}}},
      {"a pedal of 63 is up: the release ends the note",
       {{0.0, 0, EventKind::sustain(63)},
        {1.0, 0, EventKind::note_on(60, 2)},
        {2.0, 0, EventKind::note_off(60)},
        {10.0, 0, EventKind::sustain(0)}},
       {{60, 120, 4.0f}}},
      {"still sounding at the end: to the span's end, bin 599 taking the very end",
       {{0.0, 0, EventKind::note_on(70, 3)}, {10.0, 0, EventKind::controller(7, 100)}},
       {{0, 599, 9.0f}}},
      {"struck again: the first segment closes at the second strike",
       {{0.0, 0, EventKind::note_on(60, 1)},
        {5.0, 0, EventKind::note_on(60, 2)},
        {7.5, 0, EventKind::note_off(60)},
        {10.0, 0, EventKind::sustain(0)}},
       {{0, 299, 1.0f}, {300, 300, 5.0f}, {301, 450, 4.0f}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::array<float, kOutlineBins> want{};
    for (const auto& [from, to, w] : c.runs)
      for (std::size_t b = from; b <= to; ++b) want[b] += w;
    const auto got = orvane::live::outline(c.events);
    for (std::size_t b = 0; b < kOutlineBins; ++b) ASSERT_EQ(got[b], want[b]) << "bin " << b;
  }
}

class Choices : public orvane::test::TempFolderTest {
 protected:
  Choices() : TempFolderTest("orvane_choices_") {}
  void touch(const std::filesystem::path& p, int age_s = 0) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "MThd";
    std::filesystem::last_write_time(p, std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age_s));
  }
  std::filesystem::path user() const { return dir_ / "docs" / "Cantiva"; }
  std::filesystem::path melvarre() const { return dir_ / "docs" / "melvarre"; }
};

TEST_F(Choices, TestFilesListeningSetAndTheArchivesTwelveNewest) {
  // Test files: three, offered in path order; other names pass.
  for (const char* name : {"c.mid", "a.mid", "b.mid", ".mid", "upper.MID", "x.midi"})
    touch(user() / "tests/listen" / name);
  touch(user() / "tests/listen/deeper/d.mid");
  // The listening set: three folder levels below is found, four is not,
  // and a folder at the deepest level named .mid counts as a file; a link
  // to a folder is followed.
  touch(melvarre() / "listening_set/one/two/three/deep3.mid");
  touch(melvarre() / "listening_set/one/two/three/four/deep4.mid");
  std::filesystem::create_directories(melvarre() / "listening_set/one/two/three/folder.mid");
  touch(melvarre() / "listening_set/top.mid");
  touch(dir_ / "elsewhere/linked.mid");
  std::filesystem::create_directory_symlink(dir_ / "elsewhere", melvarre() / "listening_set/link");
  // The archive: twenty, aged 0..19 s in a scrambled order.
  for (int i = 0; i < 20; ++i) touch(melvarre() / "midi_archive" / ("s" + std::to_string(i) + ".mid"), (i * 7) % 20);

  const auto rows = orvane::live::midi_choices(user());
  std::vector<std::string> texts;
  for (const auto& [key, text] : rows) texts.push_back(text);
  std::vector<std::string> want = {"Browse for MIDI\u2026", "test   a",     "test   b",      "test   c",
                                   "Keys   linked",         "Keys   deep3", "Keys   folder", "Keys   top"};
  // Newest first: ages 0, 1, 2, ... belong to i with i*7 % 20 == age.
  for (int age = 0; age < 12; ++age)
    for (int i = 0; i < 20; ++i)
      if ((i * 7) % 20 == age) want.push_back("newest s" + std::to_string(i));
  EXPECT_EQ(texts, want);
  EXPECT_EQ(rows[0].first, "browse");
  EXPECT_EQ(std::filesystem::path(rows[1].first), user() / "tests/listen/a.mid");
}

TEST_F(Choices, WithEveryFolderMissingOnlyBrowse) {
  const std::vector<std::pair<std::string, std::string>> browse = {{"browse", "Browse for MIDI\u2026"}};
  EXPECT_EQ(orvane::live::midi_choices(user()), browse);
  EXPECT_EQ(orvane::live::midi_choices(std::nullopt), browse);
}

}  // namespace
