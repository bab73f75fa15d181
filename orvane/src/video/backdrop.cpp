/*
 * Decides whether a chosen photo may be used and turns its file into pixels plus the transform
 * that shows them upright. A path first passes the checks in `allowed` (place, extension,
 * existence, size). `open` then reads the bytes, compares them with the extension, asks stb_image
 * for the dimensions and decodes only when the limits hold. The orientation is parsed from those
 * same bytes, and applying it is left to the caller through `oriented`. Refusals travel back as
 * finished sentences, and nothing is kept between calls. `oriented` and `blur` work on pixels
 * alone.
 */
#include "video/backdrop.hpp"

#include <fcntl.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "base/panic.hpp"
#include "base/utf8.hpp"

namespace orvane::video::backdrop {

namespace {

namespace utf8 = orvane_core::utf8;

// Held as positive 64-bit values. The CIFS and SMB2 numbers have the top bit of 32 set, so they
// match only a type that was widened without its sign, as `local_path` does.
constexpr std::int64_t kNfs = 0x6969;
constexpr std::int64_t kSmb = 0x517B;
constexpr std::int64_t kCifs = 0xFF534D42;
constexpr std::int64_t kSmb2 = 0xFE534D42;
constexpr std::int64_t kFuse = 0x65735546;

// FUSE file systems that reach their files over the network.
constexpr std::array<std::string_view, 9> kNetworkFuse = {"sshfs",     "rclone",   "s3fs",      "gcsfuse",  "goofys",
                                                          "curlftpfs", "smbnetfs", "glusterfs", "ceph-fuse"};

// For messages and for looking at the path's start. The file system calls take the native bytes
// instead, since a replaced character would name another file.
std::string text_of(const std::filesystem::path& path) { return utf8::lossy(path.native()); }

// Counts UTF-8 characters, not bytes: `next` moves `at` past one character and the loop header
// adds one for it.
std::size_t characters(std::string_view text) noexcept {
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size(); ++n) (void)utf8::next(text, at);
  return n;
}

// The last component, trailing separators aside; none for a root, an empty
// path and "..".
std::optional<std::string> file_name_of(const std::string& native) {
  std::string_view s = native;
  while (s.size() > 1 && s.back() == '/') s.remove_suffix(1);
  // A path of slashes alone has shrunk to "/" by now, so it counts as a root too.
  if (s.empty() || s == "/") return std::nullopt;
  const auto slash = s.rfind('/');
  std::string_view name = slash == std::string_view::npos ? s : s.substr(slash + 1);
  if (name.empty() || name == "..") return std::nullopt;
  // "/photos/." names a folder, not a file, so it has no file name either.
  if (name == ".") return std::nullopt;
  return std::string(name);
}

// The text after the last full stop of the file name: none when there is
// no full stop or the only one leads the name.
std::optional<std::string> extension_text(const std::filesystem::path& path) {
  const auto name = file_name_of(path.native());
  if (!name) return std::nullopt;
  const auto dot = name->rfind('.');
  // ".png" has its only full stop at 0 and gives none. "photo.old.PNG" gives "PNG", and "photo."
  // gives an empty text, which `allowed` then refuses as an unknown kind.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

// Changes ASCII letters only, so the result doesn't depend on the locale and multi-byte characters
// pass through untouched.
std::string lowered(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool is_png_name(const std::filesystem::path& path) {
  const auto ext = extension_text(path);
  return ext && lowered(*ext) == "png";
}

// /proc/self/mountinfo's mount points escape blanks and backslashes in
// octal.
std::string unescaped(std::string_view field) {
  const auto octal = [&](std::size_t k) { return field[k] >= '0' && field[k] <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // Needs a backslash and three octal digits inside the field; a shorter or different sequence
    // is copied as it stands. "\040" becomes 0 × 64 + 4 × 8 + 0 = 32, a blank, and "\134" becomes
    // 92, a backslash.
    if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
      out += static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
      i += 3;
      continue;
    }
    out += field[i];
  }
  return out;
}

// A plain prefix isn't enough: "/mnt/ab" starts with "/mnt/a" but doesn't lie under it, so the
// next character must be a slash or the path must end there. The root is taken apart because its
// own slash is already the separator.
bool under(std::string_view path, std::string_view mount) noexcept {
  if (mount == "/") return true;
  return path.starts_with(mount) && (path.size() == mount.size() || path[mount.size()] == '/');
}

// The type of the mount that holds `real` (a resolved absolute path), as
// /proc/self/mountinfo names it ("fuse.sshfs").
std::string mount_type_of(const std::string& real) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line, best_type;
  std::size_t best_length = 0;
  bool found = false;
  // Keeps the longest mount point that holds `real`, as the innermost mount is the one that serves
  // the file. With "/" and "/mnt/photos" mounted, "/mnt/photos/a.jpg" takes the type of the
  // second. The result is empty when the list can't be read or nothing fits.
  while (std::getline(in, line)) {
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::vector<std::string_view> fields;
    // The fields are views into `line` and die with the next `getline`, which is why the best type
    // is copied into a string.
    std::string_view rest = line;
    while (!rest.empty()) {
      const auto blank = rest.find(' ');
      fields.push_back(rest.substr(0, blank));
      if (blank == std::string_view::npos) break;
      rest.remove_prefix(blank + 1);
    }
    if (fields.size() < 7) continue;
    // The number of optional fields varies, so the type can't be found by a fixed index. The
    // search starts at field 6, the first place the "-" can stand, so a mount point called "-"
    // isn't taken for it.
    const auto dash = std::find(fields.begin() + 6, fields.end(), "-");
    if (dash == fields.end() || dash + 1 == fields.end()) continue;
    // `real` holds true blanks, so the mount point must be unescaped before the two are compared.
    const std::string mount = unescaped(fields[4]);
    // Later mounts over the same point hide earlier ones.
    if (under(real, mount) && (!found || mount.size() >= best_length)) {
      found = true;
      best_length = mount.size();
      best_type = std::string(*(dash + 1));
    }
  }
  return best_type;
}

// `path` itself or its nearest folder that exists, resolved.
std::optional<std::string> nearest_existing(std::string path) {
  for (;;) {
    // With a null buffer realpath allocates the result, which is released here once it is copied.
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      std::string out(real);
      std::free(real);
      return out;
    }
    // Only a missing component is a reason to try the folder above. Other errors, such as a
    // refused permission, end the search.
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || path == "/") return std::nullopt;
    // Drops the last component: "/a/b/c" becomes "/a/b", and "/a" becomes "/" rather than an empty
    // path. The path gets shorter each round, so the loop ends at the root at the latest.
    path.resize(slash == 0 ? 1 : slash);
  }
}

std::string sentence(const std::filesystem::path& path, std::string_view middle) {
  return "The background picture " + name_of(path) + std::string(middle);
}

// The whole file, at most one byte beyond the largest allowed (so a file
// that grew since it was checked is seen as too large), or the errno.
struct Read {
  std::vector<std::uint8_t> bytes;
  // False when the opened thing isn't a regular file or can't be examined; `bytes` is then empty.
  bool plain = true;
  // True when more than `kLargestFile` bytes were read.
  bool larger = false;
};
std::expected<Read, int> read_file(const std::filesystem::path& path) {
  // Not blocking on a pipe or device put in the file's place meanwhile.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno);
  Read got;
  struct stat st {};
  // Asked of the open descriptor, not the path, so the answer holds for the very file that is read
  // below, even if the name has since been given to another.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    got.plain = false;
    return got;
  }
  // The cap keeps the buffer at 50,000,001 bytes at most, whatever size is reported. The extra
  // byte is what lets `larger` become true.
  got.bytes.resize(
      static_cast<std::size_t>(std::min<std::uintmax_t>(static_cast<std::uintmax_t>(st.st_size), kLargestFile)) + 1);
  std::size_t have = 0;
  while (have < got.bytes.size()) {
    const ssize_t n = ::read(fd, got.bytes.data() + have, got.bytes.size() - have);
    // A signal interrupted the call before it read anything; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before the close, which may set errno itself.
      const int error = errno;
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  got.larger = have > kLargestFile;
  // The file may have shrunk since fstat; the bytes that were never filled must not reach the
  // decoder.
  got.bytes.resize(have);
  return got;
}

// TIFF (the body of EXIF) tag 274 of the first directory, when it is an
// unsigned 16-bit value.
std::optional<std::uint16_t> tiff_orientation(std::span<const std::uint8_t> t) noexcept {
  // The header is eight bytes: the byte order, the number 42 and the offset of the first
  // directory. Offsets count from the start of `t`, so the caller must cut away whatever precedes
  // it.
  if (t.size() < 8) return std::nullopt;
  bool big;
  if (t[0] == 'I' && t[1] == 'I')
    big = false;
  else if (t[0] == 'M' && t[1] == 'M')
    big = true;
  else
    return std::nullopt;
  // Neither reader checks its range; each call below comes after a test that the bytes exist.
  const auto u16 = [&](std::size_t at) -> std::uint16_t {
    return big ? static_cast<std::uint16_t>(t[at] << 8 | t[at + 1])
               : static_cast<std::uint16_t>(t[at + 1] << 8 | t[at]);
  };
  const auto u32 = [&](std::size_t at) -> std::uint32_t {
    return big ? (std::uint32_t{t[at]} << 24 | std::uint32_t{t[at + 1]} << 16 | std::uint32_t{t[at + 2]} << 8 |
                  t[at + 3])
               : (std::uint32_t{t[at + 3]} << 24 | std::uint32_t{t[at + 2]} << 16 | std::uint32_t{t[at + 1]} << 8 |
                  t[at]);
  };
  if (u16(2) != 42) return std::nullopt;
  const std::uint32_t ifd = u32(4);
  // Written as a subtraction after the first comparison, so a huge offset can't wrap around and
  // pass.
  if (ifd > t.size() || t.size() - ifd < 2) return std::nullopt;
  const std::uint16_t count = u16(ifd);
  for (std::uint32_t i = 0; i < count; ++i) {
    // A directory is a 16-bit count followed by entries of 12 bytes: tag, type, count and value.
    // With the directory at 8, entry 0 lies at 10 and entry 1 at 22.
    const std::size_t entry = std::size_t{ifd} + 2 + 12 * std::size_t{i};
    if (entry + 12 > t.size()) return std::nullopt;
    if (u16(entry) != 274) continue;
    // SHORT, at least one value, held in the entry itself.
    if (u16(entry + 2) != 3 || u32(entry + 4) < 1) return std::nullopt;
    // Returned as stored, even outside 1 to 8; `transform_of_orientation` maps such values to no
    // change.
    return u16(entry + 8);
  }
  return std::nullopt;
}

// Walks the segments from just after the two-byte start marker, so `is_jpeg` must have held. An
// Exif segment without a usable orientation doesn't end the walk; a later one may still have it.
std::optional<std::uint16_t> jpeg_orientation(std::span<const std::uint8_t> f) noexcept {
  std::size_t at = 2;
  while (at + 4 <= f.size()) {
    if (f[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = f[at + 1];
    if (marker == 0xFF) {  // fill bytes
      ++at;
      continue;
    }
    // These markers stand alone without a length field, so the bytes after them must not be read
    // as one.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // the image data: no more headers
    const std::size_t length = std::size_t{f[at + 2]} << 8 | f[at + 3];
    // The length counts its own two bytes but not the marker. A length of 34 means a body of 32
    // bytes at `at` + 4 and the next marker at `at` + 36. Below 2, the body's size would wrap.
    if (length < 2 || at + 2 + length > f.size()) return std::nullopt;
    const auto body = f.subspan(at + 4, length - 2);
    constexpr std::array<std::uint8_t, 6> kExif{'E', 'x', 'i', 'f', 0, 0};
    if (marker == 0xE1 && body.size() >= 6 && std::equal(kExif.begin(), kExif.end(), body.begin()))
      if (const auto o = tiff_orientation(body.subspan(6))) return o;
    at += 2 + length;
  }
  return std::nullopt;
}

// Walks the chunks after the 8-byte signature. Each has 12 bytes besides its data: length, type
// and, at the end, the checksum, which isn't verified here.
std::optional<std::uint16_t> png_orientation(std::span<const std::uint8_t> f) noexcept {
  std::size_t at = 8;
  while (at + 12 <= f.size()) {
    const std::size_t length =
        std::size_t{f[at]} << 24 | std::size_t{f[at + 1]} << 16 | std::size_t{f[at + 2]} << 8 | f[at + 3];
    // The loop condition guarantees that at least 12 bytes remain, so the subtraction can't go
    // below zero.
    if (length > f.size() - at - 12) return std::nullopt;
    const std::string_view type(reinterpret_cast<const char*>(f.data() + at + 4), 4);
    // The first such chunk decides, even when it yields nothing. Its data is the TIFF body itself,
    // without the "Exif" prefix a JPEG puts before it.
    if (type == "eXIf") return tiff_orientation(f.subspan(at + 8, length));
    if (type == "IEND") return std::nullopt;
    at += 12 + length;
  }
  return std::nullopt;
}

constexpr std::array<std::uint8_t, 8> kPngSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

bool is_png(std::span<const std::uint8_t> f) noexcept {
  return f.size() >= 8 && std::equal(kPngSignature.begin(), kPngSignature.end(), f.begin());
}
bool is_jpeg(std::span<const std::uint8_t> f) noexcept {
  return f.size() >= 3 && f[0] == 0xFF && f[1] == 0xD8 && f[2] == 0xFF;
}

}  // namespace

std::uint8_t place_of_file_system(std::int64_t type, std::string_view mount_type) noexcept {
  if (type == kNfs || type == kSmb || type == kCifs || type == kSmb2) return kOnNetwork;
  // "fuse.sshfs" is cut to "sshfs" and looked up. A FUSE mount with no subtype, or one not in the
  // list, counts as local.
  if (type == kFuse && mount_type.starts_with("fuse.")) {
    const std::string_view sub = mount_type.substr(5);
    if (std::find(kNetworkFuse.begin(), kNetworkFuse.end(), sub) != kNetworkFuse.end()) return kOnNetwork;
  }
  return kLocal;
}

std::uint8_t local_path(const std::filesystem::path& path) {
  const std::string text = text_of(path);
  // A Windows share name (a composing program on Windows habits may send
  // one); its long-path and device forms cannot be told.
  if (text.starts_with("\\\\"))
    return text.size() == 2 || (text[2] != '?' && text[2] != '.') ? kOnNetwork : kCannotTell;
  if (!text.starts_with('/') || characters(text) > 1000) return kCannotTell;
  const auto existing = nearest_existing(path.native());
  // `kLocal` here and after a failed statfs isn't a promise that the file exists; it lets
  // `allowed` go on to its own stat and answer from that.
  if (!existing) return kLocal;
  struct statfs fs {};
  if (::statfs(existing->c_str(), &fs) != 0) return kLocal;
  // Through 32 unsigned bits first, so that a signed `f_type` isn't sign-extended and still equals
  // the constants above.
  const auto type = static_cast<std::int64_t>(static_cast<std::uint32_t>(fs.f_type));
  // The mount list is read only for FUSE, the one type whose answer depends on it.
  return place_of_file_system(type, type == kFuse ? mount_type_of(*existing) : std::string());
}

std::optional<std::string> extension_of(const std::filesystem::path& path) { return extension_text(path); }

std::string name_of(const std::filesystem::path& path) {
  const auto name = file_name_of(path.native());
  return utf8::lossy(name ? *name : path.native());
}

std::string on_network(const std::filesystem::path& path) {
  return sentence(path, " is on the network. Copy it to this PC first.");
}
std::string unreadable(const std::filesystem::path& path) {
  return sentence(path, " couldn't be read. Choose a JPEG or PNG photo.");
}
std::string gone(const std::filesystem::path& path) { return sentence(path, " isn't there any more."); }
std::string too_large(const std::filesystem::path& path) {
  return sentence(path, " is too large. Choose one under 100 megapixels and 50 MB.");
}

// The order decides which sentence the user sees: the place first, then the kind by its extension,
// and only then whether the file is there and how large it is. A missing "a.gif" is thus called
// unreadable, not gone.
std::optional<std::string> allowed(const std::filesystem::path& path) {
  const std::uint8_t place = local_path(path);
  if (place == kOnNetwork) return on_network(path);
  if (place != kLocal) return unreadable(path);
  const auto ext = extension_text(path);
  if (!ext || !utf8::valid(*ext)) return unreadable(path);
  const std::string kind = lowered(*ext);
  if (kind != "jpg" && kind != "jpeg" && kind != "png") return unreadable(path);
  struct stat st {};
  // stat follows symbolic links, so a link to a photo passes. A folder or device named like a
  // photo gets the same sentence as a missing file.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return gone(path);
  if (static_cast<std::uintmax_t>(st.st_size) > kLargestFile) return too_large(path);
  return std::nullopt;
}

// Orientations 5 and 7 swap the axes and mirror as well, hence the sums 8 + 3 and 8 + 1. 1 and
// unknown values fall to 0.
std::uint8_t transform_of_orientation(std::uint16_t orientation) noexcept {
  switch (orientation) {
    case 2:
      return 8;
    case 3:
      return 2;
    case 4:
      return 16;
    case 5:
      return 11;
    case 6:
      return 1;
    case 7:
      return 9;
    case 8:
      return 3;
    default:
      return 0;
  }
}

std::optional<std::uint16_t> stored_orientation(std::span<const std::uint8_t> file) noexcept {
  if (is_jpeg(file)) return jpeg_orientation(file);
  if (is_png(file)) return png_orientation(file);
  return std::nullopt;
}

std::expected<Opened, std::string> open(const std::filesystem::path& path) {
  if (auto refused = allowed(path)) return std::unexpected(std::move(*refused));
  const auto read = read_file(path);
  // The file can vanish or change after `allowed` looked at it, so the read's own results are
  // judged again here.
  if (!read) return std::unexpected(read.error() == ENOENT ? gone(path) : unreadable(path));
  if (!read->plain) return std::unexpected(gone(path));
  if (read->larger) return std::unexpected(too_large(path));
  const std::span<const std::uint8_t> file = read->bytes;
  // The decoder the name asks for: a .png must be a PNG, the rest a JPEG.
  if (is_png_name(path) ? !is_png(file) : !is_jpeg(file)) return std::unexpected(unreadable(path));
  if (file.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::unexpected(too_large(path));
  const auto length = static_cast<int>(file.size());
  int w = 0, h = 0, comp = 0;
  // Reads only the header, so a small file that claims enormous dimensions is refused before
  // memory is taken for its pixels.
  if (stbi_info_from_memory(file.data(), length, &w, &h, &comp) == 0 || w <= 0 || h <= 0)
    return std::unexpected(unreadable(path));
  if (static_cast<std::uint32_t>(w) > kLongestSide || static_cast<std::uint32_t>(h) > kLongestSide ||
      std::uint64_t(w) * std::uint64_t(h) > kMostPixels)
    return std::unexpected(too_large(path));
  // A JPEG has no alpha and needs no fourth byte; a PNG may carry
  // transparency its header does not tell (a colour key in a tRNS chunk).
  const int channels = is_png(file) ? 4 : 3;
  int dw = 0, dh = 0, dc = 0;
  stbi_uc* decoded = stbi_load_from_memory(file.data(), length, &dw, &dh, &dc, channels);
  if (decoded == nullptr) return std::unexpected(unreadable(path));
  Opened opened;
  // Takes ownership before the next check, so the early return there frees the pixels too. They
  // came from stb_image and must go back through its own release function.
  opened.picture.bytes = std::shared_ptr<std::uint8_t[]>(decoded, [](std::uint8_t* p) { stbi_image_free(p); });
  if (dw != w || dh != h) return std::unexpected(unreadable(path));
  opened.picture.width = static_cast<std::uint32_t>(w);
  opened.picture.height = static_cast<std::uint32_t>(h);
  opened.picture.channels = static_cast<std::uint32_t>(channels);
  // No stored orientation counts as 1, which gives transform 0. The pixels stay as stored; the
  // caller applies the transform.
  opened.transform = transform_of_orientation(stored_orientation(file).value_or(1));
  return opened;
}

Picture Picture::blank(std::uint32_t width, std::uint32_t height, std::uint32_t channels) {
  Picture p{width, height, channels, nullptr};
  // The bytes are not cleared, so the caller must write every pixel. At least one byte is
  // allocated, so an empty picture still has a non-null pointer.
  p.bytes = std::make_shared_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(p.size(), 1));
  return p;
}

Picture oriented(const Picture& picture, std::uint8_t transform) {
  // Shares the bytes with the argument instead of copying; writing to one then changes the other.
  if (transform == 0) return picture;
  const std::size_t w = picture.width, h = picture.height, c = picture.channels;
  const bool quarter = quarter_turned(transform);
  Picture out = Picture::blank(quarter ? picture.height : picture.width, quarter ? picture.width : picture.height,
                               picture.channels);
  const std::size_t ow = out.width, oh = out.height;
  const unsigned turns = transform & 3u;
  const bool flip_x = (transform & 8) != 0, flip_y = (transform & 16) != 0;
  const std::uint8_t* from = picture.bytes.get();
  std::uint8_t* to = out.bytes.get();
  // Goes over the result and fetches each pixel from its source, so no place stays unwritten.
  // Turning a 4 × 3 picture by 1 gives 3 × 4, and its pixel (0, 0) comes from x = 0, y = 3 - 1 - 0
  // = 2, the stored bottom left corner.
  for (std::size_t y = 0; y < oh; ++y)
    for (std::size_t x = 0; x < ow; ++x) {
      // Undo the turn, then the flip, to find the stored pixel.
      std::size_t fx = x, fy = y;
      if (turns == 1) fx = y, fy = h - 1 - x;
      if (turns == 2) fx = w - 1 - x, fy = h - 1 - y;
      if (turns == 3) fx = w - 1 - y, fy = x;
      const std::size_t sx = flip_x ? w - 1 - fx : fx;
      const std::size_t sy = flip_y ? h - 1 - fy : fy;
      std::copy_n(from + (sy * w + sx) * c, c, to + (y * ow + x) * c);
    }
  return out;
}

void blur(std::span<std::uint8_t> pixels, std::size_t n, std::size_t lines, std::size_t line_step,
          std::size_t pixel_step, std::uint32_t radius) {
  // Must come before the assertion, where `n` - 1 and `lines` - 1 would wrap for zero.
  if (n == 0 || lines == 0) return;
  ORVANE_ASSERT((lines - 1) * line_step + (n - 1) * pixel_step + 3 <= pixels.size(), "a blur stays in its picture");
  // The line with its end pixels repeated r + 1 times past each end, so
  // that the window never leaves the scratch line.
  const std::size_t r = radius;
  // One scratch line serves all lines. Reading from this copy is what allows writing in place: the
  // window still needs the old values of pixels already replaced.
  std::vector<std::uint8_t> scratch((n + 2 * r + 2) * 3);
  const std::uint64_t window = 2 * std::uint64_t{radius} + 1;
  for (std::size_t line = 0; line < lines; ++line) {
    std::uint8_t* base = pixels.data() + line * line_step;
    std::uint8_t* s = scratch.data();
    for (std::size_t j = 0; j < r; ++j) std::memcpy(s + 3 * j, base, 3);
    for (std::size_t j = 0; j < n; ++j) std::memcpy(s + 3 * (r + j), base + j * pixel_step, 3);
    for (std::size_t j = r + n; j < n + 2 * r + 2; ++j) std::memcpy(s + 3 * j, base + (n - 1) * pixel_step, 3);
    // A running sum makes the cost per pixel independent of the radius: each step adds the pixel
    // entering the window and takes away the one leaving it.
    std::uint64_t sum[3] = {0, 0, 0};
    for (std::size_t j = 0; j < window; ++j)
      for (std::size_t k = 0; k < 3; ++k) sum[k] += s[3 * j + k];
    // Pixel j's window is scratch j ... j + 2r.
    for (std::size_t j = 0; j < n; ++j) {
      std::uint8_t* out = base + j * pixel_step;
      const std::uint8_t* in = s + 3 * (j + window);
      const std::uint8_t* gone = s + 3 * j;
      for (std::size_t k = 0; k < 3; ++k) {
        // Adding the radius, half the window rounded down, rounds to the nearest value. With
        // radius 1 and the values 10, 20 and 21, the sum is 51 and (51 + 1) / 3 gives 17.
        out[k] = static_cast<std::uint8_t>((sum[k] + radius) / window);
        sum[k] += in[k];
        sum[k] -= gone[k];
      }
    }
  }
}

}  // namespace orvane::video::backdrop
