/*
 * Receives OSC datagrams on one thread and turns their messages into effects. run() waits on the
 * socket and the stop descriptor, datagram() splits the bytes into messages, and act() has
 * read_ask() classify each one before carrying it out. Notes go to the player or the routed
 * output, asks go to the live application's channels or are refused, and pings are answered at
 * once. ServerShared holds what other threads touch: the stop flag, the counters and the report
 * address.
 */
#include "osc/listener.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string_view>
#include <thread>

#include "base/convert.hpp"
#include "osc/numbers.hpp"
#include "osc/picture_colour.hpp"
#include "osc/sender_owner.hpp"
#include "platform/priority.hpp"
#include "player/midi_in.hpp"

namespace orvane::osc {

// Non-blocking, so the write in begin_stop never waits; close-on-exec, so programs started from
// here do not inherit it.
ServerShared::ServerShared() : wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ServerShared::~ServerShared() {
  if (wake >= 0) ::close(wake);
}

void ServerShared::begin_stop() noexcept {
  // The flag goes first, so a thread woken by the descriptor already finds it set. The listener
  // and the limiting report poll without reading the counter back, so one write wakes both and
  // keeps the descriptor readable.
  stop.store(true);
  const std::uint64_t one = 1;
  if (wake >= 0) (void)!::write(wake, &one, sizeof one);
}

namespace {

// Up to three leading numbers from `from` on: Ints and finite Floats
// (rounded), ending at the first argument of another kind.
struct Leading {
  std::array<std::int64_t, 3> n{};
  std::size_t count = 0;

  std::optional<std::int64_t> at(std::size_t i) const noexcept {
    return i < count ? std::optional<std::int64_t>(n[i]) : std::nullopt;
  }
};

Leading leading(std::span<const Arg> args, std::size_t from) noexcept {
  Leading l;
  for (std::size_t i = from; i < args.size() && l.count < l.n.size(); ++i) {
    const auto v = rounded_number(args[i]);
    // Stopping here, rather than skipping, keeps a later number from sliding into an earlier one's
    // place: 60, "x", 5 gives a count of 1.
    if (!v) break;
    l.n[l.count++] = *v;
  }
  return l;
}

std::uint8_t byte_in(std::int64_t v, std::int64_t lo, std::int64_t hi) noexcept {
  // The clamp comes before the narrowing: with a range of 0..127, 300 becomes 127 rather than
  // wrapping to 44.
  return static_cast<std::uint8_t>(std::clamp(v, lo, hi));
}

// Channel numbers are 1..16 on the wire (kept to that range); absent is the
// first channel.
std::uint8_t channel_of(std::optional<std::int64_t> n) noexcept {
  return n ? static_cast<std::uint8_t>(std::clamp<std::int64_t>(*n, 1, 16) - 1) : 0;
}

ask::Midi midi_of(std::uint8_t kind, std::uint8_t channel, std::uint8_t data1, std::uint8_t data2) noexcept {
  // `channel` must be 0..15, as channel_of gives it, or it would spill into the kind's bits: 0x90
  // with channel 2 makes 0x92.
  return {{static_cast<std::uint8_t>(kind | channel), data1, data2}};
}

bool first_is_str(std::span<const Arg> args) noexcept { return !args.empty() && args[0].is_str(); }

}  // namespace

// Decides what a message asks for without acting on it. Numbers out of range are mostly pulled
// into it, but a missing or wrongly typed required argument makes the whole message Ignored.
Ask read_ask(const Message& message) {
  const std::string_view address = message.address;
  const std::span<const Arg> args = message.args;
  if (!address.starts_with("/ov/")) return ask::Ignored{};
  const std::string_view name = address.substr(4);

  if (name == "note_on") {
    const Leading l = leading(args, 0);
    if (l.count < 2) return ask::Ignored{};
    return midi_of(0x90, channel_of(l.at(2)), byte_in(l.n[0], 0, 127), byte_in(l.n[1], 0, 127));
  }
  if (name == "note_off") {
    const Leading l = leading(args, 0);
    if (l.count < 1) return ask::Ignored{};
    return midi_of(0x80, channel_of(l.at(1)), byte_in(l.n[0], 0, 127), 0);
  }
  if (name == "cc") {
    const Leading l = leading(args, 0);
    if (l.count < 2) return ask::Ignored{};
    return midi_of(0xB0, channel_of(l.at(2)), byte_in(l.n[0], 0, 127), byte_in(l.n[1], 0, 127));
  }
  if (name == "bend") {
    const Leading l = leading(args, 0);
    if (l.count < 1) return ask::Ignored{};
    // Shifts the bend to MIDI's unsigned 14 bits, sent low seven bits first: 0 becomes 8192, bytes
    // 0 and 64; 8191 becomes 16383, bytes 127 and 127.
    const std::int64_t v = std::clamp<std::int64_t>(l.n[0], -8192, 8191) + 8192;
    return midi_of(0xE0, channel_of(l.at(1)), static_cast<std::uint8_t>(v % 128), static_cast<std::uint8_t>(v / 128));
  }
  if (name == "all_notes_off") return ask::AllNotesOff{};
  if (name == "level") {
    const Leading l = leading(args, 0);
    // Two leading numbers also prove that args[0] is numeric, which the dereference below relies
    // on.
    if (l.count < 2) return ask::Ignored{};
    // The level itself is the first argument's own value, not rounded.
    const double db = *number_of(args[0]);
    return ask::Level{channel_of(l.n[1]), static_cast<float>(std::clamp(db, -60.0, 12.0))};
  }
  if (name == "channels") {
    // Unlike leading(), this skips what is not a number: 1, "x", 2 gives {1, 2}. An empty list is
    // still an ask.
    ask::Channels c;
    for (const Arg& a : args)
      if (const auto v = rounded_number(a)) c.numbers.push_back(*v);
    return c;
  }
  if (name == "space") {
    if (!first_is_str(args)) return ask::Ignored{};
    return ask::Space{args[0].s};
  }
  if (name == "preset") {
    if (!first_is_str(args)) return ask::Ignored{};
    const Leading l = leading(args, 1);
    // Reading starts after the name. `force` needs a numeric channel before it, and only a value
    // of 1 sets it.
    return ask::Preset{args[0].s, l.count >= 1 ? byte_in(l.n[0], 0, 16) : std::uint8_t{0}, l.count >= 2 && l.n[1] == 1};
  }
  if (name == "presets") {
    const Leading l = leading(args, 0);
    // The absent name is what tells a listing from a choice, as both addresses share this type.
    return ask::Preset{std::nullopt, l.count >= 1 ? byte_in(l.n[0], 0, 16) : std::uint8_t{0}, false};
  }
  if (name == "render") {
    if (args.size() < 2 || !args[0].is_str() || !args[1].is_str()) return ask::Ignored{};
    return ask::Render{args};
  }
  if (name == "make_video") {
    if (!first_is_str(args)) return ask::Ignored{};
    return ask::MakeVideo{args};
  }
  if (name == "cancel_video") return ask::CancelVideo{};
  if (name == "picture_color") {
    if (!first_is_str(args)) return ask::Ignored{};
    return ask::PictureColor{args};
  }
  if (name == "limiting") {
    const Leading l = leading(args, 0);
    if (l.count < 1) return ask::Ignored{};
    return ask::Limiting{l.n[0] != 0};
  }
  if (name == "ping") return ask::Ping{};
  return ask::Ignored{};
}

double osc_now() noexcept {
  // OSC time tags count seconds from 1900, the system clock from 1970; this is the gap between
  // them.
  constexpr double kFrom1900 = 2208988800.0;
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return kFrom1900;
  return kFrom1900 + static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The tag is fixed point: whole seconds in the upper 32 bits, fractions in the lower, so a lower
// half of 0x80000000 adds 0.5. A time already past, or further off than kLongestAhead, gives 0 and
// so plays at once; OSC's "immediately" tag, 1, falls among the past times.
double ahead_of(std::uint64_t tag, double now) noexcept {
  const double at = static_cast<double>(tag >> 32) + static_cast<double>(tag & 0xFFFFFFFFu) * 0x1p-32;
  const double ahead = at - now;
  return ahead >= 0.0 && ahead <= kLongestAhead ? ahead : 0.0;
}

Listener::Listener(ListenerState state) : state_(std::move(state)) { words_.reserve(96); }

// Looks up the velocity to play and leaves a record of the hit in `last`: the count in the upper
// 16 bits, the velocity received in the next 8, the one used in the lowest 8. A third hit of 100
// played as 80 stores 0x00036450. The count wraps to 0 after 65535, as the shift drops its higher
// bits.
std::uint8_t Listener::reshape(std::uint8_t velocity) noexcept {
  player::VelocityMap& map = *state_.velocity;
  const std::uint8_t used = map.table[velocity & 0x7F].load(std::memory_order_relaxed);
  // A relaxed load and store, as the keyboard's input does: a count of hits
  // the window watches, not a tally that must never miss one.
  const std::uint32_t count = (map.last.load(std::memory_order_relaxed) >> 16) + 1;
  map.last.store((count << 16) | (static_cast<std::uint32_t>(velocity) << 8) | used, std::memory_order_relaxed);
  return used;
}

// Takes one of two ways, each with its own clock: routed bytes leave at the steady-clock time
// `due`, while the player's events carry `time`, a position in frames.
void Listener::midi(const std::array<std::uint8_t, 3>& bytes, std::uint64_t time,
                    std::chrono::steady_clock::time_point due) {
  const bool all_notes = state_.velocity->all_notes.load(std::memory_order_relaxed);
  if (state_.out->routed.load(std::memory_order_relaxed)) {
    auto routed = bytes;
    // A note-on with velocity 0 means note-off, so it is left alone: a map that raised 0 would
    // turn the release into a press.
    if ((routed[0] >> 4) == 0x9 && routed[2] > 0 && all_notes) routed[2] = reshape(routed[2]);
    state_.out->send(due, routed);
    return;
  }
  player::parse_midi(bytes, words_);
  const auto channel = static_cast<std::uint8_t>(bytes[0] & 0x0F);
  for (auto word : words_) {
    if (word.is_press() && all_notes) word = orvane_core::EventKind::note_on(word.note(), reshape(word.velocity()));
    (void)state_.events.send({time, channel, word});
  }
}

void Listener::act(const Message& message, const Address& from, std::uint64_t position) {
  const double ahead = message.time ? ahead_of(*message.time, osc_now()) : 0.0;
  // The same delay is expressed twice, in frames for the player and as a clock time for the routed
  // output: 0.5 s ahead at 48000 Hz is 24000 frames.
  const std::uint64_t frames = orvane_core::saturating_cast<std::uint64_t>(ahead * state_.clock->rate);
  const std::uint64_t start = position + state_.delay;
  // Adds no more than the room left above `start`, so a huge delay ends at the largest position
  // instead of wrapping round to an early one.
  const std::uint64_t time = start + std::min(frames, ~std::uint64_t{0} - start);
  const auto due = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                          std::chrono::duration<double>(ahead));

  ServerShared& shared = *state_.shared;
  const bool serves = shared.serves_asks.load(std::memory_order_relaxed);
  // Not const, because the visitor moves texts and lists out of it into the ask records.
  Ask ask = read_ask(message);
  // Notes, controls and asks play, change or write things with this user's
  // rights: only this user's programs may send them. A ping only answers.
  if (!std::holds_alternative<ask::Ping>(ask) && !std::holds_alternative<ask::Ignored>(ask) && !from_this_user(from)) {
    shared.ignored.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  // Neither is for pings, which add to no counter.
  enum class Count { Handled, Ignored, Neither };
  const Count count = std::visit(
      [&](auto& a) -> Count {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, ask::Midi>) {
          midi(a.bytes, time, due);
        } else if constexpr (std::is_same_v<A, ask::AllNotesOff>) {
          // Routed, controller 123 (all notes off) must go to each channel by itself. The player's
          // command carries no time, so a time tag delays only the routed form.
          if (state_.out->routed.load(std::memory_order_relaxed)) {
            for (std::uint8_t ch = 0; ch < 16; ++ch)
              state_.out->send(due, {static_cast<std::uint8_t>(0xB0 | ch), 123, 0});
          } else {
            (void)state_.commands.send(player::AllSoundOff{});
          }
        } else if constexpr (std::is_same_v<A, ask::Level>) {
          (void)state_.events.send({time, a.channel, orvane_core::EventKind::channel_level(a.db)});
        } else if constexpr (std::is_same_v<A, ask::Ping>) {
          std::vector<Arg> args{Arg::of_int(11), Arg::of_str(state_.name)};
          args.insert(args.end(), message.args.begin(), message.args.end());
          (void)state_.socket.send_to(from, encode("/ov/pong", args));
          return Count::Neither;
        } else if constexpr (std::is_same_v<A, ask::Limiting>) {
          // The limiting report reads the address from its own thread under this mutex. There is
          // one slot: a new asker replaces the last, and an "off" clears it whoever turned it on.
          const std::lock_guard lock(shared.report_mutex);
          shared.report_to = a.on ? std::optional<Address>(from) : std::nullopt;
        } else if constexpr (std::is_same_v<A, ask::Render>) {
          // A render writes a file: only from a MIDI file to a .wav file by
          // full paths.
          RenderAsk record = render_ask(a.args, from);
          // Comes before the file check, so a program that serves no asks refuses without looking
          // at the paths.
          if (!serves) {
            refuse_render(record);
            return Count::Ignored;
          }
          if (!render_files_allowed(record.midi, record.wav)) {
            record.answer("error", kRefusedFiles);
            return Count::Handled;
          }
          (void)state_.asks.render.send(std::move(record));
        } else if constexpr (std::is_same_v<A, ask::Preset>) {
          if (!serves) {
            refuse_preset(a.name, from);
            return Count::Ignored;
          }
          (void)state_.asks.preset.send(PresetAsk{std::move(a.name), a.channel, a.force, from});
        } else if constexpr (std::is_same_v<A, ask::Channels>) {
          if (!serves) {
            refuse_channels(from);
            return Count::Ignored;
          }
          (void)state_.asks.channels.send(ChannelsAsk{std::move(a.numbers), from});
        } else if constexpr (std::is_same_v<A, ask::Space>) {
          if (!serves) {
            refuse_space(a.name, from);
            return Count::Ignored;
          }
          (void)state_.asks.space.send(SpaceAsk{std::move(a.name), from});
        } else if constexpr (std::is_same_v<A, ask::MakeVideo> || std::is_same_v<A, ask::CancelVideo>) {
          if (!serves) {
            refuse_video(from);
            return Count::Ignored;
          }
          if constexpr (std::is_same_v<A, ask::MakeVideo>)
            (void)state_.asks.video.send(VideoAsk{{a.args.begin(), a.args.end()}, from, false});
          else
            (void)state_.asks.video.send(VideoAsk{{}, from, true});
        } else if constexpr (std::is_same_v<A, ask::PictureColor>) {
          if (start_picture_colour(a.args, from) == PictureStart::Busy)
            answer_picture_colour(from, "failed", busy_with_pictures(state_.name));
        } else if constexpr (std::is_same_v<A, ask::Ignored>) {
          return Count::Ignored;
        }
        return Count::Handled;
      },
      ask);
  if (count == Count::Handled) shared.handled.fetch_add(1, std::memory_order_relaxed);
  if (count == Count::Ignored) shared.ignored.fetch_add(1, std::memory_order_relaxed);
}

// The cached answer holds for one sender only, so datagram() must reset it before the first act()
// of each datagram.
bool Listener::from_this_user(const Address& from) {
  // Asked once a datagram, and only when one of its messages needs it: the
  // answer reads the kernel's socket tables.
  if (!sender_checked_) sender_checked_ = sent_by_this_user(from);
  return *sender_checked_;
}

void Listener::datagram(std::span<const std::uint8_t> bytes, const Address& from) {
  // Read once for the whole datagram, so the untagged notes of a bundle get the same start and a
  // chord sounds together.
  const std::uint64_t position = state_.clock->now();
  sender_checked_.reset();
  messages_.clear();
  element(bytes, std::nullopt, messages_, 0);
  for (const Message& m : messages_) act(m, from, position);
}

void Listener::run() {
  try {
    (void)platform::raise_highest();
    // One buffer for the thread's life: the largest datagram UDP carries.
    std::vector<std::uint8_t> buffer(65536);
    const ServerShared& shared = *state_.shared;
    pollfd fds[2] = {{state_.socket.fd(), POLLIN, 0}, {shared.wake, POLLIN, 0}};
    while (!shared.stop.load()) {
      if (::poll(fds, 2, -1) < 0) {
        // An interrupted wait is retried at once; after another failure the short sleep keeps a
        // lasting error from spinning the thread.
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      // Looked at before the socket, so stopping wins over datagrams still waiting, which are left
      // unread.
      if (fds[1].revents != 0) break;
      if (fds[0].revents == 0) continue;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      // poll can report a datagram that is gone by the time it is read. Without MSG_DONTWAIT the
      // thread would then block here, where the stop descriptor cannot wake it.
      const ssize_t n = ::recvfrom(state_.socket.fd(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                   reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 0) continue;  // receive errors are ignored
      if (shared.stop.load()) break;
      datagram({buffer.data(), static_cast<std::size_t>(n)}, Address::of(from));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the OSC listener stopped: %s\n", e.what());
  }
  // Reached after a caught exception as well as after a normal stop, so the socket closes either
  // way.
  state_.socket.close();
}

}  // namespace orvane::osc
