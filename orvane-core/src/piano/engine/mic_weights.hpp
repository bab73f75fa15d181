#pragma once
// Where each partial sits between the two channels, and how much of the body
// it may feed. The placement stands for a spaced pair of microphones: a
// partial reaches the left channel with gain `left` and the right with the
// complex gain right_im + j right_re, so the two channels differ in level and
// phase; low partials (to 110 Hz) reach both nearly alike, from about 290 Hz
// up they are independent, scaled by the stereo spread (0: mono). Every
// weight keeps left^2 + right_im^2 + right_re^2 = 2 with left >= 0, and the
// same inputs always give the same weights: all draws are SplitMix64 streams
// started from the inputs.
//
// Stateless; called at note start on the render thread and by the level-law
// threads at once, sharing only read-only inputs.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/partial.hpp"
#include "frame/engine.hpp"
#include "piano/engine/bank.hpp"
#include "piano/engine/lanes.hpp"
#include "piano/model/body_response.hpp"
#include "piano/model/sympathetic.hpp"

namespace orvane_core::piano::engine {

// The placement settings of one engine.
struct Placement {
  std::uint64_t seed = 0;            // the engine seed
  std::uint64_t character_seed = 0;  // from the tone character
  double character_share = 0.0;      // 0 to 1
  double spread = 0.0;               // stereo_spread; 0 gives mono weights
  double low = 0.0;                  // stereo_low: the narrowest width, as a share of the spread
  bool even = false;                 // even_keys: a cluster's place depends on its frequency alone
};

// The width of a partial at f Hz: 0.35 x spread up to 110 Hz, the whole
// spread from 290 Hz up, a smooth step between.
double width_at(double f, double spread) noexcept;

// One weight per partial, in the partials' order. Without strand indices each
// partial is placed on its own; with them (the note's `strands`) partials
// within 0.8 % of a cluster's lowest frequency share the cluster's place,
// and with `apart` > 0 each string's partials (sources 2 and up) vary around
// it. Weak partials (below 3 % of the note's strongest) that are wide
// (W(f) > 0.9) go to one channel only.
std::vector<Gains> mic_weights(const Placement& place, std::uint64_t key, std::span<const Partial> partials,
                               std::optional<std::span<const std::uint8_t>> strands,
                               std::span<const std::uint8_t> sources, double apart);

// Each partial's share of the body response, limited so that no partial
// sticks out of the body or vanishes in it by more than `limit`: from the
// body response when `on` and the body is there (for the first
// min(partials, weights) partials), else 1.0 for every partial.
std::vector<float> feed_shares(const regulate::BodyResponse* body, std::span<const Partial> partials,
                               std::span<const Gains> weights, bool on, float limit);

// The level in dB of the note's first half second through the microphones
// and the body: 10 log10(max(energy, 1e-30)), -300 dB for no partials.
double early_level(const regulate::BodyResponse& body, std::span<const Partial> partials,
                   std::span<const Gains> weights, std::span<const float> shares);

// The up to four partials a sympathetic ring adds to the bank: for each of
// its components with amplitude A > 0 (rate r, phase phi) the pair
// (f, A, r, d, phi) and (f, -A, 1/0.12 s, d, phi), which starts from silence
// and builds up with a time constant of 0.12 s. f and d are the ring's
// frequency and damped rate.
struct RingPartials {
  Partial partials[4];
  std::size_t count = 0;
};
RingPartials ring_partials(const sympathetic::Ring& ring);

// Adds the rings to the bank with their own placement and hold: a ring of a
// damped string is held by its key, starting at the damper depth its key has
// now (0 for the top keys, a held or latched key, else the pedal's depth); an
// undamped ring rings free. Rings whose amplitudes sum below 1e-5 are left out.
void ring_strings(Bank& bank, std::span<const sympathetic::Ring> rings, const Dampers& dampers, const Placement& place,
                  double rate);

// What a ring of one string partial of a table always adds with, worked out
// once for an engine's placement and rate so that a note or a pedal press
// works out only its phases: the ring's placement, the partial's turn per
// sample and the radii of the build-up pair.
struct RingEntry {
  double freq = 0.0, damped = 0.0;  // the ring's frequency and damped rate, to check a ring against
  Gains weight;
  C64 turn;
  double build_free = 0.0, build_damped = 0.0;
};
struct RingEntries {
  RingEntries() = default;
  RingEntries(const sympathetic::StringTable& table, const Placement& place, double rate);
  Placement place;
  double rate = 0.0;
  std::vector<RingEntry> entries;
};

// ring_strings with what `entries` holds: the same items to the bit. A ring
// of no entry, or entries made for another placement or rate, takes the
// plain form.
void ring_strings(Bank& bank, std::span<const sympathetic::Ring> rings, const Dampers& dampers,
                  const RingEntries& entries, const Placement& place, double rate);

}  // namespace orvane_core::piano::engine
