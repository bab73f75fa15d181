#pragma once
// The velocity map the live inputs reshape note-ons through: the keyboard's
// touch curve as a 128-entry table (the identity at start), the last velocity
// used, and whether the curve also shapes notes from files, the screen
// keyboard and OSC. The application rewrites the table while notes arrive; a
// reader sees each entry old or new, never torn.
#include <array>
#include <atomic>
#include <cstdint>

namespace orvane::player {

struct VelocityMap {
  VelocityMap() {
    for (std::size_t i = 0; i < table.size(); ++i) table[i].store(static_cast<std::uint8_t>(i));
  }

  std::array<std::atomic<std::uint8_t>, 128> table;
  // Bits 0..7 the velocity used, 8..15 the velocity played, 16..31 a count of
  // reshaped note-ons that wraps. Plain loads and stores, no read-modify-write.
  std::atomic<std::uint32_t> last{0};
  std::atomic<bool> all_notes{false};
};

// The velocity a note-on played at `played` (above 0) sounds at: the table's
// entry, noted in `last` with its count moved on by one.
inline std::uint8_t shape(VelocityMap& map, std::uint8_t played) noexcept {
  const std::uint8_t used = map.table[played & 0x7F].load(std::memory_order_relaxed);
  const std::uint32_t count = (map.last.load(std::memory_order_relaxed) >> 16) + 1;
  map.last.store((count << 16) | (static_cast<std::uint32_t>(played) << 8) | used, std::memory_order_relaxed);
  return used;
}

}  // namespace orvane::player
