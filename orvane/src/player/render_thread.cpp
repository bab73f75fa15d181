/*
 * Runs the loop that feeds the sample ring: take in commands and events, check the lead and the
 * ring's room, then either wait or render a block, interleave it and publish it. An exception ends
 * the loop and is noted in the stats, and the renderer is dropped either way.
 */
#include "player/render_thread.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "base/thread_name.hpp"
#include "platform/priority.hpp"

namespace orvane::player {

std::uint64_t render_lead(std::uint64_t delay, bool small) noexcept {
  const std::uint64_t margin = small ? 128 : 512;
  // In small mode a delay of 960 gives a lead of 832, and a delay of 100 gives 0.
  return delay > margin ? delay - margin : 0;
}

bool lead_allows(std::uint64_t rendered, std::uint64_t played, std::uint64_t lead, std::uint64_t l) noexcept {
  // The max with l lets the first block through even when the lead is 0 and nothing has been
  // played.
  return rendered + l <= std::max(l, played + lead);
}

void render_thread(RenderThreadState state) {
  try {
    orvane_core::name_this_thread("orvane render");
    if (!platform::join_pro_audio()) (void)platform::raise_time_critical();
    Renderer& renderer = *state.renderer;
    const std::size_t l = renderer.small() ? 128 : orvane_core::kBlock;
    const std::uint64_t lead = render_lead(state.delay, renderer.small());

    while (!state.stop->load(std::memory_order_relaxed)) {
      // The wake word is read before the ring is looked at, so a read that
      // lands in between ends the wait at once.
      const std::uint32_t seen = state.wake->seen();
      renderer.take();
      const std::uint64_t played = state.clock->played.load(std::memory_order_relaxed);
      if (!lead_allows(renderer.rendered(), played, lead, l) || state.ring.free() < 2 * l) {
        // done() sets this flag only from 2048 frames on, which a short lead may hold back.
        if (state.stats->cycles.load(std::memory_order_relaxed) >= 5)
          state.stats->started.store(true, std::memory_order_relaxed);
        state.wake->wait_past(seen, std::chrono::milliseconds(2));
        continue;
      }
      renderer.render(l);
      const auto left = renderer.out_left(), right = renderer.out_right();
      std::size_t i = 0;
      // The claim can come in more than one run, so `i` counts frames on across them while `j`
      // restarts.
      for (const auto run : state.ring.claim(2 * l)) {
        for (std::size_t j = 0; j + 1 < run.size(); j += 2, ++i) {
          run[j] = left[i];
          run[j + 1] = right[i];
        }
      }
      state.ring.publish(2 * l);
      renderer.done(l);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the render thread stopped: %s\n", e.what());
    state.stats->render_stopped_by(e.what());
  } catch (...) {
    std::fprintf(stderr, "the render thread stopped: an unknown error\n");
    state.stats->render_stopped_by("an unknown error");
  }
  // The renderer and its engines go here, on this thread.
  state.renderer.reset();
}

}  // namespace orvane::player
