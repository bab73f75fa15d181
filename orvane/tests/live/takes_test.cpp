// Saving an audio take: the two files, their names, the trim, the fade and
// the message, read back by flac, metaflac and python3's mido.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>

#include "child_process.hpp"
#include "live/takes.hpp"
#include "temp_folder.hpp"

namespace {

using orvane::live::AudioTake;
using orvane_core::EventKind;

constexpr double kRate = 48000.0;

orvane::test::ChildRun run(std::vector<std::string> argv) {
  return orvane::test::run_child(std::move(argv), orvane::test::environment_without({}));
}

// A take of `seconds` of a 440 Hz tone (silent for its last half second
// unless `sounding`), with a note-on for each of `notes`.
AudioTake tone(double seconds, std::size_t notes, bool sounding) {
  AudioTake take;
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  // Chunks hold up to 128 frames of interleaved left and right, so 256 floats. Half a second is
  // 24000 frames, which gives 187 full chunks and a last one of 64 frames.
  for (std::size_t at = 0; at < frames; at += 128) {
    std::vector<float> chunk;
    for (std::size_t i = at; i < std::min(at + 128, frames); ++i) {
      // Adding on the left avoids an unsigned wrap when the take is shorter than half a second. A
      // take of exactly 0.5 s that is not sounding is silent throughout, since 0 + 24000 >= 24000
      // already holds at frame 0.
      const bool quiet = !sounding && i + static_cast<std::size_t>(kRate / 2) >= frames;
      const float v = quiet ? 0.0f : 0.25f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * double(i) / kRate));
      chunk.push_back(v);
      chunk.push_back(-v);
    }
    take.chunks.push_back(std::move(chunk));
  }
  for (std::size_t n = 0; n < notes; ++n) {
    // Presses are 4800 frames apart, 0.1 s at 48 kHz, and each is released 2400 frames later,
    // before the next press, so the events are in time order.
    take.events.push_back({4800 * n, 0, EventKind::note_on(static_cast<std::uint8_t>(60 + n), 100)});
    take.events.push_back({4800 * n + 2400, 0, EventKind::note_off(static_cast<std::uint8_t>(60 + n))});
  }
  return take;
}

class SaveTake : public orvane::test::TempFolderTest {
 protected:
  // Nothing here creates "made" or "recordings", so a save has to make both levels itself.
  SaveTake() : TempFolderTest("orvane_save_take_") {}
  std::filesystem::path folder() const { return dir_ / "made" / "recordings"; }
  // The saved FLAC's name, from the message.
  static std::string named(const std::string& message) {
    const std::string lead = "Recorded ";
    // Needs a success message. Without the closing phrase, find gives npos and the result runs on
    // to the end of the text.
    return message.substr(lead.size(), message.find(" and its MIDI file") - lead.size());
  }
};

TEST_F(SaveTake, TwoFilesReadBackByFlacMetaflacAndMido) {
  const auto saved = orvane::live::save_take(tone(2.0, 3, false), 0, kRate, folder(),
                                             orvane_core::loudness::FileLevel::engine_level());
  ASSERT_TRUE(saved) << saved.error();
  const std::regex form(
      R"(Recorded (\d{4}-\d\d-\d\d_\d{6}_3_notes\.flac) and its MIDI file in the recordings folder \(0:02\.0, 3 notes\)\. .+ LUFS, true peak .+ dB, at its own level\.)");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(*saved, m, form)) << *saved;
  const auto flac = folder() / m[1].str();
  EXPECT_EQ(run({"/usr/bin/flac", "-t", "-s", flac.string()}).code, 0);
  EXPECT_EQ(run({"/usr/bin/metaflac", "--show-bps", flac.string()}).out, "24\n");
  EXPECT_EQ(run({"/usr/bin/metaflac", "--show-sample-rate", flac.string()}).out, "48000\n");
  // 2.0 s at 48000 is 96000 frames: the silent last half second stays in the file when nothing is
  // trimmed.
  EXPECT_EQ(run({"/usr/bin/metaflac", "--show-total-samples", flac.string()}).out, "96000\n");
  auto mid = flac;
  mid.replace_extension("mid");
  // mido gives each message's time as seconds since the one before, hence the running sum. A
  // note-on with velocity 0 means a release, so it is filtered out.
  const auto notes = run({"/usr/bin/python3", "-c",
                          "import sys,mido\nt=0.0\nfor m in mido.MidiFile(sys.argv[1]):\n  t+=m.time\n"
                          "  if m.type=='note_on' and m.velocity>0: print(m.note, round(t,3))",
                          mid.string()});
  EXPECT_EQ(notes.out, "60 0.0\n61 0.1\n62 0.2\n");
}

TEST_F(SaveTake, NamesTakenByEitherFileGetTheNextNumber) {
  const auto level = orvane_core::loudness::FileLevel::engine_level();
  // Two takes in one second with one note each; a clock that turns the
  // second between them is tried again.
  std::string first, second;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Names left by an earlier attempt could push the first save to a numbered name, so each
    // attempt starts with no folder.
    std::filesystem::remove_all(folder());
    const auto a = orvane::live::save_take(tone(0.5, 1, false), 0, kRate, folder(), level);
    const auto b = orvane::live::save_take(tone(0.5, 1, false), 0, kRate, folder(), level);
    ASSERT_TRUE(a && b);
    first = named(*a);
    second = named(*b);
    // The first 17 characters are the date and time to the second, 10 + 1 + 6 as in
    // dddd-dd-dd_dddddd.
    if (second.substr(0, 17) == first.substr(0, 17)) break;
  }
  EXPECT_TRUE(first.ends_with("_1_notes.flac")) << first;
  // Dropping 5 characters removes ".flac", so the number lands after "_1_notes" and before the
  // extension.
  EXPECT_EQ(second, first.substr(0, first.size() - 5) + "_2.flac");
  EXPECT_NE(orvane::live::save_take(tone(0.5, 1, false), 0, kRate, folder(), level)->find(" (0:00.5, 1 note). "),
            std::string::npos);

  // A lone MIDI file takes the name too.
  std::filesystem::create_directories(dir_ / "lone");
  // The temporary stream closes at the end of this statement, so x.mid exists before unused looks
  // for it.
  std::ofstream(dir_ / "lone" / "x.mid") << "MThd";
  EXPECT_FALSE(orvane::live::unused(dir_ / "lone" / "x.flac"));
  EXPECT_TRUE(orvane::live::unused(dir_ / "lone" / "y.flac"));
}

TEST_F(SaveTake, TrimmedAwayItIsEmptyCutWhileSoundingItFades) {
  const auto level = orvane_core::loudness::FileLevel::engine_level();
  // The trim is 5 frames longer than the 48000-frame take, so no audio remains, yet both notes
  // still count in the message.
  const auto empty = orvane::live::save_take(tone(1.0, 2, true), 48000 + 5, kRate, folder(), level);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_NE(empty->find("(0:00.0, 2 notes)"), std::string::npos) << *empty;
  const auto flac = folder() / named(*empty);
  EXPECT_EQ(run({"/usr/bin/flac", "-t", "-s", flac.string()}).code, 0);
  EXPECT_EQ(run({"/usr/bin/metaflac", "--show-total-samples", flac.string()}).out, "0\n");

  // This tone sounds up to its last frame, so the message reports a fade; the next take ends in
  // half a second of silence and reports none.
  const auto faded = orvane::live::save_take(tone(5.0, 1, true), 0, kRate, folder(), level);
  ASSERT_TRUE(faded);
  EXPECT_NE(faded->find("(0:05.0, 1 note, faded out). "), std::string::npos) << *faded;
  const auto ended = orvane::live::save_take(tone(5.0, 1, false), 0, kRate, folder(), level);
  EXPECT_NE(ended->find("(0:05.0, 1 note). "), std::string::npos) << *ended;
}

TEST_F(SaveTake, AFolderThatCannotBeMadeIsTheError) {
  // A regular file stands where a parent folder is needed, which fails whatever the user's
  // permissions, even for root.
  std::ofstream(dir_ / "plain") << "x";
  const auto saved = orvane::live::save_take(tone(0.5, 1, false), 0, kRate, dir_ / "plain" / "recordings",
                                             orvane_core::loudness::FileLevel::engine_level());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "the recordings folder could not be made: Not a directory (os error 20)");
}

}  // namespace
