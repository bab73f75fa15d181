// The voice values of a sound, in their fixed order: voice type, style and
// singer; the character morph and the personality; breath, effort, tract,
// brightness and the shape values with the style's rules; the articulation
// constants; the vibrato and the rest; the output gain; the language accent.
#include "voices/plan/voice_values.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>
#include <vector>

#include "base/convert.hpp"
#include "base/numbers.hpp"
#include "base/rng.hpp"
#include "voices/plan/dev_overrides_and_log.hpp"
#include "voices/text/lyrics.hpp"

namespace orvane_core::voices {

namespace {

// x rounded to the nearest integer, halves away from zero, as a saturating
// unsigned count (negative and NaN give 0).
std::uint64_t round_count(double x) noexcept { return saturating_cast<std::uint64_t>(std::round(x)); }

// The parameters as the construction reads them: every value of the resolved
// copy, as f64 or f32.
struct Reader {
  const Params& resolved;
  double P(std::string_view name) const { return resolved.get(name); }
  float Pf(std::string_view name) const { return static_cast<float>(resolved.get(name)); }
};

// The random part of a singer, drawn from the `seed` parameter. Draws are
// indexed: draw k is the SplitMix64 output at state x0 + k gamma.
struct Personality {
  bool present = false;
  VowelRatios formant_scales;
  float o_bright = 0, o_edge = 0, o_tilt = 0, o_tract = 0;
  float nasal_flaw = 0, smoke_flaw = 0, grit_flaw = 0;
  float rate_factor = 1, open_factor = 1, depth_factor = 1;

  Personality() {
    for (auto& group : formant_scales) group.fill(1.0f);
  }
};

Personality draw_personality(std::uint64_t n, float amount) {
  Personality out;
  if (n == 0) return out;
  out.present = true;
  const float a = amount;
  const std::uint64_t x0 = n ^ 0xc87830fa3a152f50ULL;
  auto u = [x0](std::uint64_t k) -> float {
    const std::uint64_t z = SplitMix64::mix(x0 + k * SplitMix64::kIncrement);
    return static_cast<float>(static_cast<double>(z >> 11) * (1.0 / 9007199254740992.0));
  };
  auto v = [&u](std::uint64_t k) -> float { return 2.0f * u(k) - 1.0f; };

  constexpr std::array<float, 4> tract_size = {0.055f, 0.06f, 0.045f, 0.035f};
  constexpr std::array<float, 4> tract_shift = {-0.01f, -0.01f, 0.0f, 0.0f};
  constexpr std::array<float, 4> group_size = {0.04f, 0.05f, 0.04f, 0.03f};
  constexpr std::array<float, 4> lo = {0.9f, 0.89f, 0.91f, 0.92f};
  constexpr std::array<float, 4> hi = {1.08f, 1.09f, 1.08f, 1.07f};
  std::array<float, 4> t{};
  for (std::size_t j = 0; j < 4; ++j) t[j] = 1.0f + a * (v(j + 1) * tract_size[j] + tract_shift[j]);
  for (std::size_t g = 0; g < 5; ++g)
    for (std::size_t j = 0; j < 4; ++j)
      out.formant_scales[g][j] = clampf(t[j] + a * v(4 + 4 * g + j + 1) * group_size[j], lo[j], hi[j]);

  out.o_bright = a * (0.28f * v(29) - 0.03f);
  out.o_edge = a * 0.30f * v(27);
  out.o_tilt = a * 0.08f * v(28);
  out.o_tract = a * (0.18f * v(25) - 0.06f);

  const float r = u(30);
  bool flaw = true;
  if (r < 0.15f)
    out.nasal_flaw = (0.06f * u(31) + 0.04f) * a;
  else if (r < 0.4f)
    out.smoke_flaw = (0.12f * u(31) + 0.08f) * a;
  else if (r < 0.58f)
    out.grit_flaw = (0.14f * u(31) + 0.08f) * a;
  else
    flaw = false;
  const std::uint64_t m = flaw ? 32 : 31;
  out.rate_factor = clampf(1.0f + 0.14f * a * v(26), 0.86f, 1.15f);
  out.open_factor = clampf(1.0f + 0.15f * a * v(m), 0.9f, 1.2f);
  out.depth_factor = clampf(1.0f + 0.35f * a * v(m + 1), 0.55f, 1.35f);
  return out;
}

// 2x below 0.5, 2^(2(x - 0.5)) from 0.5 up: 0 -> 0, 0.5 -> 1, 1 -> 2.
float curve(float x) noexcept { return x < 0.5f ? 2.0f * x : std::exp2(2.0f * (x - 0.5f)); }

constexpr std::array<float, kStyles> kLengthBase = {1.0f, 0.95f, 1.08f, 0.85f, 0.72f};

// What the style rules start from and change: the effort before the accent,
// the shape values s1..s4, the rasp, and the style's consonant gain and burst.
struct Shaping {
  float effort = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0, rasp = 0, phrase_end = 0;
  float cons_gain = 1.15f, burst = 0.72f;
};

// Steps 3 and 5 to 9: the character morph and the personality give breath,
// effort, smoke, tract, brightness, ring, nasality, growl, rasp, intensity,
// phrase end and the four shape values before the style's rules.
Shaping character(const Reader& in, const Personality& pers, VoiceValues& out) {
  const SingerRow none{};
  const SingerRow& sr = out.singer_row != nullptr ? *out.singer_row : none;
  const float singer_open = out.singer_row != nullptr ? sr.open : 1.0f;

  // 3. Character morph.
  const float c = clampf(in.Pf("voice_character"), -1.0f, 1.0f);
  const float pos = std::max(c, 0.0f);
  const float neg = std::max(-c, 0.0f);
  const float strong = clampf(2.0f * (c - 0.5f), 0.0f, 1.0f);

  // 5. Women factor.
  const float w = voice_type_row(out.voice_type).women ? 0.45f : 1.0f;

  // 6..9. Breath, effort, smoke, tract, brightness, ring, nasal, rasp, shape.
  Shaping s;
  out.breath = clampf(sr.breath + in.Pf("voice_breath"), 0.0f, 2.0f);
  s.effort = clampf(-0.1f * neg + 0.15f * pos + sr.effort + in.Pf("voice_effort"), 0.0f, 1.0f);
  out.smoke = clampf(pers.smoke_flaw + sr.smoke + in.Pf("voice_smoke"), 0.0f, 1.0f);
  const float o_tract = pers.o_tract > 0.0f ? pers.o_tract * w : pers.o_tract;
  const float s_tract = sr.tract > 0.0f ? sr.tract * w : sr.tract;
  out.tract = clampf(-0.4f * out.smoke + clampf(-0.18f * neg + 0.06f * w * pos + o_tract + s_tract, -0.32f, 0.16f) +
                         in.Pf("voice_tract"),
                     -1.0f, 1.0f);
  out.bright = clampf(
      clampf(0.25f * pos + sr.bright + pers.o_bright - 0.3f * neg, -0.45f, 0.38f) + in.Pf("voice_bright"), -1.5f, 1.5f);
  out.ring = clampf(sr.ring + in.Pf("voice_ring"), 0.0f, 1.5f);
  out.nasal = clampf(std::min(pers.nasal_flaw + sr.nasal, 0.16f) + in.Pf("voice_nasal"), 0.0f, 1.0f);
  out.growl = in.Pf("voice_growl");
  s.rasp = std::min(std::max(std::min(0.3f * strong + sr.rasp, 0.6f) + in.Pf("voice_rasp"), 0.0f), 3.0f);
  out.intensity = in.Pf("voice_intensity");
  s.phrase_end = 0.08f * std::pow(7.5f, in.Pf("voice_phrase_end"));
  s.s1 = std::min(std::max(0.35f * pos + pers.o_edge + sr.edge - 0.3f * neg, -0.4f), 0.45f);
  s.s2 = std::min(std::max((1.0f - 0.08f * pos + 0.16f * neg) * pers.open_factor * singer_open, 0.88f), 1.25f);
  s.s3 = clampf(-0.06f * pos + 0.08f * neg + pers.o_tilt + sr.tilt, -0.11f, 0.12f);
  s.s4 = std::min(std::max(pers.grit_flaw + sr.grit + 0.35f * strong, 0.0f), 0.65f);
  return s;
}

// Step 10: the style's rules over the character's values; then the shape and
// the rasp are kept to their ranges.
void style_rules(const Reader& in, Shaping& s, VoiceValues& out) {
  const float w = voice_type_row(out.voice_type).women ? 0.45f : 1.0f;
  const float p0 = s.phrase_end, r0 = s.rasp;
  float& e = s.effort;
  float& t = out.tract;
  float& g = out.growl;
  float& i = out.intensity;
  out.strain = 0.0f;
  out.growl_chaos = in.Pf("voice_growl_chaos");
  float A = in.Pf("voice_attack");
  float R = in.Pf("voice_release");
  float port = in.Pf("voice_portamento");
  switch (out.style) {
    case Pop:
      R = std::min(R, 0.36f);
      A = std::min(0.85f * A, 0.024f);
      break;
    case Ballad:
      e = clampf(e - 0.1f, 0.12f, 1.0f);
      t = clampf(t - 0.04f, -1.0f, 1.0f);
      s.s4 *= 0.3f;
      s.phrase_end = std::max(p0, 0.2f);
      R = std::max(1.15f * R, 0.44f);
      port = 1.25f * port;
      A = std::max(1.35f * A, 0.052f);
      s.s1 -= 0.15f;
      s.s2 *= 1.08f;
      s.burst = 0.612f;
      s.cons_gain = 1.035f;
      break;
    case Rock:
      e = clampf(e + 0.22f, 0.0f, 1.0f);
      t = clampf(t + 0.04f * w, -1.0f, 1.0f);
      i = std::max(i, 0.4f);
      s.s4 = std::max(s.s4, 0.35f);
      s.phrase_end = std::min(p0, 0.12f);
      R = std::min(R, 0.18f);
      port = std::min(port, 0.03f);
      out.strain = 0.4f;
      s.rasp = std::max(r0, 0.45f);
      s.s1 += 0.18f;
      s.s2 *= 0.95f;
      s.s3 -= 0.04f;
      s.burst = 0.828f;
      s.cons_gain = 1.265f;
      A = std::min(A, 0.012f);
      break;
    case Metal:
      if (t <= 0.15f) t = clampf(t - 0.1f, -1.0f, 1.0f);
      out.growl_chaos = g > 0.0f ? std::min(out.growl_chaos, 0.55f) : 0.4f;
      e = std::max(e, 0.75f);
      i = std::max(i, 0.6f);
      g = std::max(g, 0.85f);
      s.s4 = std::max(s.s4, 0.85f);
      s.rasp = r0 > 0.0f ? std::max(r0, 0.65f) : 0.85f;
      s.s1 = std::min(std::max(s.s1 + 0.22f, -0.4f), 0.45f);
      s.s2 = std::min(std::max(0.94f * s.s2, 0.88f), 1.25f);
      s.s3 = std::min(std::max(s.s3 - 0.07f, -0.12f), 0.12f);
      s.phrase_end = std::min(p0, 0.065f);
      R = std::min(R, 0.085f);
      port = std::min(port, 0.018f);
      out.strain = 0.75f;
      s.burst = 0.9f;
      s.cons_gain = 1.3225f;
      A = std::min(A, 0.007f);
      break;
    default:
      break;
  }
  out.attack = A;
  out.release = R;
  out.portamento = port;
  out.phrase_end = s.phrase_end;
  out.shape = {clampf(s.s1, -0.6f, 1.2f), clampf(s.s2, 0.75f, 1.45f), clampf(s.s3, -0.18f, 0.18f),
               clampf(s.s4, 0.0f, 1.0f)};
  out.rasp = s.rasp;
}

// Step 12 (with the switches of step 20, read in the table's order): vowel,
// consonants and the articulation constants, each a tuning override in lyrics
// mode (or always, for some) and a fixed value otherwise.
void articulation(const Reader& in, const Shaping& s, VoiceValues& out) {
  out.vowel = in.Pf("voice_vowel");
  out.vowel_change = in.Pf("voice_vowel_change");
  out.consonants = in.Pf("voice_consonants");
  const float hardness_curve = curve(in.Pf("voice_hardness"));
  const bool lm = out.lyrics_mode;
  auto lyric = [lm](std::string_view key, float lyrics_default, float fixed) {
    return lm ? tune(key, lyrics_default) : fixed;
  };
  const float length_base = lm ? tune("cons_len", 1.05f) : kLengthBase[out.style];
  out.cons_len = length_base * in.Pf("voice_consonant_len");
  Articulation& art = out.art;
  // Lyrics sing their consonants at the full 1.95 whatever `voice_consonants`
  // says: that knob shapes the soft consonants that start free syllables
  // (the syllable source reads it), and scaling the lyrics' consonant gain by
  // its curve left words with no consonant noise at all at its default 0
  // (s, sh, f, t and p measured 177 to 185 dB under the vowel, where
  // espeak-ng's are 10 to 30 dB under).
  art.cons_gain = lyric("cons_gain", 1.95f, s.cons_gain);
  art.h_asp = lyric("h_asp", 0.75f, 0.9f);
  art.glide_frac = tune("glide_frac", 0.58f);
  art.burst = lyric("burst", 0.58f * hardness_curve, s.burst);
  art.cons_tau = lyric("cons_tau", 0.008f, 0.008f);
  art.cv_tau = lyric("cv_tau", 0.032f, 0.028f);
  art.fric_len = lyric("fric_len", 0.65f, 0.5f);
  art.h_voice = lyric("h_voice", 0.12f, 0.08f);
  art.h_len = lyric("h_len", 0.052f, 0.0f);
  art.s_closure = tune("s_closure", 0.85f);
  art.coda_close = lyric("coda_close", 0.6f, 0.85f);
  art.coda_rel = lyric("coda_rel", 1.2f, 1.0f);
  art.carry_soft = tune("carry_soft", 0.042f);
  // 20 (read here, in the table's order): the locus switches, in every mode.
  out.locus_on = tune("locus", 1.0f) > 0.5f;
  out.locus_strong = tune("locus", 1.0f) > 1.5f;
  art.affr_len = lyric("affr_len", 0.85f, 1.0f);
  out.coda_hold = lm && tune("coda_hold", 1.0f) > 0.5f;
  art.k_burst = lyric("k_burst", 1.15f, 1.05f);
  art.k_len = lyric("k_len", 1.4f, 1.2f);
  art.micro = tune("micro", 12.0f);
  art.coda_burst = lyric("coda_burst", 0.35f * hardness_curve, 0.65f);
  art.coda_voice = lyric("coda_voice", 0.5f, 0.3f);
  art.vot = lyric("vot", 0.032f, 0.022f);
  art.vot_asp = tune("vot_asp", 0.65f);
  art.voice_fall = lyric("voice_fall", 0.008f, 0.006f);
  art.asp_hp = lyric("asp_hp", 450.0f, 350.0f);
  art.fric_hp = lyric("fric_hp", 450.0f, 350.0f);
  art.asp_gain = lyric("asp_gain", 0.85f, 0.9f);
  art.fric_gain = lyric("fric_gain", 0.85f, 0.9f);
  art.soft_bw = lyric("soft_bw", 130.0f, 0.0f);
  art.h_f1bw = lyric("h_f1bw", 2.0f, 1.6f);
  art.l_amp = lyric("l_amp", 0.62f, 0.0f);
  art.pre_cap = lyric("pre_cap", 0.05f, 0.055f);
}

// Steps 13 to 15: melisma, patter, breath excess, growl pitch, fry, air; the
// vibrato; the remaining voice values.
void the_rest(const Reader& in, const Personality& pers, VoiceValues& out) {
  out.melisma = in.Pf("voice_melisma");
  out.quick = in.Pf("voice_quick");
  const float patter = in.Pf("voice_patter");
  out.patter_rate = patter > 0.0f ? 2.0f + 6.0f * patter : 0.0f;
  out.breath_excess = clampf((out.breath - 0.6f) / 0.8f, 0.0f, 1.0f);
  out.growl_pitch = in.P("voice_growl_pitch") >= 0.5 ? 12.0f : 0.0f;
  out.fry = in.Pf("voice_fry");
  out.air = in.Pf("voice_air");

  const SingerRow* sr = out.singer_row;
  const float rate_scale = sr != nullptr ? sr->vib_rate_scale : 1.0f;
  const float depth_scale = sr != nullptr ? sr->vib_depth_scale : 1.0f;
  out.vib_rate = in.Pf("voice_vib_rate") * rate_scale * pers.rate_factor;
  out.vib_depth = in.Pf("voice_vib_depth") * depth_scale * pers.depth_factor * kStyleVibDepth[out.style];
  out.vib_delay = std::max(in.Pf("voice_vib_delay"), kStyleVibDelayFloor[out.style]);
  out.vib_wander = in.Pf("voice_vib_wander");

  out.scoop = in.Pf("voice_scoop");
  out.scoop_time = in.Pf("voice_scoop_time");
  out.jitter = in.Pf("voice_jitter");
  out.drift = in.Pf("voice_drift");
  out.onset = in.Pf("voice_onset");
  out.velocity_loudness = in.Pf("voice_velocity_loudness");
  out.even = in.Pf("voice_even");
  out.glide = in.Pf("voice_glide");
  out.spread = in.Pf("voice_spread");
  out.timing = in.Pf("voice_timing");
  out.width = in.Pf("voice_width");
  out.variation = in.Pf("voice_variation");
  out.tuning = in.Pf("tuning");
  out.section_size = std::min<std::uint64_t>(round_count(in.P("voice_singers")), 16);
  if (out.section_size == 0) out.section_size = 1;
  out.dynamics = in.P("dynamics") > 0.0 ? in.Pf("dynamics") : in.Pf("dynamic_range");
  const float breaths = in.Pf("voice_breaths");
  out.breaths_gap = breaths > 0.0f ? 10.0f * std::exp2(-2.0f * breaths) : 0.0f;
  out.steady = in.Pf("voice_steady");
  out.mono = in.P("voice_mono") >= 0.5;
}

// The language row the parameters sing (1..8), 0 for none: Keldan in lyrics
// mode.
std::uint64_t language_index(const Reader& in) {
  return in.P("voice_lyrics") >= 0.5 ? language::kKeldan + 1 : round_count(in.P("voice_language"));
}

}  // namespace

VoiceValues voice_values(const Params& resolved, double rate, std::uint64_t seed) {
  const Reader in{resolved};
  VoiceValues out;
  out.rate = rate;
  out.seed = seed;

  // 2. Voice type, style, singer.
  out.voice_type = voice_type_of(in.P("voice_type"));
  out.style = style_of(in.P("voice_style"));
  out.singer_row = singer_of(in.P("voice_singer"));

  // 4. Personality.
  const std::uint64_t n = round_count(std::max(in.P("seed"), 0.0));
  const float character_amount = in.Pf("character");
  const float amount = character_amount == 0.0f ? 0.7f : clampf(character_amount / 100.0f, 0.0f, 1.0f);
  const Personality pers = draw_personality(n, amount);
  out.personal = pers.present;
  out.formant_scales = pers.formant_scales;

  // 3, 5..10. The character, the shape values and the style's rules.
  Shaping shaping = character(in, pers, out);
  style_rules(in, shaping, out);

  // 11. The language (its accent; the syllable source is `syllable_source`).
  out.lyrics_mode = in.P("voice_lyrics") >= 0.5;
  const std::uint64_t language = language_index(in);
  if (language >= 1 && language <= language::languages().size())
    out.accent_row = &language::languages()[language - 1].accent;

  // 12..15.
  articulation(in, shaping, out);
  the_rest(in, pers, out);

  // 18. Output gain.
  const VoiceType& vt = voice_type_row(out.voice_type);
  const SingerRow* sr = out.singer_row;
  const float singer_level = sr == nullptr ? 0.0f : (vt.women ? sr->level_db_women : sr->level_db_men);
  out.gain = static_cast<float>(0.08 * std::pow(10.0, (resolved.output_gain_db() + vt.level_db + 37.0) / 20.0) *
                                std::pow(10.0, singer_level / 20.0));

  // 19. Language accent.
  out.accent = in.Pf("voice_accent");
  out.effort = shaping.effort;
  if (out.accent_row != nullptr) {
    const language::Accent& f = *out.accent_row;
    out.effort = clampf(shaping.effort + out.accent * f.effort_offset, 0.0f, 1.0f);
    out.breath *= 1.0f + out.accent * (f.breath - 1.0f);
    out.cons_len *= 1.0f + out.accent * (f.consonant_length - 1.0f);
    out.glide *= 1.0f + out.accent * (f.glide - 1.0f);
    out.patter_rate *= 1.0f + out.accent * (f.patter - 1.0f);
  }
  return out;
}

std::optional<language::Singing> syllable_source(const Params& resolved) {
  const Reader in{resolved};
  const std::uint64_t index = language_index(in);
  if (index < 1 || index > language::languages().size()) return std::nullopt;
  const language::LangRow& row = language::languages()[index - 1];
  language::Lang lang(row, std::max<std::uint64_t>(round_count(in.P("voice_vocab")), 1), in.Pf("voice_word_len"),
                      in.Pf("voice_hardness"), in.Pf("voice_closed"), in.Pf("voice_consonants"),
                      round_count(in.P("voice_word_seed")));
  std::optional<language::Singing> singing;
  singing.emplace(std::move(lang), in.Pf("voice_repeat"));
  const std::uint64_t m = std::min<std::uint64_t>(round_count(in.P("voice_lyrics")), 4294967295ULL);
  if (m >= 1) {
    std::vector<lyrics::LSyl> parsed =
        lyrics::parse(resolved.lyrics ? std::string_view(*resolved.lyrics) : lyrics::default_verse());
    if (!parsed.empty()) {
      singing->sing_lyrics(std::move(parsed));
      if (m >= 2) singing->random_words();
    }
  }
  return singing;
}

}  // namespace orvane_core::voices
