#pragma once
// The sound source of the compare screen: an Engine that plays renders held
// in memory instead of synthesising notes. It loops the chosen version (the
// first `length` frames of it, then `gap` frames of silence) and switches
// versions, or jumps within one, with a linear 480-frame crossfade, so that
// versions are compared at the same spot without a click.
//
// The screen steers it only through ClipCells, a record of atomic cells the
// screen and the engine share: no messages, no locks. Each cell stands alone,
// so every load and store is relaxed; the jump request is taken with an
// exchange, so each is applied exactly once even when the screen writes the
// next one meanwhile. Changes take effect at the next block; a request
// written while paused waits for the first block that plays.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "clips/clip.hpp"
#include "frame/engine.hpp"

namespace orvane::clips {

// The value of `origin` and `seek` that means none.
inline constexpr std::uint64_t kNoFrame = ~std::uint64_t{0};

// Frames of a crossfade, whatever the rate (10 ms at 48 kHz).
inline constexpr std::uint64_t kFade = 480;

struct ClipCells {
  std::atomic<std::uint64_t> version{0};  // the version to hear; written by the screen
  std::atomic<bool> paused{false};        // silence, standing still, idle
  // The frame a version switch starts the new version at; none: where the
  // old one was.
  std::atomic<std::uint64_t> origin{kNoFrame};
  std::atomic<std::uint64_t> seek{kNoFrame};  // a one-shot jump; the engine puts none back
  std::atomic<std::uint64_t> position{0};     // the play head after the last block; written by the engine
};

// What the screen holds: the shared cells, and plain copies of the loop's
// geometry for its own arithmetic (the time shown, clicks on the time line).
struct ClipControl {
  std::shared_ptr<ClipCells> cells = std::make_shared<ClipCells>();
  std::uint64_t length = 0;  // frames of the shortest version: the sounding part of a pass
  std::uint64_t gap = 0;     // frames of silence after each pass
};

class ClipEngine final : public orvane_core::Engine {
 public:
  // Plays version 0 from frame 0, no crossfade pending.
  ClipEngine(std::vector<Clip> clips, std::shared_ptr<ClipCells> cells, std::uint64_t gap);

  void event(std::size_t, orvane_core::EventKind) override {}
  // One whole block of kBlock frames.
  void process(std::span<float> left, std::span<float> right) override;
  bool pieces() override { return false; }
  // Never asked: pieces() is false.
  void process_piece(std::span<float> left, std::span<float> right) override;
  bool idle() const override { return cells_->paused.load(std::memory_order_relaxed); }
  std::size_t active_voices() const override { return 0; }
  void event_on(std::size_t, std::uint8_t, orvane_core::EventKind) override {}

  std::size_t clip_count() const noexcept { return clips_.size(); }
  const Clip& clip(std::size_t i) const { return clips_.at(i); }

  // The block loop on F = left.size() frames (right as long); process is
  // this on kBlock frames.
  void render(std::span<float> left, std::span<float> right) noexcept;

 private:
  std::vector<Clip> clips_;
  std::shared_ptr<ClipCells> cells_;
  std::size_t playing_ = 0;  // the version heard now
  std::size_t fading_ = 0;   // the version fading out
  std::uint64_t fade_left_ = 0;
  std::uint64_t head_ = 0;         // frame within the pass of the version heard
  std::uint64_t fading_head_ = 0;  // frame within the pass of the version fading out
  std::uint64_t gap_ = 0;
};

}  // namespace orvane::clips
