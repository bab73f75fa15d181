// Syllable choice and timing, and how a vowel is shaped for the voice and the
// pitch that sing it.
#include "voices/plan/syllables.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numbers.hpp"
#include "base/rng.hpp"
#include "voices/plan/dev_overrides_and_log.hpp"
#include "voices/plan/segments.hpp"
#include "voices/text/language.hpp"
#include "voices/text/lyrics.hpp"

namespace orvane_core::voices {

// Chooses the syllable each note sings, times the gap before the next one, and turns a vowel's
// table formants into those of a given voice. The choice runs on a SyllableState whose random
// state, last vowel and syllable source move on from call to call, so a seed repeats a line only
// if the calls come in the same order. Vowel shaping keeps no state: sung_base applies voice and
// style, and sung_at then fits a copy of the set to the pitch.
float accent_ring(const VoiceValues& values) noexcept {
  return values.accent_row != nullptr ? values.accent * values.accent_row->a20 : 0.0f;
}

SyllableState syllable_state(const Params& resolved, std::uint64_t seed) {
  SyllableState out;
  out.singing = syllable_source(resolved);
  // Two different constants turn one seed into two states, so the number of timing draws does not
  // shift which syllables are chosen.
  out.rng = seed ^ 0x9e3779b97c4d79c0ULL;
  out.timing_rng = seed ^ 0x9e3779b9e5847304ULL;
  return out;
}

Syllable syllable_of(const lyrics::Syl& syl, bool stressed, bool word_end) noexcept {
  Syllable out;
  auto put = [&out](Slot slot, std::optional<std::uint8_t> code) {
    if (code) out.consonant_slots[slot] = *code;
  };
  put(kSlotFirst, syl.pre);
  put(kSlotOnset, syl.onset);
  put(kSlotGlide, syl.post);
  put(kSlotSecond, syl.offglide);
  put(kSlotCoda, syl.coda);
  put(kSlotCodaLast, syl.coda_last);
  out.vowel = static_cast<float>(syl.vowel);
  out.stressed = stressed;
  out.word_end = word_end;
  out.flag2 = syl.held;
  return out;
}

namespace {

// Both draw() and the vowel peek in make_syllable_after step by this value, so a peeked number is
// the one a later draw from that state would give.
constexpr std::uint64_t kGolden = SplitMix64::kIncrement;

// The uniform number of a SplitMix64 state that has just been advanced.
double uniform_at(std::uint64_t state) noexcept {
  // The top 53 bits times 2^-53 fit a double exactly and stay in 0 <= u < 1, so a test against a
  // chance of 1 passes for every draw.
  return static_cast<double>(SplitMix64::mix(state) >> 11) * (1.0 / 9007199254740992.0);
}

// One draw: the state advances by the golden increment.
double draw(std::uint64_t& state) noexcept {
  state += kGolden;
  return uniform_at(state);
}

// The chances of vowels 0 to 5 are 26, 18, 14, 20, 14 and 8 percent; u = 0.60 gives 3. The hum,
// vowel 6, is not drawn here.
float free_vowel(double u) noexcept {
  if (u < 0.26) return 0.0f;
  if (u < 0.44) return 1.0f;
  if (u < 0.58) return 2.0f;
  if (u < 0.78) return 3.0f;
  if (u < 0.92) return 4.0f;
  return 5.0f;
}

// Whether the source's syllable just handed out ends its word.
bool ends_word(const language::Singing& source) noexcept {
  if (source.lyrics) {
    const auto& list = *source.lyrics;
    const std::uint64_t i = source.last_syl[source.part];
    return i < list.size() && list[i].word_end;
  }
  // A word cursor outside the list counts as a finished word, while a lyrics index outside its
  // list does not.
  if (source.word >= source.words.size()) return true;
  return source.syl == language::Singing::kNone || source.syl + 1 >= source.words[source.word].size();
}

}  // namespace

Syllable make_syllable_after(const VoiceValues& values, SyllableState& state, std::uint64_t now, bool joined,
                             std::uint8_t note, bool slur) {
  std::uint64_t& rng_b = state.rng;
  std::optional<language::Singing>& singing = state.singing;
  // 1. Whether the vowel already sung is kept.
  const float c = state.last_vowel;
  bool keep;
  if (joined && c >= 0.0f) {
    // Drawn even when `slur` already decides, so a slur leaves the later draws where they were. A
    // last vowel of -1 or NaN fails c >= 0 and is not kept.
    const double u = draw(rng_b);
    keep = slur || u < values.melisma;
  } else {
    keep = slur && c >= 0.0f;
  }
  if (values.lyrics_mode) keep = false;
  state.slurred = keep;

  Syllable out;
  if (!singing) {
    // 2. Free syllables: random vowels and soft consonants.
    const double g0 = draw(rng_b);
    if (keep) {
      out.vowel = c;
      return out;
    }
    float v = values.vowel;
    if (g0 < values.vowel_change) {
      // Peek further draws until one gives another vowel (a NaN last vowel
      // takes the first); the state itself moves on only below.
      for (std::uint64_t step = 2; step < 66; ++step) {
        // Step 1 is left out because the consonant test below draws that number next. If all 64
        // peeks give the old vowel, it is sung again.
        v = free_vowel(uniform_at(rng_b + step * kGolden));
        if (std::isnan(c) || v != c) break;
      }
    }
    const double u = draw(rng_b);
    if (u < values.consonants) {
      constexpr std::array<std::uint8_t, 5> soft = {lyrics::cons::m, lyrics::cons::n, lyrics::cons::l, lyrics::cons::w,
                                                    lyrics::cons::y};
      const double pick = draw(rng_b);
      const std::size_t i = pick < 0.26 ? 0 : pick < 0.50 ? 1 : pick < 0.74 ? 2 : pick < 0.87 ? 3 : 4;
      out.consonant_slots[kSlotOnset] = soft[i];
    }
    state.last_vowel = v;
    out.vowel = v;
    return out;
  }

  // 3. A syllable of the language or the lyrics.
  if (keep) {
    out.vowel = c;
    return out;
  }
  // At 48000 Hz the window is 1440 samples, so a note up to 1439 samples later shares the
  // syllable. `last` keeps its time on a reuse, so the window runs from the first note of the
  // chord and does not slide.
  if (state.last.second && !values.mono && static_cast<double>(now - state.last.first) < 0.03 * values.rate &&
      now >= state.last.first)
    return *state.last.second;  // the notes of a chord struck together sing one syllable
  // The source has to advance first, because ends_word reads the position this call leaves behind.
  const lyrics::Syl syl = singing->next(note, rng_b);
  const bool stressed = values.accent_row != nullptr && singing->stressed(values.accent_row->stress_rule);
  out = syllable_of(syl, stressed, ends_word(*singing));
  state.last_vowel = out.vowel;
  state.last = {now, out};
  return out;
}

Syllable syllable_within(const VoiceValues& values, SyllableState& state, std::uint8_t note, std::uint64_t& word_at,
                         std::uint64_t& word_syllable, std::uint64_t& rng) {
  std::uint64_t& rng_b = state.rng;
  std::optional<language::Singing>& singing = state.singing;
  // Lends the singer's random state to the shared code; the swap at the end hands the advanced
  // value back and restores the engine's own.
  std::swap(rng_b, rng);
  const float saved_vowel = state.last_vowel;
  Syllable out;
  if (!singing) {
    // Not joined: the melisma, which only a joined note reads, plays no part.
    out = make_syllable_after(values, state, 0, false, note, false);
  } else {
    std::swap(singing->word, word_at);
    std::swap(singing->syl, word_syllable);
    const lyrics::Syl syl = singing->next_within(rng_b);
    const bool stressed = values.accent_row != nullptr && singing->stressed(values.accent_row->stress_rule);
    out = syllable_of(syl, stressed, ends_word(*singing));
    // The cursors go back only after the stress and word-end tests, which need the singer's place
    // in the word.
    std::swap(singing->word, word_at);
    std::swap(singing->syl, word_syllable);
  }
  state.last_vowel = saved_vowel;
  std::swap(rng_b, rng);
  return out;
}

std::string syllable_log_line(const VoiceValues& values, std::uint64_t lookahead, std::string_view kind,
                              std::uint8_t channel, std::uint8_t note, std::uint64_t time, const Syllable& syllable,
                              const Plan& plan) {
  // Times are unsigned, so one at or before the lookahead is logged as 0 instead of wrapping. At
  // 48000 Hz, time 96480 with lookahead 480 gives 2 s.
  const double seconds = time > lookahead ? static_cast<double>(time - lookahead) / values.rate : 0.0;
  LoggedSyllable logged;
  auto code = [&syllable](Slot slot) -> std::optional<std::uint8_t> {
    const auto& v = syllable.consonant_slots[slot];
    if (!v) return std::nullopt;
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(*v, 255));
  };
  logged.onsets = {code(kSlotFirst), code(kSlotOnset), code(kSlotGlide)};
  logged.vowel = syllable.vowel;
  logged.second_vowel = code(kSlotSecond);
  logged.closing = {code(kSlotCoda), code(kSlotCodaLast)};
  logged.stressed = syllable.stressed;
  std::array<float, kMaxSegments> durations{};
  const std::size_t count = std::min<std::size_t>(plan.count, kMaxSegments);
  for (std::size_t i = 0; i < count; ++i) durations[i] = plan.segments[i].dur;
  return syllable_line(seconds, kind, channel, note, logged, std::span<const float>(durations.data(), count),
                       plan.vowel_at());
}

void log_syl(const VoiceValues& values, std::uint64_t lookahead, std::string_view kind, std::uint8_t channel,
             std::uint8_t note, std::uint64_t time, const Syllable& syllable, const Plan& plan) {
  if (!syl_log_open()) return;
  syl_log(syllable_log_line(values, lookahead, kind, channel, note, time, syllable, plan));
}

float patter_time_for(const VoiceValues& values, SyllableState& state, float lung, bool stressed, bool word_end) {
  std::uint64_t& rng_c = state.timing_rng;
  const float r = values.patter_rate;
  if (r <= 0.0f) return std::numeric_limits<float>::infinity();
  float t;
  if (values.accent_row == nullptr) {
    const auto u = static_cast<float>(draw(rng_c));
    t = (0.75f + 0.5f * u) / r;
  } else {
    const language::Accent& row = *values.accent_row;
    const float a = std::min(values.accent, 1.0f);
    // g is the width of the random spread around 1/r. With accent 0 it is 0.5, the same 0.75 to
    // 1.25 range as without a language; with a16 and a both 1 it is 0 and the patter is even.
    const float g = (1.0f - row.a16 * a) / 2.0f;
    const auto u = static_cast<float>(draw(rng_c));
    t = (u * g + 1.0f - g / 2.0f) / r;
    if (stressed)
      t *= values.accent * (row.a3 - 1.0f) + 1.0f;
    else
      t *= 1.0f - 0.4f * a * row.a24;
    if (word_end) t *= 1.0f + 0.8f * a;
  }
  // A lung under half full slows the patter of a mono voice that takes breaths: by 1.15 at 0.25
  // and by 1.3 when empty.
  if (values.breaths_gap > 0.0f && values.mono && lung < 0.5f) t *= 1.0f + 0.6f * (0.5f - lung);
  return t;
}

FormantSet sung_base(const VoiceValues& values, std::size_t type, const FormantSet& vowel_set, float scale,
                     float ring_extra) noexcept {
  const VoiceType& vt = voice_type_row(type);
  const bool women = vt.women;
  FormantSet out = vowel_set;
  // 1. The singer's and the personality's own formant ratios.
  if (values.singer_row != nullptr) out = apply_vowel_ratios(out, values.singer_row->formant_scales, women);
  // Works on the set the singer's ratios have already changed, so the two multiply. Both come
  // before the tract scale because the ratios are weighted by distance from unscaled reference
  // vowels.
  if (values.personal) out = apply_vowel_ratios(out, values.formant_scales, women);
  // 2. Tract length and the voice type's scale.
  const float c = scale * std::exp2(0.2f * values.tract) * vt.formant_scale;
  for (float& f : out.freq) f *= c;
  // 3. Bandwidths.
  const float k = women ? std::max(values.shape[1], 0.96f) : values.shape[1];
  if (k != 1.0f)
    for (float& b : out.bw) b *= k;
  // 4. Forward or dark shape.
  const float own_f3 = vowel_set.freq[2];
  // Tested against the unscaled F3, so that \"er\" (1620 Hz for men, 1860 Hz for women) keeps the
  // low third formant that marks it.
  const float f3_floor = women ? 2250.0f : 1950.0f;
  float m = values.shape[0];
  if (m > 0.0f) {
    if (women) m *= 0.45f;
    const float n = std::min(m, 0.65f);
    out.freq[1] *= 1.0f + 0.03f * n;
    if (own_f3 >= f3_floor) {
      const float target = (women ? 2800.0f : 2550.0f) * std::pow(c, 0.4f);
      out.freq[2] += std::min(0.22f * n, 0.32f) * (target - out.freq[2]);
      out.bw[2] *= std::max(1.0f - (women ? 0.06f : 0.16f) * n, 0.82f);
    }
  } else if (m < 0.0f) {
    const float n = std::min(-m, 0.5f);
    out.freq[1] *= 1.0f - 0.05f * n;
    out.bw[1] *= 1.0f + 0.2f * n;
    out.bw[2] *= 1.0f + 0.24f * n;
  }
  // 5. The singer's ring: F3..F5 drawn together near 2.5 to 3.2 kHz.
  float t = ring_extra + values.ring + accent_ring(values);
  if (women) t *= 0.22f;
  float v = clampf(t, 0.0f, 1.5f);
  // Rock caps the ring at 0.25, Classical and Metal let it reach 1.5, and other styles drop it,
  // whatever the singer or accent adds.
  if (values.style == Rock)
    v = std::min(v, 0.25f);
  else if (values.style != Classical && values.style != Metal)
    v = 0.0f;
  if (values.smoke > 0.0f) v *= 1.0f - 0.7f * values.smoke;
  if (v > 0.0f) {
    const float a = women ? 1.15f : 1.0f;
    // Front vowels lose up to three quarters of the ring: for men none is lost up to F2 1300 Hz,
    // and a quarter is left from 1800 Hz.
    v *= 1.0f - 0.75f * clampf((vowel_set.freq[1] / a - 1300.0f) / 500.0f, 0.0f, 1.0f);
    const float j = std::min(0.7f * v, 1.0f);
    const float narrow = 1.0f - std::min(v, 1.0f) * (women ? 0.12f : 0.35f);
    const float root = std::sqrt(c) * (women ? 1.06f : 1.0f);
    const float t3 = 2500.0f * root, t4 = 2800.0f * root, t5 = 3150.0f * root;
    // The pull is a share of the ratio, not of the distance in Hz: with c = 1 and j = 0.7, a man's
    // F4 goes from 3300 to about 2940 Hz.
    out.freq[3] *= std::pow(t4 / out.freq[3], j);
    out.freq[4] *= std::pow(t5 / out.freq[4], j);
    out.bw[3] *= narrow;
    out.bw[4] *= narrow;
    if (own_f3 >= f3_floor) {
      out.freq[2] *= std::pow(t3 / out.freq[2], j);
      out.bw[2] *= narrow;
      // Spreads F2 and F3 to a ratio of 1.35 around their unchanged geometric mean: 2000 and 2500
      // Hz become about 1925 and 2598 Hz.
      if (out.freq[2] < 1.35f * out.freq[1]) {
        out.freq[2] = std::sqrt(1.35f * out.freq[1] * out.freq[2]);
        out.freq[1] = out.freq[2] / 1.35f;
      }
    }
  }
  return out;
}

FormantSet sung_at(double rate_hz, float nasal_amount, FormantSet set, float f0) noexcept {
  // `set` is the function's own copy, so one base set can be fitted to many pitches.
  fit_to_pitch(set, static_cast<float>(0.45 * rate_hz), nasal_amount, f0);
  return set;
}

}  // namespace orvane_core::voices
