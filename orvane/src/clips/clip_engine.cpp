/*
 * Renders a loop over clips in memory, one block per call. A call takes the version and jump
 * requests from the shared cells, mixes what is left of a crossfade frame by frame, copies the
 * rest in runs, then publishes the play head. The heads and the fade count are plain members, so a
 * fade cut off by a block's end goes on in the next one, and calls to render must not overlap.
 */
#include "clips/clip_engine.hpp"

#include <algorithm>
#include <utility>

#include "base/panic.hpp"

namespace orvane::clips {

ClipEngine::ClipEngine(std::vector<Clip> clips, std::shared_ptr<ClipCells> cells, std::uint64_t gap)
    : clips_(std::move(clips)), cells_(std::move(cells)), gap_(gap) {
  // Tests the member, because the parameter of the same meaning has already been moved from.
  ORVANE_ASSERT(cells_ != nullptr, "a clip engine without its cells");
  // Both channels are read at the same frame.
  for (auto& c : clips_) c.right.resize(c.left.size());
}

void ClipEngine::process(std::span<float> left, std::span<float> right) {
  orvane_core::require_block(left, right);
  render(left.first(orvane_core::kBlock), right.first(orvane_core::kBlock));
}

void ClipEngine::process_piece(std::span<float>, std::span<float>) {
  orvane_core::panic("not implemented: this engine renders whole blocks");
}

void ClipEngine::render(std::span<float> left, std::span<float> right) noexcept {
  const std::size_t frames = std::min(left.size(), right.size());
  // Leaving here keeps the heads, a half-done fade and a pending seek as they were. It also
  // guarantees a clip exists for the index arithmetic below.
  if (cells_->paused.load(std::memory_order_relaxed) || clips_.empty()) {
    std::fill_n(left.begin(), frames, 0.0f);
    std::fill_n(right.begin(), frames, 0.0f);
    return;
  }
  // The shortest clip bounds the loop, so one head is a valid index into every version.
  std::uint64_t shortest = clips_[0].left.size();
  for (const auto& c : clips_) shortest = std::min<std::uint64_t>(shortest, c.left.size());
  // The sum saturates, so a huge gap cannot wrap round to a short pass.
  const std::uint64_t pass = shortest + std::min(gap_, ~std::uint64_t{0} - shortest);
  const std::uint64_t last = shortest == 0 ? 0 : shortest - 1;

  const std::size_t wanted = static_cast<std::size_t>(
      std::min<std::uint64_t>(cells_->version.load(std::memory_order_relaxed), clips_.size() - 1));
  if (wanted != playing_) {
    fading_ = playing_;
    fading_head_ = head_;
    playing_ = wanted;
    const std::uint64_t origin = cells_->origin.load(std::memory_order_relaxed);
    // Clamped to sounding frames: with 1000 frames and a gap of 200, a switch at head 1100 starts
    // at 999.
    head_ = std::min(last, origin != kNoFrame ? origin : head_);
    fade_left_ = kFade;
  }
  // A jump in the same block as a switch replaces the switch's fade: the new
  // version fades from its switched-to spot to the sought one.
  if (const std::uint64_t to = cells_->seek.exchange(kNoFrame, std::memory_order_relaxed); to != kNoFrame) {
    fading_ = playing_;
    fading_head_ = head_;
    head_ = std::min(last, to);
    fade_left_ = kFade;
  }

  const Clip& now = clips_[playing_];
  const Clip& old = clips_[fading_];
  // At least 1, since the modulo below would divide by zero when the clips are empty.
  const std::uint64_t wrap = std::max<std::uint64_t>(pass, 1);
  std::size_t i = 0;
  for (; i < frames && fade_left_ > 0; ++i) {
    const bool sounds = head_ < shortest;
    const float nl = sounds ? now.left[head_] : 0.0f;
    const float nr = sounds ? now.right[head_] : 0.0f;
    const bool sounded = fading_head_ < shortest;
    const float ol = sounded ? old.left[fading_head_] : 0.0f;
    const float orr = sounded ? old.right[fading_head_] : 0.0f;
    // Falls from 1 to 1/480, so the first faded frame is wholly the old sound.
    const float g = static_cast<float>(fade_left_) / static_cast<float>(kFade);
    left[i] = nl * (1.0f - g) + ol * g;
    right[i] = nr * (1.0f - g) + orr * g;
    --fade_left_;
    fading_head_ = (fading_head_ + 1) % wrap;
    if (++head_ >= pass) head_ = 0;
  }
  // Past the fade the block is runs of the clip and of the gap.
  while (i < frames) {
    if (head_ >= pass) head_ = 0;
    if (pass == 0) {
      std::fill(left.begin() + i, left.begin() + frames, 0.0f);
      std::fill(right.begin() + i, right.begin() + frames, 0.0f);
      break;
    }
    if (head_ < shortest) {
      // Stops at the block's end or the clip's: head 990 of 1000 with 64 frames left copies 10,
      // and the next round turns to the gap.
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames - i, shortest - head_));
      std::copy_n(now.left.begin() + static_cast<std::ptrdiff_t>(head_), n, left.begin() + i);
      std::copy_n(now.right.begin() + static_cast<std::ptrdiff_t>(head_), n, right.begin() + i);
      head_ += n;
      i += n;
    } else {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(frames - i, pass - head_));
      std::fill_n(left.begin() + i, n, 0.0f);
      std::fill_n(right.begin() + i, n, 0.0f);
      head_ += n;
      i += n;
    }
  }
  // A run may end exactly on the pass's end; wrapping first keeps the published position inside
  // the pass.
  if (head_ >= pass) head_ = 0;
  cells_->position.store(head_, std::memory_order_relaxed);
}

}  // namespace orvane::clips
