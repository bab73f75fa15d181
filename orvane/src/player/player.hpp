#pragma once
// The live player: the sound path of the windowed program, the plug-in and
// the console's live commands. Player::start takes the engine, a render-ahead
// delay and an output mode; it picks the rate, sizes the sample ring, starts
// the output side and the render thread, and returns the handle everything
// else talks to the player through: the command and timed-event channels in,
// the capture records out, and the shared records (Stats, Clock, Keys, the
// key take, the velocity map).
//
// Live sources stamp events with clock().now() + delay(): the output's
// position plus the render-ahead delay, so an event sounds a delay after it
// was played, in time with its neighbours.
//
// Dropping the player sets the stop flag, joins the render thread (the
// engines go with it), then stops and joins the output side.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "player/clock.hpp"
#include "player/commands.hpp"
#include "player/host_render.hpp"
#include "player/keys.hpp"
#include "player/keytake.hpp"
#include "player/mpsc.hpp"
#include "player/output.hpp"
#include "player/renderer.hpp"
#include "player/stats.hpp"
#include "player/velocity.hpp"

namespace orvane::player {

// Delays longer than this are refused: they would size the ring past memory.
inline constexpr double kLongestDelay = 10.0;

// The delay floor and block size for a mode, when the engine can render in
// pieces and what is asked: 15 ms exclusive, 20 ms shared and silent, in
// 128-frame blocks, when the engine renders in pieces and under 60 ms is
// asked; else 45 ms in 1024-frame blocks. Not for host mode.
struct Floor {
  double seconds = 0.045;
  bool small = false;
};
Floor delay_floor(OutputMode mode, double asked, bool pieces) noexcept;
// The delay in effect once the device runs: its buffer plus what the floor
// leaves beyond 10 ms of it, kept to asked..asked + 8192 frames; `asked`
// itself while the device asks for 10 ms or less a cycle.
std::uint64_t raised_delay(std::uint64_t device_frames, std::uint64_t asked, double floor_seconds,
                           double rate) noexcept;

class Player {
 public:
  // `host_rate` is the sample rate in host mode and unused otherwise.
  static std::expected<Player, std::string> start(EngineBox engine, double delay, OutputMode mode,
                                                  std::uint32_t host_rate);
  // The same on the given devices (for the device modes).
  static std::expected<Player, std::string> start(EngineBox engine, double delay, OutputMode mode,
                                                  std::uint32_t host_rate, Devices& devices);

  Player(Player&&) noexcept;
  Player& operator=(Player&&) noexcept;
  ~Player();

  // All sound off; a render thread that is gone is ignored.
  void panic() const;
  // Lets the output device go (so that another player can take it, as an
  // exclusive one must) and leaves the render thread running unheard.
  void close_output() noexcept;
  // Runs the closure on the current engine's mix on the render thread (not
  // at all when the current engine is no mix).
  void layers(std::move_only_function<void(orvane_core::mix::LayerMix&)> run) const;

  const MpscSender<Cmd>& commands() const noexcept;
  const MpscSender<TimedEvent>& events() const noexcept;
  MpscReceiver<Rec>& records() noexcept;

  std::uint64_t delay() const noexcept;  // frames in effect
  double rate() const noexcept;
  const std::shared_ptr<Clock>& clock() const noexcept;
  const std::shared_ptr<Stats>& stats() const noexcept;
  const std::shared_ptr<Keys>& keys() const noexcept;
  const std::shared_ptr<VelocityMap>& velocity() const noexcept;
  // The key take every keyboard source records into; not recording at start.
  const std::shared_ptr<KeyTake>& take() const noexcept;
  // The output's description: the device's, "silent output" or "the host".
  const std::string& name() const noexcept;
  // (device frames per cycle at start, the delay before the raise), when the
  // delay was raised to cover the device's buffer.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> raised() const noexcept;
  bool small() const noexcept;  // 128-frame blocks, else 1024
  bool has_render_thread() const noexcept;
  // The host side, once (host mode only; none after the first take).
  std::optional<HostRender> take_host();
  // Swaps the sound: the engine is wrapped for pieces when it must be and
  // its threads are started here; the old engine rings out, and the reaper
  // destroys it once it is done.
  void set_engine(EngineBox engine) const;
  // Engines the reaper has destroyed so far (0 in host mode: the host side
  // carries the reaper).
  std::uint64_t reaped() const noexcept;

  struct Running;

 private:
  explicit Player(std::unique_ptr<Running> running);
  std::unique_ptr<Running> running_;
};

// The hook the engine library's sound threads call as they start: raises the
// calling thread to the highest normal priority (failure ignored).
void raise_sound_thread();

}  // namespace orvane::player
