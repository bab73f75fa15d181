// Slot builds: a worker per build owns its copy of the sound and sends the
// engine (or the build's error) back over its own channel; the tick picks
// finished builds up without waiting and hands each engine to the render
// thread, which puts it in the slot's place while the other slots sound on.
#include <algorithm>
#include <cmath>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/panic.hpp"
#include "base/thread_name.hpp"
#include "live/app.hpp"
#include "mix/layers.hpp"

namespace orvane::live {

namespace {

using orvane_core::Params;

orvane_core::mix::Routing mix_routing(const Routing& r) {
  return orvane_core::mix::Routing{r.level_db, r.delay_ms, r.channels, r.octave};
}

float trim_for(double gain, double engine_gain) {
  return static_cast<float>(std::pow(10.0, (gain - engine_gain) / 20.0));
}

}  // namespace

std::string update_failed(std::string_view error) {
  while (!error.empty() && error.back() == '.') error.remove_suffix(1);
  return fmt::format("The sound could not be updated: {}.", error);
}

Worker start_worker(std::string name, std::move_only_function<void()> job) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  Worker worker;
  worker.done = done;
  try {
    worker.thread = std::jthread([name = std::move(name), job = std::move(job), done]() mutable {
      orvane_core::name_this_thread(name);
      job();
      done->store(true, std::memory_order_release);
    });
  } catch (const std::system_error& e) {
    orvane_core::panic(fmt::format("cannot start the thread {}: {}", name, e.what()));
  }
  return worker;
}

void App::keep_worker(Worker worker) {
  std::erase_if(workers, [](Worker& w) {
    if (!w.done || !w.done->load(std::memory_order_acquire)) return false;
    // The thread has done its last work; joining it waits for no more.
    if (w.thread.joinable()) w.thread.join();
    return true;
  });
  workers.push_back(std::move(worker));
}

void App::start_build_slot(std::size_t slot) {
  if (std::any_of(builds.begin(), builds.end(), [&](const PendingBuild& b) { return b.slot == slot; })) {
    build_again[slot] = true;
    return;
  }
  Params sound = slot == 4 && compare ? compare->theirs : sound_of(slot == 4 ? edited : slot);
  const double rate = player.rate();
  build_gain[slot] = sound.get("gain");
  auto [sender, receiver] = orvane_core::make_channel<BuildResult>();
  keep_worker(
      start_worker(slot == 4 ? std::string("orvane compare") : fmt::format("orvane build {}", slot_letter(slot)),
                   [sound = std::move(sound), options = build_options, rate, sender = std::move(sender)] {
                     // Gone unheard when the App no longer listens:
                     // the engine is dropped here.
                     (void)sender.send(options.build(sound, rate));
                   }));
  builds.push_back(PendingBuild{std::move(receiver), slot, platform.clock->now()});
  ++builds_started;
}

void App::tick_builds() {
  // A box whose install closure is gone is ours alone: the room it holds,
  // if any, is freed here.
  std::erase_if(spare_rooms, [](const std::shared_ptr<SpareRoom>& box) {
    if (box.use_count() != 1) return false;
    // Pairs with the install's store, after which it wrote nothing here.
    (void)box->given.load(std::memory_order_acquire);
    return true;
  });
  if (builds.empty()) {
    keep_status = false;  // kept only while builds are pending
    return;
  }
  std::vector<std::pair<std::size_t, BuildResult>> landed;
  std::erase_if(builds, [&](PendingBuild& b) {
    // Read before the poll: a worker that sends and ends between the two
    // is then found by the poll.
    const bool ended = b.result.disconnected();
    if (auto result = b.result.try_recv()) {
      landed.emplace_back(b.slot, std::move(*result));
      return true;
    }
    // A worker that ended without sending leaves no trace.
    return ended;
  });

  const auto again = [&](std::size_t s) {
    if (!std::exchange(build_again[s], false)) return;
    if ((s == 4 && compare) || (s < kSlots && on[s])) start_build_slot(s);
  };
  for (auto& [s, result] : landed) {
    if (!result) {
      status = update_failed(result.error());
      again(s);
      continue;
    }
    if (s == 4 && !compare) {
      build_again[4] = false;
      continue;
    }
    if (s < kSlots && !on[s]) {
      again(s);
      continue;
    }
    Routing r;
    bool muted_now;
    double gain;
    if (s == 4) {
      r = routing[edited];
      muted_now = !compare->hearing_theirs;
      gain = compare->theirs.get("gain");
    } else {
      r = routing[s];
      bool soloing = false;
      for (std::size_t i = 0; i < kSlots; ++i) soloing = soloing || (on[i] && solo[i]);
      if (compare && compare->hearing_theirs)
        muted_now = true;
      else if (soloing)
        muted_now = muted[s] || !solo[s];
      else
        muted_now = muted[s];
      gain = sound_of(s).get("gain");
    }
    engine_gain[s] = build_gain[s];
    const float trim = trim_for(gain, engine_gain[s]);
    orvane_core::EngineBox engine = std::move(*result);
    // Its threads start here, at the main thread's priority, so that the
    // render thread only moves it in.
    engine->start_threads();
    // Its room is boxed here too; one the mix already has comes back to be
    // freed here.
    auto taken = engine->take_room();
    auto spare = spare_rooms.emplace_back(std::make_shared<SpareRoom>());
    player.layers([s, engine = std::move(engine), taken = std::move(taken), routed = mix_routing(r), trim, muted_now,
                   spare = std::move(spare)](orvane_core::mix::LayerMix& mix) mutable {
      mix.set_taken(s, std::move(engine), std::move(taken), routed, trim, &spare->room);
      if (mix.has_layer(s)) mix.silence(s, muted_now);
      spare->given.store(true, std::memory_order_release);
    });
    sync_layers();
    if (!keep_status) status.clear();
    again(s);
  }
  if (builds.empty()) keep_status = false;
}

}  // namespace orvane::live
