// What the one whole-file writer replaces and what it writes in place: only a
// regular file or nothing is replaced; links are followed to the file they
// lead to; devices, FIFOs and terminals are written directly; temporary names
// fit the folder's limit whatever the target's length.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"

namespace oc = orvane_core;
namespace fs = std::filesystem;

namespace {

class PartFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orvane_part_file_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // A character device of our own: as root a node made here (so that a fault
  // could never touch the system's /dev/null), else the system's own, which
  // a user who is not root cannot replace anyway.
  fs::path device(const char* name, unsigned minor) {
    const auto node = dir_ / name;
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0) {
      // A file system mounted without devices refuses to open it.
      const int fd = ::open(node.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        return node;
      }
      fs::remove(node);
    }
    return fs::path("/dev") / name;
  }

  fs::path dir_;
};

bool is_char_device(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

TEST_F(PartFileTest, ALinkIsFollowedAndTheFileItLeadsToReplaced) {
  fs::create_directories(dir_ / "real");
  ASSERT_TRUE(oc::write_atomically(dir_ / "real" / "song.wav", "old"));
  // A chain: an absolute link to a relative link to the file.
  fs::create_symlink("real/song.wav", dir_ / "near");
  fs::create_symlink(dir_ / "near", dir_ / "far");
  ASSERT_TRUE(oc::write_atomically(dir_ / "far", "new"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "far"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "near"));
  EXPECT_EQ(oc::read_file(dir_ / "real" / "song.wav").value(), "new");
  EXPECT_EQ(names(), (std::vector<std::string>{"far", "near", "real"}));
  // A dangling link: the file is made where it points.
  fs::create_symlink("real/made.wav", dir_ / "dangling");
  ASSERT_TRUE(oc::write_atomically(dir_ / "dangling", "made"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling"));
  EXPECT_EQ(oc::read_file(dir_ / "real" / "made.wav").value(), "made");
  // A loop of links is the system's error, and nothing is made.
  fs::create_symlink("loop_b", dir_ / "loop_a");
  fs::create_symlink("loop_a", dir_ / "loop_b");
  const auto looped = oc::write_atomically(dir_ / "loop_a", "x");
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error(), std::errc::too_many_symbolic_link_levels);
}

TEST_F(PartFileTest, DevicesAreWrittenInPlaceNeverReplaced) {
  const auto null = device("null", 3);
  ASSERT_TRUE(oc::write_atomically(null, std::string(100000, 'x')));
  EXPECT_TRUE(is_char_device(null));
  // A full device: its error, and it stays a device.
  const auto full = device("full", 7);
  const auto r = oc::write_atomically(full, "x");
  ASSERT_FALSE(r);
  EXPECT_EQ(oc::os_error_text(r.error()), "No space left on device (os error 28)");
  EXPECT_TRUE(is_char_device(full));
  // Through a link as well.
  fs::create_symlink(null, dir_ / "to_null");
  ASSERT_TRUE(oc::write_atomically(dir_ / "to_null", "y"));
  EXPECT_TRUE(is_char_device(null));
  EXPECT_TRUE(fs::is_symlink(dir_ / "to_null"));
  // A folder is refused.
  EXPECT_EQ(oc::write_atomically(dir_, "z").error(), std::errc::is_a_directory);
}

TEST_F(PartFileTest, AFifoIsWrittenInPlaceHeaderAndAllOrRefusedWithoutAReader) {
  const auto fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // No reader: refused at once rather than waited for.
  const auto start = std::chrono::steady_clock::now();
  const auto alone = oc::PartFile::open(fifo);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), std::errc::no_such_device_or_address);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  // With a reader: the bytes come whole, the header filled in at the end as a
  // file's would be.
  auto reader = std::async(std::launch::async, [&] {
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return got;
  });
  std::expected<oc::PartFile, std::error_code> file = std::unexpected(std::error_code{});
  for (int tries = 0; tries < 500 && !file; ++tries) {
    file = oc::PartFile::open(fifo);  // ENXIO until the reader has opened its end
    if (!file) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->direct());
  ASSERT_TRUE(file->write("HEAD"));
  ASSERT_TRUE(file->write(std::string(200000, 'b')));
  ASSERT_TRUE(file->write_at(0, "head"));
  ASSERT_TRUE(file->commit());
  file = std::unexpected(std::error_code{});  // closes the writing end
  const std::string got = reader.get();
  EXPECT_EQ(got, "head" + std::string(200000, 'b'));
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(PartFileTest, TemporaryNamesFitTheFoldersLimitWhateverTheName) {
  const long limit = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
  ASSERT_GT(limit, 20);
  const auto max = static_cast<std::size_t>(limit);
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "." + text.
  std::string tail = ".";
  tail += std::to_string(getpid());
  tail += ".part";
  // The longest legal names, two sharing all but their last byte.
  const std::string a(max - 1, 'a'), b = std::string(max - 1, 'a') + "b";
  for (const auto& name : {a + "x", b}) {
    ASSERT_EQ(name.size(), max);
    const auto part = oc::part_name(dir_ / name, max).filename().string();
    EXPECT_LE(part.size(), max);
    EXPECT_TRUE(part.ends_with(tail)) << part;
    ASSERT_TRUE(oc::write_atomically(dir_ / name, name));
    EXPECT_EQ(oc::read_file(dir_ / name).value(), name);
  }
  EXPECT_NE(oc::part_name(dir_ / (a + "x"), max), oc::part_name(dir_ / b, max));
  EXPECT_EQ(names().size(), 2u);
  // Cut at a character's start: a name of two-byte letters.
  std::string letters;
  while (letters.size() + 2 <= max) letters += "\xc3\xa9";
  const auto part = oc::part_name(dir_ / letters, max).filename().string();
  const auto stem = part.substr(0, part.find('~'));
  EXPECT_EQ(stem.size() % 2, 0u);
  ASSERT_TRUE(oc::write_atomically(dir_ / letters, "e"));
  // Short names keep the plain form.
  EXPECT_EQ(oc::part_name(dir_ / "a.wav", max).filename().string(), "a.wav" + tail);
}

TEST_F(PartFileTest, RemovingThePartsNowTakesOnlyTheFilesBeingWritten) {
  // What a signal handler does before the process ends: the temporary files
  // of the files still being written go, committed and direct ones stay.
  ASSERT_TRUE(oc::write_atomically(dir_ / "done.wav", "done"));
  auto a = oc::PartFile::open(dir_ / "a.wav");
  auto b = oc::PartFile::open(dir_ / "b.flac");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(a->write("half"));
  auto moved = std::move(*b);  // the entry goes with the file
  auto committed = oc::PartFile::open(dir_ / "c.json");
  ASSERT_TRUE(committed && committed->write("whole") && committed->commit());
  const auto dev_null = oc::PartFile::open(device("null", 3));
  ASSERT_TRUE(dev_null && dev_null->direct());
  const auto files = [&] {
    auto out = names();
    std::erase(out, "null");  // the device node, where one was made here
    return out;
  };
  EXPECT_EQ(files().size(), 4u);  // two temporary files, c.json, done.wav
  oc::remove_parts_now();
  auto left = files();
  EXPECT_EQ(left, (std::vector<std::string>{"c.json", "done.wav"}));
  EXPECT_EQ(oc::read_file(dir_ / "c.json").value(), "whole");
  // Files opened afterwards are taken again; the old entries are gone.
  auto later = oc::PartFile::open(dir_ / "later.wav");
  ASSERT_TRUE(later);
  oc::remove_parts_now();
  left = files();
  EXPECT_EQ(left, (std::vector<std::string>{"c.json", "done.wav"}));
}

}  // namespace
