/*
 * Turns the played events and the mixed blocks into a take, sent as a Start, then Events and
 * Audio, then an End. The state lives in `stats.capture`, which command(), offer() and block()
 * read on entry to decide what to do. While armed, block() only fills the pre-roll ring; a press
 * in offer() calls begin(), and from then on block() sends audio and checks the ending conditions.
 */
#include "player/recorder.hpp"

#include <algorithm>
#include <cmath>

#include "base/convert.hpp"

namespace orvane::player {

using orvane_core::Kind;
using orvane_core::saturating_cast;

namespace {
// Output at or below this (about -90 dBFS) counts as silence.
constexpr float kQuiet = 3.2e-5f;
}  // namespace

Recorder::Recorder(MpscSender<Rec> sender, double rate)
    : sender_(std::move(sender)), preroll_(2 * saturating_cast<std::uint64_t>(rate)), rate_(rate) {}

bool Recorder::no_keys() const noexcept {
  return std::all_of(held.begin(), held.end(), [](const auto& notes) { return notes.none(); });
}

void Recorder::command(const Capture& capture, Stats& stats) {
  const std::uint8_t state = stats.capture.load(std::memory_order_relaxed);
  if (capture.start) {
    if (state != kCaptureOff) return;
    // Emptying the ring keeps output from an earlier arming out of this take's pre-roll.
    preroll_head_ = preroll_len_ = 0;
    idle_limit_.reset();
    if (capture.idle_limit) idle_limit_ = saturating_cast<std::uint64_t>(*capture.idle_limit * rate_);
    stop_pending_ = false;
    stats.capture.store(kCaptureArmed, std::memory_order_relaxed);
    return;
  }
  if (state == kCaptureRecording) {
    if (stop_pending_) {
      end(0, stats);
    } else {
      stop_pending_ = true;
      tail_ = saturating_cast<std::uint64_t>(4.0 * rate_);
    }
  } else if (state == kCaptureArmed) {
    // No Start has been sent while armed, so no End is sent either.
    stats.capture.store(kCaptureOff, std::memory_order_relaxed);
  }
}

void Recorder::begin(std::uint64_t block_start, Stats& stats) {
  Start start;
  start.preroll.reserve(preroll_.size());
  // Zeros pad the front when armed for less than a second, so the pre-roll has a fixed length: at
  // 48 kHz with 30000 samples kept, 66000 zeros come first and `half` is 48000 frames.
  start.preroll.assign(preroll_.size() - preroll_len_, 0.0f);
  for (std::size_t i = 0; i < preroll_len_; ++i)
    start.preroll.push_back(preroll_[(preroll_head_ + i) % preroll_.size()]);
  const std::uint64_t half = start.preroll.size() / 2;
  send(std::move(start));
  preroll_head_ = preroll_len_ = 0;
  // A block at frame 10000 with `half` 48000 puts the start at -38000.
  start_ = static_cast<std::int64_t>(block_start) - static_cast<std::int64_t>(half);
  captured_ = half;
  silent_ = 0;
  stop_pending_ = false;
  static constexpr std::array<EventKind (*)(std::uint8_t), 3> kPedal = {&EventKind::sustain, &EventKind::sostenuto,
                                                                        &EventKind::soft};
  for (std::uint8_t c = 0; c < 16; ++c)
    for (std::size_t p = 0; p < 3; ++p)
      if (pedals[c][p] != 0) send(Event{0, c, kPedal[p](pedals[c][p])});
  stats.capture.store(kCaptureRecording, std::memory_order_relaxed);
}

void Recorder::end(std::uint64_t trim, Stats& stats) {
  send(End{trim});
  stop_pending_ = false;
  stats.capture.store(kCaptureOff, std::memory_order_relaxed);
}

void Recorder::offer(const TimedEvent& event, bool was_held, std::uint64_t block_start, Stats& stats) {
  const EventKind w = event.word;
  // begin() runs before the recording check, so the press that starts the take is also its first
  // note.
  if (w.is_press() && stats.capture.load(std::memory_order_relaxed) == kCaptureArmed) begin(block_start, stats);
  if (stats.capture.load(std::memory_order_relaxed) != kCaptureRecording) return;
  if (w.is(Kind::ChannelLevel)) return;
  // Returning here also leaves since_event_ alone, so stray releases do not put off the idle
  // limit.
  if (w.is_release() && !was_held) return;
  since_event_ = 0;
  // A late event counts from the start of the block it is played in: with start_ at -38000, one at
  // frame 12000 is recorded at 50000.
  const auto at = static_cast<std::int64_t>(std::max(event.time, block_start));
  send(Event{static_cast<std::uint64_t>(std::max<std::int64_t>(at - start_, 0)), event.channel, w});
}

void Recorder::block(std::span<const float> left, std::span<const float> right, std::size_t n, Stats& stats) {
  const std::uint8_t state = stats.capture.load(std::memory_order_relaxed);
  if (state == kCaptureArmed) {
    // Keep the newest 2 x rate samples, oldest overwritten first.
    const std::size_t size = preroll_.size();
    if (size == 0) return;
    for (std::size_t i = 0; i < n; ++i) {
      for (const float s : {left[i], right[i]}) {
        // Once the ring is full this position is the head itself, so the oldest sample is replaced
        // and the head moves on.
        preroll_[(preroll_head_ + preroll_len_) % size] = s;
        if (preroll_len_ < size)
          ++preroll_len_;
        else
          preroll_head_ = (preroll_head_ + 1) % size;
      }
    }
    return;
  }
  if (state != kCaptureRecording) return;

  Audio audio;
  audio.samples.resize(2 * n);
  bool quiet = true;
  for (std::size_t i = 0; i < n; ++i) {
    audio.samples[2 * i] = left[i];
    audio.samples[2 * i + 1] = right[i];
    quiet = quiet && std::fabs(left[i]) <= kQuiet && std::fabs(right[i]) <= kQuiet;
  }
  send(std::move(audio));
  captured_ += n;
  stats.captured.store(captured_, std::memory_order_relaxed);
  const bool keys_up = no_keys();
  silent_ = (quiet && keys_up) ? silent_ + n : 0;
  since_event_ += n;
  if (stop_pending_) tail_ = tail_ > n ? tail_ - n : 0;

  // Tested first, so that a stop or idle limit falling due in the same block does not lose the
  // trim: 144000 silent frames at 48 kHz give a trim of 72000.
  if (static_cast<double>(silent_) >= 3.0 * rate_) {
    end(silent_ - saturating_cast<std::uint64_t>(1.5 * rate_), stats);
  } else if ((stop_pending_ && tail_ == 0) || (keys_up && idle_limit_ && since_event_ >= *idle_limit_) ||
             static_cast<double>(captured_) >= 3600.0 * rate_) {
    end(0, stats);
  }
}

}  // namespace orvane::player
