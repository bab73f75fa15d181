/*
 * Renders the song's notes in the varied and the unvaried sound at one rate and turns the
 * difference in loudness into a trim in dB. vary_trim() drives it: the onsets choose the windows,
 * the windows cut the medley, and both sounds play that same medley, or the whole song where
 * measuring_way() says so. The renders become band frames, which held_trim() compares. Nothing is
 * kept between calls, and an error from the sound options is passed up as text.
 */
#include "console/vary_trim.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <utility>

#include "console/sound_of.hpp"
#include "mix/offline.hpp"

namespace orvane::console {
namespace {

namespace oc = orvane_core;
using oc::EventKind;
using oc::Kind;
using oc::midi::Event;
using Frames = std::vector<oc::ear::BandFrame>;

// Every measurement is made at the rate the ear's tables are made for.
constexpr double kRate = 48000.0;
constexpr double kWindow = 3.0;          // s, a window of a long song
constexpr double kLongestSingle = 18.0;  // s, the one window of a short song
constexpr double kAfterLast = 1.0;       // s counted after the last onset
constexpr int kTargets = 6;
constexpr double kLeadIn = 1.0;  // s played before a window
constexpr double kGap = 3.0;     // s of silence between excerpts

bool is_pedal(EventKind k) { return k.is(Kind::Sustain) || k.is(Kind::Sostenuto) || k.is(Kind::Soft); }

// Where a channel's pedals stood before an excerpt: sustain, sostenuto, soft.
struct PedalRecord {
  std::uint8_t channel = 0;
  // Indexed as pedal() counts them. An empty value means the pedal was not moved before the
  // excerpt, unlike a stored 0: only stored values are sent at the start.
  std::array<std::optional<std::uint8_t>, 3> value;
};

using Key = std::pair<std::uint8_t, std::uint8_t>;  // channel, note

PedalRecord& record_of(std::vector<PedalRecord>& records, std::uint8_t channel) {
  for (auto& r : records)
    if (r.channel == channel) return r;
  records.push_back({channel, {}});
  return records.back();
}

EventKind pedal(int which, std::uint8_t value) {
  return which == 0 ? EventKind::sustain(value) : which == 1 ? EventKind::sostenuto(value) : EventKind::soft(value);
}

// One excerpt of `length` seconds from `pre`: its events from time 0.
std::vector<Event> excerpt(std::span<const Event> events, double pre, double length) {
  const double end = pre + length;
  std::vector<Key> held, sounding;
  std::vector<PedalRecord> pedals;
  std::vector<Event> out;
  bool begun = false;
  for (const Event& e : events) {
    const double t = e.time;
    // Written so that a NaN time is skipped too. An event exactly at the end is dropped; the note
    // offs and pedal releases added below take its place.
    if (!(t < end)) continue;
    const Key key{e.channel, e.kind.note()};
    if (t < pre) {
      if (e.kind.is_press()) {
        held.push_back(key);
      } else if (e.kind.is_release()) {
        std::erase(held, key);
      } else if (is_pedal(e.kind)) {
        // The kind bytes of sustain, sostenuto and soft must follow one another in this order for
        // the difference to be the index 0, 1 or 2.
        record_of(pedals, e.channel).value[e.kind.kind_byte() - static_cast<std::uint8_t>(Kind::Sustain)] =
            e.kind.pedal_value();
      }
      continue;
    }
    if (!begun) {
      // The first event inside the excerpt brings the earlier pedal values out ahead of it at time
      // 0, which keeps the list in time order. An excerpt without events gets none.
      begun = true;
      for (const auto& r : pedals)
        for (int which = 0; which < 3; ++which)
          if (r.value[static_cast<std::size_t>(which)])
            out.push_back({0.0, r.channel, pedal(which, *r.value[static_cast<std::size_t>(which)])});
    }
    if (is_pedal(e.kind)) {
      // Only the channel's record matters here, not the value: the loop at the end raises all
      // three pedals of each recorded channel.
      record_of(pedals, e.channel);
    } else if (e.kind.is_press()) {
      sounding.push_back(key);
    } else if (e.kind.is_release()) {
      // With a key held from before and struck again at 0.5 s, the first release belongs to the
      // new strike and passes; a second finds nothing sounding and is dropped as the old strike's.
      const auto from_before = std::find(held.begin(), held.end(), key);
      if (from_before != held.end() && std::find(sounding.begin(), sounding.end(), key) == sounding.end()) {
        // Struck before the excerpt and never heard in it.
        held.erase(from_before);
        continue;
      }
      std::erase(sounding, key);
    }
    out.push_back({t - pre, e.channel, e.kind});
  }
  for (const auto& [channel, note] : sounding) out.push_back({length, channel, EventKind::note_off(note)});
  for (const auto& r : pedals)
    for (int which = 0; which < 3; ++which) out.push_back({length, r.channel, pedal(which, 0)});
  return out;
}

std::vector<float> to_f32(const std::vector<double>& channel) {
  std::vector<float> out(channel.size());
  std::transform(channel.begin(), channel.end(), out.begin(), [](double x) { return static_cast<float>(x); });
  return out;
}

struct Take48 {
  std::vector<float> left, right;
};

// The events in the sound of the options at 48000 Hz.
std::expected<Take48, std::string> render_measured(const sound::SoundArgs& options, std::span<const Event> events,
                                                   double tail) {
  auto params = sound_params(options);
  if (!params) return std::unexpected(params.error());
  auto engine = sound_engine(options, *params, kRate);
  if (!engine) return std::unexpected(engine.error());
  const auto channels =
      oc::mix::render_offline_watched(**engine, events, kRate, tail, nullptr, [](double) { return true; });
  engine->reset();
  return Take48{to_f32(channels.left), to_f32(channels.right)};
}

std::expected<Frames, std::string> medley_frames(const sound::SoundArgs& options, const ExcerptMedley& medley) {
  auto take = render_measured(options, medley.events, 0.0);
  if (!take) return std::unexpected(take.error());
  return sound::vary::slice_bands(take->left, take->right, medley.windows);
}

std::expected<Frames, std::string> song_frames(const sound::SoundArgs& options, std::span<const Event> events,
                                               double tail) {
  auto take = render_measured(options, events, tail);
  if (!take) return std::unexpected(take.error());
  return oc::ear::bands(take->left, take->right);
}

}  // namespace

std::vector<double> onsets(std::span<const Event> events) {
  std::vector<double> out;
  for (const Event& e : events)
    if (e.kind.is_press()) out.push_back(e.time);
  return out;
}

std::vector<Window> song_windows(std::span<const double> onsets) {
  if (onsets.empty()) return {};
  const double first = onsets.front();
  const double span = (onsets.back() + kAfterLast) - first;
  // A single onset spans 1 s and gets a 4 s window; a span of 16 s would get 19 and is cut to 18.
  if (span <= kLongestSingle) return {{first, std::min(span + kWindow, kLongestSingle)}};
  std::vector<Window> out;
  for (int k = 0; k < kTargets; ++k) {
    // The last window ends where the span ends. Onsets from 0 to 40 s give a span of 41 and
    // targets at 0, 7.6, 15.2, 22.8, 30.4 and 38 s.
    const double target = first + k * (span - kWindow) / (kTargets - 1);
    const auto at = std::lower_bound(onsets.begin(), onsets.end(), target);
    double start = target;
    // A target with an onset within its 3 s stays put. For target 15.2 and onsets at 13 and 19, 19
    // is past 18.2, so the window moves, and 13 is nearer (2.2 against 3.8).
    if (at == onsets.end() || !(*at < target + kWindow)) {
      // In a rest: the nearest onset, the earlier of two equally near.
      if (at == onsets.begin()) {
        start = *at;
      } else if (at == onsets.end()) {
        start = *(at - 1);
      } else {
        const double before = *(at - 1), after = *at;
        start = after - target < target - before ? after : before;
      }
    }
    // Two targets in one long rest can move to the same onset; the later one is dropped so that no
    // passage weighs double.
    const bool near_one =
        std::any_of(out.begin(), out.end(), [start](const Window& w) { return std::fabs(w.start - start) < kWindow; });
    if (!near_one) out.push_back({start, kWindow});
  }
  return out;
}

ExcerptMedley excerpt_medley(std::span<const Event> events, std::span<const Window> windows) {
  ExcerptMedley medley;
  double offset = 0.0;
  for (const Window& w : windows) {
    // A window at 10 s plays from 9 for 4 s and stands at 1 in the medley; the next excerpt begins
    // at 7. A window at 0.4 s has only 0.4 s of lead-in, since time stops at 0.
    const double pre = std::max(w.start - kLeadIn, 0.0);
    const double length = (w.start - pre) + w.length;
    for (Event e : excerpt(events, pre, length)) {
      e.time += offset;
      medley.events.push_back(e);
    }
    medley.windows.push_back({offset + (w.start - pre), w.length});
    offset += length + kGap;
  }
  return medley;
}

MeasuringWay measuring_way(const oc::Params& sound) {
  return sound.get("engine") >= 0.5 ? MeasuringWay::WholeSong : MeasuringWay::Excerpts;
}

double held_trim(std::span<const oc::ear::BandFrame> varied, std::span<const oc::ear::BandFrame> reference) {
  // The negated tests catch NaN as well as 0.
  if (!(oc::ear::loudness_exact(varied, 0.0) > 0.0) || !(oc::ear::loudness_exact(reference, 0.0) > 0.0)) return 0.0;
  return oc::ear::gain_to_match_exact(varied, reference);
}

std::expected<double, std::string> vary_trim(const sound::SoundArgs& sound, const oc::midi::Performance& song,
                                             const oc::render::Rendered& take) {
  const auto struck = onsets(song.events);
  if (struck.empty()) return 0.0;
  auto params = sound_params(sound);
  if (!params) return std::unexpected(params.error());
  sound::SoundArgs unvaried = sound;
  unvaried.variation.reset();

  Frames varied, reference;
  if (measuring_way(*params) == MeasuringWay::Excerpts) {
    // Both sides on the same excerpts at every rate: the command's own take
    // would carry the notes struck before each window and their room, which
    // the excerpts leave out, and read louder.
    const ExcerptMedley medley = excerpt_medley(song.events, song_windows(struck));
    auto ref = medley_frames(unvaried, medley);
    if (!ref) return std::unexpected(ref.error());
    auto var = medley_frames(sound, medley);
    if (!var) return std::unexpected(var.error());
    reference = std::move(*ref);
    varied = std::move(*var);
  } else {
    const double last = song.events.back().time;
    // Lets a new render ring as long as the finished take: 6240000 frames at 48000 Hz are 130 s,
    // so with the last event at 126.5 s the tail is 3.5 s.
    const double tail = std::max(take.rate > 0 ? static_cast<double>(take.left.size()) / take.rate - last : 0.0, 0.0);
    auto ref = song_frames(unvaried, song.events, tail);
    if (!ref) return std::unexpected(ref.error());
    reference = std::move(*ref);
    // At this rate the finished take already is the varied render, which saves a pass over the
    // whole song; at another rate the song is rendered again.
    if (take.rate == 48000) {
      varied = oc::ear::bands(take.left, take.right);
    } else {
      auto var = song_frames(sound, song.events, tail);
      if (!var) return std::unexpected(var.error());
      varied = std::move(*var);
    }
  }
  return held_trim(varied, reference);
}

}  // namespace orvane::console
