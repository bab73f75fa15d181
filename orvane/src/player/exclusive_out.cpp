#include "player/exclusive_out.hpp"

#include <cerrno>
#include <chrono>
#include <exception>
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

ExclusiveFormat from_pcm(PcmFormat f) noexcept { return kFormats[static_cast<std::size_t>(f)]; }

void run(std::stop_token token, Opener open, RingReader reader, double rate, std::function<void()> on_late,
         std::shared_ptr<std::atomic<bool>> stop, OutputReport report) {
  orvane_core::name_this_thread("orvane exclusive");
  const auto r = orvane_core::saturating_cast<std::uint32_t>(rate);
  auto pcm = open(r, kPcmFormats);
  if (!pcm) {
    report.set_value(std::unexpected(open_error_text(pcm.error(), r)));
    return;
  }
  report.set_value(describe((*pcm)->name(), (*pcm)->period(), rate, from_pcm((*pcm)->format())));
  (void)platform::raise_time_critical();
  std::unique_ptr<platform::ExclusivePcm> stream = std::move(*pcm);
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
      scratch.assign(orvane_core::saturating_cast<std::size_t>(rate / 50.0) / 2 * 2, 0.0f);
      reader.fill(scratch, 2, false);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (SteadyClock::now() - last_attempt > std::chrono::milliseconds(500)) {
        last_attempt = SteadyClock::now();
        if (auto again = open(r, kPcmFormats)) {
          stream = std::move(*again);
          fresh = true;
        }
      }
      continue;
    }
    if (fresh) {
      scratch.assign(2 * std::size_t{stream->period()}, 0.0f);
      bytes.assign(frame_bytes(from_pcm(stream->format())) * stream->period(), std::byte{0});
      period_seconds = static_cast<double>(stream->period()) / rate;
      delivered = 0;
      previous = SteadyClock::now();
      fresh = false;
    }
    bool lost = stream->wait(500) != 1;
    if (!lost) {
      const auto now = SteadyClock::now();
      if (delivered > 20 && std::chrono::duration<double>(now - previous).count() > 2.0 * period_seconds) on_late();
      reader.fill(scratch, 2);
      write_period(from_pcm(stream->format()), scratch, 1.0f, 1.0f, dither, bytes.data());
      const int w = stream->write(bytes.data());
      if (w == -EPIPE) on_late();
      lost = w < 0 && w != -EPIPE;
      ++delivered;
      previous = now;
    }
    if (lost) {
      stream.reset();
      last_attempt = SteadyClock::now();
    }
  }
}

}  // namespace

std::string open_error_text(const platform::ExclusiveError& e, std::uint32_t rate) {
  if (e.rate) return fmt::format("{}: does not take {} Hz in exclusive mode", e.name, rate);
  if (e.error == EBUSY) return fmt::format("{}: in use by another program in exclusive mode", e.name);
  if (e.error == ENOENT || e.error == ENODEV) return "no audio output device";
  return fmt::format("{}: exclusive mode failed ({})", e.name,
                     orvane_core::os_error_text(std::error_code(e.error, std::generic_category())));
}

ExclusiveOut::ExclusiveOut(Opener open, RingReader reader, double rate, std::function<void()> on_late,
                           OutputReport report)
    : stop_(std::make_shared<std::atomic<bool>>(false)) {
  try {
    thread_ = std::jthread(run, std::move(open), std::move(reader), rate, std::move(on_late), stop_, std::move(report));
  } catch (const std::exception& e) {
    orvane_core::panic(std::string("the exclusive output's thread could not be started: ") + e.what());
  }
}

ExclusiveOut::~ExclusiveOut() {
  stop_->store(true, std::memory_order_relaxed);
  if (thread_.joinable()) thread_.join();
}

}  // namespace orvane::player::wasapi
