// Construction of the singing voice engine (the fixed voice values, the
// planner with its syllable source, the chorus, the block buffers, the
// equaliser and the room) and its Engine operations.
#include "voices/engine/voices_engine.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace orvane_core::voices {

VoicesEngine::VoicesEngine(const Params& params, double rate_hz, QualityLevel /*quality*/, std::uint64_t engine_seed)
    : values_(voice_values(params.resolved(), rate_hz, engine_seed)),
      planning_(planning(params.resolved(), engine_seed)),
      chorus_(values_, engine_seed) {
  // Every read uses the resolved copy.
  const Params resolved = params.resolved();
  mix_left_.assign(kBlock, 0.0f);
  mix_right_.assign(kBlock, 0.0f);
  // Room for the events of busy blocks and the notes waiting in the
  // lookahead, so that playing rarely grows them.
  block_events_.reserve(256);
  taken_events_.reserve(256);
  waiting_.reserve(256);
  announced_.reserve(16 * 128);
  eq_ = rooms::eq::Eq::create(resolved, rate_hz);
  room_ = rooms::Room::create(resolved, rate_hz, engine_seed);
  room_text_ = rooms::key(resolved, rate_hz, engine_seed);
}

void VoicesEngine::event(std::size_t offset, EventKind word) { event_on(offset, 0, word); }

void VoicesEngine::event_on(std::size_t offset, std::uint8_t channel, EventKind word) {
  take_event(planning_, block_events_, offset, channel, velocity_in_range(word));
}

void VoicesEngine::process(std::span<float> left, std::span<float> right) {
  require_block(left, right);
  run(left, right, kBlock, false);
}

void VoicesEngine::process_piece(std::span<float> left, std::span<float> right) {
  const std::size_t frames = std::min({left.size(), right.size(), kBlock});
  if (frames == 0) return;
  run(left, right, frames, true);
}

std::size_t VoicesEngine::lookahead(std::size_t offered) {
  const double most = std::floor(0.1 * values_.rate);
  const std::uint64_t n = !(most > 0.0) ? 0 : most >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(most);
  planning_.lookahead = std::min<std::uint64_t>(n, offered);
  return planning_.lookahead;
}

bool VoicesEngine::idle() const {
  if (!waiting_.empty() || !chorus_.singers.empty() || !planning_.held_keys.empty()) return false;
  return !room_ || !room_->busy();
}

std::size_t VoicesEngine::active_voices() const { return chorus_.singers.size(); }

std::optional<TakenRoom> VoicesEngine::take_room() {
  room_taken_ = true;
  TakenRoom out;
  out.key = room_text_;
  if (room_) out.room = rooms::box_room(std::move(*room_));
  room_.reset();
  out.level = values_.gain;
  return out;
}

}  // namespace orvane_core::voices
