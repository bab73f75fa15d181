#pragma once
// The piano instrument of one engine. Everything about the instrument that
// does not depend on a single key press is worked out once, when the engine is
// built: per key the strand layout, parameter sets, unison detunes, level
// factor and stretched tuning, plus a seeded soundboard and voice character.
// The same module holds the per-key physical rules that note building and the
// sympathetic strings ask for: fundamental, string stiffness, decay rates, the
// rule-based hammer and excitation, unison phases and the movement shares.
//
// Keys are key indices k = MIDI note - 21 (0 to 87). Frequencies in Hz, times
// in seconds, detunes and stretch in cents, decay rates in 1/s of amplitude
// (ln 1000 = 6.9078 is 60 dB in one second).
//
// A Model is shared read-only, through a shared_ptr, by every thread that
// builds notes; its strike memo is the one mutable part, behind its own mutex.
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <algorithm>
#include <cstddef>
#include "base/partial.hpp"
#include "frame/params.hpp"

#include "frame/render.hpp"
#include "piano/model/piano_voice.hpp"
#include "piano/model/strands.hpp"

namespace orvane_core::piano::model {

// The limits one engine puts on every note it asks for.
struct NoteOptions {
  unsigned max_partials = 24;  // the largest partial number considered
  unsigned max_strings = 2;    // unison strings per key at most; 0: no string partials
  std::uint8_t refined = 0;    // 1: two polarisations per string and phantom partials
  // 0: leave out the sampled attack residual. For measures that read only a
  // note's partials, strands and sources (the level law), which the residual
  // does not change; everything else is built as with 1.
  std::uint8_t residual = 1;
};

// The most partials one note can hold under `o`: each string's modes with
// their after-sounds (two a mode refined; unrefined the after-sounds of the
// lowest modes, fewer), the phantom sums of string 0's first twenty modes,
// a harder hammer's transient of one partial a mode and the ping of at most
// one a mode. What a caller keeps for a note's partials is sized from it.
constexpr std::size_t most_partials(const NoteOptions& o) noexcept {
  const std::size_t modes = o.max_partials;
  return 2 * std::size_t{o.max_strings} * modes + 2 * std::min<std::size_t>(modes, 20) + 2 * modes;
}

// The detail a quality asks of every note, for the streaming engine and the
// older whole-song renderer alike: 24 partials on 2 strings (Draft without,
// Regular with phantoms), or 160 on 3 with them (Final).
constexpr NoteOptions options_for(QualityLevel quality) noexcept {
  switch (quality) {
    case QualityLevel::Draft:
      return {24, 2, 0};
    case QualityLevel::Regular:
      return {24, 2, 1};
    case QualityLevel::Final:
      break;
  }
  return {160, 3, 1};
}

// Everything the piano engine needs to sound one struck note. Made whole by
// note building, moved between threads, never changed afterwards.
struct NoteSpec {
  std::vector<Partial> partials;
  std::vector<std::uint8_t> strands;                // per partial: strand n - 1 for string partials n <= 20, else 255
  std::vector<std::uint8_t> sources;                // per partial: 2s + 1 main, 2s + 2 second polarisation, 0 none
  std::optional<double> noise;                      // strike-noise level
  double noise_hz = 0.0;                            // noise band centre, at most 9000
  double noise_time = 0.0;                          // noise decay time constant, s
  std::optional<std::vector<float>> residual_left;  // attack residual at the engine rate (or mono)
  std::optional<std::vector<float>> residual_right;
  double fade_in = 0.0;  // s, raised-cosine fade-in
  double onset = 0.0;    // s, onset rise time constant; 0: none
  double knock_amp = 0.0;
  double knock_time = 0.0;  // s
  double bloom = 0.0;       // share sent towards the soundboard (0 below MIDI note 61)
  double bloom_time = 0.0;  // s, the hammer contact time
  double bloom_tau = 0.0;   // s
  double pan = 0.0;         // (k/87 - 0.5) x width
  double damper = 0.0;      // the key's damper strength; 0: no damper

  friend bool operator==(const NoteSpec&, const NoteSpec&) = default;
};

struct SoundboardMode {
  double freq = 0.0;        // Hz
  double decay_time = 0.0;  // s (to -60 dB)
  double gain = 0.0;
  friend bool operator==(const SoundboardMode&, const SoundboardMode&) = default;
};

struct Soundboard {
  static constexpr std::size_t kPoints = 1200;
  std::vector<SoundboardMode> modes;  // rising frequency
  // (log2 frequency, magnitude relative to its local geometric mean), 25 Hz
  // to 20 kHz in even steps of log frequency.
  std::vector<std::pair<double, double>> response;
  friend bool operator==(const Soundboard&, const Soundboard&) = default;
};

// The six tone-seed settings, read from the knobs or drawn from a seed.
struct Character {
  double range = 0.0;
  double spread = 0.0;
  double depth = 0.0;
  double texture = 0.0;
  double key_variation = 1.0;
  double attractor = 1.0;

  // amount: the character knob, 0 to 100.
  static Character of(std::uint64_t seed, double amount);
  friend bool operator==(const Character&, const Character&) = default;
};

// The rule-based hammer of a key: a low-pass 1/(1 + (f/corner)^exponent).
struct Hammer {
  double corner = 0.0;  // Hz
  double exponent = 0.0;
  unsigned key = 0;
};

struct StrikeKey {
  unsigned key = 0;
  std::uint8_t velocity = 0;
  bool soft = false;
  unsigned partial_limit = 0;
  friend bool operator==(const StrikeKey&, const StrikeKey&) = default;
};

struct StrikeKeyHash {
  std::size_t operator()(const StrikeKey& k) const noexcept;
};

// One hammer blow's result: (amplitude, phase) per mode.
using StrikeResult = std::vector<std::pair<double, double>>;

class Model {
 public:
  // Takes the parameter set over; `seed` feeds the detune jitter, the
  // soundboard and the note-level randomness.
  Model(Params params, double rate, std::uint64_t seed);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // The set used for key k: its curved set when there are curves, else `params`.
  const Params& key_params_of(unsigned k) const;

  double fundamental(unsigned k) const;
  // B: partial n sits at n f0 sqrt(1 + B n^2).
  double inharmonicity_of(unsigned k) const;
  // (undamped rate, damped rate) of a partial of key k at f Hz; the damped
  // rate is 0 for a key without damper.
  std::pair<double, double> sustain_rates(unsigned k, double f) const;
  // n: 1-based partial number.
  double excitation(unsigned n, double f, const Hammer& h) const;
  double rule_energy(unsigned k, const Hammer& h) const;
  // rule_energy(k, hammer_of(k, 0.75, soft, x)) with x the key's own
  // `hardness` (own_hardness) or 0.55: the medium blows every measured note
  // weighs its hardness by, made once per key and kept (any thread may ask).
  double medium_rule_energy(unsigned k, bool soft, bool own_hardness) const;
  // velocity: 0 to 1 (MIDI velocity / 127). Reads `hardness` of the key's set.
  Hammer hammer(unsigned k, double velocity, bool soft) const;
  Hammer hammer_of(unsigned k, double velocity, bool soft, double hardness) const;

  // The strike memo: a lookup and an insertion, each under the memo's lock;
  // the strike itself is computed between them without it. `remember`
  // returns the entry that is kept (an earlier insertion of the same key wins).
  std::shared_ptr<const StrikeResult> remembered_strike(const StrikeKey& key) const;
  std::shared_ptr<const StrikeResult> remember_strike(const StrikeKey& key,
                                                      std::shared_ptr<const StrikeResult> result) const;
  std::size_t strike_memo_size() const;

  // One key press as everything the engine needs to sound it. note: MIDI 21
  // to 108; velocity: 1 to 127 before the velocity curve; soft: the una corda
  // pedal is down; seed: the note's own randomness. Any number of threads
  // may build notes on one model at once; the same arguments give the same
  // note on any thread.
  NoteSpec note(std::uint8_t note, std::uint8_t velocity, bool soft, const NoteOptions& options,
                std::uint64_t seed) const;

  piano::strands::Strands strands;
  Params params;                   // resolved
  std::vector<Params> key_params;  // 88 curved sets, or empty without curves
  Soundboard soundboard;
  std::vector<std::vector<double>> string_cents;  // per key, one detune per unison string
  std::vector<double> key_level;                  // 88
  std::vector<double> stretch_cents;              // 88, or empty with the tuning model off
  piano::voice::Voice voice;
  double rate = 0.0;
  std::uint64_t seed = 0;

 private:
  // Of the excitation's three powers, two depend on the partial number and
  // the key alone: n^-0.5 and the strike-point shape
  // max(|sin(pi n beta)|, 0.02)^(1 - 0.7 (k / 87)^2). Made once for partials
  // 1 to kShapePartials of every key, by the same expressions.
  static constexpr unsigned kShapePartials = 200;
  static double shape_of(unsigned n, unsigned key, double beta);
  std::vector<double> shapes_;         // [key * kShapePartials + n - 1]
  std::vector<double> inverse_roots_;  // [n - 1]: n^-0.5

  mutable std::array<std::once_flag, 4 * kKeys> medium_once_;
  mutable std::array<double, 4 * kKeys> medium_energy_{};

  mutable std::mutex memo_lock_;
  mutable std::unordered_map<StrikeKey, std::shared_ptr<const StrikeResult>, StrikeKeyHash> strike_memo_;
};

// The number of unison strings of key k: 1, 2 or 3.
unsigned strings_of(unsigned k);

// (tone seed, share): (0, 0) when the seed is 0.
std::pair<std::uint64_t, double> character_share(const Params& p);
double damper_strength(const Params& p, unsigned k);
// Start phases (radians) of the unison strings, the first always 0.
std::array<double, 3> unison_start(unsigned strings, double share);
// The fraction m in [0, 1] at which the strings' normalised coherence falls to `target`.
double unison_share(double a, double b, unsigned strings, double e, double target);

struct MovementRow {
  double key = 0.0;
  std::array<double, 5> shares{};
  friend bool operator==(const MovementRow&, const MovementRow&) = default;
};
using MovementTable = std::array<MovementRow, 7>;

// The movement shares, built once per process: the built-in rows, or the
// 35 numbers of ORVANE_MOVEMENT.
const MovementTable& movement_share();
// The table an ORVANE_MOVEMENT text gives: its 35 numbers in row order, or the
// built-in rows for any other count or an absent text.
MovementTable movement_from_text(std::optional<std::string_view> text);
// The share for key k and partial number p, interpolated between the rows
// around the key.
double movement_at(const MovementTable& table, double k, unsigned p);

}  // namespace orvane_core::piano::model
