/*
 * Holds the shared parts of the engine interface: event ordering, work counters, damper state, the
 * measuring switch and the sound-thread hook. Counters are combined by turning Parts into an
 * array, merging by index and turning it back. Damper changes all pass through Dampers::update,
 * which first alters the held keys or pedals and then derives every key's damper from them. The
 * switch and the hook are process-wide and read without a lock.
 */
#include "frame/engine.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "base/panic.hpp"

namespace orvane_core {

void sort_by_time(std::vector<TimedEvent>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const TimedEvent& a, const TimedEvent& b) { return a.time < b.time; });
}

// The order here must match both the declaration order of Parts and from_fields, which fills the
// members by position. Indexes start at 0, one below the numbers in the header: pieces, field 15,
// is index 14.
std::array<std::uint64_t, Parts::kFields> Parts::fields() const noexcept {
  return {voice_ns,   sympathetic_ns,  body_ns,        mics_ns,      eq_ns,      room_ns,  note_start_ns,
          ahead_ns,   note_wait_ns,    note_here_ns,   note_ring_ns, peak_count, partials, sympathetic_partials,
          pieces,     voices_sounding, tails_sounding, rooms_busy,   work_a,     work_b,   work_c,
          pieces_done};
}

Parts Parts::from_fields(const std::array<std::uint64_t, kFields>& f) noexcept {
  return Parts{f[0],  f[1],  f[2],  f[3],  f[4],  f[5],  f[6],  f[7],  f[8],  f[9],  f[10],
               f[11], f[12], f[13], f[14], f[15], f[16], f[17], f[18], f[19], f[20], f[21]};
}

void Parts::add(const Parts& other) noexcept {
  auto a = fields();
  const auto b = other.fields();
  for (std::size_t i = 0; i < kFields; ++i) a[i] = (i == 14) ? std::max(a[i], b[i]) : a[i] + b[i];
  *this = from_fields(a);
}

void Parts::add_piece(const Parts& piece) noexcept {
  auto a = fields();
  const auto b = piece.fields();
  for (std::size_t i = 0; i < kFields; ++i) {
    if (i >= 11 && i <= 13)
      a[i] = std::max(a[i], b[i]);  // per-piece peaks
    else if (i == 14)
      a[i] += 1;  // pieces rendered
    else if (i >= 15 && i <= 17)
      continue;  // set at take_parts
    else
      a[i] += b[i];
  }
  *this = from_fields(a);
}

// The velocity byte can hold up to 255; a press at 200 becomes one at 127 on the same note.
EventKind velocity_in_range(EventKind word) noexcept {
  if (word.is_press() && word.velocity() > 127) return EventKind::note_on(word.note(), 127);
  return word;
}

std::vector<Dampers::Change> Dampers::apply(EventKind word, std::uint8_t channel) {
  const std::array<bool, kKeys> before = damped;
  update(word, channel);
  std::vector<Change> changes;
  for (std::size_t k = 0; k < kKeys; ++k)
    if (damped[k] != before[k]) changes.push_back({static_cast<std::uint8_t>(k), damped[k]});
  return changes;
}

void Dampers::update(EventKind word, std::uint8_t channel) noexcept {
  switch (word.kind_byte()) {
    case static_cast<std::uint8_t>(Kind::NoteOn):
    case static_cast<std::uint8_t>(Kind::NoteOff): {
      const std::uint8_t note = word.note();
      ORVANE_ASSERT(is_piano_note(note), "damper event for a note outside the piano's keys");
      auto& channels = held[note - kLowestKey];
      const auto bit = static_cast<std::uint16_t>(1u << (channel & 0x0F));
      // One bit per channel: with channels 0 and 2 holding a key (binary 101), a release on
      // channel 2 leaves 001, so the key stays held.
      channels = static_cast<std::uint16_t>(word.is_press() ? channels | bit : channels & ~bit);
      break;
    }
    case static_cast<std::uint8_t>(Kind::Sustain):
      sustain = word.pedal_down();
      sustain_value = std::min<std::uint8_t>(word.pedal_value(), 127);
      break;
    case static_cast<std::uint8_t>(Kind::Sostenuto):
      if (!word.pedal_down()) {
        sostenuto_held.fill(false);
      } else if (!sostenuto) {
        // Only the keys held at the moment the pedal goes down are caught.
        for (std::size_t k = 0; k < kKeys; ++k)
          if (held[k] > 0) sostenuto_held[k] = true;
      }
      // Set only after the branch above has read the old state, so a repeated pedal-down value
      // catches no keys pressed since the first.
      sostenuto = word.pedal_down();
      break;
    case static_cast<std::uint8_t>(Kind::Soft):
      soft = word.pedal_down();
      break;
    default:
      break;
  }

  // Recomputed for all keys after any event, since one pedal can move many dampers at once.
  for (std::size_t k = 0; k < kKeys; ++k) damped[k] = held[k] == 0 && !sustain && !sostenuto_held[k];
}

namespace {
std::atomic<bool> g_measuring{false};
}  // namespace

// Relaxed order is enough because no other data is published through this flag.
void set_measuring(bool on) noexcept { g_measuring.store(on, std::memory_order_relaxed); }
bool measuring() noexcept { return g_measuring.load(std::memory_order_relaxed); }

namespace {
std::mutex g_hook_mutex;
std::function<void()>* g_hook = nullptr;  // set once, never freed
std::atomic<bool> g_hook_set{false};
}  // namespace

void on_sound_thread_start(std::function<void()> hook) {
  std::lock_guard lock(g_hook_mutex);
  if (g_hook != nullptr) return;
  g_hook = new std::function<void()>(std::move(hook));
  // Stored after the pointer is written; the release pairs with the acquire in
  // sound_thread_started, which reads g_hook without the mutex.
  g_hook_set.store(true, std::memory_order_release);
}

void sound_thread_started() {
  if (g_hook_set.load(std::memory_order_acquire) && *g_hook) (*g_hook)();
}

void require_block(std::span<const float> left, std::span<const float> right) noexcept {
  ORVANE_ASSERT(left.size() >= kBlock && right.size() >= kBlock,
                "an engine block needs buffers of at least 1024 frames");
}

}  // namespace orvane_core
