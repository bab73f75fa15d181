// Note assignment of the singing voices: events to singers.
#include "voices/plan/singers.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/numbers.hpp"
#include "base/rng.hpp"
#include "voices/plan/dev_overrides_and_log.hpp"
#include "voices/plan/voice_tables.hpp"
#include "voices/synth/formants.hpp"
#include "voices/synth/resonators.hpp"
#include "voices/synth/voices_engine.hpp"
#include "voices/text/language.hpp"
#include "voices/text/lyrics.hpp"

namespace orvane_core::voices {

namespace {

constexpr std::uint64_t kGolden = SplitMix64::kIncrement;
constexpr std::uint64_t kMaxOffset = kBlock - 1;

// Samples from `then` to `t`, 0 when `then` lies later.
std::uint64_t since(std::uint64_t t, std::uint64_t then) noexcept { return t > then ? t - then : 0; }

double seconds(std::uint64_t samples, double rate) noexcept { return static_cast<double>(samples) / rate; }

// The per-step fraction of a glide of time constant `tau` seconds, from the
// 16-frame control steps; the power 1.55 makes the two-stage glide of the
// members reach its target in about `tau`.
float glide_k(float tau, double rate) noexcept {
  return 1.0f - std::pow(static_cast<float>(std::exp(-16.0 / (std::max(tau, 0.005f) * rate))), 1.55f);
}

// The random stream of one voice object: draw i is the SplitMix64 output at
// seed + i golden steps.
class ObjectDraws {
 public:
  explicit ObjectDraws(std::uint64_t seed) noexcept : seed_(seed) {}

  float uniform() noexcept {
    const std::uint64_t x = SplitMix64::mix(seed_ + ++index_ * kGolden);
    return static_cast<float>(static_cast<double>((x >> 11) ^ (x >> 42)) * (1.0 / 9007199254740992.0));
  }

  float normal() noexcept { return (uniform() + uniform() + uniform() + uniform()) * 1.732f - 3.464f; }

  std::uint64_t seed() const noexcept { return seed_; }

 private:
  std::uint64_t seed_;
  std::uint64_t index_ = 0;
};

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

// Releases a held singer: to its release point (or, before it, its coda) and
// off the key.
void release(Singer& s) noexcept {
  if (!s.held) return;
  if (s.release_at && s.seg_index < *s.release_at) {
    s.seg_index = *s.release_at;
    s.seg_time = 0.0f;
  } else if (s.coda_at && s.seg_index < *s.coda_at) {
    s.seg_index = *s.coda_at;
    s.seg_time = 0.0f;
  }
  s.held = false;
  s.release_time = 0.0f;
}

// What the rest of an old syllable leaves to a legato note in a solo line:
// its release and closing segments, shortened to 55 ms together.
struct Carried {
  std::array<Segment, kMaxSegments> segments{};
  std::array<float, kMaxSegments> lengths{};
  std::size_t count = 0;
  float total = 0.0f;
};

Carried carried_part(const Singer& s, bool was_held, float carry_soft) noexcept {
  Carried out;
  auto add = [&out](const Segment& seg, float length) {
    if (length <= 0.0f || out.count >= kMaxSegments) return;
    out.segments[out.count] = seg;
    out.lengths[out.count] = length;
    ++out.count;
  };
  const std::uint64_t len = std::min<std::uint64_t>(s.plan_len, kMaxSegments);
  if (s.release_at && s.seg_index < *s.release_at && *s.release_at < len) add(s.plan[*s.release_at], 0.04f);
  if (s.coda_at && (s.seg_index <= *s.coda_at || !was_held)) {
    float e = 0.0f;
    for (std::uint64_t i = *s.coda_at; i < len; ++i) {
      const Segment& seg = s.plan[i];
      if (seg.dur > 0.0f) {
        add(seg, std::max(seg.dur - e, 0.0f));
        e = seg.dur;
      } else if (seg.voicing > 0.0f || seg.frication > 0.0f) {
        add(seg, carry_soft);
      }
    }
  }
  float total = 0.0f;
  for (std::size_t i = 0; i < out.count; ++i) total += out.lengths[i];
  if (total > 0.055f) {
    const float k = 0.055f / total;
    total = 0.0f;
    for (std::size_t i = 0; i < out.count; ++i) {
      out.lengths[i] = std::max(out.lengths[i] * k, 0.008f);
      total += out.lengths[i];
    }
  }
  out.total = total;
  return out;
}

// Writes a plan into a singer, after `carried` segments (running end times),
// as many new ones as fit; the new plan's timed opening segments start after
// the carried ones.
void write_plan(Singer& s, const Plan& plan, const Carried& carried) noexcept {
  std::size_t at = 0;
  float end = 0.0f;
  for (std::size_t i = 0; i < carried.count; ++i) {
    end += carried.lengths[i];
    s.plan[at] = carried.segments[i];
    s.plan[at].dur = end;
    ++at;
  }
  const float shift = end;
  const std::uint64_t moved = carried.count;
  const std::uint64_t count = std::min<std::uint64_t>(plan.count, kMaxSegments);
  for (std::uint64_t i = 0; i < count && at < kMaxSegments; ++i, ++at) {
    Segment seg = plan.segments[i];
    const bool opening = !plan.coda_at || i < *plan.coda_at;
    const bool release_point = plan.release_at && i == *plan.release_at;
    if (seg.dur > 0.0f && opening && !release_point) seg.dur += shift;
    s.plan[at] = seg;
  }
  s.plan_len = at;
  auto mark = [&](std::optional<std::uint64_t> m) -> std::optional<std::uint64_t> {
    if (!m || *m + moved >= at) return std::nullopt;
    return *m + moved;
  };
  s.coda_at = mark(plan.coda_at);
  s.release_at = mark(plan.release_at);
  s.vowel_at = 0;
  for (std::uint64_t i = 0; i < s.plan_len; ++i)
    if (s.plan[i].dur == 0.0f) {
      s.vowel_at = i;
      break;
    }
  s.seg_index = 0;
  s.seg_time = 0.0f;
  s.seg_applied = -1;
}

}  // namespace

SectionLayout section_layout(std::uint64_t section_size) noexcept {
  const std::uint64_t size = std::clamp<std::uint64_t>(section_size, 1, 16);
  SectionLayout out;
  out.objects = size <= 1 ? 1 : size <= 4 ? size : size <= 8 ? 4 : 6;
  out.members = {};
  for (std::uint64_t j = 0; j < out.objects; ++j)
    out.members[j] = size / out.objects + (j < size % out.objects ? 1 : 0);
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

void take_event(VoicesEngine& e, std::uint64_t offset, std::uint8_t channel, EventKind word) {
  offset = std::min(offset, kMaxOffset);
  const std::uint8_t ch = channel & 0x0f;
  ChannelState& cs = e.channels[ch];
  const std::uint8_t b1 = word.note();
  auto& offs = e.sustained_offs;
  // Moves this channel's held-back note-offs into the queue in their stored
  // order; the one for `keep` (a re-struck key) is dropped without a release.
  auto let_go = [&](std::optional<std::uint8_t> keep) {
    auto out = offs.begin();
    for (auto it = offs.begin(); it != offs.end(); ++it) {
      if (it->first != ch) {
        *out++ = *it;
        continue;
      }
      if (!keep || it->second != *keep) e.block_events.push_back({offset, channel, EventKind::note_off(it->second)});
    }
    offs.erase(out, offs.end());
  };

  if (word.is_release()) {
    if (cs.sustain_taken) {
      if (std::find(offs.begin(), offs.end(), std::pair{ch, b1}) == offs.end()) offs.emplace_back(ch, b1);
      return;
    }
    e.block_events.push_back({offset, channel, word});
    return;
  }
  if (word.is(Kind::Sustain)) {
    e.block_events.push_back({offset, channel, word});
    const bool down = word.pedal_value() >= 64;
    if (!down && cs.sustain_taken) let_go(std::nullopt);
    cs.sustain_taken = down;
    return;
  }
  e.block_events.push_back({offset, channel, word});
  if (word.is_press()) let_go(b1);
}

void lung_note_on(VoicesEngine& e, std::uint8_t channel, std::uint8_t velocity) {
  const std::uint8_t ch = channel & 0x0f;
  ChannelState& cs = e.channels[ch];
  const std::uint64_t t = e.now;
  const double d = seconds(since(t, cs.lung_at), e.values.rate);
  cs.lung_at = std::max(cs.lung_at, t);
  if (e.values.breaths_gap > 0.0f) {
    if (cs.phonating)
      cs.lung -= static_cast<float>(d) * cs.lung_use / e.values.breaths_gap;
    else
      cs.lung += static_cast<float>(d / 0.45);
    cs.lung = clampf(cs.lung, 0.0f, 1.0f);
  }
  const double g =
      cs.note_at == 0 ? std::numeric_limits<double>::infinity() : seconds(since(t, cs.note_at), e.values.rate);

  if (cs.phonating) {
    cs.line_start = false;
  } else if (cs.silent_since != 0) {
    const double rest = seconds(since(t, cs.silent_since), e.values.rate);
    if (rest >= 0.12) {
      if (syl_log_open()) syl_log(rest_line(seconds(cs.silent_since, e.values.rate), ch, rest));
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

float quick_k(const VoicesEngine& e, std::uint8_t channel) noexcept {
  const std::optional<float> m = median_gap(e.channels[channel & 0x0f]);
  return m ? clampf(2.0f * *m, 0.5f, 1.0f) : 1.0f;
}

bool near_next(const VoicesEngine& e, std::uint8_t channel, std::uint64_t t) noexcept {
  const ChannelState& cs = e.channels[channel & 0x0f];
  if (cs.note_at == 0) return false;
  const std::optional<float> m = median_gap(cs);
  if (!m) return false;
  const double elapsed = seconds(since(since(t, e.lookahead_frames), cs.note_at), e.values.rate);
  return *m - 0.1 <= elapsed && elapsed < *m + 0.05;
}

std::size_t steal_victim(std::span<const Singer> singers) noexcept {
  std::size_t victim = 0;
  bool found = false;
  for (std::size_t i = 0; i < singers.size(); ++i) {
    const Singer& s = singers[i];
    if (!(s.level > 0.0f || s.note_time > 0.0f)) continue;
    if (!found || s.level < singers[victim].level) victim = i;
    found = true;
  }
  if (found) return victim;
  for (std::size_t i = 1; i < singers.size(); ++i)
    if (singers[i].level < singers[victim].level) victim = i;
  return victim;
}

void note_on_with(VoicesEngine& e, std::uint8_t channel, std::uint8_t note, std::uint8_t velocity,
                  std::optional<Syllable> given) {
  const std::uint8_t ch = channel & 0x0f;
  ChannelState& cs = e.channels[ch];
  const std::uint64_t t = e.now;
  const double rate = e.values.rate;
  const double gap = static_cast<double>(since(t, cs.last_off_at));

  // 1. The sung note and the part that sings it.
  const std::uint8_t sung = fold_note(e.values.voice_type, note);
  const std::size_t part = part_for(e.values.voice_type, sung);

  // 2. A steady line keeps part of its remembered loudness.
  std::uint8_t vel = velocity;
  if (e.values.steady > 0.0f) {
    const float s = e.values.steady;
    const float v = velocity;
    float level = cs.steady_level;
    if (level >= 0.0f) {
      const double elapsed = seconds(since(t, cs.steady_at), rate);
      float a = static_cast<float>(1.0 - std::exp(-elapsed / (3.7 * s + 0.3)));
      if (cs.line_start) a = std::max(a, 0.5f);
      level += (v - level) * a;
    } else {
      level = v;
    }
    cs.steady_level = level;
    cs.steady_at = t;
    vel = static_cast<std::uint8_t>(std::clamp(std::round((1.0f - s) * (v - level) + level), 1.0f, 127.0f));
  }

  // 3. Whether the note adds singers beside the sounding ones (chords) or
  // joins them (a solo line, or lyrics with a key held).
  auto key_of_channel = [&](const HeldKey& k) { return k.channel == ch; };
  const bool key_held = std::any_of(e.held_keys.begin(), e.held_keys.end(), key_of_channel);
  const bool adds = !e.values.mono && (!e.values.lyrics_mode || key_held);
  auto dying = [ch](const Singer& s) { return s.channel == ch && !s.held && !s.breath && s.level > 0.01f; };
  bool quick_again = false, soon_again = false;
  if (!adds && std::any_of(e.singers.begin(), e.singers.end(), dying)) {
    quick_again = gap < 0.02 * rate;
    soon_again = gap < 0.15 * rate;
  }

  // 4. A note that ends a breath pause starts from rest (it scoops).
  const bool from_rest = cs.breath_pause;
  cs.breath_pause = false;

  // 5. The held keys, newest last, one entry per sung note. Another key
  // folded onto a sung note already held (an octave doubling) is marked, so
  // that the release of the first key right after it is not taken for this
  // one's. The same key struck again is no doubling: there is one key, and
  // its one note off ends the note (a mark would swallow that note off and
  // leave the note sounding for ever).
  const bool joined = key_held || quick_again;
  const auto same_sung = [&](const HeldKey& k) { return k.channel == ch && k.note == sung; };
  const auto held_before = std::find_if(e.held_keys.begin(), e.held_keys.end(), same_sung);
  const bool restruck = held_before != e.held_keys.end();
  if (restruck && held_before->played != note) e.octave_marks[ch][sung] = t == 0 ? 1 : t;
  std::erase_if(e.held_keys, same_sung);
  e.held_keys.push_back({ch, sung, vel, note});

  // 6. Slur: a quick or pedalled legato note keeps the vowel it joins.
  const double q = static_cast<double>(e.values.quick) * rate;
  auto recent_syllable = [&] { return cs.syllable_at != 0 && static_cast<double>(since(t, cs.syllable_at)) < q; };
  bool slur = false;
  if (joined) {
    if (cs.sustain)
      slur = true;
    else if (cs.last_start_at != 0 && static_cast<double>(since(t, cs.last_start_at)) < 0.9 * q)
      slur = true;
    else
      slur = recent_syllable();
  } else if (gap < 0.15 * rate) {
    slur = recent_syllable();
  }

  // 7. The syllable.
  Syllable syllable;
  if (given) {
    syllable = *given;
  } else {
    cs.last_start_at = t;
    if (e.syllables.singing) {
      language::Singing& source = *e.syllables.singing;
      if (source.part == ch && !joined) {
        if (gap >= 0.15 * rate) source.syl = language::Singing::kNone;
        if (gap >= 0.4 * rate) to_next_line(source, ch);
      }
      source.part = ch;
    }
    syllable = make_syllable_after(e.values, e.syllables, e.now, joined, sung, slur);
    if (!e.syllables.slurred) cs.syllable_at = t;
  }

  // 8. How long a lyric's closing waits while the key is held.
  const std::optional<float> median = median_gap(cs);
  e.coda_delay = e.values.lyrics_mode ? (median ? clampf(*median * e.values.art.glide_frac, 0.1f, 0.8f) : 0.3f)
                                      : std::numeric_limits<float>::infinity();

  // 9. The plan, logged.
  e.syllables.pace = quick_k(e, ch);
  const Plan plan = segments(e.values, e.syllables, part, syllable);
  log_syl(e.values, e.lookahead_frames, "note", ch, sung, t, syllable, plan);
  const FormantSet vowel = plan.segments[std::min<std::uint64_t>(plan.vowel_at(), kMaxSegments - 1)].formant_set;

  // 10. Loudness and effort from the velocity, with a stressed syllable's
  // accent; the evening and breath gains of the vowel.
  const float v = clampf(static_cast<float>(vel) / 127.0f, 0.02f, 1.0f);
  float loudness = std::pow(10.0f, -e.values.velocity_loudness * e.values.dynamics * (1.0f - v) / 20.0f);
  float effort = clampf((v - 0.6f) * 0.6f + e.values.effort, 0.0f, 1.0f);
  if (e.values.accent_row != nullptr && syllable.stressed) {
    const float f = std::exp2((static_cast<float>(sung) - 69.0f) / 12.0f) * e.values.tuning;
    const float w = clampf((700.0f - f) / 200.0f, 0.0f, 1.0f) * e.values.accent;
    loudness *= std::pow(10.0f, e.values.accent_row->stress_db * w / 20.0f);
    effort = clampf(effort + w * e.values.accent_row->stress_effort, 0.0f, 1.0f);
  }
  const float intensity =
      e.values.intensity > 0.0f ? clampf(e.values.intensity + 0.3f - 1.2f * (1.0f - v), 0.02f, 1.0f) : 0.0f;
  const float even = even_gain(e.values, part, vowel, sung, effort, intensity);
  const BreathGains gains = breath_gains(e.values, e.gain_cache, part, vowel, sung, effort, intensity);

  // 11. When the next syllable within the note is due, and the onset's pitch
  // offset: the language's, and a micro-step down after a voiced obstruent,
  // up after a voiceless consonant.
  const float patter_step =
      patter_time_for(e.values, e.syllables, e.channels[ch].lung, syllable.stressed, syllable.word_end) + e.patter_step;
  float onset_cents = e.values.accent_row != nullptr ? e.values.accent * e.values.accent_row->a4 : 0.0f;
  const auto& slots = syllable.consonant_slots;
  if (e.values.art.micro != 0.0f && e.values.variation > 0.0f && (e.syllables.singing || e.values.lyrics_mode) &&
      (slots[kSlotOnset] || slots[kSlotGlide])) {
    const std::uint64_t c = slots[kSlotGlide] ? *slots[kSlotGlide] : *slots[kSlotOnset];
    if (voiceless(c))
      onset_cents += e.values.art.micro;
    else if (voiced_obstruent(c))
      onset_cents -= 0.85f * e.values.art.micro;
  }

  // 12. The note's seed and word position.
  ++cs.notes_started;
  const std::uint64_t note_seed =
      (static_cast<std::uint64_t>(ch) << 56) ^ (cs.notes_started * 10123239ULL) ^ e.values.seed ^ kGolden;
  const std::uint64_t word_at = e.syllables.singing ? e.syllables.singing->word : 0;
  const std::uint64_t word_syllable = e.syllables.singing ? e.syllables.singing->syl : kNoSyllable;

  // 13. In lyrics, a note added beside released tails cuts them short.
  if (adds && e.values.lyrics_mode)
    for (Singer& s : e.singers)
      if (s.channel == ch && !s.held) s.joined = true;

  // 14. Legato: the held singers of the channel move to the new note; with
  // none held, a quick re-attack glides from the dying singer.
  if (!adds) {
    const float pk = glide_k(e.values.portamento, rate);
    bool any_held = false;
    for (const Singer& s : e.singers) any_held = any_held || (s.channel == ch && s.held);
    std::optional<std::size_t> last_dying;
    if (!any_held && soon_again)
      for (std::size_t i = 0; i < e.singers.size(); ++i)
        if (dying(e.singers[i])) last_dying = i;
    // A section's objects were let go together: the re-attack takes all of
    // them along with the last dying one, so the section keeps its voices.
    const auto same_section = [&](const Singer& s) {
      if (!last_dying || !dying(s)) return false;
      const Singer& last = e.singers[*last_dying];
      return s.note == last.note && s.release_time == last.release_time;
    };
    bool moved = false;
    for (std::size_t i = 0; i < e.singers.size(); ++i) {
      Singer& s = e.singers[i];
      if (!(any_held ? (s.channel == ch && s.held) : same_section(s))) continue;
      moved = true;
      const bool was_held = s.held;
      s.held = true;
      const int interval = static_cast<int>(sung) - static_cast<int>(s.note);
      s.note = sung;
      s.note_time = 0.0f;
      if (e.values.strain >= 0.6f) s.vib_time = 0.0f;
      // A leap overshoots the new note (a downward one undershoots, less).
      float overshoot = 0.0f;
      if (e.values.variation > 0.0f && std::abs(interval) > 2) {
        overshoot =
            std::min(static_cast<float>(std::abs(interval) - 2) * 5.0f, 24.0f) * std::min(e.values.variation, 1.5f);
        if (interval < 0) overshoot *= -0.55f;
      }
      for (std::uint64_t m = 0; m < std::min<std::uint64_t>(s.member_count, kMaxMembers); ++m) {
        s.members[m].pitch_target = sung;
        s.members[m].pitch_k = pk;
        s.members[m].overshoot = overshoot;
      }
      s.level_target = loudness / s.level_norm;
      s.even = even;
      s.breath_gains = gains;
      s.effort = effort;
      Carried carried;
      if (e.values.mono && (was_held || s.seg_time < 0.03f))
        carried = carried_part(s, was_held, e.values.art.carry_soft);
      write_plan(s, plan, carried);
      s.coda_due = carried.total + e.coda_delay;
      s.patter_step = patter_step;
      s.level_base = loudness / s.level_norm;
      s.effort_base = effort;
      s.intensity = intensity;
      s.joined = false;
      s.stressed = syllable.stressed;
      s.word_at = word_at;
      s.word_syllable = word_syllable;
      s.patter_seed = note_seed;
      s.syllables_sung = 0;
    }
    if (moved) return;

    // 15. Nothing to join: the line's singers are let go.
    for (Singer& s : e.singers)
      if (s.channel == ch) release(s);
  }

  // 16. A key struck again lets its sounding note go.
  if (restruck)
    for (Singer& s : e.singers)
      if (s.channel == ch && s.held && s.note == sung) release(s);

  // 17. New singers: one object per soloist or section group.
  const SectionLayout layout = section_layout(e.values.section_size);
  const bool solo = e.values.section_size <= 1;
  const VoiceType& part_row = voice_type_row(part);
  const float part_level = part != e.values.voice_type ? std::pow(10.0f, part_row.level_db / 20.0f) : 1.0f;
  const float level_norm =
      std::sqrt(static_cast<float>(std::max<std::uint64_t>(e.values.section_size, 1))) / part_level;
  const float f0 = e.values.tuning * std::exp2((static_cast<float>(sung) - 69.0f) / 12.0f);
  const float rate_f = static_cast<float>(rate);
  const float high_scale = std::exp2(0.2f * e.values.tract) * part_row.formant_scale * (part_row.women ? 1.12f : 1.0f);
  const float scoop_k = glide_k(e.values.scoop_time, rate);
  // One phrase-end draw per line of the channel.
  const std::uint64_t line_draw =
      SplitMix64::mix(e.values.seed ^ (static_cast<std::uint64_t>(cs.line_count) * kGolden) ^
                      ((static_cast<std::uint64_t>(ch) + 1) << 48));
  const float phrase_u = static_cast<float>(static_cast<double>(line_draw >> 11) * (1.0 / 9007199254740992.0));

  for (std::uint64_t j = 0; j < layout.objects; ++j) {
    if (e.singers.size() >= kMaxSingers) {
      const std::size_t victim = steal_victim(e.singers);
      if (victim + 1 != e.singers.size()) e.singers[victim] = std::move(e.singers.back());
      e.singers.pop_back();
    }
    e.rng_a += kGolden;
    ObjectDraws draw(SplitMix64::mix(e.rng_a) ^ ((j << 40) + (std::uint64_t{1} << 40)) ^ (sung * kGolden) ^
                     e.values.seed);

    Singer s;
    s.member_count = solo ? 1 : layout.members[j];
    const float var = e.values.variation;
    for (std::uint64_t m = 0; m < s.member_count; ++m) {
      Member& mb = s.members[m];
      mb.rng = SplitMix64::mix(draw.seed() ^ ((m + 1) * 0xd1b54a32d192ed03ULL));
      if (solo) {
        mb.delay_steps = 0;
        mb.detune = 3.0f * var * draw.normal();
      } else {
        mb.delay_steps = static_cast<std::uint64_t>(
                             std::floor(draw.uniform() * e.values.timing * 0.001f * static_cast<float>(rate))) /
                         kStep;
        mb.detune = draw.normal() * e.values.spread;
      }
      mb.on = mb.delay_steps == 0 ? 1.0f : 0.0f;
      mb.vib_rate = (1.0f + 0.06f * var * draw.normal()) * e.values.vib_rate;
      mb.vib_scale = std::max(1.0f + 0.2f * var * draw.normal(), 0.3f);
      mb.vib_phase = draw.uniform() * kTwoPiF;
      mb.jitter_phase = 0.3f * draw.uniform();
      const float scoop_g = draw.normal();
      const float scoop =
          (from_rest || !quick_again) ? std::max(1.0f + 0.3f * var * scoop_g, 0.0f) * e.values.scoop : 0.0f;
      mb.pitch_target = sung;
      mb.pitch_start = mb.pitch = static_cast<float>(sung) - scoop / 100.0f;
      mb.pitch_k = scoop_k;
      mb.overshoot = 0.0f;
    }

    float vowel_scale;
    if (solo) {
      vowel_scale = 1.0f + 0.01f * var * draw.normal();
    } else {
      s.formant_factors = {clampf(1.0f + 0.025f * var * draw.normal(), 0.92f, 1.08f),
                           clampf(1.0f + 0.028f * var * draw.normal(), 0.92f, 1.08f)};
      s.voice_level = clampf(1.0f + 0.02f * var * draw.normal(), 0.94f, 1.06f);
      float pan =
          layout.objects == 1 ? 0.0f : static_cast<float>(j) / static_cast<float>(layout.objects - 1) * 1.7f - 0.85f;
      pan = clampf((pan + 0.08f * draw.normal()) * e.values.width, -1.0f, 1.0f);
      const float angle = (pan + 1.0f) * std::numbers::pi_v<float> / 4.0f;
      s.pan_gains = {std::cos(angle) * std::numbers::sqrt2_v<float>, std::sin(angle) * std::numbers::sqrt2_v<float>};
      vowel_scale = 1.0f + 0.045f * var * draw.normal();
    }
    s.vowel_scale = vowel_scale;

    // The vocal tract starts on the note's vowel, as this object sings it.
    s.voice_type = part;
    const FormantSet set = sung_at(rate, e.values.nasal, sung_base(e.values, part, vowel, vowel_scale, 0.0f), f0);
    s.filters.formant_freq = set.freq;
    s.filters.formant_bw = set.bw;
    s.filters.nasal_amount = set.nasal;
    s.filters.nasal_zero = set.nasal_zero;
    set_filters(rate_f, s);
    s.mouth.set_air(high_scale, rate_f);

    s.level_norm = level_norm;
    s.level_target = s.level_base = loudness / level_norm;
    s.phrase_end = e.values.phrase_end * (0.7f + 0.8f * phrase_u);
    s.effort = s.effort_base = effort;
    s.intensity = intensity;
    s.even = even;
    s.breath_gains = gains;
    s.channel_level = cs.channel_level;

    write_plan(s, plan, Carried{});
    s.coda_due = e.coda_delay;
    s.patter_step = patter_step;
    s.glide_cents = onset_cents;
    s.level = 0.0f;
    s.held = true;
    s.breath = false;
    s.joined = false;
    s.stressed = syllable.stressed;
    s.channel = ch;
    s.note = sung;
    s.word_at = word_at;
    s.word_syllable = word_syllable;
    s.patter_seed = j ^ note_seed;
    e.singers.push_back(s);
  }
}

}  // namespace orvane_core::voices
