// Background pictures: where a path lies, which files may serve and the
// sentences of those that may not, and opening them with the orientation
// they store (checked against python3-pil's own reading of EXIF).
#include "video/backdrop.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "temp_folder.hpp"
#include "video/pictures.hpp"

namespace {

namespace backdrop = orvane::video::backdrop;
namespace fs = std::filesystem;
using orvane::test::paint_with_pil;
using orvane::test::solid_picture;

// Puts hand-made paths, bytes and real pictures through the backdrop functions, from the cheapest
// question to the dearest: where a path lies, whether a file may serve, what its header claims,
// then a full decode. Refusals are compared with the sentence functions, whose exact wording one
// test pins down. open() returns the pixels as stored with a separate transform number, and
// oriented() applies it, so number and turned pixels are checked apart. The Exif reader is also
// tried alone on small byte strings, whole, cut and altered.
class Backdrop : public orvane::test::TempFolderTest {
 protected:
  Backdrop() : TempFolderTest("orvane_backdrop_") {}

  // The stream is a temporary that closes at the end of its statement, so the bytes are in the
  // file before the path is returned. An existing file of that name is replaced, which lets a loop
  // use one name again and again.
  fs::path write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // A file of `size` bytes that takes no room on the disk.
  fs::path sparse(const std::string& name, off_t size) {
    const fs::path p = dir_ / name;
    const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    // Growing an empty file leaves a hole that reads as zeros. Had the open failed, the descriptor
    // would be -1 and this check would fail as well.
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
    return p;
  }
};

// A file that can't be opened gives an empty vector, not an error.
std::vector<std::uint8_t> bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(BackdropPlace, PathsAndWhatCanBeToldOfThem) {
  struct Case {
    std::string path;
    std::uint8_t place;
  };
  // Doubled backslashes are C++ escapes, so the first path begins with two. The long-path and
  // device forms begin with the same two and yet must not count as network paths, so they have to
  // be told apart before the general rule applies.
  const Case cases[] = {
      {"\\\\server\\share\\photo.jpg", backdrop::kOnNetwork},
      {"\\\\", backdrop::kOnNetwork},
      {"\\\\?\\C:\\photo.jpg", backdrop::kCannotTell},  // the long-path form
      {"\\\\.\\device", backdrop::kCannotTell},
      {"photo.jpg", backdrop::kCannotTell},
      {"pictures/photo.jpg", backdrop::kCannotTell},
      {"", backdrop::kCannotTell},
      {"/" + std::string(1000, 'a'), backdrop::kCannotTell},  // 1001 characters
      {"/tmp", backdrop::kLocal},
      {"/", backdrop::kLocal},
      // Not there: the file system it would be on is asked.
      {"/tmp/no such folder/no such photo.jpg", backdrop::kLocal},
      {"/proc/self/status", backdrop::kLocal},
  };
  for (const Case& c : cases) EXPECT_EQ(backdrop::local_path(c.path), c.place) << c.path;
}

TEST(BackdropPlace, FileSystemTypes) {
  struct Case {
    // 64 bits wide, since numbers such as 0xFF534D42 would turn negative in a signed 32-bit type
    // and no longer match.
    std::int64_t type;
    const char* mount;
    std::uint8_t place;
  };
  constexpr std::int64_t kFuse = 0x65735546;
  // FUSE file systems share one type number, so for them the mount's type string decides: sshfs,
  // rclone and s3fs are remote, ntfs-3g and fuseblk are disks. A FUSE mount with an empty string
  // counts as local.
  const Case cases[] = {
      {0x6969, "nfs4", backdrop::kOnNetwork},      {0x517B, "smbfs", backdrop::kOnNetwork},
      {0xFF534D42, "cifs", backdrop::kOnNetwork},  {0xFE534D42, "smb3", backdrop::kOnNetwork},
      {kFuse, "fuse.sshfs", backdrop::kOnNetwork}, {kFuse, "fuse.rclone", backdrop::kOnNetwork},
      {kFuse, "fuse.s3fs", backdrop::kOnNetwork},  {kFuse, "fuse.ntfs-3g", backdrop::kLocal},
      {kFuse, "fuseblk", backdrop::kLocal},        {kFuse, "", backdrop::kLocal},
      {0xEF53, "ext4", backdrop::kLocal},          {0x01021994, "tmpfs", backdrop::kLocal},
      {0x9123683E, "btrfs", backdrop::kLocal},     {0x794C7630, "overlay", backdrop::kLocal},
      {0x58465342, "xfs", backdrop::kLocal},
  };
  for (const Case& c : cases) EXPECT_EQ(backdrop::place_of_file_system(c.type, c.mount), c.place) << c.mount;
}

TEST(BackdropNames, FileNameOrTheWholePath) {
  // A trailing slash is dropped before the last part is taken. A path whose last part is no name,
  // such as "/" or one ending in "..", is shown whole. A byte that isn't valid UTF-8 becomes
  // U+FFFD, three bytes long, so the sentence stays printable.
  const std::pair<std::string, std::string> cases[] = {
      {"/home/u/photo.png", "photo.png"}, {"photo.png", "photo.png"},
      {"/home/u/pictures/", "pictures"},  {"/", "/"},
      {"/home/u/..", "/home/u/.."},       {"/a/\xff.png", "\xEF\xBF\xBD.png"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(backdrop::name_of(path), name) << path;
  // The sentences take a whole path but show only its name. That is why the tables below can
  // expect the sentence for a bare "d.jpe" while the file itself lies in the test's folder.
  EXPECT_EQ(backdrop::on_network("/n/a.jpg"),
            "The background picture a.jpg is on the network. Copy it to this PC first.");
  EXPECT_EQ(backdrop::unreadable("/n/a.bmp"),
            "The background picture a.bmp couldn't be read. Choose a JPEG or PNG photo.");
  EXPECT_EQ(backdrop::gone("/n/a.png"), "The background picture a.png isn't there any more.");
  EXPECT_EQ(backdrop::too_large("/n/a.png"),
            "The background picture a.png is too large. Choose one under 100 megapixels and 50 MB.");
}

TEST_F(Backdrop, WhichFilesMayServe) {
  // Three bytes that are no picture: allowed() accepts them under a good name, so it judges by
  // name, kind and size and leaves the contents to open().
  const std::vector<std::uint8_t> some{1, 2, 3};
  // A folder and a pipe with picture names exist, but neither is a regular file, and both are
  // answered as gone.
  fs::create_directory(dir_ / "x.jpg");
  ::mkfifo((dir_ / "pipe.png").c_str(), 0644);
  // write() makes the target first; the link is followed to it and may serve. The next link's
  // target is never made.
  fs::create_symlink(write("real.png", some), dir_ / "link.png");
  fs::create_symlink(dir_ / "nowhere.png", dir_ / "dangling.png");
  struct Case {
    fs::path path;
    std::optional<std::string> sentence;  // nothing: allowed
  };
  // Building the table also makes the files. Only the last extension counts, in either case of
  // letters, so g.png.txt is refused, and ".png" is a hidden file's name with no extension at all.
  // The size limit includes 50,000,000 bytes and refuses one more. The relative path is refused
  // although its file is there.
  const Case cases[] = {
      {write("a.JPG", some), std::nullopt},
      {write("b.jpeg", some), std::nullopt},
      {write("c.PNG", some), std::nullopt},
      {write("d.jpe", some), backdrop::unreadable("d.jpe")},
      {write("e.heic", some), backdrop::unreadable("e.heic")},
      {write("f.bmp", some), backdrop::unreadable("f.bmp")},
      {write("noext", some), backdrop::unreadable("noext")},
      {write(".png", some), backdrop::unreadable(".png")},
      {write("g.png.txt", some), backdrop::unreadable("g.png.txt")},
      {write("\xff.png", some), std::nullopt},
      {write("h.\xff", some), backdrop::unreadable("h.\xff")},
      {dir_ / "x.jpg", backdrop::gone("x.jpg")},
      {dir_ / "missing.png", backdrop::gone("missing.png")},
      {dir_ / "pipe.png", backdrop::gone("pipe.png")},
      {dir_ / "link.png", std::nullopt},
      {dir_ / "dangling.png", backdrop::gone("dangling.png")},
      {sparse("exact.jpg", 50'000'000), std::nullopt},
      {sparse("over.jpg", 50'000'001), backdrop::too_large("over.jpg")},
      {sparse("sixty.png", 60'000'000), backdrop::too_large("sixty.png")},
      {fs::relative(write("rel.png", some)), backdrop::unreadable("rel.png")},
  };
  for (const Case& c : cases) EXPECT_EQ(backdrop::allowed(c.path), c.sentence) << c.path;
}

TEST_F(Backdrop, TheOrangePhotoOpensAsStored) {
  const auto opened = backdrop::open(orvane::test::orange_photo());
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->picture.width, 96u);
  EXPECT_EQ(opened->picture.height, 64u);
  EXPECT_EQ(opened->picture.channels, 4u);  // PNGs keep an alpha byte, here opaque
  EXPECT_EQ(opened->transform, 0);
  // The ground at the bottom left corner, the teal band at the top.
  const auto px = opened->picture.pixels();
  // The last of 64 rows begins after 63 rows of 96 pixels at four bytes each, at byte 24,192.
  const std::size_t corner = 63 * 96 * 4;
  // Vectors of int make a failure print the colour values as numbers and not as characters.
  EXPECT_EQ((std::vector<int>{px[corner], px[corner + 1], px[corner + 2], px[corner + 3]}),
            (std::vector<int>{30, 34, 44, 255}));
  EXPECT_EQ((std::vector<int>{px[0], px[1], px[2]}), (std::vector<int>{70, 110, 105}));
  // A JPEG has three bytes a pixel.
  ASSERT_TRUE(solid_picture(dir_ / "photo.jpg", 30, 20, {200, 90, 40}));
  EXPECT_EQ(backdrop::open(dir_ / "photo.jpg")->picture.channels, 3u);
}

TEST_F(Backdrop, TheDecoderIsTheOneTheNameAsksFor) {
  const auto orange = bytes_of(orvane::test::orange_photo());
  // The front half still begins like a PNG, so it is the data running out that must be noticed.
  const auto half = std::vector<std::uint8_t>(orange.begin(), orange.begin() + static_cast<long>(orange.size() / 2));
  ASSERT_TRUE(solid_picture(dir_ / "photo.jpg", 30, 20, {200, 90, 40}));
  fs::copy_file(dir_ / "photo.jpg", dir_ / "photo as.png");
  struct Case {
    fs::path path;
    bool opens;
  };
  const Case cases[] = {
      {write("upper.PNG", orange), true},
      {write("orange.jpg", orange), false},  // a PNG under a JPEG's name
      {dir_ / "photo.jpg", true},
      {dir_ / "photo as.png", false},  // and the other way round
      {write("text.png", {'h', 'e', 'l', 'l', 'o'}), false},
      {write("cut.png", half), false},
      {write("empty.jpg", {}), false},
  };
  for (const Case& c : cases) {
    const auto opened = backdrop::open(c.path);
    EXPECT_EQ(opened.has_value(), c.opens) << c.path;
    // The expectation above does not stop the loop, so error() is read only when there really is
    // one; a file that opened by mistake is reported once and the next case goes on.
    if (!c.opens && !opened) {
      EXPECT_EQ(opened.error(), backdrop::unreadable(c.path)) << c.path;
    }
  }
  EXPECT_EQ(backdrop::open(dir_ / "nothing.png").error(), backdrop::gone("nothing.png"));
}

// A PNG's signature and header alone, claiming `width` by `height`.
std::vector<std::uint8_t> png_header(std::uint32_t width, std::uint32_t height) {
  // After the eight signature bytes comes the header chunk: its length, 13, then its type. The 13
  // bytes are two sides of four bytes each and five single settings.
  std::vector<std::uint8_t> b{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG numbers are big-endian: 10,001 is 0x2711 and goes in as 0, 0, 0x27, 0x11.
  for (const std::uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
  b.insert(b.end(), {8, 2, 0, 0, 0, 0, 0, 0, 0});  // 8-bit RGB, a CRC nobody checks
  return b;
}

TEST_F(Backdrop, SidesAndPixelsBeyondTheLimitsAreRefusedBeforeDecoding) {
  struct Case {
    std::uint32_t w, h;
    bool too_large;
  };
  // No image data follows these headers, so a "too large" answer can only come from the claimed
  // size. The first case has 100,010,000 pixels and sides within the limit. The next two have only
  // 200,010 pixels and fail by one side above 20,000. A width of zero is a broken picture, not a
  // large one.
  const Case cases[] = {{10'000, 10'001, true}, {20'001, 10, true}, {10, 20'001, true}, {0, 10, false}};
  for (const Case& c : cases) {
    const auto p = write("big.png", png_header(c.w, c.h));
    const auto opened = backdrop::open(p);
    ASSERT_FALSE(opened.has_value()) << c.w << "x" << c.h;
    EXPECT_EQ(opened.error(), c.too_large ? backdrop::too_large(p) : backdrop::unreadable(p)) << c.w << "x" << c.h;
  }
  // A 20,000-pixel strip is within the limits.
  ASSERT_TRUE(solid_picture(dir_ / "strip.png", 20'000, 2, {10, 200, 30}));
  const auto strip = backdrop::open(dir_ / "strip.png");
  ASSERT_TRUE(strip.has_value()) << strip.error();
  EXPECT_EQ(strip->picture.width, 20'000u);
}

TEST_F(Backdrop, OrientationsTurnAsPilTurnsThem) {
  // A 5 by 3 picture of distinct colours stored with each orientation, and
  // python3-pil's upright copy of it (ImageOps.exif_transpose) beside it.
  const std::string code =
      "o = int(sys.argv[3])\n"
      "a = np.zeros((3, 5, 3), dtype=np.uint8)\n"
      "for y in range(3):\n"
      "    for x in range(5):\n"
      "        a[y, x] = (40 * x + 10, 60 * y + 20, 7 * (x + 5 * y))\n"
      "im = Image.fromarray(a)\n"
      "ex = Image.Exif(); ex[274] = o\n"
      "im.save(sys.argv[1], 'PNG', exif=ex.tobytes())\n"
      "ImageOps.exif_transpose(Image.open(sys.argv[1])).save(sys.argv[2], 'PNG')\n";
  // Indexed by orientation less one. The numbers work as bits: 1 to 3 are clockwise quarter turns,
  // 8 mirrors left to right and 16 top to bottom, with the mirroring done before the turn.
  // Orientation 5 is 8 + 3 = 11, a mirror and then three quarter turns.
  const std::uint8_t transforms[] = {0, 8, 2, 16, 11, 1, 9, 3};
  for (int o = 1; o <= 8; ++o) {
    const fs::path stored = dir_ / ("stored" + std::to_string(o) + ".png");
    const fs::path upright = dir_ / ("upright" + std::to_string(o) + ".png");
    ASSERT_TRUE(paint_with_pil(code, {stored.string(), upright.string(), std::to_string(o)}));
    const auto s = backdrop::open(stored);
    const auto u = backdrop::open(upright);
    ASSERT_TRUE(s && u);
    EXPECT_EQ(s->transform, transforms[o - 1]) << o;
    // Pillow takes the orientation out of the copy it turns, so the upright file must ask for no
    // further turn.
    EXPECT_EQ(u->transform, 0) << o;
    const auto turned = backdrop::oriented(s->picture, s->transform);
    EXPECT_EQ(turned.width, u->picture.width) << o;
    EXPECT_EQ(turned.height, u->picture.height) << o;
    const auto a = turned.pixels(), b = u->picture.pixels();
    // With both ends given, std::equal also fails on different lengths and never reads past the
    // shorter picture.
    EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << o;
  }
}

TEST_F(Backdrop, APortraitStoredSidewaysInAJpegOpensWithAQuarterTurn) {
  // The last argument stores orientation 6, which means one quarter turn clockwise: 64 by 40 as
  // stored becomes 40 by 64 upright.
  ASSERT_TRUE(solid_picture(dir_ / "portrait.jpg", 64, 40, {90, 140, 200}, 255, 6));
  const auto opened = backdrop::open(dir_ / "portrait.jpg");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->transform, 1);
  const auto upright = backdrop::oriented(opened->picture, opened->transform);
  EXPECT_EQ(upright.width, 40u);
  EXPECT_EQ(upright.height, 64u);
}

TEST(BackdropExif, OrientationTagsAsStored) {
  // JPEG start, an APP1 Exif segment of the given TIFF body, then the scan.
  const auto jpeg = [](std::vector<std::uint8_t> tiff) {
    std::vector<std::uint8_t> b{0xFF, 0xD8, 0xFF, 0xE1};
    // A segment's length counts its own two bytes and the six of the Exif mark as well as the
    // body: 22 + 8 = 30 for the whole bodies below.
    const std::size_t length = tiff.size() + 8;
    b.push_back(static_cast<std::uint8_t>(length >> 8));
    b.push_back(static_cast<std::uint8_t>(length));
    b.insert(b.end(), {'E', 'x', 'i', 'f', 0, 0});
    b.insert(b.end(), tiff.begin(), tiff.end());
    b.insert(b.end(), {0xFF, 0xDA, 0, 2, 0xFF, 0xD9});
    return b;
  };
  // One directory entry at offset 8: tag 0x0112, type 3 (short), count 1, value 8. A short fills
  // the first two bytes of the four-byte value field, so a big-endian reader must not take the
  // field as one 32-bit number.
  const std::vector<std::uint8_t> big_endian{'M',  'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01,
                                             0x12, 0,   3, 0,  0, 0, 1, 0, 8, 0, 0};
  const std::vector<std::uint8_t> little{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0};
  // The same bytes as the little-endian body except for the type, 4 for long; the entry is ignored
  // even though its value would read as 6.
  const std::vector<std::uint8_t> as_long{'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 4, 0, 1, 0, 0, 0, 6, 0, 0, 0};
  const std::vector<std::uint8_t> other_tag{'I',  'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x13,
                                            0x01, 3,   0,  1, 0, 0, 0, 6, 0, 0, 0};
  // The directory claims nine entries but the body ends inside the first, so the count can't be
  // trusted as a bound for reading.
  const std::vector<std::uint8_t> cut{'I', 'I', 42, 0, 8, 0, 0, 0, 9, 0, 0x12, 0x01, 3, 0};
  // The directory offset is the largest 32-bit number; adding to it in 32 bits would wrap round to
  // a small one and slip past a bounds check.
  const std::vector<std::uint8_t> far_ifd{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> file;
    std::optional<std::uint16_t> want;
  };
  const Case cases[] = {
      {"big-endian", jpeg(big_endian), 8},
      {"little-endian", jpeg(little), 6},
      {"not a short", jpeg(as_long), {}},
      {"another tag", jpeg(other_tag), {}},
      {"cut short", jpeg(cut), {}},
      {"directory beyond the end", jpeg(far_ifd), {}},
      {"no segments", {0xFF, 0xD8, 0xFF}, {}},
      {"not a picture", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(backdrop::stored_orientation(c.file), c.want) << c.name;
  // Any byte of the segment changed to any value is read without fault (the
  // address sanitizer build watches the reads), and a segment cut short
  // tells nothing.
  const auto whole = jpeg(big_endian);
  const std::size_t segment_end = whole.size() - 6;  // before the scan's marker
  for (std::size_t at = 0; at < whole.size(); ++at) {
    // The changed bytes include lengths, offsets and counts. The result is dropped because a
    // changed byte may still give a valid orientation; only the reading itself is under test.
    for (int v = 0; v < 256; ++v) {
      auto changed = whole;
      changed[at] = static_cast<std::uint8_t>(v);
      (void)backdrop::stored_orientation(changed);
    }
    // The whole file has 40 bytes and its segment ends at 34. Prefixes of 0 to 33 bytes must give
    // nothing; from 34 on the segment is complete and may be read.
    if (at < segment_end) {
      EXPECT_FALSE(backdrop::stored_orientation(std::span(whole).first(at))) << at;
    }
  }
  // Numbers outside 1 to 8 are treated like 1, no turn, so an odd tag never keeps a picture from
  // being shown.
  const std::pair<std::uint16_t, std::uint8_t> transforms[] = {{0, 0}, {1, 0}, {2, 8}, {3, 2}, {4, 16}, {5, 11},
                                                               {6, 1}, {7, 9}, {8, 3}, {9, 0}, {999, 0}};
  for (const auto& [o, t] : transforms) EXPECT_EQ(backdrop::transform_of_orientation(o), t) << o;
}

}  // namespace
