// Note assignment of the singing voices: events to notes for the singers.
#include "voices/plan/singers.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>

#include "base/numbers.hpp"
#include "base/rng.hpp"
#include "voices/plan/dev_overrides_and_log.hpp"
#include "voices/plan/voice_tables.hpp"
#include "voices/text/language.hpp"
#include "voices/text/lyrics.hpp"

namespace orvane_core::voices {

namespace {

constexpr std::uint64_t kGolden = SplitMix64::kIncrement;
constexpr std::uint64_t kMaxOffset = kBlock - 1;

// Samples from `then` to `t`, 0 when `then` lies later.
std::uint64_t since(std::uint64_t t, std::uint64_t then) noexcept { return t > then ? t - then : 0; }

double seconds(std::uint64_t samples, double rate) noexcept { return static_cast<double>(samples) / rate; }

bool voiceless(std::uint64_t c) noexcept {
  namespace k = lyrics::cons;
  return c == k::s || c == k::sh || c == k::f || c == k::h || c == k::t || c == k::k || c == k::p || c == k::ch ||
         c == k::th;
}

bool voiced_obstruent(std::uint64_t c) noexcept {
  namespace k = lyrics::cons;
  return c == k::d || c == k::g || c == k::b || c == k::v || c == k::z || c == k::j || c == k::dh || c == k::zh;
}

// Moves the lyrics cursor of a channel to the start of the next line: random
// words draw a new word instead; a cursor at the beginning or already after a
// line's end stays.
void to_next_line(language::Singing& source, std::size_t part) noexcept {
  if (!source.lyrics) return;
  const auto& lines = *source.lyrics;
  const std::uint64_t n = lines.size();
  std::uint64_t& p = source.pos[part];
  if (!source.word_starts.empty()) {
    p = 0;
    return;
  }
  if (p % n == 0 || lines[(p - 1) % n].line_end) return;
  std::uint64_t i = p % n;
  while (i < n && !lines[i].line_end) ++i;
  p = i + 1;  // past the end wraps to the first line
}

// A steady line keeps part of its remembered loudness: the velocity the
// note is sung with.
std::uint8_t steady_velocity(const VoiceValues& values, ChannelState& cs, std::uint64_t t, std::uint8_t velocity) {
  if (!(values.steady > 0.0f)) return velocity;
  const float s = values.steady;
  const float v = velocity;
  float level = cs.steady_level;
  if (level >= 0.0f) {
    const double elapsed = seconds(since(t, cs.steady_at), values.rate);
    float a = static_cast<float>(1.0 - std::exp(-elapsed / (3.7 * s + 0.3)));
    if (cs.line_start) a = std::max(a, 0.5f);
    level += (v - level) * a;
  } else {
    level = v;
  }
  cs.steady_level = level;
  cs.steady_at = t;
  return static_cast<std::uint8_t>(std::clamp(std::round((1.0f - s) * (v - level) + level), 1.0f, 127.0f));
}

// Slur: a quick or pedalled legato note keeps the vowel it joins (`gap`: the
// samples since the channel's last note-off).
bool slurs(const VoiceValues& values, const ChannelState& cs, std::uint64_t t, double gap, bool joined) {
  const double rate = values.rate;
  const double q = static_cast<double>(values.quick) * rate;
  auto recent_syllable = [&] { return cs.syllable_at != 0 && static_cast<double>(since(t, cs.syllable_at)) < q; };
  if (joined) {
    if (cs.sustain) return true;
    if (cs.last_start_at != 0 && static_cast<double>(since(t, cs.last_start_at)) < 0.9 * q) return true;
    return recent_syllable();
  }
  if (gap < 0.15 * rate) return recent_syllable();
  return false;
}

// The note's own syllable, when the caller gave none: a pause clears the
// word position (0.15 s) and moves the lyrics to the next line (0.4 s).
Syllable own_syllable(const VoiceValues& values, Planning& planning, std::uint8_t ch, std::uint8_t sung, double gap,
                      bool joined, bool slur) {
  const double rate = values.rate;
  ChannelState& cs = planning.channels[ch];
  const std::uint64_t t = planning.now;
  cs.last_start_at = t;
  if (planning.syllables.singing) {
    language::Singing& source = *planning.syllables.singing;
    if (source.part == ch && !joined) {
      if (gap >= 0.15 * rate) source.syl = language::Singing::kNone;
      if (gap >= 0.4 * rate) to_next_line(source, ch);
    }
    source.part = ch;
  }
  const Syllable syllable = make_syllable_after(values, planning.syllables, t, joined, sung, slur);
  if (!planning.syllables.slurred) cs.syllable_at = t;
  return syllable;
}

// Loudness and effort from the velocity, with a stressed syllable's accent,
// and the intensity.
void note_loudness(const VoiceValues& values, std::uint8_t velocity, bool stressed, NoteStart& out) {
  const float v = clampf(static_cast<float>(velocity) / 127.0f, 0.02f, 1.0f);
  float loudness = std::pow(10.0f, -values.velocity_loudness * values.dynamics * (1.0f - v) / 20.0f);
  float effort = clampf((v - 0.6f) * 0.6f + values.effort, 0.0f, 1.0f);
  if (values.accent_row != nullptr && stressed) {
    const float f = std::exp2((static_cast<float>(out.note) - 69.0f) / 12.0f) * values.tuning;
    const float w = clampf((700.0f - f) / 200.0f, 0.0f, 1.0f) * values.accent;
    loudness *= std::pow(10.0f, values.accent_row->stress_db * w / 20.0f);
    effort = clampf(effort + w * values.accent_row->stress_effort, 0.0f, 1.0f);
  }
  out.loudness = loudness;
  out.effort = effort;
  out.intensity = values.intensity > 0.0f ? clampf(values.intensity + 0.3f - 1.2f * (1.0f - v), 0.02f, 1.0f) : 0.0f;
}

// The onset's pitch offset: the language's, and a micro-step down after a
// voiced obstruent, up after a voiceless consonant.
float onset_cents(const VoiceValues& values, bool sourced, const Syllable& syllable) {
  float cents = values.accent_row != nullptr ? values.accent * values.accent_row->a4 : 0.0f;
  const auto& slots = syllable.consonant_slots;
  if (values.art.micro != 0.0f && values.variation > 0.0f && (sourced || values.lyrics_mode) &&
      (slots[kSlotOnset] || slots[kSlotGlide])) {
    const std::uint64_t c = slots[kSlotGlide] ? *slots[kSlotGlide] : *slots[kSlotOnset];
    if (voiceless(c))
      cents += values.art.micro;
    else if (voiced_obstruent(c))
      cents -= 0.85f * values.art.micro;
  }
  return cents;
}

}  // namespace

Planning planning(const Params& resolved, std::uint64_t seed) {
  Planning out;
  out.syllables = syllable_state(resolved, seed);
  out.octave_marks.assign(kChannels, {});
  return out;
}

std::optional<float> median_gap(const ChannelState& channel) noexcept {
  std::array<float, 6> kept{};
  std::size_t count = 0;
  for (float g : channel.gap_history)
    if (g > 0.0f) kept[count++] = g;
  if (count < 2) return std::nullopt;
  // Six entries at most: an insertion sort, by the floats' total order.
  for (std::size_t i = 1; i < count; ++i)
    for (std::size_t k = i; k > 0 && std::strong_order(kept[k], kept[k - 1]) < 0; --k) std::swap(kept[k], kept[k - 1]);
  return kept[count / 2];
}

void take_event(Planning& planning, std::vector<BlockEvent>& queue, std::uint64_t offset, std::uint8_t channel,
                EventKind word) {
  offset = std::min(offset, kMaxOffset);
  const std::uint8_t ch = channel & 0x0f;
  ChannelState& cs = planning.channels[ch];
  const std::uint8_t b1 = word.note();
  auto& offs = planning.sustained_offs;
  // Moves this channel's held-back note-offs into the queue in their stored
  // order; the one for `keep` (a re-struck key) is dropped without a release.
  auto let_go = [&](std::optional<std::uint8_t> keep) {
    auto out = offs.begin();
    for (auto it = offs.begin(); it != offs.end(); ++it) {
      if (it->first != ch) {
        *out++ = *it;
        continue;
      }
      if (!keep || it->second != *keep) queue.push_back({offset, channel, EventKind::note_off(it->second)});
    }
    offs.erase(out, offs.end());
  };

  if (word.is_release()) {
    if (cs.sustain_taken) {
      if (std::find(offs.begin(), offs.end(), std::pair{ch, b1}) == offs.end()) offs.emplace_back(ch, b1);
      return;
    }
    queue.push_back({offset, channel, word});
    return;
  }
  if (word.is(Kind::Sustain)) {
    queue.push_back({offset, channel, word});
    const bool down = word.pedal_value() >= 64;
    if (!down && cs.sustain_taken) let_go(std::nullopt);
    cs.sustain_taken = down;
    return;
  }
  queue.push_back({offset, channel, word});
  if (word.is_press()) let_go(b1);
}

void lung_note_on(const VoiceValues& values, Planning& planning, std::uint8_t channel, std::uint8_t velocity) {
  const std::uint8_t ch = channel & 0x0f;
  ChannelState& cs = planning.channels[ch];
  const std::uint64_t t = planning.now;
  const double d = seconds(since(t, cs.lung_at), values.rate);
  cs.lung_at = std::max(cs.lung_at, t);
  if (values.breaths_gap > 0.0f) {
    if (cs.phonating)
      cs.lung -= static_cast<float>(d) * cs.lung_use / values.breaths_gap;
    else
      cs.lung += static_cast<float>(d / 0.45);
    cs.lung = clampf(cs.lung, 0.0f, 1.0f);
  }
  const double g =
      cs.note_at == 0 ? std::numeric_limits<double>::infinity() : seconds(since(t, cs.note_at), values.rate);

  if (cs.phonating) {
    cs.line_start = false;
  } else if (cs.silent_since != 0) {
    const double rest = seconds(since(t, cs.silent_since), values.rate);
    if (rest >= 0.12) {
      if (syl_log_open()) syl_log(rest_line(seconds(cs.silent_since, values.rate), ch, rest));
      cs.line_start = true;
      ++cs.line_count;
    } else {
      cs.line_start = false;
    }
  }
  cs.phonating = true;
  cs.lung_use = static_cast<float>(velocity) / 127.0f * 0.6f + 0.7f;
  cs.breath_end = 0;
  if (g >= 0.03 && g < 4.0) {
    std::rotate(cs.gap_history.rbegin(), cs.gap_history.rbegin() + 1, cs.gap_history.rend());
    cs.gap_history[0] = static_cast<float>(g);
  }
  cs.note_at = t == 0 ? 1 : t;
}

float quick_k(const ChannelState& channel) noexcept {
  const std::optional<float> m = median_gap(channel);
  return m ? clampf(2.0f * *m, 0.5f, 1.0f) : 1.0f;
}

bool near_next(const VoiceValues& values, const Planning& planning, std::uint8_t channel, std::uint64_t t) noexcept {
  const ChannelState& cs = planning.channels[channel & 0x0f];
  if (cs.note_at == 0) return false;
  const std::optional<float> m = median_gap(cs);
  if (!m) return false;
  const double elapsed = seconds(since(since(t, planning.lookahead), cs.note_at), values.rate);
  return *m - 0.1 <= elapsed && elapsed < *m + 0.05;
}

void note_on_with(const VoiceValues& values, Planning& planning, NoteStarts& singers, std::uint8_t channel,
                  std::uint8_t note, std::uint8_t velocity, std::optional<Syllable> given, float carried_patter) {
  const std::uint8_t ch = channel & 0x0f;
  ChannelState& cs = planning.channels[ch];
  const std::uint64_t t = planning.now;
  const double rate = values.rate;
  const double gap = static_cast<double>(since(t, cs.last_off_at));
  NoteStart out;
  out.channel = ch;

  // 1. The sung note and the part that sings it.
  const std::uint8_t sung = fold_note(values.voice_type, note);
  out.note = sung;
  out.part = part_for(values.voice_type, sung);

  // 2. A steady line keeps part of its remembered loudness.
  const std::uint8_t vel = steady_velocity(values, cs, t, velocity);

  // 3. Whether the note adds singers beside the sounding ones (chords) or
  // joins them (a solo line, or lyrics with a key held).
  auto key_of_channel = [&](const HeldKey& k) { return k.channel == ch; };
  const bool key_held = std::any_of(planning.held_keys.begin(), planning.held_keys.end(), key_of_channel);
  out.adds = !values.mono && (!values.lyrics_mode || key_held);
  if (!out.adds && singers.fading(ch)) {
    out.quick_again = gap < 0.02 * rate;
    out.soon_again = gap < 0.15 * rate;
  }

  // 4. A note that ends a breath pause starts from rest (it scoops).
  out.from_rest = cs.breath_pause;
  cs.breath_pause = false;

  // 5. The held keys, newest last, one entry per sung note. Another key
  // folded onto a sung note already held (an octave doubling) is marked, so
  // that the release of the first key right after it is not taken for this
  // one's. The same key struck again is no doubling: there is one key, and
  // its one note off ends the note (a mark would swallow that note off and
  // leave the note sounding for ever).
  const bool joined = key_held || out.quick_again;
  auto& held = planning.held_keys;
  const auto same_sung = [&](const HeldKey& k) { return k.channel == ch && k.note == sung; };
  const auto held_before = std::find_if(held.begin(), held.end(), same_sung);
  out.restruck = held_before != held.end();
  if (out.restruck && held_before->played != note) planning.octave_marks[ch][sung] = t == 0 ? 1 : t;
  std::erase_if(held, same_sung);
  held.push_back({ch, sung, vel, note});

  // 6, 7. The slur and the syllable.
  const bool slur = slurs(values, cs, t, gap, joined);
  const Syllable syllable = given ? *given : own_syllable(values, planning, ch, sung, gap, joined, slur);

  // 8. How long a lyric's closing waits while the key is held.
  const std::optional<float> median = median_gap(cs);
  out.coda_delay = values.lyrics_mode ? (median ? clampf(*median * values.art.glide_frac, 0.1f, 0.8f) : 0.3f)
                                      : std::numeric_limits<float>::infinity();

  // 9. The plan, logged.
  planning.syllables.pace = quick_k(cs);
  out.plan = segments(values, planning.syllables, out.part, syllable);
  // `now` is already the time the note is heard: a note taken through the
  // lookahead is planned at its event's own time, which the output (without
  // its first `lookahead` frames) plays it at, and a note after a breath is
  // planned at the heard time. Taking the lookahead off again put every note
  // line that much before its note; the off lines are written at the heard
  // time too.
  log_syl(values, 0, "note", ch, sung, t, syllable, out.plan);
  out.vowel = out.plan.segments[std::min<std::uint64_t>(out.plan.vowel_at(), kMaxSegments - 1)].formant_set;

  // 10. Loudness, effort and intensity.
  note_loudness(values, vel, syllable.stressed, out);

  // 11. When the next syllable within the note is due, and the onset's pitch.
  out.patter_step =
      patter_time_for(values, planning.syllables, cs.lung, syllable.stressed, syllable.word_end) + carried_patter;
  const std::optional<language::Singing>& source = planning.syllables.singing;
  out.onset_cents = onset_cents(values, source.has_value(), syllable);

  // 12. The note's seed and word position.
  ++cs.notes_started;
  out.seed = (static_cast<std::uint64_t>(ch) << 56) ^ (cs.notes_started * 10123239ULL) ^ values.seed ^ kGolden;
  out.word_at = source ? source->word : 0;
  out.word_syllable = source ? source->syl : kNoSyllable;
  out.stressed = syllable.stressed;
  out.word_end = syllable.word_end;
  out.line_count = cs.line_count;
  out.channel_level = cs.channel_level;

  singers.start(out);
}

}  // namespace orvane_core::voices
