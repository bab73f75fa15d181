// Render to file from the live App on a silent player: the numbered FLAC
// file checked by flac -t and its loudness by ffmpeg's ebur128 filter, the
// message's layers and without texts, a second Render stopping the job with
// nothing written, and the finished dialog kept from covering another.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "band_rig.hpp"
#include "child_process.hpp"
#include "frame/loudness.hpp"
#include "frame/midi.hpp"
#include "live/part_render.hpp"

namespace {

namespace fs = std::filesystem;
namespace oc = orvane_core;
using namespace std::chrono_literals;
using orvane::test::BandTest;
using orvane::test::run_child;
using orvane::test::write_all;

std::string song(std::size_t count) {
  std::vector<oc::midi::Event> events;
  const std::uint8_t notes[] = {60, 64, 67};
  for (std::size_t i = 0; i < count; ++i) {
    events.push_back({0.3 * static_cast<double>(i), 0, oc::EventKind::note_on(notes[i % 3], 90)});
    events.push_back({0.3 * static_cast<double>(i) + 0.25, 0, oc::EventKind::note_off(notes[i % 3])});
  }
  return oc::midi::to_smf(events);
}

class RenderFile : public BandTest {
 protected:
  void SetUp() override {
    BandTest::SetUp();
    app().recordings = dir_ / "rec";
  }
  void load(const std::string& name, std::size_t notes = 4) {
    write_all(dir_ / name, song(notes));
    app().load_file(dir_ / name, false);
    ASSERT_TRUE(app().file) << app().status;
  }
  // Ticks until the job's result is taken.
  void finish() {
    ASSERT_TRUE(orvane::test::tick_until(
        app(), [&] { return !app().rendering; }, 120s));
  }
  fs::path recorded(const std::string& name) const { return dir_ / "rec" / name; }
};

TEST_F(RenderFile, NumberedFlacAtTheFileLevel) {
  load("My Song.mid", 30);
  app().file_level = oc::loudness::FileLevel::loudness(-14.0);
  app().render_file();
  EXPECT_EQ(app().status, "Rendering the file to audio. Press Render again to stop it.");
  ASSERT_TRUE(app().rendering);
  finish();
  const fs::path flac = recorded("My_Song_Smooth_Tenor_001.flac");
  ASSERT_TRUE(fs::exists(flac)) << app().status;
  EXPECT_TRUE(
      std::regex_match(app().status, std::regex(R"(Rendered My_Song_Smooth_Tenor_001\.flac in the recordings folder )"
                                                R"(\(0:\d\d\.\d\)\. .+\. It took \d+ s\.)")))
      << app().status;
  ASSERT_TRUE(app().dialog);
  const auto* shown = std::get_if<orvane::live::Rendered>(&*app().dialog);
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->path, flac);
  EXPECT_EQ(shown->message, app().status);

  const auto tested = run_child({"/usr/bin/flac", "-t", "-s", flac.string()}, orvane::test::environment_without({}));
  EXPECT_EQ(tested.code, 0) << tested.out;
  const auto measured = run_child(
      {"/usr/bin/ffmpeg", "-hide_banner", "-nostats", "-i", flac.string(), "-af", "ebur128", "-f", "null", "-"},
      orvane::test::environment_without({}));
  std::smatch m;
  const std::regex integrated(R"(Integrated loudness:\s+I:\s+(-?\d+\.\d) LUFS)");
  ASSERT_TRUE(std::regex_search(measured.out, m, integrated)) << measured.out;
  EXPECT_NEAR(std::stod(m[1]), -14.0, 0.3);

  // The next render takes the next number, and does not cover an open dialog.
  app().dialog = orvane::live::About{};
  app().render_file();
  finish();
  EXPECT_TRUE(fs::exists(recorded("My_Song_Smooth_Tenor_002.flac"))) << app().status;
  EXPECT_TRUE(std::holds_alternative<orvane::live::About>(*app().dialog));
}

TEST_F(RenderFile, LayersAndWithout) {
  load("???.mid");
  auto& a = app();
  a.toggle_layer(1);
  a.toggle_layer(2);
  ASSERT_TRUE(settle());
  a.render_file();
  finish();
  EXPECT_NE(a.status.find("untitled_Smooth_Tenor_001.flac"), std::string::npos) << a.status;
  EXPECT_TRUE(std::regex_search(a.status, std::regex(R"(\(0:\d\d\.\d, 3 layers\)\. )"))) << a.status;
  a.solo_or_mute(1, false);
  a.render_file();
  finish();
  EXPECT_TRUE(
      std::regex_search(a.status, std::regex(R"(\(0:\d\d\.\d, 2 layers, without B \(muted or not soloed\)\)\. )")))
      << a.status;
  // The room's slot muted: it serves the band only with its room, and is no
  // layer of the message.
  ASSERT_EQ(a.room_slot, 0u);
  a.solo_or_mute(1, false);
  a.solo_or_mute(0, false);
  ASSERT_EQ(a.heard_layers().layers.size(), 3u);
  ASSERT_TRUE(a.heard_layers().room_only);
  a.render_file();
  finish();
  EXPECT_TRUE(
      std::regex_search(a.status, std::regex(R"(\(0:\d\d\.\d, 2 layers, without A \(muted or not soloed\)\)\. )")))
      << a.status;
}

TEST_F(RenderFile, RefusedAndStopped) {
  auto& a = app();
  a.render_file();
  EXPECT_EQ(a.status, "Open a MIDI file first. Render to audio then writes it as audio with the sound as it is.");
  EXPECT_FALSE(a.rendering);
  load("Long.mid", 400);
  a.solo_or_mute(0, false);
  a.render_file();
  EXPECT_EQ(a.status, "Nothing is heard: every layer is muted, so there's nothing to render.");
  EXPECT_FALSE(a.rendering);
  a.solo_or_mute(0, false);

  a.render_file();
  a.render_file();
  EXPECT_EQ(a.status, "Stopping the render.");
  finish();
  EXPECT_EQ(a.status, "The render was stopped. Nothing was written.");
  EXPECT_FALSE(fs::exists(dir_ / "rec")) << "nothing written";
  EXPECT_FALSE(a.dialog);
}

// The loaded file replaced since by a FIFO or by a file past the input
// bound: the job fails at once with the reason, and writes nothing.
TEST_F(RenderFile, UnreadableSongFails) {
  const struct {
    const char* name;
    bool fifo;
    const char* status;
  } rows[] = {
      {"Piped.mid", true, "The render failed: it is not a regular file."},
      {"Huge.mid", false, "The render failed: it is larger than 64 MiB."},
  };
  for (const auto& row : rows) {
    load(row.name);
    const fs::path path = dir_ / row.name;
    fs::remove(path);
    if (row.fifo)
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    else {
      write_all(path, song(4));
      fs::resize_file(path, (std::uintmax_t{64} << 20) + 1);
    }
    app().render_file();
    finish();
    EXPECT_EQ(app().status, row.status);
    EXPECT_FALSE(fs::exists(dir_ / "rec")) << "nothing written";
    EXPECT_FALSE(app().dialog);
  }
}

// The part render (no band level) and the render to file at engine level
// are one pipeline: on a song that falls silent well before 8 s past its
// end (no fade), the FLAC's 24-bit samples, read back by ffmpeg as f32, are
// the WAV's within 2^-23 over the WAV's length.
TEST_F(RenderFile, SameSamplesAsThePartRender) {
  load("Both.mid", 6);
  auto& a = app();
  a.render_file();
  finish();
  const fs::path flac = recorded("Both_Smooth_Tenor_001.flac");
  ASSERT_TRUE(fs::exists(flac)) << a.status;
  EXPECT_EQ(a.status.find("faded"), std::string::npos) << a.status;

  orvane::osc::RenderAsk ask;
  ask.midi = (dir_ / "Both.mid").string();
  ask.wav = dir_ / "part.wav";
  const auto part = orvane::live::render_part({ask, a.heard_layers(), a.player.rate(), a.touch, a.build_options});
  ASSERT_TRUE(part) << part.error();

  const fs::path raw = dir_ / "file.f32";
  const auto decoded = run_child({"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-i", flac.string(), "-f",
                                  "f32le", "-acodec", "pcm_f32le", raw.string()},
                                 orvane::test::environment_without({}));
  ASSERT_EQ(decoded.code, 0) << decoded.out;
  const auto compared =
      run_child({"/usr/bin/python3", "-c",
                 "import sys, numpy as np\n"
                 "b = open(sys.argv[1], 'rb').read()\n"
                 "at = 12\n"
                 "while b[at:at+4] != b'data': at += 8 + int.from_bytes(b[at+4:at+8], 'little')\n"
                 "size = int.from_bytes(b[at+4:at+8], 'little')\n"
                 "w = np.frombuffer(b[at+8:at+8+size], dtype='<f4').astype(np.float64)\n"
                 "f = np.fromfile(sys.argv[2], dtype='<f4').astype(np.float64)\n"
                 "n = len(w)\n"
                 "print(n, len(f), float(np.abs(w - f[:n]).max()) if len(f) >= n else -1, float(np.abs(w).max()))",
                 ask.wav.string(), raw.string()},
                orvane::test::environment_without({}));
  ASSERT_EQ(compared.code, 0) << compared.out;
  std::istringstream read(compared.out);
  std::size_t wav_samples = 0, flac_samples = 0;
  double most = 0.0, peak = 0.0;
  read >> wav_samples >> flac_samples >> most >> peak;
  EXPECT_GT(peak, 0.01) << "the part sounds";
  EXPECT_GE(flac_samples, wav_samples);
  EXPECT_GE(most, 0.0) << compared.out;
  EXPECT_LE(most, std::ldexp(1.0, -23)) << compared.out;
}

}  // namespace
