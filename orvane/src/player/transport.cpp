/*
 * Schedules file events on the audio clock. Transport::start builds a shared State and a Walk,
 * whose thread compares each event's frame, origin plus song time, with the clock and sends it
 * once it is no more than lead frames away. Handles and thread talk through State's atomics:
 * seek() leaves a request that the thread carries out by moving origin, and position() and
 * audible() subtract origin from the clock to get back to song time. Once stop() has ended the
 * walk, a seek moves nothing.
 */
#include "player/transport.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <string>

#include "base/panic.hpp"
#include "base/thread_name.hpp"
#include "mix/layers.hpp"
#include "platform/priority.hpp"

namespace orvane::player {

using orvane_core::EventKind;
using orvane_core::Kind;
using FileEvent = orvane_core::midi::Event;

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

// time x rate to the nearest frame, halves away from zero; NaN gives 0.
std::int64_t frame_of(double seconds, double rate) {
  const double f = std::round(seconds * rate);
  if (std::isnan(f)) return 0;
  // 9.2e18 lies just under the int64 limit of about 9.223e18, so a value that gets as far as the
  // cast fits; an infinite product ends at a limit.
  if (f >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (f <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(f);
}

std::int64_t signed_frames(std::uint64_t frames) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(frames, std::numeric_limits<std::int64_t>::max()));
}

std::uint64_t not_below_zero(std::int64_t frame) { return frame < 0 ? 0 : static_cast<std::uint64_t>(frame); }

}  // namespace

// Shared by the handles and the thread. origin is in clock frames, while seek, from and stopped_at
// count song frames; kNone in seek means no request waits, and in stopped_at that the position
// still runs.
struct Transport::State {
  std::atomic<std::int64_t> origin{0};
  std::atomic<std::uint64_t> seek{kNone};
  std::atomic<std::uint64_t> from{0};
  std::atomic<bool> to_engine{true};
  std::atomic<bool> stop{false};
  std::atomic<bool> finished{false};
  std::atomic<std::uint64_t> stopped_at{kNone};
};

// The handles share this; Walk holds just the State. A share kept by the thread itself would stop
// the last handle from ending it.
struct Transport::Thread {
  ~Thread() {
    state->stop.store(true);
    if (thread.joinable()) thread.join();
  }
  std::shared_ptr<State> state;
  std::thread thread;
};

namespace {

struct Walk {
  std::vector<FileEvent> events;
  MpscSender<Cmd> commands;
  MpscSender<TimedEvent> timed;
  std::shared_ptr<Clock> clock;
  std::shared_ptr<VelocityMap> velocity;
  std::shared_ptr<Transport::State> state;
  std::uint64_t lead = 0;
  double rate = 0.0;
  std::int64_t length_frames = 0;

  // Carries out the waiting seek to frame s; the index of the first event
  // at or after it.
  std::size_t seek_to(std::uint64_t s) {
    (void)commands.send(AllSoundOff{});
    std::this_thread::sleep_for(30ms);
    const std::uint64_t c = clock->now() + lead;
    // Puts song frame s at clock frame c. With the clock at 100,000, a lead of 4,800 and s =
    // 480,000, c is 104,800 and origin is -375,200.
    state->origin.store(signed_frames(c) - signed_frames(s));
    state->from.store(s);
    const auto target = signed_frames(s);
    const auto first =
        std::ranges::partition_point(events, [&](const FileEvent& e) { return frame_of(e.time, rate) < target; });
    const auto next = static_cast<std::size_t>(first - events.begin());
    if (state->to_engine.load()) {
      // The pedals in force there, channel by channel.
      std::array<std::array<std::optional<EventKind>, 3>, 16> pedals{};
      // Goes through the events before s in order, so the last value of each pedal on a channel
      // wins; it is sent for frame c, where the music resumes.
      for (std::size_t i = 0; i < next; ++i) {
        const auto& e = events[i];
        const auto w = e.kind;
        const int which = w.is(Kind::Sustain) ? 0 : w.is(Kind::Sostenuto) ? 1 : w.is(Kind::Soft) ? 2 : -1;
        if (which >= 0) pedals[e.channel & 0x0F][static_cast<std::size_t>(which)] = w;
      }
      for (std::size_t ch = 0; ch < pedals.size(); ++ch)
        for (const auto& w : pedals[ch])
          if (w) (void)timed.send({c, static_cast<std::uint8_t>(ch | kFileEvent), *w});
    }
    state->finished.store(false);
    // The request is cleared last: until then position() answers with s and does not mix the new
    // target with the old origin. The exchange leaves a different seek made meanwhile in place for
    // the next pass of run.
    std::uint64_t expected = s;
    (void)state->seek.compare_exchange_strong(expected, kNone);
    return next;
  }

  void run() {
    orvane_core::name_this_thread("orvane transport");
    (void)platform::raise_highest();
    std::size_t next = 0;
    while (!state->stop.load()) {
      if (const auto s = state->seek.load(); s != kNone) next = seek_to(s);
      const auto p = signed_frames(clock->now());
      const auto origin = state->origin.load();
      // Past the last event the loop keeps turning, so a seek back can still restart playback;
      // finished waits until the audio, not the sending, reaches the end.
      if (next >= events.size()) {
        if (p >= origin + length_frames) state->finished.store(true);
        std::this_thread::sleep_for(2ms);
        continue;
      }
      const auto& e = events[next];
      const std::int64_t t = origin + frame_of(e.time, rate);
      if (p + signed_frames(lead) < t) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      if (state->to_engine.load()) {
        EventKind word = e.kind;
        if (word.is_press() && velocity->all_notes.load(std::memory_order_relaxed))
          word = EventKind::note_on(word.note(), shape(*velocity, word.velocity()));
        if (!timed.send({not_below_zero(t), static_cast<std::uint8_t>((e.channel & 0x0F) | kFileEvent), word})) break;
      }
      // Moves on even when nothing was sent, so events that pass while to_engine is off do not go
      // out in a burst when it is turned on again.
      ++next;
    }
    state->finished.store(true);
  }
};

}  // namespace

Transport Transport::start(std::vector<FileEvent> events, MpscSender<Cmd> commands, MpscSender<TimedEvent> timed,
                           std::shared_ptr<Clock> clock, std::shared_ptr<VelocityMap> velocity, std::uint64_t lead) {
  Transport t;
  t.state_ = std::make_shared<State>();
  t.clock_ = clock;
  t.length_ = events.empty() ? 0.0 : std::max(events.back().time, 0.0);
  if (!std::isfinite(t.length_)) t.length_ = 0.0;
  t.state_->origin.store(signed_frames(clock->now() + lead));
  const double rate = clock->rate;
  Walk walk{std::move(events),
            std::move(commands),
            std::move(timed),
            std::move(clock),
            std::move(velocity),
            t.state_,
            lead,
            rate,
            static_cast<std::int64_t>(std::min(t.length_ * rate, 9.2e18))};
  t.thread_ = std::make_shared<Thread>();
  t.thread_->state = t.state_;
  try {
    t.thread_->thread = std::thread([w = std::move(walk)]() mutable { w.run(); });
  } catch (const std::exception& e) {
    orvane_core::panic(std::string("failed to spawn thread: ") + e.what());
  }
  return t;
}

Transport Transport::stopped_at_zero(std::shared_ptr<Clock> clock, double length) {
  Transport t;
  t.state_ = std::make_shared<State>();
  t.length_ = std::isfinite(length) ? std::max(length, 0.0) : 0.0;
  t.state_->origin.store(signed_frames(clock->now()));
  t.state_->stop.store(true);
  t.state_->finished.store(true);
  t.state_->stopped_at.store(0);
  t.clock_ = std::move(clock);
  return t;
}

void Transport::seek(double seconds) const {
  const double kept = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, length_);
  state_->seek.store(static_cast<std::uint64_t>(kept * clock_->rate));
}

void Transport::stop() const {
  // The first stop fixes the position, read while stopped_at is still kNone; later ones leave it
  // alone. The thread is not joined here but in ~Thread.
  if (state_->stopped_at.load() == kNone) {
    const double frames = std::round(position() * clock_->rate);
    state_->stopped_at.store(static_cast<std::uint64_t>(std::max(frames, 0.0)));
  }
  state_->stop.store(true);
}

double Transport::position() const {
  const double rate = clock_->rate;
  if (const auto at = state_->stopped_at.load(); at != kNone) return static_cast<double>(at) / rate;
  if (const auto s = state_->seek.load(); s != kNone) return static_cast<double>(s) / rate;
  const std::int64_t p = signed_frames(clock_->now()) - state_->origin.load();
  // Until the sound gets there, the clock gives a place up to lead frames too early, and this
  // floor holds the position. Just after a seek to 48,000 with a lead of 4,800, p is 43,200 and
  // the position stands at 48,000.
  const std::int64_t from = signed_frames(state_->from.load());
  return std::clamp(static_cast<double>(std::max(p, from)) / rate, 0.0, length_);
}

std::optional<double> Transport::audible() const {
  if (state_->seek.load() != kNone || state_->stop.load() || state_->finished.load()) return std::nullopt;
  const std::int64_t p = signed_frames(clock_->now()) - state_->origin.load();
  if (p < signed_frames(state_->from.load())) return std::nullopt;
  return static_cast<double>(p) / clock_->rate;
}

bool Transport::finished() const noexcept { return state_->finished.load(); }
bool Transport::stopped() const noexcept { return state_->stop.load(); }
bool Transport::to_engine() const noexcept { return state_->to_engine.load(); }
void Transport::set_to_engine(bool on) const noexcept { state_->to_engine.store(on); }
std::int64_t Transport::origin() const noexcept { return state_->origin.load(); }
std::uint64_t Transport::from() const noexcept { return state_->from.load(); }

// Channel-level events do not count as use, yet they are marked along with the rest. If there are
// no others, no layer can match and all are marked; an engine without layers leaves the events as
// they are.
void route_file_events(std::span<FileEvent> events, orvane_core::Engine& engine) {
  std::bitset<256> used;
  for (const auto& e : events)
    if (!e.kind.is(Kind::ChannelLevel)) used.set(e.channel);
  auto* mix = engine.layers();
  if (!mix) return;
  for (std::size_t c = 0; c < used.size(); ++c)
    if (used.test(c) && mix->hears(static_cast<std::uint8_t>(c))) return;
  for (auto& e : events) e.channel = static_cast<std::uint8_t>(e.channel | kEveryLayer);
}

}  // namespace orvane::player
