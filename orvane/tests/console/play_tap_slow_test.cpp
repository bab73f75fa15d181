// `play` through real outputs without a sound card: the shared output as
// ALSA's `jack` PCM over a JACK server of the test's own (dummy driver),
// paced by JACK, with the tap (ORVANE_TAP_WAV) read back by numpy: notes a
// second apart in the file are a second apart in what was played, and
// --volume -6 is 6 dB down and 0 is 6 dB above `render`; and --exclusive as a `file` PCM standing in for
// hw, whose bytes hold the sound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "console/run_render.hpp"
#include "jack_server.hpp"
#include "temp_folder.hpp"

namespace {

using orvane::test::Ran;
using orvane::test::shell;
using orvane::test::shell_quote;

class PlayTap : public orvane::test::TempFolderTest {
 protected:
  PlayTap() : TempFolderTest("play_tap_") {}
  void SetUp() override {
    TempFolderTest::SetUp();
    // Two quiet notes (never limited), 1 s apart, each held 0.1 s.
    const Ran made = shell("/usr/bin/python3 -c " +
                               shell_quote("import mido\nm = mido.MidiFile(ticks_per_beat=480)\nt = mido.MidiTrack()\n"
                                           "m.tracks.append(t)\n"
                                           "t.append(mido.Message('note_on', note=72, velocity=50, time=480))\n"
                                           "t.append(mido.Message('note_off', note=72, time=96))\n"
                                           "t.append(mido.Message('note_on', note=72, velocity=50, time=864))\n"
                                           "t.append(mido.Message('note_off', note=72, time=96))\nm.save('two.mid')\n"),
                           dir_);
    ASSERT_EQ(made.code, 0) << made.err;
  }
  Ran play(const std::string& env, const std::string& args) {
    return shell(env + " " + shell_quote(CANTIVA_CLI) + " play " + args, dir_);
  }
};

// numpy's reading of a tap: the onsets (left channel above 0.3 of its peak
// after 0.3 s below it) in seconds, then the peak.
std::vector<double> onsets_and_peak(const std::filesystem::path& dir, const std::string& tap) {
  const Ran r = shell(
      "/usr/bin/python3 -c " + shell_quote("import numpy as np, struct\n"
                                           "raw = open('" +
                                           tap +
                                           "', 'rb').read()\n"
                                           "i = raw.find(b'data'); n = struct.unpack('<I', raw[i + 4:i + 8])[0]\n"
                                           "x = np.frombuffer(raw[i + 8:i + 8 + n], dtype='<f4').reshape(-1, 2)\n"
                                           "a = np.abs(x[:, 0]); pk = a.max(); on = np.nonzero(a > 0.3 * pk)[0]\n"
                                           "ons = [on[0]] + [on[k] for k in range(1, len(on)) if on[k] - on[k - 1] > "
                                           "0.3 * 48000]\n"
                                           "print(' '.join('%.6f' % (o / 48000) for o in ons), '%.9g' % pk)\n"),
      dir);
  std::vector<double> v;
  std::istringstream in(r.out);
  for (double d; in >> d;) v.push_back(d);
  return v;
}

TEST_F(PlayTap, SharedThroughJackInTimeAndAtTheVolume) {
  orvane::test::JackServer jack;
  ASSERT_TRUE(jack.up());
  std::ofstream(dir_ / "jack.conf")
      << "pcm.!default {\n  type jack\n  playback_ports { 0 system:playback_1 1 system:playback_2 }\n}\n";
  const std::string alsa = "ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + (dir_ / "jack.conf").string();
  const Ran loud = play(alsa + " ORVANE_TAP_WAV=tap0.wav", "two.mid");
  ASSERT_EQ(loud.code, 0) << loud.err;
  EXPECT_TRUE(loud.err.find("; output ") != std::string::npos &&
              loud.err.find(" at 48000 Hz; delay 0.02s asked, 0.020s in force (floor 0.020s) and ") !=
                  std::string::npos)
      << loud.err;
  const Ran soft = play(alsa + " ORVANE_TAP_WAV=tap6.wav", "two.mid --volume -6");
  ASSERT_EQ(soft.code, 0) << soft.err;
  const auto a = onsets_and_peak(dir_, "tap0.wav");
  const auto b = onsets_and_peak(dir_, "tap6.wav");
  ASSERT_EQ(a.size(), 3u) << loud.err;
  ASSERT_EQ(b.size(), 3u) << soft.err;
  EXPECT_NEAR(a[1] - a[0], 1.0, 0.003);
  EXPECT_NEAR(b[1] - b[0], 1.0, 0.003);
  EXPECT_NEAR(20.0 * std::log10(a[2] / b[2]), 6.0, 0.1);
  // Volume 0 is the live player's fixed drive: 6 dB above `render` of the
  // same file, as `help play` says.
  const Ran rendered = shell(shell_quote(CANTIVA_CLI) + " render two.mid -o rendered.wav", dir_);
  ASSERT_EQ(rendered.code, 0) << rendered.err;
  const auto r = onsets_and_peak(dir_, "rendered.wav");
  ASSERT_EQ(r.size(), 3u) << rendered.err;
  EXPECT_NEAR(20.0 * std::log10(a[2] / r[2]), 6.02, 0.1);
  const Ran help = shell(shell_quote(CANTIVA_CLI) + " help play", dir_);
  EXPECT_NE(help.out.find("6 dB above what `render` writes"), std::string::npos) << help.out;
}

TEST_F(PlayTap, ExclusiveThroughAFilePcmAsHw) {
  std::ofstream(dir_ / "hw.conf") << "pcm.!hw {\n  type file\n  slave.pcm { type null }\n  file \""
                                  << (dir_ / "played.raw").string() << "\"\n  format \"raw\"\n}\n";
  const Ran r = play("ALSA_CONFIG_PATH=/usr/share/alsa/alsa.conf:" + (dir_ / "hw.conf").string(),
                     "two.mid --exclusive --duration 1");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("; output .*\\(exclusive: [^)]*\\) at [0-9]+ Hz; delay 0\\.02s asked, 0\\.020s in force ")))
      << r.err;
  // The device's bytes hold sound.
  const Ran stat = shell("sox -t raw -e floating-point -b 32 -c 2 -r 48000 played.raw -n stat", dir_);
  const auto at = stat.err.find("Maximum amplitude:");
  ASSERT_NE(at, std::string::npos) << stat.err;
  EXPECT_GT(std::atof(stat.err.c_str() + at + 18), 0.001) << stat.err;
}

}  // namespace
