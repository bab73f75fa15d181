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
// A call runs as the block driver's list says (block_driver.cpp): the call's
// events (applied at their frames, or through the lookahead at their due
// times) between the render calls of the stretches, then equaliser, room,
// gain and the safety limit. The synthesis runs on the engine's own clock, in
// blocks of 1024 samples counted from its start (breath resumes at a block's
// start, the finished singers' removal at its end) and control steps counted
// from each stretch's start; a call that ends inside a step renders the step
// whole and hands out the rest with the next call, so the samples are the
// same however the frames are split into calls. The stages hold their
// running state; the engine hands each only its own part.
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
  // The caller's buffers of one call: its first frame on the engine's clock,
  // its length and where its samples go.
  struct Out {
    std::uint64_t at;
    std::size_t frames;
    std::span<float> left, right;
  };
  // Renders `frames` (at most a block) into the first frames of both
  // buffers: events at their frames or, with a lookahead, at their due
  // times; then equaliser, room (`piece`: in piece mode) and gain.
  void run(std::span<float> left, std::span<float> right, std::size_t frames, bool piece);
  // Where a waiting record is applied on the engine's clock.
  std::uint64_t due_point(const Waiting& w) const noexcept;
  // The frame a call ending at `b` renders to: the end of the control step
  // that holds frame b - 1 (never past the next due point or the block).
  std::uint64_t step_end_after(std::uint64_t b) const noexcept;
  // Makes the block that holds frame `t` the open one: the open block is
  // rendered to its end and its frames of the call copied out; the next
  // starts with cleared buffers and the breath resumes.
  void enter(std::uint64_t t, const Out& out);
  // Renders the engine's frames up to `f` (a stretch's end or a step
  // boundary), leaving the finished singers at each block's end.
  void render_until(std::uint64_t f, const Out& out);
  // Copies the call's frames rendered in the open block into its buffers.
  void copy_out(const Out& out);
  // A held key whose breath pause is over is sung again.
  void resume_breaths();
  // Queues one event taken at time `t` (through the lookahead, prepared).
  void take(const BlockEvent& ev, std::uint64_t t);
  // Applies the waiting records due at or before `t` (`at_t`) or before it,
  // each at its due point, rendering up to it first.
  void apply_through(std::uint64_t t, bool at_t, const Out& out);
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
  std::uint64_t clock_ = 0;       // samples handed out before the current call
  std::uint64_t pos_ = 0;         // samples rendered into the block buffers (up to a step past clock_)
  std::uint64_t stretch_at_ = 0;  // where the stretch being rendered began: its control steps count from there
  std::uint64_t block_at_ = 0;    // the first sample of the block the buffers hold
  bool opened_ = false;           // whether the buffers hold a block yet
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
