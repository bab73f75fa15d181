/*
 * Turns a MIDI file into a finished 16-bit stereo track by passing one take through a fixed chain
 * of steps. `sound` parses the events, bends their velocities if asked, renders them through a
 * freshly made engine, and cuts or pads the result to the pictures' length. The fade comes before
 * the levelling, so the loudness is measured on the faded take, and `dithered` comes last because
 * it leaves floating point for good. Cancelling is noticed during the render and once right after
 * it.
 */
#include "video/sound.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/convert.hpp"
#include "frame/loudness.hpp"
#include "frame/midi.hpp"
#include "mix/offline.hpp"
#include "player/transport.hpp"

namespace orvane::video::make {
namespace {

namespace oc = orvane_core;

constexpr std::uint64_t kFadeFrames = 57600;  // 1.2 s at 48 kHz
// Must not be zero: the xorshift generator in `dithered` would then yield zero for ever.
constexpr std::uint32_t kDitherSeed = 0x2545F491u;

// Every note-on's velocity through the touch curve, in the event word's own byte.
void apply_touch(std::span<oc::midi::Event> events, const sound::Touch& touch) {
  for (auto& e : events) {
    // In MIDI a note-on with velocity 0 means note-off, so it must not pass through the curve and
    // come out as a sounding note.
    if (!e.kind.is(oc::Kind::NoteOn) || e.kind.velocity() == 0) continue;
    const std::uint64_t word = e.kind.raw() & ~(std::uint64_t{0xFF} << 16);
    e.kind = oc::EventKind(word | (std::uint64_t{touch.velocity(e.kind.velocity())} << 16));
  }
}

}  // namespace

void fade_end(std::span<float> channel) noexcept {
  const std::size_t n = channel.size();
  const std::size_t m = std::min<std::size_t>(n, kFadeFrames);
  const float whole = static_cast<float>(m);
  // With m = 4 the gains are 4/4, 3/4, 2/4 and 1/4. An empty channel has m = 0 and never reaches
  // the division.
  for (std::size_t k = 0; k < m; ++k) channel[n - m + k] *= static_cast<float>(m - k) / whole;
}

std::vector<std::int16_t> dithered(std::span<const float> left, std::span<const float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  std::vector<std::int16_t> out(2 * n);
  std::uint32_t x = kDitherSeed;
  const auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  constexpr float unit = 0x1p-32f;
  const auto sample = [&](float s) {
    // Two draws in separate statements, since the order of use is part of the repeatable result.
    // Their difference is triangular noise within one 16-bit step either way.
    const float a = static_cast<float>(next());
    const float b = static_cast<float>(next());
    const float d = a * unit - b * unit;
    const float v = std::round(s * 32767.0f + d);
    return static_cast<std::int16_t>(oc::saturating_cast<std::int32_t>(std::clamp(v, -32768.0f, 32767.0f)));
  };
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = sample(left[i]);
    out[2 * i + 1] = sample(right[i]);
  }
  return out;
}

std::expected<Track, std::string> sound(std::span<const std::uint8_t> midi, EngineMaker engine,
                                        const std::optional<sound::Touch>& touch, double length,
                                        JobProgress& progress) {
  auto performance = oc::midi::parse(midi);
  if (!performance) return std::unexpected(performance.error());
  auto& events = performance->events;
  if (touch && touch->all) apply_touch(events, *touch);

  auto built = engine(kSoundRate);
  if (!built) return std::unexpected(built.error());
  oc::EngineBox box = std::move(*built);
  player::route_file_events(events, *box);

  const double last = events.empty() ? 0.0 : events.back().time;
  // With a length of 10 s and the last event at 8.5 s the tail is 1.6 s; events that outlast the
  // pictures still get 0.1 s.
  const double tail = std::max(length - last, 0.0) + 0.1;
  auto rendered = oc::mix::render_offline_watched(*box, events, kSoundRate, tail, nullptr, [&progress](double f) {
    // A finished render, f = 1, stands at 250 per mille.
    progress.per_mille.store(oc::saturating_cast<std::uint32_t>(f * 0.25 * 1000.0), std::memory_order_relaxed);
    return !progress.cancelled();
  });
  box.reset();
  if (progress.cancelled()) return std::unexpected(std::string(kCancelled));

  // Exactly n frames whatever the render gave: a longer take is cut, a shorter one keeps the zeros
  // at its end.
  const std::size_t n = oc::rounded_count(length * kSoundRate);
  std::vector<float> left(n, 0.0f), right(n, 0.0f);
  const std::size_t have = std::min(n, rendered.left.size());
  std::transform(rendered.left.begin(), rendered.left.begin() + static_cast<std::ptrdiff_t>(have), left.begin(),
                 [](double v) { return static_cast<float>(v); });
  std::transform(rendered.right.begin(), rendered.right.begin() + static_cast<std::ptrdiff_t>(have), right.begin(),
                 [](double v) { return static_cast<float>(v); });
  rendered = {};
  fade_end(left);
  fade_end(right);
  Track track;
  track.level_line = oc::loudness::FileLevel::loudness(-14.0).apply(left, right, kSoundRate);
  track.samples = dithered(left, right);
  return track;
}

}  // namespace orvane::video::make
