/*
 * Moves the cost of freeing engines and finished commands onto a polling thread. Retire pushes raw
 * engine pointers and used commands into two rings, and reap() deletes the first and overwrites
 * the second. The sending ends leave the Reaper once, through retire().
 */
#include "player/reaper.hpp"

#include <chrono>
#include <utility>

#include "base/thread_name.hpp"

namespace orvane::player {

void Retire::operator()(orvane_core::EngineBox engine) noexcept {
  if (!engine) return;
  // The box lets go only after the push has succeeded; on a full ring it still owns the engine,
  // which then dies with the parameter.
  if (open_ && ring_.push(engine.get())) {
    (void)engine.release();
    return;
  }
  ++here_;
}

void Retire::spent(Cmd& cmd) noexcept {
  if (!open_ || spent_.push_moved(cmd)) return;
  if (std::holds_alternative<OnLayers>(cmd)) ++here_;
}

Reaper::Reaper() {
  auto [producer, consumer] = make_ring<orvane_core::Engine*>(kWaiting);
  producer_ = std::move(producer);
  consumer_ = std::move(consumer);
  auto [spent_producer, spent_consumer] = make_ring<Cmd>(kSpent);
  spent_producer_ = std::move(spent_producer);
  spent_consumer_ = std::move(spent_consumer);
  thread_ = std::jthread([this] {
    orvane_core::name_this_thread("orvane reaper");
    while (!stop_.load(std::memory_order_acquire)) {
      reap();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
}

Reaper::~Reaper() {
  stop_.store(true, std::memory_order_release);
  if (thread_.joinable()) thread_.join();
  // With the thread joined this is the only consumer left, so both rings can be drained here.
  reap();
}

Retire Reaper::retire() {
  if (handed_) return {};
  handed_ = true;
  return Retire(std::move(producer_), std::move(spent_producer_));
}

void Reaper::reap() {
  orvane_core::Engine* e = nullptr;
  while (consumer_.pop(e)) {
    delete e;
    reaped_.fetch_add(1, std::memory_order_relaxed);
  }
  Cmd cmd;
  while (spent_consumer_.pop_moved(cmd)) {
    cmd = AllSoundOff{};  // what it held is freed here
    dropped_.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace orvane::player
