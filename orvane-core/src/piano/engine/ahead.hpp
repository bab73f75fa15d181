#pragma once
// The render-ahead worker: notes the caller announces before they are due
// are built on four background threads, with what their start works out
// from them (weights, feed shares, oscillators, drives, early level), so
// that their note-on takes the finished note instead of working it out in
// the block.
//
// The engine (its render thread) owns the Ahead: it announces, and takes the
// finished notes at note start. Nothing between them takes a lock or
// allocates on the render thread: requests go out through a fixed ring that
// the workers take from one at a time (behind a mutex of their own), and
// each finished note lands in a fixed slot of its sequence number, whose
// state word the two sides hand over with compare-and-swap; a word each side
// rings wakes the other (a futex). Up to four notes are built at once. What
// the render thread lets go of (the notes it took, ended voices' storage)
// goes back to the workers over a fixed ring, and they free it. The
// workers are never joined: dropping the Ahead closes the ring and each
// worker ends when it next looks.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "piano/engine/note_prepare.hpp"
#include "piano/engine/remains.hpp"
#include "piano/model/model.hpp"

namespace orvane_core::piano::engine {

// The seed Model::note gets for the note with sequence number `sequence`:
// the same rule wherever the note is built.
constexpr std::uint64_t note_seed_of(std::uint64_t engine_seed, std::uint64_t sequence) noexcept {
  return engine_seed * 0x100000001B3ULL + sequence;
}

struct Announcement {
  bool soft = false;
  std::uint8_t note = 0, velocity = 0;
  std::uint64_t sequence = 0;
  friend bool operator==(const Announcement&, const Announcement&) = default;
};

struct AheadRequest {
  std::uint8_t note = 0, velocity = 0;
  bool soft = false;
  std::uint64_t sequence = 0, generation = 0;
};

// A first-in first-out queue of at most N items in fixed storage.
template <class T, std::size_t N>
class FixedQueue {
 public:
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  bool full() const noexcept { return size_ == N; }
  const T& front() const noexcept { return items_[first_]; }
  const T& back() const noexcept { return items_[(first_ + size_ - 1) % N]; }
  // False (nothing kept) when full.
  bool push_back(const T& item) noexcept {
    if (full()) return false;
    items_[(first_ + size_) % N] = item;
    ++size_;
    return true;
  }
  void pop_front() noexcept {
    first_ = (first_ + 1) % N;
    --size_;
  }
  void clear() noexcept { first_ = size_ = 0; }

 private:
  std::array<T, N> items_{};
  std::size_t first_ = 0, size_ = 0;
};

class Ahead {
 public:
  static constexpr std::size_t kWorkers = 4;
  static constexpr std::size_t kMostQueued = 128;  // announcements, and results kept
  static constexpr std::size_t kRequests = 256;    // requests not yet taken by a worker

  // Starts the four workers ("orvane ahead 0" to "3"); a thread that cannot
  // start stops the program.
  Ahead(std::shared_ptr<const NotePreparer> preparer, std::uint64_t seed);
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;
  ~Ahead();

  // Announces (soft, note, velocity) as the note after those already queued;
  // `started` is the engine's count of notes started. A full queue (or a
  // full request ring) leaves it out.
  void announce(bool soft, std::uint8_t note, std::uint8_t velocity, std::uint64_t started);
  // Moves to a new generation: the queue and the kept results are emptied,
  // old requests are skipped and old results dropped.
  void forget();
  // The note built ahead for `want` (sequence number = the engine's
  // notes started), waiting until `wait` has passed for a late one; nothing
  // when it was not announced so or did not come in time. Once its voice
  // has what it keeps, the rest goes back through `let_go`.
  std::unique_ptr<ReadyNote> take(const Announcement& want, std::chrono::nanoseconds wait);
  // Hands `r` to the workers to free, leaving it empty; false (`r` as it
  // was) when their ring is full.
  bool let_go(Remains& r) noexcept;
  // What the ring had no room for, freed on the render thread.
  std::uint64_t freed_here() const noexcept { return freed_here_; }
  // Announcements a full queue or request ring left out.
  std::uint64_t left_out() const noexcept { return left_out_; }
  // Nanoseconds the workers spent building since the last call.
  std::uint64_t take_build_ns() noexcept;

  // Read by tests.
  const FixedQueue<Announcement, kMostQueued>& queued() const noexcept { return queue_; }
  // Results of the current generation kept and not yet taken.
  std::size_t kept_count() const noexcept;

  struct Shared;

 private:
  // Drops the kept results below `sequence` and those of old generations.
  void drop_below(std::uint64_t sequence) noexcept;

  std::shared_ptr<Shared> shared_;
  FixedQueue<Announcement, kMostQueued> queue_;
  std::uint64_t freed_here_ = 0, left_out_ = 0;
};

}  // namespace orvane_core::piano::engine
