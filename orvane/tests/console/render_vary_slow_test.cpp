// The render command's --vary and --auto-level through the real program:
// the seed's check before anything is read, the same file for the same
// seed (cmp), the report's and the console's trim, the same trim whatever
// the render's rate, the varied take held near the unvaried one's loudness
// (libebur128), and auto level's kept settings, sign and line order. Then
// vary_trim itself on a silent take: the voices measure the command's own
// take at 48 kHz, the piano its excerpts at every rate.
#include <gtest/gtest.h>

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "console/run_render.hpp"
#include "console/vary_trim.hpp"
#include "files/audio.hpp"
#include "frame/loudness.hpp"
#include "frame/midi.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using orvane::test::json_file;
using orvane::test::Ran;
using orvane_core::EventKind;
using orvane_core::midi::Event;

namespace {

// A piano song of `seconds`: broken chords under the pedal, changed every
// four seconds, with a rest from 14 to 20 s so that a window moves.
std::vector<Event> piano_song(double seconds) {
  std::vector<Event> e;
  const std::uint8_t chords[4][3] = {{48, 55, 64}, {45, 52, 60}, {41, 57, 65}, {43, 59, 67}};
  for (double t = 0.0; t < seconds; t += 4.0) {
    const auto& c = chords[static_cast<int>(t / 4.0) % 4];
    e.push_back({t, 0, EventKind::sustain(127)});
    for (int i = 0; i < 6; ++i) {
      const double at = t + 0.5 * i;
      if (at >= 14.0 && at < 20.0) continue;
      const auto note = static_cast<std::uint8_t>(c[i % 3] + (i >= 3 ? 12 : 0));
      e.push_back({at, 0, EventKind::note_on(note, static_cast<std::uint8_t>(70 + 8 * i))});
      e.push_back({at + 0.4, 0, EventKind::note_off(note)});
    }
    e.push_back({t + 3.9, 0, EventKind::sustain(0)});
  }
  std::stable_sort(e.begin(), e.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
  return e;
}

// A short sung line.
std::vector<Event> sung_line() {
  std::vector<Event> e;
  const std::uint8_t notes[] = {57, 60, 62, 64, 62, 60};
  for (int i = 0; i < 6; ++i) {
    e.push_back({0.6 * i, 0, EventKind::note_on(notes[i], 90)});
    e.push_back({0.6 * i + 0.55, 0, EventKind::note_off(notes[i])});
  }
  return e;
}

double lufs_of(const fs::path& file) {
  const auto take = orvane::files::audio::read_audio_file(file);
  if (!take) return NAN;
  ebur128_state* st = ebur128_init(2, static_cast<unsigned>(take->rate), EBUR128_MODE_I);
  std::vector<float> frames;
  for (std::size_t i = 0; i < take->left.size(); ++i) {
    frames.push_back(take->left[i]);
    frames.push_back(take->right[i]);
  }
  ebur128_add_frames_float(st, frames.data(), take->left.size());
  double lufs = NAN;
  ebur128_loudness_global(st, &lufs);
  ebur128_destroy(&st);
  return lufs;
}

class RenderVary : public orvane::test::TempFolderTest {
 protected:
  RenderVary() : TempFolderTest("cantiva_vary_") {}

  void SetUp() override {
    TempFolderTest::SetUp();
    std::ofstream(dir_ / "piano.mid", std::ios::binary) << orvane_core::midi::to_smf(piano_song(40.0));
    std::ofstream(dir_ / "short.mid", std::ios::binary) << orvane_core::midi::to_smf(piano_song(6.0));
    std::ofstream(dir_ / "sung.mid", std::ios::binary) << orvane_core::midi::to_smf(sung_line());
  }

  Ran run(std::vector<std::string> args) {
    args.insert(args.begin(), "render");
    return orvane::test::cantiva(args, dir_);
  }

  bool same_bytes(const char* a, const char* b) {
    return orvane::test::shell(std::string("cmp -s ") + a + " " + b, dir_).code == 0;
  }

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(dir_)) names.push_back(f.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(RenderVary, TheSeedIsCheckedBeforeAnythingIsRead) {
  const auto before = files();
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"piano.mid", "-o", "a.flac", "--vary", "30"},
           {"missing.mid", "-o", "a.flac", "--vary", "30"},
           {"missing.mid", "-o", "a.flac", "--vary", "30", "--auto-level", "--preset", "no_such_piano"},
       }) {
    const Ran r = run(args);
    EXPECT_EQ(r.code, 1) << args[0];
    EXPECT_EQ(r.err, "error: --vary needs --vary-seed (the same seed gives the same sound)\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(files(), before);

  // Strength 0 is no variation: the plain render's bytes, no `vary`.
  ASSERT_EQ(run({"short.mid", "-o", "plain.flac"}).code, 0);
  const Ran none = run({"short.mid", "-o", "zero.flac", "--vary", "0", "--vary-seed", "7", "-v", "--report", "r.json"});
  ASSERT_EQ(none.code, 0) << none.err;
  EXPECT_EQ(none.err.find("varied"), std::string::npos) << none.err;
  EXPECT_TRUE(same_bytes("plain.flac", "zero.flac"));
  EXPECT_FALSE(json_file(dir_ / "r.json").contains("vary"));
}

TEST_F(RenderVary, TheSameSeedGivesTheSameFileHeldAtThePresetsLoudness) {
  ASSERT_EQ(run({"piano.mid", "-o", "plain.wav"}).code, 0);
  const Ran first = run({"piano.mid", "-o", "a.wav", "--vary", "40", "--vary-seed", "7", "-v", "--report", "a.json"});
  ASSERT_EQ(first.code, 0) << first.err;
  ASSERT_EQ(run({"piano.mid", "-o", "b.wav", "--vary", "40", "--vary-seed", "7"}).code, 0);
  ASSERT_EQ(run({"piano.mid", "-o", "c.wav", "--vary", "40", "--vary-seed", "8"}).code, 0);
  EXPECT_TRUE(same_bytes("a.wav", "b.wav"));
  EXPECT_FALSE(same_bytes("a.wav", "c.wav"));
  EXPECT_FALSE(same_bytes("a.wav", "plain.wav"));

  const auto report = json_file(dir_ / "a.json");
  ASSERT_TRUE(report.contains("vary")) << report.dump(2);
  const auto& vary = report["vary"];
  EXPECT_EQ(vary["strength"], 40);
  EXPECT_EQ(vary["seed"], 7);
  const double trim = vary["trim_db"].get<double>();
  EXPECT_GT(std::fabs(trim), 0.1) << "seed 7 moves the loudness enough to see";
  const std::string line =
      "varied 40 (seed 7), held at the preset's loudness by " + orvane_core::loudness::fixed(trim, 2, true) + " dB\n";
  EXPECT_NE(first.err.find(line), std::string::npos) << first.err;

  // An independent meter agrees that the trim brought the varied take
  // nearer the unvaried one: its loudness before the trim is its own less
  // the trim.
  const double plain = lufs_of(dir_ / "plain.wav"), varied = lufs_of(dir_ / "a.wav");
  ASSERT_TRUE(std::isfinite(plain) && std::isfinite(varied));
  EXPECT_LT(std::fabs(varied - plain), std::fabs(varied - trim - plain)) << plain << " " << varied << " " << trim;
}

TEST_F(RenderVary, TheSameTrimAtEveryRate) {
  for (const char* rate : {"44100", "48000", "96000"}) {
    const Ran r = run({"piano.mid", "-o", std::string("p") + rate + ".flac", "--rate", rate, "--vary", "25",
                       "--vary-seed", "3", "--report", std::string("p") + rate + ".json"});
    ASSERT_EQ(r.code, 0) << rate << r.err;
  }
  const double at48 = json_file(dir_ / "p48000.json")["vary"]["trim_db"].get<double>();
  EXPECT_NE(at48, 0.0);
  EXPECT_EQ(json_file(dir_ / "p44100.json")["vary"]["trim_db"].get<double>(), at48);
  EXPECT_EQ(json_file(dir_ / "p96000.json")["vary"]["trim_db"].get<double>(), at48);
}

TEST_F(RenderVary, AutoLevel) {
  struct Case {
    std::vector<std::string> sets;
    int sign;  // of the Gain: 0 for +0.00
  };
  const std::vector<Case> cases{
      {{"gain=-3", "reverb_amount=0.4", "tuning=441"}, 0},
      {{"eq_1k=6"}, -1},
      {{"eq_1k=-8", "room=0.5"}, 1},
  };
  const std::regex kLine(R"(auto level: Gain [+-]\d+\.\d\d dB \(its own loudness -\d+\.\d\d LUFS\)\n)");
  for (const Case& c : cases) {
    std::vector<std::string> args{"short.mid", "-o", "a.flac", "--auto-level", "--report", "r.json"};
    for (const auto& s : c.sets) args.insert(args.end(), {"--set", s});
    const Ran r = run(args);
    ASSERT_EQ(r.code, 0) << c.sets[0] << r.err;
    ASSERT_TRUE(r.err.starts_with("auto level: Gain ")) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    const double gain = std::stod(r.err.substr(17));
    EXPECT_TRUE(std::regex_match(r.err, kLine)) << r.err;
    if (c.sign == 0) {
      EXPECT_TRUE(r.err.starts_with("auto level: Gain +0.00 dB (its own loudness ")) << r.err;
    } else {
      EXPECT_GT(gain * c.sign, 0.05) << r.err;
    }
    // The trim rides into the sound as its gain offset.
    const auto report = json_file(dir_ / "r.json");
    double set_gain = 0.7;  // the registry's
    for (const auto& s : c.sets)
      if (s.starts_with("gain=")) set_gain = std::stod(s.substr(5));
    double got = 0.0;
    for (const auto& pair : report["params"])
      if (pair[0] == "gain") got = pair[1].get<double>();
    EXPECT_NEAR(got, set_gain + gain, 0.006) << r.err;
  }

  // The line comes before the rate's refusal, and nothing is written.
  const auto before = files();
  const Ran r = run({"short.mid", "-o", "b.flac", "--auto-level", "--rate", "22050"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.starts_with("auto level: Gain +0.00 dB (its own loudness ")) << r.err;
  EXPECT_TRUE(r.err.ends_with(" LUFS)\nerror: unsupported sample rate 22050 (use 44100, 48000 or 96000)\n")) << r.err;
  EXPECT_EQ(files(), before);
}

// On a silent take at 48 kHz the voices' trim is 0 (the take is what they
// measure), while the piano's is not (it measures its excerpts).
TEST(VaryTrimWays, VoicesMeasureTheTakeThePianoItsExcerpts) {
  orvane_core::midi::Performance song;
  song.events = sung_line();
  struct Case {
    const char* preset;
    std::uint32_t rate;
    bool zero;
  };
  for (const Case& c :
       {Case{"Smooth Tenor", 48000, true}, Case{"Smooth Tenor", 44100, false}, Case{"default", 48000, false}}) {
    orvane::sound::SoundArgs sound;
    sound.preset = c.preset;
    sound.quality = orvane::sound::Quality::Draft;
    sound.variation = orvane::sound::Variation{7, 60};
    orvane_core::render::Rendered take;
    take.rate = c.rate;
    take.left.assign(static_cast<std::size_t>(5.0 * c.rate), 0.0f);
    take.right = take.left;
    const auto trim = orvane::console::vary_trim(sound, song, take);
    ASSERT_TRUE(trim.has_value()) << trim.error();
    EXPECT_EQ(*trim == 0.0, c.zero) << c.preset << " " << c.rate << ": " << *trim;
  }
}

}  // namespace
