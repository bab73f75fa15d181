/*
 * Builds announced notes on detached worker threads and hands them to the render thread by
 * sequence number. An announcement becomes a request in a ring. A worker pops it, builds the note
 * and puts it in slot sequence modulo kMostQueued, where the caller's take looks for it. A
 * generation number travels with request and result, so raising it makes all earlier work stale
 * without stopping a worker. Ring, slots and wake words sit in one shared block that the workers
 * co-own, so it outlives the Ahead until the last worker has left its loop.
 */
#include "piano/engine/ahead.hpp"

#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/panic.hpp"
#include "base/thread_name.hpp"
#include "base/wake_word.hpp"
#include "frame/engine.hpp"

namespace orvane_core::piano::engine {

namespace {
// A result slot's states.
constexpr std::uint32_t kEmpty = 0, kBusy = 1, kReady = 2;
}  // namespace

struct Ahead::Shared {
  std::atomic<std::uint64_t> generation{0};
  std::atomic<std::uint64_t> build_ns{0};
  std::atomic<bool> closed{false};

  // Requests: the render thread writes, one worker at a time reads (behind
  // `take`, which only the workers hold). Both counts only grow.
  std::array<AheadRequest, kRequests> requests{};
  // Requests pending are written minus read; the counts are reduced modulo kRequests only to index
  // the ring, so full and empty stay distinct.
  std::atomic<std::uint64_t> written{0}, read{0};
  std::mutex take;
  WakeWord work;     // rung for each request and at the close
  WakeWord arrived;  // rung for each finished note

  // What the render thread let go of; one worker at a time frees it.
  RemainsRing remains;
  std::mutex sweeping;

  // Finished notes, in the slot of their sequence number. kBusy is held only
  // while one side moves a note in or out.
  struct Slot {
    // Guards the three fields below, which are touched only while the state is kBusy; the release
    // store that ends the hold publishes them to the next holder's acquire.
    std::atomic<std::uint32_t> state{kEmpty};
    std::uint64_t sequence = 0, generation = 0;
    ReadyNote* note = nullptr;
  };
  std::array<Slot, kMostQueued> slots;

  Shared() = default;
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;
  // Runs when the last owner lets go, the Ahead or a worker, so no other thread can still hold a
  // slot.
  ~Shared() {
    for (Slot& s : slots) delete s.note;
  }

  bool push(const AheadRequest& r) noexcept {
    const std::uint64_t w = written.load(std::memory_order_relaxed);
    // The acquire pairs with the release in pop: an entry is overwritten only after a worker has
    // copied it out.
    if (w - read.load(std::memory_order_acquire) >= kRequests) return false;
    requests[w % kRequests] = r;
    written.store(w + 1, std::memory_order_release);
    return true;
  }
  // Under `take`.
  bool pop(AheadRequest& out) noexcept {
    const std::uint64_t r = read.load(std::memory_order_relaxed);
    if (r == written.load(std::memory_order_acquire)) return false;
    out = requests[r % kRequests];
    read.store(r + 1, std::memory_order_release);
    return true;
  }

  // Holds the slot for this side, from any state but kBusy.
  static std::uint32_t hold(Slot& s) noexcept {
    for (;;) {
      std::uint32_t st = s.state.load(std::memory_order_acquire);
      if (st != kBusy && s.state.compare_exchange_weak(st, kBusy, std::memory_order_acquire)) return st;
      std::this_thread::yield();
    }
  }
  // Holds a ready slot; false when it holds nothing.
  static bool hold_ready(Slot& s) noexcept {
    std::uint32_t st = kReady;
    while (!s.state.compare_exchange_weak(st, kBusy, std::memory_order_acquire)) {
      // On failure st holds the state found: kEmpty ends the search, kBusy waits for the other
      // side, and kReady means the weak exchange failed spuriously and is tried again.
      if (st != kReady && st != kBusy) return false;
      if (st == kBusy) std::this_thread::yield();
      st = kReady;
    }
    return true;
  }

  // A worker's finished note: into its slot, unless a later note of the
  // current generation already stands there.
  void deliver(std::uint64_t sequence, std::uint64_t gen, std::unique_ptr<ReadyNote> note) {
    Slot& s = slots[sequence % kMostQueued];
    (void)hold(s);
    // Sequences kMostQueued apart share a slot: with 133 kept in slot 5, a late 5 of the same
    // generation is discarded, as 133 is still to come.
    if (s.note != nullptr && s.generation == gen && s.sequence > sequence) {
      s.state.store(kReady, std::memory_order_release);
      return;  // this note goes here, on the worker
    }
    delete s.note;
    s.note = note.release();
    s.sequence = sequence;
    s.generation = gen;
    s.state.store(kReady, std::memory_order_release);
  }
};

Ahead::Ahead(std::shared_ptr<const NotePreparer> preparer, std::uint64_t seed) : shared_(std::make_shared<Shared>()) {
  for (std::size_t w = 0; w < kWorkers; ++w) {
    try {
      std::thread([shared = shared_, preparer, seed, w] {
        sound_thread_started();
        name_this_thread("orvane ahead " + std::to_string(w));
        for (;;) {
          // Read before the checks of closed and the ring, so that a ring arriving after them
          // still ends the wait below instead of being slept through.
          const std::uint32_t seen = shared->work.seen();
          if (shared->closed.load(std::memory_order_acquire)) return;
          if (shared->remains.waiting() != 0)
            if (std::unique_lock lock(shared->sweeping, std::try_to_lock); lock) (void)shared->remains.sweep();
          AheadRequest r;
          bool got = false;
          {
            std::lock_guard lock(shared->take);
            got = shared->pop(r);
          }
          if (!got) {
            shared->work.wait_past(seen, std::chrono::milliseconds(100));
            continue;
          }
          // Spares building a note that forget has made stale; one already being built is still
          // delivered and is refused later by its generation.
          if (r.generation != shared->generation.load(std::memory_order_acquire)) continue;
          const bool timed = measuring();
          const auto t0 = std::chrono::steady_clock::now();
          // Depends on the sequence and not on the worker, so the result is the same whichever
          // thread builds it.
          const std::uint64_t note_seed = note_seed_of(seed, r.sequence);
          auto note = std::make_unique<ReadyNote>();
          note->spec = preparer->model->note(r.note, r.velocity, r.soft, preparer->options, note_seed);
          note->prepared = preparer->prepare(note->spec, r.note, r.velocity, r.soft, note_seed);
          if (timed) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
            shared->build_ns.fetch_add(static_cast<std::uint64_t>(ns.count()), std::memory_order_relaxed);
          }
          shared->deliver(r.sequence, r.generation, std::move(note));
          // Rung after the delivery, so a take woken by it finds the slot filled.
          shared->arrived.ring();
        }
      }).detach();
    } catch (const std::system_error&) {
      panic("failed to spawn thread");
    }
  }
}

Ahead::~Ahead() {
  // Set before the ring, so a woken worker sees it and returns.
  shared_->closed.store(true, std::memory_order_release);
  shared_->work.ring_all();
}

void Ahead::announce(bool soft, std::uint8_t note, std::uint8_t velocity, std::uint64_t started) {
  std::uint64_t sequence = started;
  // The next number is the larger of `started` and the last queued plus one: with 10 started and
  // 12 queued last it is 13, with an empty queue 10. A left-out announcement uses up no number.
  if (!queue_.empty() && queue_.back().sequence + 1 > sequence) sequence = queue_.back().sequence + 1;
  const std::uint64_t generation = shared_->generation.load(std::memory_order_acquire);
  if (queue_.full() || !shared_->push(AheadRequest{note, velocity, soft, sequence, generation})) {
    ++left_out_;
    return;
  }
  shared_->work.ring();
  queue_.push_back(Announcement{soft, note, velocity, sequence});
}

void Ahead::forget() {
  // Raised before the drop below, which then finds every earlier result out of date. Sequence
  // numbers may be reused afterwards; the generation tells the two uses apart.
  shared_->generation.fetch_add(1, std::memory_order_acq_rel);
  queue_.clear();
  drop_below(UINT64_MAX);
}

// Reads and clears in one step, so time added by a worker meanwhile is counted in the next call.
std::uint64_t Ahead::take_build_ns() noexcept { return shared_->build_ns.exchange(0, std::memory_order_relaxed); }

std::size_t Ahead::kept_count() const noexcept {
  const std::uint64_t gen = shared_->generation.load(std::memory_order_acquire);
  std::size_t n = 0;
  for (Shared::Slot& s : shared_->slots) {
    if (!Shared::hold_ready(s)) continue;
    if (s.note != nullptr && s.generation == gen) ++n;
    s.state.store(kReady, std::memory_order_release);
  }
  return n;
}

void Ahead::drop_below(std::uint64_t sequence) noexcept {
  const std::uint64_t gen = shared_->generation.load(std::memory_order_acquire);
  for (Shared::Slot& s : shared_->slots) {
    // The first look passes over a slot a worker is busy with rather than waiting for it; a stale
    // note left there goes at a later call.
    if (s.state.load(std::memory_order_relaxed) != kReady || !Shared::hold_ready(s)) continue;
    if (s.note != nullptr && (s.sequence < sequence || s.generation != gen)) {
      Remains r;
      r.note.reset(s.note);
      s.note = nullptr;
      // The slot is given back before the note is handed on, so a worker wanting it need not wait
      // for that.
      s.state.store(kEmpty, std::memory_order_release);
      if (!let_go(r)) ++freed_here_;  // freed here as `r` goes
    } else {
      s.state.store(s.note != nullptr ? kReady : kEmpty, std::memory_order_release);
    }
  }
}

bool Ahead::let_go(Remains& r) noexcept {
  if (!shared_->remains.push(r)) return false;
  // The workers look at least every 100 ms; a ring half full wakes one.
  if (shared_->remains.waiting() > RemainsRing::kSlots / 2) shared_->work.ring();
  return true;
}

std::unique_ptr<ReadyNote> Ahead::take(const Announcement& want, std::chrono::nanoseconds wait) {
  const std::uint64_t s = want.sequence;
  while (!queue_.empty() && queue_.front().sequence < s) queue_.pop_front();
  std::unique_ptr<ReadyNote> found;
  const std::uint64_t gen = shared_->generation.load(std::memory_order_acquire);
  const auto take_kept = [&] {
    Shared::Slot& slot = shared_->slots[s % kMostQueued];
    if (!Shared::hold_ready(slot)) return false;
    // The slot may hold a note of another sequence or generation, which is put back untouched.
    if (slot.note == nullptr || slot.sequence != s || slot.generation != gen) {
      slot.state.store(slot.note != nullptr ? kReady : kEmpty, std::memory_order_release);
      return false;
    }
    found.reset(slot.note);
    slot.note = nullptr;
    slot.state.store(kEmpty, std::memory_order_release);
    return true;
  };
  // The whole announcement must match: the same sequence with another velocity yields nothing, and
  // the entry stays queued until a later sequence is taken.
  if (!queue_.empty() && queue_.front() == want) {
    queue_.pop_front();
    // Fixed once, because any finished note rings `arrived` and the loop may wake several times. A
    // zero wait still tries the slot once.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      const std::uint32_t seen = shared_->arrived.seen();
      if (take_kept()) break;
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      shared_->arrived.wait_past(seen, deadline - now);
    }
  }
  drop_below(s);
  return found;
}

}  // namespace orvane_core::piano::engine
