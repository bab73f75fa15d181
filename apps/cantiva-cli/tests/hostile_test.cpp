// The real program against what a hostile user gives it: FLAC streams that
// expand without end, devices, FIFOs and links as inputs, outputs and cache
// entries, names at the folder's limit, damaged and planted cache files. Each
// run ends with the exit code its command documents (0, 1 or 2), at most one
// error line, within a bounded time and, where it is set, under a limit on
// its address space. Every table is printed as it runs.
#include <gtest/gtest.h>

#include "run_cli.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "frame/cache_files.hpp"

namespace fs = std::filesystem;

namespace {

// AddressSanitizer reserves terabytes of address space for its shadow: no
// limit on the address space can be set for a sanitized program.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressLimits = false;
#else
constexpr bool kAddressLimits = true;
#endif

using cli_test::quote;
using cli_test::Result;
using cli_test::slurp;

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cantiva_hostile_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "cache");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The program run by bash with its own cache folder, a time limit and,
  // when given, a limit on its address space (KiB); `before` and `after` are
  // shell text around it (a pipe's other end, a reader started first). With
  // pipefail a failure of the program is the run's exit code.
  Result run(const std::string& args, long vm_kib = 0, int seconds = 60, const std::string& before = "",
             const std::string& after = "") {
    std::string script = "set -o pipefail; cd " + quote(dir_.string()) + "; ";
    if (vm_kib > 0 && kAddressLimits) script += "ulimit -v " + std::to_string(vm_kib) + "; ";
    script += "export XDG_CACHE_HOME=" + quote((dir_ / "cache").string()) + "; " + before + "timeout -s KILL " +
              std::to_string(seconds) + " " + quote(CANTIVA_CLI) + " " + args + after;
    const auto start = std::chrono::steady_clock::now();
    Result r = cli_test::sh("bash -c " + quote(script), dir_);
    last_seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
  }
  Result sh(const std::string& cmd) { return cli_test::sh("cd " + quote(dir_.string()) + " && " + cmd, dir_); }
  std::string at(const std::string& name) const { return (dir_ / name).string(); }

  // A character device of our own (as root), else the system's.
  std::string device(const char* name, unsigned minor) {
    const auto node = dir_ / name;
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) {
      if (std::FILE* f = std::fopen(node.c_str(), "w")) {
        std::fclose(f);
        return node.string();
      }
      fs::remove(node);
    }
    return std::string("/dev/") + name;
  }

  fs::path dir_;
  double last_seconds_ = 0;
};

// One error line at most, and only on failure.
void expect_one_error_line(const Result& r, int code, const std::string& what) {
  EXPECT_EQ(r.code, code) << what << "\n" << r.err;
  if (code == 0) {
    EXPECT_EQ(r.err, "") << what;
  } else {
    EXPECT_TRUE(r.err.starts_with("error: ")) << what << ": " << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << ": " << r.err;
  }
}

// ---- FLAC streams built bit by bit: constant subframes, as small as FLAC
// allows, so that a tiny file announces and holds a great deal of audio. ----

std::uint8_t crc8(const std::string& b) {
  std::uint8_t c = 0;
  for (unsigned char x : b) {
    c ^= x;
    for (int i = 0; i < 8; ++i) c = static_cast<std::uint8_t>(c & 0x80 ? (c << 1) ^ 0x07 : c << 1);
  }
  return c;
}

std::uint16_t crc16(const std::string& b) {
  std::uint16_t c = 0;
  for (unsigned char x : b) {
    c = static_cast<std::uint16_t>(c ^ (x << 8));
    for (int i = 0; i < 8; ++i) c = static_cast<std::uint16_t>(c & 0x8000 ? (c << 1) ^ 0x8005 : c << 1);
  }
  return c;
}

std::string utf8_number(unsigned n) {
  std::string s;
  if (n < 0x80) {
    s += static_cast<char>(n);
  } else if (n < 0x800) {
    s += static_cast<char>(0xC0 | (n >> 6));
    s += static_cast<char>(0x80 | (n & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (n >> 12));
    s += static_cast<char>(0x80 | ((n >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (n & 0x3F));
  }
  return s;
}

// `frames` frames of `block` samples (16-bit, 48 kHz), `frame_channels`
// channels each, under a STREAMINFO that says `info_channels` channels and,
// unless `total_known` is false, the true total.
std::string constant_flac(unsigned frames, unsigned block, unsigned info_channels, unsigned frame_channels,
                          bool total_known = true) {
  std::string s = "fLaC";
  s += std::string("\x80\x00\x00\x22", 4);
  auto be = [&](std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  be(block, 2);
  be(block, 2);
  be(0, 3);
  be(0, 3);
  const std::uint64_t total = total_known ? std::uint64_t{frames} * block : 0;
  be((std::uint64_t{48000} << 44) | (std::uint64_t{info_channels - 1} << 41) | (std::uint64_t{15} << 36) | total, 8);
  s += std::string(16, '\0');  // no MD5 signature
  for (unsigned i = 0; i < frames; ++i) {
    std::string f = "\xFF\xF8";
    f += static_cast<char>(0x70);  // block size in 16 bits after the number; rate from STREAMINFO
    f += static_cast<char>(((frame_channels - 1) << 4) | (0b100 << 1));
    f += utf8_number(i);
    f += static_cast<char>((block - 1) >> 8);
    f += static_cast<char>((block - 1) & 0xFF);
    f += static_cast<char>(crc8(f));
    for (unsigned c = 0; c < frame_channels; ++c) f += std::string("\x00\x08\x00", 3);  // constant 2048
    const std::uint16_t crc = crc16(f);
    f += static_cast<char>(crc >> 8);
    f += static_cast<char>(crc & 0xFF);
    s += f;
  }
  return s;
}

void put(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

}  // namespace

TEST_F(Hostile, LoudnessInputsEndWithOneErrorLineInBoundedTimeAndMemory) {
  // A bomb: 106 kB that FLAC's own test passes, announcing 196 million
  // frames of eight channels; the same with its total unknown; frames whose
  // channel count is not STREAMINFO's.
  put(dir_ / "bomb.flac", constant_flac(3000, 65535, 8, 8));
  put(dir_ / "bomb_untold.flac", constant_flac(3000, 65535, 8, 8, false));
  put(dir_ / "mismatch.flac", constant_flac(10, 4096, 2, 1));
  EXPECT_EQ(sh("flac -s -t bomb.flac").code, 0) << "the bomb is a valid FLAC stream";
  EXPECT_NE(sh("flac -s -t mismatch.flac").code, 0) << "flac -t refuses a frame's own channel count";
  ASSERT_EQ(sh("sox -n -r 48000 -c 2 -b 16 tone.wav synth 2 sine 440 gain -6").code, 0);
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "to_zero.wav");
  fs::create_symlink("/dev/urandom", dir_ / "to_urandom.flac");
  fs::create_symlink("tone.wav", dir_ / "to_tone.wav");
  fs::create_directories(dir_ / "folder.wav");
  struct Case {
    std::string file;
    int code;
    std::string error;  // the reason after "error: <file>: "
  };
  const Case cases[] = {
      {"bomb.flac", 1,
       "its STREAMINFO announces 196605000 frames: it decodes to more than 702 MB of samples, more than a file of "
       "106 kB can hold"},
      {"bomb_untold.flac", 1, "it decodes to more than 702 MB of samples, more than a file of 106 kB can hold"},
      {"mismatch.flac", 1, "Ill-formed FLAC stream: a frame's channel count is 1 where STREAMINFO says 2"},
      {"/dev/zero", 1, "not a regular file but a character device"},
      {"/dev/urandom", 1, "not a regular file but a character device"},
      {"to_zero.wav", 1, "not a regular file but a character device"},
      {"to_urandom.flac", 1, "not a regular file but a character device"},
      {"fifo", 1, "not a regular file but a FIFO"},
      {"folder.wav", 1, "not a regular file but a folder"},
      {"to_tone.wav", 0, ""},
  };
  std::printf("%-18s %4s %7s  %s\n", "input", "exit", "seconds", "error line");
  for (const auto& c : cases) {
    // 1 GB of address space: a bomb that got to allocate would be stopped.
    const auto r = run("loudness " + quote(c.file), 1000000, 30);
    std::printf("%-18s %4d %7.2f  %s", c.file.c_str(), r.code, last_seconds_, r.err.empty() ? "\n" : r.err.c_str());
    expect_one_error_line(r, c.code, c.file);
    if (c.code != 0) {
      EXPECT_EQ(r.err, "error: " + c.file + ": " + c.error + "\n");
    }
    EXPECT_LT(last_seconds_, 20.0) << c.file;
  }
  // A loudness target must be a number one can reach.
  for (const char* to : {"nan", "-inf", "inf", "1e400"}) {
    const auto r = run(std::string("loudness --to=") + to + " tone.wav");
    EXPECT_EQ(r.code, 2) << to;
    EXPECT_TRUE(r.err.starts_with(std::string("error: invalid value '") + to +
                                  "' for '--to <TO>': not a finite "
                                  "number\n"))
        << r.err;
  }
}

TEST_F(Hostile, ALongFileIsMeasuredInTheMemoryOfItsSamplesAndLevellingThatDoesNotFitFailsCleanly) {
  // Ten minutes of 16-bit stereo: 115 MB of file, 230 MB of f32 samples. It
  // is read straight into the two lists it gives back, so 400 MB of address
  // space hold it (reading it whole and then splitting it took 575 MB);
  // levelling needs copies of both lists as well, which do not fit there.
  // The program maps about 170 MB of libraries more since it makes videos
  // (libavcodec and its codecs' libraries), so the limit is that much above
  // the 400 MB the samples were measured against.
  constexpr long kLimit = 400000 + 170000;
  if (!kAddressLimits) GTEST_SKIP() << "no limit on the address space under AddressSanitizer";
  ASSERT_EQ(sh("sox -n -r 48000 -c 2 -b 16 long.wav synth 600 sine 440 gain -12").code, 0);
  const auto plain = run("loudness long.wav", kLimit);
  expect_one_error_line(plain, 0, "measured");
  EXPECT_NE(plain.out.find("long.wav"), std::string::npos);
  const auto levelled = run("loudness long.wav --to -14", kLimit);
  expect_one_error_line(levelled, 1, "levelled");
  EXPECT_EQ(levelled.err, "error: long.wav: levelling it needs copies of its samples that do not fit in memory\n");
  std::printf("10-minute file under 570 MB: measure exit %d; --to exit %d: %s", plain.code, levelled.code,
              levelled.err.c_str());
}

TEST_F(Hostile, RoomOutputsAreWrittenWhereTheyPointAndOnlyRegularFilesAreReplaced) {
  ASSERT_EQ(run("room -o plain.wav").code, 0);
  const std::string plain = slurp(dir_ / "plain.wav");
  ASSERT_GT(plain.size(), 68u);
  const std::string null = device("null", 3), full = device("full", 7);
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  put(dir_ / "target.wav", "old");
  fs::create_symlink("target.wav", dir_ / "link.wav");
  const std::string long_name = std::string(251, 'n') + ".wav";  // 255 bytes, the longest a name may be
  struct Case {
    std::string what, args;
    int code;
    std::string error;
    std::function<void()> check;
    std::string before = "", after = "";
  };
  const auto is_device = [](const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
  };
  const Case cases[] = {
      {"a device", "room -o " + quote(null), 0, "", [&] { EXPECT_TRUE(is_device(null)); }},
      {"a full device", "room -o " + quote(full), 2, "cannot write " + full + ": No space left on device (os error 28)",
       [&] { EXPECT_TRUE(is_device(full)); }},
      {"a FIFO with no reader", "room -o fifo", 2, "cannot write fifo: No such device or address (os error 6)",
       [&] { EXPECT_TRUE(fs::is_fifo(dir_ / "fifo")); }},
      {"a FIFO with a reader", "room -o fifo", 0, "",
       [&] {
         EXPECT_TRUE(fs::is_fifo(dir_ / "fifo"));
         EXPECT_EQ(slurp(dir_ / "from_fifo.wav"), plain);
       },
       "cat fifo > from_fifo.wav & sleep 0.5; ", "; rc=$?; wait; exit $rc"},
      {"a link", "room -o link.wav", 0, "",
       [&] {
         EXPECT_TRUE(fs::is_symlink(dir_ / "link.wav"));
         EXPECT_EQ(slurp(dir_ / "target.wav"), plain);
       }},
      {"standard output, a pipe", "room -o /dev/stdout", 0, "", [&] { EXPECT_EQ(slurp(dir_ / "piped.wav"), plain); },
       "", " | cat > piped.wav"},
      {"standard output, a file", "room -o /dev/stdout", 0, "",
       [&] { EXPECT_EQ(slurp(dir_ / "redirected.wav"), plain); }, "", " > redirected.wav"},
      {"a 255-byte name", "room -o " + long_name, 0, "", [&] { EXPECT_EQ(slurp(dir_ / long_name), plain); }},
      {"a rate past a WAV file", "room -o x.wav --rate 20000000", 2,
       "the sample rate 20000000 Hz is too high: the room's 4 responses may last 14 s, more than a WAV file holds "
       "above 19173960 Hz",
       [&] { EXPECT_FALSE(fs::exists(dir_ / "x.wav")); }},
  };
  std::printf("%-24s %4s %7s  %s\n", "output", "exit", "seconds", "error line");
  for (const auto& c : cases) {
    const auto r = run(c.args, 0, 30, c.before, c.after);
    std::printf("%-24s %4d %7.2f  %s", c.what.c_str(), r.code, last_seconds_, r.err.empty() ? "\n" : r.err.c_str());
    expect_one_error_line(r, c.code, c.what);
    if (c.code != 0) {
      EXPECT_EQ(r.err, "error: " + c.error + "\n") << c.what;
    }
    EXPECT_LT(last_seconds_, 20.0) << c.what;
    c.check();
  }
  // No temporary file anywhere.
  for (const auto& e : fs::directory_iterator(dir_))
    EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
}

TEST_F(Hostile, CacheEntriesThatAreNotTheRoomsOwnAreMadeAgain) {
  // The room's responses once, to find its cache entry and its bytes.
  ASSERT_EQ(run("room -o first.wav").code, 0);
  const std::string want = slurp(dir_ / "first.wav");
  fs::path entry;
  for (const auto& e : fs::recursive_directory_iterator(dir_ / "cache"))
    if (e.is_regular_file()) entry = e.path();
  ASSERT_FALSE(entry.empty());
  const std::string good = slurp(entry);
  const std::string key_line = good.substr(0, good.find('\n'));
  struct Case {
    std::string what;
    std::function<void()> plant;
  };
  const Case cases[] = {
      {"a link to /dev/zero", [&] { fs::create_symlink("/dev/zero", entry); }},
      {"a link to a FIFO",
       [&] {
         ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
         fs::create_symlink(dir_ / "fifo", entry);
       }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }},
      {"a flipped sample byte",
       [&] {
         std::string bad = good;
         bad[bad.size() / 2] ^= 0x20;
         put(entry, bad);
       }},
      {"two well-formed runs for a four-run room",
       [&] {
         put(entry, orvane_core::kept::encode_runs(key_line, {{0.5f, 0.25f}, {0.125f, 0.0625f}}));
       }},
      {"four short runs",
       [&] {
         put(entry, orvane_core::kept::encode_runs(key_line, {{0.5f}, {0.5f}, {0.5f}, {0.5f}}));
       }},
  };
  std::printf("%-42s %4s %7s  %s\n", "cache entry", "exit", "seconds", "output as made afresh");
  for (const auto& c : cases) {
    fs::remove(entry);
    fs::remove(dir_ / "fifo");
    c.plant();
    const auto r = run("room -o again.wav", 1000000, 30);
    const bool same = slurp(dir_ / "again.wav") == want;
    std::printf("%-42s %4d %7.2f  %s\n", c.what.c_str(), r.code, last_seconds_, same ? "yes" : "NO");
    expect_one_error_line(r, 0, c.what);
    EXPECT_TRUE(same) << c.what;
    EXPECT_LT(last_seconds_, 20.0) << c.what;
    // The entry is the room's own file again.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry))) << c.what;
    EXPECT_EQ(slurp(entry), good) << c.what;
  }
}

TEST_F(Hostile, StandardOutputThatTakesNothingIsAFailure) {
  ASSERT_EQ(sh("sox -n -r 48000 -c 2 -b 16 tone.wav synth 1 sine 440 gain -6").code, 0);
  const std::string full = device("full", 7);
  struct Case {
    std::string args, redirect;
    int code;
    std::string reason;
  };
  const std::string no_space = "No space left on device (os error 28)";
  const std::string closed = "Bad file descriptor (os error 9)";
  const Case cases[] = {
      {"params", " > " + quote(full), 1, no_space},
      {"params --json", " >&-", 1, closed},
      {"presets", " > " + quote(full), 1, no_space},
      {"selections --json", " > " + quote(full), 1, no_space},
      {"loudness tone.wav", " > " + quote(full), 1, no_space},
      {"loudness --json tone.wav", " >&-", 1, closed},
      {"--help", " > " + quote(full), 2, no_space},
      {"--version", " >&-", 2, closed},
  };
  std::printf("%-26s %-12s %4s  %s\n", "command", "stdout", "exit", "error line");
  for (const auto& c : cases) {
    const auto r = run(c.args, 0, 30, "", c.redirect);
    std::printf("%-26s %-12s %4d  %s", c.args.c_str(), c.redirect.find("&-") != std::string::npos ? "closed" : "full",
                r.code, r.err.c_str());
    expect_one_error_line(r, c.code, c.args);
    EXPECT_EQ(r.err, "error: standard output could not be written: " + c.reason + "\n") << c.args;
  }
}

TEST_F(Hostile, NamesThatAreNotUtf8AreShownLossily) {
  const std::string raw = "caf\xe9 \xff.wav";  // Latin-1 bytes, not UTF-8
  ASSERT_EQ(sh("sox -n -r 48000 -c 2 -b 16 tone.wav synth 1 sine 440 gain -6").code, 0);
  fs::copy_file(dir_ / "tone.wav", dir_ / raw);
  const auto text = run("loudness " + quote(raw));
  ASSERT_EQ(text.code, 0) << text.err;
  const std::string shown = "caf\xef\xbf\xbd \xef\xbf\xbd.wav";
  EXPECT_TRUE(text.out.starts_with(shown + std::string(44 - 10, ' ') + " ")) << text.out;
  const auto json = run("loudness --json " + quote(raw));
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_NE(json.out.find("\"file\": \"" + shown + "\""), std::string::npos) << json.out;
}
