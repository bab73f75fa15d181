#pragma once
// The piano engine: the Engine that plays the model's notes. Each note-on
// becomes a voice, the note's partials as oscillators with their microphone
// weights, body feeds and level correction; between events the segment
// renderer plays every voice through its dampers, landing, fades and attack
// pieces into the engine's buses and lets the sympathetic strings ring; each
// block then passes the sympathetic send, the low split, the body
// convolvers, the microphones (or the direct mix), the equaliser, the room
// and the output gain.
//
// The engine is built once per sound. Everything that depends only on the
// parameters (model, impulse responses, convolvers, filters, string table)
// is made here, every bus is allocated at a whole block, and the voices,
// their landing ramps, the string bank and the lists a note's strings are
// worked out in are reserved at the voice bounds, so a block allocates only
// for a note not built ahead (its note, built here). Once the render-ahead
// workers run, what a block lets go of (a taken note, an ended voice's
// storage) goes to them to free. Its fields are read directly by its own
// parts and by tests: there are no accessors.
//
// Split by role: construction and the Engine operations (synth_engine.cpp),
// event handling (synth_events.cpp), the segment renderer
// (synth_segments.cpp), the block driver (synth_blocks.cpp).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/aligned.hpp"
#include "frame/engine.hpp"
#include "frame/params.hpp"
#include "frame/render.hpp"
#include "piano/engine/ahead.hpp"
#include "piano/engine/bank.hpp"
#include "piano/engine/level_law.hpp"
#include "piano/engine/mic_weights.hpp"
#include "piano/engine/noise.hpp"
#include "piano/engine/note_prepare.hpp"
#include "piano/engine/osc.hpp"
#include "piano/engine/remains.hpp"
#include "piano/engine/voice_partials.hpp"
#include "piano/model/body_response.hpp"
#include "piano/model/model.hpp"
#include "piano/model/sympathetic.hpp"
#include "rooms/conv.hpp"
#include "rooms/eq.hpp"
#include "rooms/mics.hpp"
#include "rooms/room.hpp"

namespace orvane_core::piano::engine {

// The spread factor of the strings' microphone weights: 0 when
// `movement_model` is below 0.5, else ORVANE_APART read once per process as a
// number (1.0 when it is unset, does not parse or is not finite).
double apart_of(const Params& resolved);

// The level in dB of each velocity 0..127 relative to velocity 127, as the
// dynamics tables measure a sound: entry 127 is 0 and no entry falls below
// the one before it.
using VelocityLevels = std::array<double, 128>;

// The per-velocity gains that move every velocity's level in proportion so
// that velocity 1 lies `dynamics` dB (kept to 6..60) under velocity 127:
// 10^(level[v] * k / 20) with k = d / max(-level[1], 1) - 1.
std::array<float, 128> velocity_gains(const VelocityLevels& levels, double dynamics);

// A biquad normalised to a0 = 1.
struct Biquad {
  float b0 = 1.0F, b1 = 0.0F, b2 = 0.0F, a1 = 0.0F, a2 = 0.0F;
};

// The 300 Hz high-pass (Q = 1/sqrt 2) that splits the lows off the body feed.
Biquad low_split_at(double rate) noexcept;

// One sounding note.
struct Voice {
  std::uint64_t start = 0;  // frame of the current block where the voice begins; 0 after its first block
  std::uint64_t clock = 0;  // samples rendered since it began
  std::uint64_t key = 0;    // key index 0..87
  int mode = 2;             // 2 independent partials, 1 strand-coupled with drift, else strand-coupled
  std::vector<Osc> partials;
  bool stereo = false;
  bool fix_on = false;  // some partial sends a share of itself past the body (feed_fix)
  float gain_left = 1.0F, gain_right = 1.0F;
  float damp = 0.0F;         // damper depth last landed, never lowered
  float drop_weight = 0.0F;  // how much a damper landing lowers the level
  float land_target = 1.0F, land_gain = 1.0F;
  float fade_target = 1.0F, fade = 1.0F;
  float peak = 0.0F;        // largest level seen, for the release cutoff
  float pedal_seen = 0.0F;  // sustain-pedal depth at the last segment
  std::uint64_t fade_in = 0;
  std::uint64_t onset_len = 0;
  double onset_tau = 1.0;
  float bloom = 0.0F;
  std::uint64_t bloom_len = 1;
  double bloom_tau = 1.0;
  double knock_amp = 0.0;
  std::uint64_t knock_len = 2;
  bool noise_on = false;
  Noise noise;
  std::vector<float> residual_left, residual_right;
  std::uint64_t end = 0;  // clock at which the voice is dropped whatever it holds
  StrandState strands;
};

// One voice's landing ramp within a segment.
struct LandingRamp {
  std::size_t voice = 0;
  std::size_t frames = 0;
  std::size_t offset = 0;  // of its gains in the ramp buffer
  float start = 1.0F;      // the landing gain before the ramp
};

// Where a voice's own sound is made before it joins the buses; each buffer
// holds a segment.
struct VoiceScratch {
  float *mix_left, *mix_right, *hard_left, *hard_right, *fix_mix, *fade, *bloom;
};

struct SpreadWork;

class SynthEngine final : public Engine {
 public:
  // What one song or stream can make the piano hold. A key keeps at most
  // kMostVoicesPerKey voices sounding and the piano kMostVoices; a note-on
  // beyond either takes back the quietest (of its key, else of all) with the
  // release fade. Voices fading out keep their room until they are silent,
  // kMostFading more at most; a note-on that finds no room then is left out.
  // No real piece comes near: the dense piano minute with its pedal held
  // throughout peaks well under them.
  static constexpr std::size_t kMostVoicesPerKey = 16;
  static constexpr std::size_t kMostVoices = 256;
  static constexpr std::size_t kMostFading = 64;
  // Room reserved for the sympathetic strings' oscillators. (What a note's
  // or a pedal press's strings are worked out in is sized from the most
  // partials a note of the engine's quality holds.)
  static constexpr std::size_t kBankRoom = 8192;
  // The string bank's parts: fixed, so its samples are the same on any
  // number of threads, and enough for the threads a segment can use.
  static constexpr std::size_t kBankParts = 8;
  // Room for one block's events: all sound off alone sends 16 channels of
  // 88 note-offs, three pedals and a reset (1,472). The queue never grows:
  // an event that finds it full is left out, counted as a queue overflow.
  static constexpr std::size_t kQueueRoom = 2048;

  // Builds the piano of a sound: the parameters (used through their resolved
  // copy), the sample rate (Hz), the quality and the sound's seed. When
  // `dynamics` is above 0, `levels` are the sound's measured velocity levels
  // (mix::make_piano, which every piece that builds a piano goes through,
  // asks the dynamics tables for them); without them the engine has no
  // velocity gains.
  SynthEngine(const Params& params, double rate, QualityLevel quality, std::uint64_t seed,
              const VelocityLevels* levels = nullptr);

  SynthEngine(const SynthEngine&) = delete;
  SynthEngine& operator=(const SynthEngine&) = delete;

  // ---- the Engine operations ----
  void event(std::size_t offset, EventKind word) override;
  void event_on(std::size_t offset, std::uint8_t channel, EventKind word) override;
  void process(std::span<float> left, std::span<float> right) override;
  bool pieces() override { return true; }
  void process_piece(std::span<float> left, std::span<float> right) override;
  bool idle() const override;
  std::size_t active_voices() const override { return voices.size(); }
  // Announces the next note to the render-ahead worker, started by the first
  // announcement. Velocity 0 is a key coming up and announces nothing.
  void prefetch(std::uint8_t note, std::uint8_t velocity) override;
  void forget_announced() override;
  // Starts the render-ahead workers the first announcement would start.
  void start_threads() override;
  // Offline, a segment's voices make their sound beside the string bank on
  // the piano's pool; the samples are the same.
  void spread(bool on) override { spread_on = on; }
  // Pools full: notes left out, storage the workers' ring had no room for;
  // queues full: announcements left out.
  Overflows overflows() const override;
  std::size_t notes_ahead() const override { return static_cast<std::size_t>(served); }
  Parts take_parts() override;
  Parts last_piece() const override { return last_parts; }
  // Hands the room out with its key and the output gain; the engine then
  // renders without either.
  std::optional<TakenRoom> take_room() override;

  // ---- the block ----
  // Renders `chunk` frames (at most a block) into the start of both buffers:
  // the queued events at their frames, the segments between them, then the
  // effects chain. `piece`: the block is a piece of a larger one.
  void run(std::span<float> left, std::span<float> right, std::size_t chunk, bool piece);
  // One queued event at frame `offset` of the block.
  void apply(std::uint64_t offset, EventKind word, std::uint8_t channel = 0);
  // Frames [from, to) of the block: every voice, then the string bank.
  void render_segment(std::size_t from, std::size_t to);

  // The level law measured afresh on `threads` threads (thread t takes keys
  // t, t + threads, ...), merged in key order and smoothed. Needs the body.
  LawTable measure_law(unsigned threads) const;
  // The same in two halves, so that the building thread can make what the
  // law does not read while the measuring threads run: `start_law` starts
  // them, `finish_law` joins them and merges their rows.
  struct LawMeasuring {
    std::unique_ptr<std::vector<std::vector<std::pair<std::size_t, LawRow>>>> rows;
    std::vector<std::jthread> workers;
  };
  LawMeasuring start_law(unsigned threads) const;
  static LawTable finish_law(LawMeasuring measuring);
  // The early level (dB) of a note built for key index `k` as a note-on
  // places it: its microphone weights and body feed shares.
  double early_of(const model::NoteSpec& spec, std::uint64_t k) const;

  // ---- construction values ----
  double rate;
  std::uint64_t seed;
  model::NoteOptions note_options;
  std::shared_ptr<const model::Model> model;
  std::optional<Bank> bank;
  std::shared_ptr<const regulate::BodyResponse> body;
  bool body_flag = false;                         // feeds take the body's shares
  float feed_weight = 1.1885022F;                 // +-1.5 dB, the ratio limit of every feed share
  std::vector<rooms::Convolver> body_convolvers;  // left, right
  std::optional<rooms::Room> room;
  std::string room_key;
  bool room_taken = false;
  std::optional<rooms::eq::Eq> eq;
  std::optional<rooms::Mics> mics;
  // Per-velocity level correction from the `dynamics` parameter and the
  // measured velocity levels; absent at `dynamics` 0.
  std::optional<std::array<float, 128>> velocity_gain;
  // Per-key level law, 88 x 5 dB, smoothed: only in a Final engine with a
  // body response whose `regulation_model` asks for it.
  std::optional<LawTable> level_law;
  float out_gain = 1.0F;
  double resonance = 0.0, string_ring = 0.0, resonance_wash = 0.0;
  double tone_hz = 0.0;  // corner of the sympathetic coupling roll-off
  double stereo_low = 0.0, stereo_spread = 0.0, regulation = 0.0, rattle = 0.0;
  double apart = 0.0;
  std::pair<std::uint64_t, double> character_share{0, 0.0};
  float tone_match = 0.0F;
  bool sympathetic_model = false;
  bool key_phases = false;
  bool even_keys = false;
  // The fixed inputs of preparing a note, made from the values above once
  // they are set; shared with the level-law threads and the render-ahead
  // workers.
  std::shared_ptr<const NotePreparer> preparer;
  float low_gain = 1.0F;
  Biquad low_split;
  std::array<float, 2> low_state{}, fix_state{};
  float damper_drop_gain = 1.0F;
  float release_floor = 0.0F;
  float ramp_coef = 0.0F;
  float ring_ramp_coef = 0.0F;
  float restrike = 0.0F;

  // ---- running state ----
  std::vector<Voice> voices;
  // An event waiting for its frame of the block.
  struct Queued {
    std::uint64_t offset = 0;
    EventKind word;
    std::uint8_t channel = 0;  // the keys' holds are kept per channel
  };
  std::vector<Queued> queue;            // the coming block's events, in arrival order
  std::vector<Queued> taken;            // the block's events while they are applied
  std::uint64_t notes_started = 0;      // also the next note's sequence number
  std::uint64_t served = 0;             // note starts that took a NoteSpec built ahead
  std::uint64_t voices_taken_back = 0;  // voices faded out early to make room
  std::uint64_t notes_left_out = 0;     // note-ons that found no room
  std::uint64_t events_left_out = 0;    // events that found the queue full
  std::optional<Ahead> ahead;           // absent until the first announcement
  // What the workers' full ring left to be freed on this thread.
  std::uint64_t remains_freed_here = 0;
  // Strings worked out for a voice of more partials than the room kept for
  // them, which then grew on this thread (none under the notes' bound).
  std::uint64_t rings_grown = 0;
  // How long a note start waits for a NoteSpec announced but not yet built.
  // Tests lengthen it so that what is served does not hang on timing.
  std::chrono::nanoseconds ahead_wait{1'500'000};
  Dampers dampers;
  Parts parts;                        // summed since the last take_parts
  Parts last_parts;                   // the last measured piece
  bool block_timed = false;           // the block being rendered is measured
  bool spread_on = false;             // rendering offline: segments may use the pool
  std::uint64_t shared_segments = 0;  // segments whose voices and bank sounded on the pool

  // ---- buses and scratch, a block each ----
  AlignedVec<float> dry_left, dry_right, feed, knock, strings_left, strings_right, body_left, body_right, mic_left,
      mic_right, low_part, feed_fix, ambient;
  AlignedVec<float> mix_left, mix_right, hard_left, hard_right, fix_mix, fade_buf, bloom_buf;
  // Offline, each voice's scratch of a shared segment (synth_spread.cpp).
  std::shared_ptr<SpreadWork> spread_work;
  // Kept only for their storage: the segment's landing ramps and their gains.
  std::vector<LandingRamp> ramps;
  AlignedVec<float> ramp_gains;
  // Kept for their storage: what a note-on's and a pedal press's strings
  // are worked out in.
  sympathetic::RingScratch ring_scratch;
  // Each string partial's ring placement, turn and build-up radii, so that
  // a note-on's and a pedal press's rings work out only their phases.
  RingEntries ring_entries;
  // The same for the strings a note excites without the sympathetic model.
  sympathetic::ExciteScratch excite_scratch;

 private:
  friend struct SpreadWork;
  Placement placement() const noexcept;
  // The damper depth of key k now: 0 while held or latched, else the pedal's.
  double damper_depth(std::size_t k) const noexcept;
  void start_note(std::uint64_t offset, EventKind word);
  // Drops the voices that have ended; their storage goes to the workers.
  void retire_ended();
  // Hands `r` to the workers to free (without them it is freed here).
  void let_go(Remains& r) noexcept;
  // Makes room for a voice of key k under the bounds, taking back the
  // quietest beyond them; false when even the room of the fading voices is
  // full and the note must be left out.
  bool make_room(std::uint64_t k);
  // n frames of one voice's own sound (its landing ramp if it has one) into
  // `s`; changes nothing but the voice, so voices may sound side by side.
  void voice_sound(Voice& v, const LandingRamp* ramp, std::size_t n, const VoiceScratch& s) const;
  // That sound into the buses from frame `first` of the block.
  void voice_into_buses(const Voice& v, const VoiceScratch& s, std::size_t first, std::size_t n);
  // Frames [from, to) of the string bank into the strings buses; the time
  // it took when the block is measured, else 0.
  std::uint64_t render_bank(std::size_t from, std::size_t to) noexcept;
  // The same in two steps, for the pool: one part of the bank, and then
  // (once every part has rendered) the parts into the strings buses.
  void render_bank_part(std::size_t part, std::size_t from, std::size_t to) noexcept;
  void bank_into_buses(std::size_t from, std::size_t to) noexcept;
  // Offline: the segment's voices and the bank on the pool, the voices then
  // into the buses in order (synth_spread.cpp). False, with nothing done,
  // where the segment is too small to share.
  bool render_spread(std::size_t from, std::size_t to, std::uint64_t& bank_ns);
  // Offline with more than one thread: the piano's pool lent to the body's
  // convolution; else null.
  const rooms::Spread* body_spread() const noexcept;
  // The strings a pedal press to depth `pedal` lifts answer the voice.
  void pedal_press(Voice& v, float g0, double pedal);
};

}  // namespace orvane_core::piano::engine
