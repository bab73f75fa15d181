// The segment planner: one syllable to at most 16 timed segments.
#include "voices/plan/segments.hpp"

#include <algorithm>
#include <cmath>

#include "base/numbers.hpp"
#include "voices/plan/dev_overrides_and_log.hpp"
#include "voices/text/language.hpp"
#include "voices/text/lyrics.hpp"

namespace orvane_core::voices {

namespace c = lyrics::cons;

namespace {

bool is_voiced(std::size_t cons) noexcept {
  switch (cons) {
    case c::m:
    case c::n:
    case c::l:
    case c::w:
    case c::y:
    case c::d:
    case c::g:
    case c::b:
    case c::tap_r:
    case c::r:
    case c::v:
    case c::z:
    case c::j:
    case c::ng:
    case c::dh:
    case c::zh:
      return true;
    default:
      return false;
  }
}

bool is_stop_place(std::size_t cons) noexcept {
  return cons == c::t || cons == c::k || cons == c::d || cons == c::g || cons == c::p || cons == c::b ||
         cons == c::glottal;
}

const ConsonantRow& row_of(std::size_t cons) noexcept { return consonant_table()[std::min(cons, kConsonants - 1)]; }

// Appends segments while the plan has room; a syllable never needs more than
// the plan holds, and what would not fit is dropped.
struct Builder {
  Plan& plan;
  void push(const Segment& s) noexcept {
    if (plan.count < kMaxSegments) plan.segments[plan.count++] = s;
  }
  std::uint64_t next() const noexcept { return plan.count; }
};

}  // namespace

std::uint64_t Plan::vowel_at() const noexcept {
  for (std::uint64_t j = 0; j < count; ++j)
    if (segments[j].dur == 0.0f) return j;
  return 0;
}

Segment vowel_segment(const FormantSet& set) noexcept {
  Segment s;
  s.formant_set = set;
  return s;
}

FormantSet syllable_vowel(const VoiceValues& values, bool sourced, bool women, float v,
                          bool stressed_syllable) noexcept {
  const auto table = vowel_table(women);
  FormantSet set;
  if (v >= 6.5f) {
    set = table[std::min<std::size_t>(static_cast<std::size_t>(std::lround(v)), kVowels - 1)];
  } else {
    const float x = std::min(std::max(v, 0.0f), 6.0f);
    const float lo = std::floor(x);
    const auto i = static_cast<std::size_t>(lo);
    set = (x == lo) ? table[i] : blend(table[i], table[i + 1], x - lo);
  }
  if (values.lyrics_mode && v == 11.0f && tune("ae_pb", 0.0f) > 0.5f) {
    set.freq[0] = women ? 860.0f : 660.0f;
    set.freq[1] = women ? 2050.0f : 1720.0f;
    set.freq[2] = women ? 2850.0f : 2410.0f;
  }
  // Unstressed vowels of a language lean toward the neutral Uh.
  const float p = (values.accent_row != nullptr && !values.lyrics_mode && sourced && !stressed_syllable)
                      ? std::min(values.accent, 1.0f) * values.accent_row->a18
                      : 0.0f;
  if (p > 0.0f) {
    const FormantSet& uh = table[kUhVowel];
    for (std::size_t i = 0; i < 5; ++i) {
      set.freq[i] *= std::pow(uh.freq[i] / set.freq[i], p);
      set.bw[i] *= std::pow(uh.bw[i] / set.bw[i], p);
    }
    set.amp += (uh.amp - set.amp) * p;
    set.nasal += (uh.nasal - set.nasal) * p;
    if (set.nasal_zero > 0.0f && uh.nasal_zero > 0.0f)
      set.nasal_zero *= std::pow(uh.nasal_zero / set.nasal_zero, p);
    else if (uh.nasal_zero > 0.0f)
      set.nasal_zero = uh.nasal_zero;
  }
  return shade_vowel(values, set);
}

FormantSet shade_vowel(const VoiceValues& values, FormantSet set) noexcept {
  if (values.accent_row == nullptr) return set;
  const language::Accent& a = *values.accent_row;
  set.freq[0] *= (a.colour_f1 - 1.0f) * values.accent + 1.0f;
  set.freq[1] *= (a.colour_f2 - 1.0f) * values.accent + 1.0f;
  set.freq[2] *= (a.colour_f3 - 1.0f) * values.accent + 1.0f;
  set.nasal = std::min(set.nasal + values.accent * a.colour_nasal, 1.0f);
  return set;
}

std::uint64_t tap_or_trill(const language::Accent* row, float accent_amount, Plan& plan, std::uint64_t index,
                           const FormantSet& set, float voicing, float dur) noexcept {
  Segment s;
  s.formant_set = set;
  const bool trill = row != nullptr && row->trill != 0 && accent_amount >= 0.5f;
  const std::uint64_t count = index == 0 ? 5 : 3;
  if (trill && index + count - 1 < kMaxSegments) {
    for (std::uint64_t j = 0; j < count; ++j) {
      const bool closure = j % 2 == 0;
      s.dur = closure ? 0.016f : 0.018f;
      s.voicing = closure ? std::min(voicing, 0.2f) : 1.0f;
      plan.segments[index + j] = s;
    }
    plan.count = std::max(plan.count, index + count);
    return index + count;
  }
  if (index >= kMaxSegments) return index;
  s.dur = dur;
  s.voicing = voicing;
  plan.segments[index] = s;
  plan.count = std::max(plan.count, index + 1);
  return index + 1;
}

namespace {

// Where a sung diphthong that closes on "u" starts. The lyrics' table gives
// /aU/ the open "a" and /oU/ the back "o", whose second formants lie only
// 270 and 90 Hz (men) above the "u" they close on, so "how" and "go" hardly
// glide; espeak-ng starts them fronter (F2 1360 and 1340 Hz, gliding to 890
// and 1050). In words the start leans toward the front: "a" 45 % of the way
// to "ae", "o" half way to "ax" (men's F2 1340 and 1160 Hz): the tenor's,
// baritone's and soprano's F2 through "how" moved 445, 475 and 492 Hz (226,
// 235 and 6 before). A section keeps the tables' start: leaned, the mixed
// choir lost the two lines of the second set whose /aU/ it sang ("found",
// "loud": 3 of 10 where it had 5).
FormantSet diphthong_start(const VoiceValues& values, bool women, const Syllable& s, FormantSet set) noexcept {
  const auto& second = s.consonant_slots[kSlotSecond];
  if (!values.lyrics_mode || !second || *second != lyrics::vow::u) return set;
  if (values.section_size > 1) return set;
  const auto table = vowel_table(women);
  if (s.vowel == static_cast<float>(lyrics::vow::a))
    return blend(set, shade_vowel(values, table[lyrics::vow::ae]), 0.45f);
  if (s.vowel == static_cast<float>(lyrics::vow::o))
    return blend(set, shade_vowel(values, table[lyrics::vow::ax]), 0.5f);
  return set;
}

// The segments of one syllable as they are planned: the voice, the tables'
// forms of each consonant and the plan being built.
class SegmentPlanner {
 public:
  SegmentPlanner(const VoiceValues& v, const SyllableState& syllables, std::size_t type, const Syllable& s) noexcept
      : values(v),
        syl(s),
        pace(syllables.pace),
        women(voice_type_row(type).women),
        k(women ? 1.15f : 1.0f),
        slots(s.consonant_slots),
        vowel_set(
            diphthong_start(v, women, s, syllable_vowel(v, syllables.singing.has_value(), women, s.vowel, s.stressed))),
        asp_a(v.accent_row != nullptr ? std::max((v.accent_row->aspiration - 1.0f) * v.accent + 1.0f, 0.05f) : 1.0f) {
    for (Segment& seg : plan.segments) seg = vowel_segment(vowel_set);
    plan.count = 0;
  }

  Plan run() noexcept {
    first_consonant();
    onset();
    glide();
    // The vowel, held.
    b.push(vowel_segment(vowel_set));
    second_vowel();
    closing();
    running_times();
    if (values.locus_on) locus_pass(values, plan, syl, women);
    return plan;
  }

 private:
  FormantSet table_set(std::size_t cons) const noexcept {
    FormantSet set = row_of(cons).set;
    if (women) {
      constexpr std::array<float, 5> f = {1.15f, 1.17f, 1.15f, 1.24f, 1.22f};
      for (std::size_t i = 0; i < 5; ++i) set.freq[i] *= f[i];
    }
    if (values.art.soft_bw > 0.0f) set.bw[0] = std::max(set.bw[0], values.art.soft_bw);
    return set;
  }
  std::array<float, 6> gains(std::size_t cons) const noexcept {
    std::array<float, 6> out{};
    const auto& g = branch_gain_table()[std::min(cons, kConsonants - 1)];
    for (std::size_t i = 0; i < 6; ++i) out[i] = g[i] == 0.0f ? 0.0f : std::pow(10.0f, (g[i] - 60.0f) / 20.0f);
    // In words the weak fricatives' noise band (the low resonator at about
    // 4.9 kHz) stands 22 dB louder and the plain noise a little quieter: at
    // the table's gains a sung /f/ of "fee" peaked at 1.8 to 3.5 kHz, where
    // espeak-ng's peaks at 4.6 kHz; so it peaks at 4.5 to 5.5 kHz, 17 to 18
    // dB under the vowel (espeak-ng's 20).
    if (values.lyrics_mode && (cons == c::f || cons == c::v || cons == c::th || cons == c::dh)) {
      out[4] *= 12.0f;
      out[5] *= 0.6f;
    }
    return out;
  }
  Segment base(std::size_t cons) const noexcept {
    Segment s;
    s.formant_set = table_set(cons);
    s.voicing = row_of(cons).voicing;
    return s;
  }
  void fricative_source(Segment& s, std::size_t cons) const noexcept {
    s.frication = is_voiced(cons) ? 0.316f : 1.0f;
    // Lyrics give each fricative its own strength, the consonant table's
    // frication level: a weak /f/ or /th/ beside a strong /s/. At 1.0 a sung
    // /f/ stood 4 to 7 dB under its vowel in "fee", 10 to 14 dB louder than
    // espeak-ng's (18 dB under); at its level 0.3 it stands 14 to 18 under.
    // (An affricate's row has no frication level and keeps its amount.)
    const ConsonantRow& row = row_of(cons);
    if (values.lyrics_mode && row.kind == ConsonantKind::Fricative && row.fric_level > 0.0f)
      s.frication = std::min(s.frication, row.fric_level);
    // A sung /sh/ at the table's level stood 15 to 18 dB under the vowel of
    // "she" where espeak-ng's is 8 dB under: x 2.8 (+9 dB) put it 1 to 5
    // under, x 2 (+6 dB) puts it 4 to 8.
    if (values.lyrics_mode && (cons == c::sh || cons == c::zh)) s.frication *= 2.0f;
    const bool sibilant = cons == c::s || cons == c::z;
    // A sung /s/ at the table's level stood 3 to 6 dB under the vowel of
    // "sea", louder than speech's 6 to 12 (espeak-ng's 9): x 0.85.
    if (values.lyrics_mode && sibilant) s.frication *= 0.85f;
    // A sung /f/ stood 16 to 17 dB under the vowel of "fee", and 14 with a
    // breathy voice, where espeak-ng's is 20 under: x 0.8 (-2 dB).
    if (values.lyrics_mode && (cons == c::f || cons == c::v || cons == c::th || cons == c::dh)) s.frication *= 0.8f;
    // Words put the sibilants' band at 5.6 kHz for every voice (at 7 kHz,
    // and x 1.15 for women, a sung /s/ of "sea" peaked at 6.6 to 7.2 kHz,
    // espeak-ng's at 4.8 kHz; at 5.6 kHz it peaks at 3.9 to 5.7 kHz).
    const bool word_sibilant = sibilant && values.lyrics_mode;
    s.fric_freq = word_sibilant ? 5600.0f : (sibilant ? 7000.0f : 4900.0f) * k;
    s.fric_bw = word_sibilant ? 2500.0f : (sibilant ? 2500.0f : 1000.0f) * k;
  }
  void burst_band(Segment& s, std::size_t cons) const noexcept {
    s.fric_freq = row_of(cons).burst_freq * k;
    s.fric_bw = row_of(cons).burst_bw * k;
  }
  void stop_band(Segment& s) const noexcept {
    s.fric_freq = 4900.0f * k;
    s.fric_bw = 1000.0f * k;
  }
  float length(std::size_t cons) const noexcept { return row_of(cons).base_dur * values.cons_len * pace; }

  void first_consonant() noexcept;
  void onset() noexcept;
  void onset_stop(std::size_t cons, bool after_s) noexcept;
  void glide() noexcept;
  void second_vowel() noexcept;
  void closing() noexcept;
  void closing_stop(std::size_t cons, bool last) noexcept;
  void running_times() noexcept;

  const VoiceValues& values;
  const Syllable& syl;
  const float pace;
  const bool women;
  const float k;
  const std::array<std::optional<std::uint64_t>, kSlots>& slots;
  const FormantSet vowel_set;
  const float asp_a;
  Plan plan;
  Builder b{plan};
  std::optional<std::uint64_t> first = slots[kSlotOnset] ? slots[kSlotFirst] : std::nullopt;
};

void SegmentPlanner::first_consonant() noexcept {
  // The first consonant of a two-consonant onset.
  if (first) {
    const std::size_t cons = *first;
    Segment s = base(cons);
    if (row_of(cons).kind == ConsonantKind::Fricative) {
      s.dur = std::min(length(cons), values.art.pre_cap) * values.art.fric_len;
      fricative_source(s, cons);
      s.branch_amps = gains(cons);
    } else {
      s.dur = std::min(length(cons), 0.09f);
      s.voicing = 1.0f;
    }
    b.push(s);
  }
}

void SegmentPlanner::onset() noexcept {
  const std::optional<std::uint64_t> onset_cons = slots[kSlotOnset];
  // The onset consonant before the vowel.
  if (onset_cons) {
    const std::size_t cons = *onset_cons;
    const ConsonantRow& row = row_of(cons);
    const bool after_s = first && *first == c::s;
    switch (row.kind) {
      case ConsonantKind::Sonorant: {
        Segment s = base(cons);
        s.dur = length(cons);
        s.voicing = 1.0f;
        b.push(s);
        break;
      }
      case ConsonantKind::Fricative: {
        Segment s = base(cons);
        s.dur = length(cons) * values.art.fric_len;
        fricative_source(s, cons);
        s.branch_amps = gains(cons);
        b.push(s);
        break;
      }
      case ConsonantKind::Aspirate: {
        Segment s;
        s.formant_set = vowel_set;
        s.formant_set.bw[0] *= values.art.h_f1bw;
        s.dur = values.art.h_len > 0.0f ? values.art.h_len : row.base_dur;
        s.voicing = values.art.h_voice;
        s.aspiration = values.art.h_asp;
        b.push(s);
        break;
      }
      case ConsonantKind::Stop:
        onset_stop(cons, after_s);
        break;
      case ConsonantKind::Tap:
        tap_or_trill(values.accent_row, values.accent, plan, b.next(), table_set(cons), row.voicing, length(cons));
        break;
      case ConsonantKind::Affricate: {
        Segment closure = base(cons);
        closure.dur = length(cons);
        burst_band(closure, cons);
        b.push(closure);
        Segment fric = base(cons);
        fric.dur = 0.06f * values.cons_len * pace * values.art.affr_len;
        fric.voicing = 2.5f * row.voicing;
        fricative_source(fric, cons);
        fric.branch_amps = gains(cons);
        b.push(fric);
        break;
      }
    }
  }
}

// An onset stop: its closure, burst and (unvoiced, not after s) aspiration.
void SegmentPlanner::onset_stop(std::size_t cons, bool after_s) noexcept {
  const ConsonantRow& row = row_of(cons);
  const bool velar = cons == c::k || cons == c::g;
  const bool unvoiced = !is_voiced(cons);
  Segment closure = base(cons);
  closure.dur = length(cons);
  if (first && row_of(*first).kind != ConsonantKind::Fricative) closure.dur *= 0.4f;
  if (after_s) closure.dur *= values.art.s_closure;
  burst_band(closure, cons);
  b.push(closure);
  Segment burst = base(cons);
  burst.dur = 0.011f * (velar ? values.art.k_len : 1.0f);
  burst.voicing = 2.2f * row.voicing;
  burst.frication = cons == c::glottal ? 0.0f : values.art.burst * (velar ? values.art.k_burst : 1.0f);
  stop_band(burst);
  burst.branch_amps = gains(cons);
  burst.aspiration = (unvoiced && !after_s) ? 0.4f * values.art.cons_gain * asp_a : 0.0f;
  b.push(burst);
  if (unvoiced && cons != c::glottal && !after_s && asp_a > 0.35f && values.art.vot > 0.0f) {
    const float f = cons == c::t ? 1.0f : cons == c::k ? 1.18f : cons == c::p ? 0.78f : 0.9f;
    Segment asp;
    asp.formant_set = vowel_set;
    asp.formant_set.bw[0] *= 2.1f;
    asp.dur = std::min(pace * values.art.vot * f * std::clamp(asp_a / 1.4f, 0.3f, 1.15f), 0.052f);
    asp.voicing = 0.0f;
    asp.aspiration = std::clamp(asp_a / 1.4f, 0.4f, 1.2f) * values.art.vot_asp;
    // A sung /k/'s breath: at the /t/'s strength the /k/ of "key" stood 16
    // to 19 dB under its vowel, espeak-ng's 13; x 1.9 put it 11 to 16, and
    // 11 to 18 once a breathy voice's breath no longer sounded through the
    // closure; x 2.3 puts it 10 to 16.
    if (values.lyrics_mode && velar) asp.aspiration *= 2.3f;
    b.push(asp);
  }
}

void SegmentPlanner::glide() noexcept {
  // A glide between the onset and the vowel.
  if (slots[kSlotGlide]) {
    const std::size_t cons = *slots[kSlotGlide];
    const ConsonantRow& row = row_of(cons);
    if (cons == c::tap_r) {
      tap_or_trill(values.accent_row, values.accent, plan, b.next(), table_set(cons), row.voicing, length(cons));
    } else {
      Segment s = base(cons);
      s.dur = std::min(row.base_dur, 0.05f);
      s.voicing = std::max(row.voicing, 0.6f);
      b.push(s);
    }
  }
}

// How long a sung diphthong's second target lasts after the release, before
// its closing consonants.
constexpr float kOffglideTail = 0.05f;

void SegmentPlanner::second_vowel() noexcept {
  const bool closing_part = slots[kSlotCoda] || slots[kSlotCodaLast];
  // A second vowel.
  if (slots[kSlotSecond]) {
    const auto number = std::min<std::size_t>(*slots[kSlotSecond], kVowels - 1);
    Segment s = vowel_segment(shade_vowel(values, vowel_table(women)[number]));
    if (values.lyrics_mode) {
      // Sung words glide into the second target while the key is held (the
      // synthesis steps into it part way through the vowel) and close from
      // it: it begins the closing part and lasts a little past the release,
      // so that the closing consonants that follow it are sung.
      s.dur = kOffglideTail;
      plan.release_at = b.next();
      plan.coda_at = b.next();
    } else {
      s.dur = closing_part ? 0.09f : 0.0f;
      plan.coda_at = b.next();
    }
    b.push(s);
  }
}

void SegmentPlanner::closing() noexcept {
  const std::optional<std::uint64_t> coda = slots[kSlotCoda];
  const std::optional<std::uint64_t> coda_last = slots[kSlotCodaLast];
  // The closing consonants.
  std::array<std::uint64_t, 2> closers{};
  std::size_t closer_count = 0;
  if (coda) closers[closer_count++] = *coda;
  if (coda_last) closers[closer_count++] = *coda_last;
  for (std::size_t n = 0; n < closer_count; ++n) {
    const std::size_t cons = closers[n];
    const ConsonantRow& row = row_of(cons);
    const bool last = n + 1 == closer_count;
    auto mark = [&] {
      if (n == 0 && !plan.coda_at) plan.coda_at = b.next();
    };
    switch (row.kind) {
      case ConsonantKind::Fricative: {
        mark();
        Segment s = base(cons);
        s.branch_amps = gains(cons);
        s.dur = 0.11f * values.cons_len * values.art.fric_len;
        fricative_source(s, cons);
        b.push(s);
        if (last) {
          Segment end = s;
          end.dur = 0.0f;
          end.voicing = 0.0f;
          end.frication = 0.0f;
          b.push(end);
        }
        break;
      }
      case ConsonantKind::Stop:
      case ConsonantKind::Affricate:
        mark();
        closing_stop(cons, last);
        break;
      default: {
        if (n == 0 && !slots[kSlotSecond] && values.accent_row != nullptr &&
            std::fabs(values.accent_row->a5) * values.accent > 20.0f) {
          mark();
          Segment lead = vowel_segment(vowel_set);
          lead.dur = 0.08f;
          b.push(lead);
        }
        mark();
        Segment s = base(cons);
        if (cons == c::l && values.art.l_amp > 0.0f) s.formant_set.amp = values.art.l_amp;
        s.voicing = 1.0f;
        s.dur = last ? 0.0f : 0.07f * values.cons_len;
        b.push(s);
        break;
      }
    }
  }
}

// A closing stop or affricate: its closure, then held (the last of a held
// syllable) or its release and a silent end.
void SegmentPlanner::closing_stop(std::size_t cons, bool last) noexcept {
  const ConsonantRow& row = row_of(cons);
  Segment closure = base(cons);
  closure.branch_amps = gains(cons);
  closure.dur = 0.045f * values.cons_len * values.art.coda_close;
  closure.voicing = 0.0f;
  stop_band(closure);
  b.push(closure);
  if (last && syl.flag2) {
    Segment held = closure;
    held.dur = 0.0f;
    b.push(held);
    return;
  }
  Segment rel = closure;
  const bool affricate = row.kind == ConsonantKind::Affricate;
  rel.dur = affricate ? 0.06f * values.cons_len * values.art.coda_rel : 0.014f * values.art.coda_rel;
  rel.voicing = row.voicing * values.art.coda_voice;
  rel.frication = cons == c::ch ? 1.0f : cons == c::j ? 0.316f : cons == c::glottal ? 0.0f : values.art.coda_burst;
  rel.aspiration = 0.0f;
  if (last) {
    rel.aspiration = 0.4f * values.art.cons_gain * values.art.coda_burst;
    if (values.accent_row != nullptr) rel.aspiration *= (values.accent_row->aspiration - 1.0f) * values.accent + 1.0f;
  }
  b.push(rel);
  if (last) {
    Segment end = rel;
    end.dur = 0.0f;
    end.voicing = 0.0f;
    end.frication = 0.0f;
    end.aspiration = 0.0f;
    b.push(end);
  }
}

void SegmentPlanner::running_times() noexcept {
  // Lengths become running end times, restarting at the closing part.
  float running = 0.0f;
  for (std::uint64_t j = 0; j < plan.count; ++j) {
    if (plan.coda_at && j == *plan.coda_at) running = 0.0f;
    Segment& s = plan.segments[j];
    if (s.dur > 0.0f) {
      running += s.dur;
      s.dur = running;
    }
  }
}

}  // namespace

Plan segments(const VoiceValues& values, const SyllableState& syllables, std::size_t type,
              const Syllable& syl) noexcept {
  return SegmentPlanner(values, syllables, type, syl).run();
}

void locus_pass(const VoiceValues& values, Plan& plan, const Syllable& syl, bool women) noexcept {
  const float k = women ? 1.15f : 1.0f;
  const std::uint64_t i = plan.vowel_at();
  const Segment& vowel_seg = plan.segments[i];
  const auto& slots = syl.consonant_slots;
  float r2 = vowel_seg.formant_set.freq[1];
  float r3 = vowel_seg.formant_set.freq[2];
  float after2 = r2, after3 = r3;
  if (plan.release_at) {
    after2 = plan.segments[*plan.release_at].formant_set.freq[1];
    after3 = plan.segments[*plan.release_at].formant_set.freq[2];
  }
  for (std::uint64_t j = 0; j < plan.count; ++j) {
    Segment& s = plan.segments[j];
    if (j == i || (plan.release_at && j == *plan.release_at)) continue;
    const bool in_coda = plan.coda_at && j >= *plan.coda_at;
    if (j > i && s.voicing >= 1.0f && s.frication == 0.0f && s.aspiration == 0.0f && !in_coda) continue;
    if (s.aspiration > 0.0f && s.frication == 0.0f && s.formant_set.freq[1] == vowel_seg.formant_set.freq[1]) continue;
    std::optional<std::uint64_t> governing;
    float ref2 = r2, ref3 = r3;
    if (j < i) {
      governing = slots[kSlotOnset];
    } else if (in_coda) {
      governing = slots[kSlotCoda] ? slots[kSlotCoda] : slots[kSlotCodaLast];
      ref2 = after2;
      ref3 = after3;
    }
    if (!governing) continue;
    const std::size_t cons = *governing;
    // The approximants keep their own formants, as the approximant r does:
    // their second formant is what they are (a /w/ whose F2 the labial
    // locus lifts from 650 Hz to 1966 Hz before "ee" is no longer heard:
    // with it pulled, pocketsphinx at its own search beams told 72 of the
    // solo presets' 130 sung sentences apart, with /l/, /w/ and /y/ left
    // alone 89). The locus
    // equations describe where a release's transition starts, and the
    // stops, fricatives and nasals keep them.
    if (cons == c::r || cons == c::h || cons == c::glottal || cons == c::l || cons == c::w || cons == c::y) continue;
    if (values.locus_strong && !is_stop_place(cons)) continue;
    ref2 /= k;
    ref3 /= k;
    float l2, l3;
    switch (cons) {
      case c::m:
      case c::w:
      case c::f:
      case c::p:
      case c::b:
      case c::v:
        l2 = 0.78f * ref2 + 180.0f;
        l3 = 0.84f * ref3 + 180.0f;
        break;
      case c::y:
      case c::sh:
      case c::ch:
      case c::j:
      case c::zh:
        l2 = 0.45f * ref2 + 1300.0f;
        l3 = 0.7f * ref3 + 850.0f;
        break;
      case c::k:
      case c::g:
      case c::ng:
      case c::kh:
        if (ref2 > 1450.0f) {
          l2 = std::min(0.75f * ref2 + 650.0f, 2650.0f);
          l3 = std::min(l2 + 320.0f, 2950.0f);
        } else {
          l2 = std::min(std::max(0.9f * ref2 + 180.0f, 850.0f), 1500.0f);
          l3 = std::min(ref3, 2200.0f);
        }
        break;
      default:
        l2 = 0.42f * ref2 + 1080.0f;
        l3 = 0.65f * ref3 + 950.0f;
        break;
    }
    FormantSet& f = s.formant_set;
    f.freq[1] = clamp_prefer_upper(k * l2, f.freq[0] + 220.0f, f.freq[3] - 350.0f);
    f.freq[2] = clamp_prefer_upper(k * l3, f.freq[1] + 220.0f, f.freq[3] - 120.0f);
  }
}

}  // namespace orvane_core::voices
