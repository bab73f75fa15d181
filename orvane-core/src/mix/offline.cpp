#include "mix/offline.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "base/denormals.hpp"
#include "base/huge_pages.hpp"
#include "mix/layers.hpp"

namespace orvane_core::mix {

namespace {

bool render_as_live() {
  static const bool as_live = std::getenv("TARVO_RENDER_AS_LIVE") != nullptr;
  return as_live;
}

// A frame count from a non-negative real: below 0 and not-a-number give 0,
// beyond the range its end.
std::uint64_t to_frames(double x) noexcept {
  if (!(x > 0.0)) return 0;
  if (x >= 9.0e18) return 9'000'000'000'000'000'000ULL;
  return static_cast<std::uint64_t>(x);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// Note-ons are announced to the engine this far ahead of their block, so that
// a piano builds them on its render-ahead threads rather than in the block
// that starts them; a note built ahead is the same note. At most this many
// announced notes wait at once, well inside the engine's queue of 128, which
// leaves out what does not fit.
constexpr double kAnnounceSeconds = 0.5;
constexpr std::uint64_t kMostAnnounced = 64;

// Reserving more than this up front is left to growth: a very long limit is
// normally cut short by the engine falling idle.
constexpr std::uint64_t kMostReserved = std::uint64_t{1} << 26;

// Appends a block of samples widened to f64 (constructed in place: a
// resize would first fill the new frames with zeros).
void append(std::vector<double>& out, std::span<const float> block) {
  out.insert(out.end(), block.begin(), block.end());
}

// An engine that falls idle may still leave a last few quiet samples (a
// voice cut below its floor, a convolver's tail under its own): the take's
// last 10 ms fall to 0 by a half-cosine, so it never stops mid-waveform.
// `left` and `right` are the take's last frames, at most the fade's length.
void fade_out_end(std::span<float> left, std::span<float> right, std::size_t fade) {
  const std::size_t n = left.size();
  fade = std::min(n, fade);
  for (std::size_t i = 1; i <= fade; ++i) {
    const double g = 0.5 * (std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(fade)) + 1.0);
    left[n - fade + i - 1] = static_cast<float>(left[n - fade + i - 1] * g);
    right[n - fade + i - 1] = static_cast<float>(right[n - fade + i - 1] * g);
  }
}

}  // namespace

std::uint64_t BlockCost::packed() const noexcept {
  return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(load)) | (static_cast<std::uint64_t>(note_ons) << 32) |
         (static_cast<std::uint64_t>(voices) << 48);
}

BlockCost BlockCost::unpacked(std::uint64_t bits) noexcept {
  return BlockCost{std::bit_cast<float>(static_cast<std::uint32_t>(bits)), static_cast<std::uint16_t>(bits >> 32),
                   static_cast<std::uint16_t>(bits >> 48)};
}

void render_offline_into(Engine& engine, std::span<const midi::Event> events, double rate, double tail,
                         std::vector<BlockCost>* costs, const Watch& watch, const BlockSink& sink) {
  const FlushToZero ftz;
  // Rendering offline, the engine may spread its work over the pool, and
  // goes back to its own thread afterwards; not when each block's cost is
  // asked, which must be what the engine costs on its own thread, as it
  // plays live.
  engine.spread(costs == nullptr);
  struct Back {
    Engine& engine;
    ~Back() { engine.spread(false); }
  } const back{engine};
  const std::size_t offer = render_as_live() ? 0 : static_cast<std::size_t>(to_frames(std::floor(0.1 * rate)));
  const std::uint64_t latency = engine.lookahead(offer);

  const double last = events.empty() ? 0.0 : events.back().time;
  const std::uint64_t total = saturating_add(saturating_add(latency, to_frames(std::ceil((tail + last) * rate))), 1);
  const std::uint64_t last_frame = saturating_add(to_frames(std::ceil(last * rate)), latency);

  // Frames 0..total of the engine's output are kept, less the latency.
  const std::uint64_t keep = total - std::min(latency, total);
  std::uint64_t kept = 0;
  const auto reserve = static_cast<std::size_t>(std::min(saturating_add(total, kBlock), kMostReserved));
  if (costs != nullptr) costs->reserve(costs->size() + reserve / kBlock + 1);

  std::vector<float> left(kBlock, 0.0f), right(kBlock, 0.0f);
  const double block_seconds = static_cast<double>(kBlock) / rate;
  std::uint64_t b = 0;
  std::size_t next = 0;
  const auto frame_of = [rate](const midi::Event& e) { return to_frames(std::round(e.time * rate)); };
  // Every note-on is announced, in order, before it is handed over: the
  // engine numbers announcements as the notes it will start next.
  const std::uint64_t announce_frames = to_frames(std::floor(kAnnounceSeconds * rate));
  std::size_t announced = 0;  // events[0..announced) were announced or passed over
  std::uint64_t waiting = 0;  // note-ons announced and not handed over yet

  // Announces the note-ons due before `at` + a block + the announcing span
  // and hands over the events of the block starting at `at`; the note-ons
  // among them are counted.
  const auto hand_over = [&](std::uint64_t at) {
    while (announced < events.size() && waiting < kMostAnnounced) {
      const midi::Event& e = events[announced];
      if (frame_of(e) >= saturating_add(at + kBlock, announce_frames)) break;
      if (e.kind.is_press()) {
        engine.prefetch_on(e.channel, e.kind.note(), e.kind.velocity());
        ++waiting;
      }
      ++announced;
    }
    std::uint32_t note_ons = 0;
    while (next < events.size()) {
      const midi::Event& e = events[next];
      // Nearest frame, halves away from zero; negative times give frame 0.
      const std::uint64_t f = frame_of(e);
      if (f >= at + kBlock) break;
      // A note-on the announcing has not reached (too many were waiting)
      // goes over unannounced, and the announcing goes on after it.
      if (next >= announced)
        announced = next + 1;
      else if (e.kind.is_press())
        --waiting;
      engine.event_on(f < at ? 0 : static_cast<std::size_t>(f - at), e.channel, e.kind);
      if (e.kind.kind_byte() == 0) ++note_ons;
      ++next;
    }
    return note_ons;
  };

  // A layer mix, when no block costs are asked, renders pipelined: its
  // shared rooms run one block behind its layers, on another thread, and
  // each block comes out one call later, the same samples. Its layers then
  // render one block beyond where the render stops.
  LayerMix* mix = costs == nullptr ? engine.layers() : nullptr;
  if (mix != nullptr && (static_cast<Engine*>(mix) != &engine || !mix->start_pipeline())) mix = nullptr;
  struct Stop {
    LayerMix* mix;
    ~Stop() {
      if (mix != nullptr) mix->stop_pipeline();
    }
  } const stop{mix};
  if (mix != nullptr) {
    (void)hand_over(0);
    (void)mix->process_pipelined(left, right);  // block 0's layers; nothing to hand out yet
  }

  // The take's last 10 ms wait here until the render goes on past them, so
  // that an idle end can fade them before anyone has them.
  const std::size_t fade = static_cast<std::size_t>(std::ceil(0.01 * rate));
  std::vector<float> held_left, held_right;
  held_left.reserve(fade + kBlock);
  held_right.reserve(fade + kBlock);
  const auto hand_out = [&](std::span<const float> l, std::span<const float> r) {
    held_left.insert(held_left.end(), l.begin(), l.end());
    held_right.insert(held_right.end(), r.begin(), r.end());
    if (held_left.size() <= fade) return;
    const std::size_t out = held_left.size() - fade;
    sink(std::span<const float>(held_left).first(out), std::span<const float>(held_right).first(out));
    held_left.erase(held_left.begin(), held_left.begin() + static_cast<std::ptrdiff_t>(out));
    held_right.erase(held_right.begin(), held_right.begin() + static_cast<std::ptrdiff_t>(out));
  };

  bool went_idle = false;
  while (true) {
    bool all_handed = false, idle = false;
    if (mix != nullptr) {
      all_handed = next == events.size();  // through block b
      (void)hand_over(b + kBlock);
      (void)mix->process_pipelined(left, right);  // hands out block b
      idle = mix->pipeline_idle();
    } else {
      const std::uint32_t note_ons = hand_over(b);
      const auto start = std::chrono::steady_clock::now();
      engine.process(left, right);
      const auto end = std::chrono::steady_clock::now();
      if (costs != nullptr) {
        const double spent = std::max(std::chrono::duration<double>(end - start).count(), 0.0);
        costs->push_back(BlockCost{static_cast<float>(spent / block_seconds),
                                   static_cast<std::uint16_t>(std::min<std::uint32_t>(note_ons, 65535)),
                                   static_cast<std::uint16_t>(std::min<std::size_t>(engine.active_voices(), 65535))});
      }
      all_handed = next == events.size();
    }

    // The engine's first `latency` frames come before the song's frame 0:
    // they are never kept, rather than moved out at the end.
    const std::size_t skip = static_cast<std::size_t>(std::min<std::uint64_t>(b < latency ? latency - b : 0, kBlock));
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock - skip, keep - kept));
    if (count > 0)
      hand_out(std::span<const float>(left).subspan(skip, count), std::span<const float>(right).subspan(skip, count));
    kept += count;
    b += kBlock;

    if (all_handed && last_frame < b && (mix != nullptr ? idle : engine.idle())) {
      went_idle = true;
      break;
    }
    const double progress =
        std::min(static_cast<double>(b) / static_cast<double>(std::max<std::uint64_t>(last_frame, 1)), 1.0);
    if ((watch && !watch(progress)) || b >= total) break;
  }
  if (went_idle) fade_out_end(held_left, held_right, fade);
  if (!held_left.empty()) sink(held_left, held_right);
}

Channels render_offline_watched(Engine& engine, std::span<const midi::Event> events, double rate, double tail,
                                std::vector<BlockCost>* costs, const Watch& watch) {
  Channels out;
  const double last = events.empty() ? 0.0 : events.back().time;
  // Room for the longest render the limit allows, with a block and the
  // longest lookahead over (a very long limit is normally cut short by the
  // engine falling idle).
  const std::uint64_t longest = to_frames(std::ceil((std::max(tail, 0.0) + last) * rate));
  const auto reserve = static_cast<std::size_t>(
      std::min(saturating_add(longest, kBlock + to_frames(std::ceil(0.1 * rate))), kMostReserved));
  out.left.reserve(reserve);
  out.right.reserve(reserve);
  advise_huge_pages(out.left.data(), out.left.capacity() * sizeof(double));
  advise_huge_pages(out.right.data(), out.right.capacity() * sizeof(double));
  render_offline_into(engine, events, rate, tail, costs, watch,
                      [&out](std::span<const float> left, std::span<const float> right) {
                        append(out.left, left);
                        append(out.right, right);
                      });
  return out;
}

Channels render_offline_timed(Engine& engine, std::span<const midi::Event> events, double rate, double tail,
                              std::vector<BlockCost>* costs) {
  return render_offline_watched(engine, events, rate, tail, costs, [](double) { return true; });
}

render::Rendered package(std::span<const double> left, std::span<const double> right, double min_seconds,
                         std::uint64_t notes, std::uint32_t rate) {
  return render::finish(left, right, 1.0, min_seconds, std::min(left.size(), right.size()), notes, 0, rate);
}

}  // namespace orvane_core::mix
