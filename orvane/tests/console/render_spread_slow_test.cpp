// The render command on 1, 4 and 64 threads, with the AVX2 forms and with
// the scalar ones (ORVANE_NO_AVX2=1): the same file, byte for byte (cmp), for
// a choir of 64 singers and a piano singing the chorale's first six seconds.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/run_render.hpp"
#include "frame/midi.hpp"
#include "temp_folder.hpp"

namespace {

using orvane::test::shell;
using orvane::test::shell_quote;

class RenderSpread : public orvane::test::TempFolderTest {
 protected:
  RenderSpread() : TempFolderTest("cantiva_render_spread_") {}
};

TEST_F(RenderSpread, ThreadsAndFormsWriteOneFile) {
  const auto chorale =
      orvane::test::slurp_file(std::filesystem::path(ORVANE_EXAMPLES) / "../orvane-core/tests/data/midi/chorale.mid");
  const auto song = orvane_core::midi::parse(chorale);
  ASSERT_TRUE(song) << song.error();
  std::vector<orvane_core::midi::Event> opening;
  for (const auto& e : song->events)
    if (e.time < 6.0) opening.push_back(e);
  std::ofstream(dir_ / "song.mid", std::ios::binary) << orvane_core::midi::to_smf(opening);
  // Sixteen singers to each of the chorale's four parts, and a piano.
  std::ofstream(dir_ / "band.json") << R"({"layers": [
    {"base": "default", "slot": "A", "params": {"engine": 1.0, "voice_type": 6.0, "voice_singers": 16.0,
     "voice_language": 1.0, "voice_consonants": 0.6, "reverb_amount": 0.2}},
    {"base": "default", "slot": "B", "params": {"reverb_amount": 0.25}}], "room": "A"})";
  std::vector<std::string> files;
  for (const char* forms : {"", "ORVANE_NO_AVX2=1 "})
    for (const int threads : {1, 4, 64}) {
      const std::string out = std::string(forms[0] != '\0' ? "scalar" : "avx2") + std::to_string(threads) + ".flac";
      const auto r =
          shell(std::string(forms) + shell_quote(CANTIVA_CLI) + " render song.mid --preset-file band.json -o " + out +
                    " --threads " + std::to_string(threads),
                dir_);
      ASSERT_EQ(r.code, 0) << r.err;
      files.push_back(out);
    }
  for (const auto& f : files) {
    const auto same = shell("cmp " + files[0] + " " + f, dir_);
    EXPECT_EQ(same.code, 0) << f << ": " << same.out;
  }
  const auto checked = shell("flac -t -s " + files[0], dir_);
  EXPECT_EQ(checked.code, 0) << checked.err;
}

}  // namespace
