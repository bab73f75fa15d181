#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <type_traits>
#include <vector>

#include "base/files.hpp"
#include "base/partial.hpp"
#include "rooms/body.hpp"

namespace oc = orvane_core;
namespace fs = std::filesystem;

extern char** environ;

// The record's layout is what the hashing and the piano model rely on.
static_assert(sizeof(oc::Partial) == 5 * sizeof(double) && std::is_standard_layout_v<oc::Partial>);

TEST(Fnv1a64, MatchesPublishedValues) {
  EXPECT_EQ(oc::rooms::body::fnv1a64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(oc::rooms::body::fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
  EXPECT_EQ(oc::rooms::body::fnv1a64("foobar"), 0x85944171f73967e8ULL);
}

TEST(ModalIr, OneModeIsADecayingSineUntilItHasFallen100Db) {
  const double rate = 48000.0;
  const oc::Partial m{440.0, 0.7, 40.0, 123.0, 0.9};
  const std::size_t n = 20000;
  const auto y = oc::rooms::body::modal_ir(std::span(&m, 1), n, rate);
  ASSERT_EQ(y.size(), n);
  // -100 dB at k = ln(1e5) rate / decay; the mode ends at the next multiple of 512.
  const double k_end = std::log(1e5) * rate / m.decay;
  const std::size_t last = static_cast<std::size_t>(std::ceil(k_end / 512.0)) * 512;
  for (std::size_t k = 0; k < n; ++k) {
    const double t = double(k) / rate;
    const double want =
        k <= last ? m.amp * std::exp(-m.decay * t) * std::sin(2 * std::numbers::pi * m.freq * t + m.phase) : 0.0;
    ASSERT_NEAR(y[k], want, 1e-12) << k;
  }
  EXPECT_NE(y[last], 0.0);
}

TEST(ModalIr, ChunksSumToTheModesRenderedAlone) {
  // 33 modes: two chunks, 32 and 1.
  auto modes = oc::rooms::body::body_modes(33, 0.5, 0.3, 0.2, 11);
  const std::size_t n = 4096;
  const auto all = oc::rooms::body::modal_ir(modes, n, 44100.0);
  std::vector<double> sum(n, 0.0);
  for (const auto& m : modes) {
    const auto one = oc::rooms::body::modal_ir(std::span(&m, 1), n, 44100.0);
    for (std::size_t k = 0; k < n; ++k) sum[k] += one[k];
  }
  for (std::size_t k = 0; k < n; ++k) ASSERT_NEAR(all[k], sum[k], 1e-12);
  EXPECT_TRUE(oc::rooms::body::modal_ir(modes, 0, 44100.0).empty());
}

// The rendering as written down: each mode alone, one after another, each
// ended after the first multiple of 512 at which it has fallen 100 dB.
std::vector<double> modes_one_by_one(std::span<const oc::Partial> modes, std::size_t n, double rate) {
  std::vector<double> out(n, 0.0);
  for (const auto& m : modes) {
    const double w = 2.0 * std::numbers::pi * m.freq / rate;
    const double fall = std::exp(-m.decay / rate);
    const double zr = fall * std::cos(w), zi = fall * std::sin(w);
    double vr = m.amp * std::cos(m.phase), vi = m.amp * std::sin(m.phase);
    for (std::size_t k = 0; k < n; ++k) {
      out[k] += vi;
      const double nr = vr * zr - vi * zi;
      const double ni = vr * zi + vi * zr;
      vr = nr;
      vi = ni;
      if (k % 512 == 0 && std::sqrt(vr * vr + vi * vi) < m.amp * 1e-5) break;
    }
  }
  return out;
}

TEST(ModalIr, BothKernelFormsGiveTheBitsOfTheModesRenderedOneByOne) {
  // Chunks that fill the kernel's eight lanes and chunks that do not; modes
  // that end early (high and quickly decaying), late and never, a silent one
  // and one of negative zero phase.
  for (std::size_t count : {1, 7, 8, 9, 31, 32, 33, 70}) {
    auto modes = oc::rooms::body::body_modes(count, 0.5, 0.3, 0.2, 100 + count);
    if (count > 8) {
      modes[2].amp = 0.0;
      modes[3].phase = -0.0;
      modes[5].decay = 3000.0;
      modes[6].decay = 0.0;
    }
    const std::size_t n = 9000;
    const auto want = modes_one_by_one(std::span(modes).first(std::min<std::size_t>(count, 32)), n, 48000.0);
    for (const auto* kernels : {&oc::rooms::body::kModalScalar, &oc::rooms::body::kModalAvx2}) {
      const auto got = oc::rooms::body::modal_ir(modes, n, 48000.0, *kernels);
      // The first chunk alone against the reference; the whole against the
      // other form.
      std::vector<double> first(n, 0.0);
      kernels->render_modes(std::span(modes).first(std::min<std::size_t>(count, 32)), first, 48000.0);
      ASSERT_EQ(0, std::memcmp(first.data(), want.data(), n * sizeof(double))) << count;
      const auto other = oc::rooms::body::modal_ir(modes, n, 48000.0, oc::rooms::body::kModalScalar);
      ASSERT_EQ(0, std::memcmp(got.data(), other.data(), n * sizeof(double))) << count;
    }
  }
}

TEST(BodyModes, SpanTheirRangeFromTheDepthAndRepeatWithTheSeed) {
  struct Row {
    double depth, lowest;
  };
  for (const Row r : {Row{1.0, 45.0}, Row{0.0, 105.0}, Row{1.3, 28.0}, Row{5.0, 28.0}}) {
    const auto modes = oc::rooms::body::body_modes(3000, r.depth, 1.0, 0.3, 4);
    double lo = 1e9, hi = 0.0;
    for (const auto& m : modes) {
      lo = std::min(lo, m.freq);
      hi = std::max(hi, m.freq);
      EXPECT_EQ(m.damping, 0.0);
      EXPECT_GT(m.amp, 0.0);
      EXPECT_GE(m.phase, 0.0);
      EXPECT_LT(m.phase, 2 * std::numbers::pi);
    }
    EXPECT_GE(lo, r.lowest);
    EXPECT_LT(lo, r.lowest * 1.01);
    EXPECT_LE(hi, 6000.0);
    EXPECT_GT(hi, 5900.0);
  }
  const auto a = oc::rooms::body::body_modes(50, 0.4, 1.2, 0.3, 99);
  EXPECT_EQ(a, oc::rooms::body::body_modes(50, 0.4, 1.2, 0.3, 99));
  EXPECT_NE(a, oc::rooms::body::body_modes(50, 0.4, 1.2, 0.3, 98));
  // The lowest modes ring for about the ring time, the highest a tenth of it.
  for (const auto& m : a) {
    const double ring = 6.9078 / m.decay;
    EXPECT_GE(ring, 1.2 * 0.1 * 0.7 * 0.999);
    EXPECT_LE(ring, 1.2 * 1.3 * 1.001);
  }
}

TEST(BodyIr, LengthEnergyAndSides) {
  const double rate = 8000.0;
  struct Row {
    double ring, seconds;
  };
  for (const Row r : {Row{0.1, 0.6}, Row{3.0, 6.0}}) {
    const auto ir = oc::rooms::body::body_ir(rate, 40, 0.5, r.ring, 0.2, 3);
    EXPECT_EQ(ir.size(), static_cast<std::size_t>(r.seconds * rate));
    double e = 0.0;
    for (double v : ir) e += v * v;
    EXPECT_NEAR(e, 1.0, 1e-9);
  }
  const auto main_side = oc::rooms::body::body_ir(rate, 40, 0.5, 0.4, 0.2, 3);
  EXPECT_EQ(oc::rooms::body::body_ir_side(rate, 40, 0.5, 0.4, 0.2, 3, 1, 0.0), main_side);
  EXPECT_EQ(oc::rooms::body::body_ir_side(rate, 40, 0.5, 0.4, 0.2, 3, 0, 0.8), main_side);
  const auto other = oc::rooms::body::body_ir_side(rate, 40, 0.5, 0.4, 0.2, 3, 1, 0.8);
  ASSERT_EQ(other.size(), main_side.size());
  EXPECT_NE(other, main_side);
  double e = 0.0;
  for (double v : other) e += v * v;
  EXPECT_NEAR(e, 1.0, 1e-9);
}

// A body response goes through the cache of rendered mode lists: made, it
// leaves its modes' file; read back, the same bits, which are the modes
// rendered afresh and scaled to unit energy.
TEST(BodyIr, KeptInTheModeListCache) {
  const double rate = 8000.0;
  const auto modes = oc::rooms::body::body_modes(40, 0.5, 0.4, 0.2, 31);
  auto want = oc::rooms::body::modal_ir(modes, 6400, rate);  // 2 x 0.4 s
  oc::rooms::body::unit_energy(want);
  const auto path = oc::rooms::body::modal_cache_path(modes, want.size(), rate);
  ASSERT_TRUE(path.has_value());
  fs::remove(*path);
  EXPECT_EQ(oc::rooms::body::body_ir(rate, 40, 0.5, 0.4, 0.2, 31), want);
  EXPECT_TRUE(fs::exists(*path));
  EXPECT_EQ(oc::rooms::body::body_ir(rate, 40, 0.5, 0.4, 0.2, 31), want);  // read back
  const auto other = oc::rooms::body::body_ir_side(rate, 40, 0.5, 0.4, 0.2, 31, 1, 0.8);
  EXPECT_EQ(oc::rooms::body::body_ir_side(rate, 40, 0.5, 0.4, 0.2, 31, 1, 0.8), other);
  EXPECT_NE(other, want);
}

TEST(ModalIrCached, ReadsBackWhatItRenderedAndRebuildsBadFiles) {
  // The test runner points XDG_CACHE_HOME at a folder of the build.
  const auto modes = oc::rooms::body::body_modes(40, 0.6, 0.2, 0.1, 12345);
  const std::size_t n = 3000;
  const double rate = 22050.0;
  const auto path = oc::rooms::body::modal_cache_path(modes, n, rate);
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->parent_path().filename(), "orvane_ir_cache");
  EXPECT_EQ(path->filename().string().size(), 16u + 4u);
  fs::remove(*path);

  const auto rendered = oc::rooms::body::modal_ir(modes, n, rate);
  EXPECT_EQ(oc::rooms::body::modal_ir_cached(modes, n, rate), rendered);
  ASSERT_TRUE(fs::exists(*path));
  EXPECT_EQ(fs::file_size(*path), 8 * n + 8);
  EXPECT_EQ(oc::rooms::body::modal_ir_cached(modes, n, rate), rendered);  // read back
  const std::string good = oc::read_cache_entry(*path, 8 * n + 8).value();

  auto bad_file = [&](const std::string& bytes, const char* what) {
    ASSERT_TRUE(oc::write_atomically(*path, bytes).has_value());
    EXPECT_EQ(oc::rooms::body::modal_ir_cached(modes, n, rate), rendered) << what;
    EXPECT_EQ(oc::read_cache_entry(*path, 8 * n + 8).value(), good) << what;  // made again
  };
  bad_file(good.substr(0, 8 * n), "the samples alone, as older files held them");
  bad_file(good.substr(0, good.size() - 5), "truncated");
  bad_file(std::string(8 * n + 8, '\x3f'), "foreign, of the right size");
  bad_file(std::string(8 * n + 8, '\xff'), "not numbers");
  // One flipped bit of a late sample, and a sample made huge: both still
  // finite numbers that a reader without the checksum would use.
  std::string flipped = good;
  flipped[8 * (n - 10) + 2] = static_cast<char>(flipped[8 * (n - 10) + 2] ^ 0x01);
  bad_file(flipped, "one flipped bit");
  std::string huge = good;
  huge[8 * 1000 + 7] = 0x7e;
  bad_file(huge, "a huge sample");
  std::string trailer = good;
  trailer.back() = static_cast<char>(trailer.back() ^ 0x40);
  bad_file(trailer, "a flipped bit of the checksum");

  // A zero-length request gives nothing, and an empty file.
  const auto empty_path = oc::rooms::body::modal_cache_path(modes, 0, rate);
  fs::remove(*empty_path);
  EXPECT_TRUE(oc::rooms::body::modal_ir_cached(modes, 0, rate).empty());
  EXPECT_TRUE(fs::exists(*empty_path));
  EXPECT_EQ(fs::file_size(*empty_path), 8u);  // the checksum alone
}

// ORVANE_NO_CACHE is read once per process, so the test runs itself again
// with the variable set and checks there that nothing is read or written.
TEST(ModalIrCached, OffWhenNoCacheIsSetEvenEmpty) {
  const auto modes = oc::rooms::body::body_modes(5, 0.6, 0.2, 0.1, 777);
  const auto path = oc::rooms::body::modal_cache_path(modes, 500, 16000.0);
  ASSERT_TRUE(path.has_value());
  if (std::getenv("ORVANE_NO_CACHE") != nullptr) {
    // A file that would pass every check (only its last sample differs) is
    // not read, and nothing new appears.
    const auto rendered = oc::rooms::body::modal_ir(modes, 500, 16000.0);
    auto planted = rendered;
    planted.back() += 0.5;
    std::string bytes(8 * planted.size(), '\0');
    std::memcpy(bytes.data(), planted.data(), bytes.size());  // the machine is little-endian
    // Run first in a fresh cache, this case makes the cache folder itself.
    ASSERT_TRUE(oc::make_dirs(path->parent_path()).has_value());
    ASSERT_TRUE(oc::write_atomically(*path, bytes).has_value());
    EXPECT_EQ(oc::rooms::body::modal_ir_cached(modes, 500, 16000.0), rendered);
    const auto other = oc::rooms::body::modal_cache_path(modes, 501, 16000.0);
    fs::remove(*other);
    oc::rooms::body::modal_ir_cached(modes, 501, 16000.0);
    EXPECT_FALSE(fs::exists(*other));
    return;
  }
  const std::string filter = "--gtest_filter=ModalIrCached.OffWhenNoCacheIsSetEvenEmpty";
  char* const argv[] = {const_cast<char*>("self"), const_cast<char*>(filter.c_str()), nullptr};
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
  env_text.emplace_back("ORVANE_NO_CACHE=");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t child = 0;
  ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
