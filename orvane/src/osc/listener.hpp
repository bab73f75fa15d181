#pragma once
// The OSC listener: what one received datagram does. Each message's address
// and arguments are read into an `Ask` and acted on at once: notes, pedals,
// bends and channel levels become timed events for the player (or MIDI bytes
// for the live output while OSC notes are routed there), requests for the
// live application become ask records on their channels, ping is answered on
// the spot. The thread around it (its socket, its wake-up, its stop) is the
// server's.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "frame/engine.hpp"
#include "osc/asks.hpp"
#include "osc/live_out.hpp"
#include "osc/udp.hpp"
#include "osc/wire.hpp"
#include "player/clock.hpp"
#include "player/commands.hpp"
#include "player/mpsc.hpp"
#include "player/velocity.hpp"

namespace orvane::osc {

// What the server's threads and its owner share.
struct ServerShared {
  ServerShared();
  ~ServerShared();
  ServerShared(const ServerShared&) = delete;
  ServerShared& operator=(const ServerShared&) = delete;

  std::atomic<std::uint64_t> handled{0};  // messages acted on
  std::atomic<std::uint64_t> ignored{0};  // unknown addresses, unusable arguments
  std::atomic<bool> stop{false};
  // Cleared by a program that takes no asks: the listener then answers each
  // with its kind's error reply and counts it as ignored.
  std::atomic<bool> serves_asks{true};
  // Readable once stopping has begun (never read back, so it stays so): the
  // listener polls it beside its socket and the limiting report thread
  // sleeps on it, so neither depends on a datagram reaching them to end.
  int wake = -1;
  std::mutex report_mutex;  // guards `report_to`, held only to read or write it
  std::optional<Address> report_to;

  // Begins stopping: sets `stop` and makes `wake` readable.
  void begin_stop() noexcept;
};

// One decoded request. Kinds that pass arguments on hold a view of the
// message's own list; the record made from them copies what it keeps.
namespace ask {
struct Midi {
  std::array<std::uint8_t, 3> bytes{};  // status (kind and channel), data 1, data 2
};
struct AllNotesOff {};
struct Ping {};
struct MakeVideo {
  std::span<const Arg> args;
};
struct CancelVideo {};
struct PictureColor {
  std::span<const Arg> args;
};
struct Render {
  std::span<const Arg> args;
};
struct Level {
  std::uint8_t channel = 0;  // 0..15
  float db = 0.0f;           // -60..12
};
struct Preset {
  std::optional<std::string> name;  // absent: list the presets
  std::uint8_t channel = 0;         // 0..16
  bool force = false;
};
struct Channels {
  std::vector<std::int64_t> numbers;
};
struct Space {
  std::string name;
};
struct Limiting {
  bool on = false;
};
struct Ignored {};
}  // namespace ask

using Ask = std::variant<ask::Midi, ask::AllNotesOff, ask::Ping, ask::MakeVideo, ask::CancelVideo, ask::PictureColor,
                         ask::Render, ask::Level, ask::Preset, ask::Channels, ask::Space, ask::Limiting, ask::Ignored>;

// The ask a message makes (exact address bytes, no pattern matching); a
// known address whose arguments fall short is Ignored.
Ask read_ask(const Message& message);

// The ask channels' sending ends.
struct AskSenders {
  player::MpscSender<VideoAsk> video;
  player::MpscSender<RenderAsk> render;
  player::MpscSender<PresetAsk> preset;
  player::MpscSender<ChannelsAsk> channels;
  player::MpscSender<SpaceAsk> space;
};

// Everything the listener holds; every shared item is a counted handle.
struct ListenerState {
  player::MpscSender<orvane_core::TimedEvent> events;
  player::MpscSender<player::Cmd> commands;
  AskSenders asks;
  std::shared_ptr<ServerShared> shared;
  UdpSocket socket;  // the server's; closed when the listener ends
  std::shared_ptr<player::Clock> clock;
  std::uint64_t delay = 0;  // frames, the player's render-ahead delay at `listen`
  std::shared_ptr<LiveOut> out;
  std::shared_ptr<player::VelocityMap> velocity;
  std::string name;  // the product name sent in pong
};

// Bundles dated further ahead than this play at once.
inline constexpr double kLongestAhead = 3600.0;

// Wall-clock time in OSC seconds (since 1900); a system time before 1970
// counts as 1970.
double osc_now() noexcept;

// Seconds from `now` (OSC seconds) until `tag`: within 0..3600 as it is,
// anything else (past, over an hour ahead) 0.
double ahead_of(std::uint64_t tag, double now) noexcept;

class Listener {
 public:
  explicit Listener(ListenerState state);

  // Decodes one datagram from `from` and acts on its messages in order, all
  // timed from one reading of the clock.
  void datagram(std::span<const std::uint8_t> bytes, const Address& from);

  // The thread's life: receive and act until stopping begins. Closes the
  // socket at its end.
  void run();

 private:
  void act(const Message& message, const Address& from, std::uint64_t position);
  void midi(const std::array<std::uint8_t, 3>& bytes, std::uint64_t time, std::chrono::steady_clock::time_point due);
  std::uint8_t reshape(std::uint8_t velocity) noexcept;
  bool from_this_user(const Address& from);

  ListenerState state_;
  std::optional<bool> sender_checked_;  // whether this datagram's sender is this user, once asked
  MessageList messages_;
  std::vector<orvane_core::EventKind> words_;
};

}  // namespace orvane::osc
