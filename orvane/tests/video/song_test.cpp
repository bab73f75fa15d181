// The song read from MIDI files written byte by byte here: the refusals in
// the reader's own words, and the default titles made from file names.
#include "video/song.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "embed/medley_solo1.hpp"

namespace {

namespace song = orvane::video::song;

std::string be16(unsigned v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string be32(unsigned v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// A format 1 file of the tracks' bodies; `length_extra` lengthens the last
// chunk's stated length past its bytes.
std::string smf(unsigned division, const std::vector<std::string>& tracks, unsigned length_extra = 0) {
  std::string out = "MThd" + be32(6) + be16(1) + be16(static_cast<unsigned>(tracks.size())) + be16(division);
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const unsigned extra = i + 1 == tracks.size() ? length_extra : 0;
    out += "MTrk" + be32(static_cast<unsigned>(tracks[i].size()) + extra) + tracks[i];
  }
  return out;
}

std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

const std::string kEnd("\x00\xFF\x2F\x00", 4);
const std::string kNote = std::string("\x00\x90\x3C\x64", 4) + std::string("\x83\x60\x80\x3C\x00", 5);

TEST(SongRead, RefusesWhatItCannotTime) {
  const struct {
    const char* what;
    std::string file;
    const char* sentence;
  } cases[] = {
      {"SMPTE, 25 frames of 40 ticks", smf(0xE728, {kNote + kEnd}),
       "This MIDI file counts its time in film frames (SMPTE), which Make video doesn't read."},
      {"a division of 0", smf(0, {kNote + kEnd}),
       "This isn't a MIDI file that can be read (the header gives a division of 0 ticks per quarter note)."},
      {"a track chunk longer than the file", smf(480, {kNote + kEnd}, 7),
       "This isn't a MIDI file that can be read (track 1 is cut short)."},
      {"a track cut inside a note-on", smf(480, {kNote.substr(0, 3)}),
       "This isn't a MIDI file that can be read (track 1 is cut short inside an event)."},
      {"no header", std::string("RIFF\0\0\0\0", 8),
       "This isn't a MIDI file that can be read (the file does not begin with a MIDI header (\"MThd\"))."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = song::Song::read(bytes(c.file));
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), c.sentence);
  }
}

TEST(SongRead, ReadsEmptyAndNoteless) {
  // No tracks at all: no events, length 0. A track of a sysex and a
  // controller only: no notes, but the length runs to its end-of-track.
  const auto empty = song::Song::read(bytes(smf(480, {})));
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->note_list.empty());
  EXPECT_EQ(empty->length, 0.0);
  EXPECT_EQ(empty->lowest_key, 21);
  EXPECT_EQ(empty->highest_key, 108);

  const std::string body = std::string("\x00\xF0\x03\x7E\x7F\xF7", 6) + std::string("\x60\xB0\x07\x64", 4) +
                           std::string("\x83\x60\xFF\x2F\x00", 5);  // sysex, volume at 96, end at 96 + 480
  const auto noteless = song::Song::read(bytes(smf(480, {body})));
  ASSERT_TRUE(noteless.has_value()) << noteless.error();
  EXPECT_TRUE(noteless->note_list.empty());
  EXPECT_DOUBLE_EQ(noteless->length, 576.0 / 960.0);
}

TEST(SongRead, KeepsKeysOutsideThePiano) {
  // Keys 0 and 127 are kept (the scene leaves out what its keyboard lacks).
  const std::string body =
      std::string("\x00\x90\x00\x01\x00\x90\x7F\x7F", 8) + std::string("\x60\x80\x00\x00\x00\x80\x7F\x00", 8) + kEnd;
  const auto read = song::Song::read(bytes(smf(96, {body})));
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->note_list.size(), 2u);
  EXPECT_EQ(read->note_list[0], (song::Note{0.0, 0.5, 0, 0, 1}));
  EXPECT_EQ(read->note_list[1], (song::Note{0.0, 0.5, 127, 0, 127}));
}

TEST(SongRead, DamagedCopiesReadOrRefuse) {
  // Every cut and many a changed byte of a real file: a song whose notes
  // have finite times, in order, each ending at or after its start and by
  // the song's end; or the one sentence.
  const std::string file(orvane_embedded::medley_solo1());
  ASSERT_GT(file.size(), 40u);
  const auto check = [](const std::string& damaged) {
    const auto read = song::Song::read(bytes(damaged));
    if (!read) {
      EXPECT_TRUE(read.error().starts_with("This isn't a MIDI file that can be read (") ||
                  read.error().starts_with("This MIDI file counts its time in film frames"))
          << read.error();
      return;
    }
    ASSERT_TRUE(std::isfinite(read->length));
    double last = 0;
    for (const song::Note& n : read->note_list) {
      ASSERT_TRUE(std::isfinite(n.start_time) && std::isfinite(n.end_time));
      ASSERT_GE(n.start_time, last);
      ASSERT_GE(n.end_time, n.start_time);
      ASSERT_LE(n.end_time, read->length);
      ASSERT_TRUE(n.key < 128 && n.channel < 16 && n.velocity >= 1 && n.velocity < 128);
      last = n.start_time;
    }
  };
  for (std::size_t n = 0; n < file.size(); ++n) check(file.substr(0, n));
  for (std::size_t i = 0; i < file.size(); ++i)
    for (int v : {0x00, 0x01, 0x7F, 0x80, 0xE7, 0xFF}) {
      std::string damaged = file;
      damaged[i] = static_cast<char>(v);
      check(damaged);
    }
}

TEST(SongTitle, FromFileNames) {
  const struct {
    const char* path;
    const char* title;
  } cases[] = {
      {"Three__words_here.mid", "Three words here"},
      {"/songs/ two  spaces .mid", "two spaces"},
      {".hidden", ".hidden"},
      {"a.b.mid", "a.b"},
      {"songs/..", ""},
      {"songs/.", ""},
      {"", ""},
      {"/", ""},
      {"songs/Night_Song.mid/", "Night Song"},
      {"no_extension", "no extension"},
      {"tab\there\u3000ideographic.mid", "tab here ideographic"},
      {"bad\xFFname.mid", "bad\uFFFDname"},
      {"____.mid", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(song::title_of(c.path), c.title) << '"' << c.path << '"';
}

}  // namespace
