#pragma once
// A map from a pair of 64-bit words to an item index, for the string bank:
// open addressing with linear probing. Inserting may grow it (at note start);
// finding, re-pointing and erasing never allocate, so the render path can
// drop items without touching the heap.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

namespace orvane_core::piano::engine {

class KeyIndex {
 public:
  using Key = std::pair<std::uint64_t, std::uint64_t>;
  static constexpr std::uint32_t kMissing = std::numeric_limits<std::uint32_t>::max();

  // The index stored under key, or kMissing.
  std::uint32_t find(Key key) const noexcept;
  // Stores value under a key that is not there yet; grows the table first
  // when it would be more than half full.
  void insert(Key key, std::uint32_t value);
  // Re-points a key that is there.
  void assign(Key key, std::uint32_t value) noexcept;
  // Removes a key that is there, shifting its probe chain back.
  void erase(Key key) noexcept;
  std::size_t size() const noexcept { return count_; }

 private:
  struct Slot {
    Key key{};
    std::uint32_t value = kMissing;  // kMissing: an empty slot
  };
  std::size_t home(Key key) const noexcept;
  std::size_t slot_of(Key key) const noexcept;  // the slot holding key, or slots_.size()
  void grow();

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace orvane_core::piano::engine
