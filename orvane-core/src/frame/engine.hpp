#pragma once
// What every sound source is: the Engine interface, the packed event word in
// which events reach it, the timed event in which events travel between
// threads, the work counters engines report, and the damper state a piano
// keeps from key and pedal events.
#include <array>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "frame/keys.hpp"

namespace orvane_core {

// Frames in a whole block; event offsets lie in 0..kBlock-1.
inline constexpr std::size_t kBlock = 1024;

// A channel byte with bit 7 set means every channel: it reaches every layer of
// a mix whatever the layer's channel mask.
inline constexpr std::uint8_t kAllChannels = 0x80;
constexpr bool is_all_channels(std::uint8_t channel) noexcept { return (channel & 0x80) != 0; }

enum class Kind : std::uint8_t {
  NoteOn = 0,        // byte 1 note, byte 2 velocity (0 counts as a note off)
  NoteOff = 1,       // byte 1 note
  Sustain = 2,       // byte 1 value, down above 63
  Sostenuto = 3,     // byte 1 value, down above 63
  Soft = 4,          // byte 1 value, down above 63 (una corda)
  Controller = 5,    // byte 1 controller number, byte 2 value
  Bend = 6,          // bytes 2..3 signed bend -8192..8191
  ChannelLevel = 7,  // bytes 4..7 f32 level in dB
};

// The packed 64-bit event word. The layout binds (words are sorted, stored and
// compared whole): byte 0 the kind, the other bytes as the kind says, little
// endian, unused bytes zero. A kind byte of 8 or more is no event.
class EventKind {
 public:
  constexpr EventKind() noexcept = default;
  constexpr explicit EventKind(std::uint64_t word) noexcept : word_(word) {}

  static constexpr EventKind note_on(std::uint8_t note, std::uint8_t velocity) noexcept {
    return pack(Kind::NoteOn, note, velocity);
  }
  static constexpr EventKind note_off(std::uint8_t note) noexcept { return pack(Kind::NoteOff, note, 0); }
  static constexpr EventKind sustain(std::uint8_t value) noexcept { return pack(Kind::Sustain, value, 0); }
  static constexpr EventKind sostenuto(std::uint8_t value) noexcept { return pack(Kind::Sostenuto, value, 0); }
  static constexpr EventKind soft(std::uint8_t value) noexcept { return pack(Kind::Soft, value, 0); }
  static constexpr EventKind controller(std::uint8_t number, std::uint8_t value) noexcept {
    return pack(Kind::Controller, number, value);
  }
  // bend: -8192..8191 (the MIDI 14-bit value minus 8192); kept to that range.
  static constexpr EventKind bend(int bend) noexcept {
    const int kept = bend < -8192 ? -8192 : (bend > 8191 ? 8191 : bend);
    const auto bits = static_cast<std::uint16_t>(static_cast<std::int16_t>(kept));
    return EventKind(static_cast<std::uint64_t>(Kind::Bend) | (static_cast<std::uint64_t>(bits) << 16));
  }
  static constexpr EventKind channel_level(float db) noexcept {
    return EventKind(static_cast<std::uint64_t>(Kind::ChannelLevel) |
                     (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(db)) << 32));
  }

  constexpr std::uint64_t raw() const noexcept { return word_; }
  constexpr std::uint8_t kind_byte() const noexcept { return byte(0); }
  // The kind, or nothing for a word that is no event (kind byte 8 and up).
  constexpr std::optional<Kind> kind() const noexcept {
    if (kind_byte() > 7) return std::nullopt;
    return static_cast<Kind>(kind_byte());
  }
  constexpr bool is(Kind k) const noexcept { return kind_byte() == static_cast<std::uint8_t>(k); }

  // Kinds 0 and 1.
  constexpr std::uint8_t note() const noexcept { return byte(1); }
  constexpr std::uint8_t velocity() const noexcept { return byte(2); }
  // A key goes down: kind 0 with a velocity above 0.
  constexpr bool is_press() const noexcept { return is(Kind::NoteOn) && velocity() > 0; }
  // A key comes up: kind 1, or kind 0 with velocity 0.
  constexpr bool is_release() const noexcept { return is(Kind::NoteOff) || (is(Kind::NoteOn) && velocity() == 0); }

  // Pedal kinds 2..4: the value, and whether it counts as down.
  constexpr std::uint8_t pedal_value() const noexcept { return byte(1); }
  constexpr bool pedal_down() const noexcept { return byte(1) > 63; }

  // Kind 5.
  constexpr std::uint8_t controller_number() const noexcept { return byte(1); }
  constexpr std::uint8_t controller_value() const noexcept { return byte(2); }

  // Kind 6.
  constexpr int bend_value() const noexcept {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(word_ >> 16));
  }
  // Kind 7.
  constexpr float level_db() const noexcept { return std::bit_cast<float>(static_cast<std::uint32_t>(word_ >> 32)); }

  friend constexpr auto operator<=>(const EventKind&, const EventKind&) = default;

 private:
  static constexpr EventKind pack(Kind kind, std::uint8_t b1, std::uint8_t b2) noexcept {
    return EventKind(static_cast<std::uint64_t>(kind) | (static_cast<std::uint64_t>(b1) << 8) |
                     (static_cast<std::uint64_t>(b2) << 16));
  }
  constexpr std::uint8_t byte(int i) const noexcept { return static_cast<std::uint8_t>(word_ >> (8 * i)); }

  std::uint64_t word_ = 0;
};

// An event as it travels between threads: time in frames at the engine's rate,
// the channel byte, the word.
struct TimedEvent {
  std::uint64_t time = 0;
  std::uint8_t channel = 0;
  EventKind word;

  friend constexpr bool operator==(const TimedEvent&, const TimedEvent&) = default;
};

// Puts events in time order; equal times keep their order of arrival.
void sort_by_time(std::vector<TimedEvent>& events);

// Work counters an engine reports for what it rendered. Times in nanoseconds.
struct Parts {
  std::uint64_t voice_ns = 0;              // 1 voice synthesis
  std::uint64_t sympathetic_ns = 0;        // 2 sympathetic resonance
  std::uint64_t body_ns = 0;               // 3 body response
  std::uint64_t mics_ns = 0;               // 4 microphone mix
  std::uint64_t eq_ns = 0;                 // 5 equaliser
  std::uint64_t room_ns = 0;               // 6 room (the mixer adds its shared rooms)
  std::uint64_t note_start_ns = 0;         // 7 note start
  std::uint64_t ahead_ns = 0;              // 8 render-ahead worker
  std::uint64_t note_wait_ns = 0;          // 9
  std::uint64_t note_here_ns = 0;          // 10
  std::uint64_t note_ring_ns = 0;          // 11
  std::uint64_t peak_count = 0;            // 12 per-piece peak count
  std::uint64_t partials = 0;              // 13 partials sounding in the piece
  std::uint64_t sympathetic_partials = 0;  // 14
  std::uint64_t pieces = 0;                // 15 pieces rendered
  std::uint64_t voices_sounding = 0;       // 16 0 or 1 per engine report
  std::uint64_t tails_sounding = 0;        // 17 0 or 1 per engine report
  std::uint64_t rooms_busy = 0;            // 18
  std::uint64_t work_a = 0;                // 19 further work counts, the engine's own
  std::uint64_t work_b = 0;                // 20
  std::uint64_t work_c = 0;                // 21
  std::uint64_t pieces_done = 0;           // 22 1 for every piece rendered

  static constexpr std::size_t kFields = 22;

  // Combines another report across layers or pieces: pieces (field 15) takes
  // the larger, every other field sums.
  void add(const Parts& other) noexcept;

  // Folds one piece into an engine's running totals: the three per-piece
  // counts (fields 12..14) keep the largest, pieces counts one more, the
  // still-sounding flags (16..18) are left for take_parts to set, everything
  // else sums.
  void add_piece(const Parts& piece) noexcept;

  std::array<std::uint64_t, kFields> fields() const noexcept;
  static Parts from_fields(const std::array<std::uint64_t, kFields>& f) noexcept;

  friend bool operator==(const Parts&, const Parts&) = default;
};

// The word with a note on's velocity held to 127: where events enter an
// engine no strike is louder than MIDI's loudest (a velocity of 0 stays a
// key coming up, and every other word is left as it is).
EventKind velocity_in_range(EventKind word) noexcept;

// Damper state of the 88 keys, updated from the event words a piano receives.
struct Dampers {
  std::array<bool, kKeys> sostenuto_held{};  // caught when the sostenuto went down
  std::array<bool, kKeys> damped = all_true();
  std::array<std::uint16_t, kKeys> held{};  // bit c: MIDI channel c holds the key down
  bool sustain = false;
  bool soft = false;
  bool sostenuto = false;
  std::uint8_t sustain_value = 0;

  struct Change {
    std::uint8_t key;  // key index 0..87
    bool damped;
    friend bool operator==(const Change&, const Change&) = default;
  };

  // Applies one event of MIDI channel `channel` (its low four bits) and
  // lists the dampers that changed, in rising key order. Notes must be piano
  // keys (callers drop others first). A note on with velocity 0 is a release,
  // as everywhere held notes are tracked. A key is held while any channel
  // holds it: presses on two channels need both released, but a channel's
  // release lets its key go however often it was pressed there, as a MIDI
  // note off does, so one note off a key for each channel ("all notes off")
  // always lets every key go.
  std::vector<Change> apply(EventKind word, std::uint8_t channel = 0);
  // The same change without the list, so a render path can follow key and
  // pedal events without allocating.
  void update(EventKind word, std::uint8_t channel = 0) noexcept;

 private:
  static constexpr std::array<bool, kKeys> all_true() noexcept {
    std::array<bool, kKeys> a{};
    a.fill(true);
    return a;
  }
};

namespace mix {
class LayerMix;
}
namespace rooms {
class Room;
}

// Owning handle to a Room. Only the room module sees Room's full type, so it
// supplies the deleter; the engine interface stays free of effects headers.
struct RoomDeleter {
  void (*destroy)(rooms::Room*) noexcept = nullptr;
  void operator()(rooms::Room* room) const noexcept {
    if (destroy != nullptr) destroy(room);
  }
};
using RoomBox = std::unique_ptr<rooms::Room, RoomDeleter>;

// What take_room hands the layer mixer: the room's key (equal keys, one room),
// the room while the engine still had it, and the linear output level the
// engine applied while it ran the room itself.
struct TakenRoom {
  std::string key;
  RoomBox room;
  float level = 1.0f;
};

// What an engine's fixed pools and queues have had no room for since it was
// made, each case met by its fallback: a pool full (a note left out, storage
// freed on the thread that let it go), a queue full (an announcement left
// out, its note built when it is played).
struct Overflows {
  std::uint64_t pool_full = 0, queue_full = 0;
  Overflows& operator+=(const Overflows& o) noexcept {
    pool_full += o.pool_full;
    queue_full += o.queue_full;
    return *this;
  }
};

// The interface of every sound source. An engine belongs to one thread at a
// time and every call comes from that thread; engines move between threads
// whole. Frames are stereo: a left and a right buffer of equal length.
// "Offset" counts frames from the first frame of the next render call.
// Nothing here fails: user-caused failures are reported when an engine is
// built, never while it renders.
class Engine {
 public:
  virtual ~Engine() = default;

  // Queues an event at the offset, as for channel 0.
  virtual void event(std::size_t offset, EventKind word) = 0;
  // Renders exactly kBlock frames into the start of both buffers; buffers
  // shorter than that are a broken invariant.
  virtual void process(std::span<float> left, std::span<float> right) = 0;
  // Whether the engine renders in pieces; being asked tells it that it may be.
  virtual bool pieces() { return true; }
  // Renders min(length, kBlock) frames; a length of 0 renders nothing.
  virtual void process_piece(std::span<float> left, std::span<float> right) = 0;
  // The caller offers to hand events this many frames early; the answer is
  // how many frames the output lags its events (the caller drops them).
  virtual std::size_t lookahead(std::size_t /*offered*/) { return 0; }
  // Nothing sounds and nothing is pending.
  virtual bool idle() const = 0;
  virtual std::size_t active_voices() const = 0;
  // A note will soon be played: prepare it ahead.
  virtual void prefetch(std::uint8_t /*note*/, std::uint8_t /*velocity*/) {}
  // Drops every announced note not yet played.
  virtual void forget_announced() {}
  virtual std::size_t notes_ahead() const { return 0; }
  // Counters since the last call, then reset.
  virtual Parts take_parts() { return {}; }
  // The counters of the most recent piece or block alone.
  virtual Parts last_piece() const { return {}; }
  virtual void prefetch_on(std::uint8_t /*channel*/, std::uint8_t note, std::uint8_t velocity) {
    prefetch(note, velocity);
  }
  // Queues an event for a MIDI channel; engines without channel handling
  // sound every channel.
  virtual void event_on(std::size_t offset, std::uint8_t /*channel*/, EventKind word) { event(offset, word); }
  // The engine's layer mixer, for callers holding only an Engine.
  virtual mix::LayerMix* layers() { return nullptr; }
  // Moves the engine's room out so the mixer can run it shared.
  virtual std::optional<TakenRoom> take_room() { return std::nullopt; }
  // Offline renders let an engine spread its work over the work-stealing
  // pool, in groups fixed by what it renders so that the samples are the same
  // on any number of threads; live renders keep each engine on its thread.
  virtual void spread(bool /*on*/) {}
  // Makes every thread the engine's live use needs, on the calling thread
  // and at its priority: the live player calls it where it sets the engine
  // up, so that none is started from the render thread.
  virtual void start_threads() {}
  // What its pools and queues have had no room for so far.
  virtual Overflows overflows() const { return {}; }
};

using EngineBox = std::unique_ptr<Engine>;

// The process-wide measuring switch, written at start-up and read by any
// thread without a lock: while it is on, engines time their stages into
// Parts and the mix times its halls.
void set_measuring(bool on) noexcept;
bool measuring() noexcept;

// The function every sound-rendering thread calls first (the live player sets
// it; a second call changes nothing). Kept with the frame so that engines'
// own threads can run it too.
void on_sound_thread_start(std::function<void()> hook);
// Runs the hook if one is set; called by every thread that renders sound.
void sound_thread_started();

// Stops the program when a whole-block buffer pair is too short.
void require_block(std::span<const float> left, std::span<const float> right) noexcept;

}  // namespace orvane_core
