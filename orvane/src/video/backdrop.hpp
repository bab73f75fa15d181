#pragma once
// Background pictures: whether a chosen file may serve as a video's photo,
// opening it with its stored orientation, and the sentences that name it.
// Pictures are refused early and in plain words: a photo on the network, a
// file of another kind, a missing file and an oversized one each get their
// own sentence. Every function here is safe on any thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::video::backdrop {

// Where a picture lies.
inline constexpr std::uint8_t kOnNetwork = 0;
inline constexpr std::uint8_t kCannotTell = 1;
inline constexpr std::uint8_t kLocal = 2;

// Files above this many bytes are refused before they are read.
inline constexpr std::uintmax_t kLargestFile = 50'000'000;
// Pictures wider or taller than this, or of more pixels in all, are refused
// before they are decoded.
inline constexpr std::uint32_t kLongestSide = 20'000;
inline constexpr std::uint64_t kMostPixels = 100'000'000;

// The place of a path: a Windows share name (two backslashes) is on the
// network; an absolute path is asked of the file system it lies on (the
// nearest folder of it that exists); anything else cannot be told.
std::uint8_t local_path(const std::filesystem::path& path);

// The place of a file system by its statfs type and, for FUSE, its mount's
// type ("fuse.sshfs"): NFS, SMB/CIFS and the network FUSE file systems are
// on the network, the rest local.
std::uint8_t place_of_file_system(std::int64_t type, std::string_view mount_type) noexcept;

// Nothing when the file may be used, else the sentence that says why not.
std::optional<std::string> allowed(const std::filesystem::path& path);

// The picture as the messages name it: its file name, or the whole path
// when it has none.
std::string name_of(const std::filesystem::path& path);

// The text after the last full stop of the path's last component: none when
// there is none, when the only one leads the name, and for "..".
std::optional<std::string> extension_of(const std::filesystem::path& path);

std::string on_network(const std::filesystem::path& path);
std::string unreadable(const std::filesystem::path& path);
std::string gone(const std::filesystem::path& path);
std::string too_large(const std::filesystem::path& path);

// A decoded picture as stored: rows from the top, `channels` bytes a pixel
// (3: red, green, blue; 4: with straight alpha after them), no row padding.
// The bytes are shared, not copied, when a picture is passed on: a large
// photo is hundreds of megabytes.
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 3;
  std::shared_ptr<std::uint8_t[]> bytes;

  static Picture blank(std::uint32_t width, std::uint32_t height, std::uint32_t channels);
  std::size_t size() const noexcept { return std::size_t{width} * height * channels; }
  std::span<std::uint8_t> pixels() const noexcept { return {bytes.get(), bytes ? size() : 0}; }
};

// How a stored picture is turned to be shown upright: 0 none, 1, 2 and 3
// quarter turns clockwise, 8 flip left-right, 16 flip top-bottom, and the
// sums 9 and 11 (flipped first, then turned).
inline constexpr bool quarter_turned(std::uint8_t transform) noexcept { return (transform & 1) != 0; }

// The transform that shows a picture of EXIF orientation `orientation`
// upright.
std::uint8_t transform_of_orientation(std::uint16_t orientation) noexcept;

// The EXIF orientation a JPEG (its APP1 Exif segment) or a PNG (its eXIf
// chunk) carries, or nothing.
std::optional<std::uint16_t> stored_orientation(std::span<const std::uint8_t> file) noexcept;

struct Opened {
  Picture picture;
  std::uint8_t transform = 0;
};

// Checks the file as `allowed` does, reads it and decodes it (a .png as a
// PNG, a .jpg or .jpeg as a JPEG) with the orientation it stores.
std::expected<Opened, std::string> open(const std::filesystem::path& path);

// The picture turned by `transform`.
Picture oriented(const Picture& picture, std::uint8_t transform);

// One box-blur pass over `lines` lines of `n` red, green, blue pixels each,
// in place: line i starts at byte i × line_step, its pixels lie pixel_step
// bytes apart (so one pass serves rows and columns alike). Each pixel
// becomes the mean of the 2r + 1 around it, rounded, with the line's end
// pixels repeated past its ends.
void blur(std::span<std::uint8_t> pixels, std::size_t n, std::size_t lines, std::size_t line_step,
          std::size_t pixel_step, std::uint32_t radius);

}  // namespace orvane::video::backdrop
