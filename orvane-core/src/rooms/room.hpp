#pragma once
// The room reverb a band is heard in: the stereo signal convolved with the
// room's responses, scaled by the reverb amount and added to the dry signal,
// which always stays at full level.
//
// A room holds two convolvers (left to left, right to right) for the first
// generator's responses, or four (true stereo: each input side feeds both
// outputs) for a room type. It watches its input and output: once the input
// has been exactly silent for `guard` samples and the output has stayed below
// about -110 dBFS for 0.2 s, it clears its convolvers and rests, costing only
// the silence scan until sound comes again.
//
// A room belongs to the thread that runs its engine and is used without
// locks; it may move between threads whole. Building one may wait on the
// process-wide response cache. Nothing is allocated after construction.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "frame/engine.hpp"
#include "rooms/conv.hpp"
#include "rooms/reverb.hpp"

namespace orvane_core::params {
class Params;
}

namespace orvane_core::rooms {

class Room {
 public:
  // No room when the parameters ask for no reverb (`reverb_amount` not above 0).
  static std::optional<Room> create(const params::Params& params, double rate, std::uint64_t seed);
  // A room of given responses (two, or four of one length) and amount.
  Room(const rooms::reverb::Irs& irs, double amount, double rate);

  Room(Room&&) noexcept = default;
  Room& operator=(Room&&) noexcept = default;

  // Processes in place: a whole block (piece false: exactly the first kBlock
  // samples of each channel; shorter buffers are a broken invariant) or a
  // piece (the first min(left.size(), kBlock) samples). Each sample becomes
  // dry * input + wet * convolved. Use one mode for a room's whole life.
  void run(std::span<float> left, std::span<float> right, bool piece) noexcept;

  // True while any convolver still sounds.
  bool busy() const noexcept;

  bool true_stereo() const noexcept { return std::holds_alternative<TrueStereo>(stage_); }
  float wet() const noexcept { return wet_; }
  std::uint64_t guard() const noexcept { return guard_; }
  // The room judged its tail over and idles until the input sounds again.
  bool rested() const noexcept { return rested_; }

 private:
  struct Stereo {
    std::array<Convolver, 2> c;  // left to left, right to right
  };
  struct TrueStereo {
    std::array<Convolver, 4> c;  // left to left, left to right, right to left, right to right
  };
  using Stage = std::variant<Stereo, TrueStereo>;

  Room(Stage stage, std::uint64_t guard, std::uint64_t min_quiet, double amount);
  static Room from_irs(const rooms::reverb::Irs& irs, double amount, double rate);

  std::vector<float> work_l_, work_r_, work_c_;
  Stage stage_;
  std::uint64_t silent_run_ = 0;  // input samples in a row, both channels exactly 0.0
  std::uint64_t quiet_run_ = 0;   // samples in a row, input silent, output below 3.16e-6
  std::uint64_t min_quiet_;       // floor(0.2 * rate)
  std::uint64_t guard_;           // silent input needed before resting, at least min_quiet
  float dry_ = 1.0f;
  float wet_;  // amount * 0.8
  bool rested_ = false;
};

// The onset guard of one response: the end (in samples, a multiple of kBlock)
// of the last block, searching from the end, whose level together with all
// after it stands more than 20 dB above the `window` samples before it.
std::uint64_t guard(std::span<const float> response, std::uint64_t window) noexcept;

// The room's identity: "off" without reverb, else the settings' text form,
// " at ", the rate, " seed " and the seed. Equal keys, equal rooms.
std::string key(const params::Params& params, double rate, std::uint64_t seed);

// The owning handle engines give the layer mixer (see TakenRoom).
RoomBox box_room(std::unique_ptr<Room> room) noexcept;
RoomBox box_room(Room&& room);

}  // namespace orvane_core::rooms
