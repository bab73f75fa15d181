// The block driver of the piano engine: the queued events applied at their
// frames with the segments rendered between them, then the fixed effects
// chain (sympathetic send, low split, body convolution, microphones or the
// direct mix, equaliser, room, output gain), each stage timed while
// measuring.
#include <algorithm>

#include "base/denormals.hpp"
#include "base/panic.hpp"
#include "piano/engine/stage_clock.hpp"
#include "piano/engine/synth_engine.hpp"

namespace orvane_core::piano::engine {

namespace {

using Queued = SynthEngine::Queued;

// A stable sort by offset that needs no buffer (std::stable_sort may
// allocate one); a block's events are few and mostly in order already.
void sort_by_offset(std::vector<Queued>& list) noexcept {
  for (std::size_t i = 1; i < list.size(); ++i) {
    const Queued item = list[i];
    std::size_t j = i;
    while (j > 0 && item.offset < list[j - 1].offset) {
      list[j] = list[j - 1];
      --j;
    }
    list[j] = item;
  }
}

// The low split's biquad over n samples of `in` (transposed direct form
// II), handing each input x and output y to apply(k, x, y).
template <class Apply>
void run_split(const Biquad& q, std::array<float, 2>& state, const float* in, std::size_t n, Apply apply) noexcept {
  float s1 = state[0], s2 = state[1];
  for (std::size_t k = 0; k < n; ++k) {
    const float x = in[k];
    const float y = q.b0 * x + s1;
    s1 = q.b1 * x - q.a1 * y + s2;
    s2 = q.b2 * x - q.a2 * y;
    apply(k, x, y);
  }
  state = {s1, s2};
}

}  // namespace

void SynthEngine::run(std::span<float> left, std::span<float> right, std::size_t chunk, bool piece) {
  ORVANE_ASSERT(chunk >= 1 && chunk <= kBlock && left.size() >= chunk && right.size() >= chunk,
                "a piano block longer than its buffers or than a block");
  const FlushToZero ftz;
  // The measuring switch is read once a block; the event handler and the
  // segment renderer time their parts by the same answer.
  const bool timed = measuring();
  block_timed = timed;
  const auto t0 = timed ? StageClock::now() : StageClock::time_point{};
  const std::uint64_t resonance_before = parts.sympathetic_ns, wait_before = parts.note_wait_ns,
                      here_before = parts.note_here_ns, ring_before = parts.note_ring_ns;
  const std::size_t n = chunk;
  for (AlignedVec<float>* bus : {&dry_left, &dry_right, &strings_left, &strings_right, &feed, &knock, &feed_fix})
    std::fill_n(bus->begin(), n, 0.0F);

  std::swap(taken, queue);
  for (Queued& e : taken) e.offset = std::min<std::uint64_t>(e.offset, n - 1);
  sort_by_offset(taken);

  std::size_t p = 0, next = 0;
  std::uint64_t segments = 0, note_ons = 0, note_ns = 0;
  while (p < n) {
    while (next < taken.size() && taken[next].offset <= p) {
      const EventKind word = taken[next].word;
      const bool press = word.is_press();
      const auto a = timed && press ? StageClock::now() : StageClock::time_point{};
      apply(p, word, taken[next].channel);
      if (press) {
        ++note_ons;
        if (timed) note_ns += elapsed_ns(a, StageClock::now());
      }
      ++next;
    }
    const std::size_t end = next < taken.size() ? static_cast<std::size_t>(taken[next].offset) : n;
    if (end > p) {
      render_segment(p, end);
      ++segments;
    }
    p = end;
  }
  for (Voice& v : voices) v.start = 0;
  taken.clear();
  const auto t1 = timed ? StageClock::now() : StageClock::time_point{};

  float* const fd = feed.data();
  if (sympathetic_model)
    for (std::size_t k = 0; k < n; ++k) fd[k] += (strings_left[k] + strings_right[k]) * 0.5F;
  if (low_gain > 0.0F)
    run_split(low_split, low_state, fd, n, [&](std::size_t k, float x, float y) {
      fd[k] = x + low_gain * (y - x);
      low_part[k] = low_gain * (x - y);
    });
  if (body_flag)
    run_split(low_split, fix_state, feed_fix.data(), n,
              [&](std::size_t k, float x, float y) { fd[k] -= x + low_gain * (y - x); });
  for (std::size_t k = 0; k < n; ++k) fd[k] = fd[k] * 0.5F + knock[k];

  if (piece) {
    body_convolvers[0].process_chunk(std::span(feed).first(n), std::span(body_left).first(n));
    body_convolvers[1].process_chunk(std::span(feed).first(n), std::span(body_right).first(n));
  } else {
    // Both sides hear the same feed: one transform and one pass over its
    // spectra serve the two responses.
    rooms::process_same_input(body_convolvers[0], body_convolvers[1], feed, body_left, body_right, body_spread());
  }
  if (low_gain > 0.0F)
    for (std::size_t k = 0; k < n; ++k) {
      body_left[k] += 0.5F * low_part[k];
      body_right[k] += 0.5F * low_part[k];
    }
  const auto t2 = timed ? StageClock::now() : StageClock::time_point{};

  if (!mics) {
    for (std::size_t k = 0; k < n; ++k) {
      left[k] = (0.15F * knock[k] + (dry_left[k] + body_left[k])) + strings_left[k];
      right[k] = (0.15F * knock[k] + (dry_right[k] + body_right[k])) + strings_right[k];
    }
  } else {
    for (std::size_t k = 0; k < n; ++k) ambient[k] = 0.15F * knock[k];
    const auto first = [n](const AlignedVec<float>& bus) { return std::span<const float>(bus).first(n); };
    const rooms::Feeds feeds{first(dry_left), first(dry_right),    first(body_left),    first(body_right),
                             first(ambient),  first(strings_left), first(strings_right)};
    mics->process(feeds, std::span(mic_left).first(n), std::span(mic_right).first(n));
    std::copy_n(mic_left.begin(), n, left.begin());
    std::copy_n(mic_right.begin(), n, right.begin());
  }
  const auto t3 = timed ? StageClock::now() : StageClock::time_point{};

  if (eq) eq->process(left.first(n), right.first(n));
  const auto t4 = timed ? StageClock::now() : StageClock::time_point{};
  if (room) room->run(left.first(n), right.first(n), piece);
  const auto t5 = timed ? StageClock::now() : StageClock::time_point{};
  if (!room_taken)
    for (std::size_t k = 0; k < n; ++k) {
      left[k] *= out_gain;
      right[k] *= out_gain;
    }

  if (timed) {
    const std::uint64_t bank_ns = parts.sympathetic_ns - resonance_before;
    const std::uint64_t segment_ns = elapsed_ns(t0, t1);
    Parts piece_parts;
    piece_parts.voice_ns = segment_ns > note_ns + bank_ns ? segment_ns - note_ns - bank_ns : 0;
    piece_parts.sympathetic_ns = bank_ns;
    piece_parts.body_ns = elapsed_ns(t1, t2);
    piece_parts.mics_ns = elapsed_ns(t2, t3);
    piece_parts.eq_ns = elapsed_ns(t3, t4);
    piece_parts.room_ns = elapsed_ns(t4, t5);
    piece_parts.note_start_ns = note_ns;
    piece_parts.note_wait_ns = parts.note_wait_ns - wait_before;
    piece_parts.note_here_ns = parts.note_here_ns - here_before;
    piece_parts.note_ring_ns = parts.note_ring_ns - ring_before;
    // Fields 12 to 14 count voices, their partials and the bank's; 19 to 22
    // segments, note starts, notes not ready ahead and the measured mark.
    piece_parts.peak_count = voices.size();
    for (const Voice& v : voices) piece_parts.partials += v.partials.size();
    piece_parts.sympathetic_partials = bank ? bank->size() : 0;
    piece_parts.pieces = 1;
    piece_parts.work_a = segments;
    piece_parts.work_b = note_ons;
    piece_parts.pieces_done = 1;
    last_parts = piece_parts;

    parts.voice_ns += piece_parts.voice_ns;
    parts.body_ns += piece_parts.body_ns;
    parts.mics_ns += piece_parts.mics_ns;
    parts.eq_ns += piece_parts.eq_ns;
    parts.room_ns += piece_parts.room_ns;
    parts.note_start_ns += note_ns;
    parts.peak_count = std::max(parts.peak_count, piece_parts.peak_count);
    parts.partials = std::max(parts.partials, piece_parts.partials);
    parts.sympathetic_partials = std::max(parts.sympathetic_partials, piece_parts.sympathetic_partials);
    parts.pieces += 1;
    parts.work_a += segments;
    parts.work_b += note_ons;
    parts.pieces_done = 1;
  }
}

}  // namespace orvane_core::piano::engine
