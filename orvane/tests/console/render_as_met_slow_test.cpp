// The render command as a new user meets it, through the real program: what
// it refuses (one line, its code, and no file left under the target's name
// or a temporary one), what it warns of, what a signal leaves behind, auto
// level held to the preset's loudness by libebur128, and a preset file on a
// built-in base.
#include <gtest/gtest.h>

#include <ebur128.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/run_render.hpp"
#include "files/audio.hpp"
#include "frame/midi.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using orvane::test::json_file;
using orvane::test::Ran;
using orvane::test::shell_quote;
using orvane::test::slurp_file;
using orvane_core::EventKind;
using orvane_core::midi::Event;

// POSIX leaves it to the program to declare this. render_stopped passes it on so that the child
// runs with the test's own environment.
extern char** environ;

namespace {

// A folk-like tune: a melody over held triads, velocities from 60 to 100,
// `bars` bars of four half-second beats.
std::vector<Event> tune(int bars, std::uint8_t channel = 0) {
  // Sixteen melody notes make four bars, and the four roots go round in step with them, so the
  // tune repeats every four bars.
  const std::uint8_t melody[] = {64, 62, 60, 62, 64, 64, 67, 65, 64, 62, 60, 59, 60, 64, 67, 72};
  const std::uint8_t roots[] = {48, 53, 55, 48};
  std::vector<Event> e;
  for (int bar = 0; bar < bars; ++bar) {
    const double start = 2.0 * bar;
    const std::uint8_t root = roots[bar % 4];
    // A major triad on the root: 48 gives 48, 52 and 55. The sums are cast back because adding to
    // a uint8_t yields an int, and a braced list needs one type.
    for (const std::uint8_t n : {root, static_cast<std::uint8_t>(root + 4), static_cast<std::uint8_t>(root + 7)}) {
      e.push_back({start, channel, EventKind::note_on(n, 70)});
      // Released 0.1 s before the next bar, so a chord is never still held when the next one
      // starts.
      e.push_back({start + 1.9, channel, EventKind::note_off(n)});
    }
    for (int beat = 0; beat < 4; ++beat) {
      const std::uint8_t n = melody[(bar * 4 + beat) % 16];
      // The remainder runs from 0 to 40, which keeps the velocity within 60 to 100. Bar 3, beat 2
      // gives 21 + 26 = 47, remainder 6, velocity 66.
      const auto velocity = static_cast<std::uint8_t>(60 + (bar * 7 + beat * 13) % 41);
      e.push_back({start + 0.5 * beat, channel, EventKind::note_on(n, velocity)});
      e.push_back({start + 0.5 * beat + 0.45, channel, EventKind::note_off(n)});
    }
  }
  // The chord's releases were added before the melody notes that sound earlier, so the list must
  // be put in time order. A stable sort keeps events of the same moment in the order they were
  // added.
  std::stable_sort(e.begin(), e.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
  return e;
}

// libebur128's integrated loudness of a file the program wrote.
double lufs_of(const fs::path& file) {
  const auto take = orvane::files::audio::read_audio_file(file);
  // NaN makes every later comparison false, so a file that can't be read or holds no sound data
  // fails the caller's check instead of passing as some loudness.
  if (!take || take->left.empty()) return NAN;
  ebur128_state* st = ebur128_init(2, static_cast<unsigned>(take->rate), EBUR128_MODE_I);
  std::vector<float> frames;
  frames.reserve(take->left.size() * 2);
  // The library takes interleaved samples, left then right for each frame, to match the two
  // channels given to ebur128_init.
  for (std::size_t i = 0; i < take->left.size(); ++i) {
    frames.push_back(take->left[i]);
    frames.push_back(take->right[i]);
  }
  // The length is counted in frames, not in floats, so it is half the size of the vector.
  ebur128_add_frames_float(st, frames.data(), take->left.size());
  double lufs = NAN;
  ebur128_loudness_global(st, &lufs);
  ebur128_destroy(&st);
  return lufs;
}

// Text without a newline comes back whole, since substr accepts npos as "to the end", and empty
// text stays empty.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

class RenderAsMet : public orvane::test::TempFolderTest {
 protected:
  RenderAsMet() : TempFolderTest("cantiva_met_") {}

  void SetUp() override {
    TempFolderTest::SetUp();
    // A two-bar song of about four seconds, there for every test of the fixture; longer material
    // is added by the tests that need it.
    song("song.mid", tune(2));
  }

  void song(const std::string& name, const std::vector<Event>& events) {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a program is started to read it.
    std::ofstream(dir_ / name, std::ios::binary) << orvane_core::midi::to_smf(events);
  }

  // Callers leave out "render", so in their lists the input is at index 0, "-o" at 1 and the
  // target at 2. The warnings test relies on that to find the file written.
  Ran run(std::vector<std::string> args) {
    args.insert(args.begin(), "render");
    return orvane::test::cantiva(args, dir_);
  }

  // Every file and folder under the test's folder.
  std::vector<std::string> tree() const {
    // Paths are relative and sorted because a directory iterator promises no order, so two
    // snapshots can be compared directly. Only names are compared, so a file whose contents
    // changed must be checked separately.
    std::vector<std::string> names;
    for (const auto& f : fs::recursive_directory_iterator(dir_)) names.push_back(fs::relative(f.path(), dir_));
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Each refusal is run through the real program and compared with a snapshot of the folder, so a
// target, a report or a temporary file left behind shows up as a difference.
TEST_F(RenderAsMet, RefusalsSayOneLineAndLeaveNothing) {
  fs::create_directory(dir_ / "folder.wav");
  std::ofstream(dir_ / "tenor.json") << R"({"base": "Smooth Tenor", "params": {"gain": -3}})";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string line;  // the first line on the error stream
  };
  const std::string neither =
      ": name the file .flac or .wav, the two formats the render writes (--format chooses "
      "their samples)";
  const std::string legacy =
      "error: --legacy plays the piano model only, and this sound is sung: render it without --legacy";
  // Both exit codes occur here. A file name of no known format, a level out of range and --legacy
  // with a sung sound end with 1; a path that can't be written and a line the parser refuses end
  // with 2. The name ".flac" counts as having no extension.
  const std::vector<Case> cases{
      {{"song.mid", "-o", "x.mp3"}, 1, "error: cannot write x.mp3" + neither},
      {{"song.mid", "-o", "x.ogg", "--format", "s16"}, 1, "error: cannot write x.ogg" + neither},
      {{"song.mid", "-o", "plain"}, 1, "error: cannot write plain" + neither},
      {{"song.mid", "-o", ".flac"}, 1, "error: cannot write .flac" + neither},
      {{"song.mid", "-o", "missing/a.flac"},
       2,
       "error: cannot write missing/a.flac: the folder missing does not exist"},
      {{"song.mid", "-o", "folder.wav"}, 2, "error: cannot write folder.wav: Is a directory (os error 21)"},
      {{"song.mid", "-o", "song.mid/a.wav"}, 2, "error: cannot write song.mid/a.wav: song.mid is not a folder"},
      {{"song.mid", "-o", "a.flac", "--report", "missing/r.json"},
       2,
       "error: cannot write report missing/r.json: the folder missing does not exist"},
      {{"song.mid", "-o", "a.flac", "--load-report", "missing/l.json"},
       2,
       "error: cannot write load report missing/l.json: the folder missing does not exist"},
      {{"song.mid", "-o", "a.flac", "--loudness", "50"}, 1, "error: --loudness 50 is outside -60 to 0 LUFS"},
      {{"song.mid", "-o", "a.flac", "--loudness", "-60.5"}, 1, "error: --loudness -60.5 is outside -60 to 0 LUFS"},
      {{"song.mid", "-o", "a.flac", "--normalize", "20"}, 1, "error: --normalize 20 is outside -60 to 0 dBFS"},
      {{"song.mid", "-o", "a.flac", "--normalize", "-200"}, 1, "error: --normalize -200 is outside -60 to 0 dBFS"},
      {{"song.mid", "-o", "a.flac", "--vary", "-1"},
       2,
       "error: invalid value '-1' for '--vary <VARY>': -1 is not in 0..=100"},
      {{"song.mid", "-o", "a.flac", "--vary=-1"},
       2,
       "error: invalid value '-1' for '--vary <VARY>': -1 is not in 0..=100"},
      {{"song.mid", "-o", "a.flac", "--max-tail", "-1"},
       2,
       "error: a value is required for '--max-tail <MAX_TAIL>' but none was supplied (a value that begins with '-' "
       "is given as --max-tail=-1)"},
      {{"song.mid", "-o", "a.flac", "--legacy", "--preset", "Smooth Tenor"}, 1, legacy},
      {{"song.mid", "-o", "a.flac", "--legacy", "--preset-file", "tenor.json"}, 1, legacy},
  };
  // Taken after folder.wav and tenor.json are made, so that they belong to the expected state.
  const auto before = tree();
  for (const auto& c : cases) {
    const Ran r = run(c.args);
    EXPECT_EQ(r.code, c.code) << c.line << "\n" << r.err;
    EXPECT_EQ(first_line(r.err), c.line);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tree(), before) << c.line;
  }

  // Without the right to write into the folder (root may write anywhere, so
  // the program runs as nobody).
  if (orvane::test::shell("command -v setpriv", dir_).code != 0) GTEST_SKIP() << "no setpriv to run as another user";
  // The run drops its user, group and extra groups, as any of them could still give the right to
  // write. The target has no folder part, which is why the message names the folder as ".".
  const Ran r = orvane::test::shell(
      "setpriv --reuid=65534 --regid=65534 --clear-groups " + shell_quote(CANTIVA_CLI) + " render song.mid -o a.flac",
      dir_);
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_EQ(r.err, "error: cannot write a.flac: the folder . cannot be written: Permission denied (os error 13)\n");
  EXPECT_EQ(tree(), before);
}

TEST_F(RenderAsMet, WarningsAndTheEdgesOfTheRanges) {
  // A sung line with lyric events in it, as mido writes them.
  const Ran made = orvane::test::shell(
      "/usr/bin/python3 -c 'import mido; m = mido.MidiFile(); t = mido.MidiTrack(); m.tracks.append(t)\n"
      "for w in [\"sun\", \"comes\", \"up\", \"slow\"]:\n"
      "    t.append(mido.MetaMessage(\"lyrics\", text=w)); t.append(mido.Message(\"note_on\", note=60, velocity=90))\n"
      "    t.append(mido.Message(\"note_off\", note=60, time=440))\n"
      "m.save(\"words.mid\")'",
      dir_);
  ASSERT_EQ(made.code, 0) << made.err;
  // One piano layer and one sung layer. With --legacy only the piano on slot A can play, so the
  // warning has to name B.
  std::ofstream(dir_ / "band.json")
      << R"({"layers": [{"base": "default", "slot": "A"}, {"base": "Smooth Tenor", "slot": "B"}]})";
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the first line on the error stream (its start before "...", its end after); empty for none
  };
  // These runs must all succeed. The pairs matter: the same words.mid warns with a voice and no
  // --lyrics, but is silent once the words are given or when the sound is a piano. The last two
  // cases show that the extension may be in either case.
  const std::vector<Case> cases{
      {{"song.mid", "-o", "a.flac", "--lyrics", "la la la"}, "warning: --lyrics is not sung: this sound has no voice"},
      {{"song.mid", "-o", "a.flac", "--legacy", "--lyrics", "la la"},
       "warning: --lyrics is not sung: --legacy plays the piano alone"},
      {{"words.mid", "-o", "a.flac", "--preset", "Smooth Tenor"},
       "warning: the song's 4 lyric events are not sung: a voice sings the words of --lyrics or of its preset "
       "file's \"lyrics\""},
      {{"words.mid", "-o", "a.flac", "--preset", "Smooth Tenor", "--lyrics", "sun comes up slow"}, ""},
      {{"words.mid", "-o", "a.flac"}, ""},  // a piano has no use for words
      {{"song.mid", "-o", "a.flac", "--legacy", "--preset-file", "band.json"},
       "warning: --legacy plays the layer on slot A alone; left out: B (a voice)"},
      // 0 LUFS is past what the limiter may take: the take goes as loud as it can.
      {{"song.mid", "-o", "a.flac", "--loudness", "0"},
       "...(as loud as it goes with its peaks held to the limiter's most)"},
      {{"song.mid", "-o", "a.flac", "--loudness", "-60"}, "-60.0 LUFS, true peak ..."},
      {{"song.mid", "-o", "a.flac", "--normalize", "0"}, ""},
      {{"song.mid", "-o", "a.flac", "--normalize", "-60"}, ""},
      {{"song.mid", "-o", "A.FLAC"}, ""},
      {{"song.mid", "-o", "a.Wav"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // Draft quality is added at the end of a copy, so the positions in c.args stay as they were.
    args.insert(args.end(), {"-q", "draft"});
    const Ran r = run(args);
    EXPECT_EQ(r.code, 0) << r.err;
    // Dots at the end of the expected line compare only its start, dots at the front only its end,
    // and a line without them must match in full. This leaves out the measured figures, which the
    // test doesn't fix.
    if (c.line.ends_with("..."))
      EXPECT_TRUE(r.err.starts_with(c.line.substr(0, c.line.size() - 3))) << r.err;
    else if (c.line.starts_with("..."))
      EXPECT_TRUE(first_line(r.err).ends_with(c.line.substr(3))) << r.err;
    else
      EXPECT_EQ(first_line(r.err), c.line);
    // Counts newlines over the whole error stream, so a second warning, or a message where none is
    // expected, fails too.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), c.line.empty() ? 0 : 1) << r.err;
    const std::string out = c.args[2];
    EXPECT_EQ(orvane::test::shell("ffprobe -v error " + shell_quote(out), dir_).code, 0) << out;
    // Removed so that the next case with the same target can't pass on a file left by this one.
    fs::remove(dir_ / out);
  }
}

// A child's exit once `signal` reaches it while the target's temporary file
// is being written: the inotify watch on the folder sees the file made.
struct Stopped {
  // The raw status from waitpid, to be read with WIFEXITED and WEXITSTATUS, not an exit code.
  int status = -1;
  std::string err;
  bool part_seen = false;
};
// Starts the program, waits for a name ending in ".part" to appear in `dir`, sends the signal and
// collects the exit status and error text. On a failed setup or a timeout part_seen stays false,
// so callers must check it before trusting the status.
Stopped render_stopped(const fs::path& dir, const std::vector<std::string>& args, int signal) {
  Stopped s;
  // The watch is in place before the child starts, so the creation of the file can't be missed.
  // IN_CLOEXEC keeps the descriptor out of the child.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0 || ::inotify_add_watch(watch, dir.c_str(), IN_CREATE) < 0) return s;
  std::vector<std::string> argv{CANTIVA_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> p;
  // The pointers are taken only once argv is complete: growing the vector afterwards could move
  // the strings and leave them dangling. posix_spawn needs the null at the end.
  for (auto& a : argv) p.push_back(a.data());
  p.push_back(nullptr);
  const fs::path err = dir / "stderr.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Actions run in the child in the order they are added: first into the folder, so that relative
  // names on the command line resolve there, then descriptor 2 is sent to the file.
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // posix_spawn returns the error number itself instead of setting errno, so zero is the only
  // success.
  const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, p.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ::close(watch);
    return s;
  }
  // The records are read in place through a cast, so the buffer needs the alignment of
  // inotify_event.
  alignas(inotify_event) char buf[4096];
  while (!s.part_seen) {
    pollfd fd{watch, POLLIN, 0};
    if (::poll(&fd, 1, 120000) <= 0) break;  // two minutes without the file: no signal
    const ssize_t n = ::read(watch, buf, sizeof buf);
    // One read can bring several records of different lengths, so each step is the header plus the
    // padded name that follows it. A failed read gives a negative n and skips the loop. The
    // creation of stderr.txt is reported here too and passed over.
    for (ssize_t at = 0; n > 0 && at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      if (e->len > 0 && std::string(e->name).ends_with(".part")) s.part_seen = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  // Without the file no signal is sent, and the wait below lasts until the child ends by itself.
  if (s.part_seen) ::kill(pid, signal);
  ::close(watch);
  // A signal to the test process can interrupt the wait, which is then simply taken up again. Any
  // other result ends the loop.
  while (::waitpid(pid, &s.status, 0) < 0 && errno == EINTR) {
  }
  s.err = slurp_file(err);
  // Deleted after reading, since the caller compares the folder with a snapshot taken before this
  // file existed.
  fs::remove(err);
  return s;
}

// The file has to be large enough that the program is still busy with it when the signal arrives.
// 180 s at 48000 frames, two channels and 4 bytes a sample make 69.12 MB.
TEST_F(RenderAsMet, ASignalWhileTheFileIsWrittenLeavesTheOldFile) {
  // Three minutes, a chord every twenty seconds: a WAV file of 69 MB to write.
  std::vector<Event> sparse;
  for (int i = 0; i < 10; ++i)
    for (const int n : {48, 60, 64, 67}) {
      sparse.push_back({20.0 * i, 0, EventKind::note_on(static_cast<std::uint8_t>(n), 80)});
      sparse.push_back({20.0 * i + 1.0, 0, EventKind::note_off(static_cast<std::uint8_t>(n))});
    }
  sparse.push_back({180.0, 0, EventKind::note_on(60, 1)});
  sparse.push_back({180.0, 0, EventKind::note_off(60)});
  // The note at 180 s starts and ends at the same moment, so the sort must be stable to keep its
  // start ahead of its end.
  std::stable_sort(sparse.begin(), sparse.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
  song("long.mid", sparse);
  struct Case {
    int signal;
    int code;
    std::string line;
  };
  // The exit codes follow the shell's custom of 128 plus the signal number: 2, 15 and 1 give 130,
  // 143 and 129.
  const std::vector<Case> cases{
      {SIGINT, 130, "error: stopped by SIGINT; no file is left half-written"},
      {SIGTERM, 143, "error: stopped by SIGTERM; no file is left half-written"},
      {SIGHUP, 129, "error: stopped by SIGHUP; no file is left half-written"},
  };
  for (const auto& c : cases) {
    // Written afresh for each signal and before the snapshot, so the old file is part of the
    // expected state. Its contents are checked separately below, because tree() sees only names.
    std::ofstream(dir_ / "long.wav") << "old bytes";
    const auto before = tree();
    const Stopped s = render_stopped(dir_, {"render", "long.mid", "-o", "long.wav", "-q", "draft"}, c.signal);
    ASSERT_TRUE(s.part_seen) << c.line << s.err;
    // The program must catch the signal and exit by itself. A child killed outright by the signal
    // would have no exit code and fail here.
    ASSERT_TRUE(WIFEXITED(s.status)) << c.line;
    EXPECT_EQ(WEXITSTATUS(s.status), c.code) << s.err;
    EXPECT_EQ(first_line(s.err), c.line);
    EXPECT_EQ(slurp_file(dir_ / "long.wav"), "old bytes") << c.line;
    EXPECT_EQ(tree(), before) << c.line;  // no "long.wav.<pid>.part"
  }
}

// The plain preset's measured loudness is the reference, and each changed piano must come back to
// within 1 LU of it with --auto-level.
TEST_F(RenderAsMet, AutoLevelHoldsAChangedPianoAtItsPresetsLoudness) {
  song("tune.mid", tune(12));
  ASSERT_EQ(run({"tune.mid", "-o", "preset.wav"}).code, 0);
  const double preset = lufs_of(dir_ / "preset.wav");
  ASSERT_TRUE(std::isfinite(preset));
  // The harder felt alone plays louder than the preset: a trim is needed.
  ASSERT_EQ(run({"tune.mid", "-o", "hard.wav", "--set", "hardness=1"}).code, 0);
  const double hard = lufs_of(dir_ / "hard.wav");
  // Shows that the check below has something to prove: without levelling, this change alone is
  // already further off than the 1.0 allowed there.
  EXPECT_GT(hard - preset, 1.0);
  // One change on each side of the preset's hardness and one of other settings, so that levelling
  // is tried on more than the louder case.
  const std::vector<std::vector<std::string>> changes{
      {"--set", "hardness=1"},
      {"--set", "hardness=0"},
      {"--set", "knock=1", "--set", "strike=3"},
  };
  for (const auto& change : changes) {
    std::vector<std::string> levelled{"tune.mid", "-o", "levelled.wav", "--auto-level"};
    levelled.insert(levelled.end(), change.begin(), change.end());
    const Ran r = run(levelled);
    // All changes write to the same levelled.wav, so a failed run has to stop the test before the
    // previous change's file is measured again.
    ASSERT_EQ(r.code, 0) << r.err;
    const double held = lufs_of(dir_ / "levelled.wav");
    std::printf("%s %s: preset %.2f LUFS, after auto level %.2f (%s); hardness=1 alone %.2f\n", change[0].c_str(),
                change[1].c_str(), preset, held, first_line(r.err).c_str(), hard);
    EXPECT_NEAR(held, preset, 1.0) << change[1] << ": " << r.err;
  }
}

TEST_F(RenderAsMet, APresetFileOnABuiltInBaseSings) {
  // A sung line on channel 1 only.
  std::vector<Event> line;
  const std::uint8_t notes[] = {55, 57, 59, 60, 62, 60, 59, 57};
  for (int i = 0; i < 8; ++i) {
    // Events count channels from 0 and preset files from 1, so 0 here is the channel that
    // band.json gives to the singing layer. Each note ends 0.02 s before the next.
    line.push_back({0.5 * i, 0, EventKind::note_on(notes[i], 85)});
    line.push_back({0.5 * i + 0.48, 0, EventKind::note_off(notes[i])});
  }
  song("line.mid", line);
  // The base is written in lower case on purpose: it must still find the built-in "Smooth Tenor".
  std::ofstream(dir_ / "single.json") << R"({"base": "smooth tenor"})";
  std::ofstream(dir_ / "band.json") << R"({"layers": [
    {"base": "Smooth Tenor", "slot": "A", "channels": [1], "lyrics": "sun comes up slow on the green hill"},
    {"base": "default", "slot": "B", "channels": [2], "level": -3}], "room": "A"})";

  // One sound on the base is the built-in itself, sample for sample.
  ASSERT_EQ(run({"line.mid", "-o", "builtin.wav", "-q", "draft", "--preset", "Smooth Tenor"}).code, 0);
  const Ran single = run({"line.mid", "-o", "single.wav", "-q", "draft", "--preset-file", "single.json"});
  ASSERT_EQ(single.code, 0) << single.err;
  EXPECT_EQ(single.err, "");
  // A byte comparison of whole files, which works only because both runs use the same format and
  // quality and a render of the same input repeats exactly.
  EXPECT_EQ(orvane::test::shell("cmp -s builtin.wav single.wav", dir_).code, 0);

  // The band: the piano on channel 2 hears nothing, so what sounds is sung.
  const Ran band =
      run({"line.mid", "-o", "band.flac", "-q", "draft", "--preset-file", "band.json", "--report", "r.json"});
  ASSERT_EQ(band.code, 0) << band.err;
  EXPECT_EQ(band.err, "");
  EXPECT_EQ(orvane::test::shell("flac -t -s band.flac", dir_).code, 0);
  // A silent file measures as minus infinity and an unreadable one as NaN, so both fail this
  // comparison.
  EXPECT_GT(lufs_of(dir_ / "band.flac"), -50.0);
  const auto report = json_file(dir_ / "r.json");
  // The report's params are a list of pairs, name first and value second, so the entry is found by
  // walking the list and not by key.
  for (const auto& pair : report["params"])
    if (pair[0] == "engine") {
      EXPECT_EQ(pair[1].get<double>(), 1.0);
    }

  // A name `presets` does not list is refused with the listing's pointer.
  std::ofstream(dir_ / "unknown.json") << R"({"base": "Smooth Tenors"})";
  const Ran unknown = run({"line.mid", "-o", "u.flac", "--preset-file", "unknown.json"});
  // The preset file itself is readable and its name is wrong by one letter, so this refusal
  // carries code 1. The whole error text is compared, which rules out a second line.
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.err, "error: unknown preset 'Smooth Tenors' (see `cantiva-cli presets`)\n");
}

}  // namespace
