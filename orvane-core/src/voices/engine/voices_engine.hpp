#pragma once
// The singing voice engine: the `Engine` of a singing layer.
//
// `VoicesEngine` is built once from a sound's parameters: the fixed voice
// values (plan/voice_values), the planner's state with its syllable source
// (plan/singers), the chorus of singers (synth/chorus), the synthesis' block
// buffers (synth/render), the equaliser and the room; everything a block
// touches is allocated here, so that a block allocates nothing. The engine
// keeps no reference to the parameters; a changed sound builds a new engine.
//
// A block runs as the block driver's list says (block_driver.cpp): breath
// resumes, the block's events (at their frames, or through the lookahead at
// their due times) between the render calls of the stretches, the finished
// singers' removal, then equaliser, room, gain and the safety limit. The
// stages hold their running state; the engine hands each only its own part.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "frame/engine.hpp"
#include "frame/params.hpp"
#include "frame/render.hpp"
#include "rooms/eq.hpp"
#include "rooms/room.hpp"
#include "voices/plan/singers.hpp"
#include "voices/plan/syllables.hpp"
#include "voices/plan/voice_values.hpp"
#include "voices/synth/chorus.hpp"
#include "voices/synth/render.hpp"

namespace orvane_core::voices {

// An event held by the lookahead until its due time.
struct Waiting {
  std::optional<Syllable> plan;  // the prepared syllable of a note-on
  EventKind word;
  std::uint64_t due = 0;  // sample time at which it is applied
  std::uint64_t at = 0;   // the event's own sample time
  std::uint8_t channel = 0;
};

class VoicesEngine final : public Engine {
 public:
  // Builds the engine from a sound's parameters (read through their resolved
  // copy), the sample rate (Hz), the render quality (which the voices do not
  // use) and the sound's engine seed.
  VoicesEngine(const Params& params, double rate, QualityLevel quality, std::uint64_t seed);

  VoicesEngine(const VoicesEngine&) = delete;
  VoicesEngine& operator=(const VoicesEngine&) = delete;

  // ---- the Engine operations ----
  void event(std::size_t offset, EventKind word) override;
  void process(std::span<float> left, std::span<float> right) override;
  bool pieces() override { return true; }
  void process_piece(std::span<float> left, std::span<float> right) override;
  // Adopts min(0.1 s, offered) as the planning delay.
  std::size_t lookahead(std::size_t offered) override;
  // False while a note waits, a singer sounds or a key is held (a held note
  // may be in a breath, with no singer left for a moment), or the room rings.
  bool idle() const override;
  std::size_t active_voices() const override;
  void event_on(std::size_t offset, std::uint8_t channel, EventKind word) override;
  // Hands the room out with its key and the output gain; the engine then
  // renders dry and leaves the gain to the caller.
  std::optional<TakenRoom> take_room() override;
  // Offline, the singers' groups of a stretch may run on the pool.
  void spread(bool on) override { spread_ = on; }

  // The sample rate (Hz), the planning delay adopted through `lookahead`
  // (frames), the output gain that goes with the room, and whether the room
  // has been handed out.
  double rate() const noexcept { return values_.rate; }
  std::uint64_t lookahead_frames() const noexcept { return planning_.lookahead; }
  float level() const noexcept { return values_.gain; }
  bool room_taken() const noexcept { return room_taken_; }

 private:
  // The test hook (tests/voices_probe.hpp): the tests and benchmarks that
  // drive one stage by hand reach the stages' state through it.
  friend class EngineProbe;

  // ---- the block driver (block_driver.cpp) ----
  // Renders `frames` (at most a block) into the first frames of both
  // buffers: events at their frames or, with a lookahead, at their due
  // times; then equaliser, room (`piece`: in piece mode) and gain.
  void run(std::span<float> left, std::span<float> right, std::size_t frames, bool piece);
  // A held key whose breath pause is over is sung again.
  void resume_breaths();
  // Applies the block's events at their frames, rendering the stretches
  // between them; returns the frame rendered up to.
  std::size_t apply_at_frames(std::size_t frames);
  // Queues the block's events through the lookahead and applies those due in
  // this block; returns the frame rendered up to.
  std::size_t apply_when_due(std::size_t frames);
  // Renders the block's frames [done, f) when f lies later.
  void render_to(std::size_t& done, std::size_t f);
  // Equaliser, room, gain and the safety limit over the block's frames.
  void finish(std::span<float> left, std::span<float> right, std::size_t frames, bool piece);
  // Applies one event at the planner's `now`.
  void apply(std::uint8_t channel, EventKind word);
  // A key comes up at the planner's `now` (the note as played).
  void note_off(std::uint8_t channel, std::uint8_t note);
  // Plans a note-on taken through the lookahead: its syllable and due time.
  void prepare(Waiting& waiting, std::uint8_t channel, std::uint8_t note, std::uint64_t t);

  // ---- the stages' state ----
  const VoiceValues values_;
  Planning planning_;
  Chorus chorus_;
  RenderBuffers buffers_;

  // ---- the block driver's ----
  std::uint64_t clock_ = 0;       // samples rendered before the current block
  std::uint64_t applied_at_ = 0;  // the due time of the event being applied
  std::vector<BlockEvent> block_events_;
  std::vector<BlockEvent> taken_events_;  // the block's events while they are applied
  std::vector<Waiting> waiting_;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> announced_;  // (channel, note as played)
  std::vector<float> mix_left_;
  std::vector<float> mix_right_;

  // ---- the output ----
  std::string room_text_;            // the room's identity: equal texts, equal rooms
  std::optional<rooms::eq::Eq> eq_;  // the output equaliser, none when every band is flat
  std::optional<rooms::Room> room_;
  bool room_taken_ = false;
  bool spread_ = false;
};

}  // namespace orvane_core::voices
