#pragma once
// Room reverb settings and the impulse responses made from them.
//
// A band is heard in one room, described by six numbers from the parameter
// set (ReverbSpec). The character number picks one of 28 fixed room types;
// for a room type the four responses (two sources times two microphones) come
// from a shoebox model with mirror-image early reflections and a late tail of
// band-limited noise in nine octave bands. Character 0 (or any number that is
// no room type) uses the older single-response generator, one response per
// side. Every response is deterministic in (settings, rate, seed), which is
// what lets the caches behind `irs` share them between engines and processes.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/rng.hpp"

namespace orvane_core::params {
class Params;
}

namespace orvane_core::rooms::reverb {

struct ReverbSpec {
  double amount = 0.0;           // level of the added reverb, 0..1; above 0 in every `ReverbSpec` that exists
  double decay = 1.6;            // RT60 of the tail, seconds
  double size = 0.5;             // 0 small .. 1 large
  double predelay = 0.012;       // gap before the reverb, seconds
  double brightness = 0.5;       // 0 dark .. 1 bright
  std::uint64_t character = 15;  // 1..28 a room type; anything else the first generator

  // The settings of a parameter set; none when `reverb_amount` is not above 0
  // (NaN included).
  static std::optional<ReverbSpec> from_params(const params::Params& params);

  // The first generator: one response of f64 samples with unit energy.
  std::vector<double> ir(double rate, std::uint64_t seed) const;

  // "ReverbSpec { amount: 0.3, decay: 1.6, size: 0.5, predelay: 0.012,
  // brightness: 0.5, character: 15 }": reals in their shortest round-trip form
  // with at least one digit after the point (exponent form below 1e-4 and from
  // 1e16 up). Room keys are built from it.
  std::string text() const;

  friend bool operator==(const ReverbSpec&, const ReverbSpec&) = default;
};

// One row of the room-type table; the character number is its position + 1.
struct RoomType {
  std::string_view name;
  std::string_view description;
  double length, width, height;  // shoebox proportions, scaled to the volume
  double bass;                   // decay factor of the three lowest bands
  double treble;                 // decay factor of the four highest bands (powered by darkness)
  double scatter;                // share of each early reflection's energy smeared into noise
  double distance;               // listener distance in critical distances
  double low_cut;                // Hz, second-order high-pass on the whole response
  // What choosing the type in the pick list sets (pre-delay in ms).
  double amount, decay, size, predelay_ms, brightness;
  double volume;  // volume scale: 30 * volume * 900^size cubic metres
  bool plate;     // no early reflections or air absorption, dispersion delays
  bool open_air;  // no ceiling, floor absorbs 0.97
};

inline constexpr std::size_t kRoomTypes = 28;

// The fixed table, in character order (row 0 is character 1).
std::span<const RoomType, kRoomTypes> room_types() noexcept;
// The room type of a character number, or nothing outside 1..28.
const RoomType* room_type(std::uint64_t character) noexcept;

// A pick-list entry: the values of reverb_amount, reverb_decay, reverb_size,
// reverb_predelay (ms), reverb_brightness and reverb_character, in that order.
struct ReverbType {
  std::string name;
  std::string description;
  std::array<double, 6> values;
};

// "Off" first, then the 28 room types in display order; built on every call.
std::vector<ReverbType> reverb_types();

inline constexpr std::size_t kBands = 9;

// Decay times (s) of the nine octave bands of a room type.
std::array<double, kBands> band_rt(const RoomType& type, double decay, double brightness) noexcept;

// n samples of noise in octave band `band` (centred at 63 * 2^band Hz),
// drawn from `state`; noise whose band covered the whole spectrum would have
// unit variance.
std::vector<double> band_noise(SplitMix64& state, std::size_t n, double rate, unsigned band);

// The four responses of a room type, in the order left source to left mic,
// left to right, right to left, right to right; one common length, the sums
// per microphone normalised to unit mean energy. The setting's character must be
// a room type (1..28).
std::array<std::vector<float>, 4> room_responses(const ReverbSpec& spec, double rate, std::uint64_t seed);

// The longest any response of a setting of this character can be at a rate,
// in frames: 14 s of frames and one for a room type, 6 s and one for the first
// generator, whatever the other settings (the generators' own caps).
std::size_t longest_response_frames(std::uint64_t character, double rate) noexcept;

// The length of a setting's responses at a rate, in frames, or a little more
// (for a room type, the earliest reflection is taken at its latest), without
// making them.
std::size_t response_frames_at_most(const ReverbSpec& spec, double rate) noexcept;

// The most memory making (and keeping) a setting's responses takes, in bytes:
// what the synthesis' working lists and the cached copies hold per frame of
// the responses (measured: about 100 bytes for a room type, 25 for the first
// generator), with some to spare.
std::uint64_t response_work_bytes(const ReverbSpec& spec, double rate) noexcept;

// A room's responses, shared between rooms and never changed once made: two
// (left, right) or four (left to left, left to right, right to left, right to
// right) lists of f32 samples.
struct Irs {
  std::vector<std::vector<float>> responses;

  bool true_stereo() const noexcept { return responses.size() == 4; }
};

// The responses of a setting, from the process-wide memory cache, the file
// cache, or made afresh (in that order). Any thread may call it; errors of
// the file system never reach the caller.
std::shared_ptr<const Irs> irs(const ReverbSpec& spec, double rate, std::uint64_t seed);

// The cache key text: the seven key words (decay, size, predelay and
// brightness by their bit patterns, the character, the rate's bit pattern
// and the seed) as "(w1, w2, ..., w7)".
std::string irs_key_text(const ReverbSpec& spec, double rate, std::uint64_t seed);

}  // namespace orvane_core::rooms::reverb
