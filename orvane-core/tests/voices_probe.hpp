#pragma once
// The voices engine's test hook: what the tests and benchmarks that drive one
// of its stages by hand (a note start, a note-off, a render call) reach of
// its running state, and what they look at afterwards. Nothing else uses it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "voices/engine/voices_engine.hpp"
#include "voices/plan/singers.hpp"
#include "voices/plan/voice_values.hpp"
#include "voices/synth/chorus.hpp"
#include "voices/synth/render.hpp"

namespace orvane_core::voices {

class EngineProbe {
 public:
  explicit EngineProbe(VoicesEngine& engine) noexcept : e_(engine) {}

  const VoiceValues& values() const noexcept { return e_.values_; }
  Planning& planning() const noexcept { return e_.planning_; }
  Chorus& chorus() const noexcept { return e_.chorus_; }
  std::vector<Singer>& singers() const noexcept { return e_.chorus_.singers; }
  ChannelState& channel(std::size_t c) const noexcept { return e_.planning_.channels[c]; }

  // The synthesis' block buffers.
  std::array<std::vector<float>, 3>& lane_signal() const noexcept { return e_.buffers_.lane_signal; }
  std::vector<ControlFrame>& controls() const noexcept { return e_.buffers_.controls; }
  std::span<float> mix_left() const noexcept { return e_.mix_left_; }
  std::span<float> mix_right() const noexcept { return e_.mix_right_; }

  // The block driver's.
  std::vector<BlockEvent>& block_events() const noexcept { return e_.block_events_; }
  std::vector<Waiting>& waiting() const noexcept { return e_.waiting_; }
  std::vector<std::pair<std::uint8_t, std::uint8_t>>& announced() const noexcept { return e_.announced_; }
  std::uint64_t clock() const noexcept { return e_.clock_; }
  const std::string& room_text() const noexcept { return e_.room_text_; }
  bool has_eq() const noexcept { return e_.eq_.has_value(); }
  bool has_room() const noexcept { return e_.room_.has_value(); }
  std::optional<rooms::Room>& room() const noexcept { return e_.room_; }
  bool room_taken() const noexcept { return e_.room_taken_; }

  // A note-on applied at the planner's `now` as the driver applies one: the
  // lung, then the note (with `syllable` when given).
  void note_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
               std::optional<Syllable> syllable = std::nullopt) const {
    lung_note_on(e_.values_, e_.planning_, channel, velocity);
    voices::note_on_with(e_.values_, e_.planning_, e_.chorus_, channel, note, velocity, std::move(syllable));
  }
  // The note alone, without the lung (`note_on_with`).
  void note_on_with(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                    std::optional<Syllable> syllable = std::nullopt) const {
    voices::note_on_with(e_.values_, e_.planning_, e_.chorus_, channel, note, velocity, std::move(syllable));
  }
  // The driver's note-off at the planner's `now` (the note as played).
  void note_off(std::uint8_t channel, std::uint8_t note) const { e_.note_off(channel, note); }
  // One render call: frames [first, end) of the block into the block buffers.
  std::size_t render(std::size_t first, std::size_t end) const noexcept {
    return voices::render(e_.values_, e_.planning_, e_.chorus_, e_.buffers_, e_.clock_, first, end, e_.mix_left_,
                          e_.mix_right_);
  }

 private:
  VoicesEngine& e_;
};

}  // namespace orvane_core::voices
