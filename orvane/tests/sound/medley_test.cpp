// The level medley: the embedded pieces are what the committed generator
// writes, an independent reader (mido) finds every property in them, and the
// choice of pieces, their target and their moving follow the voice type.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include "child_process.hpp"
#include "frame/params.hpp"
#include "sound/level.hpp"
#include "temp_folder.hpp"

namespace oc = orvane_core;
namespace level = orvane::sound::level;
namespace fs = std::filesystem;

namespace {

// The source tree, from the test data folder orvane/tests/data.
const fs::path kSource = fs::path(ORVANE_TEST_DATA).parent_path().parent_path().parent_path();

// Drops the spaces, so the piece "solo 1" becomes "solo1.mid". Both Medley tests depend on this
// name matching the files the generator writes and the files in orvane/data/medley.
std::string file_name(const level::Piece& piece) {
  std::string name(piece.name);
  name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
  return name + ".mid";
}

// Opened as binary so that the MIDI bytes compare unchanged. A file that cannot be opened gives an
// empty string, not an error, so a missing file shows up as a mismatch in the caller's comparison.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

oc::Params voice(double voice_type) {
  oc::Params p;
  // Written directly: some cases lie outside the registry's range.
  p.values[*oc::Params::index("voice_type")] = voice_type;
  return p;
}

std::vector<int> note_numbers(const oc::midi::Performance& piece) {
  std::vector<int> out;
  for (const auto& e : piece.events) out.push_back(e.kind.note());
  return out;
}

}  // namespace

class Medley : public orvane::test::TempFolderTest {
 protected:
  Medley() : TempFolderTest("medley_") {}
};

TEST_F(Medley, EmbeddedPiecesAreWhatTheGeneratorWrites) {
  const auto run = orvane::test::run_child(
      {"/usr/bin/python3", (kSource / "tools" / "make_medley" / "make_medley.py").string(), dir_.string()}, {});
  // Stops here when the generator fails, with its output as the message; the byte comparisons
  // below need the files it writes into dir_.
  ASSERT_EQ(run.code, 0) << run.out;
  ASSERT_EQ(level::all_pieces().size(), 9u);
  for (const auto& piece : level::all_pieces()) {
    // Compares the embedded bytes with two sources: the files just generated, then the committed
    // data files. A change to the generator, the data or the embedding alone breaks one of the
    // two.
    EXPECT_EQ(read(dir_ / file_name(piece)), piece.bytes) << piece.name;
    EXPECT_EQ(read(kSource / "orvane" / "data" / "medley" / file_name(piece)), piece.bytes) << piece.name;
  }
}

TEST_F(Medley, MidoFindsEveryPropertyInTheEmbeddedPieces) {
  // Each stream is a temporary that closes at the end of its statement, so the files are complete
  // before the child process reads them.
  for (const auto& piece : level::all_pieces()) std::ofstream(dir_ / file_name(piece), std::ios::binary) << piece.bytes;
  const auto run = orvane::test::run_child(
      {"/usr/bin/python3", (kSource / "orvane" / "tests" / "sound" / "medley_check.py").string(), dir_.string()}, {});
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.out, "");
}

TEST(MedleyChoice, FollowsTheVoiceType) {
  struct Case {
    double voice_type;
    bool choir;
    int target;
  };
  // The type is rounded and then held to 0 to 8: 5.4 counts as 5 (target 70), 5.5 as 6 (the first
  // choir type, target 60), 9 and 1e300 as 8. Negative values and NaN end at type 0, target 49.
  for (const Case& c :
       {Case{0, false, 49}, Case{1, false, 53}, Case{2, false, 57}, Case{3, false, 62}, Case{4, false, 66},
        Case{5, false, 70}, Case{6, true, 60}, Case{7, true, 67}, Case{8, true, 54}, Case{5.4, false, 70},
        Case{5.5, true, 60}, Case{9, true, 54}, Case{1e300, true, 54}, Case{-1, false, 49}, Case{-0.5, false, 49},
        Case{std::numeric_limits<double>::quiet_NaN(), false, 49}}) {
    const auto m = level::medley_for(voice(c.voice_type));
    EXPECT_EQ(m.choir, c.choir) << c.voice_type;
    EXPECT_EQ(m.target, c.target) << c.voice_type;
    ASSERT_EQ(m.pieces.size(), c.choir ? 4u : 5u) << c.voice_type;
    EXPECT_EQ(m.pieces.front().name, c.choir ? "choir 1" : "solo 1");
  }
  // The registry's default is the tenor.
  EXPECT_EQ(level::medley_for(oc::Params()).target, 57);
}

TEST(MedleyChoice, PiecesMoveByTargetMinusTheirMedian) {
  const auto solo = level::medley_for(voice(2)).pieces;
  struct Case {
    std::size_t piece;
    int target, shift;
  };
  // The shifts give away the medians: piece 0 moves by -15 for target 57 and by 0 for 72, so its
  // median is 72. In the same way piece 2 has 57 + 21 = 78 and piece 1 has 77.
  for (const Case& c : {Case{0, 57, -15}, Case{2, 57, -21}, Case{0, 72, 0}, Case{1, 57, -20}}) {
    const auto as_written = oc::midi::parse(solo[c.piece].bytes);
    ASSERT_TRUE(as_written);
    const auto moved = level::prepared(solo[c.piece].bytes, c.target);
    ASSERT_EQ(moved.events.size(), as_written->events.size());
    for (std::size_t i = 0; i < moved.events.size(); ++i) {
      const auto& a = as_written->events[i];
      const auto& b = moved.events[i];
      EXPECT_EQ(int{b.kind.note()} - int{a.kind.note()}, c.shift) << solo[c.piece].name << " event " << i;
      EXPECT_EQ(b.kind.kind_byte(), a.kind.kind_byte());
      EXPECT_EQ(b.kind.velocity(), a.kind.velocity());
      EXPECT_EQ(b.time, a.time);
      EXPECT_EQ(b.channel, a.channel);
    }
  }
  // Moved past either end, notes hold there.
  for (int target : {-200, 300}) {
    const auto moved = level::prepared(solo[3].bytes, target);
    // A median lies within 0 to 127, so target 300 shifts by at least 173 and takes even note 0
    // past 127, while -200 shifts by at least 200 downwards. Hence a single value is expected for
    // the whole piece.
    for (int n : note_numbers(moved)) EXPECT_EQ(n, target < 0 ? 0 : 127);
  }
}

TEST(MedleyChoice, DryTakesOffTheReverbAndTheSpaceLevel) {
  oc::Params wet;
  ASSERT_TRUE(wet.set("reverb_amount", 0.4));
  ASSERT_TRUE(wet.set("space_level", -3));
  ASSERT_TRUE(wet.set("gain", -5));
  const oc::Params before = wet;
  const oc::Params d = level::dry(wet);
  EXPECT_EQ(wet, before);
  EXPECT_EQ(d.get("reverb_amount"), 0.0);
  EXPECT_EQ(d.get("space_level"), 0.0);
  // Built from the untouched copy and compared as a whole, so a change to any other setting fails
  // too; the gain of -5 must survive.
  oc::Params want = before;
  ASSERT_TRUE(want.set("reverb_amount", 0));
  ASSERT_TRUE(want.set("space_level", 0));
  EXPECT_EQ(d, want);
}
