// The render command end to end, through the real program: what it refuses
// (and that it then writes nothing), the files it writes as other programs
// read them (flac, metaflac, ffprobe, ffmpeg's EBU R 128 meter, sox), the
// levelling, the warnings and the reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/run_render.hpp"
#include "frame/loudness.hpp"
#include "frame/midi.hpp"
#include "frame/params.hpp"
#include "mix/selections.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using orvane::test::cantiva;
using orvane::test::json_file;
using orvane::test::Ran;
using orvane::test::shell;
using orvane::test::slurp_file;
using orvane_core::EventKind;
using orvane_core::midi::Event;

namespace {

// Four piano notes, half a second each, and the pedal down over them.
std::vector<Event> tune() {
  // The pedal goes down at the same 0.0 s as the first note and is listed ahead of it, so that
  // note already starts under the pedal.
  std::vector<Event> e{{0.0, 0, EventKind::sustain(127)}};
  const int notes[] = {60, 64, 67, 72};
  // Note i starts at 0.5 * i and is released 0.45 s later: for i = 3, on at 1.5 s and off at 1.95
  // s. The events are pushed in time order.
  for (int i = 0; i < 4; ++i) {
    e.push_back({0.5 * i, 0, EventKind::note_on(static_cast<std::uint8_t>(notes[i]), 100)});
    e.push_back({0.5 * i + 0.45, 0, EventKind::note_off(static_cast<std::uint8_t>(notes[i]))});
  }
  // The pedal lifts after the last note off, so the song's last event is at 2.0 s. The counts
  // other tests expect (4 notes, 4 note-ons) come from this tune.
  e.push_back({2.0, 0, EventKind::sustain(0)});
  return e;
}

// Gives the tests a folder that already holds song.mid. run() hands dir_ to the program, so tests
// name files relative to it on the command line and look for them under dir_ afterwards.
class RenderCommand : public orvane::test::TempFolderTest {
 protected:
  RenderCommand() : TempFolderTest("cantiva_render_") {}

  void SetUp() override {
    // The base's set-up has to come before song(), which writes into dir_.
    TempFolderTest::SetUp();
    song("song.mid", tune());
  }

  void song(const std::string& name, const std::vector<Event>& events) {
    // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
    // before a program is started to read it. Binary mode keeps the MIDI bytes as they are.
    std::ofstream(dir_ / name, std::ios::binary) << orvane_core::midi::to_smf(events);
  }

  // Takes the arguments by value: "render" is put in front of a copy, and the caller's list can be
  // used again.
  Ran run(std::vector<std::string> args) {
    args.insert(args.begin(), "render");
    return cantiva(args, dir_);
  }

  // Every file in the folder, by name.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(dir_)) names.push_back(f.path().filename().string());
    // A directory iterator gives names in no set order. Sorting lets two listings be compared with
    // ==.
    std::sort(names.begin(), names.end());
    return names;
  }
};

// Puts every input in place first, lists the folder, then runs each refused command and expects
// code 1, nothing on standard output, one error line and the same listing as before.
TEST_F(RenderCommand, RefusedWithCodeOneBeforeWriting) {
  std::ofstream(dir_ / "preset.json") << "{\"base\": \"default\"}";
  std::ofstream(dir_ / "bad.mid") << "MThd not really";
  // The target is relative to the link's own folder, so link.wav leads to song.mid. Its case below
  // is refused only if the program compares the files reached and not the names typed.
  fs::create_symlink("song.mid", dir_ / "link.wav");
  // A song whose last event is a day out, one two hours long, and an input
  // beyond the bound (sparse: nothing of it is on the disk).
  song("far.mid", {{0.0, 0, EventKind::note_on(60, 90)}, {86400.0, 0, EventKind::note_off(60)}});
  // At 96000 Hz, 7200 s is 691200000 frames. As stereo floats of 8 bytes a frame that is
  // 5529600000 bytes, past the 4294967295 a 32-bit size can hold.
  song("long.mid", {{0.0, 0, EventKind::note_on(60, 90)}, {7200.0, 0, EventKind::note_off(60)}});
  std::ofstream(dir_ / "big.mid").put(0);
  // 64 MiB is 67108864 bytes and the file is one byte longer, so this tests the bound at its edge.
  fs::resize_file(dir_ / "big.mid", (64u << 20) + 1);
  // Must stay after the last input is created, or the inputs themselves would show up as newly
  // written files.
  const auto before = files();
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the whole error line, or its start when it ends in "..."
  };
  // Expected lines ending in "..." are matched by their start only. The far song's 86415 s is its
  // last event at 86400 s plus 15 s of tail, and the line is the same with and without --legacy.
  const std::vector<Case> cases{
      {{"song.mid", "-o", "a.flac", "--rate", "22050"},
       "error: unsupported sample rate 22050 (use 44100, 48000 or 96000)\n"},
      {{"missing.mid", "-o", "a.flac"}, "error: cannot read missing.mid: No such file or directory (os error 2)\n"},
      {{"song.mid", "-o", "a.flac", "--preset", "Warm_Grand"},
       "error: unknown preset 'Warm_Grand' (see `cantiva-cli presets`)\n"},
      {{"bad.mid", "-o", "a.flac"}, "error: invalid MIDI file: ..."},
      {{".", "-o", "a.flac"}, "error: cannot read .: Is a directory (os error 21)\n"},
      {{"big.mid", "-o", "a.flac"}, "error: cannot read big.mid: it is larger than 64 MiB\n"},
      {{"song.mid", "-o", "./song.mid"}, "error: INPUT and --output name one file (./song.mid); give each its own\n"},
      {{"song.mid", "-o", "link.wav"}, "error: INPUT and --output name one file (link.wav); give each its own\n"},
      {{"song.mid", "-o", "a.wav", "--report", "a.wav"}, "error: --output and --report name one file (a.wav)..."},
      {{"song.mid", "-o", "a.wav", "--report", "r.json", "--load-report", "r.json"},
       "error: --report and --load-report name one file (r.json)..."},
      {{"song.mid", "-o", "a.wav", "--preset-file", "preset.json", "--load-report", "preset.json"},
       "error: --preset-file and --load-report name one file (preset.json)..."},
      {{"song.mid", "-o", "a.flac", "--max-tail=inf"}, "error: --max-tail must be a finite number, not inf\n"},
      {{"song.mid", "-o", "a.flac", "--normalize", "nan"}, "error: --normalize must be a finite number, not NaN\n"},
      {{"song.mid", "-o", "a.flac", "--loudness", "-inf"}, "error: --loudness must be a finite number, not -inf\n"},
      {{"song.mid", "-o", "a.flac", "--threads", "5000"}, "error: --threads 5000 is more than 1024\n"},
      {{"song.mid", "-o", "a.flac", "--vary", "30"},
       "error: --vary needs --vary-seed (the same seed gives the same sound)\n"},
      {{"far.mid", "-o", "a.flac", "--legacy"},
       "error: the render would last 86415 s (its last event at 86400 s and the tail)..."},
      {{"far.mid", "-o", "a.flac"}, "error: the render would last 86415 s (its last event at 86400 s and the tail)..."},
      {{"long.mid", "-o", "a.wav", "--rate", "96000"},
       "error: the render would be 691200000 frames long, more than a WAV file's 32-bit sizes hold..."},
  };
  // The cases share one folder and nothing is cleaned up between them, so a file wrongly left by
  // one case makes the later ones fail too. Look at the first failure.
  for (const auto& c : cases) {
    const Ran r = run(c.args);
    EXPECT_EQ(r.code, 1) << c.line << r.err;
    EXPECT_EQ(r.out, "");
    if (c.line.ends_with("...")) {
      EXPECT_TRUE(r.err.starts_with(c.line.substr(0, c.line.size() - 3))) << r.err;
      // The prefix match leaves the rest of the text open, so the newline count still holds the
      // message to a single line.
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    } else {
      EXPECT_EQ(r.err, c.line);
    }
    EXPECT_EQ(files(), before) << c.line;
  }
}

TEST_F(RenderCommand, InputFromAPipe) {
  // A pipeline's status is that of its last command, so r.code is the render's and not cat's. A
  // pipe cannot be seeked and has no size to ask for beforehand, unlike song.mid opened by name.
  const Ran r =
      shell("cat song.mid | " + orvane::test::shell_quote(CANTIVA_CLI) + " render /dev/stdin -o a.flac", dir_);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(shell("flac -t -s a.flac", dir_).code, 0);
}

TEST_F(RenderCommand, UnwritableReportsEndWithCodeTwo) {
  // Found before the render: nothing is written, and the line names the path.
  Ran r = run({"song.mid", "-o", "a.flac", "--load-report", "missing/l.json"});
  // Code 2 stands for output that cannot be written, apart from the code 1 of refused input and
  // options.
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: cannot write load report missing/l.json: the folder missing does not exist\n");
  EXPECT_FALSE(fs::exists(dir_ / "a.flac"));
  r = run({"song.mid", "-o", "a.flac", "--report", "missing/r.json"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: cannot write report missing/r.json: the folder missing does not exist\n");
  EXPECT_FALSE(fs::exists(dir_ / "a.flac"));
  r = run({"song.mid", "-o", "missing/a.flac"});
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "error: cannot write missing/a.flac: the folder missing does not exist\n");
}

// Points one output at a time at a file that already holds "old", makes the writing fail, and
// checks that the old content survives and no partial file is left.
TEST_F(RenderCommand, FailedWritesKeepTheOldFile) {
  // Files may grow to 2 KiB: every one of the three writes fails part way.
  for (const char* option : {"--load-report", "--report", "-o"}) {
    const bool audio = std::string(option) == "-o";
    const std::string old = audio ? "old.wav" : "old.json";
    std::ofstream(dir_ / old) << "old";
    // The indexes below depend on this order: args[2] is the value of -o and args[4] that of
    // --report. --load-report is not in the list and is appended when its turn comes.
    std::vector<std::string> args{"song.mid", "-o", "a.wav", "--report", "r.json"};
    if (audio)
      args[2] = old;
    else if (std::string(option) == "--report")
      args[4] = old;
    else
      args.insert(args.end(), {option, old});
    // A write past the limit normally kills the process with SIGXFSZ. Ignoring the signal, which
    // the started program inherits, turns it into an ordinary write error (27, EFBIG) that the
    // program can report. The 4 counts blocks of 512 bytes.
    std::string cmd = "trap '' XFSZ; ulimit -f 4; " + orvane::test::shell_quote(CANTIVA_CLI) + " render";
    for (const auto& a : args) cmd += " " + orvane::test::shell_quote(a);
    const Ran r = shell(cmd, dir_);
    EXPECT_EQ(r.code, 2) << option << r.err;
    EXPECT_NE(r.err.find("File too large (os error 27)\n"), std::string::npos) << r.err;
    EXPECT_EQ(slurp_file(dir_ / old), "old") << option;
    for (const auto& f : files()) EXPECT_FALSE(f.ends_with(".part")) << f;
    // Clears the audio for the next pass. Removing a file that does not exist is no error, so this
    // also holds when a.wav was not left behind.
    fs::remove(dir_ / "a.wav");
  }
}

// The preset is found whatever the case of its letters, yet the report repeats the spelling from
// the command line.
TEST_F(RenderCommand, ReportNamesTheSoundAsTyped) {
  ASSERT_EQ(run({"song.mid", "-o", "a.flac", "-q", "draft", "--preset", "smooth TENOR", "--report", "r.json"}).code, 0);
  const auto report = json_file(dir_ / "r.json");
  EXPECT_EQ(report["quality"], "draft");
  EXPECT_EQ(report["preset"], "smooth TENOR");
  // The singer's own parameters, not the piano's.
  const auto engine = std::find_if(report["params"].begin(), report["params"].end(),
                                   [](const auto& pair) { return pair[0] == "engine"; });
  // "params" is an array of [name, value] pairs, not an object, hence the search. This must be an
  // ASSERT, as the next line dereferences the iterator.
  ASSERT_NE(engine, report["params"].end());
  EXPECT_EQ((*engine)[1].get<double>(), 1.0);
}

TEST_F(RenderCommand, VerboseSaysWhatWasIgnored) {
  // A file mido writes, with a program change the engines have no use for.
  const Ran made = shell(
      "/usr/bin/python3 -c 'import mido; m = mido.MidiFile(); t = mido.MidiTrack(); "
      "m.tracks.append(t); t.append(mido.Message(\"program_change\", program=5)); "
      "t.append(mido.Message(\"note_on\", note=60, velocity=90)); "
      "t.append(mido.Message(\"note_off\", note=60, time=480)); m.save(\"pc.mid\")'",
      dir_);
  ASSERT_EQ(made.code, 0) << made.err;
  const Ran r = run({"pc.mid", "-o", "pc.wav", "-v"});
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(
      r.err.starts_with("ignored 1 MIDI events that no sound plays (program changes, aftertouch, "
                        "controllers other than 1, 2, 11, 64, 66, 67 and 121)\n1 notes, 0 oscillators, "))
      << r.err;
  EXPECT_NE(r.err.find("x realtime), peak -"), std::string::npos) << r.err;
  // The same render without -v is silent: ignored events are a detail for the curious, not a
  // warning.
  EXPECT_EQ(run({"pc.mid", "-o", "pc.wav"}).err, "");
}

TEST_F(RenderCommand, FileKindsByNameAndFormat) {
  struct Case {
    std::string name;
    std::string format;
    std::string codec;  // as ffprobe names it
    int bits;           // FLAC: metaflac's bits per sample; WAV: the sample width
    int header;         // WAV header bytes
  };
  // The last extension decides, in any letter case: a.flac.wav is a WAV and D.FLAC a FLAC. FLAC
  // holds integers only, so f32 comes out there as 24 bits.
  const std::vector<Case> cases{
      {"a.flac", "f32", "flac", 24, 0},      {"b.flac", "s24", "flac", 24, 0},
      {"c.flac", "s16", "flac", 16, 0},      {"D.FLAC", "f32", "flac", 24, 0},
      {"w.wav", "f32", "pcm_f32le", 32, 68}, {"x.wav", "s24", "pcm_s24le", 24, 68},
      {"y.wav", "s16", "pcm_s16le", 16, 44}, {"a.flac.wav", "f32", "pcm_f32le", 32, 68},
      {"Z.Wav", "s24", "pcm_s24le", 24, 68},
  };
  for (const auto& c : cases) {
    const Ran r = run({"song.mid", "-o", c.name, "--format", c.format, "--report", "r.json"});
    ASSERT_EQ(r.code, 0) << c.name << r.err;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "") << c.name;
    const Ran probe = shell("ffprobe -v error -show_entries stream=codec_name,sample_rate,channels -of csv=p=0 " +
                                orvane::test::shell_quote(c.name),
                            dir_);
    EXPECT_EQ(probe.out, c.codec + ",48000,2\n") << c.name;
    if (c.codec == "flac") {
      EXPECT_EQ(shell("flac -t -s " + orvane::test::shell_quote(c.name), dir_).code, 0) << c.name;
      EXPECT_EQ(shell("metaflac --show-bps " + orvane::test::shell_quote(c.name), dir_).out,
                std::to_string(c.bits) + "\n");
    } else {
      const auto report = json_file(dir_ / "r.json");
      // The duration is a double, and its product with the rate may land just below a whole
      // number. Rounding, not truncating, gives back the frame count.
      const auto frames =
          static_cast<std::uintmax_t>(std::llround(report["stats"]["duration_seconds"].get<double>() * 48000.0));
      // Keeps the size check from passing on an almost empty render: the song must last over a
      // second.
      EXPECT_GT(frames, 48000u);
      // Two channels of bits / 8 bytes each. For s24, 100000 frames would give 68 + 100000 * 2 * 3
      // = 600068 bytes.
      EXPECT_EQ(fs::file_size(dir_ / c.name), static_cast<std::uintmax_t>(c.header) + frames * 2 * (c.bits / 8))
          << c.name;
    }
  }
}

TEST_F(RenderCommand, LoudnessTarget) {
  const Ran r = run({"song.mid", "-o", "l.flac", "--loudness", "-14", "--report", "r.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  // This line appears without -v, unlike --normalize, which prints nothing.
  EXPECT_TRUE(r.err.starts_with("-14.0 LUFS, true peak ")) << r.err;
  const auto m = orvane::test::ebur128(dir_ / "l.flac", dir_);
  ASSERT_TRUE(m);
  EXPECT_NEAR(m->lufs, -14.0, 0.3);
  // True peak is estimated between the samples and may exceed the sample peak, and another meter
  // may differ a little, so the bound is looser than the -1.0 asked of the report below.
  EXPECT_LE(m->true_peak, -0.8);
  const auto report = json_file(dir_ / "r.json");
  EXPECT_TRUE(report["normalized_gain_db"].is_number());
  EXPECT_LE(report["stats"]["peak_dbfs"].get<double>(), -1.0 + 1e-9);
}

TEST_F(RenderCommand, PeakNormalizingAndClipping) {
  ASSERT_EQ(run({"song.mid", "-o", "plain.wav", "--report", "plain.json"}).code, 0);
  // The untouched render's peak gives the gain to expect: a peak of -13.5 dBFS brought to -1 would
  // need +12.5 dB.
  const double own_peak = json_file(dir_ / "plain.json")["stats"]["peak_dbfs"].get<double>();
  const Ran r = run({"song.mid", "-o", "n.wav", "--normalize", "-1", "--report", "n.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto report = json_file(dir_ / "n.json");
  EXPECT_EQ(report["stats"]["peak_dbfs"].get<double>(), -1.0);
  EXPECT_NEAR(report["normalized_gain_db"].get<double>(), -1.0 - own_peak, 1e-4);
  // sox prints its statistics on standard error, so they are read from stats.err.
  const Ran stats = shell("sox n.wav -n stats", dir_);
  const auto at = stats.err.find("Pk lev dB");
  ASSERT_NE(at, std::string::npos) << stats.err;
  // "Pk lev dB" is 9 characters long. stod skips the blanks after it and stops at the end of the
  // first number, the overall column. The tolerance allows for sox's two decimals.
  EXPECT_NEAR(std::stod(stats.err.substr(at + 9)), -1.0, 0.005);

  // Over full scale (a layer turned far up; --normalize goes no higher
  // than 0 dBFS): integers clip and are warned about, floats are not.
  std::ofstream(dir_ / "loud.json") << R"({"layers": [{"base": "default", "level": 12, "params": {"gain": 12}}]})";
  const std::vector<std::string> loud{"song.mid", "--preset-file", "loud.json"};
  auto loud_to = [&](std::vector<std::string> more) {
    std::vector<std::string> args = loud;
    args.insert(args.end(), more.begin(), more.end());
    return run(args);
  };
  // Measured on a float WAV, which keeps samples above full scale, so the report shows the real
  // overshoot.
  ASSERT_EQ(loud_to({"-o", "peak.wav", "--report", "peak.json"}).code, 0);
  const double loud_peak = json_file(dir_ / "peak.json")["stats"]["peak_dbfs"].get<double>();
  // The warning shows one decimal. A peak under 0.05 dB would be printed as zero, so the test asks
  // for a clear overshoot first.
  ASSERT_GT(loud_peak, 0.05);
  // Built from the measured peak and not a fixed number, so a change in the piano's sound does not
  // break the test.
  const std::string clips = "warning: output clips (peak " + orvane_core::loudness::fixed(loud_peak, 1, true) +
                            " dBFS); consider --normalize -1\n";
  const Ran s24 = loud_to({"-o", "c.wav", "--format", "s24"});
  EXPECT_EQ(s24.code, 0);
  EXPECT_EQ(s24.err, clips);
  // No --format is given here, yet the warning is the same, since FLAC stores integers.
  EXPECT_EQ(loud_to({"-o", "c.flac"}).err, clips);
  const Ran f32 = loud_to({"-o", "f.wav"});
  EXPECT_EQ(f32.code, 0);
  EXPECT_EQ(f32.err, "");
}

TEST_F(RenderCommand, BandLevelThroughTheLiveLimiter) {
  ASSERT_EQ(run({"song.mid", "-o", "plain.wav", "--report", "plain.json"}).code, 0);
  const Ran r = run({"song.mid", "-o", "b.wav", "--band-level-db", "-6", "-v", "--report", "b.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("band level -6.0 dB, the live limiter took at most 0.0 dB\n"), std::string::npos) << r.err;
  const double own = json_file(dir_ / "plain.json")["stats"]["peak_dbfs"].get<double>();
  const auto report = json_file(dir_ / "b.json");
  // The limiter reported 0.0 dB taken, so the whole 6 dB must show in the peak: -10 dBFS would
  // become -16.
  EXPECT_NEAR(report["stats"]["peak_dbfs"].get<double>(), own - 6.0, 0.01);
  // The band level is a fixed setting, not a gain worked out from the render, so the normalizing
  // gain stays null.
  EXPECT_TRUE(report["normalized_gain_db"].is_null());
}

TEST_F(RenderCommand, NoNotesGiveAnEmptyFileAndWarnings) {
  // One note below A0 (dropped) and a pedal: nothing sounds, nothing lasts.
  song("none.mid",
       {{0.0, 0, EventKind::note_on(10, 90)}, {0.0, 0, EventKind::sustain(127)}, {0.0, 0, EventKind::note_off(10)}});
  // Key 10 lies below A0, which is key 21. Dropping the song's only note brings both warnings, and
  // the render still ends with code 0.
  Ran r = run({"none.mid", "-o", "e.flac"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "warning: 1 notes outside A0-C8 were dropped\nwarning: no notes in input\n");
  EXPECT_EQ(shell("flac -t -s e.flac", dir_).code, 0);
  EXPECT_EQ(shell("metaflac --show-total-samples e.flac", dir_).out, "0\n");
  r = run({"none.mid", "-o", "e.wav", "--loudness", "-14", "--report", "r.json"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "warning: 1 notes outside A0-C8 were dropped\nwarning: no notes in input\nwarning: silence: no loudness "
            "to bring anywhere\n");
  const auto report = json_file(dir_ / "r.json");
  // Silence has a peak of minus infinity in decibels, which JSON cannot write as a number, so the
  // report holds null.
  EXPECT_TRUE(report["stats"]["peak_dbfs"].is_null());
  EXPECT_TRUE(report["normalized_gain_db"].is_null());
  EXPECT_EQ(report["stats"]["duration_seconds"].get<double>(), 0.0);
  EXPECT_EQ(report["warnings"].size(), 3u);
  // 68 bytes is the header alone, the same size FileKindsByNameAndFormat expects for a float WAV.
  EXPECT_EQ(fs::file_size(dir_ / "e.wav"), 68u);
}

TEST_F(RenderCommand, Reports) {
  for (const unsigned rate : {48000u, 44100u}) {
    const Ran r = run(
        {"song.mid", "-o", "a.flac", "--rate", std::to_string(rate), "--report", "r.json", "--load-report", "l.json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string text = slurp_file(dir_ / "r.json");
    EXPECT_TRUE(text.starts_with("{\n  \"input\": \"song.mid\",\n  \"output\": \"a.flac\",\n"));
    EXPECT_TRUE(text.ends_with("\n}"));
    // ordered_json keeps the keys as they stand in the file, while plain json would sort them and
    // hide a change of order from the comparison below.
    const auto report = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys, stats;
    for (const auto& [k, v] : report.items()) keys.push_back(k);
    for (const auto& [k, v] : report["stats"].items()) stats.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"input", "output", "preset", "quality", "sample_rate", "params", "stats",
                                              "render_seconds", "realtime_factor", "normalized_gain_db", "warnings"}));
    EXPECT_EQ(stats, (std::vector<std::string>{"notes", "oscillators", "duration_seconds", "peak_dbfs"}));
    EXPECT_EQ(report["preset"], "default");
    EXPECT_EQ(report["quality"], "final");
    EXPECT_EQ(report["sample_rate"], rate);
    // An ASSERT, because the loop below indexes up to 182. The count has to be changed, here and
    // in the loop, when a parameter is added or removed.
    ASSERT_EQ(report["params"].size(), 183u);
    const auto registry = orvane_core::params::registry();
    const auto defaults = orvane_core::params::preset("default").value();
    for (std::size_t i = 0; i < 183; ++i) {
      EXPECT_EQ(report["params"][i][0], std::string(registry[i].name));
      // Compared exactly, so the JSON must carry enough digits to give back the same double.
      EXPECT_EQ(report["params"][i][1].get<double>(), defaults.values[i]) << registry[i].name;
    }
    EXPECT_EQ(report["stats"]["notes"], 4);
    EXPECT_EQ(report["stats"]["oscillators"], 0);
    EXPECT_TRUE(report["normalized_gain_db"].is_null());
    EXPECT_EQ(report["warnings"], nlohmann::ordered_json::array());
    // Seconds of sound per second of work: 3 s rendered in 0.5 s gives 6. The narrow tolerance
    // needs all three numbers written with nearly full precision.
    EXPECT_NEAR(report["realtime_factor"].get<double>(),
                report["stats"]["duration_seconds"].get<double>() / report["render_seconds"].get<double>(), 1e-9);
    const std::string load = slurp_file(dir_ / "l.json");
    EXPECT_EQ(load.find('\n'), std::string::npos);
    // A block is 1024 frames, so its length follows the rate: 1024 / 48000 = 0.02133 s and 1024 /
    // 44100 = 0.02322 s.
    EXPECT_TRUE(load.starts_with(rate == 48000 ? "{\"block_seconds\":0.021333333333333333,\"blocks\":[{\"load\":"
                                               : "{\"block_seconds\":0.023219954648526078,\"blocks\":[{\"load\":"));
    const auto blocks = nlohmann::json::parse(load)["blocks"];
    int note_ons = 0;
    for (const auto& b : blocks) note_ons += b["note_ons"].get<int>();
    // Summed over the blocks, the four notes must be counted once each, none lost or repeated at a
    // block's edge.
    EXPECT_EQ(note_ons, 4);
    // The blocks must cover the whole sound, and the last may run past its end: 96000 frames need
    // 94 blocks, which hold 96256.
    EXPECT_GE(blocks.size() * 1024, report["stats"]["duration_seconds"].get<double>() * rate);
  }
}

}  // namespace
