/*
 * Renders the loaded MIDI file to a numbered FLAC file on a worker thread. App::render_file
 * gathers what is heard into a FileRender and starts the worker, which runs render_to_file and
 * sends its result through a channel; App::tick_render_file polls that channel and turns the
 * result into a status and a dialog. The two sides share just the progress and stop atomics. The
 * rendering field is set from the start until the result is taken or the worker is found gone, and
 * decides whether Render starts a job or stops one.
 */
#include "live/render_file.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "files/flac_writer.hpp"
#include "files/folders.hpp"
#include "frame/render.hpp"
#include "live/band_render.hpp"
#include "mix/offline.hpp"
#include "player/transport.hpp"

namespace orvane::live {

namespace fs = std::filesystem;
namespace oc = orvane_core;
namespace utf8 = orvane_core::utf8;

namespace {

constexpr double kRingOutTail = 120.0;  // s after the last event
// Without ring-out the render runs this long past the last event, and whatever still sounds at the
// end is faded over kFade seconds.
constexpr double kFadeOutTail = 8.0;
constexpr double kFade = 4.0;
// tick_render_file knows a stopped render by the opening words of this text, so the two must
// change together.
constexpr std::string_view kStopped = "The render was stopped. Nothing was written.";

}  // namespace

// std::isalnum is asked only below 0x80, since its argument must fit an unsigned char. "Für Elise
// (v2)" becomes "Für_Elise_v2".
std::string file_word(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = utf8::next(text, i);
    if (c == ' ')
      out += '_';
    else if (c == '-' || c == '_' || (c < 0x80 && std::isalnum(static_cast<int>(c))) ||
             (c >= 0x80 && c != utf8::kReplacement && utf8::is_alnum(c)))
      utf8::append(out, c);
  }
  return out.empty() ? std::string("untitled") : out;
}

std::string mmss(double seconds) {
  // Rounded to tenths first, so that 59.96 s is 1:00.0 and never 0:60.0.
  const double s = std::isfinite(seconds) && seconds > 0.0 ? std::round(seconds * 10.0) / 10.0 : 0.0;
  const auto minutes = static_cast<std::uint64_t>(s / 60.0);
  return fmt::format("{}:{:04.1f}", minutes, s - 60.0 * static_cast<double>(minutes));
}

std::uint32_t numbered(const fs::path& folder, std::string_view prefix) {
  std::uint64_t best = 0;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 1;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    // The stem loses only the last extension: "song_3.old.flac" leaves "3.old" after the prefix
    // "song_" and is passed over by the digits test.
    const std::string stem = it->path().stem().string();
    if (!utf8::valid(stem) || !stem.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(stem).substr(prefix.size());
    if (rest.starts_with('+')) rest.remove_prefix(1);
    if (rest.empty() || !std::ranges::all_of(rest, [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::uint32_t n = 0;
    const auto [end_at, error] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (error != std::errc() || end_at != rest.data() + rest.size()) continue;
    // Gaps are not filled: 002 and 010 give 11. The sum is made in 64 bits so that the largest
    // 32-bit number does not wrap to 0; the clamp below then holds it at that maximum and turns
    // "none found" into 1.
    best = std::max<std::uint64_t>(best, std::uint64_t{n} + 1);
  }
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(best, 1, std::numeric_limits<std::uint32_t>::max()));
}

RenderResult render_to_file(const FileRender& job) {
  const auto started = std::chrono::steady_clock::now();
  auto song = read_song(job.midi);
  if (!song) return std::unexpected(song.error());
  auto& events = song->events;
  shape_velocities(events, job.touch);
  auto mix = band_mix(job.heard, job.build_options, job.rate);
  if (!mix) return std::unexpected(mix.error());
  player::route_file_events(events, **mix);
  const auto rendered = oc::mix::render_offline_watched(
      **mix, events, job.rate, job.ring_out ? kRingOutTail : kFadeOutTail, nullptr, [&](double progress) {
        // Progress is kept in thousandths; the clamp keeps the conversion to 32 bits defined.
        const double thousandths = std::clamp(progress * 1000.0, 0.0, 4294967295.0);
        job.progress->store(static_cast<std::uint32_t>(thousandths), std::memory_order_relaxed);
        return !job.stop->load(std::memory_order_relaxed);
      });
  mix->reset();
  // Looked at before the folder or the file is made, which is what makes "Nothing was written"
  // true. A stop asked for after this point no longer holds the file back.
  if (job.stop->load()) return std::unexpected(std::string(kStopped));
  const double last = events.empty() ? 0.0 : events.back().time;
  const auto notes =
      static_cast<std::uint64_t>(std::ranges::count_if(events, [](const auto& e) { return e.kind.is_press(); }));
  auto finished =
      oc::render::finish(rendered.left, rendered.right, 1.0, last, std::numeric_limits<std::uint64_t>::max(), notes, 0,
                         static_cast<std::uint32_t>(std::lround(job.rate)));
  job.progress->store(1000, std::memory_order_relaxed);
  // The fade goes before the level, so that the level is worked out on the samples as the file
  // will hold them.
  const bool faded = oc::loudness::fade_out_if_sounding(finished.left, finished.right, job.rate, kFade);
  const std::string level = job.file_level.apply(finished.left, finished.right, job.rate);

  std::error_code ec;
  fs::create_directories(job.recordings, ec);
  if (ec) return std::unexpected(fmt::format("the recordings folder could not be made: {}", oc::os_error_text(ec)));
  // The underscore is part of the prefix, so the names counted are those of this base: the first
  // file is "base_001.flac", and numbers above 999 simply grow wider.
  const std::uint32_t number = numbered(job.recordings, job.base + "_");
  const fs::path file = job.recordings / fmt::format("{}_{:03}.flac", job.base, number);
  if (auto written = files::write_flac(file, finished); !written) return std::unexpected(written.error());

  // A layer present only for its room is not heard and not counted: A and B with C's room are
  // three entries but "2 layers".
  const std::size_t layers = job.heard.layers.size() - (job.heard.room_only ? 1 : 0);
  const std::string layers_text = layers > 1 ? fmt::format(", {} layers", layers) : std::string();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double seconds = static_cast<double>(finished.left.size()) / job.rate;
  return std::pair{fmt::format("Rendered {} in the recordings folder ({}{}{}{}). {}. It took {:.0f} s.",
                               files::display_text(file.filename()), mmss(seconds), layers_text, job.without,
                               faded ? ", faded out" : "", level, took),
                   file};
}

// A second press only raises the stop flag; rendering stays set until tick_render_file takes the
// worker's answer, so two renders never overlap.
void App::render_file() {
  if (rendering) {
    rendering->stop->store(true);
    status = "Stopping the render.";
    return;
  }
  if (!file) {
    status = "Open a MIDI file first. Render to audio then writes it as audio with the sound as it is.";
    return;
  }
  auto heard_now = heard_layers();
  if (heard_now.layers.empty()) {
    status = "Nothing is heard: every layer is muted, so there's nothing to render.";
    return;
  }
  // Slots that are on but not heard are named in the final message, as in ", without B and C
  // (muted or not soloed)".
  std::vector<char> quiet;
  for (std::size_t i = 0; i < kSlots; ++i)
    if (on[i] && !heard(i)) quiet.push_back(slot_letter(i));
  std::string without;
  if (!quiet.empty()) {
    std::string letters;
    for (std::size_t k = 0; k < quiet.size(); ++k) letters += (k ? " and " : "") + std::string(1, quiet[k]);
    without = fmt::format(", without {} (muted or not soloed)", letters);
  }
  // The job holds the sound as it is at this moment, and knobs turned later do not reach the
  // render.
  FileRender job{file->path,
                 file_level,
                 ring_out,
                 recordings,
                 std::move(heard_now),
                 touch,
                 build_options,
                 player.rate(),
                 fmt::format("{}_{}", file_word(files::display_text(file->path.stem())), file_word(preset_name)),
                 std::move(without)};
  auto [send, result] = oc::make_channel<RenderResult>();
  // The shared progress and stop pointers are copied here, before the job is moved into the worker
  // and leaves them empty.
  rendering = Rendering{std::move(result), job.progress, job.stop};
  keep_worker(start_worker("orvane to file", [job = std::move(job), send = std::move(send)]() mutable {
    (void)send.send(render_to_file(job));
  }));
  status = "Rendering the file to audio. Press Render again to stop it.";
}

void App::tick_render_file() {
  if (!rendering) return;
  // Read before try_recv. The other way round, a worker could send and end between the two calls,
  // and its finished result would be taken for a failure.
  const bool gone = rendering->result.disconnected();
  auto result = rendering->result.try_recv();
  if (!result) {
    if (gone) {
      rendering.reset();
      status = "The render failed.";
    }
    return;
  }
  rendering.reset();
  if (*result) {
    status = (*result)->first;
    // A dialog already open is left alone; the status line still tells of the file.
    if (!dialog) dialog = Rendered{(*result)->first, (*result)->second, {}};
    return;
  }
  // Closing full stops are trimmed off the error because the message below adds its own.
  std::string error = result->error();
  if (error.starts_with("The render was stopped")) {
    status = error;
    return;
  }
  while (!error.empty() && error.back() == '.') error.pop_back();
  status = fmt::format("The render failed: {}.", error);
}

}  // namespace orvane::live
