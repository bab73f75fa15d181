// The sound's own dynamic range: how far velocity 1 lies below velocity 127,
// measured on a worker of its own whenever the edited sound has settled and
// the kept measurement no longer belongs to it.
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "live/app.hpp"
#include "mix/dynamics.hpp"

namespace orvane::live {

using orvane_core::Params;

std::optional<double> App::own_range() const {
  // Exact equality of values, curves and lyrics: a NaN never matches.
  if (!kept_range || !(kept_range->first == params)) return std::nullopt;
  return kept_range->second;
}

std::string App::dynamics_said() const {
  const auto own = own_range();
  if (dynamics > 0.0) {
    if (own) return fmt::format("{:.0f} dB (the piano's own {:.0f})", dynamics, *own);
    return fmt::format("{:.0f} dB", dynamics);
  }
  if (own) return fmt::format("the piano's own, {:.0f} dB", *own);
  return "the piano's own";
}

void App::watch_own_range() {
  auto [sender, receiver] = orvane_core::make_channel<std::pair<Params, double>>();
  range_watch = std::move(receiver);
  keep_worker(start_worker("orvane range", [sound = params, rate = player.rate(), quality = build_options.quality,
                                            seed = build_options.seed, sender = std::move(sender)]() mutable {
    const auto table = orvane_core::mix::dynamics::levels(sound, rate, quality, seed);
    const double range = -(*table)[1];
    // A dropped receiving end drops the answer.
    (void)sender.send(std::pair{std::move(sound), range});
  }));
}

void App::tick_own_range() {
  if (range_watch) {
    // Asked before the receive, so an answer sent just before the watcher
    // ended is still taken.
    const bool ended = range_watch->disconnected();
    if (auto answer = range_watch->try_recv()) {
      kept_range = std::move(*answer);
      range_watch.reset();
    } else if (ended) {
      // The watcher ended without an answer; another may start.
      range_watch.reset();
    } else {
      return;
    }
  }
  if (builds.empty() && !rebuild_at && !own_range()) watch_own_range();
}

}  // namespace orvane::live
