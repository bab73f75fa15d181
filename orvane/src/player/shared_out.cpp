/*
 * Plays the ring through the default output and replaces the stream whenever it is lost. The
 * constructor starts a keeper thread running `keep`, which opens a stream with `open_shared` and
 * then watches it. While a stream runs, its callback fills the device's buffers and stamps a
 * heartbeat; between streams the keeper drains the same reader itself, so both go through the
 * mutex in `Shared`. The stop flag, the rebuild count and the failure text are shared with the
 * owner, whose destructor signals the keeper and joins it.
 */
#include "player/shared_out.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <stop_token>
#include <vector>

#include <fmt/format.h>

#include "base/convert.hpp"
#include "base/numtext.hpp"
#include "base/panic.hpp"
#include "base/thread_name.hpp"

namespace orvane::player::shared_out {

using platform::AudioError;
using Kind = platform::AudioError::Kind;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr const char* kGone = "The requested device is no longer available. For example, it has been unplugged.";

std::string backend(const AudioError& e) {
  return fmt::format("A backend-specific error has occurred: {}", e.description);
}

// Clamped to 0, since a negative difference cast to unsigned would read as an enormous age.
std::uint64_t millis_since(SteadyClock::time_point start) {
  const auto now = SteadyClock::now();
  if (now < start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count());
}

// Held jointly by the keeper and each stream's callback. The mutex guards `reader`, whose `fill`
// allows one thread at a time; `start` is written before the first stream is opened and not
// changed after.
struct Shared {
  explicit Shared(RingReader r) : reader(std::move(r)) {}
  std::mutex mutex;
  RingReader reader;
  std::atomic<std::uint64_t> heartbeat{0};
  SteadyClock::time_point start;
};

platform::DataCallback callback(const std::shared_ptr<Shared>& shared) {
  return [shared](std::span<float> buffer, unsigned channels) {
    shared->heartbeat.store(millis_since(shared->start), std::memory_order_relaxed);
    std::lock_guard lock(shared->mutex);
    shared->reader.fill(buffer, channels);
  };
}

// A template because SharedOut::Failing is private and cannot be named here; the constructor, a
// member, supplies it.
template <class Failing>
void keep(std::stop_token token, platform::AudioHost& host, double rate, std::shared_ptr<Shared> shared,
          std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<std::uint64_t>> rebuilds,
          std::shared_ptr<Failing> failing, OutputReport report) {
  orvane_core::name_this_thread("orvane keeper");
  shared->start = SteadyClock::now();
  shared->heartbeat.store(0, std::memory_order_relaxed);
  auto failed = std::make_shared<std::atomic<bool>>(false);
  auto opened = open_shared(host, rate, callback(shared), failed);
  if (!opened) {
    // A failure of the first opening ends the keeper; only a stream lost later is retried.
    report.set_value(std::unexpected(opened.error()));
    return;
  }
  std::unique_ptr<platform::OutStream> stream = std::move(opened->stream);
  // Known before the player reads it: the report below is what it waits for.
  shared->reader.stats()->device_buffer.store(stream->buffer_frames(), std::memory_order_relaxed);
  report.set_value(opened->name);
  // Stamped again once open, so the time spent opening does not count towards the one-second
  // silence limit.
  shared->heartbeat.store(millis_since(shared->start), std::memory_order_relaxed);
  // Ten milliseconds of stereo, to match the sleep between drains: at 48000 Hz, 480 frames or 960
  // samples.
  std::vector<float> scratch(2 * orvane_core::saturating_cast<std::size_t>(rate / 100.0));
  auto last_attempt = SteadyClock::now();

  while (!stop->load(std::memory_order_relaxed)) {
    if (stream) {
      // The stop request ends the wait, so the stream stops the moment the
      // player does (`play --duration` is counted to the device's period).
      {
        // Nothing notifies this condition and its predicate stays false, so the wait ends after 50
        // ms or on the stop request.
        std::mutex m;
        std::condition_variable_any idle;
        std::unique_lock lock(m);
        (void)idle.wait_for(lock, token, std::chrono::milliseconds(50), [] { return false; });
      }
      if (token.stop_requested()) break;
      const std::uint64_t elapsed = millis_since(shared->start);
      const std::uint64_t beat = shared->heartbeat.load(std::memory_order_relaxed);
      // A callback may stamp between the two reads and put `beat` ahead of `elapsed`; the first
      // comparison keeps the unsigned subtraction from wrapping. With a beat at 5000, 6000 still
      // passes and 6001 drops the stream.
      if (failed->load(std::memory_order_relaxed) || (elapsed > beat && elapsed - beat > 1000)) {
        stream.reset();
        last_attempt = SteadyClock::now();
      }
    } else {
      {
        std::lock_guard lock(shared->mutex);
        // Not bound for a device, so the tap gets no copy of these samples.
        shared->reader.fill(scratch, 2, false);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (SteadyClock::now() - last_attempt > std::chrono::milliseconds(500)) {
        last_attempt = SteadyClock::now();
        // A fresh flag for each attempt: a late error from an earlier stream sets its own flag and
        // cannot condemn the new one.
        failed = std::make_shared<std::atomic<bool>>(false);
        auto again = open_shared(host, rate, callback(shared), failed);
        if (again) {
          stream = std::move(again->stream);
          shared->reader.stats()->device_buffer.store(stream->buffer_frames(), std::memory_order_relaxed);
          shared->heartbeat.store(millis_since(shared->start), std::memory_order_relaxed);
          rebuilds->fetch_add(1, std::memory_order_relaxed);
          std::lock_guard lock(failing->mutex);
          // Clearing the text also lets the next run of failures be printed again.
          failing->text.reset();
        } else {
          // Said once a run of failures, not every half second.
          std::lock_guard lock(failing->mutex);
          if (!failing->text) {
            std::fprintf(stderr, "audio error: %s\n", again.error().c_str());
            failing->text = again.error();
          }
        }
      }
    }
  }
  stream.reset();
}

}  // namespace

std::string config_error_text(const AudioError& e) {
  switch (e.kind) {
    case Kind::DeviceGone:
      return kGone;
    case Kind::NotSupported:
      return "The requested stream type is not supported by the device.";
    case Kind::InvalidArgument:
    case Kind::Backend:
      break;
  }
  return backend(e);
}

// Unlike `config_error_text`, this gives an invalid argument its own wording; only backend errors
// carry the platform's description.
std::string build_error_text(const AudioError& e) {
  switch (e.kind) {
    case Kind::DeviceGone:
      return kGone;
    case Kind::NotSupported:
      return "The requested stream configuration is not supported by the device.";
    case Kind::InvalidArgument:
      return "The requested device does not support this capability (invalid argument)";
    case Kind::Backend:
      break;
  }
  return backend(e);
}

std::string stream_error_text(const AudioError& e) { return e.kind == Kind::DeviceGone ? kGone : backend(e); }

std::expected<Opened, std::string> open_shared(platform::AudioHost& host, double rate, platform::DataCallback data,
                                               std::shared_ptr<std::atomic<bool>> failed) {
  const auto device = host.default_output();
  if (!device) return std::unexpected(std::string("no audio output device"));
  const auto config = host.default_config();
  if (!config) return std::unexpected(config_error_text(config.error()));
  if (config->format != "F32")
    return std::unexpected(fmt::format("unsupported output sample format {}", config->format));
  // The reader hands over ring frames one for one, without resampling, so the rates must match
  // exactly: a device at 44100 Hz is refused when the player runs at 48000.
  if (static_cast<double>(config->rate) != rate)
    return std::unexpected(
        fmt::format("{} plays at {} Hz, not {}", *device, config->rate, orvane_core::short_number(rate)));
  // Only raises the flag; dropping the stream is left to the keeper, which looks at it after each
  // wait.
  auto on_error = [failed](const AudioError& e) {
    std::fprintf(stderr, "audio error: %s\n", stream_error_text(e).c_str());
    failed->store(true, std::memory_order_relaxed);
  };
  auto stream = host.build(config->channels, rate, std::move(data), std::move(on_error));
  if (!stream) {
    std::string text = build_error_text(stream.error());
    // The search runs on an upper-cased copy so the code matches in either case, while other
    // errors keep their original text.
    std::string upper = text;
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.find("8889000A") != std::string::npos)
      text = fmt::format("{}: in use by another program in exclusive mode", *device);
    return std::unexpected(text);
  }
  return Opened{std::move(*stream), *device};
}

SharedOut::SharedOut(platform::AudioHost& host, RingReader reader, double rate, OutputReport report)
    : stop_(std::make_shared<std::atomic<bool>>(false)),
      rebuilds_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      failing_(std::make_shared<Failing>()) {
  auto shared = std::make_shared<Shared>(std::move(reader));
  try {
    // The thread keeps a reference to `host`, which must therefore outlive this object. The
    // jthread passes its own stop token as the first argument.
    thread_ = std::jthread(keep<Failing>, std::ref(host), rate, std::move(shared), stop_, rebuilds_, failing_,
                           std::move(report));
  } catch (const std::exception& e) {
    orvane_core::panic(std::string("the shared output's keeper could not be started: ") + e.what());
  }
}

// Returns a copy taken under the lock, as the keeper may set or clear the text at any moment.
std::optional<std::string> SharedOut::failing() const {
  std::lock_guard lock(failing_->mutex);
  return failing_->text;
}

// Both signals are needed: the stop request cuts short the wait on a live stream, while the loop
// without a stream looks only at the flag.
SharedOut::~SharedOut() {
  stop_->store(true, std::memory_order_relaxed);
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace orvane::player::shared_out
