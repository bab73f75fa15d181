// The keyboard's input callback per message, as a JACK process cycle runs
// it: a note-on (reshaped through the velocity map), a note-off and a sustain
// change, each stamped and queued for the render thread (no take recording).
// Target: under 1 us per message. The queue is drained outside the timing so
// it stays small.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "player/midi_in.hpp"

namespace {

namespace player = orvane::player;

void BM_MidiInputCallback(benchmark::State& state) {
  auto [tx, rx] = player::make_mpsc<orvane_core::TimedEvent>();
  const player::MidiInput input{tx,
                                std::make_shared<player::VelocityMap>(),
                                std::make_shared<player::ThruPort>(),
                                std::make_shared<player::Clock>(48000.0, false),
                                256,
                                std::make_shared<player::KeyTake>()};
  const std::array<std::array<std::uint8_t, 3>, 3> messages{{{0x90, 60, 100}, {0x80, 60, 0}, {0xB0, 64, 127}}};
  std::size_t i = 0;
  for (auto _ : state) {
    input(messages[i % messages.size()]);
    if (++i % 1024 == 0) {
      state.PauseTiming();
      while (rx.try_recv()) {
      }
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(i));
}
BENCHMARK(BM_MidiInputCallback);

}  // namespace
