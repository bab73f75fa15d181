/*
 * Renders a part of a song from a MIDI file through the layers heard in the band and writes it as
 * a stereo float WAV file. The worker calls render_part, which reads the song, shapes its
 * velocities, builds the band, renders it and, when a level is asked for, passes the result
 * through band_level. A failed step ends the job with its error text; success gives a short
 * summary. Either text goes back through the ask itself.
 */
#include "live/part_render.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <fmt/format.h>

#include "files/wav.hpp"
#include "frame/limiter.hpp"
#include "frame/render.hpp"
#include "live/band_render.hpp"
#include "mix/offline.hpp"

namespace orvane::live {

namespace oc = orvane_core;

namespace {

constexpr double kTail = 15.0;                  // s after the last event
constexpr float kOutputStage = 1.9952624f;      // the live output stage's +6 dB
// The two factors multiply to 1, so the boost only decides how hard the limiter is driven and
// leaves no change of level behind.
constexpr float kOutputStageBack = 0.5011872f;  // and its -6 dB
constexpr std::size_t kLimiterBlock = 128;

// Treats the part as the live output stage would at a band level of `gain`
// dB; gives the most the limiter took off, in dB (0 when it took nothing).
double band_level(std::vector<float>& left, std::vector<float>& right, double rate, float gain) {
  auto limiter = oc::Limiter::live(rate);
  const std::size_t delay = limiter.lookahead();
  // The limiter gives its output late by its lookahead. The added silence pushes the end of the
  // part out of it, and the same number of samples is cut from the front below, which restores
  // both length and timing.
  left.resize(left.size() + delay, 0.0f);
  right.resize(right.size() + delay, 0.0f);
  // A level of -6 dB gives about 0.501 * 1.995, so the limiter sees the part at its own level.
  const float input = static_cast<float>(std::pow(10.0, gain / 20.0)) * kOutputStage;
  float smallest = 1.0f;
  for (std::size_t at = 0; at < left.size(); at += kLimiterBlock) {
    // The last block may be shorter: 300 samples go through as 128, 128 and 44.
    const std::size_t n = std::min(kLimiterBlock, left.size() - at);
    const float least = limiter.process(std::span(left).subspan(at, n), std::span(right).subspan(at, n), input, input);
    if (!std::isnan(least)) smallest = std::min(smallest, least);
  }
  for (auto* channel : {&left, &right}) {
    channel->erase(channel->begin(), channel->begin() + static_cast<std::ptrdiff_t>(delay));
    for (float& x : *channel) x *= kOutputStageBack;
  }
  // A smallest gain of 0.5 reads as about 6 dB. The floor keeps the logarithm finite and the
  // figure at 120 dB or less.
  const double limited = -20.0 * std::log10(std::max(static_cast<double>(smallest), 1e-6));
  // An untouched part works out as minus zero, which would print as "-0.0"; this returns a plain
  // 0.
  return limited > 0.0 ? limited : 0.0;
}

}  // namespace

std::expected<std::string, std::string> render_part(const PartRender& job) {
  auto song = read_song(job.ask.midi, "the MIDI file could not be read: ");
  if (!song) return std::unexpected(song.error());
  if (job.touch) shape_velocities(song->events, *job.touch);
  auto mix = band_mix(job.heard, job.build_options, job.rate);
  if (!mix) return std::unexpected(mix.error());
  const auto& events = song->events;
  const auto rendered =
      oc::mix::render_offline_watched(**mix, events, job.rate, kTail, nullptr, [](double) { return true; });
  // Lets go of the band before the finishing steps, which need only the rendered samples.
  mix->reset();
  const double last = events.empty() ? 0.0 : events.back().time;
  const auto notes =
      static_cast<std::uint64_t>(std::ranges::count_if(events, [](const auto& e) { return e.kind.is_press(); }));
  const auto rate = static_cast<std::uint32_t>(std::lround(job.rate));
  auto finished = oc::render::finish(rendered.left, rendered.right, 1.0, last,
                                     std::numeric_limits<std::uint64_t>::max(), notes, 0, rate);
  std::optional<double> limited;
  // Without a level the part is written as finished, with no limiter and no limiter figures in the
  // message.
  if (job.ask.level) limited = band_level(finished.left, finished.right, job.rate, *job.ask.level);

  auto writer = files::wav::Writer::create(job.ask.wav, 2, rate, 32, files::wav::SampleFormat::Float);
  if (!writer) return std::unexpected(fmt::format("{} could not be written: {}", job.ask.wav.string(), writer.error()));
  const std::size_t frames = std::min(finished.left.size(), finished.right.size());
  for (std::size_t i = 0; i < frames; ++i) {
    writer->write(finished.left[i]);
    writer->write(finished.right[i]);
  }
  if (auto done = writer->finish(); !done) return std::unexpected(done.error());

  // Rounded to a tenth: 544000 samples at 44100 come out as 12.3 s.
  const double seconds = std::round(static_cast<double>(finished.left.size()) / job.rate * 10.0) / 10.0;
  const std::size_t layers = job.heard.layers.size();
  std::string message = fmt::format("{} s, {} layer{}", seconds, layers, layers == 1 ? "" : "s");
  if (limited) message += fmt::format(", band level {:+.1f} dB, limited {:.1f} dB at most", *job.ask.level, *limited);
  return message;
}

Worker render_part_in_background(PartRender job, std::shared_ptr<std::atomic<bool>> busy) {
  return start_worker("orvane part", [job = std::move(job), busy = std::move(busy)] {
    const auto result = render_part(job);
    // Lowered before the answer goes out, so an asker that sends its next part on hearing "done"
    // is not told "busy". The shared pointer keeps the flag alive for as long as the worker needs
    // it.
    busy->store(false, std::memory_order_release);
    if (result)
      job.ask.answer("done", *result);
    else
      job.ask.answer("error", result.error());
  });
}

}  // namespace orvane::live
