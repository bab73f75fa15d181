/*
 * Carries key, pedal and slot reports from senders to a reader that wants the state as of a given
 * time. Senders push into a ring without waiting; the reader moves the reports to a queue and
 * applies those that are due.
 */
#include "player/keys.hpp"

#include <cstdlib>
#include <cstring>

namespace orvane::player {

namespace {
std::atomic<bool> g_keys_off{false};
}  // namespace

void set_keys_off(bool off) noexcept { g_keys_off.store(off, std::memory_order_relaxed); }
bool keys_off() noexcept { return g_keys_off.load(std::memory_order_relaxed); }
bool keys_off_from(const char* value) noexcept { return value != nullptr && std::strcmp(value, "1") == 0; }
void read_keys_off() noexcept { set_keys_off(keys_off_from(std::getenv("ORVANE_TEST_NO_KEYS"))); }

Keys::Keys() {
  auto [writer, reader] = make_ring<Report>(kRingReports);
  writer_ = std::move(writer);
  reader_ = std::move(reader);
}

void Keys::send(Report report) noexcept {
  if (keys_off()) return;
  std::unique_lock lock(writer_mutex_, std::try_to_lock);
  // A busy lock and a full ring both drop the report and leave only this flag for the reader.
  if (!lock.owns_lock() || !writer_.push(report)) lost_.store(true, std::memory_order_relaxed);
}

KeysSnapshot Keys::at(std::uint64_t now) {
  std::lock_guard lock(reader_mutex_);
  // The dropped report may have been a release, so held keys and pedals are cleared; slot times
  // stay.
  if (lost_.exchange(false, std::memory_order_relaxed)) {
    pending_.clear();
    heard_.held.reset();
    heard_.pedals = {};
  }
  Report r;
  while (reader_.pop(r)) pending_.push_back(r);
  // With now at 1,000, reports timed 900 and 1,000 apply and one at 1,200 waits, holding back
  // whatever is queued behind it.
  while (!pending_.empty() && pending_.front().time <= now) {
    r = pending_.front();
    pending_.pop_front();
    if (r.code == kReleaseAllCode) {
      heard_.held.reset();
      heard_.pedals = {};
    } else if (r.code < 128) {
      heard_.held.set(r.code, r.value != 0);
    } else if (r.code >= kSustainCode && r.code <= kSoftCode) {
      heard_.pedals[r.code - kSustainCode] = r.value;
    } else if (r.code >= kSlotCode && r.code < kSlotCode + 4) {
      heard_.slots[r.code - kSlotCode] = r.time;
    }
  }
  return heard_;
}

}  // namespace orvane::player
