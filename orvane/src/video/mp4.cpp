/*
 * Rewrites an MP4 so that its moov box stands ahead of the media data, which lets a player start
 * before it has the whole file. The top-level boxes are listed first, then moov is loaded into
 * memory and the chunk offsets inside it are raised by the distance the media will move. The boxes
 * are then copied through a small buffer into a new file, which is committed as the last step. The
 * source is only read, and a failure comes back as a short phrase for the caller's sentence.
 */
#include "video/mp4.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/files.hpp"

namespace orvane::video::mp4 {

namespace {

constexpr std::size_t buffer_bytes = 8 * 1024;

// MP4 numbers are stored most significant byte first: 00 00 01 10 reads as 272.
std::uint64_t read_be(const std::uint8_t* p, int bytes) noexcept {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

void write_be(std::uint8_t* p, int bytes, std::uint64_t v) noexcept {
  for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v & 0xFF);
}

// Compares exactly four bytes, so `name` must hold at least four; the type needs no terminator.
bool is(const std::uint8_t* type, std::string_view name) noexcept { return std::memcmp(type, name.data(), 4) == 0; }

// A top-level box: `offset` counts from the start of the file and `size` includes the header, so
// copying `size` bytes from `offset` carries the header along.
struct Box {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  char type[4] = {};
};

std::string system_text(int error) {
  return orvane_core::os_error_text(std::error_code(error, std::generic_category()));
}

// Reads exactly `count` bytes at `offset`; fewer only at the file's end.
std::expected<std::size_t, std::string> read_at(int fd, std::uint64_t offset, std::uint8_t* into, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, into + got, count - got, static_cast<off_t>(offset + got));
    // A signal may interrupt the read before any byte arrives; the same range is asked for again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_text(errno));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The 8 KiB buffer in front of the destination.
class Out {
 public:
  explicit Out(orvane_core::PartFile& file) : file_(file) { held_.reserve(buffer_bytes); }
  std::expected<void, std::string> put(std::string_view bytes) {
    // What is held goes out first, so bytes that bypass the buffer below still land in order.
    if (held_.size() + bytes.size() > buffer_bytes) {
      if (auto done = flush(); !done) return done;
    }
    // A full piece from the copy loop is as large as the buffer and is written directly, without a
    // second copy.
    if (bytes.size() >= buffer_bytes) return write(bytes);
    held_.append(bytes);
    return {};
  }
  std::expected<void, std::string> flush() {
    auto done = write(held_);
    held_.clear();
    return done;
  }

 private:
  std::expected<void, std::string> write(std::string_view bytes) {
    if (auto done = file_.write(bytes); !done) return std::unexpected(orvane_core::os_error_text(done.error()));
    return {};
  }
  orvane_core::PartFile& file_;
  std::string held_;
};

}  // namespace

// Walks the children of one box, whose own 8-byte header opens `bytes`, and adds `amount` to each
// chunk offset in place. `edit_list` is only ever set, never cleared, so the caller starts it at
// false and reads it after the whole walk.
std::expected<void, std::string> shift(std::span<std::uint8_t> bytes, std::uint64_t amount, bool& edit_list) {
  const std::uint64_t n = bytes.size();
  std::uint64_t at = 8;
  while (n >= at + 8) {
    std::uint8_t* child = bytes.data() + at;
    const std::uint64_t size = read_be(child, 4);
    if (size < 8 || at + size > n) return std::unexpected("a damaged index");
    const std::uint8_t* type = child + 4;
    if (is(type, "stco") || is(type, "co64")) {
      const int width = is(type, "stco") ? 4 : 8;
      // Size, type, version with flags, and entry count take four bytes each, so entries begin at
      // byte 16. An stco of 28 bytes has room for (28 - 16) / 4 = 3 entries; a larger count would
      // run past the box.
      if (size < 16) return std::unexpected("a damaged index");
      const std::uint64_t count = read_be(child + 12, 4);
      if (count > (size - 16) / static_cast<std::uint64_t>(width)) return std::unexpected("a damaged index");
      for (std::uint64_t i = 0; i < count; ++i) {
        std::uint8_t* entry = child + 16 + i * static_cast<std::uint64_t>(width);
        const std::uint64_t value = read_be(entry, width);
        if (width == 4) {
          // The second test catches an amount so large that the 64-bit sum itself would wrap and
          // slip past the first.
          if (value + amount > 0xFFFF'FFFFULL || amount > 0xFFFF'FFFFULL)
            return std::unexpected("the video is too large for its index");
          write_be(entry, 4, value + amount);
        } else {
          write_be(entry, 8, value + amount);  // wraps, as 64-bit sums do
        }
      }
    } else if (is(type, "moov") || is(type, "trak") || is(type, "mdia") || is(type, "minf") || is(type, "stbl")) {
      // The span keeps the child's header, which the inner call skips by starting at 8.
      if (auto inner = shift(bytes.subspan(at, size), amount, edit_list); !inner) return inner;
    } else if (is(type, "edts") || is(type, "elst")) {
      edit_list = true;
    }
    at += size;
  }
  return {};
}

std::expected<void, std::string> index_first(const std::filesystem::path& source,
                                             const std::filesystem::path& destination) {
  Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::unexpected(system_text(errno));
  const off_t end = ::lseek(in.fd, 0, SEEK_END);
  if (end < 0) return std::unexpected(system_text(errno));
  const auto total = static_cast<std::uint64_t>(end);

  std::vector<Box> boxes;
  for (std::uint64_t offset = 0; total >= 8 && offset + 8 <= total;) {
    std::uint8_t header[16];
    auto got = read_at(in.fd, offset, header, 8);
    if (!got) return std::unexpected(got.error());
    if (*got < 8) return std::unexpected("a damaged box");
    std::uint64_t size = read_be(header, 4);
    // A size of 1 means the real size follows the type as 64 bits; 0 means the box runs to the end
    // of the file.
    if (size == 1) {
      got = read_at(in.fd, offset + 8, header + 8, 8);
      if (!got) return std::unexpected(got.error());
      if (*got < 8) return std::unexpected("a damaged box");
      size = read_be(header + 8, 8);
    } else if (size == 0) {
      size = total - offset;
    }
    // Compared by subtraction because offset + size could wrap with a 64-bit size. The lower bound
    // of 8 keeps the walk moving forward.
    if (size < 8 || size > total - offset) return std::unexpected("a damaged box");
    Box box{offset, size, {}};
    std::memcpy(box.type, header + 4, 4);
    boxes.push_back(box);
    if (total - offset - size < 8) break;  // what remains cannot hold a box
    offset += size;
  }

  const auto named = [&](std::string_view name) {
    return std::find_if(boxes.begin(), boxes.end(),
                        [&](const Box& b) { return is(reinterpret_cast<const std::uint8_t*>(b.type), name); });
  };
  const auto moov = named("moov");
  if (moov == boxes.end()) return std::unexpected("no index in the video");
  const auto mdat = named("mdat");
  if (mdat == boxes.end()) return std::unexpected("no pictures in the video");

  std::vector<std::uint8_t> index(moov->size);
  auto got = read_at(in.fd, moov->offset, index.data(), index.size());
  if (!got) return std::unexpected(got.error());
  if (*got < index.size()) return std::unexpected("a damaged box");
  // Only an index behind the media has to move. With moov of 1000 bytes placed before mdat, a
  // chunk at 5000 ends up at 6000, and its entry must say so.
  const bool move = mdat->offset < moov->offset;
  bool edit_list = false;
  // Runs even with an amount of 0, since it also checks the index and looks for edit lists.
  if (auto shifted = shift(index, move ? moov->size : 0, edit_list); !shifted) return shifted;
  if (edit_list) return std::unexpected("the video has an edit list");

  // Opened only after the index has passed its checks, so a refused source never gets as far as
  // the destination.
  auto file = orvane_core::PartFile::open(destination);
  if (!file) return std::unexpected(orvane_core::os_error_text(file.error()));
  Out out(*file);
  std::vector<std::uint8_t> piece(buffer_bytes);
  for (auto box = boxes.begin(); box != boxes.end(); ++box) {
    // The corrected index goes in just before the first mdat; boxes ahead of it keep their
    // offsets, and the old moov is skipped when its turn comes.
    if (move && box == mdat) {
      if (auto put = out.put({reinterpret_cast<const char*>(index.data()), index.size()}); !put) return put;
    }
    if (move && box == moov) continue;
    for (std::uint64_t done = 0; done < box->size;) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), box->size - done));
      auto read = read_at(in.fd, box->offset + done, piece.data(), want);
      if (!read) return std::unexpected(read.error());
      if (*read == 0) break;  // a source that ends early ends this box
      if (auto put = out.put({reinterpret_cast<const char*>(piece.data()), *read}); !put) return put;
      done += *read;
    }
  }
  // Out may still hold the last bytes, up to 8 KiB, so they must be written before the commit.
  if (auto flushed = out.flush(); !flushed) return flushed;
  if (auto committed = file->commit(); !committed)
    return std::unexpected(orvane_core::os_error_text(committed.error()));
  return {};
}

}  // namespace orvane::video::mp4
