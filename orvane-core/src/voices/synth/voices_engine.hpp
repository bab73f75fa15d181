#pragma once
// The singing voice engine's record and its construction.
//
// `VoicesEngine` is built once from a sound's parameters: construction turns
// the voice type, singer, style, a personality drawn from the `seed`
// parameter, the language or lyrics and the articulation constants into fixed
// per-engine values, and allocates every buffer that rendering touches (room
// for 160 singers, three 160 x 1024 signal lists, 160 x 65 control frames and
// excitation records, the octave mark table and the block buffers), so that a block
// allocates nothing. The record keeps no reference to the parameters; a
// changed sound builds a new engine. Its fields are read directly by note
// assignment, the planner and the synthesis: there are no accessors.
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "frame/engine.hpp"
#include "frame/params.hpp"
#include "frame/render.hpp"
#include "rooms/eq.hpp"
#include "rooms/room.hpp"
#include "voices/plan/segments.hpp"
#include "voices/plan/singers.hpp"
#include "voices/plan/syllables.hpp"
#include "voices/plan/voice_tables.hpp"
#include "voices/plan/voice_values.hpp"
#include "voices/synth/chorus.hpp"
#include "voices/synth/excite.hpp"
#include "voices/synth/glottal.hpp"
#include "voices/synth/singer.hpp"
#include "voices/text/language.hpp"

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

  // ---- the block driver ----
  // Renders `frames` (at most a block) into the first frames of both
  // buffers: events at their frames or, with a lookahead, at their due
  // times; then equaliser, room (`piece`: in piece mode) and gain.
  void run(std::span<float> left, std::span<float> right, std::size_t frames, bool piece);
  // Applies one event at `now`.
  void apply(std::uint8_t channel, EventKind word);
  // A key comes up at `now` (the note as played).
  void note_off(std::uint8_t channel, std::uint8_t note);
  // Plans a note-on taken through the lookahead: its syllable and due time.
  void prepare(Waiting& waiting, std::uint8_t channel, std::uint8_t note, std::uint64_t t);

  // ---- synthesis ----
  // Renders frames [first, end) of the block: the singers' control steps and
  // excitation, then the formant bank into `mix_left` and `mix_right`.
  // Returns the frame count.
  std::size_t render(std::size_t first, std::size_t end) noexcept;
  // A held singer of a solo line at a control step starting at `frame`:
  // takes a breath when the lungs run low, or sings its next syllable within
  // the note when its patter time has come.
  void breathe_or_patter(Singer& singer, std::size_t frame) noexcept;
  float lung_at_time(const ChannelState& channel, std::uint64_t t) const noexcept;

  // ---- the fixed values ----
  VoiceValues values;

  // ---- the planner's and the synthesis' running state ----
  Planning planning;
  Chorus chorus;

  // ---- clocks and randomness ----
  std::uint64_t clock = 0;
  std::uint64_t applied_at = 0;

  // ---- lists, buffers and owned parts ----
  std::vector<BlockEvent> block_events;
  std::vector<BlockEvent> taken_events;           // the block's events while they are applied
  std::array<std::vector<float>, 3> lane_signal;  // voiced, frication, air: a slice of kLaneStride per singer
  std::vector<ControlFrame> controls;             // 160 x 65
  std::vector<ExciteJob> excite_jobs;             // 160 x 65: each step's excitation values
  std::vector<Waiting> waiting;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> announced;
  std::vector<float> mix_left;
  std::vector<float> mix_right;
  std::string room_text;            // the room's identity: equal texts, equal rooms
  std::optional<rooms::eq::Eq> eq;  // the output equaliser, none when every band is flat
  std::optional<rooms::Room> room;

  bool room_taken = false;
};

}  // namespace orvane_core::voices
