// The names a render to file is written under: the file word of a stem or a
// preset name, the minutes and seconds of its length, and the next number
// in the recordings folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "live/band_render.hpp"
#include "live/render_file.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using orvane::live::file_word;
using orvane::live::mmss;
using orvane::live::numbered;

TEST(RenderFileNames, FileWord) {
  const struct {
    const char* text;
    const char* word;
  } rows[] = {
      {"My Song", "My_Song"}, {"Smooth Tenor", "Smooth_Tenor"}, {"???", "untitled"},
      {"", "untitled"},       {"a-b_c.d/e", "a-b_cde"},         {"Çà va été", "Çà_va_été"},
      {"日本 2", "日本_2"},   {"\xff\xfe", "untitled"},         {"tab\there", "tabhere"},
  };
  for (const auto& row : rows) EXPECT_EQ(file_word(row.text), row.word) << row.text;
}

TEST(RenderFileNames, Mmss) {
  const struct {
    double seconds;
    const char* text;
  } rows[] = {{125.34, "2:05.3"}, {0.0, "0:00.0"},   {-3.0, "0:00.0"},
              {59.96, "1:00.0"},  {61.04, "1:01.0"}, {3600.0, "60:00.0"}};
  for (const auto& row : rows) EXPECT_EQ(mmss(row.seconds), row.text) << row.seconds;
}

class Numbered : public orvane::test::TempFolderTest {
 protected:
  Numbered() : TempFolderTest("orvane_numbered_") {}
  void touch(const std::string& name) { std::ofstream(dir_ / name) << "x"; }
};

TEST_F(Numbered, NextAfterTheLargest) {
  EXPECT_EQ(numbered(dir_ / "missing", "S_"), 1u);
  EXPECT_EQ(numbered(dir_, "My_Song_Smooth_Tenor_"), 1u);
  touch("My_Song_Smooth_Tenor_007.flac");
  touch("My_Song_Smooth_Tenor_12.mid");
  touch("My_Song_Smooth_Tenor_x99.flac");
  touch("My_Song_Smooth_Tenor_.flac");
  touch("My_Song_Smooth_Tenor_-50.flac");
  touch("My_Song_Smooth_Tenor_99999999999.flac");  // above 32 bits
  touch("Other_500.flac");
  EXPECT_EQ(numbered(dir_, "My_Song_Smooth_Tenor_"), 13u);
  touch("My_Song_Smooth_Tenor_+999.flac");
  EXPECT_EQ(numbered(dir_, "My_Song_Smooth_Tenor_"), 1000u);
}

// The touch curve shapes a job's notes only when it is for all notes: then
// every note-on of velocity 1..127 goes through it (linear, 40..100 here),
// while a note-on of velocity 0 (a release) and other events stay.
TEST(BandRenderVelocities, ShapedOnlyForAllNotes) {
  namespace oc = orvane_core;
  const std::vector<oc::midi::Event> song = {
      {0.0, 0, oc::EventKind::note_on(60, 1)},   {0.1, 0, oc::EventKind::note_on(62, 64)},
      {0.2, 0, oc::EventKind::note_on(64, 127)}, {0.3, 0, oc::EventKind::note_on(60, 0)},
      {0.4, 0, oc::EventKind::note_off(62)},     {0.5, 0, oc::EventKind::sustain(127)},
  };
  orvane::sound::Touch touch;
  touch.softest = 40;
  touch.loudest = 100;
  auto events = song;
  orvane::live::shape_velocities(events, touch);
  EXPECT_EQ(events, song);
  touch.all = true;
  orvane::live::shape_velocities(events, touch);
  const std::uint8_t shaped[] = {40, 70, 100};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(events[i].kind.is_press()) << i;
    EXPECT_EQ(events[i].kind.velocity(), shaped[i]) << i;
    EXPECT_EQ(events[i].kind.note(), song[i].kind.note()) << i;
  }
  for (std::size_t i = 3; i < song.size(); ++i) EXPECT_EQ(events[i], song[i]) << i;
}

}  // namespace
