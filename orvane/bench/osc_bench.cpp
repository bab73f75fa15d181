// The OSC listener's work per datagram: a bundle of 64 note messages (note
// on and note off in turn, with velocities as floats and channels), decoded
// and acted on, each stamped and queued for the render thread. Target: well
// under 1 us per message, and no allocation once the listener's message list
// and its strings have grown (the `allocs` counter, per datagram). The queue
// is drained outside the timing so it stays small.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "alloc_count.hpp"
#include "osc/listener.hpp"
#include "osc/wire.hpp"

namespace {

namespace osc = orvane::osc;
namespace player = orvane::player;

std::vector<std::uint8_t> note_bundle() {
  std::vector<std::uint8_t> bytes{'#', 'b', 'u', 'n', 'd', 'l', 'e', 0, 0, 0, 0, 0, 0, 0, 0, 1};
  for (int n = 0; n < 64; ++n) {
    const bool on = n % 2 == 0;
    const auto note = static_cast<std::int32_t>(40 + n / 2);
    const std::vector<osc::Arg> args =
        on ? std::vector<osc::Arg>{osc::Arg::of_int(note), osc::Arg::of_float(90.4f), osc::Arg::of_int(1 + n % 4)}
           : std::vector<osc::Arg>{osc::Arg::of_int(note), osc::Arg::of_int(1 + n % 4)};
    const auto m = osc::encode(on ? "/ov/note_on" : "/ov/note_off", args);
    for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<std::uint8_t>(m.size() >> s));
    bytes.insert(bytes.end(), m.begin(), m.end());
  }
  return bytes;
}

void BM_OscNoteDatagram(benchmark::State& state) {
  auto [events_tx, events_rx] = player::make_mpsc<orvane_core::TimedEvent>();
  auto [commands_tx, commands_rx] = player::make_mpsc<player::Cmd>();
  auto server = osc::UdpSocket::bind_loopback(0);
  if (!server) {
    state.SkipWithError("no socket");
    return;
  }
  osc::Listener listener(osc::ListenerState{std::move(events_tx),
                                            std::move(commands_tx),
                                            {},
                                            std::make_shared<osc::ServerShared>(),
                                            std::move(*server),
                                            std::make_shared<player::Clock>(48000.0, false),
                                            960,
                                            std::make_shared<osc::LiveOut>(),
                                            std::make_shared<player::VelocityMap>(),
                                            "Cantiva"});
  const auto datagram = note_bundle();
  // A socket of this user's that stays open: the listener takes notes only
  // from such a sender, and looks it up once a datagram.
  auto sender = osc::UdpSocket::bind_loopback(0);
  if (!sender || !sender->local_port()) {
    state.SkipWithError("no sender socket");
    return;
  }
  const osc::Address from{0x7F000001, *sender->local_port()};
  const auto drain = [&] {
    while (events_rx.try_recv()) {
    }
  };
  for (int warm = 0; warm < 64; ++warm) {
    listener.datagram(datagram, from);
    drain();
  }
  g_allocations.store(0);
  std::int64_t datagrams = 0;
  for (auto _ : state) {
    g_counting.store(true);
    listener.datagram(datagram, from);
    g_counting.store(false);
    ++datagrams;
    if (datagrams % 16 == 0) {
      state.PauseTiming();
      drain();
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(datagrams * 64);
  state.counters["allocs"] =
      benchmark::Counter(static_cast<double>(g_allocations.load()) / static_cast<double>(datagrams));
  if (!kCounting) state.counters["allocs"] = -1;
}
BENCHMARK(BM_OscNoteDatagram);

}  // namespace
