// Times as `send` reads them, and a MIDI file mido wrote as the messages a
// port is sent: bends to their two seven-bit bytes, a velocity-0 note-on as
// the note-off the reader made of it, and the errors of a file that cannot
// be read.
#include <gtest/gtest.h>

#include <cmath>

#include "console/run_render.hpp"
#include "player/song.hpp"
#include "temp_folder.hpp"

namespace {

using orvane::player::midiout::parse_time;
using orvane::player::midiout::Song;
using Msg = std::array<std::uint8_t, 3>;

TEST(ParseTime, SecondsAndMinutesColonSeconds) {
  const struct {
    const char* text;
    std::optional<double> seconds;
  } cases[] = {
      {"0", 0.0},
      {"2.5", 2.5},
      {"1:05", 65.0},
      {" 1 : 30 ", 90.0},
      {"1:-5", 55.0},
      {"-3", -3.0},
      {"0:35.8", 35.8},
      {"1e1", 10.0},
      {"1:2:3", std::nullopt},
      {"", std::nullopt},
      {"x", std::nullopt},
      {"1:", std::nullopt},
      {":5", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {"-inf", std::nullopt},
      {"1e308:0", std::nullopt},  // minutes past any finite number of seconds
  };
  for (const auto& c : cases) {
    const auto t = parse_time(c.text);
    ASSERT_EQ(t.has_value(), c.seconds.has_value()) << "'" << c.text << "'";
    if (t) {
      EXPECT_DOUBLE_EQ(*t, *c.seconds) << c.text;
    }
  }
}

class SongLoad : public orvane::test::TempFolderTest {
 protected:
  SongLoad() : TempFolderTest("song_load_") {}
};

TEST_F(SongLoad, BendsAndAVelocityZeroNoteOnAsThePortGetsThem) {
  const auto made = orvane::test::shell(
      "/usr/bin/python3 -c 'import mido; m = mido.MidiFile(ticks_per_beat=480); t = mido.MidiTrack(); "
      "m.tracks.append(t); "
      "[t.append(mido.Message(\"pitchwheel\", pitch=p, time=0)) for p in (-8192, -1, 0, 8191)]; "
      "t.append(mido.Message(\"note_on\", note=60, velocity=90, channel=2, time=480)); "
      "t.append(mido.Message(\"note_on\", note=60, velocity=0, channel=2, time=480)); "
      "m.save(\"s.mid\")'",
      dir_);
  ASSERT_EQ(made.code, 0) << made.err;
  const auto song = Song::load(dir_ / "s.mid");
  ASSERT_TRUE(song) << song.error();
  std::vector<Msg> bytes;
  for (const auto& m : song->messages) bytes.push_back(m.bytes);
  const std::vector<Msg> want{{0xE0, 0x00, 0x00}, {0xE0, 0x7F, 0x3F}, {0xE0, 0x00, 0x40},
                              {0xE0, 0x7F, 0x7F}, {0x92, 60, 90},     {0x82, 60, 0x00}};
  EXPECT_EQ(bytes, want);
  // 480 ticks a beat at mido's default 120 bpm: half a second a beat.
  ASSERT_EQ(song->messages.size(), 6u);
  EXPECT_DOUBLE_EQ(song->messages[4].time, 0.5);
  EXPECT_DOUBLE_EQ(song->length(), 1.0);
}

TEST_F(SongLoad, ErrorsNameThePathAsGiven) {
  const auto gone = Song::load("no/such.mid");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "no/such.mid: No such file or directory (os error 2)");
  orvane::test::shell("printf 'hello' > bad.mid", dir_);
  const auto bad = Song::load(dir_ / "bad.mid");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("invalid MIDI file: ")) << bad.error();
  const auto empty = Song::load(dir_);  // a folder
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with(dir_.string() + ": ")) << empty.error();
}

// What a start in the middle puts back first: the last of each kind before
// the start (none at it), bank select before the program, channel by
// channel.
TEST(SongState, TheStateInForceJustBeforeAStart) {
  using orvane::player::midiout::FileMessage;
  const std::vector<FileMessage> state = {
      {0.5, {0xC1, 9, 0}}, {1.0, {0xB1, 7, 90}},      {1.5, {0xC1, 5, 0}},  {2.0, {0xB0, 10, 20}},
      {2.5, {0xB1, 0, 1}}, {3.0, {0xE0, 0x68, 0x47}}, {4.0, {0xB1, 7, 30}}, {5.0, {0xB1, 11, 64}},
  };
  const struct {
    double at;
    std::vector<Msg> want;
  } cases[] = {
      {0.5, {}},
      {1.2, {{0xC1, 9, 0}, {0xB1, 7, 90}}},
      {4.0, {{0xB0, 10, 20}, {0xE0, 0x68, 0x47}, {0xB1, 0, 1}, {0xC1, 5, 0}, {0xB1, 7, 90}}},
      {9.0, {{0xB0, 10, 20}, {0xE0, 0x68, 0x47}, {0xB1, 0, 1}, {0xC1, 5, 0}, {0xB1, 7, 30}, {0xB1, 11, 64}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Song::state_at(state, c.at), c.want) << c.at;
}

}  // namespace
