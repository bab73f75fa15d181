/*
 * Encodes a take while it is still being rendered. add() queues frames under the mutex, and the
 * encoder thread pulls them from the front as far as they are sure. finish() sets the end, waits
 * for the thread and returns the writer's result; it may be called once, after the last add(),
 * since a second join would throw.
 */
#include "console/flac_beside.hpp"

#include <algorithm>
#include <utility>

#include "base/thread_name.hpp"
#include "files/flac_writer.hpp"

namespace orvane::console {

FlacBeside::FlacBeside(std::filesystem::path path, std::uint32_t rate, std::uint32_t bits) {
  thread_ = std::thread([this, path = std::move(path), rate, bits] {
    orvane_core::name_this_thread("orvane flac");
    auto written = files::write_flac_pulled(
        path, rate, bits,
        [this](std::span<float> left, std::span<float> right) -> std::expected<std::size_t, std::string> {
          // Held while frames are copied out and released on return, so encoding itself does not
          // block add().
          std::unique_lock lock(m_);
          // Frames up to the sure point, or, once the take has ended, up to
          // its end.
          const auto ready = [this] { return ended_ ? end_ : std::min(sure_, added_); };
          cv_.wait(lock, [&] { return dropped_ || ended_ || ready() > taken_; });
          if (dropped_) return std::unexpected("the render did not finish");
          const std::uint64_t upto = ready();
          // With 1000 frames added, 800 sure and 500 taken, at most 300 go out; after the end,
          // with none left, it is 0.
          const auto n =
              static_cast<std::size_t>(std::min<std::uint64_t>(left.size(), upto > taken_ ? upto - taken_ : 0));
          std::copy_n(left_.begin(), n, left.begin());
          std::copy_n(right_.begin(), n, right.begin());
          left_.erase(left_.begin(), left_.begin() + static_cast<std::ptrdiff_t>(n));
          right_.erase(right_.begin(), right_.begin() + static_cast<std::ptrdiff_t>(n));
          taken_ += n;
          return n;
        });
    const std::lock_guard lock(m_);
    result_ = std::move(written);
  });
}

FlacBeside::~FlacBeside() {
  // After finish() the thread is already joined and nothing is left to stop.
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(m_);
    dropped_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void FlacBeside::add(std::span<const float> left, std::span<const float> right, std::uint64_t sure) {
  {
    const std::lock_guard lock(m_);
    // Cutting to the shorter channel keeps both queues the same length.
    const std::size_t n = std::min(left.size(), right.size());
    left_.insert(left_.end(), left.begin(), left.begin() + static_cast<std::ptrdiff_t>(n));
    right_.insert(right_.end(), right.begin(), right.begin() + static_cast<std::ptrdiff_t>(n));
    added_ += n;
    sure_ = std::max(sure_, sure);
  }
  cv_.notify_one();
}

std::expected<void, std::string> FlacBeside::finish(std::uint64_t frames) {
  {
    const std::lock_guard lock(m_);
    ended_ = true;
    // The end can pass neither what was added nor fall below what the encoder already took: 900
    // asked with 950 taken gives 950.
    end_ = std::max(std::min(frames, added_), taken_);
  }
  cv_.notify_all();
  // The join comes before result_ is read, because the thread stores it as its last step.
  thread_.join();
  return result_;
}

}  // namespace orvane::console
