// `render --legacy` end to end through the real program: the older
// whole-song renderer's files as flac reads them, the same bytes for any
// number of workers and with the scalar loops (cmp), its report's counts, no
// load report, and songs too long to hold refused before anything is made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/legacy_hook.hpp"
#include "console/run_render.hpp"
#include "console/sound_of.hpp"
#include "frame/midi.hpp"
#include "piano/legacy/whole_song.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using orvane::test::cantiva;
using orvane::test::json_file;
using orvane::test::Ran;
using orvane::test::shell;
using orvane_core::EventKind;
using orvane_core::midi::Event;

namespace {

// Four notes over four octaves under the sustain pedal, one of them in the
// top keys that have no dampers, struck while the sostenuto holds two others.
std::vector<Event> phrase() {
  return {
      {0.0, 0, EventKind::sustain(127)},     {0.0, 0, EventKind::note_on(43, 90)}, {0.1, 0, EventKind::note_on(60, 80)},
      {0.2, 1, EventKind::note_on(64, 100)}, {0.3, 0, EventKind::sostenuto(127)},  {0.35, 0, EventKind::sustain(0)},
      {0.4, 0, EventKind::note_off(43)},     {0.4, 0, EventKind::note_off(60)},    {0.5, 1, EventKind::note_off(64)},
      {0.5, 0, EventKind::note_on(96, 110)}, {0.7, 0, EventKind::note_off(96)},    {0.8, 0, EventKind::sostenuto(0)}};
}

class RenderLegacy : public orvane::test::TempFolderTest {
 protected:
  RenderLegacy() : TempFolderTest("cantiva_legacy_") {}

  void song(const std::string& name, const std::vector<Event>& events) {
    std::ofstream(dir_ / name, std::ios::binary) << orvane_core::midi::to_smf(events);
  }
  Ran run(std::vector<std::string> args) {
    args.insert(args.begin(), "render");
    return cantiva(args, dir_);
  }
};

}  // namespace

TEST_F(RenderLegacy, NoEventsGiveAnEmptyFileThatFlacReads) {
  song("empty.mid", {});
  const Ran r = run({"empty.mid", "-o", "e.flac", "--legacy", "--report", "r.json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(shell("flac -t -s e.flac", dir_).code, 0);
  EXPECT_EQ(shell("metaflac --show-total-samples e.flac", dir_).out, "0\n");
  const auto report = json_file(dir_ / "r.json");
  EXPECT_TRUE(report["stats"]["peak_dbfs"].is_null());
  EXPECT_EQ(report["stats"]["notes"], 0);
  EXPECT_EQ(report["stats"]["oscillators"], 0);
}

TEST_F(RenderLegacy, OneWorkerEightAndTheScalarLoopsWriteTheSameBytes) {
  song("phrase.mid", phrase());
  const Ran one = run({"phrase.mid", "-o", "one.flac", "--legacy", "--threads", "1", "--max-tail", "1", "--report",
                       "one.json", "--load-report", "load.json"});
  ASSERT_EQ(one.code, 0) << one.err;
  const Ran eight = run({"phrase.mid", "-o", "eight.flac", "--legacy", "--threads", "8", "--max-tail", "1"});
  ASSERT_EQ(eight.code, 0) << eight.err;
  EXPECT_EQ(shell("cmp one.flac eight.flac", dir_).code, 0);
  // And the scalar twins of the AVX2 loops give the same bytes.
  const Ran scalar = shell("ORVANE_NO_AVX2=1 " + orvane::test::shell_quote(CANTIVA_CLI) +
                               " render phrase.mid -o scalar.flac --legacy --threads 8 --max-tail 1",
                           dir_);
  ASSERT_EQ(scalar.code, 0) << scalar.err;
  EXPECT_EQ(shell("cmp one.flac scalar.flac", dir_).code, 0);
  EXPECT_EQ(shell("flac -t -s one.flac", dir_).code, 0);
  EXPECT_FALSE(fs::exists(dir_ / "load.json")) << "the older renderer writes no load report";

  // The report counts the struck notes and their partials (not the
  // sympathetic rings or the soundboard's modes), as the model builds them
  // for the sound's parameters, seed and quality.
  const auto params = orvane::console::sound_params(orvane::sound::SoundArgs{});
  ASSERT_TRUE(params.has_value());
  const orvane_core::piano::render::Song s(phrase(), *params, {1.0, 1, 48000, orvane_core::QualityLevel::Final});
  std::uint64_t partials = 0;
  for (std::size_t i = 0; i < s.timelines().notes.size(); ++i) partials += s.note(i).spec.partials.size();
  const auto report = json_file(dir_ / "one.json");
  EXPECT_EQ(report["stats"]["notes"], 4);
  EXPECT_EQ(report["stats"]["oscillators"], partials);
  EXPECT_GT(partials, 4u * 24u);
  EXPECT_GE(report["stats"]["duration_seconds"].get<double>(), 0.8);
}

TEST_F(RenderLegacy, ASongDaysLongIsRefusedBeforeAnythingIsMade) {
  song("far.mid", {{0.0, 0, EventKind::note_on(60, 90)}, {3 * 86400.0, 0, EventKind::note_off(60)}});
  // Under a 2 GiB address space: the song lists alone would take terabytes.
  // AddressSanitizer reserves terabytes of shadow for itself at start, so
  // its build shows the refusal without the cap.
#if defined(__SANITIZE_ADDRESS__)
  const std::string cap;
#else
  const std::string cap = "ulimit -v 2097152 && ";
#endif
  const Ran r = shell(cap + orvane::test::shell_quote(CANTIVA_CLI) + " render far.mid -o far.flac --legacy", dir_);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_TRUE(r.err.starts_with("error: the render would last 259215 s")) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "far.flac"));
}

TEST(LegacyMemory, SongsLongerThanTheMachineHoldsAreRefused) {
  struct Case {
    std::uint64_t frames;
    std::uint32_t rate;
    std::uint64_t memory;
    bool refused;
  };
  constexpr std::uint64_t gib = 1ull << 30;
  const Case cases[] = {
      {48000ull * 600, 48000, 16 * gib, false},  // ten minutes: about 1.7 GiB, and 1.4 GiB of notes
      {48000ull * 600, 48000, 3 * gib, true},    // ... which the notes' chunk takes over 3 GiB
      {48000ull * 600, 48000, 4 * gib, false},
      {96000ull * 10800 + 1, 96000, 16 * gib, true},  // three hours at 96 kHz: about 62 GiB
      {96000ull * 10800 + 1, 96000, 70 * gib, false},
      {96000ull * 10800 + 1, 96000, 0, false},  // memory unknown: left to the allocator
      {1000, 48000, 1 * gib, false},            // a short song's notes are as long as the song
  };
  for (const Case& c : cases) {
    const auto why = orvane::console::too_long_to_hold(c.frames, c.rate, c.memory);
    EXPECT_EQ(why.has_value(), c.refused) << c.frames << " frames, " << c.memory << " bytes";
  }
  EXPECT_EQ(*orvane::console::too_long_to_hold(1u << 30, 48000, 4 * gib),
            "the older renderer holds the whole song in memory: 1073741824 frames need about 65.4 GiB, more than this "
            "machine's 4.0 GiB; render it without --legacy");
}
