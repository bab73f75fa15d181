/*
 * Holds a stereo take in two float vectors and moves it to a nameless file once an append would
 * pass the memory bound. fd_ tells the two states apart: below zero the vectors are the whole
 * take, otherwise they hold just the chunk being filled, with the chunks before it in the file. In
 * the file state frames_ - left_.size() is therefore a multiple of kChunk, which the offset
 * arithmetic relies on. Failures met while appending or cutting stay in error_, and the steps that
 * walk or copy samples refuse to run after one.
 */
#include "console/take.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <system_error>
#include <utility>

#include "base/files.hpp"

namespace orvane::console {
namespace {

// -90 dBFS: the level under which a take's tail is cut.
constexpr double kSilent = 0.000031622776601683775;

// At 8 bytes a stereo frame this is 12,582,912 frames, or 192 chunks.
constexpr std::uint64_t kMemoryBytes = std::uint64_t{96} << 20;

std::string system_text(int e) { return orvane_core::os_error_text({e, std::generic_category()}); }

// An unnamed file in the folder, or, where the file system has no unnamed
// files, one that is named only until it is open.
int unnamed_file(const std::filesystem::path& folder) {
  // open fails on an empty path, so an empty folder becomes the current directory.
  const std::string dir = folder.empty() ? std::string(".") : folder.string();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  // mkostemp writes the chosen name over the six X's, so the string must be writable, and unlink
  // then gets the real name. The unlinked file's data stays reachable through the descriptor until
  // that is closed.
  std::string name = (std::filesystem::path(dir) / ".cantiva-take-XXXXXX").string();
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(name.c_str());
  return fd;
}

// One pread may deliver less than asked, so it repeats from where the last one stopped. A result
// of 0 is the end of the file and has to be an error, or the loop would never finish. The explicit
// offset leaves no shared file position to keep track of.
std::expected<void, std::string> pread_all(int fd, void* to, std::size_t bytes, std::uint64_t offset) {
  auto* p = static_cast<char*>(to);
  while (bytes > 0) {
    const ssize_t n = ::pread(fd, p, bytes, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_text(errno));
    if (n == 0) return std::unexpected("the take's temporary file ended early");
    p += n;
    bytes -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

std::expected<void, std::string> pwrite_all(int fd, const void* from, std::size_t bytes, std::uint64_t offset) {
  const auto* p = static_cast<const char*>(from);
  while (bytes > 0) {
    const ssize_t n = ::pwrite(fd, p, bytes, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(system_text(errno));
    p += n;
    bytes -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// 65536 frames of two 4-byte samples: 524,288 bytes, the right samples starting 262,144 bytes in.
constexpr std::uint64_t kChunkBytes = Take::kChunk * 2 * sizeof(float);

// Walks frames at..at + n of a spilled take a piece at a time, no piece
// across a chunk's end: `pending(index, done, count)` for the frames still in
// memory (from `pending_from` on), `spilled(offset, done, count)` for those in
// the file, `offset` being the byte of the piece's left samples (its right
// ones follow a chunk's run of left ones later).
template <class Pending, class Spilled>
std::expected<void, std::string> walk_chunks(std::uint64_t at, std::uint64_t n, std::uint64_t pending_from,
                                             Pending&& pending, Spilled&& spilled) {
  for (std::uint64_t done = 0; done < n;) {
    // For at = 65000 and n = 1000 the first piece is 536 frames at byte 260,000 of the file, the
    // second 464 frames at byte 524,288, where chunk 1 begins.
    const std::uint64_t f = at + done;
    const std::uint64_t chunk = f / Take::kChunk, within = f - chunk * Take::kChunk;
    const std::uint64_t count = std::min(n - done, Take::kChunk - within);
    // pending_from lies on a chunk boundary and a piece never crosses one, so a piece is wholly in
    // memory or wholly in the file.
    if (f >= pending_from)
      pending(f - pending_from, done, count);
    else if (auto r = spilled(chunk * kChunkBytes + within * sizeof(float), done, count); !r)
      return r;
    done += count;
  }
  return {};
}

}  // namespace

std::uint64_t Take::memory_frames_here() {
  std::uint64_t bytes = kMemoryBytes;
  // sysconf answers -1 for a value it cannot tell; the fixed bound then stands. Dividing the pages
  // before multiplying keeps the product small: 262,144 pages of 4096 bytes give 64 MiB, or
  // 8,388,608 frames.
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0)
    bytes = std::min(bytes, static_cast<std::uint64_t>(pages) / 16 * static_cast<std::uint64_t>(page));
  return bytes / (2 * sizeof(float));
}

// With a bound of 12,582,912 frames, a take of 20,000,000 counts 100,663,296 bytes for the bound
// plus 1,048,576 for two chunks. A take of exactly the bound counts as staying in memory, as it
// does in `append`.
std::uint64_t Take::bytes_for(std::uint64_t frames, std::uint64_t memory_frames) {
  if (frames <= memory_frames) return frames * 2 * sizeof(float);
  // The chunk being filled, and a chunk's buffers while a step walks it.
  return memory_frames * 2 * sizeof(float) + 2 * kChunkBytes;
}

Take::Take(std::filesystem::path folder, std::uint64_t memory_frames)
    : folder_(std::move(folder)), memory_frames_(memory_frames) {}

// The source's descriptor becomes -1, so its destructor does not close the file now owned here.
// Its frame count stays although its samples are gone: assign to it or destroy it, nothing else.
Take::Take(Take&& other) noexcept
    : folder_(std::move(other.folder_)),
      memory_frames_(other.memory_frames_),
      frames_(other.frames_),
      sounding_end_(other.sounding_end_),
      left_(std::move(other.left_)),
      right_(std::move(other.right_)),
      fd_(std::exchange(other.fd_, -1)),
      error_(std::move(other.error_)) {}

Take& Take::operator=(Take&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak if it were overwritten while open; the self-assignment test
    // keeps this from closing the file being kept.
    close_file();
    folder_ = std::move(other.folder_);
    memory_frames_ = other.memory_frames_;
    frames_ = other.frames_;
    sounding_end_ = other.sounding_end_;
    left_ = std::move(other.left_);
    right_ = std::move(other.right_);
    fd_ = std::exchange(other.fd_, -1);
    error_ = std::move(other.error_);
  }
  return *this;
}

Take::~Take() { close_file(); }

void Take::close_file() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Take::reserve(std::uint64_t frames) {
  // Once spilled, the vectors need room for one chunk only, which `spill` has reserved.
  if (fd_ >= 0) return;
  const auto n = static_cast<std::size_t>(std::min(frames, memory_frames_));
  left_.reserve(n);
  right_.reserve(n);
}

void Take::append(std::span<const float> left, std::span<const float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  // Must run before frames_ grows, since it numbers the new frames from the old count. The
  // comparisons are negated so that a NaN, for which <= is false, counts as sound.
  for (std::size_t i = 0; i < n; ++i)
    if (!(std::abs(static_cast<double>(left[i])) <= kSilent) || !(std::abs(static_cast<double>(right[i])) <= kSilent))
      sounding_end_ = frames_ + i + 1;
  // Spilling before the new samples go in keeps the vectors from growing past the bound.
  if (fd_ < 0 && frames_ + n > memory_frames_) spill();
  std::size_t done = 0;
  while (done < n) {
    std::size_t take = n - done;
    // In the file state a piece stops at the chunk's end: with 65,000 frames pending, 1000 new
    // ones go in as 536, a flush, then 464.
    if (fd_ >= 0) take = std::min<std::size_t>(take, kChunk - left_.size());
    left_.insert(left_.end(), left.begin() + static_cast<std::ptrdiff_t>(done),
                 left.begin() + static_cast<std::ptrdiff_t>(done + take));
    right_.insert(right_.end(), right.begin() + static_cast<std::ptrdiff_t>(done),
                  right.begin() + static_cast<std::ptrdiff_t>(done + take));
    frames_ += take;
    done += take;
    if (fd_ >= 0 && left_.size() == kChunk) flush_pending();
  }
}

// Every whole chunk goes to the file; the rest stays as the chunk being
// filled.
void Take::spill() {
  const int fd = unnamed_file(folder_);
  if (fd < 0) {
    // No later sum of frames can exceed this, so the file is not tried again on every append.
    memory_frames_ = std::numeric_limits<std::uint64_t>::max();  // the take stays in memory
    return;
  }
  fd_ = fd;
  const std::uint64_t whole_chunks = frames_ / kChunk;
  for (std::uint64_t c = 0; c < whole_chunks && error_.empty(); ++c) {
    const std::span<const float> l(left_.data() + c * kChunk, kChunk), r(right_.data() + c * kChunk, kChunk);
    if (auto w = write_chunk(c, l, r); !w) error_ = w.error();
  }
  // Copied to new vectors because shrinking the old ones would keep their large allocation; the
  // moves below release it.
  std::vector<float> rest_l(left_.begin() + static_cast<std::ptrdiff_t>(whole_chunks * kChunk), left_.end());
  std::vector<float> rest_r(right_.begin() + static_cast<std::ptrdiff_t>(whole_chunks * kChunk), right_.end());
  rest_l.reserve(kChunk);
  rest_r.reserve(kChunk);
  left_ = std::move(rest_l);
  right_ = std::move(rest_r);
}

void Take::flush_pending() {
  // frames_ already counts the pending samples: 131,072 frames with 65,536 pending make this chunk
  // 1.
  const std::uint64_t chunk = (frames_ - left_.size()) / kChunk;
  if (error_.empty())
    if (auto w = write_chunk(chunk, left_, right_); !w) error_ = w.error();
  // Emptied even after a failure, so a take that can no longer be written still does not grow in
  // memory.
  left_.clear();
  right_.clear();
}

std::expected<void, std::string> Take::write_chunk(std::uint64_t chunk, std::span<const float> left,
                                                   std::span<const float> right) {
  const std::uint64_t at = chunk * kChunkBytes;
  if (auto w = pwrite_all(fd_, left.data(), left.size() * sizeof(float), at); !w) return w;
  return pwrite_all(fd_, right.data(), right.size() * sizeof(float), at + kChunk * sizeof(float));
}

// Spans shorter than a chunk read the beginning of each channel's run, which is how `cut` fetches
// part of a chunk.
std::expected<void, std::string> Take::read_chunk(std::uint64_t chunk, std::span<float> left,
                                                  std::span<float> right) const {
  const std::uint64_t at = chunk * kChunkBytes;
  if (auto r = pread_all(fd_, left.data(), left.size() * sizeof(float), at); !r) return r;
  return pread_all(fd_, right.data(), right.size() * sizeof(float), at + kChunk * sizeof(float));
}

void Take::cut(std::uint64_t least) {
  // With 100,000 frames, sound up to 70,000 and a least of 80,000, the end is 80,000. A `least`
  // beyond the take does not lengthen it.
  const std::uint64_t end = std::min(frames_, std::max(sounding_end_, least));
  if (end == frames_) return;
  if (fd_ < 0) {
    left_.resize(end);
    right_.resize(end);
    frames_ = end;
    return;
  }
  const std::uint64_t pending_from = frames_ - left_.size();
  if (end >= pending_from) {
    left_.resize(end - pending_from);
    right_.resize(end - pending_from);
  } else {
    // The end falls in a chunk already written: it becomes the chunk being
    // filled again.
    const std::uint64_t chunk = end / kChunk;
    // Cutting 200,000 frames to 70,000 reloads the first 4464 frames of chunk 1. The file keeps
    // its length; its old bytes are overwritten when the chunk fills and is flushed again.
    left_.assign(end - chunk * kChunk, 0.0f);
    right_.assign(end - chunk * kChunk, 0.0f);
    if (error_.empty())
      if (auto r = read_chunk(chunk, left_, right_); !r) error_ = r.error();
  }
  frames_ = end;
}

// Pieces start at multiples of kChunk in both states, so a visitor sees the same division wherever
// the samples are. In memory it works directly on the take; from the file, on a copy that is
// written back. A failure partway leaves the earlier chunks changed.
std::expected<void, std::string> Take::change(const Visit& visit) {
  if (!error_.empty()) return std::unexpected(error_);
  if (fd_ < 0) {
    for (std::uint64_t at = 0; at < frames_; at += kChunk) {
      const std::size_t n = static_cast<std::size_t>(std::min(kChunk, frames_ - at));
      visit(std::span<float>(left_.data() + at, n), std::span<float>(right_.data() + at, n), at);
    }
    return {};
  }
  const std::uint64_t written = (frames_ - left_.size()) / kChunk;
  std::vector<float> l(kChunk), r(kChunk);
  for (std::uint64_t c = 0; c < written; ++c) {
    if (auto got = read_chunk(c, l, r); !got) return got;
    visit(l, r, c * kChunk);
    if (auto w = write_chunk(c, l, r); !w) return w;
  }
  // Changed in place without a write: these samples reach the file when their chunk fills. When
  // the frames are an exact multiple of kChunk there is no such piece.
  if (!left_.empty()) visit(left_, right_, written * kChunk);
  return {};
}

std::expected<void, std::string> Take::read(const Look& look) const {
  if (!error_.empty()) return std::unexpected(error_);
  if (fd_ < 0) {
    for (std::uint64_t at = 0; at < frames_; at += kChunk) {
      const std::size_t n = static_cast<std::size_t>(std::min(kChunk, frames_ - at));
      look(std::span<const float>(left_.data() + at, n), std::span<const float>(right_.data() + at, n), at);
    }
    return {};
  }
  const std::uint64_t written = (frames_ - left_.size()) / kChunk;
  std::vector<float> l(kChunk), r(kChunk);
  for (std::uint64_t c = 0; c < written; ++c) {
    if (auto got = read_chunk(c, l, r); !got) return got;
    look(l, r, c * kChunk);
  }
  if (!left_.empty()) look(left_, right_, written * kChunk);
  return {};
}

std::expected<void, std::string> Take::copy_out(std::uint64_t at, std::span<float> left, std::span<float> right) const {
  if (!error_.empty()) return std::unexpected(error_);
  const std::uint64_t n = std::min(left.size(), right.size());
  // The first test keeps the subtraction from wrapping below zero, and comparing n with what
  // remains avoids overflow in at + n. Of 100 frames, 20 from frame 90 are refused.
  if (at > frames_ || n > frames_ - at) return std::unexpected("a read past the take's end");
  if (fd_ < 0) {
    std::copy_n(left_.begin() + static_cast<std::ptrdiff_t>(at), n, left.begin());
    std::copy_n(right_.begin() + static_cast<std::ptrdiff_t>(at), n, right.begin());
    return {};
  }
  const auto in_memory = [&](std::uint64_t i, std::uint64_t done, std::uint64_t count) {
    std::copy_n(left_.begin() + static_cast<std::ptrdiff_t>(i), count,
                left.begin() + static_cast<std::ptrdiff_t>(done));
    std::copy_n(right_.begin() + static_cast<std::ptrdiff_t>(i), count,
                right.begin() + static_cast<std::ptrdiff_t>(done));
  };
  // `base` is the byte of the left samples; the right ones always lie one full run further, even
  // when the piece is short.
  const auto in_file = [&](std::uint64_t base, std::uint64_t done, std::uint64_t count) {
    if (auto r = pread_all(fd_, left.data() + done, count * sizeof(float), base); !r) return r;
    return pread_all(fd_, right.data() + done, count * sizeof(float), base + kChunk * sizeof(float));
  };
  return walk_chunks(at, n, frames_ - left_.size(), in_memory, in_file);
}

std::expected<void, std::string> Take::copy_in(std::uint64_t at, std::span<const float> left,
                                               std::span<const float> right) {
  if (!error_.empty()) return std::unexpected(error_);
  const std::uint64_t n = std::min(left.size(), right.size());
  if (at > frames_ || n > frames_ - at) return std::unexpected("a write past the take's end");
  if (fd_ < 0) {
    std::copy_n(left.begin(), n, left_.begin() + static_cast<std::ptrdiff_t>(at));
    std::copy_n(right.begin(), n, right_.begin() + static_cast<std::ptrdiff_t>(at));
    return {};
  }
  // Pieces in the chunk being filled change in memory only and are written with it later.
  const auto in_memory = [&](std::uint64_t i, std::uint64_t done, std::uint64_t count) {
    std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(done), count,
                left_.begin() + static_cast<std::ptrdiff_t>(i));
    std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(done), count,
                right_.begin() + static_cast<std::ptrdiff_t>(i));
  };
  const auto in_file = [&](std::uint64_t base, std::uint64_t done, std::uint64_t count) {
    if (auto w = pwrite_all(fd_, left.data() + done, count * sizeof(float), base); !w) return w;
    return pwrite_all(fd_, right.data() + done, count * sizeof(float), base + kChunk * sizeof(float));
  };
  return walk_chunks(at, n, frames_ - left_.size(), in_memory, in_file);
}

// Leaves the take empty on success. From the file, both channels are read into memory in full
// whatever the bound, and the file is closed only after that, so a failed read leaves the take as
// it was.
std::expected<orvane_core::render::Rendered, std::string> Take::whole() {
  orvane_core::render::Rendered out;
  if (fd_ < 0) {
    out.left = std::move(left_);
    out.right = std::move(right_);
  } else {
    out.left.resize(frames_);
    out.right.resize(frames_);
    if (auto r = copy_out(0, out.left, out.right); !r) return std::unexpected(r.error());
    close_file();
  }
  left_.clear();
  right_.clear();
  frames_ = 0;
  sounding_end_ = 0;
  return out;
}

void Take::keep(orvane_core::render::Rendered&& take) {
  close_file();
  frames_ = std::min(take.left.size(), take.right.size());
  take.left.resize(frames_);
  take.right.resize(frames_);
  left_ = std::move(take.left);
  right_ = std::move(take.right);
  // Counted as sounding to its end, so a `cut` straight after this removes nothing.
  sounding_end_ = frames_;
  // Held in memory now: moving it to a file again would only copy it.
  memory_frames_ = std::max(memory_frames_, frames_);
}

std::expected<double, std::string> Take::peak_db() const {
  float most = 0.0f;
  auto r = read([&most](std::span<const float> l, std::span<const float> rr, std::uint64_t) {
    for (float x : l)
      if (!std::isnan(x)) most = std::max(most, std::fabs(x));
    for (float x : rr)
      if (!std::isnan(x)) most = std::max(most, std::fabs(x));
  });
  if (!r) return std::unexpected(r.error());
  // Full scale is 1.0, so a peak of 0.5 gives about -6.02 dB and one above 1.0 a positive figure.
  // An empty take counts as silence.
  return most > 0.0f ? 20.0 * std::log10(static_cast<double>(most)) : -std::numeric_limits<double>::infinity();
}

}  // namespace orvane::console
