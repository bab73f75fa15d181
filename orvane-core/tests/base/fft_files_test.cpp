/*
 * Checks the real FFT numerically, then the file helpers and the cache folder lookup against the
 * real file system and environment. The FFT cases compare the forward transform with a slow direct
 * sum, and send its bins back through the inverse to recover the input. The file cases share a
 * fixture that gives each one a fresh folder, in which they plant old files, links or leftovers
 * before writing and then look at what remains. One of them forks children to have both an ended
 * and a running process id at hand.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "base/aligned.hpp"
#include "base/fft.hpp"
#include "base/files.hpp"
#include "base/rng.hpp"

namespace oc = orvane_core;

namespace {
// Direct DFT in long double: the independent reference.
template <class T>
std::vector<std::complex<long double>> dft(const std::vector<T>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<long double>> out(n / 2 + 1);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    std::complex<long double> sum = 0;
    for (std::size_t t = 0; t < n; ++t) {
      // Taking k * t modulo n keeps the angle within one turn without changing the result, so
      // large products lose no precision in cos and sin. For n = 8, k = 3, t = 5 the product 15
      // becomes 7.
      const long double a = -2.0L * std::numbers::pi_v<long double> * static_cast<long double>(k * t % n) / n;
      sum += static_cast<long double>(x[t]) * std::complex<long double>(std::cos(a), std::sin(a));
    }
    out[k] = sum;
  }
  return out;
}

template <class T>
void check_against_dft(std::size_t n, double tol) {
  // Seeding with the size makes the input the same on every run, so a failure can be repeated.
  oc::SplitMix64 rng(n);
  std::vector<T> x(n);
  for (auto& v : x) v = static_cast<T>(rng.uniform() * 2 - 1);
  // The transform gets a copy, and x stays as the reference for both the direct sum and the round
  // trip.
  oc::AlignedVec<T> time(x.begin(), x.end());
  oc::AlignedVec<std::complex<T>> bins(n / 2 + 1);
  const auto& fft = oc::RealFft<T>::of_size(n);
  fft.forward(time, bins);
  const auto ref = dft(x);
  for (std::size_t k = 0; k <= n / 2; ++k) {
    ASSERT_NEAR(static_cast<double>(bins[k].real()), static_cast<double>(ref[k].real()), tol) << n << " bin " << k;
    ASSERT_NEAR(static_cast<double>(bins[k].imag()), static_cast<double>(ref[k].imag()), tol) << n << " bin " << k;
  }
  EXPECT_EQ(std::vector<T>(time.begin(), time.end()), x);  // forward leaves its input alone
  oc::AlignedVec<T> back(n);
  fft.inverse(bins, back);
  // A round trip scales by n: with n = 8 a sample of 0.5 comes back as 4.0, hence the division.
  for (std::size_t t = 0; t < n; ++t) ASSERT_NEAR(back[t] / static_cast<T>(n), x[t], tol);  // unnormalised
}
}  // namespace

TEST(RealFft, MatchesADirectTransformBothWaysInBothPrecisions) {
  // Size 2 has nothing but the two edge bins, and 96 is not a power of two.
  for (std::size_t n : {2u, 8u, 96u, 1024u}) {
    // The float tolerance grows with the square root of the size: 2e-4 * 32 = 6.4e-3 at 1024.
    check_against_dft<float>(n, 2e-4 * std::sqrt(static_cast<double>(n)));
    check_against_dft<double>(n, 1e-10);
  }
}

TEST(RealFft, InverseIgnoresImaginaryPartsOfTheEdgeBins) {
  const auto& fft = oc::RealFft64::of_size(16);
  // Sixteen real samples have 16 / 2 + 1 = 9 bins; bins 0 and 8 are the edges, whose values are
  // real for any real signal.
  oc::AlignedVec<std::complex<double>> bins(9, {0, 0});
  bins[0] = {16, 5};
  bins[8] = {0, 7};
  oc::AlignedVec<double> out(16);
  fft.inverse(bins, out);
  for (double v : out) EXPECT_NEAR(v, 16.0, 1e-12);  // unnormalised: DC 16 gives 16 everywhere
}

TEST(RealFftDeath, MisalignedOrOddIsAnInternalError) {
  EXPECT_DEATH(oc::RealFft32::of_size(7), "even");
  const auto& fft = oc::RealFft32::of_size(8);
  // Nine floats leave exactly eight after the first is skipped, so the length suits the plan and
  // only the start, four bytes further on, is wrong.
  oc::AlignedVec<float> x(9);
  oc::AlignedVec<std::complex<float>> b(5);
  EXPECT_DEATH(fft.forward(std::span<const float>(x).subspan(1), b), "aligned");
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders; the
    // removal below clears what an earlier process with the same id may have left.
    dir_ = std::filesystem::temp_directory_path() / ("orvane_files_" + std::to_string(getpid()));
    std::filesystem::remove_all(dir_);
    ASSERT_TRUE(oc::make_dirs(dir_ / "a" / "b"));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(FilesTest, WriteAtomicallyReplacesWholeAndLeavesNoTemporaryFile) {
  const auto path = dir_ / "a" / "b" / "file.bin";
  std::string big(1 << 20, 'x');
  // A NUL inside the data shows that the length, not a terminator, decides how much is written and
  // read.
  big[12345] = '\0';
  ASSERT_TRUE(oc::write_atomically(path, "old"));
  ASSERT_TRUE(oc::write_atomically(path, big));
  EXPECT_EQ(oc::read_file(path).value(), big);
  EXPECT_FALSE(std::filesystem::exists(oc::part_name(path)));
  EXPECT_EQ(oc::part_name(path).filename().string(), "file.bin." + std::to_string(getpid()) + ".part");
}

TEST_F(FilesTest, AStaleTemporaryNameIsReplacedNeverFollowed) {
  // A link planted under the temporary name must not carry the bytes to the
  // file it points at.
  const auto path = dir_ / "target.bin";
  const auto victim = dir_ / "victim.txt";
  ASSERT_TRUE(oc::write_atomically(victim, "untouched"));
  std::filesystem::create_symlink(victim, oc::part_name(path));
  ASSERT_TRUE(oc::write_atomically(path, "new"));
  EXPECT_EQ(oc::read_file(victim).value(), "untouched");
  EXPECT_EQ(oc::read_file(path).value(), "new");
  // symlink_status looks at the name itself, where a plain exists would follow a link to its
  // target.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(oc::part_name(path))));
}

TEST_F(FilesTest, StaleTemporaryFilesOfProcessesThatNoLongerRunAreRemoved) {
  // A process that ended, and one that still runs (both children of ours).
  const pid_t dead = ::fork();
  // _exit ends the child without running the exit handlers or flushing the stdio buffers it
  // inherited from the test process.
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  // Reaping matters: until it is waited for, an ended child still holds its process id and would
  // look alive to a signal probe.
  ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);
  const pid_t live = ::fork();
  // The child sleeps until the SIGKILL at the end of the test, so its id belongs to a running
  // process during the write.
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(live, 0);
  const auto path = dir_ / "song.flac";
  // Builds the temporary name for a chosen process id, since oc::part_name uses the caller's own.
  const auto of = [&](const std::filesystem::path& target, pid_t pid) {
    return dir_ / (target.filename().string() + "." + std::to_string(pid) + ".part");
  };
  struct Left {
    std::filesystem::path name;
    bool kept;
    const char* why;
  };
  const auto victim = dir_ / "victim.txt";
  ASSERT_TRUE(oc::write_atomically(victim, "untouched"));
  // A leftover goes only if its name is the target's, a plain decimal id of an ended process, and
  // the suffix. With dead = 4321, song.flac.4321.part goes, while song.flac.04321.part and
  // song.flac.4321x.part stay.
  const Left cases[] = {
      {of(path, dead), false, "the target's, of a process that ended"},
      {of(path, live), true, "the target's, of a process that runs"},
      {of(dir_ / "other.flac", dead), true, "another target's"},
      {dir_ / ("song.flac.0" + std::to_string(dead) + ".part"), true, "no pid as a process writes it"},
      {dir_ / ("song.flac." + std::to_string(dead) + "x.part"), true, "no number"},
      {dir_ / "song.flac.part", true, "no pid at all"},
  };
  for (const Left& c : cases) ASSERT_TRUE(oc::write_atomically(c.name, "half")) << c.why;
  // A link of a dead process's name is not a file of ours to remove.
  const pid_t dead_link = dead + 1 == live ? dead + 2 : dead + 1;
  // Signal 0 delivers nothing and only probes the id. ESRCH means no such process; should the
  // neighbouring id be in use, the check on the link is skipped below.
  const bool link_dead = ::kill(dead_link, 0) != 0 && errno == ESRCH;
  std::filesystem::create_symlink(victim, of(path, dead_link));

  ASSERT_TRUE(oc::write_atomically(path, "new"));
  EXPECT_EQ(oc::read_file(path).value(), "new");
  for (const Left& c : cases) EXPECT_EQ(std::filesystem::exists(c.name), c.kept) << c.why;
  if (link_dead) {
    // is_symlink examines the link itself, so this proves the link survived and not merely the
    // file behind it.
    EXPECT_TRUE(std::filesystem::is_symlink(of(path, dead_link)));
  }
  EXPECT_EQ(oc::read_file(victim).value(), "untouched");
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
}

TEST_F(FilesTest, FailuresSayWhyAndKeepTheOldFile) {
  const auto path = dir_ / "kept.txt";
  ASSERT_TRUE(oc::write_atomically(path, "kept"));
  // The parent folder does not exist, so the write must fail with the system's own error rather
  // than create it.
  auto r = oc::write_atomically(dir_ / "missing" / "x", "y");
  ASSERT_FALSE(r);
  EXPECT_EQ(oc::os_error_text(r.error()), "No such file or directory (os error 2)");
  EXPECT_FALSE(oc::read_file(dir_ / "nope"));
  EXPECT_EQ(oc::read_file(path).value(), "kept");
  // A folder where the file should go: the rename fails and nothing is left behind.
  std::filesystem::create_directories(dir_ / "adir" / "inner");
  r = oc::write_atomically(dir_ / "adir", "z");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::is_a_directory);
  EXPECT_FALSE(std::filesystem::exists(oc::part_name(dir_ / "adir")));
}

TEST(CacheDir, FollowsXdgCacheHomeThenHome) {
  const char* saved_xdg = std::getenv("XDG_CACHE_HOME");
  // The value is copied because a later setenv may invalidate the pointer getenv returned.
  const std::string keep_xdg = saved_xdg ? saved_xdg : "";
  setenv("XDG_CACHE_HOME", "/var/tmp/xdg", 1);
  EXPECT_EQ(oc::cache_dir(), std::filesystem::path("/var/tmp/xdg/cantiva"));
  // A relative XDG_CACHE_HOME counts as unset, so the result falls back to .cache under HOME.
  setenv("XDG_CACHE_HOME", "relative/ignored", 1);
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(oc::cache_dir(), std::filesystem::path("/home/someone/.cache/cantiva"));
  if (saved_xdg)
    setenv("XDG_CACHE_HOME", keep_xdg.c_str(), 1);
  else
    unsetenv("XDG_CACHE_HOME");
}
