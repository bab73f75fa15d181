#include "piano/engine/bank.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/numbers.hpp"
#include "base/panic.hpp"

namespace orvane_core::piano::engine {

namespace {

constexpr double kSilent = 1e-10;  // gain^2 |z|^2 below which an item is dropped

// A ramp whose gain has come within 1e-4 of its target is folded into the
// phasor, and so is one that can come no nearer: in f32 the step
// c (target - g) falls below half an ulp of g about 1/(2^25 c) short of the
// target (1.0e-4 of it at 48 kHz, more at higher rates), where g stops
// moving; without this such a ramp would never end.
bool near_target(const Landing& l, float coef) noexcept {
  return std::abs(l.gain - l.target) < 1e-4F * l.target || l.gain + coef * (l.target - l.gain) == l.gain;
}

// gain^2 |z w^n|^2 as the item will stand after this segment and its fold,
// with the same operations as the fold and the removal test, so an item
// predicted to stay always passes that test.
bool stays(const Bank::Item& item, C64 wn, float coef) noexcept {
  C64 z = item.osc.z * wn;
  double g = static_cast<double>(item.landing.gain);
  if (item.landing.slot >= 0 && near_target(item.landing, coef)) {
    z = z * static_cast<double>(item.landing.target);
    g = 1.0;
  }
  return g * g * z.norm() >= kSilent;
}

void fold(Bank::Item& item, float coef) noexcept {
  Landing& l = item.landing;
  if (l.slot >= 0 && near_target(l, coef)) {
    item.osc.z = item.osc.z * static_cast<double>(l.target);
    l.gain = 1.0F;
    l.target = 1.0F;
  }
}

bool silent(const Bank::Item& item) noexcept {
  const double g = static_cast<double>(item.landing.gain);
  return g * g * item.osc.z.norm() < kSilent;
}

}  // namespace

double pedal_damper_depth(unsigned value) noexcept {
  const double v = static_cast<double>(value < 127 ? value : 127);
  return (std::pow(1000.0, 1.0 - v / 127.0) - 1.0) / 999.0;
}

Bank::Part::Part() : ramp_rows_((kSharedRows + kGroupPair) * kBlock, 0.0F) {}

Bank::Bank(sympathetic::StringTable table, const std::array<float, kKeys>& strength, std::size_t parts)
    : table_(std::move(table)), strength_(strength), parts_(std::max<std::size_t>(parts, 1)) {
  if (parts_.size() > 1)
    for (Part& part : parts_) part.sound_.assign(2 * kBlock, 0.0F);
}

std::size_t Bank::size() const noexcept {
  std::size_t n = 0;
  for (const Part& part : parts_) n += part.items_.size();
  return n;
}

// A mix of both words of the key (SplitMix64's finaliser), its top bits
// scaled to the part count: keys of one string, which differ in a few low
// bits of their frequency, land in unrelated parts.
std::size_t Bank::part_of(const Key& key) const noexcept {
  if (parts_.size() == 1) return 0;
  std::uint64_t h = key.first ^ (key.second * 0x9e3779b97f4a7c15ULL);
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ULL;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return static_cast<std::size_t>(((h >> 32) * parts_.size()) >> 32);
}

void Bank::reserve(std::size_t n) {
  // A part may hold more than its share: room for twice as many. The room
  // is touched here, so that filling it later costs no page faults; once
  // reserved no part grows past it.
  const std::size_t each = parts_.size() == 1 ? n : 2 * n / parts_.size();
  for (Part& part : parts_) {
    part.room_ = std::max(part.room_, each);
    const std::size_t kept = part.items_.size();
    part.keys_.resize(std::max(kept, part.room_));
    part.keys_.resize(kept);
    part.items_.resize(std::max(kept, part.room_));
    part.items_.resize(kept);
    part.index_.reserve(part.room_);
  }
}

void Bank::add(const Partial& spec, Hold hold, Gains gains, float depth, double rate) {
  const double omega = kTwoPi * spec.freq / rate;
  add(spec, {std::cos(omega), std::sin(omega)}, std::exp(-spec.decay / rate),
      std::exp(-(spec.decay + spec.damping) / rate), {std::cos(spec.phase), std::sin(spec.phase)}, hold, gains, depth,
      rate);
}

void Bank::add(const Partial& spec, C64 turn, double free_r, double damped_r, C64 unit, Hold hold, Gains gains,
               float depth, double rate) {
  const Key key{std::bit_cast<std::uint64_t>(spec.freq), std::bit_cast<std::uint64_t>(spec.decay)};
  if (!parts_[part_of(key)].add(key, spec, turn, free_r, damped_r, unit, hold, gains, depth, rate)) ++left_out_;
}

bool Bank::Part::add(const Key& key, const Partial& spec, C64 turn, double free_r, double damped_r, C64 unit, Hold hold,
                     Gains gains, float depth, double rate) {
  const std::uint32_t found = index_.find(key, keys_);
  if (found != KeyIndex::kMissing) {
    Item& item = items_[found];
    const C64 excite{spec.amp * unit.re, spec.amp * unit.im};
    item.osc.z = item.osc.z * static_cast<double>(item.landing.gain) + excite;
    item.landing.depth = depth;
    item.landing.gain = 1.0F;
    item.landing.target = 1.0F;
    item.landing.slot = Landing::kNoRamp;
    return true;
  }
  if (room_ != 0 && items_.size() >= room_) return false;
  keys_.push_back(key);
  Landing landing;
  landing.depth = depth;
  items_.push_back({Osc::of_parts(spec, turn, free_r, damped_r, unit, rate, gains), hold, landing});
  index_.insert(key, static_cast<std::uint32_t>(items_.size() - 1));
  return true;
}

// Every item's step and landing for this segment, and its powers for the
// step and n, four items at a time: one pass over the items before they are
// rendered, whose cache the render then finds filled.
void Bank::Part::choose_steps(const Dampers& dampers, LandingLaw law, const std::array<float, kKeys>& strength,
                              std::size_t n, const LaneKernels& k) noexcept {
  const double u = pedal_damper_depth(dampers.sustain_value);
  Osc* oscs[kGroup];
  LocalArray<C64, kGroup> steps;  // made as they are filled
  std::size_t count = 0;
  bool fresh = true;  // the cache of every item of the group holds its step and n
  for (Item& item : items_) {
    Landing& l = item.landing;
    C64 step = item.osc.free_step;
    switch (item.hold.kind) {
      case Hold::Kind::free:
        break;
      case Hold::Kind::pedal:
        step = item.osc.step_at(u);
        break;
      case Hold::Kind::key: {
        const unsigned key = item.hold.key;
        ORVANE_ASSERT(key < kKeys, "a bank item held by a key outside the piano");
        // The top strings have no dampers; a held or latched key's damper is off.
        const bool open = key >= sympathetic::kFirstUndamped || dampers.held[key] != 0 || dampers.sostenuto_held[key];
        const double e = open ? 0.0 : u;
        if (e > static_cast<double>(l.depth)) {
          const float t = static_cast<float>(e - static_cast<double>(l.depth)) * strength[key];
          l.target *= std::pow(law.drop_gain, t);
          l.depth = static_cast<float>(e);
        }
        if (!open) step = item.osc.step_at(u);
        break;
      }
    }
    l.step = step;
    l.slot = l.gain != l.target ? shared_row(l.gain, l.target) : Landing::kNoRamp;
    oscs[count] = &item.osc;
    steps.make(count, step);
    // group_powers' own test, asked here first: most groups keep their
    // steps and n from the segment before and need no call.
    fresh = fresh && item.osc.cache.holds(step, n);
    if (++count == kGroup) {
      if (!fresh) group_powers(std::span<Osc* const>(oscs, count), std::span<const C64>(steps.data(), count), n, k);
      count = 0;
      fresh = true;
    }
  }
  if (!fresh) group_powers(std::span<Osc* const>(oscs, count), std::span<const C64>(steps.data(), count), n, k);
}

std::int32_t Bank::Part::shared_row(float gain, float target) noexcept {
  const auto same = [&](const SharedRamp& r) {
    return std::bit_cast<std::uint32_t>(r.gain) == std::bit_cast<std::uint32_t>(gain) &&
           std::bit_cast<std::uint32_t>(r.target) == std::bit_cast<std::uint32_t>(target);
  };
  if (last_shared_ < shared_count_ && same(shared_[last_shared_])) return static_cast<std::int32_t>(last_shared_);
  for (std::size_t r = 0; r < shared_count_; ++r) {
    if (same(shared_[r])) {
      last_shared_ = r;
      return static_cast<std::int32_t>(r);
    }
  }
  if (shared_count_ == kSharedRows) return Landing::kWaiting;
  shared_[shared_count_] = {gain, target, gain};
  last_shared_ = shared_count_;
  return static_cast<std::int32_t>(shared_count_++);
}

// The shared rows, eight ramps side by side; each ramp's values depend on
// its own gain and target alone, so every item of a row gets the gains its
// own ramp would have.
void Bank::Part::make_shared_ramps(std::size_t n, float coef, const LaneKernels& k) noexcept {
  for (std::size_t first = 0; first < shared_count_; first += kLanes) {
    const std::size_t count = std::min(kLanes, shared_count_ - first);
    float gains[kLanes] = {}, targets[kLanes] = {};
    float* rows[kLanes] = {};
    for (std::size_t j = 0; j < count; ++j) {
      gains[j] = shared_[first + j].gain;
      targets[j] = shared_[first + j].target;
      rows[j] = row(static_cast<std::int32_t>(first + j));
    }
    k.land_gains(gains, targets, coef, rows, count, n);
    for (std::size_t j = 0; j < count; ++j) shared_[first + j].last = gains[j];
  }
}

void Bank::Part::take_ramp(Item& item, std::size_t place, std::size_t n, float coef, const LaneKernels& k) noexcept {
  Landing& l = item.landing;
  if (l.slot >= 0) {
    l.gain = shared_[static_cast<std::size_t>(l.slot)].last;
  } else if (l.slot == Landing::kWaiting) {
    ORVANE_ASSERT(place < kGroupPair, "a private ramp row beyond the group");
    l.slot = static_cast<std::int32_t>(kSharedRows + place);
    float* rows[1] = {row(l.slot)};
    k.land_gains(&l.gain, &l.target, coef, rows, 1, n);
  }
}

void Bank::Part::remove(std::size_t i) noexcept {
  index_.erase(keys_[i], keys_);
  const std::size_t last = items_.size() - 1;
  if (i != last) {
    items_[i] = items_[last];
    keys_[i] = keys_[last];
    index_.assign(keys_[i], static_cast<std::uint32_t>(i), keys_);
  }
  items_.pop_back();
  keys_.pop_back();
}

void Bank::render_lanes(std::span<float> left, std::span<float> right, bool stereo, const Dampers& dampers,
                        LandingLaw law, const LaneKernels& k) noexcept {
  const std::size_t n = left.size();
  ORVANE_ASSERT(n <= kBlock, "a bank segment longer than a block");
  ORVANE_ASSERT(!stereo || right.size() >= n, "a bank segment without its right channel");
  if (parts_.size() == 1) {
    parts_[0].render(left, right, stereo, dampers, law, strength_, k);
    return;
  }
  for (std::size_t p = 0; p < parts_.size(); ++p) render_part(p, n, stereo, dampers, law, k);
  add_parts(left, right, stereo);
}

void Bank::render_part(std::size_t part, std::size_t n, bool stereo, const Dampers& dampers, LandingLaw law,
                       const LaneKernels& k) noexcept {
  ORVANE_ASSERT(parts_.size() > 1 && part < parts_.size(), "a part of a bank kept whole");
  ORVANE_ASSERT(n <= kBlock, "a bank segment longer than a block");
  Part& p = parts_[part];
  p.sounded_ = 0;
  if (p.items_.empty()) return;
  const std::span<float> l(p.sound_.data(), n), r(p.sound_.data() + kBlock, n);
  std::fill(l.begin(), l.end(), 0.0F);
  if (stereo) std::fill(r.begin(), r.end(), 0.0F);
  p.render(l, r, stereo, dampers, law, strength_, k);
  p.sounded_ = n;
}

// In part order, whichever threads rendered them; a part that held no
// items, or was not rendered since the last sum, adds nothing.
void Bank::add_parts(std::span<float> left, std::span<float> right, bool stereo) noexcept {
  for (Part& p : parts_) {
    const std::size_t n = std::exchange(p.sounded_, 0);
    if (n == 0) continue;
    ORVANE_ASSERT(left.size() >= n && (!stereo || right.size() >= n), "a bank's parts beyond the segment");
    const float* const l = p.sound_.data();
    const float* const r = p.sound_.data() + kBlock;
    for (std::size_t i = 0; i < n; ++i) left[i] += l[i];
    if (stereo)
      for (std::size_t i = 0; i < n; ++i) right[i] += r[i];
  }
}

void Bank::Part::render(std::span<float> left, std::span<float> right, bool stereo, const Dampers& dampers,
                        LandingLaw law, const std::array<float, kKeys>& strength, const LaneKernels& k) noexcept {
  const std::size_t n = left.size();
  shared_count_ = 0;
  last_shared_ = 0;
  choose_steps(dampers, law, strength, n, k);
  make_shared_ramps(n, law.ramp_coef, k);

  auto row_span = [&](const Landing& l) {
    return l.slot >= 0 ? std::span<const float>(row(l.slot), n) : std::span<const float>();
  };

  // Groups and removals follow one prediction on every path: items that
  // stay gather, up to two groups, and go through the group loop together;
  // an item that will fall silent first lets the gathered ones go, then is
  // rendered alone and removed, the last item taking its place. The
  // prediction is the removal test itself, so no gathered item would have
  // been removed, and the items add into the buffers in the order they are
  // reached either way.
  std::size_t gathered[kGroupPair];
  std::size_t count = 0;
  const auto let_go = [&] {
    if (count == 0) return;
    LocalArray<PairOsc, kGroupPair> sides;
    for (std::size_t j = 0; j < count; ++j) {
      const Item& item = items_[gathered[j]];
      const StepCache& p = item.osc.cache;  // filled when the item was reached
      sides.make(j, PairOsc{item.osc.z, item.landing.step, p.pow8, p.pown, item.osc.gains(), row_span(item.landing)});
    }
    LocalArray<C64, kGroupPair> z;  // written by the group
    add_osc_group(std::span<const PairOsc>(sides.data(), count), stereo, left, right, n,
                  std::span<C64>(z.data(), count), k);
    for (std::size_t j = 0; j < count; ++j) {
      Item& item = items_[gathered[j]];
      item.osc.z = z[j];
      fold(item, law.ramp_coef);
      item.landing.slot = Landing::kNoRamp;
    }
    count = 0;
  };

  std::size_t i = 0;
  while (i < items_.size()) {
    Item& a = items_[i];
    // An item of its own ramp takes the private row of its place in the
    // group, which it keeps if it stays; if it goes alone, the gathered items
    // go first and their rows are not its row.
    if (a.landing.slot != Landing::kNoRamp) take_ramp(a, count, n, law.ramp_coef, k);
    // The choice filled the cache for this step and n, so its powers are
    // the ones StepCache::powers would give.
    const StepCache::Powers pa{a.osc.cache.pow8, a.osc.cache.pown};
    if (stays(a, pa.pown, law.ramp_coef)) {
      gathered[count++] = i;
      if (count == kGroupPair) let_go();
      ++i;
      continue;
    }
    let_go();
    const C64 w = a.landing.step;
    if (a.landing.slot >= 0)
      a.osc.z =
          add_osc_land(a.osc.z, w, pa.pow8, pa.pown, stereo, a.osc.gains(), row_span(a.landing), left, right, n, k);
    else if (stereo)
      a.osc.z = add_osc_stereo(a.osc.z, w, pa.pow8, pa.pown, a.osc.gains(), left, right, n, k);
    else
      a.osc.z = add_osc(a.osc.z, w, pa.pow8, pa.pown, left, n, k);
    fold(a, law.ramp_coef);
    a.landing.slot = Landing::kNoRamp;
    if (silent(a)) {
      remove(i);
      continue;
    }
    ++i;
  }
  let_go();
}

}  // namespace orvane_core::piano::engine
