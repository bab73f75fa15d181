#pragma once
// LayerMix: the engine at the top of every sound. Up to five layers, each an
// Engine with its own MIDI channels, octave shift, delay and level; engines
// taken out of a layer ring out on their own; the rooms the engines bring are
// run once, shared by key, as halls; and when two or more band slots have
// rooms the band is heard in the room slot's room.
//
// The mix belongs to the thread that renders it. Its owner changes layers
// between render calls (the live program sends function objects to the render
// thread for that). Inside a render call layers may render in parallel on the
// process-wide layer pool, each into its own scratch buffers; all mixing and
// every hall run on the calling thread.
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/worker_pool.hpp"
#include "frame/engine.hpp"

namespace orvane_core::mix {

// The range a channel level (event kind 7) is kept to, in dB: the range of
// the OSC server's level message, where such events come from. A level that
// is not finite is ignored.
inline constexpr float kLeastChannelDb = -60.0f;
inline constexpr float kMostChannelDb = 12.0f;

// The measuring switch lives with the engine frame, where every engine reads
// it; the mix answers to its names too.
using orvane_core::measuring;
using orvane_core::set_measuring;
// The sound-thread start hook lives with the engine frame too, where the
// engines' own threads reach it.
using orvane_core::on_sound_thread_start;
using orvane_core::sound_thread_started;

// The process-wide pool layers render on in parallel: processors - 1 workers,
// kept to 1..3, named "orvane layer 0", "orvane layer 1", ...
using LayerPool = WorkerPool;
LayerPool& layer_pool();
// The pool size for a processor count: count - 1, kept to 1..3 (1 for 0).
std::size_t layer_pool_size(unsigned processors) noexcept;

// How a layer is placed: level, delay (used kept to 0..250 ms), MIDI channels
// (bit c: channel c), octave shift.
struct Routing {
  float level_db = 0.0f;
  float delay_ms = 0.0f;
  std::uint16_t mask = 0xFFFF;
  std::int8_t octave = 0;
};

class LayerMix final : public Engine {
 public:
  static constexpr std::size_t kSlots = 5;

  explicit LayerMix(double rate);
  ~LayerMix() override;
  LayerMix(LayerMix&&) noexcept;
  LayerMix& operator=(LayerMix&&) = delete;

  // Puts an engine into a slot; the slot's previous engine rings out with its
  // notes still held. The engine's room is taken into the mix's halls.
  void set(std::size_t slot, EngineBox engine, Routing routing) { set_trimmed(slot, std::move(engine), routing, 1.0f); }
  // A room the engine brings that the slot's old room already is (the same
  // key) is not needed; with `spare` it is moved there rather than
  // destroyed, so that a caller on the render thread can have it freed on
  // another.
  void set_trimmed(std::size_t slot, EngineBox engine, Routing routing, float trim,
                   std::optional<TakenRoom>* spare = nullptr);
  // The same for an engine whose room the caller took out beforehand
  // (`Engine::take_room`, none for an engine without one) on its own
  // thread, so that the render thread does not box the room.
  void set_taken(std::size_t slot, EngineBox engine, std::optional<TakenRoom> taken, Routing routing, float trim,
                 std::optional<TakenRoom>* spare = nullptr);
  // Releases every note of the slot's engine and lets it ring out.
  void clear(std::size_t slot) { retire(slot, true); }
  void retire(std::size_t slot, bool release);
  void move_layer(std::size_t from, std::size_t to, Routing routing);
  void mix(std::size_t slot, Routing routing);
  void silence(std::size_t slot, bool silenced);
  bool hears(std::uint8_t channel) const noexcept;
  std::uint8_t hearers(std::uint8_t channel) const noexcept;
  // The gain of a layer's channels: the channel level set most recently on
  // any channel of the mask, 1.0 when none was set.
  float band_level(std::uint16_t mask) const noexcept;

  // Owner-side settings read when rendering.
  void set_trim_target(std::size_t slot, float trim);
  void set_band_room(std::uint8_t slot_mask, std::uint64_t room_slot) noexcept {
    band_slots_ = slot_mask;
    room_slot_ = room_slot;
  }
  std::uint8_t band_slots() const noexcept { return band_slots_; }
  std::uint64_t room_slot() const noexcept { return room_slot_; }

  // What tests and the screen read of the layers.
  bool has_layer(std::size_t slot) const;
  Engine* engine_at(std::size_t slot);
  float trim(std::size_t slot) const;
  float trim_target(std::size_t slot) const;  // 0 for an empty slot
  bool silenced(std::size_t slot) const;      // false for an empty slot
  std::optional<Routing> routing(std::size_t slot) const;
  std::size_t ringing() const noexcept { return ringing_.size(); }
  std::size_t halls() const noexcept;
  double rate() const noexcept { return rate_; }
  std::uint64_t clock() const noexcept { return clock_; }

  // Engine
  void event(std::size_t offset, EventKind word) override { event_on(offset, 0, word); }
  void process(std::span<float> left, std::span<float> right) override;
  bool pieces() override;
  void process_piece(std::span<float> left, std::span<float> right) override;
  std::size_t lookahead(std::size_t) override { return 0; }
  bool idle() const override;
  std::size_t active_voices() const override;
  void prefetch(std::uint8_t note, std::uint8_t velocity) override;
  void forget_announced() override;
  std::size_t notes_ahead() const override;
  // Summed over the layers and those ringing out.
  Overflows overflows() const override;
  Parts take_parts() override;
  Parts last_piece() const override;
  void prefetch_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) override;
  void event_on(std::size_t offset, std::uint8_t channel, EventKind word) override;
  LayerMix* layers() override { return this; }
  std::optional<TakenRoom> take_room() override { return std::nullopt; }
  // Passed on to every engine of the mix, those placed later too.
  void spread(bool on) override;
  // The layer pool and every layer's own threads.
  void start_threads() override;

  // Offline renders of whole blocks (the offline driver): each call renders
  // the layers of the next block while the shared rooms of the block before
  // run on the layer pool, and then hands out that block before. The samples
  // are those `process` gives, one call later. Between calls only events may
  // be handed in, and idleness is read with `pipeline_idle`; nothing else
  // may be asked of the mix until `stop_pipeline`.
  // False when the mix cannot (it was asked for pieces); nothing changes then.
  bool start_pipeline();
  // Renders the next block; writes the block before and answers true, or
  // answers false on the first call, with nothing before it.
  bool process_pipelined(std::span<float> left, std::span<float> right);
  // `idle` as it stood after the block handed out last.
  bool pipeline_idle() const noexcept;
  // Waits for the rooms still running and drops the block not handed out.
  void stop_pipeline();

  struct Queued {
    std::uint64_t due;
    std::uint8_t channel;
    EventKind word;
  };

  // What a layer and a ringing engine have in common: an engine, the notes and
  // pedals it holds, its delay queue and routing.
  struct Voice {
    EngineBox engine;
    std::vector<Queued> queue;
    std::bitset<128> held;
    bool sustain = false;
    bool sostenuto = false;
    Routing routing;
    float room_level = 1.0f;
    bool silenced = false;
    // What its renders have lately cost (ns, a running mean); only chooses
    // which thread renders it.
    double cost_ns = 0.0;
  };
  struct Layer : Voice {
    std::optional<std::size_t> own_hall;
    std::optional<std::size_t> current_hall;
    bool fading = false;
    std::size_t fade_hall = 0;
    std::uint64_t fade_left = 0;
    float applied_gain = 0.0f;
    float trim = 1.0f;
    float trim_target = 1.0f;
  };
  struct Ringing : Voice {
    std::optional<std::size_t> hall;
    std::uint64_t ring_left = 0;
    std::uint64_t slot = 0;
    std::uint64_t fade_left = 0;
    std::uint64_t fade_length = 0;
    float gain = 0.0f;
    float mute = 1.0f;
  };
  struct Hall;

 private:
  struct Pipeline;
  void settle_pipeline();
  void render(std::span<float> left, std::span<float> right, std::size_t n);
  void route(Voice& v, std::size_t offset, std::uint8_t channel, EventKind word);
  void release_all(Voice& v);
  std::uint64_t delay_frames(const Routing& r) const noexcept;
  float layer_gain(const Layer& l) const noexcept;

  struct Feed {
    std::optional<std::size_t> hall;
    float room_level = 1.0f;
    bool fading = false;
    std::size_t fade_hall = 0;
    float f0 = 0.0f, f1 = 0.0f;
    float g0 = 0.0f, g1 = 0.0f;
    Engine* engine = nullptr;
    double* cost_ns = nullptr;
    bool sounds = true;  // may go to the pool (pieces: only sounding sources do)
  };
  void hall_stage(Hall& h, std::span<float> l, std::span<float> r, float room_level, std::size_t n);
  void render_source(std::size_t i, std::size_t n);
  std::size_t kept_source();
  static void render_job(void* self, std::size_t i);

  std::array<std::optional<Layer>, kSlots> slots_;
  struct Entry {
    std::uint64_t word;
    std::uint64_t order;
  };
  std::array<std::array<Entry, 4>, 16> controllers_;  // controllers 1, 2, 11, then pitch bend
  std::uint8_t band_slots_ = 0;
  std::uint64_t room_slot_ = 0;
  struct Pedal {
    std::uint8_t value = 0;
    std::uint64_t order = 0;
  };
  std::array<std::array<Pedal, 3>, 16> pedals_{};  // sustain, sostenuto, soft
  struct Gain {
    float gain = 1.0f;
    std::uint64_t order = 0;
  };
  std::array<Gain, 16> gains_{};
  std::vector<Ringing> ringing_;
  std::vector<std::optional<Hall>> halls_;
  // Working lists kept between renders so that rendering does not allocate.
  std::vector<Feed> feeds_;
  const Engine* kept_engine_ = nullptr;  // the engine the calling thread rendered last time
  std::vector<std::uint32_t> feeders_;
  std::vector<std::uint8_t> shared_;
  std::vector<std::array<std::vector<float>, 2>> scratch_;
  std::vector<std::size_t> pool_jobs_;
  std::vector<Queued> taken_;
  std::size_t render_n_ = 0;
  std::uint64_t hall_ns_total_ = 0;
  std::uint64_t hall_ns_last_ = 0;
  double rate_;
  std::uint64_t clock_ = 0;
  std::uint64_t order_ = 0;
  std::uint64_t level_order_ = 0;
  bool pieces_asked_ = false;
  bool spread_ = false;
  std::unique_ptr<Pipeline> pipe_;
};

}  // namespace orvane_core::mix
