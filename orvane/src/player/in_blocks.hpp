#pragma once
// InBlocks: lets an engine that renders only whole 1024-frame blocks be
// driven in pieces of any size up to a block. It renders the inner engine a
// block ahead into its own pair of buffers and hands the frames out as asked,
// so events take effect at the start of the inner engine's next block: up to
// a block later than asked.
#include <array>

#include "frame/engine.hpp"

namespace orvane::player {

class InBlocks final : public orvane_core::Engine {
 public:
  explicit InBlocks(orvane_core::EngineBox inner);

  void event(std::size_t offset, orvane_core::EventKind word) override;
  void process(std::span<float> left, std::span<float> right) override;
  bool pieces() override { return true; }
  void process_piece(std::span<float> left, std::span<float> right) override;
  std::size_t lookahead(std::size_t offered) override;
  bool idle() const override;
  std::size_t active_voices() const override;
  void prefetch(std::uint8_t note, std::uint8_t velocity) override;
  void forget_announced() override {}
  std::size_t notes_ahead() const override { return 0; }
  orvane_core::Parts take_parts() override;
  orvane_core::Parts last_piece() const override;
  void prefetch_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
  void event_on(std::size_t offset, std::uint8_t channel, orvane_core::EventKind word) override;
  orvane_core::mix::LayerMix* layers() override;
  std::optional<orvane_core::TakenRoom> take_room() override { return std::nullopt; }
  void start_threads() override { inner_->start_threads(); }

  orvane_core::Engine& inner() noexcept { return *inner_; }

 private:
  std::array<float, orvane_core::kBlock> left_{};
  std::array<float, orvane_core::kBlock> right_{};
  orvane_core::EngineBox inner_;
  std::size_t pos_ = orvane_core::kBlock;  // read position in the inner block; a whole block means empty
};

}  // namespace orvane::player
