/*
 * Finds, places and removes slots in a power-of-two table, where a key's home is its hash masked
 * by the size and collisions move on to the next slot. Lookup, re-pointing and erasing all start
 * from slot_of, which needs the owner's keys still in place. Growth keeps the table at most half
 * full, so a probe always meets an empty slot and ends.
 */
#include "piano/engine/key_index.hpp"

#include "base/panic.hpp"
#include "base/rng.hpp"

namespace orvane_core::piano::engine {

std::uint32_t KeyIndex::hash(Key key) noexcept {
  const std::uint64_t h = SplitMix64::mix(key.first ^ SplitMix64::mix(key.second + SplitMix64::kIncrement));
  return static_cast<std::uint32_t>(h);
}

std::size_t KeyIndex::slot_of(Key key, std::span<const Key> keys) const noexcept {
  // Here 0 equals slots_.size(), the not-found answer; an empty table would also make the mask
  // wrap.
  if (slots_.empty()) return 0;
  const std::uint32_t h = hash(key);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = h & mask;; s = (s + 1) & mask) {
    const Slot slot = slots_[s];
    if (slot.value == kMissing) return slots_.size();
    if (slot.hash == h && keys[slot.value] == key) return s;
  }
}

std::uint32_t KeyIndex::find(Key key, std::span<const Key> keys) const noexcept {
  const std::size_t s = slot_of(key, keys);
  return s < slots_.size() ? slots_[s].value : kMissing;
}

void KeyIndex::place(Slot slot) noexcept {
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = slot.hash & mask;
  while (slots_[s].value != kMissing) s = (s + 1) & mask;
  slots_[s] = slot;
  ++count_;
}

void KeyIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  // Slots carry their hash, so they are placed again without the keys.
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  count_ = 0;
  for (const Slot& s : old)
    if (s.value != kMissing) place(s);
}

void KeyIndex::reserve(std::size_t n) {
  std::size_t size = slots_.empty() ? 64 : slots_.size();
  while (size < 2 * n) size *= 2;
  if (size == slots_.size()) return;
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(size, Slot{});
  count_ = 0;
  for (const Slot& s : old)
    if (s.value != kMissing) place(s);
}

void KeyIndex::insert(Key key, std::uint32_t value) {
  ORVANE_ASSERT(value != kMissing, "a bank index too large for the key index");
  // With 64 slots the 32nd key still fits (2 x 32 = 64); the 33rd doubles the table first.
  if (2 * (count_ + 1) > slots_.size()) grow();
  place({hash(key), value});
}

void KeyIndex::assign(Key key, std::uint32_t value, std::span<const Key> keys) noexcept {
  const std::size_t s = slot_of(key, keys);
  ORVANE_ASSERT(s < slots_.size(), "re-pointing a key the bank does not hold");
  slots_[s].value = value;
}

void KeyIndex::erase(Key key, std::span<const Key> keys) noexcept {
  std::size_t gap = slot_of(key, keys);
  ORVANE_ASSERT(gap < slots_.size(), "erasing a key the bank does not hold");
  const std::size_t mask = slots_.size() - 1;
  // Backward shift: move each later member of the chain into the gap when
  // its home does not lie cyclically between the gap and its slot.
  for (std::size_t s = (gap + 1) & mask; slots_[s].value != kMissing; s = (s + 1) & mask) {
    const std::size_t h = slots_[s].hash & mask;
    // With gap 5 and s 7, homes 6 and 7 stay and home 5 moves. Wrapped, with gap 62 and s 1 of 64,
    // homes 63, 0 and 1 stay.
    const bool stays = gap <= s ? (gap < h && h <= s) : (gap < h || h <= s);
    if (stays) continue;
    slots_[gap] = slots_[s];
    gap = s;
  }
  slots_[gap] = Slot{};
  --count_;
}

}  // namespace orvane_core::piano::engine
