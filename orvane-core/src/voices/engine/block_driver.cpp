// The voices engine's block driver: a call's events and frames become
// sound. Events are applied at their frames (or, with a lookahead, queued
// until their due time so that a note's consonants can start before its
// beat), the synthesis renders the stretches between them, and the call's
// frames pass the equaliser, the room and the output gain, with a last
// safety limit against runaway samples.
//
// The synthesis keeps its own clock, so that a song split into calls of any
// length (the live player's 128 frames, a single frame) gives the samples of
// whole blocks. Its blocks are the 1024-sample blocks of that clock; its
// control steps run from each stretch's start; a call renders to the end of
// the step its last frame falls in, and the next call hands that step's rest
// out first. That is sound only when nothing still to come falls due inside
// the step: with a lookahead every record is taken at least a step before it
// is due; without one an event takes effect at the next step boundary of the
// clock (at most 15 frames, a third of a millisecond, after its frame). An
// event is taken once everything due at or before its time is applied, as
// the live player's calls take it.
#include <algorithm>
#include <cmath>
#include <span>

#include <xmmintrin.h>

#include <fmt/format.h>

#include "base/denormals.hpp"
#include "base/panic.hpp"
#include "rooms/room.hpp"
#include "voices/engine/voices_engine.hpp"
#include "voices/plan/dev_overrides_and_log.hpp"
#include "voices/plan/segments.hpp"
#include "voices/plan/voice_tables.hpp"

namespace orvane_core::voices {

namespace {

std::uint64_t since(std::uint64_t t, std::uint64_t from) noexcept { return t > from ? t - from : 0; }

// Moves a lyrics cursor to the start of its next word, unless it stands at
// the beginning or at a word's start already.
void to_next_word(language::Singing& source, std::size_t part) noexcept {
  if (!source.lyrics) return;
  const auto& list = *source.lyrics;
  const std::uint64_t n = list.size();
  std::uint64_t& p = source.pos[part];
  if (p % n == 0 || list[(p - 1) % n].word_end) return;
  std::uint64_t i = p % n;
  while (i < n && !list[i].word_end) ++i;
  p = i + 1;
}

bool waits_before(const Waiting& a, const Waiting& b) noexcept { return a.due != b.due ? a.due < b.due : a.at < b.at; }

// A stable sort that needs no buffer (std::stable_sort may allocate one):
// the lists are short and mostly in order already.
template <class T, class Less>
void sort_in_place(std::vector<T>& list, Less less) {
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (!less(list[i], list[i - 1])) continue;
    T item = std::move(list[i]);
    std::size_t j = i;
    while (j > 0 && less(item, list[j - 1])) {
      list[j] = std::move(list[j - 1]);
      --j;
    }
    list[j] = std::move(item);
  }
}

void gain_and_limit(std::span<float> x, float g, float limit) noexcept {
  const __m128 gv = _mm_set1_ps(g), hi = _mm_set1_ps(limit), lo = _mm_set1_ps(-limit), zero = _mm_setzero_ps();
  std::size_t i = 0;
  for (; i + 4 <= x.size(); i += 4) {
    const __m128 v = _mm_mul_ps(_mm_loadu_ps(&x[i]), gv);
    const __m128 finite = _mm_cmpeq_ps(_mm_sub_ps(v, v), zero);
    _mm_storeu_ps(&x[i], _mm_and_ps(_mm_min_ps(_mm_max_ps(v, lo), hi), finite));
  }
  for (; i < x.size(); ++i) {
    const float v = x[i] * g;
    x[i] = std::isfinite(v) ? std::clamp(v, -limit, limit) : 0.0f;
  }
}

}  // namespace

void VoicesEngine::run(std::span<float> left, std::span<float> right, std::size_t frames, bool piece) {
  ORVANE_ASSERT(frames <= kBlock && frames <= mix_left_.size() && frames <= left.size() && frames <= right.size(),
                "block longer than its buffers");
  // Denormals flushed for the whole call.
  const FlushToZero ftz;
  const Out out{clock_, frames, left, right};
  // The call's events in frame order (equal frames keep their arrival), each
  // taken once everything due at or before its time has been applied.
  std::swap(taken_events_, block_events_);
  block_events_.clear();
  sort_in_place(taken_events_, [](const BlockEvent& a, const BlockEvent& b) { return a.offset < b.offset; });
  for (const BlockEvent& ev : taken_events_) {
    const std::uint64_t t = clock_ + std::min<std::uint64_t>(ev.offset, frames - 1);
    apply_through(t, true, out);
    take(ev, t);
  }
  taken_events_.clear();
  // What falls due inside the call, then the call's frames, rendered to the
  // end of the control step they end in.
  const std::uint64_t b = clock_ + frames;
  apply_through(b, false, out);
  enter(b - 1, out);
  render_until(step_end_after(b), out);
  copy_out(out);
  clock_ = b;
  finish(left, right, frames, piece);
}

std::uint64_t VoicesEngine::due_point(const Waiting& w) const noexcept {
  // With a lookahead of a step or more every record is known a step before
  // it falls due, and is applied at its own frame. Without one, an event is
  // known only when its frame comes: it takes effect at the next step
  // boundary of the engine's clock, so that a call ending inside a step can
  // render the step whole.
  if (planning_.lookahead >= kStep) return w.due;
  return (w.due + kStep - 1) / kStep * kStep;
}

std::uint64_t VoicesEngine::step_end_after(std::uint64_t b) const noexcept {
  if (b <= pos_) return pos_;
  // Steps run from the stretch's start; a stretch ends at the next record's
  // due point or at the block's end.
  std::uint64_t e = stretch_at_ + (b - stretch_at_ + kStep - 1) / kStep * kStep;
  if (!waiting_.empty()) e = std::min(e, std::max(due_point(waiting_.front()), pos_));
  if (opened_) e = std::min(e, block_at_ + kBlock);
  return std::max(e, b);
}

void VoicesEngine::enter(std::uint64_t t, const Out& out) {
  while (!opened_ || t >= block_at_ + kBlock) {
    if (opened_) {
      render_until(block_at_ + kBlock, out);
      copy_out(out);
      block_at_ += kBlock;
    }
    opened_ = true;
    stretch_at_ = block_at_;
    // The block's buffers cleared; a held key whose breath is over sung again.
    std::fill(mix_left_.begin(), mix_left_.end(), 0.0f);
    std::fill(mix_right_.begin(), mix_right_.end(), 0.0f);
    resume_breaths();
  }
}

void VoicesEngine::render_until(std::uint64_t f, const Out& out) {
  while (pos_ < f) {
    enter(pos_, out);
    const std::uint64_t end = std::min(f, block_at_ + kBlock);
    render(values_, planning_, chorus_, buffers_, block_at_, static_cast<std::size_t>(pos_ - block_at_),
           static_cast<std::size_t>(end - block_at_), mix_left_, mix_right_, spread_);
    pos_ = end;
    // The block's end: finished singers leave.
    if (pos_ == block_at_ + kBlock) chorus_.remove_finished();
  }
}

void VoicesEngine::copy_out(const Out& out) {
  if (!opened_) return;
  const std::uint64_t from = std::max(out.at, block_at_);
  const std::uint64_t to = std::min({out.at + out.frames, block_at_ + kBlock, pos_});
  if (to <= from) return;
  const auto n = static_cast<std::ptrdiff_t>(to - from);
  const auto src = static_cast<std::ptrdiff_t>(from - block_at_);
  const auto dst = static_cast<std::ptrdiff_t>(from - out.at);
  std::copy_n(mix_left_.begin() + src, n, out.left.begin() + dst);
  std::copy_n(mix_right_.begin() + src, n, out.right.begin() + dst);
}

void VoicesEngine::resume_breaths() {
  for (std::size_t c = 0; c < kChannels; ++c) {
    ChannelState& ch = planning_.channels[c];
    if (!ch.breath_pause) continue;
    const std::uint64_t t = since(block_at_, planning_.lookahead);
    if (t < ch.breath_end) continue;
    const HeldKey* key = nullptr;
    for (auto it = planning_.held_keys.rbegin(); it != planning_.held_keys.rend(); ++it)
      if (it->channel == c) {
        key = &*it;
        break;
      }
    if (key == nullptr || chorus_.sounding(static_cast<std::uint8_t>(c))) {
      ch.breath_pause = false;
      continue;
    }
    const HeldKey k = *key;
    planning_.now = t;
    applied_at_ = block_at_;
    std::uint64_t rng = ch.notes_started * 0x9e3779b9ULL ^ values_.seed ^ 0x9e3779b97f649bf7ULL;
    std::uint64_t word_at = 0, word_syllable = kNoSyllable;
    const Syllable syl = syllable_within(values_, planning_.syllables, fold_note(values_.voice_type, k.note), word_at,
                                         word_syllable, rng);
    note_on_with(values_, planning_, chorus_, static_cast<std::uint8_t>(c), k.played, k.velocity, syl);
  }
}

void VoicesEngine::take(const BlockEvent& ev, std::uint64_t t) {
  const std::uint8_t c = ev.channel & 0x0f;
  Waiting w;
  w.word = ev.word;
  w.at = t;
  w.due = t;
  w.channel = c;
  const std::uint64_t lookahead = planning_.lookahead;
  if (lookahead == 0) {
    // Applied as it stands, at its own time.
    waiting_.push_back(w);
    return;
  }
  ChannelState& ch = planning_.channels[c];
  planning_.now = t;
  w.due = t + lookahead;
  if (ev.word.is(Kind::Sustain)) ch.sustain_ahead = ev.word.pedal_down();
  // A note off ends its key's announced note, also just after the key was
  // struck again: it is the one key's one release, as the note off ends
  // the note when it is applied.
  if (ev.word.is_release()) {
    const std::uint8_t note = ev.word.note() & 0x7f;
    std::erase_if(announced_, [c, note](const auto& a) { return a.first == c && a.second == note; });
    ch.last_off_ahead = t;
    waiting_.push_back(w);
  } else if (!ev.word.is_press()) {
    waiting_.push_back(w);
  } else {
    prepare(w, c, ev.word.note() & 0x7f, t);
    waiting_.push_back(std::move(w));
  }
  sort_in_place(waiting_, waits_before);
}

void VoicesEngine::apply_through(std::uint64_t t, bool at_t, const Out& out) {
  const std::uint64_t lookahead = planning_.lookahead;
  std::size_t taken = 0;
  for (; taken < waiting_.size(); ++taken) {
    Waiting& w = waiting_[taken];
    const std::uint64_t p = std::max(due_point(w), pos_);
    if (at_t ? p > t : p >= t) break;
    render_until(p, out);
    enter(p, out);
    stretch_at_ = p;
    planning_.now = w.at;
    applied_at_ = w.due;
    if (!w.plan || !w.word.is_press()) {
      apply(w.channel, w.word);
    } else {
      lung_note_on(values_, planning_, w.channel, w.word.velocity());
      const auto carried = static_cast<float>(static_cast<double>(w.at + lookahead - w.due) / values_.rate);
      note_on_with(values_, planning_, chorus_, w.channel, w.word.note(), w.word.velocity(), std::move(w.plan),
                   carried);
    }
  }
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(taken));
  // An event taken at t belongs to the block that holds t.
  if (at_t) enter(t, out);
}

void VoicesEngine::finish(std::span<float> left, std::span<float> right, std::size_t frames, bool piece) {
  const auto l = left.first(frames), rt = right.first(frames);
  if (eq_) eq_->process(l, rt);
  if (room_) {
    if (piece)
      room_->run(l, rt, true);
    else
      room_->run(left, right, false);
  }
  // With the room taken the layer applies the gain after it: the limit is
  // the one the gained signal will meet.
  const float g = room_taken_ ? 1.0f : values_.gain;
  const float limit = room_taken_ ? 8.0f / std::max(values_.gain, 1e-6f) : 8.0f;
  gain_and_limit(l, g, limit);
  gain_and_limit(rt, g, limit);
}

// Plans a note-on taken through the lookahead: its syllable now, and a due
// time early enough for the consonants before the vowel.
void VoicesEngine::prepare(Waiting& w, std::uint8_t c, std::uint8_t note, std::uint64_t t) {
  ChannelState& ch = planning_.channels[c];
  const double r = values_.rate;
  const bool unset = ch.last_off_ahead == 0;
  const std::uint64_t s = unset ? t : since(t, ch.last_off_ahead);
  const bool previous = ch.last_off_ahead != 0 || ch.last_start_at != 0;
  const bool has_announced_ =
      std::any_of(announced_.begin(), announced_.end(), [c](const auto& a) { return a.first == c; });
  bool close = false;
  if (previous && (values_.mono || (values_.lyrics_mode && !has_announced_)) &&
      static_cast<double>(s) < 0.67 * values_.release * r)
    close = static_cast<double>(s) < 0.02 * r;
  const bool joined = has_announced_ || close;
  const double since_start = ch.last_start_at == 0 ? INFINITY : static_cast<double>(since(t, ch.last_start_at));
  const double since_syl = ch.syllable_at_ahead == 0 ? INFINITY : static_cast<double>(since(t, ch.syllable_at_ahead));
  bool slur = false;
  if (joined) {
    slur = ch.sustain_ahead || since_start < 0.9 * values_.quick * r || since_syl < values_.quick * r;
  } else {
    slur = static_cast<double>(s) < 0.15 * r && since_syl < values_.quick * r;
  }
  if (planning_.syllables.singing) {
    language::Singing& source = *planning_.syllables.singing;
    source.part = c;
    if (!joined && static_cast<double>(s) >= 0.15 * r) {
      source.syl = language::Singing::kNone;
      if (previous && static_cast<double>(s) >= 0.4 * r) {
        if (!source.word_starts.empty())
          source.pos[c] = 0;  // random words: a new word is drawn
        else
          to_next_word(source, c);
      }
    }
  }
  ch.last_start_at = t;
  const std::uint8_t folded = fold_note(values_.voice_type, note);
  Syllable syl = make_syllable_after(values_, planning_.syllables, planning_.now, joined, folded, slur);
  if (!planning_.syllables.slurred) ch.syllable_at_ahead = planning_.now;

  // The onset: the time from the syllable's start to its held vowel.
  const Plan plan = segments(values_, planning_.syllables, part_for(values_.voice_type, folded), syl);
  float onset_s = 0.0f;
  for (std::uint64_t i = 0; i < plan.count && plan.segments[i].dur > 0.0f; ++i) onset_s = plan.segments[i].dur;
  const float lead = onset_s > 0.0f ? onset_s + 0.008f : 0.0f;
  const auto lead_frames = static_cast<std::uint64_t>(std::floor(static_cast<double>(lead) * r));
  // A note comes due a step after it is taken at the earliest, so that a
  // call rendering to the end of its last step never passes a due time
  // still to come.
  const std::uint64_t la = planning_.lookahead;
  w.due = t + la - std::min(la >= kStep ? la - kStep : la, lead_frames);
  w.plan = syl;

  // The previous note ends where this one begins.
  for (Waiting& o : waiting_)
    if (o.channel == c && o.word.is_release() && o.at <= t && w.due < o.due) o.due = w.due;

  std::erase_if(announced_, [c, note](const auto& a) { return a.first == c && a.second == note; });
  announced_.emplace_back(c, note);
}

// Applies one event at the planner's `now`.
void VoicesEngine::apply(std::uint8_t channel, EventKind word) {
  const std::uint8_t c = channel & 0x0f;
  ChannelState& ch = planning_.channels[c];
  if (word.is_press()) {
    lung_note_on(values_, planning_, c, word.velocity());
    note_on_with(values_, planning_, chorus_, c, word.note(), word.velocity(), std::nullopt);
    return;
  }
  if (word.is_release()) {
    note_off(c, word.note());
    return;
  }
  switch (word.kind_byte()) {
    case 2:
      ch.sustain = word.pedal_down();
      break;
    case 5: {
      const std::uint8_t n = word.controller_number(), v = word.controller_value();
      if (n == 1 || n == 2) {
        ch.channel_expr = static_cast<float>(v) / 127.0f;
      } else if (n == 11) {
        const float x = static_cast<float>(v) / 127.0f;
        ch.channel_level = x * x;
      } else if (n == 121) {
        ch.channel_level = 1.0f;
        ch.channel_expr.reset();
        ch.bend = 0.0f;
      }
      break;
    }
    case 6:
      ch.bend = 2.0f * static_cast<float>(word.bend_value()) / 8192.0f;
      break;
    default:
      break;
  }
}

void VoicesEngine::note_off(std::uint8_t c, std::uint8_t played) {
  ChannelState& ch = planning_.channels[c];
  const std::uint64_t now = planning_.now;
  const std::uint8_t m = fold_note(values_.voice_type, played & 0x7f);
  // 1. An octave doubling's own note-off, just after it was doubled.
  if (planning_.octave_marks[c][m] != 0) {
    const std::uint64_t mark = planning_.octave_marks[c][m];
    planning_.octave_marks[c][m] = 0;
    if (static_cast<double>(since(now, mark)) < 0.25 * values_.rate) return;
  }
  // 2. The key comes up.
  ch.last_off_at = now;
  auto& held = planning_.held_keys;
  std::erase_if(held, [c, m](const HeldKey& k) { return k.channel == c && k.note == m; });
  const bool none_left = std::none_of(held.begin(), held.end(), [c](const HeldKey& k) { return k.channel == c; });
  // 3. The lung.
  const double e = static_cast<double>(since(now, ch.lung_at)) / values_.rate;
  ch.lung_at = std::max(ch.lung_at, now);
  if (values_.breaths_gap > 0.0f) {
    if (!ch.phonating)
      ch.lung += static_cast<float>(e / 0.45);
    else
      ch.lung -= static_cast<float>(e * ch.lung_use / values_.breaths_gap);
    ch.lung = std::clamp(ch.lung, 0.0f, 1.0f);
  }
  // 4. The channel falls silent.
  if (none_left && ch.phonating) {
    ch.phonating = false;
    ch.silent_since = now;
  }
  // 5. A solo line goes back to a key still held.
  if (values_.mono && !none_left) {
    const HeldKey* key = nullptr;
    for (auto it = held.rbegin(); it != held.rend(); ++it)
      if (it->channel == c) {
        key = &*it;
        break;
      }
    if (key != nullptr && chorus_.holds(c, m)) {
      const float k =
          1.0f - std::exp(-16.0f / (std::max(values_.portamento, 0.005f) * static_cast<float>(values_.rate)));
      chorus_.glide_held(c, key->note, k);
      return;
    }
  }
  // 6. The syllable log.
  if (syl_log_open())
    syl_log(fmt::format("{:.4f}\toff\t{}\t{}",
                        static_cast<double>(since(applied_at_, planning_.lookahead)) / values_.rate, c, m));
  // 7. How long the note was held.
  const float longest = chorus_.longest_held(c, m);
  if (longest >= 0.0f) {
    std::copy_backward(ch.note_history.begin(), ch.note_history.end() - 1, ch.note_history.end());
    ch.note_history[0] = longest;
  }
  // 8. Its singers let go: to the release point (or the coda) and off the key.
  chorus_.let_go(c, m);
}

}  // namespace orvane_core::voices
