/*
 * Runs the loudness and room commands on real files and compares the results with what sox, flac,
 * ffmpeg and ffprobe make or report, so those programs must be installed. Each test gets its own
 * folder from the Commands fixture, builds its inputs there with shell commands, runs the program
 * and checks its code, output and files. The loudness tests cover measured values, text layout,
 * silence and unreadable files. The room tests cover the WAV written, the refusals that must leave
 * no file behind, and the order in which options apply.
 */
#include <gtest/gtest.h>

#include "run_cli.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fs = std::filesystem;

namespace {

using cli_test::quote;
using cli_test::Result;
using cli_test::slurp;

// Gives each test a scratch folder that both sh() and cli() are handed. Most sh() lines take at()
// paths unquoted, so file names used in them must hold no spaces or shell characters.
class Commands : public ::testing::Test {
 protected:
  // The process id and test name keep test programs running side by side apart; the folder is
  // cleared first in case an earlier process with the same id left one behind.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cantiva_cmd_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  Result sh(const std::string& cmd) { return cli_test::sh(cmd, dir_); }
  Result cli(const std::vector<std::string>& args) { return cli_test::cli(args, dir_); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// The integrated loudness and true peak ffmpeg's EBU R128 filter reports.
std::pair<double, double> ffmpeg_r128(const std::string& err) {
  std::regex i_re(R"(I:\s+(-?[0-9.]+) LUFS)"), p_re(R"(Peak:\s+(-?[0-9.]+) dBFS)");
  // If ffmpeg printed no match the value stays NaN, and EXPECT_NEAR fails on NaN, so a missing
  // summary cannot pass as agreement. Each later match overwrites the one before.
  double lufs = NAN, peak = NAN;
  // The summary comes last.
  for (std::sregex_iterator it(err.begin(), err.end(), i_re), end; it != end; ++it) lufs = std::stod((*it)[1]);
  for (std::sregex_iterator it(err.begin(), err.end(), p_re), end; it != end; ++it) peak = std::stod((*it)[1]);
  return {lufs, peak};
}

}  // namespace

TEST_F(Commands, LoudnessAgreesWithFfmpegOnFilesOtherProgramsMade) {
  ASSERT_EQ(sh("sox -n -r 44100 -c 2 -b 24 " + at("pink.wav") + " synth 6 pinknoise gain -12").code, 0);
  ASSERT_EQ(sh("sox -n -r 48000 -c 1 -b 16 " + at("tone.wav") + " synth 5 sine 997 gain -20 tremolo 3 60").code, 0);
  ASSERT_EQ(sh("flac -s -f -o " + at("pink.flac") + " " + at("pink.wav")).code, 0);
  // A FLAC stream under a .wav name: the measurement succeeds only if the format is told from the
  // content and not from the extension.
  fs::rename(dir_ / "pink.flac", dir_ / "pink_flac_named.wav");
  const auto r = cli({"loudness", "--json", at("pink_flac_named.wav"), at("tone.wav")});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto j = nlohmann::json::parse(r.out);
  ASSERT_EQ(j.size(), 2u);
  const char* files[] = {"pink_flac_named.wav", "tone.wav"};
  for (std::size_t i = 0; i < 2; ++i) {
    // With dualmono=true ffmpeg measures a mono file as if it played on two speakers, about 3 LU
    // louder. tone.wav is mono, so agreement within 0.1 shows that the program counts mono the
    // same way.
    const auto ff =
        sh("ffmpeg -hide_banner -nostats -i " + at(files[i]) + " -af ebur128=peak=true:dualmono=true -f null -");
    ASSERT_EQ(ff.code, 0) << ff.err;
    const auto [lufs, peak] = ffmpeg_r128(ff.err);
    EXPECT_NEAR(j[i]["lufs"].get<double>(), lufs, 0.1) << files[i];
    // The true peak's 16-tap interpolator rounds off the very top of the
    // spectrum, which broadband noise at 44.1 kHz exercises; tones agree closely.
    EXPECT_NEAR(j[i]["true_peak"].get<double>(), peak, i == 0 ? 0.35 : 0.2) << files[i];
    // Without --to there is no levelled result, and the member is present as null.
    EXPECT_TRUE(j[i]["levelled"].is_null());
  }
  EXPECT_EQ(j[0]["file"], at("pink_flac_named.wav"));
  EXPECT_NEAR(j[1]["seconds"].get<double>(), 5.0, 1e-9);
}

TEST_F(Commands, LoudnessTextLinesLevellingAndFailures) {
  ASSERT_EQ(sh("sox -n -r 48000 -c 2 -b 16 " + at("a.wav") + " synth 3 sine 440 gain -30").code, 0);
  // -D turns off sox's dither, which could otherwise put faint noise into the 16-bit file and give
  // it a finite loudness.
  ASSERT_EQ(sh("sox -D -n -r 48000 -c 2 -b 16 " + at("silent.wav") + " trim 0 2").code, 0);
  const auto text = cli({"loudness", at("a.wav"), "--to", "-14"});
  ASSERT_EQ(text.code, 0) << text.err;
  std::istringstream lines(text.out);
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  // The name column is 44 wide: "a.wav" is 5 characters and 39 spaces fill it, then one space
  // separates it from the figures. The levelled line is indented by 45, which puts it under the
  // loudness. Text shows the bare file name, where JSON keeps the path as given.
  EXPECT_TRUE(first.starts_with("a.wav" + std::string(39, ' ') + " ")) << first;
  EXPECT_NE(first.find(" LUFS   true peak "), std::string::npos);
  EXPECT_TRUE(second.starts_with(std::string(45, ' ') + "-14.0 LUFS, true peak ")) << second;

  const auto silent = cli({"loudness", "--json", "--to=-16.5", at("silent.wav")});
  ASSERT_EQ(silent.code, 0) << silent.err;
  const auto j = nlohmann::json::parse(silent.out);
  // JSON has no infinity or NaN, so silence is written as null, and no gain can bring it to the
  // target. The text form prints -inf, and the difference of two -inf values as NaN.
  EXPECT_TRUE(j[0]["lufs"].is_null());
  EXPECT_TRUE(j[0]["true_peak"].is_null());
  EXPECT_TRUE(j[0]["levelled"].is_null());
  const auto silent_text = cli({"loudness", at("silent.wav")});
  EXPECT_NE(silent_text.out.find("  -inf LUFS   true peak  -inf dB   peak over loudness  NaN dB"), std::string::npos)
      << silent_text.out;

  const auto none = cli({"loudness", "--json"});
  EXPECT_EQ(none.code, 0);
  EXPECT_EQ(none.out, "[]\n");
  EXPECT_EQ(cli({"loudness"}).out, "");

  // Three bytes, fewer than the four-byte mark that opens a WAV or FLAC file. The temporary stream
  // closes at the end of the statement, so the bytes are written before the program runs.
  std::ofstream(dir_ / "tiny.wav") << "RIF";
  const auto missing = cli({"loudness", at("a.wav"), at("gone.flac")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.out.find("a.wav"), std::string::npos);  // the first file's line stays
  EXPECT_EQ(missing.err, "error: " + at("gone.flac") + ": No such file or directory\n");
  // In JSON mode a failure on a later file leaves standard output empty, so a reader never gets
  // half an array; in text mode the earlier lines stay.
  const auto tiny = cli({"loudness", "--json", at("a.wav"), at("tiny.wav")});
  EXPECT_EQ(tiny.code, 1);
  EXPECT_EQ(tiny.out, "");
  EXPECT_EQ(tiny.err, "error: " + at("tiny.wav") + ": neither a FLAC nor a WAV file\n");
}

TEST_F(Commands, RoomWritesFloatWavThatOtherProgramsRead) {
  const auto r = cli({"room", "-o", at("r.wav")});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const auto probe =
      sh("ffprobe -v error -show_entries stream=channels,sample_rate,codec_name -of csv=p=0 " + at("r.wav"));
  ASSERT_EQ(probe.code, 0) << probe.err;
  EXPECT_EQ(probe.out, "pcm_f32le,48000,4\n");
  const auto sox = sh("sox --i -c " + at("r.wav"));
  EXPECT_EQ(sox.out, "4\n");
  const auto bytes = slurp(dir_ / "r.wav");
  ASSERT_GT(bytes.size(), 68u);
  // The header is 68 bytes: the "data" mark at 60, its size at 64 and the samples from 68 on. One
  // frame is 4 channels of 4-byte floats, hence the multiple of 16.
  EXPECT_EQ(bytes.substr(68 - 8, 4), "data");
  EXPECT_EQ((bytes.size() - 68) % 16, 0u);

  // With reverb_character at 0 the room has two responses instead of four, and the file two
  // channels.
  const auto two = cli({"room", "-o", at("g.wav"), "--set", "reverb_character=0", "--rate", "44100"});
  ASSERT_EQ(two.code, 0) << two.err;
  EXPECT_EQ(sh("sox --i -c " + at("g.wav")).out, "2\n");
  EXPECT_EQ(sh("sox --i -r " + at("g.wav")).out, "44100\n");
}

TEST_F(Commands, RoomRefusalsAreOneErrorLineWithCode2) {
  struct Case {
    std::vector<std::string> extra;
    std::string error;
  };
  const Case cases[] = {
      {{"--type", "Off"}, "the reverb is off (reverb_amount 0)"},
      {{"--set", "reverb_amount=0"}, "the reverb is off (reverb_amount 0)"},
      {{"--type", "Concert"},
       "unknown reverb type 'Concert' (one of: Off, Ambience, Practice Room, Small Room, Living Room, Wood Room, "
       "Studio, Live Room, Salon, Jazz Club, Banquet Hall, Chamber, Scoring Stage, Chamber Hall, Opera House, "
       "Shoebox Hall, Concert Hall, Modern Hall, Bright Hall, Dark Hall, Large Hall, School Gym, Chapel, Church, "
       "Cathedral, Cavern, Stadium, Plate, Dark Plate)"},
      {{"--set", "reverb_decay"}, "expected key=value, got 'reverb_decay'"},
      {{"--set", "reverb_decay="}, "reverb_decay=: cannot parse float from empty string"},
      {{"--set", "reverb_decay=long"}, "reverb_decay=long: invalid float literal"},
      {{"--set", "reverb_decay=20"}, "parameter 'reverb_decay' = 20 out of range [0.2, 10]"},
      {{"--set", "nosuch=1"}, "unknown parameter 'nosuch' (see `cantiva-cli params`)"},
      {{"--rate", "0"}, "the sample rate must be above 0 Hz (--rate 0)"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"room", "-o", at("x.wav")};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const auto r = cli(args);
    EXPECT_EQ(r.code, 2) << c.error;
    // The whole of standard error is compared, so these refusals carry no usage hint after the
    // error line.
    EXPECT_EQ(r.err, "error: " + c.error + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "x.wav")) << c.error;
  }
  // A rate at which some room could outgrow a WAV file is refused before any
  // work; so are responses the memory left cannot hold (the address space is
  // kept small here), as one error line each.
  const auto past_wav = cli({"room", "-o", at("x.wav"), "--rate", "4000000000"});
  EXPECT_EQ(past_wav.code, 2);
  // 4 channels x 4 bytes x 14 s x 19173960 Hz is 4294967040 bytes. One Hz more adds 224, and with
  // the 68-byte header that passes the 4294967295 a 32-bit size can hold.
  EXPECT_EQ(past_wav.err,
            "error: the sample rate 4000000000 Hz is too high: the room's 4 responses may last 14 s, more than a WAV "
            "file holds above 19173960 Hz\n");
  // One Hz above the two-channel limit: 2 x 4 x 6 x 89478484 is 4294967232 bytes, and only the
  // 68-byte header takes it past 32 bits.
  const auto two = cli({"room", "-o", at("x.wav"), "--rate", "89478484", "--set", "reverb_character=0"});
  EXPECT_EQ(two.err,
            "error: the sample rate 89478484 Hz is too high: the room's 2 responses may last 6 s, more than a WAV "
            "file holds above 89478483 Hz\n");
#if !defined(__SANITIZE_ADDRESS__)
  // 19000000 Hz lies just under the WAV limit of 19173960, so the run gets past that check and
  // meets the memory limit, about 1 GB since ulimit -v counts KiB.
  const auto huge = sh("ulimit -v 1000000; exec " + quote(CANTIVA_CLI) + " room -o " + quote(at("x.wav")) +
                       " --rate 19000000 --type cavern");
  EXPECT_EQ(huge.code, 2);
  EXPECT_EQ(huge.err, "error: the room's responses at 19000000 Hz do not fit in memory\n");
#endif
  EXPECT_FALSE(fs::exists(dir_ / "x.wav"));
  // Case-insensitive type names, and --set applied after the type.
  const auto hall = cli({"room", "-o", at("h.wav"), "--type", "concert hall", "--set", "room=0.5"});
  EXPECT_EQ(hall.code, 0) << hall.err;
  // The type "off" alone is refused for its reverb_amount of 0; here --set raises it to 0.2
  // afterwards, so a four-channel room is written.
  const auto off_then_on = cli({"room", "-o", at("o.wav"), "--type", "off", "--set", "reverb_amount=0.2"});
  EXPECT_EQ(off_then_on.code, 0) << off_then_on.err;
  EXPECT_EQ(sh("sox --i -c " + at("o.wav")).out, "4\n");
}
