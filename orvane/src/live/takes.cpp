// Keyboard takes. The audio take: Record arms the player's capture, the tick
// collects what it sends back in whole chunks, and a finished take is saved
// on a thread of its own as a dated 24-bit FLAC with the events beside it as
// a MIDI file. The key take: what the keyboard and the screen's keys played,
// kept as events and played back through the sound (or thru) once or in a
// loop.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "base/files.hpp"
#include "files/flac_writer.hpp"
#include "files/folders.hpp"
#include "files/whole_file.hpp"
#include "frame/midi.hpp"
#include "live/app.hpp"
#include "live/label.hpp"
#include "player/commands.hpp"
#include "player/keytake.hpp"

namespace orvane::live {

namespace {

using orvane_core::EventKind;
using orvane_core::Kind;

std::string_view plural(std::size_t n) { return n == 1 ? "" : "s"; }

// "1:05.3": whole minutes, then the seconds to a tenth with a leading zero.
std::string minutes_text(double seconds) {
  // Rounding to whole tenths comes first, so a carry reaches the minutes: 59.96 s becomes 600
  // tenths and reads "1:00.0", not "0:60.0". A negative length reads as zero.
  const auto tenths = static_cast<std::uint64_t>(std::max(std::round(seconds * 10.0), 0.0));
  return fmt::format("{}:{:02}.{}", tenths / 600, tenths % 600 / 10, tenths % 10);
}

// The first free name for a take saved now with n notes.
std::filesystem::path take_name(const std::filesystem::path& folder, std::size_t notes) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  const std::string stem =
      fmt::format("{:04}-{:02}-{:02}_{:02}{:02}{:02}_{}_notes", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, notes);
  auto path = folder / (stem + ".flac");
  // A second take with the same second and note count gets "_2", the next "_3", until neither the
  // FLAC nor its MIDI name is taken.
  for (std::uint64_t k = 2; !unused(path); ++k) path = folder / fmt::format("{}_{}.flac", stem, k);
  return path;
}

std::string loop_text(bool loop) { return loop ? ", round and round" : ""; }

std::size_t note_ons(const player::Take& take) {
  return static_cast<std::size_t>(
      std::count_if(take.events.begin(), take.events.end(), [](const auto& e) { return e.second.is(Kind::NoteOn); }));
}

}  // namespace

bool unused(const std::filesystem::path& flac) {
  // With an error code the checks don't throw; a path that can't be examined counts as free.
  std::error_code ec;
  auto mid = flac;
  mid.replace_extension("mid");
  return !std::filesystem::exists(flac, ec) && !std::filesystem::exists(mid, ec);
}

TakeSaved save_take(const AudioTake& take, std::uint64_t drop, double rate, const std::filesystem::path& folder,
                    const orvane_core::loudness::FileLevel& level) {
  // 1-2. The kept frames, split into their channels across the chunks.
  std::uint64_t samples = 0;
  for (const auto& c : take.chunks) samples += c.size();
  const std::uint64_t frames = samples / 2;
  // The comparison keeps the unsigned subtraction from wrapping: 100000 frames with a drop of 4800
  // keep 95200, and a drop as long as the take keeps none.
  const std::uint64_t kept = drop < frames ? frames - drop : 0;
  std::vector<float> left, right;
  left.reserve(kept);
  right.reserve(kept);
  for (const auto& c : take.chunks) {
    // Stopping at the kept count is what cuts the dropped frames off the end. Each chunk is read
    // from a left sample on, and an odd sample at its end is passed over.
    for (std::size_t i = 0; i + 1 < c.size() && left.size() < kept; i += 2) {
      left.push_back(c[i]);
      right.push_back(c[i + 1]);
    }
    if (left.size() >= kept) break;
  }
  // 3-5.
  const bool faded = orvane_core::loudness::fade_out_if_sounding(left, right, rate, 4.0);
  // Runs after the fade, so the level is applied to the samples as they will be written. The line
  // it returns ends the success text.
  const std::string level_line = level.apply(left, right, rate);
  const auto notes = static_cast<std::size_t>(std::count_if(
      take.events.begin(), take.events.end(), [](const TakeEvent& e) { return e.word.is(Kind::NoteOn); }));
  // 6-7.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected("the recordings folder could not be made: " + orvane_core::os_error_text(ec));
  const auto path = take_name(folder, notes);
  orvane_core::render::Rendered whole;
  whole.left = std::move(left);
  whole.right = std::move(right);
  // Clamped before the cast, because converting a double outside the integer's range is undefined.
  whole.rate = static_cast<std::uint32_t>(std::clamp(std::round(rate), 0.0, 4294967295.0));
  whole.seconds = static_cast<double>(kept) / rate;
  if (auto written = files::write_flac(path, whole, 24); !written) return std::unexpected(written.error());
  // 8. The events of the kept frames, from the take's start.
  std::vector<orvane_core::midi::Event> events;
  // Event times count frames from the same start as the audio, so at 48000 Hz an event at 72000
  // lands at 1.5 s. Those in the dropped tail are left out.
  for (const auto& e : take.events)
    if (e.time < kept) events.push_back({static_cast<double>(e.time) / rate, e.channel, e.word});
  auto mid = path;
  mid.replace_extension("mid");
  // By now the FLAC is on disk, and it stays there if this write fails.
  if (auto written = files::write_whole(mid, orvane_core::midi::to_smf(events)); !written)
    return std::unexpected("its MIDI file could not be written: " + written.error());
  // 9.
  return fmt::format("Recorded {} and its MIDI file in the recordings folder ({}, {} note{}{}). {}.",
                     files::display_text(path.filename()), minutes_text(static_cast<double>(kept) / rate), notes,
                     plural(notes), faded ? ", faded out" : "", level_line);
}

void App::record() {
  // The press is judged by the state the player reports, not by a flag kept here; each branch only
  // sends a command and sets the text.
  switch (player.stats()->capture.load(std::memory_order_relaxed)) {
    case player::kCaptureOff:
      (void)player.commands().send(player::capture_start(ring_out ? std::nullopt : std::optional<double>(8.0)));
      status = fmt::format(
          "Record is ready. The first note starts the take, and it ends by itself {}. Press Record again to switch it "
          "off.",
          ring_out ? "when the sound has died" : "when the sound has died, or faded out 8 s after the last note");
      return;
    case player::kCaptureArmed:
      (void)player.commands().send(player::capture_stop());
      status = "Record is off.";
      return;
    default:
      (void)player.commands().send(player::capture_stop());
      status = "Ending the take. It fades out over 4 s; press Record again to end it at once.";
  }
}

void App::collect_takes(bool at_exit) {
  auto& records = player.records();
  player::Rec rec;
  // Takes everything waiting and returns as soon as the queue is empty, so a frame never blocks
  // here.
  while (records.try_recv_into(rec)) {
    if (auto* start = std::get_if<player::Start>(&rec)) {
      take.emplace();
      // The preroll becomes the first chunk, ahead of the audio records that follow, so the chunks
      // stay in playing order.
      take->chunks.push_back(std::move(start->preroll));
      status = "Recording. It ends by itself when the sound has died; Record ends it now.";
    } else if (auto* audio = std::get_if<player::Audio>(&rec)) {
      // Audio and events that arrive with no take open are discarded.
      if (take) take->chunks.push_back(std::move(audio->samples));
    } else if (auto* event = std::get_if<player::Event>(&rec)) {
      if (take) take->events.push_back({event->time, event->channel, event->word});
    } else if (auto* end = std::get_if<player::End>(&rec)) {
      finish_take(end->trim, at_exit);
    }
  }
  // A take still open at exit gets no End record, so it is saved uncut. If an End was handled
  // above, the take is already empty and this does nothing.
  if (at_exit) finish_take(0, true);
}

void App::finish_take(std::uint64_t drop, bool at_exit) {
  if (!take) return;
  auto done = std::move(*take);
  // Moving from the optional's value leaves it engaged, so it must be cleared for the next call to
  // see that no take is open.
  take.reset();
  const double rate = player.rate();
  // The worker gets copies of the folder and the level, so it never reads App members while the
  // main thread may change them.
  const auto folder = recordings;
  const auto level = file_level;
  if (at_exit) {
    // Saved on the calling thread, so the files are finished before this returns.
    const auto saved = save_take(done, drop, rate, folder, level);
    status = saved ? *saved : fmt::format("The take could not be saved: {}.", without_full_stops(saved.error()));
    return;
  }
  auto [sender, receiver] = orvane_core::make_channel<TakeSaved>();
  // The receiver is kept for tick_savers, which shows the worker's answer in a later frame.
  take_savers.push_back(std::move(receiver));
  keep_worker(start_worker("orvane take saver",
                           [done = std::move(done), drop, rate, folder, level, sender = std::move(sender)] {
                             (void)sender.send(save_take(done, drop, rate, folder, level));
                           }));
  status = "Writing the take.";
}

void App::take_record() {
  auto& keys = *player.take();
  if (!keys.recording()) {
    take_playing.reset();  // its thread sees the stop flag
    keys.start();
    status = "Recording the keyboard: play, then Stop. It starts at the first note.";
    return;
  }
  const double rate = player.rate();
  // Read before the recorder stops, so the take ends at the press; an event stamped later is
  // pulled back to that end below.
  const std::uint64_t now = player.clock()->now() + player.delay();
  const auto list = keys.stop();
  const auto first = list ? std::find_if(list->begin(), list->end(), [](const auto& e) { return e.second.is_press(); })
                          : decltype(list->begin()){};
  // The null test must come first: without a list, `first` is only a default iterator. Pedal moves
  // without a key press count as nothing played.
  if (!list || first == list->end()) {
    status = "Nothing was played: the take before is kept.";
    return;
  }
  const std::uint64_t start = first->first;
  // The pedals down before the first note go at 0 s.
  std::array<std::uint8_t, 3> pedals{};
  const auto pedal_of = [](EventKind w) -> int {
    return w.is(Kind::Sustain) ? 0 : w.is(Kind::Sostenuto) ? 1 : w.is(Kind::Soft) ? 2 : -1;
  };
  // Later values overwrite earlier ones, so only each pedal's position at the first note remains.
  for (auto it = list->begin(); it != first; ++it)
    if (const int p = pedal_of(it->second); p >= 0) pedals[static_cast<std::size_t>(p)] = it->second.pedal_value();
  auto recorded = std::make_shared<player::Take>();
  auto& events = recorded->events;
  const auto pedal_word = [](int p, std::uint8_t value) {
    return p == 0 ? EventKind::sustain(value) : p == 1 ? EventKind::sostenuto(value) : EventKind::soft(value);
  };
  for (int p = 0; p < 3; ++p)
    if (pedals[static_cast<std::size_t>(p)] != 0)
      events.emplace_back(0.0, pedal_word(p, pedals[static_cast<std::size_t>(p)]));
  const double length =
      std::max(static_cast<double>(now > start ? now - start : 0) / rate, 0.05);  // now before P: the least
  std::array<bool, 128> held{};
  for (auto it = first; it != list->end(); ++it) {
    const auto [t, w] = *it;
    // Times count from the first press: at 48000 Hz, with the start at 96000, an event at 120000
    // goes at 0.5 s. None falls before 0 or after the length.
    const double at = std::min(static_cast<double>(t > start ? t - start : 0) / rate, length);
    events.emplace_back(at, w);
    if (w.is_press())
      held[w.note() & 0x7F] = true;
    else if (w.is_release())
      held[w.note() & 0x7F] = false;
    else if (const int p = pedal_of(w); p >= 0)
      pedals[static_cast<std::size_t>(p)] = w.pedal_value();
  }
  // Keys still down at the end are released there, and pedals still down are raised, so nothing is
  // left held after playback or into the next round of a loop.
  for (std::size_t k = 0; k < held.size(); ++k)
    if (held[k]) events.emplace_back(length, EventKind::note_off(static_cast<std::uint8_t>(k)));
  for (int p = 0; p < 3; ++p)
    if (pedals[static_cast<std::size_t>(p)] != 0) events.emplace_back(length, pedal_word(p, 0));
  recorded->length = length;
  const std::size_t n = note_ons(*recorded);
  // The finished take replaces the pointer and the old one is not edited, so anything still
  // holding the take before sees it unchanged.
  key_take = std::move(recorded);
  status =
      fmt::format("Took {} note{}, {:.1f} s: Play plays it{}.", n, plural(n), length, loop_text(take_loop->load()));
}

void App::take_play() {
  // Play during a recording ends it first, then goes on to play the result, or the take before if
  // no key was pressed.
  if (player.take()->recording()) take_record();
  if (take_playing) {
    take_playing.reset();
    status = "The keyboard's take stopped.";
    return;
  }
  if (!key_take) {
    status = "No take yet: Rec, play a few keys, then Stop.";
    return;
  }
  const std::size_t n = note_ons(*key_take);
  status = fmt::format("Playing {} note{}, {:.1f} s{}.", n, plural(n), key_take->length, loop_text(take_loop->load()));
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The loop switch and the channel are passed as shared atomics, not as values, so the playback
  // shares them with the App while it runs.
  take_playing.emplace(player::keytake::play(player.events(), thru, player.clock(), key_take, stop, take_channel,
                                             take_loop, done, player.delay()));
}

void App::tick_take_end() {
  // Without this, a playback that ended by itself would still look active, and the next Play would
  // only stop it.
  if (take_playing && take_playing->done && take_playing->done->load()) take_playing.reset();
}

void App::tick_savers() {
  std::erase_if(take_savers, [&](orvane_core::Receiver<TakeSaved>& saver) {
    // Must be read before trying to receive. A worker may answer and finish between the two calls;
    // in the other order, its receiver could be erased with the answer unread.
    const bool gone = saver.disconnected();
    auto saved = saver.try_recv();
    if (saved) {
      status = *saved ? **saved : fmt::format("record: {}", saved->error());
      return true;
    }
    // A worker that ended without an answer is removed; one still at work is kept for the next
    // frame.
    return gone;
  });
}

}  // namespace orvane::live
