#include "piano/engine/ahead.hpp"

#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/panic.hpp"
#include "base/thread_name.hpp"
#include "frame/engine.hpp"

namespace orvane_core::piano::engine {

Ahead::Ahead(std::shared_ptr<const NotePreparer> preparer, std::uint64_t seed) : shared_(std::make_shared<Shared>()) {
  auto [request_tx, request_rx] = make_channel<AheadRequest>();
  auto [reply_tx, reply_rx] = make_channel<AheadReply>();
  auto requests = std::make_shared<Requests>();
  requests->receiver = std::move(request_rx);
  for (std::size_t w = 0; w < kWorkers; ++w) {
    try {
      std::thread([requests, reply = reply_tx, preparer, seed, shared = shared_, w] {
        sound_thread_started();
        name_this_thread("orvane ahead " + std::to_string(w));
        for (;;) {
          std::optional<AheadRequest> r;
          {
            std::lock_guard lock(requests->mutex);
            r = requests->receiver.recv();
          }
          if (!r) return;  // the engine is gone
          if (r->generation != shared->generation.load(std::memory_order_acquire)) continue;
          const bool timed = measuring();
          const auto t0 = std::chrono::steady_clock::now();
          const std::uint64_t note_seed = note_seed_of(seed, r->sequence);
          auto note = std::make_unique<ReadyNote>();
          note->spec = preparer->model->note(r->note, r->velocity, r->soft, preparer->options, note_seed);
          note->prepared = preparer->prepare(note->spec, r->note, r->velocity, r->soft, note_seed);
          AheadReply out{r->sequence, r->generation, std::move(note)};
          if (timed) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
            shared->build_ns.fetch_add(static_cast<std::uint64_t>(ns.count()), std::memory_order_relaxed);
          }
          if (!reply.send(std::move(out))) return;
        }
      }).detach();
    } catch (const std::system_error&) {
      panic("failed to spawn thread");
    }
  }
  requests_ = std::move(request_tx);
  replies_ = std::move(reply_rx);
}

void Ahead::announce(bool soft, std::uint8_t note, std::uint8_t velocity, std::uint64_t started) {
  std::uint64_t sequence = started;
  if (!queue_.empty() && queue_.back().sequence + 1 > sequence) sequence = queue_.back().sequence + 1;
  if (queue_.size() >= kMostQueued) return;
  const std::uint64_t generation = shared_->generation.load(std::memory_order_acquire);
  if (!requests_.send(AheadRequest{note, velocity, soft, sequence, generation})) return;
  queue_.push_back(Announcement{soft, note, velocity, sequence});
}

void Ahead::forget() {
  shared_->generation.fetch_add(1, std::memory_order_acq_rel);
  queue_.clear();
  kept_.clear();
}

void Ahead::keep(AheadReply reply) {
  if (reply.generation != shared_->generation.load(std::memory_order_acquire)) return;
  kept_.insert_or_assign(reply.sequence, std::move(reply.note));
  // Results nobody takes (another velocity, the soft pedal moved) must not
  // pile up: the oldest go first.
  while (kept_.size() > kMostQueued) kept_.erase(kept_.begin());
}

void Ahead::drain() {
  while (std::optional<AheadReply> r = replies_.try_recv()) keep(std::move(*r));
}

std::optional<ReadyNote> Ahead::take(const Announcement& want, std::chrono::nanoseconds wait) {
  const std::uint64_t s = want.sequence;
  while (!queue_.empty() && queue_.front().sequence < s) queue_.pop_front();
  std::optional<ReadyNote> found;
  const auto take_kept = [&] {
    const auto it = kept_.find(s);
    if (it == kept_.end()) return false;
    found = std::move(*it->second);
    kept_.erase(it);
    return true;
  };
  if (!queue_.empty() && queue_.front() == want) {
    queue_.pop_front();
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      drain();
      if (take_kept()) break;
      const auto now = std::chrono::steady_clock::now();
      std::optional<AheadReply> r;
      if (now < deadline) r = replies_.recv_for(deadline - now);
      if (!r) {
        drain();
        take_kept();
        break;
      }
      keep(std::move(*r));
    }
  } else {
    // Unmatched: the replies waiting are still taken, so that what was built
    // for nothing is dropped below.
    drain();
  }
  kept_.erase(kept_.begin(), kept_.lower_bound(s));
  return found;
}

}  // namespace orvane_core::piano::engine
