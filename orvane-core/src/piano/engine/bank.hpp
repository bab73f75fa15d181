#pragma once
// The sympathetic-string bank: the string partials that ring along with the
// notes, each an oscillator keyed by the bits of its frequency and undamped
// decay, so a string excited again rings on in place. Items held by the
// sustain pedal or by their key's damper take a damped step while the
// damper rests on them, and each time a damper lands deeper their level
// glides down (the landing) over 70 ms ramps. Items that fall silent are
// dropped in the same segment.
//
// One engine owns one bank and renders it on its own thread. Adding may
// allocate (note start, pedal press); rendering never does.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/aligned.hpp"
#include "base/partial.hpp"
#include "frame/engine.hpp"
#include "frame/keys.hpp"
#include "piano/engine/key_index.hpp"
#include "piano/engine/osc.hpp"
#include "piano/model/sympathetic.hpp"

namespace orvane_core::piano::engine {

// The damper depth of the sustain pedal alone at pedal value v:
// (1000^(1 - min(v, 127)/127) - 1) / 999, 1 with the pedal up, 0 fully down.
double pedal_damper_depth(unsigned value) noexcept;

// How a bank item is damped: never, by the sustain pedal, or by its key's damper.
struct Hold {
  enum class Kind : std::uint8_t { free, pedal, key };
  Kind kind = Kind::free;
  std::uint8_t key = 0;  // key index, for Kind::key

  static constexpr Hold free() noexcept { return {}; }
  static constexpr Hold pedal() noexcept { return {Kind::pedal, 0}; }
  static constexpr Hold of_key(unsigned k) noexcept { return {Kind::key, static_cast<std::uint8_t>(k)}; }
  friend constexpr bool operator==(const Hold&, const Hold&) = default;
};

struct Landing {
  static constexpr std::int32_t kNoRamp = -1;
  static constexpr std::int32_t kWaiting = -2;  // ramps this segment, gains not made yet

  C64 step;            // the step chosen for the current segment
  float depth = 0.0F;  // damper depth last applied
  float gain = 1.0F;   // current landing gain
  float target = 1.0F;
  std::int32_t slot = kNoRamp;  // row of the item's gains in the ramp rows, or kNoRamp / kWaiting
};

// The engine values a bank segment uses: damper_drop_gain = 10^(-damper_drop/20)
// and the 70 ms ramp coefficient 1 - e^(-1/(0.07 rate)).
struct LandingLaw {
  float drop_gain = 1.0F;
  float ramp_coef = 0.0F;
};

class Bank {
 public:
  struct Item {
    Osc osc;
    Hold hold;
    Landing landing;
  };
  using Key = KeyIndex::Key;

  // `strength`: each key's damper strength, 0 to 1.
  Bank(sympathetic::StringTable table, const std::array<float, kKeys>& strength);

  // Adds a partial (f, a, d1, d2 = damping, phi). A partial whose f and d1
  // equal an item's to the bit re-excites it: z <- z x gain + a e^(i phi),
  // its ramp dropped and its landing back at gain 1 with the given depth;
  // its hold, gains and steps stay. Otherwise a new item.
  void add(const Partial& spec, Hold hold, Gains gains, float depth, double rate);

  // One segment of left.size() frames (at most a block) added into left and,
  // when stereo, right (mono writes left only). The damper state and the
  // landing law choose every item's step and landing; items that fall below
  // gain^2 |z|^2 = 1e-10 are removed, the last item taking their place.
  void render_lanes(std::span<float> left, std::span<float> right, bool stereo, const Dampers& dampers, LandingLaw law,
                    const LaneKernels& k = lane_kernels()) noexcept;

  const sympathetic::StringTable& table() const noexcept { return table_; }
  const std::array<float, kKeys>& strength() const noexcept { return strength_; }
  std::size_t size() const noexcept { return items_.size(); }
  std::span<const Item> items() const noexcept { return items_; }
  std::span<const Key> keys() const noexcept { return keys_; }

 private:
  // Ramp rows in use at once: eight made ahead, the items gathered for the
  // group loop and a moved item; sixteen leave room to spare.
  static constexpr std::size_t kRampRows = 16;

  void choose_steps(const Dampers& dampers, LandingLaw law) noexcept;
  void make_ramps(std::size_t first, std::size_t most, std::size_t n, float coef, const LaneKernels& k) noexcept;
  void release_row(Landing& l) noexcept;
  void remove(std::size_t i) noexcept;
  float* row(std::int32_t slot) noexcept { return ramp_rows_.data() + static_cast<std::size_t>(slot) * kBlock; }

  sympathetic::StringTable table_;
  std::vector<Key> keys_;
  std::vector<Item> items_;
  std::array<float, kKeys> strength_{};
  AlignedVec<float> ramp_rows_;
  std::uint32_t free_rows_ = 0;  // bit r set: ramp row r is free
  KeyIndex index_;
};

}  // namespace orvane_core::piano::engine
