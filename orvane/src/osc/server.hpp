#pragma once
// The OSC server through which the composing program `Melvarre` plays the
// live program and asks things of it, over UDP on 127.0.0.1. `listen` binds,
// starts the listener and the limiting report thread, and returns the
// `OscIn`, which the live application keeps while OSC is on and takes asks
// from once per frame; dropping it stops the server.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "osc/asks.hpp"
#include "osc/live_out.hpp"
#include "player/clock.hpp"
#include "player/commands.hpp"
#include "player/midi_out.hpp"
#include "player/mpsc.hpp"
#include "player/stats.hpp"
#include "player/velocity.hpp"

namespace orvane::player {
class Player;
}

namespace orvane::osc {

// The default port of `--osc-in`.
inline constexpr std::uint16_t kDefaultPort = 9333;

// What the server takes from the player.
struct PlayerSide {
  player::MpscSender<orvane_core::TimedEvent> events;
  player::MpscSender<player::Cmd> commands;
  std::shared_ptr<player::Clock> clock;
  std::uint64_t delay = 0;  // the render-ahead delay in frames
  std::shared_ptr<player::VelocityMap> velocity;
  std::shared_ptr<player::Stats> stats;
};

class OscIn {
 public:
  OscIn(OscIn&&) noexcept;
  OscIn& operator=(OscIn&&) noexcept;
  // Stops the server: notes go back to the player, the listener and the
  // limiting report thread end and are joined; asks still waiting are lost.
  ~OscIn();

  std::uint16_t port() const noexcept;     // the port actually bound
  std::uint64_t handled() const noexcept;  // messages acted on
  std::uint64_t ignored() const noexcept;  // unknown addresses, unusable arguments
  const std::shared_ptr<LiveOut>& out() const noexcept;

  // OSC notes to `sink` (a MIDI output port) instead of the player; back to
  // the player when it is empty. Called on the main thread.
  void route(std::unique_ptr<player::Sink> sink);

  // The next waiting ask of each kind, without blocking.
  std::optional<VideoAsk> take_video();
  std::optional<RenderAsk> take_render();
  std::optional<PresetAsk> take_preset();
  std::optional<ChannelsAsk> take_channels();
  std::optional<SpaceAsk> take_space();

  // For a program that takes no asks: every ask is answered at once with
  // its kind's error reply (docs/osc.md) and counted as ignored, and the
  // receiving ends are let go.
  void refuse_asks();

  struct Running;
  explicit OscIn(std::unique_ptr<Running> running) noexcept;

 private:
  void stop() noexcept;
  std::unique_ptr<Running> running_;
};

// Binds 127.0.0.1:port (0: a port the system picks) and starts the server on
// the player's channels and clock; `name` is the product name its replies
// carry. A busy port gives "port N is in use by another program".
std::expected<OscIn, std::string> listen(std::uint16_t port, PlayerSide player, std::string name = "Cantiva");

// The console program's form: on a running player.
std::expected<OscIn, std::string> listen(const player::Player& player, std::uint16_t port, std::string name);

}  // namespace orvane::osc
