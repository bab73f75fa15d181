/*
 * Exercises the on-disk store of computed sample runs: its hash, its file names, its byte format,
 * and how kept_runs behaves when an entry is present, damaged, of the wrong type or impossible to
 * write. kept_runs takes a group, a key and a function that makes the runs; the tests count calls
 * to that function to tell a read from a rebuild. Each test that writes entries holds an OwnCache
 * for its whole body and asks for paths after creating it.
 */
#include "frame/cache_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include "base/files.hpp"
#include "own_cache.hpp"

namespace fs = std::filesystem;
using namespace orvane_core::kept;

namespace {

using orvane_core::test::OwnCache;

// Counts direct entries of whatever type, without descending into subfolders. directory_iterator
// throws if the folder does not exist.
std::size_t count_files(const fs::path& dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

}  // namespace

// Reference values from CPython 3.11, whose bytes hash is SipHash-1-3 with
// zero keys when PYTHONHASHSEED=0: hash(b"a") & (2**64 - 1) and so on.
TEST(Kept, SipHash13MatchesAnIndependentImplementation) {
  // The texts are 1, 8, 18 and 19 bytes long, so the bytes left over after whole 8-byte words
  // number 1, 0, 2 and 3.
  const struct {
    const char* text;
    std::uint64_t hash;
  } cases[] = {
      {"a", 0x407448d2b89b1813ULL},
      {"abcdefgh", 0x3f7b849c0b8e35eaULL},  // exactly one word, then the length block
      {"room irs|(1, 2, 3)", 0x8f79810ded1ec7b1ULL},
      {"0123456789abcdefXYZ", 0x283e7687cd67183bULL},
  };
  for (const auto& c : cases) EXPECT_EQ(siphash13(c.text), c.hash) << c.text;
}

TEST(Kept, NamesChangeWithKeyAndProgramFile) {
  const std::string base = kept_name("some key", 1000, 2000);
  // Sixteen characters that vary with the key and the two numbers, then the seven of ".levels".
  EXPECT_EQ(base.size(), 16u + 7u);
  EXPECT_TRUE(base.ends_with(".levels"));
  EXPECT_EQ(kept_name("some key", 1000, 2000), base);
  EXPECT_NE(kept_name("some kez", 1000, 2000), base);  // one byte apart
  EXPECT_NE(kept_name("some key", 1001, 2000), base);  // another build
  EXPECT_NE(kept_name("some key", 1000, 2001), base);  // the same file, rewritten

  const auto path = kept_file("some key");
  // ASSERT rather than EXPECT, because the lines below dereference the optional.
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(path->parent_path().filename(), "orvane-dynamics");
  EXPECT_EQ(path->parent_path().parent_path(), orvane_core::cache_dir());
  EXPECT_EQ(kept_file("some key"), path);

  // The folder carries the group, its space turned into a hyphen, and the program's stem; the file
  // is named after the group and key joined by a bar.
  const auto runs = kept_runs_path("room irs", "k");
  ASSERT_TRUE(runs.has_value());
  EXPECT_EQ(runs->parent_path().filename(), "orvane-room-irs-" + program_stem());
  EXPECT_EQ(runs->filename(), kept_file("room irs|k")->filename());
}

// The bytes with the checksum trailer made anew for them: a forged file that
// knows the format, so that the checks behind the checksum are reached.
std::string signed_anew(std::string body) {
  // The hash covers every byte before the trailer, key line included, and is appended in the
  // host's byte order.
  const std::uint64_t h = siphash13(body);
  body.append(reinterpret_cast<const char*>(&h), 8);
  return body;
}

TEST(Kept, FileFormatIsCheckedWhole) {
  const Runs runs{{1.0f, -2.5f}, {}, {0.25f}};
  const std::string good = encode_runs("room irs|(1)", runs);
  // A 12-byte key line and its newline, an 8-byte run count, an 8-byte length before each run's
  // 4-byte samples, and the 8-byte checksum: 13 + 8 + 16 + 8 + 12 + 8 = 65. The empty middle run
  // still costs its length field.
  EXPECT_EQ(good.size(), 12u + 1 + 8 + (8 + 8) + 8 + (8 + 4) + 8);
  EXPECT_EQ(good.size() + 3 * 4, runs_file_bytes("room irs|(1)", 3, 2));  // three samples short of 3 x 2
  EXPECT_EQ(decode_runs("room irs|(1)", good), runs);
  const std::string body = good.substr(0, good.size() - 8);

  std::string nan_file = body;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Offset 29 is the first sample of the first run, just past the key line, the run count and that
  // run's length.
  std::memcpy(nan_file.data() + 12 + 1 + 8 + 8, &nan, 4);
  std::string long_run = body;
  // With three samples taken, the second length is read four bytes late, from 41 to 48. There it
  // picks up the low half of the third run's length, 1, as its own high half, which asks for 2^32
  // samples.
  long_run[12 + 1 + 8] = 3;  // first run claims 3 samples
  std::string flipped = good;
  // This turns 1.0f from 0x3F800000 into 0x3F800100, still finite and in a well-formed layout, so
  // the checksum is what has to catch it.
  flipped[12 + 1 + 8 + 8 + 1] ^= 0x01;  // one bit of the first sample

  const struct {
    const char* what;
    std::string key;
    std::string bytes;
  } bad[] = {
      {"a flipped sample bit", "room irs|(1)", flipped},
      {"no checksum", "room irs|(1)", body},
      {"another key line", "room irs|(2)", good},
      {"a byte more", "room irs|(1)", signed_anew(body + "x")},
      {"a byte less", "room irs|(1)", signed_anew(body.substr(0, body.size() - 1))},
      {"no run count", "room irs|(1)", signed_anew(body.substr(0, 13 + 7))},
      {"run longer than the bytes left", "room irs|(1)", signed_anew(long_run)},
      {"a non-finite sample", "room irs|(1)", signed_anew(nan_file)},
      {"no newline", "room irs|(1)", signed_anew("room irs|(1)")},
      {"nothing", "room irs|(1)", ""},
  };
  for (const auto& b : bad) EXPECT_FALSE(decode_runs(b.key, b.bytes).has_value()) << b.what;
}

TEST(Kept, EntriesThatAreNotPlainFilesOfTheirSizeAreMadeAgainAndReplaced) {
  OwnCache cache{"cantiva-kept"};
  int made = 0;
  auto make = [&] {
    ++made;
    return Runs{{1.0f, 2.0f}, {3.0f, 4.0f}};
  };
  // 15 bytes of key line, 8 of count, two runs of 8 + 8 and 8 of checksum make 63; the oversized
  // case below plants 64.
  const std::uint64_t most = runs_file_bytes("room irs|entry", 2, 2);
  // Creates the folder and a good entry, so that each case can swap its own object into that
  // place.
  kept_runs("room irs", "entry", make, {}, most);
  const auto path = *kept_runs_path("room irs", "entry");
  const auto victim = path.parent_path().parent_path() / "victim.txt";
  std::ofstream(victim) << "untouched";
  struct Case {
    const char* what;
    // The void return matters: ASSERT_EQ in the FIFO case expands to a bare return.
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path); }},
      {"a link to a file elsewhere", [&] { fs::create_symlink(victim, path); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
      {"a file larger than the runs can make", [&] { std::ofstream(path) << std::string(most + 1, 'x'); }},
  };
  for (const auto& c : cases) {
    // Removes a link itself, not the file it points to, so the victim survives the change of case.
    fs::remove(path);
    c.plant();
    const int before = made;
    // Reading /dev/zero has no end, and opening a FIFO for reading normally waits for a writer, so
    // a prompt return shows that neither was read as an entry.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(kept_runs("room irs", "entry", make, {}, most), (Runs{{1.0f, 2.0f}, {3.0f, 4.0f}})) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.what;
    EXPECT_EQ(made, before + 1) << c.what;
    // The entry is a plain file again, and nothing it pointed at was touched.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.what;
    EXPECT_EQ(orvane_core::read_file(victim).value(), "untouched") << c.what;
    kept_runs("room irs", "entry", make, {}, most);
    EXPECT_EQ(made, before + 1) << c.what;  // and is read back
  }
}

TEST(Kept, RunsAreMadeOnceThenReadAndDamagedFilesRebuilt) {
  OwnCache cache{"cantiva-kept"};
  int made = 0;
  auto make = [&] {
    ++made;
    return Runs{{1.0f, 2.0f, 3.0f}, {4.0f}};
  };
  const Runs first = kept_runs("room irs", "rebuild", make);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(kept_runs("room irs", "rebuild", make), first);
  EXPECT_EQ(made, 1);

  const auto path = *kept_runs_path("room irs", "rebuild");
  const auto full = fs::file_size(path);
  // The cut falls inside the 8-byte checksum; the key line and the samples are still whole.
  fs::resize_file(path, full - 3);  // truncated
  EXPECT_EQ(kept_runs("room irs", "rebuild", make), first);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(fs::file_size(path), full);

  // A well-formed file the caller refuses counts as damaged.
  auto refuse_one = [](const Runs& r) { return r.size() == 2; };
  const Runs three{{1.0f}, {2.0f}, {3.0f}};
  // The key line and checksum are right for this entry, so the refusal of three runs is the one
  // reason to rebuild.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << encode_runs("room irs|rebuild", three);
  EXPECT_EQ(kept_runs("room irs", "rebuild", make, refuse_one), first);
  EXPECT_EQ(made, 3);
}

TEST(Kept, SecondProcessFindsTheFile) {
  OwnCache cache{"cantiva-kept"};
  const Runs runs{{0.5f, 0.25f}, {0.125f}};
  // Written before the fork, so the child has a file to find.
  kept_runs("room irs", "shared", [&] { return runs; });
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Making the runs here would mean the file was not found.
    const Runs got = kept_runs("room irs", "shared", []() -> Runs { ::_exit(3); });
    ::_exit(got == Runs{{0.5f, 0.25f}, {0.125f}} ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // WEXITSTATUS means something only after a normal exit. Status 3 says the child had to make the
  // runs, 4 that it read different ones.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Kept, FolderIsPrunedToTheNewestBeforeWriting) {
  OwnCache cache{"cantiva-kept"};
  const auto path = *kept_runs_path("room irs", "prune");
  const auto dir = path.parent_path();
  fs::create_directories(dir);
  const auto now = fs::file_time_type::clock::now();
  // Ages run from 100 hours for old100 down to 56 for old144. Room is left for 39 old files, so
  // the 45 - 39 = 6 oldest go, old100 to old105.
  for (int i = 0; i < 45; ++i) {
    const auto f = dir / ("old" + std::to_string(100 + i));
    std::ofstream(f) << i;
    fs::last_write_time(f, now - std::chrono::hours(100 - i));  // old100 is the oldest
  }
  kept_runs("room irs", "prune", [] { return Runs{{1.0f}, {2.0f}}; });
  EXPECT_EQ(count_files(dir), 40u);  // 39 kept and the new one
  for (int i = 0; i < 6; ++i) EXPECT_FALSE(fs::exists(dir / ("old" + std::to_string(100 + i))));
  EXPECT_TRUE(fs::exists(dir / "old106"));
  EXPECT_TRUE(fs::exists(path));
}

TEST(Kept, AFolderThatCannotBeMadeOnlyCostsTheFile) {
  OwnCache cache{"cantiva-kept"};
  // The cache folder's place is taken by a plain file: nothing can be made
  // under it, and the runs still come back.
  const auto blocked = orvane_core::cache_dir();
  fs::create_directories(blocked.parent_path());
  std::ofstream(blocked) << "not a folder";
  int made = 0;
  auto make = [&] {
    ++made;
    return Runs{{1.0f}, {2.0f}};
  };
  EXPECT_EQ(kept_runs("room irs", "blocked", make), (Runs{{1.0f}, {2.0f}}));
  EXPECT_EQ(kept_runs("room irs", "blocked", make), (Runs{{1.0f}, {2.0f}}));
  // Nothing could be stored by the first call, so the second makes the runs again.
  EXPECT_EQ(made, 2);
}
