// The index moved in front: on files the ffmpeg program wrote (read back by
// a python box walk and compared frame by frame with framemd5), and on small
// hand-made box files for each refusal.
#include "video/mp4.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "temp_folder.hpp"

namespace orvane::video {
namespace {

// Runs `mp4::index_first` on real and hand-made files and checks where the boxes and chunk offsets
// end up. For real files, ffmpeg makes a short clip, a python script lists its boxes before and
// after the move, and checksums of the stored frames are compared. For hand-made files, `be`,
// `box` and `moov_with` build the bytes, so the whole output can be compared exactly. Both rest on
// one rule: moving the index before the pictures pushes them back by the index's size, so each
// chunk offset grows by that much.
class Mp4Test : public test::TempFolderTest {
 protected:
  Mp4Test() : TempFolderTest("orvane_mp4_") {}

  std::filesystem::path made_by_ffmpeg(const std::string& name, std::vector<std::string> options) {
    std::vector<std::string> argv = {"/usr/bin/ffmpeg",
                                     "-v",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=64x48:rate=30",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:sample_rate=48000",
                                     "-t",
                                     "1",
                                     "-c:v",
                                     "libx264",
                                     "-c:a",
                                     "aac"};
    // ffmpeg applies options to the output named after them, so the extra ones go in before the
    // file name, which must stay last.
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back((dir_ / name).string());
    const auto r = run(argv);
    // EXPECT and not ASSERT, because a fatal check cannot be used in a function that returns a
    // value.
    EXPECT_EQ(r.code, 0) << r.out;
    return dir_ / name;
  }

  static test::ChildRun run(std::vector<std::string> argv) {
    return test::run_child(std::move(argv), test::environment_without({}));
  }
};

std::string bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  // The stream is a temporary, so the file is flushed and closed by the end of this statement and
  // can be read straight afterwards.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The top-level boxes' types and every stco entry, as python reads them.
std::string walk(const std::filesystem::path& path) {
  // Prints the top-level types on the first line, the moov's size on the second and then one line
  // of offsets for each stco; the test below relies on that order. A size of 1 means the real size
  // follows in 64 bits, making the header 16 bytes, and a size of 0 means the box runs to the end.
  // Within an stco, 8 bytes of header and 4 of version and flags come before the count, hence `at
  // + 12`, with the entries from `at + 16`.
  static const char* script = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
def boxes(lo, hi):
    at = lo
    while at + 8 <= hi:
        size, kind = struct.unpack('>I4s', data[at:at + 8])
        head = 8
        if size == 1: size = struct.unpack('>Q', data[at + 8:at + 16])[0]; head = 16
        if size == 0: size = hi - at
        yield at, size, head, kind.decode('latin1')
        at += size
top = [b for b in boxes(0, len(data))]
print(' '.join(k for _, _, _, k in top))
def stco(lo, hi):
    for at, size, head, kind in boxes(lo, hi):
        if kind in ('moov', 'trak', 'mdia', 'minf', 'stbl'): stco(at + head, at + size)
        if kind == 'stco':
            n = struct.unpack('>I', data[at + 12:at + 16])[0]
            print(' '.join(str(x) for x in struct.unpack('>%dI' % n, data[at + 16:at + 16 + 4 * n])))
for at, size, head, kind in top:
    if kind == 'moov': print(size); stco(at + head, at + size)
)";
  return test::run_child({"/usr/bin/python3", "-c", script, path.string()}, test::environment_without({})).out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    // On a last line without a newline `end` is npos, and substr cuts the huge count down to what
    // is left. Text that does end in a newline gives no empty line after it.
    const auto end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

TEST_F(Mp4Test, MovesTheIndexInFrontAndEveryFrameStaysTheSame) {
  // Without this option ffmpeg writes an edit list, which `index_first` refuses, as the next test
  // shows.
  const auto last = made_by_ffmpeg("last.mp4", {"-use_editlist", "0"});
  const auto first = dir_ / "first.mp4";
  const auto moved = mp4::index_first(last, first);
  ASSERT_TRUE(moved) << moved.error();

  const auto before = lines_of(walk(last));
  const auto after = lines_of(walk(first));
  // The least that is useful: the types, the moov's size and one line of offsets.
  ASSERT_GE(before.size(), 3U);
  ASSERT_EQ(before.size(), after.size());
  EXPECT_EQ(before[0].find("moov"), before[0].size() - 4) << before[0] << ": the fixture has its index last";
  // The moov goes just before the mdat; ffmpeg's "free" box stays in place.
  std::string expected = before[0].substr(0, before[0].size() - 5);
  // The line above cut the trailing " moov", five characters, so "ftyp free mdat moov" turns into
  // "ftyp free moov mdat".
  expected.replace(expected.find("mdat"), 4, "moov mdat");
  EXPECT_EQ(after[0], expected) << before[0];
  EXPECT_LT(after[0].find("moov"), after[0].find("mdat"));
  EXPECT_EQ(before[1], after[1]);  // the moov's size
  const std::uint64_t moov_size = std::stoull(before[1]);
  // One line for each track's offsets. The pictures now start one moov later in the file, so an
  // entry of 48 with a moov of 2000 bytes must read 2048.
  for (std::size_t t = 2; t < before.size(); ++t) {
    std::istringstream was(before[t]), is(after[t]);
    std::uint64_t a = 0, b = 0;
    int entries = 0;
    while (was >> a && is >> b) {
      EXPECT_EQ(b, a + moov_size);
      ++entries;
    }
    EXPECT_GT(entries, 0);
  }
  // With "-c copy" nothing is decoded: the checksums are of the packets found through the offsets,
  // so a wrong offset would change them. "-map 0" takes in the sound as well as the pictures.
  const auto md5 = [&](const std::filesystem::path& p) {
    return run({"/usr/bin/ffmpeg", "-v", "error", "-i", p.string(), "-map", "0", "-c", "copy", "-f", "framemd5", "-"})
        .out;
  };
  EXPECT_EQ(md5(last), md5(first));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 2) << "no temporary file left";
}

TEST_F(Mp4Test, AFileIndexedInFrontIsCopiedAndAnEditListRefused) {
  // "+faststart" makes ffmpeg put the index in front itself, so there is nothing to move and the
  // copy must match byte for byte.
  const auto front = made_by_ffmpeg("front.mp4", {"-use_editlist", "0", "-movflags", "+faststart"});
  ASSERT_TRUE(mp4::index_first(front, dir_ / "copy.mp4"));
  EXPECT_EQ(bytes_of(front), bytes_of(dir_ / "copy.mp4"));

  const auto edited = made_by_ffmpeg("edited.mp4", {});
  const auto refused = mp4::index_first(edited, dir_ / "never.mp4");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the video has an edit list");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "never.mp4"));
}

std::string be(std::uint64_t v, int bytes) {
  std::string s(static_cast<std::size_t>(bytes), '\0');
  // Fills from the last byte backwards, giving the big-endian order boxes use: be(116, 4) is 00 00
  // 00 74. Higher bits that do not fit are dropped.
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) s[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
  return s;
}

// A box's size counts its own 8-byte header, so box("ftyp", "isom") is 12 bytes with 12 in its
// size field.
std::string box(const std::string& type, const std::string& body) { return be(8 + body.size(), 4) + type + body; }

// A moov of exactly `size` bytes holding one chunk offset box.
std::string moov_with(const std::string& offsets, std::size_t size) {
  const std::string inner = box("trak", box("mdia", box("minf", box("stbl", offsets))));
  // The "free" box pads the rest: for 100 bytes with a 52-byte trak, 100 − 8 − 52 − 8 leaves 32
  // zeros. `size` must be at least the trak's size plus 16, or the unsigned subtraction wraps.
  return box("moov", inner + box("free", std::string(size - 8 - inner.size() - 8, '\0')));
}

TEST_F(Mp4Test, HandMadeBoxFiles) {
  const std::string ftyp = box("ftyp", "isom");
  const std::string mdat = box("mdat", "pictures");
  // Version and flags, a count of one, then the entry 16. The moov is 100 bytes long, so the moved
  // file must hold 116.
  const std::string stco = box("stco", be(0, 4) + be(1, 4) + be(16, 4));
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;     // empty: it is moved
    std::string expected;  // the moved file, when given
  };
  const std::string small_moov = moov_with(stco, 100);
  const std::string moved_moov = moov_with(box("stco", be(0, 4) + be(1, 4) + be(116, 4)), 100);
  // The sizes are picked for the sums. The 32-bit entry is 4,294,966,297, and 1000 more passes
  // 4,294,967,295, so the file is refused. The 64-bit entry is 2^64 − 100, which plus 1000 comes
  // to 900 modulo 2^64. The box of size 1 has a 16-byte header and 8 bytes of pictures, 24 in all.
  // A child of size 4 is smaller than its own header, and the last case claims 100 bytes where 8
  // remain.
  const std::vector<Case> cases = {
      {"last box of size 0", ftyp + mdat + be(0, 4) + "moov" + small_moov.substr(8), "",
       ftyp + be(0, 4) + "moov" + moved_moov.substr(8) + mdat},
      {"a box of size 1", ftyp + be(1, 4) + "mdat" + be(16 + 8, 8) + "pictures" + small_moov, "",
       ftyp + moov_with(box("stco", be(0, 4) + be(1, 4) + be(116, 4)), 100) + be(1, 4) + "mdat" + be(24, 8) +
           "pictures"},
      {"three stray bytes", ftyp + mdat + small_moov + "abc", "", ftyp + moved_moov + mdat},
      {"stco past 32 bits",
       ftyp + mdat + moov_with(box("stco", be(0, 4) + be(1, 4) + be(0xFFFFFFFFULL - 999 + 1, 4)), 1000),
       "the video is too large for its index", ""},
      {"co64 wraps", ftyp + mdat + moov_with(box("co64", be(0, 4) + be(1, 4) + be(~0ULL - 99, 8)), 1000), "",
       ftyp + moov_with(box("co64", be(0, 4) + be(1, 4) + be(900, 8)), 1000) + mdat},
      {"a child of size 4", ftyp + mdat + box("moov", be(4, 4) + "trak"), "a damaged index", ""},
      {"no moov", ftyp + mdat, "no index in the video", ""},
      {"no mdat", ftyp + small_moov, "no pictures in the video", ""},
      {"a box past the end", ftyp + be(100, 4) + "mdat", "a damaged box", ""},
  };
  for (const Case& c : cases) {
    const auto in = dir_ / "in.mp4";
    const auto out = dir_ / "out.mp4";
    // Removed first, so a file left by the case before cannot pass for this one's output.
    std::filesystem::remove(out);
    write_bytes(in, c.bytes);
    const auto result = mp4::index_first(in, out);
    if (c.error.empty()) {
      ASSERT_TRUE(result) << c.name << ": " << result.error();
      EXPECT_EQ(bytes_of(out), c.expected) << c.name;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace orvane::video
