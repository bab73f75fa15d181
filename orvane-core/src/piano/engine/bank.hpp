#pragma once
// The sympathetic-string bank: the string partials that ring along with the
// notes, each an oscillator keyed by the bits of its frequency and undamped
// decay, so a string excited again rings on in place. Items held by the
// sustain pedal or by their key's damper take a damped step while the
// damper rests on them, and each time a damper lands deeper their level
// glides down (the landing) over 70 ms ramps. Items that fall silent are
// dropped in the same segment.
//
// A bank may keep its items in parts, each item in the part its key picks
// (the bits of its frequency and decay, so an item excited again is found
// in its own part). Each part renders its items into a buffer of its own,
// and the parts' buffers add into the output in part order: the parts may
// render on any threads, in any order, and the samples are the same. A
// bank of one part renders straight into the output.
//
// One engine owns one bank. Adding may allocate (note start, pedal press);
// rendering never does.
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
  static constexpr std::int32_t kWaiting = -2;  // ramps this segment, its own gains made when it is reached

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

  // `strength`: each key's damper strength, 0 to 1; `parts`: at least 1.
  Bank(sympathetic::StringTable table, const std::array<float, kKeys>& strength, std::size_t parts = 1);

  // Adds a partial (f, a, d1, d2 = damping, phi). A partial whose f and d1
  // equal an item's to the bit re-excites it: z <- z x gain + a e^(i phi),
  // its ramp dropped and its landing back at gain 1 with the given depth;
  // its hold, gains and steps stay. Otherwise a new item.
  void add(const Partial& spec, Hold hold, Gains gains, float depth, double rate);
  // The same with what add works out of spec given (Osc::of_parts): the same
  // item, to the bit, when they are what Osc::of makes of spec.
  void add(const Partial& spec, C64 turn, double free_r, double damped_r, C64 unit, Hold hold, Gains gains, float depth,
           double rate);

  // One segment of left.size() frames (at most a block) added into left and,
  // when stereo, right (mono writes left only). The damper state and the
  // landing law choose every item's step and landing; items that fall below
  // gain^2 |z|^2 = 1e-10 are removed, the last item taking their place.
  // Every part in turn, then their sum (render_part, then add_parts).
  void render_lanes(std::span<float> left, std::span<float> right, bool stereo, const Dampers& dampers, LandingLaw law,
                    const LaneKernels& k = lane_kernels()) noexcept;

  // A bank of several parts renders a segment in two steps: every part
  // renders its n frames (any part on any thread, each part once), then
  // add_parts adds their sound into left and right in part order (a part
  // not rendered since the last sum adds nothing).
  void render_part(std::size_t part, std::size_t n, bool stereo, const Dampers& dampers, LandingLaw law,
                   const LaneKernels& k = lane_kernels()) noexcept;
  void add_parts(std::span<float> left, std::span<float> right, bool stereo) noexcept;

  const sympathetic::StringTable& table() const noexcept { return table_; }
  const std::array<float, kKeys>& strength() const noexcept { return strength_; }
  std::size_t size() const noexcept;
  std::size_t parts() const noexcept { return parts_.size(); }
  // The part an item of this key belongs to.
  std::size_t part_of(const Key& key) const noexcept;
  std::span<const Item> items(std::size_t part = 0) const noexcept { return parts_[part].items_; }
  std::span<const Key> keys(std::size_t part = 0) const noexcept { return parts_[part].keys_; }
  // Room for `n` oscillators in all, spread over the parts and touched here
  // so that filling it later costs no page faults; once reserved no part
  // grows past its room: a new item that finds its part full is left out,
  // counted by left_out.
  void reserve(std::size_t n);
  std::uint64_t left_out() const noexcept { return left_out_; }

 private:
  // A ramp depends on its gain and target alone, and the items of one
  // string, landed together, share them: each segment makes one row per
  // distinct (gain, target), up to kSharedRows of them; items beyond make
  // their own when reached, in the rows after the shared ones, one per place
  // in the group being gathered.
  static constexpr std::size_t kSharedRows = 32;

  struct SharedRamp {
    float gain = 0.0F, target = 0.0F;  // the ramp's start, to the bit
    float last = 0.0F;                 // its last gain
  };

  // One part's items, their key index and ramp rows, and (in a bank of
  // several parts) the buffers its segment renders into.
  struct Part {
    Part();
    // False when the item is new and the part's room is full: left out.
    bool add(const Key& key, const Partial& spec, C64 turn, double free_r, double damped_r, C64 unit, Hold hold,
             Gains gains, float depth, double rate);
    void render(std::span<float> left, std::span<float> right, bool stereo, const Dampers& dampers, LandingLaw law,
                const std::array<float, kKeys>& strength, const LaneKernels& k) noexcept;
    void choose_steps(const Dampers& dampers, LandingLaw law, const std::array<float, kKeys>& strength, std::size_t n,
                      const LaneKernels& k) noexcept;
    // The shared row of a ramp from gain to target, kWaiting when the rows are full.
    std::int32_t shared_row(float gain, float target) noexcept;
    void make_shared_ramps(std::size_t n, float coef, const LaneKernels& k) noexcept;
    // The gains of item i's ramp as it is reached: its shared row's, or its
    // own made now in the private row `place`.
    void take_ramp(Item& item, std::size_t place, std::size_t n, float coef, const LaneKernels& k) noexcept;
    void remove(std::size_t i) noexcept;
    float* row(std::int32_t slot) noexcept { return ramp_rows_.data() + static_cast<std::size_t>(slot) * kBlock; }

    std::vector<Key> keys_;
    std::vector<Item> items_;
    AlignedVec<float> ramp_rows_;  // kSharedRows shared rows, then kGroupPair private ones
    std::array<SharedRamp, kSharedRows> shared_{};
    std::size_t shared_count_ = 0;  // shared rows made this segment
    std::size_t last_shared_ = 0;   // the row found last, tried first
    KeyIndex index_;
    AlignedVec<float> sound_;  // left, then right: kBlock each (a bank of several parts)
    std::size_t sounded_ = 0;  // frames in sound_ not yet summed; 0 when it held no items
    std::size_t room_ = 0;     // 0 until reserved: no bound
  };

  sympathetic::StringTable table_;
  std::array<float, kKeys> strength_{};
  std::vector<Part> parts_;
  std::uint64_t left_out_ = 0;
};

}  // namespace orvane_core::piano::engine
