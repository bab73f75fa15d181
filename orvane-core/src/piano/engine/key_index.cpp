#include "piano/engine/key_index.hpp"

#include "base/panic.hpp"
#include "base/rng.hpp"

namespace orvane_core::piano::engine {

std::size_t KeyIndex::home(Key key) const noexcept {
  const std::uint64_t h = SplitMix64::mix(key.first ^ SplitMix64::mix(key.second + SplitMix64::kIncrement));
  return static_cast<std::size_t>(h) & (slots_.size() - 1);
}

std::size_t KeyIndex::slot_of(Key key) const noexcept {
  if (slots_.empty()) return 0;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t s = home(key);; s = (s + 1) & mask) {
    if (slots_[s].value == kMissing) return slots_.size();
    if (slots_[s].key == key) return s;
  }
}

std::uint32_t KeyIndex::find(Key key) const noexcept {
  const std::size_t s = slot_of(key);
  return s < slots_.size() ? slots_[s].value : kMissing;
}

void KeyIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  count_ = 0;
  for (const Slot& s : old)
    if (s.value != kMissing) insert(s.key, s.value);
}

void KeyIndex::insert(Key key, std::uint32_t value) {
  ORVANE_ASSERT(value != kMissing, "a bank index too large for the key index");
  if (2 * (count_ + 1) > slots_.size()) grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t s = home(key);
  while (slots_[s].value != kMissing) s = (s + 1) & mask;
  slots_[s] = {key, value};
  ++count_;
}

void KeyIndex::assign(Key key, std::uint32_t value) noexcept {
  const std::size_t s = slot_of(key);
  ORVANE_ASSERT(s < slots_.size(), "re-pointing a key the bank does not hold");
  slots_[s].value = value;
}

void KeyIndex::erase(Key key) noexcept {
  std::size_t gap = slot_of(key);
  ORVANE_ASSERT(gap < slots_.size(), "erasing a key the bank does not hold");
  const std::size_t mask = slots_.size() - 1;
  // Backward shift: move each later member of the chain into the gap when
  // its home does not lie cyclically between the gap and its slot.
  for (std::size_t s = (gap + 1) & mask; slots_[s].value != kMissing; s = (s + 1) & mask) {
    const std::size_t h = home(slots_[s].key);
    const bool stays = gap <= s ? (gap < h && h <= s) : (gap < h || h <= s);
    if (stays) continue;
    slots_[gap] = slots_[s];
    gap = s;
  }
  slots_[gap] = Slot{};
  --count_;
}

}  // namespace orvane_core::piano::engine
