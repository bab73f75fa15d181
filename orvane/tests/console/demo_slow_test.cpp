// The demo as `make demo` makes it: its committed song and preset are what
// the generator writes, and its recipe renders a file that flac, metaflac and
// ffmpeg's EBU R 128 meter accept, the same bits on every run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "console/run_render.hpp"
#include "temp_folder.hpp"

namespace {

using orvane::test::shell;
using orvane::test::shell_quote;

class Demo : public orvane::test::TempFolderTest {
 protected:
  Demo() : TempFolderTest("cantiva_demo_") {}

  // The command runs inside dir_, so a relative folder such as "one" lands in the test's own
  // folder. Quoting keeps paths with spaces as single arguments.
  orvane::test::Ran recipe(const std::string& folder) {
    return shell(shell_quote(std::string(ORVANE_EXAMPLES) + "/render-demo") + " " + shell_quote(CANTIVA_CLI) + " " +
                     shell_quote(folder),
                 dir_);
  }
};

TEST_F(Demo, GeneratorWritesTheCommittedFiles) {
  // The "." sends the output to dir_, so the committed files are only read and then compared byte
  // for byte with the new ones.
  const auto r = shell("/usr/bin/python3 " + shell_quote(std::string(ORVANE_EXAMPLES) + "/make_demo.py") + " .", dir_);
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* name : {"demo.mid", "demo_preset.json"})
    EXPECT_EQ(orvane::test::slurp_file(dir_ / name),
              orvane::test::slurp_file(std::string(ORVANE_EXAMPLES) + "/" + name))
        << name;
  // mido reads the song back: 20 to 40 seconds, words on the sung notes.
  const auto read = shell(
      "/usr/bin/python3 -c 'import mido; m = mido.MidiFile(\"demo.mid\"); "
      "print(round(m.length), sum(1 for t in m.tracks for e in t if e.type == \"lyrics\"), "
      "sorted({e.channel for t in m.tracks for e in t if e.type == \"note_on\"}), "
      "any(e.type == \"control_change\" and e.control == 64 for t in m.tracks for e in t))'",
      dir_);
  ASSERT_EQ(read.code, 0) << read.err;
  // stoi stops at the first character that is not a digit, so it takes the length from the front
  // of the printed line.
  const int seconds = std::stoi(read.out);
  EXPECT_GE(seconds, 20);
  EXPECT_LE(seconds, 40);
  // That is 27 lyric events, notes on channels 0 and 1 (mido counts from zero) and at least one
  // sustain pedal event. The leading space stops a count such as 127 from matching.
  EXPECT_NE(read.out.find(" 27 [0, 1] True"), std::string::npos) << read.out;
}

TEST_F(Demo, RecipeRendersTheSongAtMinusFourteen) {
  const auto first = recipe("one");
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "");
  // Messages arrive on stderr, so a render can exit with 0 and still fail here for a warning.
  EXPECT_EQ(first.err.find("warning"), std::string::npos) << first.err;
  EXPECT_NE(first.err.find(" notes, 0 oscillators, "), std::string::npos) << first.err;
  EXPECT_EQ(shell("flac -t -s one/demo.flac", dir_).code, 0);
  EXPECT_EQ(shell("metaflac --show-bps --show-sample-rate --show-channels one/demo.flac", dir_).out, "24\n48000\n2\n");
  // The meter reads the finished file, so the level is checked on what was encoded and not on what
  // the render reports.
  const auto m = orvane::test::ebur128(dir_ / "one/demo.flac", dir_);
  ASSERT_TRUE(m);
  EXPECT_NEAR(m->lufs, -14.0, 0.3);
  EXPECT_LE(m->true_peak, -0.8);
  const auto report = orvane::test::json_file(dir_ / "one/demo.json");
  EXPECT_EQ(report["warnings"], nlohmann::ordered_json::array());
  // The factor is song seconds per second of rendering: 30 s rendered in 10 s gives 3.
  EXPECT_DOUBLE_EQ(report["realtime_factor"].get<double>(),
                   report["stats"]["duration_seconds"].get<double>() / report["render_seconds"].get<double>());
  EXPECT_EQ(report["sample_rate"], 48000);

  // The same bits again.
  ASSERT_EQ(recipe("two").code, 0);
  // FLAC stores an MD5 of the decoded samples, so this compares the audio itself and ignores
  // differences in tags or other metadata.
  const auto md5 = [&](const char* f) { return shell(std::string("metaflac --show-md5sum ") + f, dir_).out; };
  EXPECT_EQ(md5("one/demo.flac"), md5("two/demo.flac"));
  // 32 hex digits and a newline. Without this, two failed metaflac calls with empty output would
  // count as equal.
  EXPECT_EQ(md5("one/demo.flac").size(), 33u);

  // Each part on its own sounds: the singer on channel 1, the piano on 2.
  for (const char* channel : {"1", "2"}) {
    const std::string out = std::string("ch") + channel + ".flac";
    // Channels count from 1 here, so "1" selects the notes mido lists under channel 0.
    const auto r =
        orvane::test::cantiva({"render", std::string(ORVANE_EXAMPLES) + "/demo.mid", "--preset-file",
                               std::string(ORVANE_EXAMPLES) + "/demo_preset.json", "--channel", channel, "-o", out},
                              dir_);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto part = orvane::test::ebur128(dir_ / out, dir_);
    ASSERT_TRUE(part);
    // Silence can measure as minus infinity, so a part that renders without sound is caught even
    // though the command succeeded.
    EXPECT_TRUE(std::isfinite(part->lufs)) << channel;
    EXPECT_GT(part->lufs, -40.0) << channel;
  }
}

}  // namespace
