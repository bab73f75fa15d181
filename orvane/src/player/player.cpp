#include "player/player.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "base/convert.hpp"
#include "base/numtext.hpp"
#include "base/panic.hpp"
#include "mix/layers.hpp"
#include "platform/priority.hpp"
#include "player/in_blocks.hpp"
#include "player/render_thread.hpp"
#include "player/silent_output.hpp"
#include "player/spsc_ring.hpp"
#include "player/tap.hpp"
#include "player/wake.hpp"

namespace orvane::player {

using orvane_core::saturating_cast;

namespace {

// Samples of the ring beyond twice the delay: room for the device's own
// buffer and a few blocks.
constexpr std::uint64_t kRingSlack = 0x6000;

// Events waiting for the render thread at most: it takes them every block,
// so only a flood (tens of thousands of notes between two blocks) meets it.
constexpr std::size_t kEventsWaiting = std::size_t{1} << 16;

}  // namespace

struct Player::Running {
  ~Running() {
    if (stop) stop->store(true, std::memory_order_relaxed);
    // A render thread waiting for room sees the stop at once, so the output
    // stops within a period of the stop (`play --duration` counts on it).
    if (wake) wake->ring();
    if (render_thread.joinable()) render_thread.join();
    output.reset();
    tap.reset();  // after the output: it writes what the output gave last
    host.reset();
    reaper.reset();  // after every render side: it destroys what they handed over
  }

  std::mutex host_lock;  // the plug-in takes the host side from another thread than it was made on
  std::optional<HostRender> host;
  std::unique_ptr<Reaper> reaper;
  MpscReceiver<Rec> records;
  MpscSender<TimedEvent> events;
  MpscSender<Cmd> commands;
  std::uint64_t delay = 0;
  std::jthread render_thread;
  std::shared_ptr<Wake> wake;  // the render thread's, rung as it is told to stop
  std::unique_ptr<OutputSide> output;
  std::optional<Tap> tap;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<Stats> stats;
  std::shared_ptr<Keys> keys;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<VelocityMap> velocity;
  std::shared_ptr<KeyTake> take;
  std::string name;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> raised;
  bool small = false;
  double rate = 0.0;
};

void raise_sound_thread() { (void)platform::raise_highest(); }

Floor delay_floor(OutputMode mode, double asked, bool pieces) noexcept {
  if (asked < 0.06 && pieces) return {mode == OutputMode::Exclusive ? 0.015 : 0.02, true};
  return {0.045, false};
}

std::uint64_t raised_delay(std::uint64_t device_frames, std::uint64_t asked, double floor_seconds,
                           double rate) noexcept {
  const double ten = std::round(0.01 * rate);
  if (static_cast<double>(device_frames) <= ten) return asked;
  const auto beyond = saturating_cast<std::uint64_t>(std::max(floor_seconds * rate - ten, 0.0));
  return std::clamp(device_frames + beyond, asked, asked + 8192);
}

Player::Player(std::unique_ptr<Running> running) : running_(std::move(running)) {}
Player::Player(Player&&) noexcept = default;
Player& Player::operator=(Player&&) noexcept = default;
Player::~Player() = default;

std::expected<Player, std::string> Player::start(EngineBox engine, double delay, OutputMode mode,
                                                 std::uint32_t host_rate) {
  return start(std::move(engine), delay, mode, host_rate, system_devices());
}

std::expected<Player, std::string> Player::start(EngineBox engine, double delay, OutputMode mode,
                                                 std::uint32_t host_rate, Devices& devices) {
  ORVANE_ASSERT(engine != nullptr, "the player needs an engine");
  // The ring holds twice the delay: a delay of a billion seconds would ask
  // for more memory than any machine has.
  if (delay > kLongestDelay)
    return std::unexpected(
        fmt::format("the render-ahead delay {} s is longer than 10 s", orvane_core::short_number(delay)));
  orvane_core::mix::on_sound_thread_start(&raise_sound_thread);
  const auto rate = output_rate(mode, host_rate, devices);
  if (!rate) return std::unexpected(rate.error());
  const bool pieces = engine->pieces();
  engine->start_threads();

  auto run = std::make_unique<Running>();
  run->rate = *rate;
  run->clock = std::make_shared<Clock>(*rate, mode == OutputMode::Host);
  run->stats = std::make_shared<Stats>();
  run->stop = std::make_shared<std::atomic<bool>>(false);
  run->keys = std::make_shared<Keys>();
  run->velocity = std::make_shared<VelocityMap>();
  run->take = std::make_shared<KeyTake>();
  auto events = make_mpsc<TimedEvent>(kEventsWaiting);
  auto commands = make_mpsc<Cmd>();
  auto records = make_mpsc<Rec>();
  run->events = std::move(events.first);
  run->commands = std::move(commands.first);
  run->records = std::move(records.second);
  // Threads are made here, before anything plays: none is ever started from
  // the render thread.
  try {
    run->reaper = std::make_unique<Reaper>();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("the player's threads could not be started: ") + e.what());
  }
  const auto renderer = [&](EngineBox first, bool small) {
    auto r = std::make_unique<Renderer>(std::move(first), std::move(events.second), std::move(commands.second), *rate,
                                        run->stats, run->keys, Recorder(std::move(records.first), *rate), small);
    r->retire_to(run->reaper->retire());
    return r;
  };

  if (mode == OutputMode::Host) {
    if (!pieces) engine = std::make_unique<InBlocks>(std::move(engine));
    run->delay = saturating_cast<std::uint64_t>(std::round(std::fmax(delay, 0.0) * *rate));
    run->small = true;
    auto host_renderer = renderer(std::move(engine), true);
    run->host.emplace(std::move(host_renderer), run->clock, run->velocity, run->stats, run->delay,
                      std::move(run->reaper));
    run->name = "the host";
    return Player(std::move(run));
  }

  const Floor floor = delay_floor(mode, delay, pieces);
  run->small = floor.small;
  // fmax: a NaN delay gives the floor.
  const auto asked = saturating_cast<std::uint64_t>(std::fmax(delay, floor.seconds) * *rate);
  auto [producer, consumer] = make_ring<float>(2 * asked + kRingSlack);
  auto wake = std::make_shared<Wake>();
  RingReader reader(run->stats, std::move(consumer), run->clock, wake, *rate);
  run->wake = wake;

  if (mode == OutputMode::Silent) {
    run->output = std::make_unique<SilentOutput>(std::move(reader), *rate, run->stop);
    run->name = "silent output";
  } else {
    // A development aid: a copy of what the device gets.
    if (const char* path = std::getenv("ORVANE_TAP_WAV"); path && *path) {
      if (auto tap = tap_start(path, *rate, run->stop)) {
        reader.set_tap(std::move(tap->producer));
        run->tap.emplace(std::move(tap->tap));
      }
    }
    OutputReport report;
    auto answer = report.get_future();
    run->output = devices.start(mode, std::move(reader), *rate, std::move(report));
    std::expected<std::string, std::string> said = std::unexpected(std::string("the sound output could not be opened"));
    try {
      said = answer.get();
    } catch (const std::future_error&) {
    }
    if (!said) return std::unexpected(said.error());  // the output side ends and is joined with `run`
    run->name = *said;
  }

  // The device's buffer size shows once it has run a few cycles.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (run->stats->cycles.load(std::memory_order_relaxed) <= 5 && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const std::uint64_t device_frames = run->stats->device_frames.load(std::memory_order_relaxed);
  run->delay = raised_delay(device_frames, asked, floor.seconds, *rate);
  if (run->delay > asked) run->raised = std::pair{device_frames, asked};

  RenderThreadState state{renderer(std::move(engine), floor.small),
                          std::move(producer),
                          run->clock,
                          run->stop,
                          std::move(wake),
                          run->stats,
                          run->delay};
  try {
    run->render_thread = std::jthread(render_thread, std::move(state));
  } catch (const std::exception& e) {
    orvane_core::panic(std::string("the render thread could not be started: ") + e.what());
  }
  return Player(std::move(run));
}

void Player::panic() const { (void)running_->commands.send(AllSoundOff{}); }

void Player::close_output() noexcept {
  // The render thread fills the ring until it is full and then waits for
  // room that never comes; it still takes commands and stops when told.
  if (running_) running_->output.reset();
}

std::uint64_t Player::reaped() const noexcept { return running_->reaper ? running_->reaper->reaped() : 0; }

void Player::set_engine(EngineBox engine) const {
  if (!engine) return;
  // Made ready here, on the caller's thread, so that the render thread only
  // moves it in.
  if (running_->small && !engine->pieces()) engine = std::make_unique<InBlocks>(std::move(engine));
  engine->start_threads();
  (void)running_->commands.send(SetEngine{std::move(engine)});
}

void Player::layers(std::move_only_function<void(orvane_core::mix::LayerMix&)> run) const {
  (void)running_->commands.send(OnLayers{std::move(run)});
}

const MpscSender<Cmd>& Player::commands() const noexcept { return running_->commands; }
const MpscSender<TimedEvent>& Player::events() const noexcept { return running_->events; }
MpscReceiver<Rec>& Player::records() noexcept { return running_->records; }
std::uint64_t Player::delay() const noexcept { return running_->delay; }
double Player::rate() const noexcept { return running_->rate; }
const std::shared_ptr<Clock>& Player::clock() const noexcept { return running_->clock; }
const std::shared_ptr<Stats>& Player::stats() const noexcept { return running_->stats; }
const std::shared_ptr<Keys>& Player::keys() const noexcept { return running_->keys; }
const std::shared_ptr<VelocityMap>& Player::velocity() const noexcept { return running_->velocity; }
const std::shared_ptr<KeyTake>& Player::take() const noexcept { return running_->take; }
const std::string& Player::name() const noexcept { return running_->name; }
std::optional<std::pair<std::uint64_t, std::uint64_t>> Player::raised() const noexcept { return running_->raised; }
bool Player::small() const noexcept { return running_->small; }
bool Player::has_render_thread() const noexcept { return running_->render_thread.joinable(); }
std::optional<HostRender> Player::take_host() {
  const std::lock_guard hold(running_->host_lock);
  std::optional<HostRender> host = std::move(running_->host);
  running_->host.reset();
  return host;
}

}  // namespace orvane::player
