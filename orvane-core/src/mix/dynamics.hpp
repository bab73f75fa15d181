#pragma once
// The measured dynamics tables: how loud each velocity of a sound really
// plays, as a loudness meter reads it, in dB relative to velocity 127. The
// piano engine asks for its sound's table when `dynamics` is above 0 (to move
// every velocity's level in proportion); the live program asks when it
// steers its dynamic range.
//
// Measuring renders a short phrase offline on three keys, so each table is
// kept twice: in a process-wide map (at most 64 sounds, emptied when full)
// and in a file per sound in the cache folder, named through kept_file by
// the sound's key text and the program file. The file is the key text, a
// line feed and the 128 levels as f64 little-endian, nothing else; one that
// is not exactly that, or whose levels are not finite, fall or do not end at
// 0, is measured anew and rewritten.
//
// `levels` may be called from any thread. Only the map's lookup and insert
// take its lock: two threads asking for the same new sound may both measure
// it, and the later insert wins.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "frame/params.hpp"
#include "frame/render.hpp"
#include "piano/engine/synth_engine.hpp"

namespace orvane_core::mix::dynamics {

using Levels = piano::engine::VelocityLevels;

// The map holds at most this many sounds.
inline constexpr std::size_t kMostKept = 64;

// The phrase's velocities, one note each, 0.8 s apart.
inline constexpr std::array<double, 9> kVelocities{1, 12, 24, 40, 56, 72, 88, 108, 127};
// The keys measured.
inline constexpr std::array<std::uint8_t, 3> kKeys{36, 60, 84};

// The sound's table, shared and read-only. Never fails.
std::shared_ptr<const Levels> levels(const Params& params, double rate, QualityLevel quality, std::uint64_t seed);

// The 128 levels of a sound, measured afresh. The parameters are taken as
// they are (levels hands it their neutral copy).
Levels measure(const Params& neutral, double rate, QualityLevel quality, std::uint64_t seed);

// ---- the steps, for tests ----

// The same as levels with another measurement (tests count or fake it).
using Measure = std::function<Levels(const Params& neutral, double rate, QualityLevel quality, std::uint64_t seed)>;
std::shared_ptr<const Levels> levels_with(const Params& params, double rate, QualityLevel quality, std::uint64_t seed,
                                          const Measure& measure);

// The parameters with the twenty that only place, colour or level the whole
// sound (`dynamics`, the reverb's, the output levels, the equaliser's and
// `presence`) at their registry defaults: the measurement is dry,
// unequalised, at the default output level and asks for no levels itself.
Params neutral(const Params& params);

// debug text | rate (shortest decimal) | quality name | seed, of the neutral
// parameters.
std::string key_text(const Params& neutral, double rate, QualityLevel quality, std::uint64_t seed);

// A kept file's bytes, and its levels when the bytes are well-formed for the
// key (and the levels a table can be: finite, never falling, 0 at 127).
std::string encode(std::string_view key, const Levels& levels);
std::optional<Levels> decode(std::string_view key, std::string_view bytes);

// The nine levels (dB) of one key's rendered phrase, from the per-frame
// K-weighted power of the stereo result: each note's loudest 0.4-s window
// (in steps of 10 ms) within 0.6 s of its onset; -300 where it does not fit.
std::array<double, 9> phrase_levels(std::span<const double> power, double rate);

// The three keys' levels made into the table: each velocity's mean level
// over the keys relative to velocity 127, lowered from the top down where it
// would fall, then read between the measured velocities.
Levels table_of(const std::array<std::array<double, 9>, 3>& keys);

// Whether levels are a table at all: finite, never falling, 0 at 127.
bool well_formed(const Levels& levels) noexcept;

// Sounds in the process-wide map now.
std::size_t kept_count();
// Empties the map, so the next call of each sound reads its file again
// (benchmarks time that path).
void forget_kept();

}  // namespace orvane_core::mix::dynamics
