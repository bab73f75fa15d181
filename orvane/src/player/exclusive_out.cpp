/*
 * Runs an exclusive-mode device from one thread, which opens it, reports the outcome, then answers
 * each device wake-up with one period read from the ring, scaled by the gain, converted and
 * written. Each opened stream gets its own gain cell, which a second thread keeps up to date when
 * the volume has to be applied here. Losing the stream turns the loop to draining and retrying
 * until an open succeeds, after which the per-stream state is built anew. Both threads poll their
 * stop flags, so destruction lasts until the current wait or sleep is over.
 */
#include "player/exclusive_out.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/convert.hpp"
#include "base/files.hpp"
#include "base/panic.hpp"
#include "base/thread_name.hpp"
#include "platform/priority.hpp"

namespace orvane::player::wasapi {

using platform::PcmFormat;
using SteadyClock = std::chrono::steady_clock;

namespace {

// Tried in this order; the same order as kFormats.
constexpr std::array<PcmFormat, 5> kPcmFormats = {PcmFormat::Float, PcmFormat::S32, PcmFormat::S24, PcmFormat::S24_3,
                                                  PcmFormat::S16};

// The enumerator's value is the index, so PcmFormat's values must follow the order of kFormats.
ExclusiveFormat from_pcm(PcmFormat f) noexcept { return kFormats[static_cast<std::size_t>(f)]; }

// One open stream's gain: the cell the watcher writes (when the stream's
// volume is ours to apply) and the watcher's thread.
class Volume {
 public:
  Volume(const platform::ExclusivePcm& pcm, const VolumeOpener& open) {
    if (!pcm.soft_volume()) {
      gain_->store(1.0f);
      return;
    }
    try {
      // The thread holds its own copies of the opener, the device id and the two shared cells, so
      // it touches neither this object nor the stream while it runs.
      watcher_ = std::jthread([open, id = pcm.device_id(), stop = watch_stop_, gain = gain_] {
        orvane_core::name_this_thread("orvane volume");
        watch_volume(open, id, *stop, *gain);
      });
    } catch (const std::exception& e) {
      orvane_core::panic(std::string("failed to spawn thread: ") + e.what());
    }
  }
  Volume(const Volume&) = delete;
  Volume& operator=(const Volume&) = delete;
  // The watcher ends within a round.
  ~Volume() {
    watch_stop_->store(true);
    if (watcher_.joinable()) watcher_.join();
  }
  float gain() const noexcept { return gain_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<float>> gain_ = std::make_shared<std::atomic<float>>(0.0f);
  std::shared_ptr<std::atomic<bool>> watch_stop_ = std::make_shared<std::atomic<bool>>(false);
  std::jthread watcher_;
};

void run(std::stop_token token, Opener open, RingReader reader, double rate, std::function<void()> on_late,
         std::shared_ptr<std::atomic<bool>> stop, OutputReport report, VolumeOpener volume_of) {
  orvane_core::name_this_thread("orvane exclusive");
  const auto r = orvane_core::saturating_cast<std::uint32_t>(rate);
  auto pcm = open(r, kPcmFormats);
  // Only the first open is reported; if it fails the thread ends here, while a stream lost later
  // is retried in the loop.
  if (!pcm) {
    report.set_value(std::unexpected(open_error_text(pcm.error(), r)));
    return;
  }
  reader.stats()->device_buffer.store((*pcm)->buffer(), std::memory_order_relaxed);
  report.set_value(describe((*pcm)->name(), (*pcm)->period(), rate, from_pcm((*pcm)->format())));
  (void)platform::raise_time_critical();
  std::unique_ptr<platform::ExclusivePcm> stream = std::move(*pcm);
  // Declared after the stream, so on leaving the function the watcher is joined before the stream
  // is destroyed.
  std::optional<Volume> volume;
  float previous_gain = 0.0f;
  Dither dither;
  std::vector<float> scratch;
  std::vector<std::byte> bytes;
  bool fresh = true;
  std::uint64_t delivered = 0;
  SteadyClock::time_point previous{}, last_attempt{};
  double period_seconds = 0.0;
  const auto stopped = [&] { return token.stop_requested() || stop->load(std::memory_order_relaxed); };

  while (!stopped()) {
    if (!stream) {
      // A fiftieth of the rate, counted in samples, is 10 ms of stereo and matches the sleep
      // below: 48,000 / 50 = 960 samples, or 480 frames. The integer halving and doubling keeps
      // the count even, so no frame is split.
      scratch.assign(orvane_core::saturating_cast<std::size_t>(rate / 50.0) / 2 * 2, 0.0f);
      reader.fill(scratch, 2, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (SteadyClock::now() - last_attempt > std::chrono::milliseconds(500)) {
        // Stamped before the open, so the time a failing attempt takes counts towards the next
        // half second.
        last_attempt = SteadyClock::now();
        if (auto again = open(r, kPcmFormats)) {
          stream = std::move(*again);
          reader.stats()->device_buffer.store(stream->buffer(), std::memory_order_relaxed);
          fresh = true;
        }
      }
      continue;
    }
    // A re-opened device may come with another period or format, so the buffers and the period's
    // length are worked out again for each stream, and the lateness count starts from zero.
    if (fresh) {
      scratch.assign(2 * std::size_t{stream->period()}, 0.0f);
      bytes.assign(frame_bytes(from_pcm(stream->format())) * stream->period(), std::byte{0});
      period_seconds = static_cast<double>(stream->period()) / rate;
      volume.emplace(*stream, volume_of);
      previous_gain = volume->gain();
      delivered = 0;
      previous = SteadyClock::now();
      fresh = false;
    }
    bool lost = stream->wait(500) != 1;
    // A stop that came during the wait writes nothing more: the period the
    // device asks for now would only be dropped, or heard past the stop.
    if (stopped()) break;
    if (!lost) {
      const auto now = SteadyClock::now();
      // The gap is measured from wake to wake and judged only once 21 periods have been delivered,
      // which leaves out a stream's start. With 480 frames at 48,000 Hz a period is 10 ms, so a
      // gap above 20 ms is late.
      if (delivered > 20 && std::chrono::duration<double>(now - previous).count() > 2.0 * period_seconds) on_late();
      reader.fill(scratch, 2);
      const float gain = volume->gain();
      write_period(from_pcm(stream->format()), scratch, previous_gain, gain, dither, bytes.data());
      previous_gain = gain;
      const int w = stream->write(bytes.data());
      if (w == -EPIPE) on_late();
      lost = w < 0 && w != -EPIPE;
      ++delivered;
      previous = now;
    }
    if (lost) {
      volume.reset();
      stream.reset();
      // Counts the half second from the loss, so the first re-open is not tried at once.
      last_attempt = SteadyClock::now();
    }
  }
}

}  // namespace

std::expected<double, std::string> rate(const Opener& open, std::optional<double> mixer_rate) {
  std::vector<std::uint32_t> rates;
  if (mixer_rate) rates.push_back(orvane_core::saturating_cast<std::uint32_t>(*mixer_rate));
  // The mixer's rate keeps its place in front and is not tried twice: 44,100 from the mixer gives
  // 44,100, 48,000, 96,000.
  for (const std::uint32_t r : {48000u, 44100u, 96000u})
    if (std::ranges::find(rates, r) == rates.end()) rates.push_back(r);
  std::string name;
  for (const std::uint32_t r : rates) {
    auto pcm = open(r, kPcmFormats);
    if (pcm) return static_cast<double>(r);
    // Only a refused rate moves on to the next one; any other error, such as a busy device, ends
    // the search with its own text.
    if (!pcm.error().rate) return std::unexpected(open_error_text(pcm.error(), r));
    name = pcm.error().name;
  }
  return std::unexpected(fmt::format("{}: no stereo format taken in exclusive mode", name));
}

void watch_volume(const VolumeOpener& open, const std::string& device_id, const std::atomic<bool>& watch_stop,
                  std::atomic<float>& gain) {
  const auto control = open(device_id);
  if (!control) {
    gain.store(1.0f);
    return;
  }
  while (!watch_stop.load()) {
    const auto muted = control->muted();
    const auto scalar = control->scalar();
    const auto db = control->db();
    gain.store(volume_gain(muted, scalar, db, gain.load()));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
}

std::string open_error_text(const platform::ExclusiveError& e, std::uint32_t rate) {
  // The rate flag is tested before the error code, so a refused rate gets this text whatever code
  // came with it.
  if (e.rate) return fmt::format("{}: does not take {} Hz in exclusive mode", e.name, rate);
  if (e.error == EBUSY) return fmt::format("{}: in use by another program in exclusive mode", e.name);
  if (e.error == ENOENT || e.error == ENODEV) return "no audio output device";
  return fmt::format("{}: exclusive mode failed ({})", e.name,
                     orvane_core::os_error_text(std::error_code(e.error, std::generic_category())));
}

ExclusiveOut::ExclusiveOut(Opener open, RingReader reader, double rate, std::function<void()> on_late,
                           OutputReport report, VolumeOpener volume)
    : stop_(std::make_shared<std::atomic<bool>>(false)) {
  if (!volume) volume = &platform::open_volume;
  try {
    // run takes a stop_token first, so std::jthread passes its own; stop_ is shared with the
    // thread as a second way to end it.
    thread_ = std::jthread(run, std::move(open), std::move(reader), rate, std::move(on_late), stop_, std::move(report),
                           std::move(volume));
  } catch (const std::exception& e) {
    orvane_core::panic(std::string("the exclusive output's thread could not be started: ") + e.what());
  }
}

ExclusiveOut::~ExclusiveOut() {
  stop_->store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

}  // namespace orvane::player::wasapi
