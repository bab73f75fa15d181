/*
 * Sets up the OSC server and takes it down again. listen() binds the socket, makes one channel for
 * each kind of ask and starts two threads: the listener, which gets the socket and the sending
 * ends, and the limiting report, which gets a duplicate of the socket. The receiving ends stay in
 * Running, where the owner polls them through the take functions. Flags and counters are shared
 * through ServerShared. Ending keeps a fixed order in stop(): routing off, stop signal, joins, and
 * only then is Running freed.
 */
#include "osc/server.hpp"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/panic.hpp"
#include "osc/limiting.hpp"
#include "osc/listener.hpp"
#include "osc/route.hpp"
#include "player/player.hpp"

namespace orvane::osc {

namespace {

// Pairs a receiver with a lock, so that taking an ask and letting the receiver go cannot overlap.
template <class T>
struct Guarded {
  std::mutex mutex;
  player::MpscReceiver<T> receiver;

  std::optional<T> take() {
    const std::lock_guard lock(mutex);
    return receiver.try_recv();
  }

  void let_go() {
    const std::lock_guard lock(mutex);
    receiver = {};
  }
};

}  // namespace

// Destroying a jthread joins it, and these threads wait for the signal that begin_stop gives, so
// OscIn goes through stop() before it frees a running server.
struct OscIn::Running {
  std::shared_ptr<ServerShared> shared;
  std::shared_ptr<LiveOut> out;
  std::jthread listener;
  Guarded<VideoAsk> video;
  Guarded<RenderAsk> render;
  Guarded<PresetAsk> preset;
  Guarded<ChannelsAsk> channels;
  Guarded<SpaceAsk> space;
  std::jthread limiting;
  std::uint16_t port = 0;
};

OscIn::OscIn(std::unique_ptr<Running> running) noexcept : running_(std::move(running)) {}
OscIn::OscIn(OscIn&&) noexcept = default;
// The server held so far is stopped and joined before the other is taken over. Without the self
// check, assigning an object to itself would stop its own server.
OscIn& OscIn::operator=(OscIn&& other) noexcept {
  if (this != &other) {
    stop();
    running_ = std::move(other.running_);
  }
  return *this;
}
OscIn::~OscIn() { stop(); }

// Does nothing on a moved-from object, whose `running_` is empty. The signal has to come before
// the joins, which would otherwise wait for threads that were never told to end.
void OscIn::stop() noexcept {
  if (!running_) return;
  Running& r = *running_;
  r.out->off();
  r.shared->begin_stop();
  // The listener also wakes on the signal above, so a socket that cannot
  // be made here (no descriptors left) cannot leave the join waiting.
  send_from_fresh_socket(Address{0x7F000001, r.port}, encode("/ov/stop", std::span<const Arg>{}));
  if (r.listener.joinable()) r.listener.join();
  if (r.limiting.joinable()) r.limiting.join();
  running_.reset();
}

std::uint16_t OscIn::port() const noexcept { return running_->port; }
std::uint64_t OscIn::handled() const noexcept { return running_->shared->handled.load(); }
std::uint64_t OscIn::ignored() const noexcept { return running_->shared->ignored.load(); }
const std::shared_ptr<LiveOut>& OscIn::out() const noexcept { return running_->out; }
void OscIn::route(std::unique_ptr<player::Sink> sink) { osc::route(*running_->out, std::move(sink)); }
std::optional<VideoAsk> OscIn::take_video() { return running_->video.take(); }
std::optional<RenderAsk> OscIn::take_render() { return running_->render.take(); }
std::optional<PresetAsk> OscIn::take_preset() { return running_->preset.take(); }
std::optional<ChannelsAsk> OscIn::take_channels() { return running_->channels.take(); }
std::optional<SpaceAsk> OscIn::take_space() { return running_->space.take(); }

// The flag is cleared before the receivers go, so that the listener turns to refusing rather than
// sending asks to channels nobody reads.
void OscIn::refuse_asks() {
  Running& r = *running_;
  r.shared->serves_asks.store(false);
  r.video.let_go();
  r.render.let_go();
  r.preset.let_go();
  r.channels.let_go();
  r.space.let_go();
}

std::expected<OscIn, std::string> listen(std::uint16_t port, PlayerSide player, std::string name) {
  auto bound = UdpSocket::bind_loopback(port);
  if (!bound) {
    if (bound.error() == EADDRINUSE)
      return std::unexpected("port " + std::to_string(port) + " is in use by another program");
    return std::unexpected("port " + std::to_string(port) + " cannot be opened (" + system_text(bound.error()) + ")");
  }
  UdpSocket socket = std::move(*bound);
  // Receives wait for a datagram (or the stop signal) for as long as it takes.
  const timeval none{};
  if (::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &none, sizeof none) != 0)
    return std::unexpected(system_text(errno));
  // With port 0 the system picks the number, so it is read back from the socket; stop() needs the
  // real one to address its datagram.
  const auto local = socket.local_port();
  if (!local) return std::unexpected(system_text(local.error()));

  auto running = std::make_unique<OscIn::Running>();
  running->port = *local;
  running->shared = std::make_shared<ServerShared>();
  if (running->shared->wake < 0) return std::unexpected(system_text(errno));
  running->out = std::make_shared<LiveOut>();

  // The sending ends go to the listener with its state; the receiving ends stay behind in
  // `running`.
  AskSenders asks;
  std::tie(asks.video, running->video.receiver) = player::make_mpsc<VideoAsk>();
  std::tie(asks.render, running->render.receiver) = player::make_mpsc<RenderAsk>();
  std::tie(asks.preset, running->preset.receiver) = player::make_mpsc<PresetAsk>();
  std::tie(asks.channels, running->channels.receiver) = player::make_mpsc<ChannelsAsk>();
  std::tie(asks.space, running->space.receiver) = player::make_mpsc<SpaceAsk>();

  // Made before the socket is moved into the listener's state, so that each thread has a
  // descriptor of its own.
  auto duplicate = socket.duplicate();
  if (!duplicate) return std::unexpected(system_text(duplicate.error()));
  try {
    // `name` is passed as a copy because the listener's state takes the original further down.
    running->limiting = std::jthread(limiting_report, running->shared, player.stats, std::move(*duplicate), name);
  } catch (const std::system_error& e) {
    return std::unexpected(system_text(e.code().value()));
  }

  ListenerState state{std::move(player.events),
                      std::move(player.commands),
                      std::move(asks),
                      running->shared,
                      std::move(socket),
                      std::move(player.clock),
                      player.delay,
                      running->out,
                      std::move(player.velocity),
                      std::move(name)};
  try {
    // `mutable` lets the thread move the state out of its closure into the Listener, which owns
    // the socket from then on.
    running->listener = std::jthread([state = std::move(state)]() mutable { Listener(std::move(state)).run(); });
  } catch (const std::system_error&) {
    orvane_core::panic("failed to spawn thread");
  }
  return OscIn(std::move(running));
}

std::expected<OscIn, std::string> listen(const player::Player& player, std::uint16_t port, std::string name) {
  auto in = listen(
      port,
      PlayerSide{player.events(), player.commands(), player.clock(), player.delay(), player.velocity(), player.stats()},
      std::move(name));
  // The console program takes no asks (renders, presets, channels, rooms,
  // videos): kept, they would pile up unread for as long as it plays. Each
  // is answered with its error reply instead, and counted as ignored.
  if (in) in->refuse_asks();
  return in;
}

}  // namespace orvane::osc
