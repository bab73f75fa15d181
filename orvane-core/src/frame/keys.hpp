#pragma once
// The piano's 88 keys, as MIDI notes 21 to 108: what the event word, the piano
// model and its measured tables count in. Key index = note - kLowestKey.
#include <cstddef>
#include <cstdint>

namespace orvane_core {

inline constexpr std::uint8_t kLowestKey = 21;
inline constexpr std::uint8_t kHighestKey = 108;
inline constexpr std::size_t kKeys = 88;

constexpr bool is_piano_note(unsigned note) noexcept { return note >= kLowestKey && note <= kHighestKey; }

}  // namespace orvane_core
