// The voices engine's face to its drivers: a block of events and frames
// becomes sound. Events are applied at their frames (or, with a lookahead,
// queued until their due time so that a note's consonants can start before
// its beat), the synthesis fills the stretches between them, and the block
// passes the equaliser, the room and the output gain, with a last safety
// limit against runaway samples.
#include <algorithm>
#include <cmath>
#include <span>

#include <xmmintrin.h>

#include "base/denormals.hpp"
#include "base/panic.hpp"
#include "rooms/room.hpp"
#include "voices/plan/dev_overrides_and_log.hpp"
#include "voices/plan/singers.hpp"
#include "voices/synth/voices_engine.hpp"

#include <fmt/format.h>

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

}  // namespace

// ---- Engine operations -----------------------------------------------------

void VoicesEngine::event(std::size_t offset, EventKind word) { take_event(planning, block_events, offset, 0, word); }

void VoicesEngine::event_on(std::size_t offset, std::uint8_t channel, EventKind word) {
  take_event(planning, block_events, offset, channel, word);
}

void VoicesEngine::process(std::span<float> left, std::span<float> right) {
  require_block(left, right);
  run(left, right, kBlock, false);
}

void VoicesEngine::process_piece(std::span<float> left, std::span<float> right) {
  const std::size_t frames = std::min({left.size(), right.size(), kBlock});
  if (frames == 0) return;
  run(left, right, frames, true);
}

std::size_t VoicesEngine::lookahead(std::size_t offered) {
  const double most = std::floor(0.1 * values.rate);
  const std::uint64_t n = !(most > 0.0) ? 0 : most >= 1.8e19 ? ~std::uint64_t{0} : static_cast<std::uint64_t>(most);
  planning.lookahead = std::min<std::uint64_t>(n, offered);
  return planning.lookahead;
}

bool VoicesEngine::idle() const {
  if (!waiting.empty() || !chorus.singers.empty() || !planning.held_keys.empty()) return false;
  return !room || !room->busy();
}

std::size_t VoicesEngine::active_voices() const { return chorus.singers.size(); }

std::optional<TakenRoom> VoicesEngine::take_room() {
  room_taken = true;
  TakenRoom out;
  out.key = room_text;
  if (room) out.room = rooms::box_room(std::move(*room));
  room.reset();
  out.level = values.gain;
  return out;
}

// ---- the block -------------------------------------------------------------

namespace {

// x = clamp(x g, -limit, limit), a non-finite product becoming 0: four at a
// time (x - x is 0 exactly for a finite x, NaN otherwise).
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
  ORVANE_ASSERT(frames <= kBlock && frames <= mix_left.size() && frames <= left.size() && frames <= right.size(),
                "block longer than its buffers");
  const FlushToZero ftz;
  const std::uint64_t lookahead = planning.lookahead;
  std::fill_n(mix_left.begin(), frames, 0.0f);
  std::fill_n(mix_right.begin(), frames, 0.0f);

  // A breath pause over: the held key is sung again.
  for (std::size_t c = 0; c < kChannels; ++c) {
    ChannelState& ch = planning.channels[c];
    if (!ch.breath_pause) continue;
    const std::uint64_t t = since(clock, lookahead);
    if (t < ch.breath_end) continue;
    const HeldKey* key = nullptr;
    for (auto it = planning.held_keys.rbegin(); it != planning.held_keys.rend(); ++it)
      if (it->channel == c) {
        key = &*it;
        break;
      }
    const bool sounding = std::any_of(chorus.singers.begin(), chorus.singers.end(),
                                      [c](const Singer& s) { return s.channel == c && s.held && s.level > 0.01f; });
    if (key == nullptr || sounding) {
      ch.breath_pause = false;
      continue;
    }
    const HeldKey k = *key;
    planning.now = t;
    applied_at = clock;
    std::uint64_t rng = ch.notes_started * 0x9e3779b9ULL ^ values.seed ^ 0x9e3779b97f649bf7ULL;
    std::uint64_t word_at = 0, word_syllable = kNoSyllable;
    const Syllable syl =
        syllable_within(values, planning.syllables, fold_note(values.voice_type, k.note), word_at, word_syllable, rng);
    note_on_with(values, planning, chorus, static_cast<std::uint8_t>(c), k.played, k.velocity, syl);
  }

  // The block's events in frame order (equal frames keep their arrival).
  std::swap(taken_events, block_events);
  block_events.clear();
  sort_in_place(taken_events, [](const BlockEvent& a, const BlockEvent& b) { return a.offset < b.offset; });

  std::size_t done = 0;
  auto render_to = [&](std::size_t f) {
    if (f > done) {
      render(done, f);
      done = f;
    }
  };

  if (lookahead == 0) {
    for (const BlockEvent& ev : taken_events) {
      const std::size_t f = std::min<std::size_t>(ev.offset, frames - 1);
      render_to(f);
      planning.now = applied_at = clock + f;
      apply(ev.channel, ev.word);
    }
  } else {
    for (const BlockEvent& ev : taken_events) {
      const std::uint8_t c = ev.channel & 0x0f;
      ChannelState& ch = planning.channels[c];
      const std::uint64_t t = clock + std::min<std::uint64_t>(ev.offset, frames - 1);
      planning.now = t;
      Waiting w;
      w.word = ev.word;
      w.at = t;
      w.due = t + lookahead;
      w.channel = c;
      if (ev.word.is(Kind::Sustain)) ch.sustain_ahead = ev.word.pedal_down();
      // A note off ends its key's announced note, also just after the key
      // was struck again: it is the one key's one release, as the note off
      // ends the note when it is applied.
      if (ev.word.is_release()) {
        const std::uint8_t note = ev.word.note() & 0x7f;
        std::erase_if(announced, [c, note](const auto& a) { return a.first == c && a.second == note; });
        ch.last_off_ahead = t;
        waiting.push_back(w);
        continue;
      }
      if (!ev.word.is_press()) {
        waiting.push_back(w);
        continue;
      }
      prepare(w, c, ev.word.note() & 0x7f, t);
      waiting.push_back(std::move(w));
    }

    sort_in_place(waiting, waits_before);
    std::size_t taken = 0;
    while (taken < waiting.size() && waiting[taken].due < clock + frames) ++taken;
    for (std::size_t i = 0; i < taken; ++i) {
      Waiting& w = waiting[i];
      const std::size_t f = w.due > clock ? static_cast<std::size_t>(w.due - clock) : 0;
      render_to(f);
      planning.now = w.at;
      applied_at = w.due;
      if (!w.plan || !w.word.is_press()) {
        apply(w.channel, w.word);
      } else {
        lung_note_on(values, planning, w.channel, w.word.velocity());
        const auto carried = static_cast<float>(static_cast<double>(w.at + lookahead - w.due) / values.rate);
        note_on_with(values, planning, chorus, w.channel, w.word.note(), w.word.velocity(), std::move(w.plan), carried);
      }
    }
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  taken_events.clear();

  render_to(frames);
  clock += frames;

  // Finished singers leave; the others keep their order.
  std::erase_if(chorus.singers, [](const Singer& s) { return !s.held && s.level <= 0.0001f; });

  std::copy_n(mix_left.begin(), frames, left.begin());
  std::copy_n(mix_right.begin(), frames, right.begin());
  const auto l = left.first(frames), rt = right.first(frames);
  if (eq) eq->process(l, rt);
  if (room) {
    if (piece)
      room->run(l, rt, true);
    else
      room->run(left, right, false);
  }
  // With the room taken the layer applies the gain after it: the limit is
  // the one the gained signal will meet.
  const float g = room_taken ? 1.0f : values.gain;
  const float limit = room_taken ? 8.0f / std::max(values.gain, 1e-6f) : 8.0f;
  gain_and_limit(l, g, limit);
  gain_and_limit(rt, g, limit);
}

// Plans a note-on taken through the lookahead: its syllable now, and a due
// time early enough for the consonants before the vowel.
void VoicesEngine::prepare(Waiting& w, std::uint8_t c, std::uint8_t note, std::uint64_t t) {
  ChannelState& ch = planning.channels[c];
  const double r = values.rate;
  const bool unset = ch.last_off_ahead == 0;
  const std::uint64_t s = unset ? t : since(t, ch.last_off_ahead);
  const bool previous = ch.last_off_ahead != 0 || ch.last_start_at != 0;
  const bool has_announced =
      std::any_of(announced.begin(), announced.end(), [c](const auto& a) { return a.first == c; });
  bool close = false;
  if (previous && (values.mono || (values.lyrics_mode && !has_announced)) &&
      static_cast<double>(s) < 0.67 * values.release * r)
    close = static_cast<double>(s) < 0.02 * r;
  const bool joined = has_announced || close;
  const double since_start = ch.last_start_at == 0 ? INFINITY : static_cast<double>(since(t, ch.last_start_at));
  const double since_syl = ch.syllable_at_ahead == 0 ? INFINITY : static_cast<double>(since(t, ch.syllable_at_ahead));
  bool slur = false;
  if (joined) {
    slur = ch.sustain_ahead || since_start < 0.9 * values.quick * r || since_syl < values.quick * r;
  } else {
    slur = static_cast<double>(s) < 0.15 * r && since_syl < values.quick * r;
  }
  if (planning.syllables.singing) {
    language::Singing& source = *planning.syllables.singing;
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
  const std::uint8_t folded = fold_note(values.voice_type, note);
  Syllable syl = make_syllable_after(values, planning.syllables, planning.now, joined, folded, slur);
  if (!planning.syllables.slurred) ch.syllable_at_ahead = planning.now;

  // The onset: the time from the syllable's start to its held vowel.
  const Plan plan = segments(values, planning.syllables, part_for(values.voice_type, folded), syl);
  float onset_s = 0.0f;
  for (std::uint64_t i = 0; i < plan.count && plan.segments[i].dur > 0.0f; ++i) onset_s = plan.segments[i].dur;
  const float lead = onset_s > 0.0f ? onset_s + 0.008f : 0.0f;
  const auto lead_frames = static_cast<std::uint64_t>(std::floor(static_cast<double>(lead) * r));
  w.due = t + planning.lookahead - std::min(planning.lookahead, lead_frames);
  w.plan = syl;

  // The previous note ends where this one begins.
  for (Waiting& o : waiting)
    if (o.channel == c && o.word.is_release() && o.at <= t && w.due < o.due) o.due = w.due;

  std::erase_if(announced, [c, note](const auto& a) { return a.first == c && a.second == note; });
  announced.emplace_back(c, note);
}

// Applies one event at the engine's `now`.
void VoicesEngine::apply(std::uint8_t channel, EventKind word) {
  const std::uint8_t c = channel & 0x0f;
  ChannelState& ch = planning.channels[c];
  if (word.is_press()) {
    lung_note_on(values, planning, c, word.velocity());
    note_on_with(values, planning, chorus, c, word.note(), word.velocity(), std::nullopt);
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
  ChannelState& ch = planning.channels[c];
  const std::uint8_t m = fold_note(values.voice_type, played & 0x7f);
  // An octave doubling's own note-off, just after it was doubled.
  if (planning.octave_marks[c][m] != 0) {
    const std::uint64_t mark = planning.octave_marks[c][m];
    planning.octave_marks[c][m] = 0;
    if (static_cast<double>(since(planning.now, mark)) < 0.25 * values.rate) return;
  }
  // The key comes up.
  ch.last_off_at = planning.now;
  std::erase_if(planning.held_keys, [c, m](const HeldKey& k) { return k.channel == c && k.note == m; });
  const bool none_left = std::none_of(planning.held_keys.begin(), planning.held_keys.end(),
                                      [c](const HeldKey& k) { return k.channel == c; });
  // The lung.
  const double e = static_cast<double>(since(planning.now, ch.lung_at)) / values.rate;
  ch.lung_at = std::max(ch.lung_at, planning.now);
  if (values.breaths_gap > 0.0f) {
    if (!ch.phonating)
      ch.lung += static_cast<float>(e / 0.45);
    else
      ch.lung -= static_cast<float>(e * ch.lung_use / values.breaths_gap);
    ch.lung = std::clamp(ch.lung, 0.0f, 1.0f);
  }
  // The channel falls silent.
  if (none_left && ch.phonating) {
    ch.phonating = false;
    ch.silent_since = planning.now;
  }
  // A solo line goes back to a key still held.
  if (values.mono && !none_left) {
    const HeldKey* key = nullptr;
    for (auto it = planning.held_keys.rbegin(); it != planning.held_keys.rend(); ++it)
      if (it->channel == c) {
        key = &*it;
        break;
      }
    const bool sings_m = std::any_of(chorus.singers.begin(), chorus.singers.end(),
                                     [c, m](const Singer& s) { return s.channel == c && s.held && s.note == m; });
    if (key != nullptr && sings_m) {
      const float k = 1.0f - std::exp(-16.0f / (std::max(values.portamento, 0.005f) * static_cast<float>(values.rate)));
      for (Singer& s : chorus.singers) {
        if (s.channel != c || !s.held) continue;
        s.note = key->note;
        for (std::size_t i = 0; i < s.member_count; ++i) {
          s.members[i].pitch_target = key->note;
          s.members[i].pitch_k = k;
        }
      }
      return;
    }
  }
  // The syllable log.
  if (syl_log_open())
    syl_log(fmt::format("{:.4f}\toff\t{}\t{}", static_cast<double>(since(applied_at, planning.lookahead)) / values.rate,
                        c, m));
  // How long the note was held.
  float longest = -1.0f;
  for (const Singer& s : chorus.singers)
    if (s.channel == c && s.held && s.note == m) longest = std::max(longest, s.vib_time);
  if (longest >= 0.0f) {
    std::copy_backward(ch.note_history.begin(), ch.note_history.end() - 1, ch.note_history.end());
    ch.note_history[0] = longest;
  }
  // Its singers let go: to the release point (or the coda) and off the key.
  for (Singer& s : chorus.singers) {
    if (s.channel != c || s.note != m) continue;
    if (s.held) {
      if (s.release_at && s.seg_index < *s.release_at) {
        s.seg_index = *s.release_at;
        s.seg_time = 0.0f;
      } else if (!s.release_at && s.coda_at && s.seg_index < *s.coda_at) {
        s.seg_index = *s.coda_at;
        s.seg_time = 0.0f;
      }
    }
    s.held = false;
    s.release_time = 0.0f;
    s.patter_step = std::numeric_limits<float>::infinity();
  }
}

}  // namespace orvane_core::voices
