// The song's notes against python3-mido's own reading of the same files:
// fixtures written by mido and by abc2midi, notes paired from mido's merged,
// timed messages (its tick-to-second conversion is the reference).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_folder.hpp"
#include "video/song.hpp"

namespace {

namespace song = orvane::video::song;
namespace fs = std::filesystem;
using orvane::test::environment_without;
using orvane::test::run_child;

// Writes every fixture into the folder argv[1] names.
constexpr const char* kFixtures = R"(
import os, sys, mido
M, MM = mido.Message, mido.MetaMessage
out = sys.argv[1]
def save(name, tracks, tpq=480):
    mid = mido.MidiFile(type=1, ticks_per_beat=tpq)
    for msgs in tracks:
        mid.tracks.append(mido.MidiTrack(msgs))
    mid.save(os.path.join(out, name))
# Both tracks hold a note at tick 0.
save('two_tracks.mid', [[M('note_on', note=60, velocity=90), M('note_off', note=60, time=480)],
                        [M('note_on', note=64, velocity=80), M('note_off', note=64, time=240)]])
# Track 1 halves the tempo's length at tick 960; track 0's later notes move.
save('tempo_track1.mid', [[M('note_on', note=60, velocity=100), M('note_off', note=60, time=480),
                           M('note_on', note=62, velocity=100, time=960), M('note_off', note=62, time=480),
                           M('note_on', note=64, velocity=100, time=7), M('note_off', note=64, time=333)],
                          [MM('set_tempo', tempo=250000, time=960), MM('set_tempo', tempo=833333, time=700)]])
# C4 struck twice before its note-off: one note, from the second strike.
save('restruck.mid', [[M('note_on', note=60, velocity=70), M('note_on', note=60, velocity=110, time=240),
                       M('note_off', note=60, time=240)]])
# One key held on two channels, the off as a note-on of velocity 0.
save('two_channels.mid', [[M('note_on', channel=0, note=67, velocity=50),
                           M('note_on', channel=3, note=67, velocity=60, time=120),
                           M('note_on', channel=0, note=67, velocity=0, time=120),
                           M('note_off', channel=3, note=67, time=240)]], tpq=96)
# A note-on never ended; the track ends long after it.
save('unfinished.mid', [[M('note_on', note=48, velocity=64, time=10), M('note_on', note=50, velocity=64),
                         M('note_off', note=50, time=100), MM('end_of_track', time=1920)]])
# Every note on channel 0, then one note on channel 12 beside them.
save('one_hand.mid', [[M('note_on', note=60, velocity=64), M('note_off', note=60, time=480)]])
save('two_hands.mid', [[M('note_on', note=60, velocity=64), M('note_off', note=60, time=480),
                        M('program_change', channel=12, program=3),
                        M('note_on', channel=12, note=40, velocity=99), M('note_off', channel=12, note=40, time=96)]])
)";

// Prints "length L" and one line a note: start, end, key, channel, velocity;
// notes by start, then by the order of their note-ons.
constexpr const char* kNotes = R"(
import sys, mido
mid = mido.MidiFile(sys.argv[1])
t, arrival, sounding, notes = 0.0, 0, {}, []
for msg in mid:
    t += msg.time
    if msg.type == 'note_on' and msg.velocity > 0:
        sounding[(msg.channel, msg.note)] = (t, arrival, msg.velocity)
        arrival += 1
    elif msg.type in ('note_on', 'note_off'):
        s = sounding.pop((msg.channel, msg.note), None)
        if s is not None:
            notes.append((s[0], s[1], t, msg.note, msg.channel, s[2]))
notes.sort(key=lambda n: (n[0], n[1]))
print('length %.9f' % mid.length)
for n in notes:
    print('note %.9f %.9f %d %d %d' % (n[0], n[2], n[3], n[4], n[5]))
)";

// The length starts at -1, which no song has, so output without a "length" line fails the
// comparison instead of matching an empty song.
struct Reference {
  double length = -1;
  std::vector<song::Note> notes;
};

// With -c, the arguments that follow the code become sys.argv[1] onwards in the script. A failed
// run is recorded with its output, but the test goes on with whatever was printed.
std::string python(const std::string& code, std::vector<std::string> args) {
  std::vector<std::string> argv{"/usr/bin/python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto run = run_child(std::move(argv), environment_without({}));
  EXPECT_EQ(run.code, 0) << run.out;
  return run.out;
}

// Reads back the lines kNotes prints, word by word. They come already sorted by start and then by
// arrival, so the list keeps that order.
Reference mido_notes(const fs::path& file) {
  Reference ref;
  std::istringstream in(python(kNotes, {file.string()}));
  std::string word;
  while (in >> word) {
    if (word == "length") {
      in >> ref.length;
    } else if (word == "note") {
      song::Note n;
      // Read as ints first, because a stream reads a std::uint8_t as a single character: "60"
      // would give the code of '6', which is 54.
      int key = 0, channel = 0, velocity = 0;
      in >> n.start_time >> n.end_time >> key >> channel >> velocity;
      n.key = static_cast<std::uint8_t>(key);
      n.channel = static_cast<std::uint8_t>(channel);
      n.velocity = static_cast<std::uint8_t>(velocity);
      ref.notes.push_back(n);
    }
  }
  return ref;
}

// Reads the whole file in binary mode. The span passed on points into `bytes`, which lives until
// the function returns.
song::Song read_song(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto read = song::Song::read({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  // The message is only built when the check fails, so error() is not called on a song that was
  // read.
  EXPECT_TRUE(read.has_value()) << file << ": " << read.error();
  // A refused file gives an empty song, so the caller's comparison still runs and reports its own
  // failure.
  return read ? std::move(*read) : song::Song{};
}

// The song agrees with mido's reading: the same notes in the same order,
// times within a microsecond.
void expect_agrees(const song::Song& s, const Reference& ref) {
  // mido's times are printed to nine decimals, so their rounding stays far below this tolerance.
  EXPECT_NEAR(s.length, ref.length, 1e-6);
  // Protects the indexing below, but ends only this function, not the calling test. That is why
  // tests check sizes again before they index.
  ASSERT_EQ(s.note_list.size(), ref.notes.size());
  for (std::size_t i = 0; i < ref.notes.size(); ++i) {
    SCOPED_TRACE("note " + std::to_string(i));
    // Notes are paired by position, so the same notes in another order fail too.
    const song::Note &got = s.note_list[i], &want = ref.notes[i];
    EXPECT_NEAR(got.start_time, want.start_time, 1e-6);
    EXPECT_NEAR(got.end_time, want.end_time, 1e-6);
    EXPECT_EQ(got.key, want.key);
    EXPECT_EQ(got.channel, want.channel);
    EXPECT_EQ(got.velocity, want.velocity);
  }
}

class SongSlow : public orvane::test::TempFolderTest {
 protected:
  SongSlow() : TempFolderTest("orvane-song-") {}
};

TEST_F(SongSlow, NotesAgreeWithMido) {
  // Writes all seven fixtures at once, so it must come before the loop that reads them.
  python(kFixtures, {dir_.string()});
  // Keeps each song by its fixture's name for the checks after the loop. A misspelt name there
  // would silently add an empty song.
  std::map<std::string, song::Song> songs;
  for (const char* name :
       {"two_tracks", "tempo_track1", "restruck", "two_channels", "unfinished", "one_hand", "two_hands"}) {
    SCOPED_TRACE(name);
    const fs::path file = dir_ / (std::string(name) + ".mid");
    songs[name] = read_song(file);
    expect_agrees(songs[name], mido_notes(file));
  }

  // What each fixture is there to show, on top of mido's agreement.
  const auto& two = songs["two_tracks"].note_list;
  // Both notes start at tick 0, so only the tracks' order can decide which comes first.
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].start_time, 0.0);
  EXPECT_EQ(two[1].start_time, 0.0);
  EXPECT_EQ(two[0].key, 60) << "the lower-numbered track's note comes first";

  const auto& tempo = songs["tempo_track1"].note_list;
  ASSERT_EQ(tempo.size(), 3u);
  // Track 0's second note starts at tick 480 + 960 = 1440. The tempo change stands in track 1, so
  // this holds only if tempo changes act on every track: 1.0 + 0.25 = 1.25 s.
  EXPECT_NEAR(tempo[1].start_time, 1.0 + 480 * 0.25 / 480, 1e-9) << "tick 1440 is 960 ticks at 0.5 s and 480 at 0.25 s";

  const auto& restruck = songs["restruck"].note_list;
  ASSERT_EQ(restruck.size(), 1u);
  // The second strike is at tick 240, which is 240 / 480 * 0.5 = 0.25 s. It replaces the first,
  // whose velocity 70 is lost.
  EXPECT_NEAR(restruck[0].start_time, 0.25, 1e-9);
  EXPECT_EQ(restruck[0].velocity, 110);

  // Notes are paired by channel and key together. By key alone, the second strike would replace
  // the first, the off at tick 240 would end it, and the off at 480 would find nothing: one note,
  // not two.
  EXPECT_EQ(songs["two_channels"].note_list.size(), 2u);

  // Key 48 never gets a note-off and is left out; only key 50 remains.
  EXPECT_EQ(songs["unfinished"].note_list.size(), 1u);
  // At 480 ticks per quarter and 0.5 s per quarter, 960 ticks make a second, so 2030 ticks last
  // about 2.115 s, far past the last note's end.
  EXPECT_NEAR(songs["unfinished"].length, (10 + 100 + 1920) / 960.0, 1e-9) << "the length reaches the end of track";

  // `hands` is false when channel 0 carries every note, and true once channel 12 has a note beside
  // it.
  EXPECT_FALSE(songs["one_hand"].hands);
  EXPECT_TRUE(songs["two_hands"].hands);
}

TEST_F(SongSlow, AbcTuneAgreesWithMido) {
  // Two voices, a tempo change half-way, triplets and ties: abc2midi's own
  // file, with its tempo track and its channels.
  const fs::path abc = dir_ / "tune.abc";
  // The stream is a temporary, closed at the end of this statement, so the tune is wholly on disk
  // before abc2midi opens it.
  std::ofstream(abc) << "X:1\nT:Tune\nM:3/4\nL:1/8\nQ:1/4=132\nK:D\n"
                        "V:1\n|: d2 fe dc | (3BcB A2- A2 | F2 AF dF | [Q:1/4=90] E6 :|\n"
                        "V:2 clef=bass\n|: D,6 | G,,2 B,,2 D,2 | A,,6 | A,,4 z2 :|\n";
  const fs::path mid = dir_ / "tune.mid";
  const auto run = run_child({"/usr/bin/abc2midi", abc.string(), "-o", mid.string()}, environment_without({}), dir_);
  // Nothing below can be compared without the converted file, so the test stops here with the
  // converter's output.
  ASSERT_EQ(run.code, 0) << run.out;
  const auto s = read_song(mid);
  const auto ref = mido_notes(mid);
  // Guards against an empty agreement: two lists without notes would also match.
  EXPECT_GT(ref.notes.size(), 30u);
  expect_agrees(s, ref);
}

}  // namespace
