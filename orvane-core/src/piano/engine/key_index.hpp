#pragma once
// A map from a pair of 64-bit words to an item index, for the string bank:
// open addressing with linear probing. Inserting may grow it (at note start);
// finding, re-pointing and erasing never allocate, so the render path can
// drop items without touching the heap.
//
// The keys themselves live with their owner, at the index each one maps to:
// a slot holds only the low 32 bits of its key's hash and the index, so the
// table of a full bank stays small enough to sit in cache, and a key is
// compared in full (through `keys`) only where its hash bits match.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace orvane_core::piano::engine {

class KeyIndex {
 public:
  using Key = std::pair<std::uint64_t, std::uint64_t>;
  static constexpr std::uint32_t kMissing = std::numeric_limits<std::uint32_t>::max();

  // Every call passes the owner's keys: keys[v] is the key stored under index
  // v, for every index v the map holds.
  //
  // The index stored under key, or kMissing.
  std::uint32_t find(Key key, std::span<const Key> keys) const noexcept;
  // Stores value under a key that is not there yet (keys[value] must be key);
  // grows the table first when it would be more than half full.
  void insert(Key key, std::uint32_t value);
  // Re-points a key that is there; keys[value] must already be key, and
  // keys at the index it leaves must still hold it.
  void assign(Key key, std::uint32_t value, std::span<const Key> keys) noexcept;
  // Removes a key that is there, shifting its probe chain back.
  void erase(Key key, std::span<const Key> keys) noexcept;
  std::size_t size() const noexcept { return count_; }
  // Room for `n` keys without growing.
  void reserve(std::size_t n);

  // The low 32 bits of the key's hash; a slot's home is these bits masked.
  static std::uint32_t hash(Key key) noexcept;

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t value = kMissing;  // kMissing: an empty slot
  };
  std::size_t slot_of(Key key, std::span<const Key> keys) const noexcept;  // the slot holding key, or slots_.size()
  void place(Slot slot) noexcept;
  void grow();

  std::vector<Slot> slots_;
  std::size_t count_ = 0;
};

}  // namespace orvane_core::piano::engine
