/*
 * Checks the FLAC writer from the sample conversion up to the finished file. The FlacSamples cases
 * pin the float-to-integer step to literal values, then hold its AVX2 form to the scalar one. The
 * FlacFiles cases write takes into a temporary folder, have the flac and metaflac programs read
 * them, and compare the decoded integers with the scalar form's. Others look at header bytes,
 * pulled input, and what a failed write leaves in the folder.
 */
#include "files/flac_writer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "base/cpu.hpp"
#include "base/files.hpp"
#include "base/rng.hpp"
#include "child_process.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using orvane::files::write_flac;
using orvane::files::detail::flac_samples_with;
using orvane_core::read_file;
using orvane_core::render::Rendered;

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

Rendered take_of(std::vector<float> left, std::vector<float> right, std::uint32_t rate = 48000) {
  Rendered t;
  t.left = std::move(left);
  t.right = std::move(right);
  t.rate = rate;
  return t;
}

// A take that gives the encoder something to do: two tones that move apart,
// a little noise, and the values that must be limited or zeroed.
Rendered music(std::size_t frames, std::uint32_t rate = 48000) {
  orvane_core::SplitMix64 rng(2024);
  std::vector<float> l(frames), r(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double noise = (rng.uniform() - 0.5) * 0.01;
    l[i] = static_cast<float>(0.6 * std::sin(2 * M_PI * 220.0 * t) + noise);
    // The phase (221 + t) * t gives a pitch of 221 + 2t Hz, so after one second the right tone is
    // at 223 Hz while the left stays at 220.
    r[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * (221.0 + t) * t) - noise);
  }
  const float odd[] = {1.5f, -7.0f, kNaN, kInf, -kInf, -1.0f, 1.0f};
  // The odd values start at the middle of the left channel: 100 frames put them at 50 to 56. The
  // bound drops those past the end, so an empty take works too.
  for (std::size_t k = 0; k < std::size(odd) && frames / 2 + k < frames; ++k) l[frames / 2 + k] = odd[k];
  return take_of(std::move(l), std::move(r), rate);
}

// The reference for decoded files: the scalar form's integers, left and right in turn, as flac
// orders its raw output. Only the shorter channel's length counts.
std::vector<std::int32_t> expected_integers(const Rendered& t, std::uint32_t bits) {
  const std::size_t n = std::min(t.left.size(), t.right.size());
  std::vector<std::int32_t> out(2 * n);
  flac_samples_with(t.left.data(), t.right.data(), n, bits, false, out);
  return out;
}

// The helpers need flac and metaflac at their /usr/bin paths. frame_count and decoded leave a work
// file in dir_, so a case that compares names() must not call them first.
class FlacFiles : public orvane::test::TempFolderTest {
 protected:
  FlacFiles() : TempFolderTest("orvane_flac_") {}

  orvane::test::ChildRun tool(std::vector<std::string> argv) {
    return orvane::test::run_child(std::move(argv), orvane::test::environment_without({}));
  }
  // metaflac --list, and one field of it ("total samples") as text.
  std::string listing(const fs::path& p) {
    const auto run = tool({"/usr/bin/metaflac", "--list", p.string()});
    EXPECT_EQ(run.code, 0) << run.out;
    return run.out;
  }
  static std::string field(const std::string& listing, const std::string& name) {
    // The match takes in two spaces before the name and a colon and space after it, hence the 4
    // below: the value of "total samples" starts 13 + 4 = 17 characters on.
    const auto at = listing.find("  " + name + ": ");
    if (at == std::string::npos) return "(none)";
    const auto from = at + name.size() + 4;
    return listing.substr(from, listing.find('\n', from) - from);
  }
  // `flac -t`: every frame, CRC and the MD5 signature checked. Its only
  // allowed remark is the one on an unknown sample count (0 means unknown).
  bool passes_flac_test(const fs::path& p, bool count_unknown = false) {
    const auto run = tool({"/usr/bin/flac", "-t", "-s", p.string()});
    const std::string remark = p.filename().string() +
                               ": WARNING, cannot check total number of samples since it was unset in the STREAMINFO\n";
    // With -s flac prints nothing on success, so other text fails the case even when the exit code
    // is 0.
    EXPECT_EQ(run.out, count_unknown ? remark : "");
    return run.code == 0;
  }
  // The frames of the file as `flac -a` analyses them.
  std::size_t frame_count(const fs::path& p) {
    const auto ana = dir_ / "analysis.ana";
    const auto run = tool({"/usr/bin/flac", "-a", "-s", "-f", "-o", ana.string(), p.string()});
    EXPECT_EQ(run.code, 0) << run.out;
    const std::string text = read_file(ana).value_or("");
    // The first frame= has no newline before it and is counted apart. The others need one, which
    // leaves out a frame= inside a line, as in subframe=.
    std::size_t frames = text.starts_with("frame=") ? 1 : 0;
    for (std::size_t at = 0; (at = text.find("\nframe=", at)) != std::string::npos; ++at) ++frames;
    return frames;
  }
  // The samples `flac -d` gives back, as signed integers.
  std::vector<std::int32_t> decoded(const fs::path& p, std::uint32_t bits) {
    const auto raw = dir_ / "decoded.raw";
    const auto run = tool({"/usr/bin/flac", "-d", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                           "-o", raw.string(), p.string()});
    EXPECT_EQ(run.code, 0) << run.out;
    const std::string b = read_file(raw).value_or("");
    const std::size_t width = bits / 8;
    std::vector<std::int32_t> out(b.size() / width);
    for (std::size_t i = 0; i < out.size(); ++i) {
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < width; ++k)
        v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[i * width + k])) << (8 * k);
      // Moves the sample's sign bit to bit 31 so that the shift back copies it down. At 24 bits
      // the shift is 8: bytes 01 00 80 make 0x800001, then 0x80000100, then -8388607.
      const unsigned shift = 32 - static_cast<unsigned>(8 * width);
      out[i] = static_cast<std::int32_t>(v << shift) >> shift;
    }
    return out;
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

// The scale is 2^(bits-1) - 1 on both sides, so -1.0 becomes -8388607, not the lowest 24-bit
// value, -8388608. Values past 1 are cut to the limit, and NaN of either sign becomes 0.
TEST(FlacSamples, LimitsScalesAndRoundsAsTheFileHoldsThem) {
  struct Case {
    float in;
    std::uint32_t bits;
    std::int32_t out;
  };
  const Case cases[] = {
      {1.5f, 24, 8388607},
      {-7.0f, 24, -8388607},
      {-1.0f, 24, -8388607},
      {1.0f, 24, 8388607},
      {kNaN, 24, 0},
      {-kNaN, 24, 0},
      {kInf, 24, 8388607},
      {-kInf, 24, -8388607},
      {0.0f, 24, 0},
      {-0.0f, 24, 0},
      {1e-30f, 24, 0},
      {0.25f, 24, 2097152},
      // 0.5 * 8388607 = 4194303.5 exactly in f32: the half goes away from zero.
      {0.5f, 24, 4194304},
      {-0.5f, 24, -4194304},
      // Just under that half it goes down.
      {std::nextafter(0.5f, 0.0f), 24, 4194303},
      {0.5f, 16, 16384},
      {-0.5f, 16, -16384},
      {1.5f, 16, 32767},
      {-1.5f, 16, -32767},
      {kNaN, 16, 0},
      {-1.0f, 16, -32767},
  };
  for (const bool avx2 : {false, true}) {
    if (avx2 && !orvane_core::has_avx2()) continue;
    for (const auto& c : cases) {
      // Eight copies on each side, so the AVX2 form meets the value in its
      // four-frame steps and in its tail.
      const std::vector<float> l(9, c.in), r(9, c.in);
      // Nine frames are two steps of four and a tail of one; both channels together give 18
      // integers.
      std::vector<std::int32_t> out(18);
      flac_samples_with(l.data(), r.data(), 9, c.bits, avx2, out);
      for (const auto v : out) ASSERT_EQ(v, c.out) << c.in << " at " << c.bits << " bits, avx2 " << avx2;
    }
  }
}

TEST(FlacSamples, TheAvx2FormGivesTheScalarFormsIntegers) {
  if (!orvane_core::has_avx2()) GTEST_SKIP() << "this processor runs the scalar form only";
  // Random values past both limits, every kind of special value, and the
  // neighbours of exact halves, where a rounding shortcut would slip.
  orvane_core::SplitMix64 rng(7);
  std::vector<float> values;
  for (int i = 0; i < 200000; ++i) values.push_back(static_cast<float>((rng.uniform() - 0.5) * 2.4));
  for (const float v : {kNaN, kInf, -kInf, 0.0f, -0.0f, 1e-40f, -1e-40f, 1.0f, -1.0f, std::nextafter(1.0f, 2.0f),
                        std::nextafter(-1.0f, -2.0f)})
    values.push_back(v);
  for (const std::uint32_t bits : {16u, 24u}) {
    const float scale = static_cast<float>((1 << (bits - 1)) - 1);
    for (int k = 0; k < 3000; ++k) {
      // The remainder less scale lies from -scale to scale - 1, so adding 0.5 gives a half
      // strictly between the limits: at 16 bits a remainder of 0 becomes -32766.5 / 32767. It is
      // made an int before the subtraction so that it can go below zero. The division may round,
      // which the neighbours on either side cover.
      const float half = (static_cast<float>(static_cast<int>(rng.next() % (2 * static_cast<std::uint64_t>(scale))) -
                                             static_cast<int>(scale)) +
                          0.5f) /
                         scale;
      for (const float v : {half, std::nextafter(half, 2.0f), std::nextafter(half, -2.0f)}) values.push_back(v);
    }
  }
  // Reversed, so that the two channels differ at nearly each index and swapped channels would
  // show.
  std::vector<float> other(values.rbegin(), values.rend());
  for (const std::uint32_t bits : {16u, 24u}) {
    // Lengths 1 and 3 stay in the tail, 4 is one full step, and 7 a step with a tail of three. The
    // full list has 200000 + 11 + 2 * 9000 = 218011 values, again with a tail of three.
    for (const std::size_t n :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{4}, std::size_t{7}, values.size()}) {
      std::vector<std::int32_t> scalar(2 * n), avx2(2 * n);
      flac_samples_with(values.data(), other.data(), n, bits, false, scalar);
      flac_samples_with(values.data(), other.data(), n, bits, true, avx2);
      ASSERT_EQ(scalar, avx2) << n << " frames at " << bits << " bits";
    }
  }
}

TEST_F(FlacFiles, OtherProgramsReadBackTheStepsIntegersAndOneStreamInfo) {
  for (const std::uint32_t bits : {24u, 16u}) {
    const auto path = dir_ / ("take" + std::to_string(bits) + ".flac");
    const Rendered take = music(10000);
    ASSERT_TRUE(write_flac(path, take, bits));
    EXPECT_TRUE(passes_flac_test(path));
    const std::string list = listing(path);
    // metaflac numbers each block with a #, so counting that sign counts the blocks.
    EXPECT_EQ(std::count(list.begin(), list.end(), '#'), 1) << list;  // one metadata block
    EXPECT_EQ(field(list, "type"), "0 (STREAMINFO)");
    EXPECT_EQ(field(list, "is last"), "true");
    // 10000 frames make blocks of 4096, 4096 and 1808, yet the minimum stays 4096, as STREAMINFO
    // leaves the last block out of it.
    EXPECT_EQ(field(list, "minimum blocksize"), "4096 samples");
    EXPECT_EQ(field(list, "maximum blocksize"), "4096 samples");
    EXPECT_EQ(field(list, "sample_rate"), "48000 Hz");
    EXPECT_EQ(field(list, "channels"), "2");
    EXPECT_EQ(field(list, "bits-per-sample"), std::to_string(bits));
    EXPECT_EQ(field(list, "total samples"), "10000");
    EXPECT_NE(field(list, "minimum framesize"), "0 bytes");
    EXPECT_EQ(decoded(path, bits), expected_integers(take, bits));
  }
}

TEST_F(FlacFiles, LengthsMakeTheirFrames) {
  // No frames: the marker and STREAMINFO alone, sizes unknown.
  for (const auto& empty : {take_of({}, {}), take_of({0.1f, 0.2f}, {})}) {
    const auto path = dir_ / "empty.flac";
    ASSERT_TRUE(write_flac(path, empty));
    const std::string bytes = read_file(path).value();
    // 4 bytes of marker, 4 of block header and 34 of STREAMINFO.
    ASSERT_EQ(bytes.size(), 42u);
    // 0x80 marks the last block, of type 0, and 0x22 is its length, 34. The explicit size keeps
    // the zero bytes, at which a plain literal would end.
    EXPECT_EQ(bytes.substr(0, 8), std::string("fLaC\x80\x00\x00\x22", 8));
    // 0x1000 is 4096, twice as 16-bit block sizes; then come two 24-bit frame sizes, both 0 for
    // unknown.
    EXPECT_EQ(bytes.substr(8, 10), std::string("\x10\x00\x10\x00\x00\x00\x00\x00\x00\x00", 10));
    EXPECT_TRUE(passes_flac_test(path, true));
    const std::string list = listing(path);
    EXPECT_EQ(field(list, "total samples"), "0");
    EXPECT_EQ(field(list, "minimum framesize"), "0 bytes");
    EXPECT_EQ(field(list, "maximum framesize"), "0 bytes");
  }
  struct Case {
    std::size_t frames, flac_frames;
  };
  // The count is frames / 4096 rounded up: 4097 spills one sample into a second frame, and 10000
  // needs three.
  for (const Case c : {Case{100, 1}, Case{4096, 1}, Case{4097, 2}, Case{10000, 3}}) {
    const auto path = dir_ / "n.flac";
    ASSERT_TRUE(write_flac(path, music(c.frames)));
    EXPECT_EQ(frame_count(path), c.flac_frames) << c.frames;
    const std::string bytes = read_file(path).value();
    EXPECT_EQ(bytes.substr(8, 4), std::string("\x10\x00\x10\x00", 4)) << c.frames;  // both block sizes 4096
  }
  // A longer left channel is cut to the right one's length.
  Rendered uneven = music(5000);
  uneven.right.resize(3000);
  const auto path = dir_ / "uneven.flac";
  // No bit depth is given, so reading back at 24 bits below relies on that being the default.
  ASSERT_TRUE(write_flac(path, uneven));
  EXPECT_EQ(field(listing(path), "total samples"), "3000");
  EXPECT_EQ(decoded(path, 24), expected_integers(uneven, 24));
}

TEST_F(FlacFiles, PulledFramesMakeTheSameFile) {
  // Frames whose count is known only at the end (a take still rendering),
  // handed over in pieces of every size up to a block: the same bytes.
  for (const std::size_t frames :
       {std::size_t{0}, std::size_t{100}, std::size_t{4096}, std::size_t{70000}, std::size_t{200001}})
    for (const std::uint32_t bits : {16u, 24u}) {
      const Rendered take = music(frames);
      ASSERT_TRUE(write_flac(dir_ / "whole.flac", take, bits));
      std::size_t at = 0, piece = 0;
      ASSERT_TRUE(orvane::files::write_flac_pulled(
          dir_ / "pulled.flac", take.rate, bits,
          [&](std::span<float> l, std::span<float> r) -> std::expected<std::size_t, std::string> {
            // Sizes run 377, 754, 1131, 1508, 385 and so on, between 377 and 1876, so the pieces
            // don't line up with the 4096-frame blocks.
            piece = piece % 1500 + 377;
            // No more than the spans hold or the take has left. Once at reaches frames this gives
            // 0, which tells the writer that the take has ended.
            const std::size_t n = std::min({piece, l.size(), frames - at});
            std::copy_n(take.left.begin() + static_cast<std::ptrdiff_t>(at), n, l.begin());
            std::copy_n(take.right.begin() + static_cast<std::ptrdiff_t>(at), n, r.begin());
            at += n;
            return n;
          }));
      EXPECT_EQ(read_file(dir_ / "pulled.flac").value(), read_file(dir_ / "whole.flac").value())
          << frames << " frames, " << bits << " bits";
    }
  // A pull that fails leaves no file.
  EXPECT_EQ(orvane::files::write_flac_pulled(
                dir_ / "failed.flac", 48000, 24,
                [](std::span<float>, std::span<float>) -> std::expected<std::size_t, std::string> {
                  return std::unexpected("the render stopped");
                })
                .error(),
            "the render stopped");
  EXPECT_FALSE(fs::exists(dir_ / "failed.flac"));
}

TEST_F(FlacFiles, RatesAreStoredExactly) {
  for (const std::uint32_t rate : {44100u, 48000u, 96000u}) {
    const auto path = dir_ / "rate.flac";
    ASSERT_TRUE(write_flac(path, music(5000, rate)));
    const std::string b = read_file(path).value();
    // The rate is 20 bits, high bits first, after 8 bytes of marker and block header and 10 of
    // sizes. 48000 is 0x0BB80, so (0x0B << 12) + (0xB8 << 4) = 45056 + 2944. The last shift drops
    // the half of byte 20 that belongs to the next fields.
    const std::uint32_t stored = (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[18])) << 12) |
                                 (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[19])) << 4) |
                                 (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[20])) >> 4);
    EXPECT_EQ(stored, rate);
    EXPECT_EQ(field(listing(path), "sample_rate"), std::to_string(rate) + " Hz");
    EXPECT_TRUE(passes_flac_test(path));
  }
}

TEST_F(FlacFiles, FailuresLeaveNothingBehind) {
  // A missing folder: the system's words, and no folder made.
  auto r = write_flac(dir_ / "recordings" / "take.flac", music(100));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory (os error 2)");
  // The whole folder is listed, so a partial file under another name would fail this too.
  EXPECT_TRUE(names().empty());
  // A rate the encoder refuses.
  r = write_flac(dir_ / "take.flac", music(100, 0));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "FLAC encoding failed: invalid sample rate");
  EXPECT_TRUE(names().empty());
  // An existing file is replaced.
  std::ofstream(dir_ / "take.flac") << "old";
  ASSERT_TRUE(write_flac(dir_ / "take.flac", music(100)));
  EXPECT_TRUE(passes_flac_test(dir_ / "take.flac"));
  EXPECT_EQ(names(), std::vector<std::string>{"take.flac"});
}

// The child of the case below: files may not grow past 20,000 bytes.
TEST(FlacFilesChild, DISABLED_WriteCutOff) {
  // The parent case must set this variable: without it getenv gives null, from which no path can
  // be made.
  const fs::path target = std::getenv("ORVANE_TEST_TARGET");
  orvane::test::limit_file_size(20000);
  // One second is 48000 * 2 * 3 = 288,000 bytes before compression, and the noise keeps it far
  // above the limit, so the write breaks off partway.
  const auto r = write_flac(target, music(48000));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "File too large (os error 27)");
}

TEST_F(FlacFiles, AWriteCutOffMidwayKeepsTheOldFile) {
  const auto target = dir_ / "take.flac";
  ASSERT_TRUE(write_flac(target, music(1000)));
  const std::string old = read_file(target).value();
  const auto run =
      orvane::test::run_case("FlacFilesChild.DISABLED_WriteCutOff", {"ORVANE_TEST_TARGET=" + target.string()});
  // Code 0 means the child's own assertions held, so the write did fail there with the expected
  // error.
  EXPECT_EQ(run.code, 0) << run.out;
  // Unchanged bytes and a single name in the folder mean that the failed write neither touched the
  // target nor left a partial file beside it.
  EXPECT_EQ(read_file(target).value(), old);
  EXPECT_EQ(names(), std::vector<std::string>{"take.flac"});
}

}  // namespace
