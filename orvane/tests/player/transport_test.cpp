// Which file events an offline render gives to every layer.
#include <gtest/gtest.h>

#include <cmath>

#include "mix/layers.hpp"
#include "player/transport.hpp"
#include "test_engines.hpp"

namespace {

using orvane_core::EventKind;
using orvane_core::midi::Event;
using orvane_core::mix::LayerMix;
using orvane_core::mix::Routing;

TEST(RouteFileEvents, AFileNoLayerHearsGoesToEveryLayer) {
  struct Case {
    const char* name;
    std::vector<std::uint16_t> masks;  // one layer each
    bool flagged;
  };
  const Case cases[] = {
      {"layers on channels 1 to 4, the file on 10", {0x0003, 0x000C}, true},
      {"one layer listens to channel 10", {0x000F, 0x0200}, false},
  };
  // Channel 10 is index 9; a level on channel 1 is no use of that channel.
  const std::vector<Event> file{{0.0, 9, EventKind::note_on(36, 100)},
                                {0.1, 0, EventKind::channel_level(-6.0f)},
                                {0.5, 9, EventKind::note_off(36)}};
  for (const auto& c : cases) {
    LayerMix mix(48000);
    for (std::size_t i = 0; i < c.masks.size(); ++i)
      mix.set(i, std::make_unique<orvane::test::Probe>(std::make_shared<orvane::test::ProbeLog>()),
              Routing{0, 0, c.masks[i], 0});
    auto events = file;
    orvane::player::route_file_events(events, mix);
    for (std::size_t i = 0; i < events.size(); ++i)
      EXPECT_EQ(events[i].channel, c.flagged ? (file[i].channel | 0x80) : file[i].channel) << c.name << " " << i;
  }
  // An engine without layers is left as it is.
  orvane::test::Probe plain(std::make_shared<orvane::test::ProbeLog>());
  auto events = file;
  orvane::player::route_file_events(events, plain);
  EXPECT_EQ(events, file);
}

}  // namespace

namespace {

TEST(StoppedTransport, StandsAtZeroFinishedWithNoThreadWhateverIsAsked) {
  auto clock = std::make_shared<orvane::player::Clock>(48000.0, true);
  clock->advance(96000);
  for (const double length : {0.0, 12.5, -1.0, std::nan("")}) {
    const auto t = orvane::player::Transport::stopped_at_zero(clock, length);
    EXPECT_EQ(t.length(), length == 12.5 ? 12.5 : 0.0);
    EXPECT_EQ(t.position(), 0.0);
    EXPECT_TRUE(t.stopped());
    EXPECT_TRUE(t.finished());
    EXPECT_TRUE(t.to_engine());
    EXPECT_FALSE(t.audible());
    EXPECT_EQ(t.origin(), 96000);
    // A seek asked of it, and a stop, leave it where it stands.
    t.seek(5.0);
    t.stop();
    EXPECT_EQ(t.position(), 0.0);
    EXPECT_FALSE(t.audible());
  }
}

}  // namespace
