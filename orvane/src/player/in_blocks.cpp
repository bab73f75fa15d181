#include "player/in_blocks.hpp"

#include <algorithm>

namespace orvane::player {

using orvane_core::EventKind;
using orvane_core::kBlock;
using orvane_core::Parts;

InBlocks::InBlocks(orvane_core::EngineBox inner) : inner_(std::move(inner)) {}

// Events go in at offset 0: the inner engine's next block starts wherever the
// wrapper's read position stands, so no offset would be right.
void InBlocks::event(std::size_t, EventKind word) { inner_->event(0, word); }
void InBlocks::event_on(std::size_t, std::uint8_t channel, EventKind word) { inner_->event_on(0, channel, word); }

void InBlocks::process(std::span<float> left, std::span<float> right) { inner_->process(left, right); }

void InBlocks::process_piece(std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min({left.size(), right.size(), kBlock});
  for (std::size_t done = 0; done < n;) {
    if (pos_ == kBlock) {
      inner_->process(left_, right_);
      pos_ = 0;
    }
    const std::size_t take = std::min(n - done, kBlock - pos_);
    std::copy_n(left_.begin() + static_cast<std::ptrdiff_t>(pos_), take,
                left.begin() + static_cast<std::ptrdiff_t>(done));
    std::copy_n(right_.begin() + static_cast<std::ptrdiff_t>(pos_), take,
                right.begin() + static_cast<std::ptrdiff_t>(done));
    pos_ += take;
    done += take;
  }
}

// The wrapper already delays by up to a block; the inner engine is not told
// of a lookahead it could not keep.
std::size_t InBlocks::lookahead(std::size_t) { return 0; }

bool InBlocks::idle() const { return inner_->idle(); }
std::size_t InBlocks::active_voices() const { return inner_->active_voices(); }
void InBlocks::prefetch(std::uint8_t note, std::uint8_t velocity) { inner_->prefetch(note, velocity); }
Parts InBlocks::take_parts() { return inner_->take_parts(); }
Parts InBlocks::last_piece() const { return inner_->last_piece(); }
void InBlocks::prefetch_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
  inner_->prefetch_on(channel, note, velocity);
}
orvane_core::mix::LayerMix* InBlocks::layers() { return inner_->layers(); }

}  // namespace orvane::player
