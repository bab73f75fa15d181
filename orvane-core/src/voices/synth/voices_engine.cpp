// Construction of the singing voice engine: from the resolved parameters to
// the fixed voice values, in a fixed order, and the allocation of everything a
// block will touch.
#include "voices/synth/voices_engine.hpp"

#include <algorithm>
#include <cmath>

#include "base/convert.hpp"
#include "base/numbers.hpp"
#include "base/rng.hpp"
#include "voices/plan/dev_overrides_and_log.hpp"
#include "voices/text/language.hpp"
#include "voices/text/lyrics.hpp"

namespace orvane_core::voices {

namespace {

// x rounded to the nearest integer, halves away from zero, as a saturating
// unsigned count (negative and NaN give 0).
std::uint64_t round_count(double x) noexcept { return saturating_cast<std::uint64_t>(std::round(x)); }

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

}  // namespace

VoicesEngine::VoicesEngine(const Params& params, double rate_hz, QualityLevel /*quality*/, std::uint64_t engine_seed)
    : rate(rate_hz),
      seed(engine_seed),
      rng_a(engine_seed ^ 0x9e3779b92e4c9be4ULL),
      rng_b(engine_seed ^ 0x9e3779b97c4d79c0ULL),
      rng_c(engine_seed ^ 0x9e3779b9e5847304ULL) {
  // 1. Every read uses the resolved copy.
  const Params resolved = params.resolved();
  auto P = [&resolved](std::string_view name) { return resolved.get(name); };
  auto Pf = [&P](std::string_view name) { return static_cast<float>(P(name)); };

  // 2. Voice type, style, singer.
  voice_type = voice_type_of(P("voice_type"));
  const std::uint8_t s = style_of(P("voice_style"));
  singer_row = singer_of(P("voice_singer"));
  const SingerRow none{};
  const SingerRow& sr = singer_row != nullptr ? *singer_row : none;
  const float singer_open = singer_row != nullptr ? sr.open : 1.0f;

  // 3. Character morph.
  const float c = clampf(Pf("voice_character"), -1.0f, 1.0f);
  const float pos = std::max(c, 0.0f);
  const float neg = std::max(-c, 0.0f);
  const float strong = clampf(2.0f * (c - 0.5f), 0.0f, 1.0f);

  // 4. Personality.
  const std::uint64_t n = round_count(std::max(P("seed"), 0.0));
  const float character = Pf("character");
  const float amount = character == 0.0f ? 0.7f : clampf(character / 100.0f, 0.0f, 1.0f);
  const Personality pers = draw_personality(n, amount);
  personal = pers.present;
  formant_scales = pers.formant_scales;

  // 5. Women factor.
  const VoiceType& vt = voice_type_row(voice_type);
  const float w = vt.women ? 0.45f : 1.0f;

  // 6..9. Breath, effort, smoke, tract, brightness, ring, nasal, rasp, shape.
  breath = clampf(sr.breath + Pf("voice_breath"), 0.0f, 2.0f);
  float e = clampf(-0.1f * neg + 0.15f * pos + sr.effort + Pf("voice_effort"), 0.0f, 1.0f);
  smoke = clampf(pers.smoke_flaw + sr.smoke + Pf("voice_smoke"), 0.0f, 1.0f);
  const float o_tract = pers.o_tract > 0.0f ? pers.o_tract * w : pers.o_tract;
  const float s_tract = sr.tract > 0.0f ? sr.tract * w : sr.tract;
  float t = clampf(
      -0.4f * smoke + clampf(-0.18f * neg + 0.06f * w * pos + o_tract + s_tract, -0.32f, 0.16f) + Pf("voice_tract"),
      -1.0f, 1.0f);
  bright = clampf(clampf(0.25f * pos + sr.bright + pers.o_bright - 0.3f * neg, -0.45f, 0.38f) + Pf("voice_bright"),
                  -1.5f, 1.5f);
  ring = clampf(sr.ring + Pf("voice_ring"), 0.0f, 1.5f);
  nasal = clampf(std::min(pers.nasal_flaw + sr.nasal, 0.16f) + Pf("voice_nasal"), 0.0f, 1.0f);
  float g = Pf("voice_growl");
  const float r0 = std::min(std::max(std::min(0.3f * strong + sr.rasp, 0.6f) + Pf("voice_rasp"), 0.0f), 3.0f);
  float i = Pf("voice_intensity");
  const float p0 = 0.08f * std::pow(7.5f, Pf("voice_phrase_end"));
  float s1 = std::min(std::max(0.35f * pos + pers.o_edge + sr.edge - 0.3f * neg, -0.4f), 0.45f);
  float s2 = std::min(std::max((1.0f - 0.08f * pos + 0.16f * neg) * pers.open_factor * singer_open, 0.88f), 1.25f);
  float s3 = clampf(-0.06f * pos + 0.08f * neg + pers.o_tilt + sr.tilt, -0.11f, 0.12f);
  float s4 = std::min(std::max(pers.grit_flaw + sr.grit + 0.35f * strong, 0.0f), 0.65f);

  // 10. Style rules.
  float cons_gain_style = 1.15f;
  float burst_style = 0.72f;
  strain = 0.0f;
  growl_chaos = Pf("voice_growl_chaos");
  float A = Pf("voice_attack");
  float R = Pf("voice_release");
  float port = Pf("voice_portamento");
  float pe = p0;
  float rasp_value = r0;
  switch (s) {
    case Pop:
      R = std::min(R, 0.36f);
      A = std::min(0.85f * A, 0.024f);
      break;
    case Ballad:
      e = clampf(e - 0.1f, 0.12f, 1.0f);
      t = clampf(t - 0.04f, -1.0f, 1.0f);
      s4 *= 0.3f;
      pe = std::max(p0, 0.2f);
      R = std::max(1.15f * R, 0.44f);
      port = 1.25f * port;
      A = std::max(1.35f * A, 0.052f);
      s1 -= 0.15f;
      s2 *= 1.08f;
      burst_style = 0.612f;
      cons_gain_style = 1.035f;
      break;
    case Rock:
      e = clampf(e + 0.22f, 0.0f, 1.0f);
      t = clampf(t + 0.04f * w, -1.0f, 1.0f);
      i = std::max(i, 0.4f);
      s4 = std::max(s4, 0.35f);
      pe = std::min(p0, 0.12f);
      R = std::min(R, 0.18f);
      port = std::min(port, 0.03f);
      strain = 0.4f;
      rasp_value = std::max(r0, 0.45f);
      s1 += 0.18f;
      s2 *= 0.95f;
      s3 -= 0.04f;
      burst_style = 0.828f;
      cons_gain_style = 1.265f;
      A = std::min(A, 0.012f);
      break;
    case Metal:
      if (t <= 0.15f) t = clampf(t - 0.1f, -1.0f, 1.0f);
      growl_chaos = g > 0.0f ? std::min(growl_chaos, 0.55f) : 0.4f;
      e = std::max(e, 0.75f);
      i = std::max(i, 0.6f);
      g = std::max(g, 0.85f);
      s4 = std::max(s4, 0.85f);
      rasp_value = r0 > 0.0f ? std::max(r0, 0.65f) : 0.85f;
      s1 = std::min(std::max(s1 + 0.22f, -0.4f), 0.45f);
      s2 = std::min(std::max(0.94f * s2, 0.88f), 1.25f);
      s3 = std::min(std::max(s3 - 0.07f, -0.12f), 0.12f);
      pe = std::min(p0, 0.065f);
      R = std::min(R, 0.085f);
      port = std::min(port, 0.018f);
      strain = 0.75f;
      burst_style = 0.9f;
      cons_gain_style = 1.3225f;
      A = std::min(A, 0.007f);
      break;
    default:
      break;
  }
  tract = t;
  growl = g;
  intensity = i;
  attack = A;
  release = R;
  portamento = port;
  phrase_end = pe;
  shape = {clampf(s1, -0.6f, 1.2f), clampf(s2, 0.75f, 1.45f), clampf(s3, -0.18f, 0.18f), clampf(s4, 0.0f, 1.0f)};
  rasp = rasp_value;

  // 11. Syllable source: an invented language, or the lyrics with Keldan as
  // their fallback and accent.
  lyrics_mode = P("voice_lyrics") >= 0.5;
  const std::uint64_t language_index = lyrics_mode ? language::kKeldan + 1 : round_count(P("voice_language"));
  if (language_index >= 1 && language_index <= language::languages().size()) {
    const language::LangRow& row = language::languages()[language_index - 1];
    accent_row = &row.accent;
    language::Lang lang(row, std::max<std::uint64_t>(round_count(P("voice_vocab")), 1), Pf("voice_word_len"),
                        Pf("voice_hardness"), Pf("voice_closed"), Pf("voice_consonants"),
                        round_count(P("voice_word_seed")));
    singing.emplace(std::move(lang), Pf("voice_repeat"));
    const std::uint64_t m = std::min<std::uint64_t>(round_count(P("voice_lyrics")), 4294967295ULL);
    if (m >= 1) {
      std::vector<lyrics::LSyl> parsed =
          lyrics::parse(resolved.lyrics ? std::string_view(*resolved.lyrics) : lyrics::default_verse());
      if (!parsed.empty()) {
        singing->sing_lyrics(std::move(parsed));
        if (m >= 2) singing->random_words();
      }
    }
  }

  // 12. Vowel, consonants and the articulation constants, each a tuning
  // override in lyrics mode (or always, for some) and a fixed value otherwise.
  vowel = Pf("voice_vowel");
  vowel_change = Pf("voice_vowel_change");
  consonants = Pf("voice_consonants");
  const float hardness_curve = curve(Pf("voice_hardness"));
  const float consonant_curve = curve(consonants);
  const bool lm = lyrics_mode;
  auto lyric = [lm](std::string_view key, float lyrics_default, float fixed) {
    return lm ? tune(key, lyrics_default) : fixed;
  };
  const float length_base = lm ? tune("cons_len", 1.05f) : kLengthBase[s];
  cons_len = length_base * Pf("voice_consonant_len");
  art.cons_gain = lyric("cons_gain", 1.95f * consonant_curve, cons_gain_style);
  art.h_asp = lyric("h_asp", 0.75f, 0.9f);
  art.glide_frac = tune("glide_frac", 0.58f);
  art.burst = lyric("burst", 0.58f * hardness_curve, burst_style);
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
  locus_on = tune("locus", 1.0f) > 0.5f;
  locus_strong = tune("locus", 1.0f) > 1.5f;
  art.affr_len = lyric("affr_len", 0.85f, 1.0f);
  coda_hold = lm && tune("coda_hold", 1.0f) > 0.5f;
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

  // 13. Melisma, patter, breath excess, growl pitch, fry, air.
  melisma = Pf("voice_melisma");
  quick = Pf("voice_quick");
  const float patter = Pf("voice_patter");
  patter_rate = patter > 0.0f ? 2.0f + 6.0f * patter : 0.0f;
  breath_excess = clampf((breath - 0.6f) / 0.8f, 0.0f, 1.0f);
  growl_pitch = P("voice_growl_pitch") >= 0.5 ? 12.0f : 0.0f;
  fry = Pf("voice_fry");
  air = Pf("voice_air");

  // 14. Vibrato.
  const float rate_scale = singer_row != nullptr ? sr.vib_rate_scale : 1.0f;
  const float depth_scale = singer_row != nullptr ? sr.vib_depth_scale : 1.0f;
  vib_rate = Pf("voice_vib_rate") * rate_scale * pers.rate_factor;
  vib_depth = Pf("voice_vib_depth") * depth_scale * pers.depth_factor * kStyleVibDepth[s];
  vib_delay = std::max(Pf("voice_vib_delay"), kStyleVibDelayFloor[s]);
  vib_wander = Pf("voice_vib_wander");

  // 15. The remaining voice values.
  scoop = Pf("voice_scoop");
  scoop_time = Pf("voice_scoop_time");
  jitter = Pf("voice_jitter");
  drift = Pf("voice_drift");
  onset = Pf("voice_onset");
  velocity_loudness = Pf("voice_velocity_loudness");
  even = Pf("voice_even");
  glide = Pf("voice_glide");
  spread = Pf("voice_spread");
  timing = Pf("voice_timing");
  width = Pf("voice_width");
  variation = Pf("voice_variation");
  tuning = Pf("tuning");
  section_size = std::min<std::uint64_t>(round_count(P("voice_singers")), 16);
  if (section_size == 0) section_size = 1;
  dynamics = P("dynamics") > 0.0 ? Pf("dynamics") : Pf("dynamic_range");
  const float breaths = Pf("voice_breaths");
  breaths_gap = breaths > 0.0f ? 10.0f * std::exp2(-2.0f * breaths) : 0.0f;
  steady = Pf("voice_steady");
  mono = P("voice_mono") >= 0.5;

  // 16. Buffers, allocated and zeroed once.
  singers.reserve(kMaxSingers);
  for (auto& lane : lane_signal) lane.assign(kMaxSingers * kLaneStride, 0.0f);
  controls.assign(kMaxSingers * kStepsPerBlock, ControlFrame{});
  excite_jobs.assign(kMaxSingers * kStepsPerBlock, ExciteJob{});
  octave_marks.assign(kChannels, {});
  mix_left.assign(kBlock, 0.0f);
  mix_right.assign(kBlock, 0.0f);

  // 17. The equaliser and the room.
  eq = rooms::eq::Eq::create(resolved, rate);
  room = rooms::Room::create(resolved, rate, seed);
  room_text = rooms::key(resolved, rate, seed);

  // 18. Output gain.
  const float singer_level = singer_row == nullptr ? 0.0f : (vt.women ? sr.level_db_women : sr.level_db_men);
  gain = static_cast<float>(0.08 * std::pow(10.0, (resolved.output_gain_db() + vt.level_db + 37.0) / 20.0) *
                            std::pow(10.0, singer_level / 20.0));

  // 19. Language accent.
  accent = Pf("voice_accent");
  effort = e;
  if (accent_row != nullptr) {
    const language::Accent& f = *accent_row;
    effort = clampf(e + accent * f.effort_offset, 0.0f, 1.0f);
    breath *= 1.0f + accent * (f.breath - 1.0f);
    cons_len *= 1.0f + accent * (f.consonant_length - 1.0f);
    glide *= 1.0f + accent * (f.glide - 1.0f);
    patter_rate *= 1.0f + accent * (f.patter - 1.0f);
  }

  // 20. Switches.
  style = s;
}

}  // namespace orvane_core::voices
