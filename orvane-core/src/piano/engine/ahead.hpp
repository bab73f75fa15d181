#pragma once
// The render-ahead worker: notes the caller announces before they are due
// are built on four background threads, with what their start works out
// from them (weights, feed shares, oscillators, drives, early level), so
// that their note-on takes the finished note instead of working it out in
// the block.
//
// The engine (its render thread) owns the Ahead: it announces, keeps replies
// and takes them at note start. The workers share the request receiver
// behind one mutex, held only while a request is waited for, so up to four
// notes are built at once. They are never joined: dropping the Ahead closes
// both channels and each worker ends when it next waits or sends.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/channel.hpp"
#include "piano/engine/note_prepare.hpp"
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

struct AheadReply {
  std::uint64_t sequence = 0, generation = 0;
  std::unique_ptr<ReadyNote> note;  // boxed: a reply moves through the channel whole
};

class Ahead {
 public:
  static constexpr std::size_t kWorkers = 4;
  static constexpr std::size_t kMostQueued = 128;  // announcements, and results kept

  // Starts the four workers ("orvane ahead 0" to "3"); a thread that cannot
  // start stops the program.
  Ahead(std::shared_ptr<const NotePreparer> preparer, std::uint64_t seed);
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // Announces (soft, note, velocity) as the note after those already queued;
  // `started` is the engine's count of notes started. A full queue leaves it
  // out.
  void announce(bool soft, std::uint8_t note, std::uint8_t velocity, std::uint64_t started);
  // Moves to a new generation: the queue and the kept results are emptied,
  // old requests are skipped and old replies dropped.
  void forget();
  // The note built ahead for `want` (sequence number = the engine's
  // notes started), waiting until `wait` has passed for a late one; nothing
  // when it was not announced so or did not come in time.
  std::optional<ReadyNote> take(const Announcement& want, std::chrono::nanoseconds wait);
  // Nanoseconds the workers spent building since the last call.
  std::uint64_t take_build_ns() noexcept { return shared_->build_ns.exchange(0, std::memory_order_relaxed); }

  // Read by tests.
  const std::deque<Announcement>& queued() const noexcept { return queue_; }
  std::size_t kept_count() const noexcept { return kept_.size(); }

 private:
  struct Shared {
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint64_t> build_ns{0};
  };
  struct Requests {
    std::mutex mutex;
    Receiver<AheadRequest> receiver;
  };

  void keep(AheadReply reply);
  // Keeps every reply already waiting, without blocking.
  void drain();

  std::shared_ptr<Shared> shared_;
  Sender<AheadRequest> requests_;
  Receiver<AheadReply> replies_;
  std::deque<Announcement> queue_;
  std::map<std::uint64_t, std::unique_ptr<ReadyNote>> kept_;
};

}  // namespace orvane_core::piano::engine
