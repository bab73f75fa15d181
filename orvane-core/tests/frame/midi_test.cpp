/*
 * Builds MIDI files byte by byte, or loads stored ones, and checks what parse, read_tracks and
 * to_smf make of them. The small helpers assemble header and track chunks, and expect_events
 * compares a parsed performance with a list of expected times, channels and kinds. Parsing is
 * tested for timing, the channel filter, counters, error sentences and damaged input; writing is
 * tested against exact bytes and then by parsing those bytes again. Some parse tests also use
 * to_smf to make their input, so a fault in the writer can show up there too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "frame/midi.hpp"

namespace midi = orvane_core::midi;
using orvane_core::EventKind;

namespace {

// Returns the whole file as raw bytes. A file that cannot be opened gives an empty string, which
// parse then refuses for its missing header.
std::string read_data(const std::string& name) {
  std::ifstream in(std::filesystem::path(ORVANE_TEST_DATA) / "midi" / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The lowest bytes of v, most significant first, as MIDI files store numbers: be(0xE728, 2) gives
// E7 28. Higher bytes of v are dropped.
std::string be(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// The 6 is the length of the three two-byte fields that follow. The track count is written as
// given, so a test can announce more tracks than it adds.
std::string header(int format, int tracks, std::uint16_t division) {
  return "MThd" + be(6, 4) + be(format, 2) + be(tracks, 2) + be(division, 2);
}
// The length comes from the body, but no end-of-track event is added; a body that needs one must
// bring it.
std::string track(const std::string& body) { return "MTrk" + be(static_cast<std::uint32_t>(body.size()), 4) + body; }
// Takes ints so that status bytes such as 0x90 and characters such as 'x' can share one list
// without narrowing errors.
std::string bytes(std::initializer_list<int> b) {
  std::string out;
  for (int x : b) out += static_cast<char>(x);
  return out;
}

// An expected event: time in seconds, channel counted from 0.
struct Want {
  double time;
  int channel;
  EventKind kind;
};

// Compares in order, so events at equal times must also come out in the expected sequence. A wrong
// count leaves this helper before the loop can index past the shorter list.
void expect_events(const midi::Performance& p, const std::vector<Want>& want) {
  ASSERT_EQ(p.events.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(p.events[i].time, want[i].time, 1e-12);
    EXPECT_EQ(p.events[i].channel, want[i].channel);
    EXPECT_EQ(p.events[i].kind, want[i].kind);
  }
}

}  // namespace

// A format 1 file that mido wrote (see data/midi/make_fixtures.py): tempo map
// across tracks, running status, velocity-0 note-on, dropped and ignored
// messages, equal ticks in several tracks.
TEST(MidiParse, FileWrittenByMido) {
  const auto p = midi::parse(read_data("format1_tempo.mid"));
  ASSERT_TRUE(p) << p.error();
  expect_events(*p, {
                        {0.0, 0, EventKind::note_on(60, 100)},
                        {0.5, 0, EventKind::note_off(60)},
                        {1.0, 0, EventKind::sustain(127)},
                        {1.0, 0, EventKind::controller(121, 0)},
                        {2.0, 0, EventKind::note_on(50, 90)},  // earlier track first at equal ticks
                        {2.0, 0, EventKind::note_on(64, 80)},
                        {2.0, 0, EventKind::bend(-8192)},
                        {2.0, 3, EventKind::note_on(72, 70)},
                        {2.5, 0, EventKind::bend(8191)},
                        {3.0, 0, EventKind::note_off(64)},
                        {3.0, 0, EventKind::sostenuto(100)},
                        {3.0, 0, EventKind::soft(20)},
                        {3.0, 0, EventKind::controller(1, 33)},
                        {4.0, 3, EventKind::note_off(72)},
                    });
  EXPECT_EQ(p->dropped, 2u);
  EXPECT_EQ(p->ignored, 5u);  // controllers 7 and 10, program change, both aftertouches
  // The note-ons 60, 50, 64 and 72; the velocity-0 one counts as a note-off.
  EXPECT_EQ(p->note_count(), 4u);
  EXPECT_EQ(p->events[6].kind.bend_value(), -8192);

  // The filter takes a channel counted from 0. Both counters fall as well, so they cover just the
  // chosen channel, while the times 2.0 and 4.0 stay as in the full read.
  const auto three = midi::parse(read_data("format1_tempo.mid"), 3);
  ASSERT_TRUE(three);
  expect_events(*three, {{2.0, 3, EventKind::note_on(72, 70)}, {4.0, 3, EventKind::note_off(72)}});
  EXPECT_EQ(three->ignored, 1u);
  EXPECT_EQ(three->dropped, 0u);
}

// Lyric meta events are counted, in every track, and nothing else of them
// is kept; text events (type 1) are not lyrics.
TEST(MidiParse, LyricEventsAreCountedOnly) {
  // Two lyric events, a note of 0x60 = 96 ticks and a text event. The second track adds one more
  // lyric, which makes three.
  const std::string words =
      bytes({0x00, 0xFF, 0x05, 0x03, 's', 'u', 'n', 0x00, 0x90, 60,   90,   0x60, 0x80, 60,   0,    0x00, 0xFF,
             0x05, 0x05, 'c',  'o',  'm', 'e', 's', 0x00, 0xFF, 0x01, 0x01, 'x',  0x00, 0xFF, 0x2F, 0x00});
  const std::string more = bytes({0x10, 0xFF, 0x05, 0x02, 'u', 'p', 0x00, 0xFF, 0x2F, 0x00});
  const auto p = midi::parse(header(1, 2, 96) + track(words) + track(more));
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->lyrics, 3u);
  EXPECT_EQ(p->events.size(), 2u);
  // Meta events, lyrics and text alike, do not count as ignored.
  EXPECT_EQ(p->ignored, 0u);
}

// Controllers 120 and 123 end the channel's held keys in rising order and
// lift its pedals, as the live MIDI input does; other channels keep theirs.
TEST(MidiParse, AllNotesOffEndsTheChannelsHeldKeys) {
  // The pedal lifts that follow the note-offs at time t, in the order parse emits them: sustain,
  // sostenuto, soft.
  const auto up = [](double t, std::uint8_t ch) {
    return std::vector<Want>{
        {t, ch, EventKind::sustain(0)}, {t, ch, EventKind::sostenuto(0)}, {t, ch, EventKind::soft(0)}};
  };
  // Takes the first list by value, so held_out stays unchanged from case to case and calls can be
  // nested.
  const auto cat = [](std::vector<Want> a, const std::vector<Want>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The events in are written with to_smf and parsed back with the channel filter only; want is
  // the full expected result.
  struct Case {
    const char* what;
    std::vector<midi::Event> in;
    std::vector<Want> want;
    std::optional<std::uint8_t> only;
  };
  // Channel 0 strikes 64 before 60, so note-offs in rising order differ from the order of
  // striking. Key 67 is already released and must not get a second note-off, and 62 on channel 1
  // must survive a message for channel 0.
  const std::vector<midi::Event> held = {{0.0, 0, EventKind::note_on(64, 90)},
                                         {0.0, 0, EventKind::note_on(60, 90)},
                                         {0.1, 1, EventKind::note_on(62, 90)},
                                         {0.2, 0, EventKind::note_on(67, 90)},
                                         {0.3, 0, EventKind::note_off(67)}};
  // The held events come back unchanged and lead the expected list in the cases without a filter.
  std::vector<Want> held_out;
  for (const auto& e : held) held_out.push_back({e.time, e.channel, e.kind});
  const auto with = [&](std::vector<midi::Event> extra) {
    auto all = held;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // The names count channels from 1, the events from 0. In the first case the five held events are
  // followed by note-offs for 60 and 64 and then three pedal lifts, ten events in all; controller
  // 123 itself does not appear. A repeat finds no held keys and gives three pedal lifts, unless a
  // key was struck in between.
  const std::vector<Case> cases = {
      {"123 on channel 1", with({{1.0, 0, EventKind::controller(123, 0)}}),
       cat(cat(held_out, {{1.0, 0, EventKind::note_off(60)}, {1.0, 0, EventKind::note_off(64)}}), up(1.0, 0)),
       std::nullopt},
      {"120 on channel 2", with({{1.0, 1, EventKind::controller(120, 0)}}),
       cat(cat(held_out, {{1.0, 1, EventKind::note_off(62)}}), up(1.0, 1)), std::nullopt},
      {"twice: the second only lifts the pedals",
       with({{1.0, 0, EventKind::controller(123, 0)}, {2.0, 0, EventKind::controller(123, 0)}}),
       cat(cat(cat(held_out, {{1.0, 0, EventKind::note_off(60)}, {1.0, 0, EventKind::note_off(64)}}), up(1.0, 0)),
           up(2.0, 0)),
       std::nullopt},
      {"a key struck again after it",
       with({{1.0, 0, EventKind::controller(123, 0)},
             {1.5, 0, EventKind::note_on(60, 50)},
             {2.0, 0, EventKind::controller(123, 0)}}),
       cat(cat(cat(cat(held_out, {{1.0, 0, EventKind::note_off(60)}, {1.0, 0, EventKind::note_off(64)}}), up(1.0, 0)),
               {{1.5, 0, EventKind::note_on(60, 50)}, {2.0, 0, EventKind::note_off(60)}}),
           up(2.0, 0)),
       std::nullopt},
      {"another channel's, passed over with the channel filter",
       with({{1.0, 0, EventKind::controller(123, 0)}}),
       {{0.1, 1, EventKind::note_on(62, 90)}},
       std::uint8_t{1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The times used are whole ticks at 960 a second, such as 0.1 s = 96 ticks, so the trip
    // through a file loses nothing and the tight tolerance of expect_events holds.
    const auto p = midi::parse(midi::to_smf(c.in), c.only);
    ASSERT_TRUE(p) << p.error();
    expect_events(*p, c.want);
    // Controllers 120 and 123 are acted on, so they are not counted as ignored, not even when the
    // filter passes over their channel.
    EXPECT_EQ(p->ignored, 0u);
  }
}

// abc2midi's own layout (it starts each note one tick late).
TEST(MidiParse, FileWrittenByAbc2midi) {
  const auto p = midi::parse(read_data("scale.mid"));
  ASSERT_TRUE(p) << p.error();
  const int notes[] = {60, 62, 64, 65, 67};
  // Stops here on a wrong count, since the loop indexes the five expected notes by the number of
  // note-ons seen.
  ASSERT_EQ(p->note_count(), 5u);
  std::size_t n = 0;
  for (const auto& e : p->events) {
    if (!e.kind.is(orvane_core::Kind::NoteOn)) continue;
    EXPECT_EQ(e.kind.note(), notes[n]);
    // Notes start 480 ticks apart, one tick late: the second at 481 / 960 s.
    EXPECT_NEAR(e.time, (480.0 * static_cast<double>(n) + 1) / 960.0, 1e-12);
    ++n;
  }
  EXPECT_NEAR(p->events.back().time, 2880.0 / 960.0, 1e-12);
}

// Covers timecode divisions, where the high byte is the negative frame rate and the low byte the
// ticks per frame: 0xE728 is -25 and 40. The body's delta 87 68 is 7 * 128 + 104 = 1000 ticks, so
// its note falls at 1 s although a tempo event stands before it.
TEST(MidiParse, TimecodeFormat2AndAlienChunks) {
  // 25 frames of 40 ticks: 1000 ticks a second; tempo events do nothing.
  const std::string body =
      bytes({0x00, 0xFF, 0x51, 0x03, 0x0F, 0x42, 0x40, 0x87, 0x68, 0x90, 60, 64, 0x00, 0xFF, 0x2F, 0x00});
  // The unknown chunk must be skipped by its own length of 3, with no padding to an even size.
  // Both tracks' notes are expected at 1 s, so format 2 tracks are laid over each other and not
  // played in turn.
  const auto p = midi::parse(header(2, 2, 0xE728) + "XFIR" + be(3, 4) + "abc" + track(body) + track(body));
  ASSERT_TRUE(p) << p.error();
  expect_events(*p, {{1.0, 0, EventKind::note_on(60, 64)}, {1.0, 0, EventKind::note_on(60, 64)}});

  // 29.97 frames a second, taken as its single-precision value.
  const auto drop = midi::parse(header(0, 1, 0xE302) + track(bytes({0x64, 0x90, 60, 64})));
  ASSERT_TRUE(drop) << drop.error();
  // 0xE302 is rate -29 with 2 ticks a frame, so 100 ticks last about 1.668 s. This track has no
  // end-of-track event and still reads.
  EXPECT_DOUBLE_EQ(drop->events[0].time, 100.0 / (2.0 * 29.970027923583984));

  // Running status kept across a meta event; bytes after the end of track are not read.
  const auto r = midi::parse(
      header(0, 1, 96) + track(bytes({0, 0x90, 60, 1, 0, 0xFF, 0x01, 0x01, 'x', 0, 62, 2, 0, 0xFF, 0x2F, 0x00, 0x42})));
  ASSERT_TRUE(r) << r.error();
  // The bytes 62, 2 after the text event have no status of their own and are read as a second
  // note-on under 0x90.
  ASSERT_EQ(r->note_count(), 2u);
}

// Pins the exact sentence for each kind of broken file. Tracks are numbered from 1 in the texts,
// while byte positions count from 0 at the start of the track's body, after its eight-byte chunk
// header.
TEST(MidiParse, BadFilesGiveOneSentence) {
  // A sound track body, for the cases where the header is at fault.
  const std::string note = bytes({0x00, 0x90, 60, 64});
  // The error is given without the lead-in, which the comparison below adds.
  struct Case {
    std::string name;
    std::string file;
    std::string error;
  };
  // In "cut chunk" ten of the track's twelve bytes are kept, so the chunk promises four body bytes
  // and holds two. In "smpte rate" the high byte 0xE4 is -28, hence the 28 frames in the text. In
  // "no status" byte 0 is the delta time and 60, which is 0x3C, stands at byte 1. The overlong
  // number is reported at the byte where it begins.
  const Case cases[] = {
      {"empty", "", "the file does not begin with a MIDI header (\"MThd\")"},
      {"not midi", "RIFF....WAVEfmt ", "the file does not begin with a MIDI header (\"MThd\")"},
      {"short header", "MThd" + be(6, 4) + be(0, 2), "the header is cut short"},
      {"header length", "MThd" + be(4, 4) + be(0, 4), "the header is 4 bytes long, 6 or more expected"},
      {"format", header(3, 1, 96) + track(note), "unknown file format 3 (0, 1 or 2 expected)"},
      {"division 0", header(0, 1, 0) + track(note), "the header gives a division of 0 ticks per quarter note"},
      {"smpte rate", header(0, 1, 0xE40A) + track(note),
       "the header gives an unknown timecode rate of 28 frames a second"},
      {"smpte ticks", header(0, 1, 0xE700) + track(note), "the header gives 0 ticks per timecode frame"},
      {"missing track", header(1, 2, 96) + track(note), "the header announces 2 tracks but the file holds 1"},
      {"cut chunk", header(0, 1, 96) + track(note).substr(0, 10), "track 1 is cut short"},
      {"cut event", header(0, 1, 96) + track(bytes({0x00, 0x90, 60})), "track 1 is cut short inside an event"},
      {"cut meta", header(0, 1, 96) + track(bytes({0x00, 0xFF, 0x01, 0x05, 'a'})),
       "track 1 is cut short inside an event"},
      {"no status", header(0, 1, 96) + track(bytes({0x00, 60, 64})),
       "track 1 holds a data byte 0x3C with no status before it at byte 1 of its chunk"},
      {"status in message", header(0, 1, 96) + track(bytes({0x00, 0x90, 0x90, 64})),
       "track 1 holds a status byte 0x90 inside a message at byte 2 of its chunk"},
      {"system common", header(0, 1, 96) + track(bytes({0x00, 0xF2, 0, 0})),
       "track 1 holds a status byte 0xF2 that a MIDI file cannot hold at byte 1 of its chunk"},
      {"long number", header(0, 1, 96) + track(bytes({0x80, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 64})),
       "track 1 holds a variable-length number longer than four bytes at byte 0 of its chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = midi::parse(c.file);
    // The error may be read only when the result holds no value, so a file that parses must stop
    // here.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "invalid MIDI file: " + c.error);
  }
}

// Every cut and every single-byte change of a real file reads or fails with a
// sentence; times stay finite and in order.
TEST(MidiParse, DamagedCopiesNeverGiveBadTimes) {
  const std::string file = read_data("format1_tempo.mid");
  // With an empty file both loops below would run zero times and the test would pass without
  // checking them.
  ASSERT_FALSE(file.empty());
  // Accepts either outcome: a refusal with the usual lead-in, or events whose times are finite and
  // do not fall. Starting last at 0 rules out negative times too, and equal times are allowed.
  auto check = [](const std::string& bytes) {
    const auto r = midi::parse(bytes);
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("invalid MIDI file: ")) << r.error();
      return;
    }
    double last = 0;
    for (const auto& e : r->events) {
      ASSERT_TRUE(std::isfinite(e.time));
      ASSERT_GE(e.time, last);
      last = e.time;
    }
  };
  // Prefixes from zero bytes up to one byte short of the full file.
  for (std::size_t n = 0; n < file.size(); ++n) check(file.substr(0, n));
  for (std::size_t i = 0; i < file.size(); ++i)
    for (int v : {0x00, 0x01, 0x7F, 0x80, 0xE7, 0xFF}) {
      // A fresh copy for each value, so damage does not add up. Of the six values, those from 0x80
      // up set the high bit, which marks a status byte or a continued variable-length number.
      std::string damaged = file;
      damaged[i] = static_cast<char>(v);
      check(damaged);
    }
  // Crashers the fuzzer found are kept here and must read or fail cleanly.
  const auto dir = std::filesystem::path(ORVANE_TEST_DATA) / "midi" / "fuzz";
  // The directory may be absent, and iterating a missing one would throw.
  if (std::filesystem::exists(dir))
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      check(read_data("fuzz/" + entry.path().filename().string()));
}

// Every event of every track keeps its kind, in track order, each track
// ending at its end-of-track event (what follows it is not read).
TEST(MidiTracks, EveryEventWithItsKind) {
  // Ticks add up from the deltas: 0, then 0x10 = 16 for the three metas, 16 + 32 = 48 for the
  // note-on, 48 + 5 = 53 for its running-status repeat and the program change, and 53 + 48 = 101
  // for the end of track.
  const std::string t1 = bytes({0x00, 0xF0, 0x02, 0x7E, 0xF7,              // sysex
                                0x10, 0xFF, 0x01, 0x02, 'h',  'i',         // text meta
                                0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,  // tempo 500000
                                0x00, 0xFF, 0x51, 0x02, 0x07, 0xA1,        // a tempo of two bytes: another meta
                                0x20, 0x93, 0x40, 0x50, 0x05, 0x40, 0x00,  // note on, running status
                                0x00, 0xC3, 0x07,                          // program change
                                0x30, 0xFF, 0x2F, 0x00,                    // end of track
                                0x00, 0x90, 0x41, 0x41});                  // never read
  // This track counts its own ticks from 0, so it begins at tick 5 again.
  const std::string t2 = bytes({0x05, 0xF7, 0x01, 0x00, 0x00, 0xFF, 0x2F, 0x00});
  // Passes a view of the string's bytes without copying them. A temporary string given as the
  // argument lives until the end of the calling expression, long enough for the read.
  const auto tracks = [](const std::string& file) {
    return midi::read_tracks({reinterpret_cast<const std::uint8_t*>(file.data()), file.size()});
  };
  const auto read = tracks(header(1, 2, 96) + track(t1) + track(t2));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_FALSE(read->timecode);
  EXPECT_EQ(read->ticks_per_quarter, 96u);
  using T = midi::TrackEventType;
  // Events are listed track after track, not merged by time, so the tick falls from 101 back to 5.
  // A meta event carries its type number in data1, and an event under running status reports the
  // full status 0x93. Only a tempo of three bytes gets the Tempo type and a value: 07 A1 20 is
  // 500000.
  const struct {
    std::uint64_t tick;
    T type;
    int status, data1, data2;
    std::uint32_t tempo;
  } want[] = {
      {0, T::SysEx, 0xF0, 0, 0, 0},       {16, T::Meta, 0xFF, 0x01, 0, 0},       {16, T::Tempo, 0xFF, 0x51, 0, 500000},
      {16, T::Meta, 0xFF, 0x51, 0, 0},    {48, T::Channel, 0x93, 0x40, 0x50, 0}, {53, T::Channel, 0x93, 0x40, 0x00, 0},
      {53, T::Channel, 0xC3, 0x07, 0, 0}, {101, T::Meta, 0xFF, 0x2F, 0, 0},      {5, T::SysEx, 0xF7, 0, 0, 0},
      {5, T::Meta, 0xFF, 0x2F, 0, 0},
  };
  // The note after the first end-of-track event would make an eleventh entry.
  ASSERT_EQ(read->events.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const auto& e = read->events[i];
    EXPECT_EQ(e.tick, want[i].tick);
    EXPECT_EQ(e.type, want[i].type);
    EXPECT_EQ(e.status, want[i].status);
    EXPECT_EQ(e.data1, want[i].data1);
    EXPECT_EQ(e.data2, want[i].data2);
    EXPECT_EQ(e.tempo_us, want[i].tempo);
  }
  // Its reason comes without parse's lead-in.
  EXPECT_EQ(tracks(header(1, 1, 0) + track(t2)).error(), "the header gives a division of 0 ticks per quarter note");
}

// Fixes the writer's output byte by byte: one format 0 track, 480 ticks a quarter at 500000
// microseconds a quarter, which gives 960 ticks a second.
TEST(MidiWrite, LayoutTicksAndClamps) {
  // The literal holds zero bytes, so its length of 22 is given; without it the string would end
  // after "MThd". The 22 bytes are the 14 of the file header and the 8 that open the track chunk,
  // whose length 0x0B counts the 11 bytes appended.
  const std::string tempo_and_end = std::string("MThd\0\0\0\x06\0\0\0\x01\x01\xE0MTrk\0\0\0\x0B", 22) +
                                    bytes({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x2F, 0x00});
  EXPECT_EQ(midi::to_smf({}), tempo_and_end);
  // Channel levels are left out entirely.
  const midi::Event level{3.0, 1, EventKind::channel_level(-6.0f)};
  EXPECT_EQ(midi::to_smf(std::span(&level, 1)), tempo_and_end);

  // Deliberately out of time order, with values outside their range, to show the sorting and the
  // clamps.
  const std::vector<midi::Event> events = {
      {0.0006, 2, EventKind::note_on(61, 0)},   // tick 1; velocity 0 written as 1
      {0.0004, 1, EventKind::note_on(60, 90)},  // tick 0
      {-5.0, 0x13, EventKind::sustain(200)},    // before everything; channel 3, value kept to 127
      {1.0, 0, EventKind::bend(-8192)},
      {1.0, 0, EventKind::bend(8191)},
      {std::nan(""), 0, EventKind::controller(0xC1, 5)},  // not a number: tick 0; controller & 0x7F
      {2.0, 0, EventKind::note_off(60)},
  };
  const std::string file = midi::to_smf(events);
  // Cuts the 22 header bytes and the 7-byte tempo event from the front and the 4-byte end of track
  // from the back.
  const std::string body = file.substr(22 + 7, file.size() - 22 - 7 - 4);
  // Ticks are rounded to the nearest: 0.0006 s is 0.576 and becomes 1, 0.0004 s is 0.384 and
  // becomes 0. Sorting goes by seconds before rounding, so the NaN event, taken as 0, precedes the
  // one at 0.0004 s although both land on tick 0. Channel 0x13 keeps its low four bits, 3. A bend
  // is stored with 8192 added, so -8192 gives 00 00 and 8191 gives 7F 7F.
  EXPECT_EQ(body, bytes({0x00, 0xB3, 64,   127,            // -5 s
                         0x00, 0xB0, 0x41, 5,              // NaN (sorted as 0)
                         0x00, 0x91, 60,   90,             // 0.0004 s
                         0x01, 0x92, 61,   1,              // 0.0006 s
                         0x87, 0x3F, 0xE0, 0x00, 0x00,     // 1 s: tick 960 (delta 959)
                         0x00, 0xE0, 0x7F, 0x7F,           //
                         0x87, 0x40, 0x80, 60,   0x00}));  // 2 s

  // And it reads back: times to a tick, bends both ways, the velocity-0 note stays a note.
  const auto back = midi::parse(file);
  ASSERT_TRUE(back) << back.error();
  // Six of the seven events return; the controller is missing because 0xC1 & 0x7F = 65 is not
  // kept.
  expect_events(*back, {{0, 3, EventKind::sustain(127)},
                        {0, 1, EventKind::note_on(60, 90)},
                        {1 / 960.0, 2, EventKind::note_on(61, 1)},
                        {1.0, 0, EventKind::bend(-8192)},
                        {1.0, 0, EventKind::bend(8191)},
                        {2.0, 0, EventKind::note_off(60)}});
  EXPECT_EQ(back->ignored, 1u);  // controller 65 is not one the engines use
}
