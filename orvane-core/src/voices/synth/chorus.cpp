// How a note start moves the singers: legato, re-attacks, releases and new
// singers with their draws.
#include "voices/synth/chorus.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "base/numbers.hpp"
#include "base/rng.hpp"
#include "voices/plan/syllables.hpp"
#include "voices/plan/voice_tables.hpp"
#include "voices/synth/formants.hpp"
#include "voices/synth/glottal.hpp"

namespace orvane_core::voices {

namespace {

constexpr std::uint64_t kGolden = SplitMix64::kIncrement;

// The per-step fraction of a glide of time constant `tau` seconds, from the
// 16-frame control steps; the power 1.55 makes the two-stage glide of the
// members reach its target in about `tau`.
float glide_k(float tau, double rate) noexcept {
  // The floor of 5 ms on tau keeps the exponent finite when a glide time is zero. At 48000 Hz a
  // tau of 0.05 gives 1 - exp(-0.00667)^1.55, about 0.0103 per step, and a tau of 0 is treated as
  // 0.005 and gives about 0.098.
  return 1.0f - std::pow(static_cast<float>(std::exp(-16.0 / (std::max(tau, 0.005f) * rate))), 1.55f);
}

// The random stream of one voice object: draw i is the SplitMix64 output at
// seed + i golden steps.
class ObjectDraws {
 public:
  explicit ObjectDraws(std::uint64_t seed) noexcept : seed_(seed) {}

  float uniform() noexcept {
    // The index steps before use, so the first draw lies one golden step past the seed. Each call
    // moves the stream on, and adding, removing or reordering a draw changes all later values of
    // the same object.
    const std::uint64_t x = SplitMix64::mix(seed_ + ++index_ * kGolden);
    // The value before scaling stays below 2^53, which puts the double in 0 up to but not
    // including 1. Narrowing to float can round the largest values up to exactly 1.
    return static_cast<float>(static_cast<double>((x >> 11) ^ (x >> 42)) * (1.0 / 9007199254740992.0));
  }

  // Four uniforms sum to a mean of 2 with a deviation of about 0.577; the scale and offset turn
  // that into mean 0 and deviation 1. The result cannot leave about -3.46 to 3.46, so the detunes
  // and scales built on it are bounded.
  float normal() noexcept { return (uniform() + uniform() + uniform() + uniform()) * 1.732f - 3.464f; }

  std::uint64_t seed() const noexcept { return seed_; }

 private:
  std::uint64_t seed_;
  std::uint64_t index_ = 0;
};

// What the rest of an old syllable leaves to a legato note in a solo line:
// its release and closing segments, shortened to 55 ms together.
struct Carried {
  std::array<Segment, kMaxSegments> segments{};
  std::array<float, kMaxSegments> lengths{};
  std::size_t count = 0;
  float total = 0.0f;
};

// Reads the singer's old plan, so it has to run before write_plan overwrites that plan.
Carried carried_part(const Singer& s, bool was_held, float carry_soft) noexcept {
  Carried out;
  auto add = [&out](const Segment& seg, float length) {
    if (length <= 0.0f || out.count >= kMaxSegments) return;
    out.segments[out.count] = seg;
    out.lengths[out.count] = length;
    ++out.count;
  };
  const std::uint64_t len = std::min<std::uint64_t>(s.plan_len, kMaxSegments);
  // The release segment is carried only while the singer has not reached it yet, at a fixed 40 ms
  // whatever its own duration.
  if (s.release_at && s.seg_index < *s.release_at && *s.release_at < len) add(s.plan[*s.release_at], 0.04f);
  // A held singer already past the first coda segment carries no coda, while a released one
  // carries it wherever it stands in its plan.
  if (s.coda_at && (s.seg_index <= *s.coda_at || !was_held)) {
    float e = 0.0f;
    for (std::uint64_t i = *s.coda_at; i < len; ++i) {
      const Segment& seg = s.plan[i];
      if (seg.dur > 0.0f) {
        // Timed coda segments store running end times, so a length is the difference from the
        // previous end: ends of 0.03 and 0.08 give lengths of 0.03 and 0.05.
        add(seg, std::max(seg.dur - e, 0.0f));
        e = seg.dur;
      } else if (seg.voicing > 0.0f || seg.frication > 0.0f) {
        // An untimed segment has no length of its own and gets carry_soft, but only when it is
        // voiced or has frication; a silent one is dropped.
        add(seg, carry_soft);
      }
    }
  }
  float total = 0.0f;
  for (std::size_t i = 0; i < out.count; ++i) total += out.lengths[i];
  // Lengths of 0.04, 0.03 and 0.04 sum to 0.11 and are halved to 0.02, 0.015 and 0.02. The 8 ms
  // floor can push the sum past 55 ms (0.1 and 0.01 become 0.05 and 0.008), which is why the total
  // is added up again.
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
    // Lengths turn back into running end times here: carried lengths of 0.02 and 0.03 end at 0.02
    // and 0.05, and a new opening segment ending at 0.04 then ends at 0.09.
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
    // Coda segments and the release point keep their times, since those are not counted from the
    // start of the plan. A zero duration must stay zero, because it marks the vowel in the search
    // below.
    if (seg.dur > 0.0f && opening && !release_point) seg.dur += shift;
    s.plan[at] = seg;
  }
  s.plan_len = at;
  // Marks move by the number of carried segments, so a coda at 3 behind two carried ones lands at
  // 5. A mark whose segment no longer fitted becomes empty and does not point past the plan.
  auto mark = [&](std::optional<std::uint64_t> m) -> std::optional<std::uint64_t> {
    if (!m || *m + moved >= at) return std::nullopt;
    return *m + moved;
  };
  s.coda_at = mark(plan.coda_at);
  s.release_at = mark(plan.release_at);
  // The vowel is the first segment with a duration of exactly zero, or index 0 when there is none.
  // Carried segments cannot match, as their end times are above zero.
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

// A singer already off the key is left alone, so its release clock keeps running. One standing on
// its release point starts that segment again, and one past it can still jump ahead to a coda.
void release(Singer& s) noexcept {
  if (!s.held) return;
  if (s.release_at && s.seg_index <= *s.release_at) {
    s.seg_index = *s.release_at;
    s.seg_time = 0.0f;
  } else if (s.coda_at && s.seg_index < *s.coda_at) {
    s.seg_index = *s.coda_at;
    s.seg_time = 0.0f;
  }
  s.held = false;
  s.release_time = 0.0f;
}

SectionLayout section_layout(std::uint64_t section_size) noexcept {
  const std::uint64_t size = std::clamp<std::uint64_t>(section_size, 1, 16);
  SectionLayout out;
  out.objects = size <= 1 ? 1 : size <= 4 ? size : size <= 8 ? 4 : 6;
  out.members = {};
  // Seven singers in four objects become 2, 2, 2, 1, and sixteen in six become 3, 3, 3, 3, 2, 2.
  for (std::uint64_t j = 0; j < out.objects; ++j)
    out.members[j] = size / out.objects + (j < size % out.objects ? 1 : 0);
  return out;
}

// Expects a list that is not empty: for an empty one it returns 0, which is no valid index.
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

// The chorus keeps a reference to the voice values, so they must outlive it. The reserved room
// means that adding singers up to kMaxSingers does not move the ones already in the list.
Chorus::Chorus(const VoiceValues& voice_values, std::uint64_t seed)
    : values(voice_values), rng(seed ^ 0x9e3779b92e4c9be4ULL) {
  singers.reserve(kMaxSingers);
}

// Uses the same test as the dying singers in join, with breaths left out; the two thresholds
// belong together.
bool Chorus::fading(std::uint8_t ch) const noexcept {
  return std::any_of(singers.begin(), singers.end(),
                     [ch](const Singer& s) { return s.channel == ch && !s.held && !s.breath && s.level > 0.01f; });
}

void Chorus::start(const NoteStart& note) {
  const std::uint8_t ch = note.channel;
  // 10. The evening and breath gains of the vowel.
  const float even = even_gain(values, note.part, note.vowel, note.note, note.effort, note.intensity);
  // Both gains are worked out once per note and shared by all the singers that the note moves or
  // adds.
  const BreathGains gains =
      breath_gains(values, gain_cache, note.part, note.vowel, note.note, note.effort, note.intensity);

  // 13. In lyrics, a note added beside released tails cuts them short.
  if (note.adds && values.lyrics_mode)
    for (Singer& s : singers)
      if (s.channel == ch && !s.held) s.joined = true;

  // An adding note skips the legato path and sounds beside the held singers. Any other note tries
  // join first and starts new singers only when nothing could be moved.
  if (!note.adds) {
    // 14. Legato: the held singers of the channel move to the new note; with
    // none held, a quick re-attack glides from the dying singer.
    if (join(note, even, gains)) return;
    // 15. Nothing to join: the line's singers are let go.
    for (Singer& s : singers)
      if (s.channel == ch) release(s);
  }

  // 16. A key struck again lets its sounding note go.
  if (note.restruck)
    for (Singer& s : singers)
      if (s.channel == ch && s.held && s.note == note.note) release(s);

  // New singers come last, after the release loops, which would otherwise match them by channel
  // and note and let them go at once.
  add(note, even, gains);
}

bool Chorus::holds(std::uint8_t ch, std::uint8_t note) const noexcept {
  return std::any_of(singers.begin(), singers.end(),
                     [ch, note](const Singer& s) { return s.channel == ch && s.held && s.note == note; });
}

// A singer that has just started has level 0 and does not count until it rises past the threshold.
bool Chorus::sounding(std::uint8_t ch) const noexcept {
  return std::any_of(singers.begin(), singers.end(),
                     [ch](const Singer& s) { return s.channel == ch && s.held && s.level > 0.01f; });
}

// Only the note and the pitch glide change. Unlike join, this leaves the syllable plan, the
// loudness, the clocks and any overshoot as they are.
void Chorus::glide_held(std::uint8_t ch, std::uint8_t note, float k) noexcept {
  for (Singer& s : singers) {
    if (s.channel != ch || !s.held) continue;
    s.note = note;
    for (std::size_t i = 0; i < s.member_count; ++i) {
      s.members[i].pitch_target = note;
      s.members[i].pitch_k = k;
    }
  }
}

float Chorus::longest_held(std::uint8_t ch, std::uint8_t note) const noexcept {
  // Starting below zero tells a singer whose vibrato clock stands at 0 from no singer at all.
  float longest = -1.0f;
  for (const Singer& s : singers)
    if (s.channel == ch && s.held && s.note == note) longest = std::max(longest, s.vib_time);
  return longest;
}

void Chorus::let_go(std::uint8_t ch, std::uint8_t note) noexcept {
  for (Singer& s : singers) {
    if (s.channel != ch || s.note != note) continue;
    if (s.held) {
      if (s.release_at && s.seg_index <= *s.release_at) {
        s.seg_index = *s.release_at;
        // Differs from release: the coda is used only when the plan has no release point, so a
        // singer past its release point stays where it is.
        s.seg_time = 0.0f;
      } else if (!s.release_at && s.coda_at && s.seg_index < *s.coda_at) {
        s.seg_index = *s.coda_at;
        s.seg_time = 0.0f;
      }
    }
    // These lines also run for singers already off the key, whose release clock starts again from
    // zero.
    s.held = false;
    s.release_time = 0.0f;
    s.patter_step = std::numeric_limits<float>::infinity();
  }
}

void Chorus::remove_finished() noexcept {
  // Held singers stay even at level 0, which protects those just started. Erasing shifts the list,
  // so indices into it do not survive this call.
  std::erase_if(singers, [](const Singer& s) { return !s.held && s.level <= 0.0001f; });
}

bool Chorus::join(const NoteStart& note, float even, const BreathGains& gains) {
  const std::uint8_t ch = note.channel;
  const std::uint8_t sung = note.note;
  const double rate = values.rate;
  auto dying = [ch](const Singer& s) { return s.channel == ch && !s.held && !s.breath && s.level > 0.01f; };
  const float pk = glide_k(values.portamento, rate);
  bool any_held = false;
  for (const Singer& s : singers) any_held = any_held || (s.channel == ch && s.held);
  // The last match is kept on purpose: the loop below rewrites each singer's note, and the
  // reference singer must be the last one rewritten or the rest of its section would no longer
  // compare equal.
  std::optional<std::size_t> last_dying;
  if (!any_held && note.soon_again)
    for (std::size_t i = 0; i < singers.size(); ++i)
      if (dying(singers[i])) last_dying = i;
  // A section's objects were let go together: the re-attack takes all of
  // them along with the last dying one, so the section keeps its voices.
  const auto same_section = [&](const Singer& s) {
    if (!last_dying || !dying(s)) return false;
    const Singer& last = singers[*last_dying];
    // Singers released in the same pass had their clocks zeroed together, so exact equality
    // separates them from tails released at another time.
    return s.note == last.note && s.release_time == last.release_time;
  };
  bool moved = false;
  for (std::size_t i = 0; i < singers.size(); ++i) {
    Singer& s = singers[i];
    if (!(any_held ? (s.channel == ch && s.held) : same_section(s))) continue;
    moved = true;
    const bool was_held = s.held;
    s.held = true;
    // Needs the old note, so it is taken before the note is overwritten.
    const int interval = static_cast<int>(sung) - static_cast<int>(s.note);
    s.note = sung;
    s.note_time = 0.0f;
    // Below this strain the vibrato clock runs on through the legato; from 0.6 up the vibrato
    // begins anew with each joined note.
    if (values.strain >= 0.6f) s.vib_time = 0.0f;
    // A leap overshoots the new note (a downward one undershoots, less).
    float overshoot = 0.0f;
    if (values.variation > 0.0f && std::abs(interval) > 2) {
      // With variation 1 a leap of five semitones up gives (5 - 2) * 5 = 15, and the same leap
      // down gives -8.25. Leaps of seven or more reach the cap of 24, which a variation of 1.5
      // raises to 36.
      overshoot = std::min(static_cast<float>(std::abs(interval) - 2) * 5.0f, 24.0f) * std::min(values.variation, 1.5f);
      if (interval < 0) overshoot *= -0.55f;
    }
    for (std::uint64_t m = 0; m < std::min<std::uint64_t>(s.member_count, kMaxMembers); ++m) {
      s.members[m].pitch_target = sung;
      s.members[m].pitch_k = pk;
      s.members[m].overshoot = overshoot;
    }
    // Only the target changes. The level reached so far and the current pitch are kept, so the
    // moved singer continues without a new start from silence.
    s.level_target = note.loudness / s.level_norm;
    s.even = even;
    s.breath_gains = gains;
    s.effort = note.effort;
    Carried carried;
    // A dying singer hands over its closing sounds only in the first 30 ms of its current segment;
    // a held one does so at any time.
    if (values.mono && (was_held || s.seg_time < 0.03f)) carried = carried_part(s, was_held, values.art.carry_soft);
    write_plan(s, note.plan, carried);
    // The carried segments delay the new syllable, so its coda falls due later by the same amount.
    s.coda_due = carried.total + note.coda_delay;
    s.patter_step = note.patter_step;
    s.level_base = note.loudness / s.level_norm;
    s.effort_base = note.effort;
    s.intensity = note.intensity;
    s.joined = false;
    s.stressed = note.stressed;
    s.word_end = note.word_end;
    s.word_at = note.word_at;
    s.word_syllable = note.word_syllable;
    s.patter_seed = note.seed;
    s.syllables_sung = 0;
  }
  return moved;
}

void Chorus::add(const NoteStart& note, float even, const BreathGains& gains) {
  const std::uint8_t ch = note.channel;
  const std::uint8_t sung = note.note;
  const std::size_t part = note.part;
  const double rate = values.rate;
  // 17. New singers: one object per soloist or section group.
  const SectionLayout layout = section_layout(values.section_size);
  const bool solo = values.section_size <= 1;
  const VoiceType& part_row = voice_type_row(part);
  const float part_level = part != values.voice_type ? std::pow(10.0f, part_row.level_db / 20.0f) : 1.0f;
  // Dividing by the square root of the section size keeps the sum of many independent voices near
  // the level of one: nine singers are each scaled by a third.
  const float level_norm = std::sqrt(static_cast<float>(std::max<std::uint64_t>(values.section_size, 1))) / part_level;
  const float f0 = values.tuning * std::exp2((static_cast<float>(sung) - 69.0f) / 12.0f);
  const float rate_f = static_cast<float>(rate);
  const float high_scale = std::exp2(0.2f * values.tract) * part_row.formant_scale * (part_row.women ? 1.12f : 1.0f);
  const float scoop_k = glide_k(values.scoop_time, rate);
  // One phrase-end draw per line of the channel.
  const std::uint64_t line_draw =
      SplitMix64::mix(values.seed ^ (static_cast<std::uint64_t>(note.line_count) * kGolden) ^
                      ((static_cast<std::uint64_t>(ch) + 1) << 48));
  // Built from the engine seed, the line count and the channel but not from rng, so all notes and
  // objects of one line share the same draw.
  const float phrase_u = static_cast<float>(static_cast<double>(line_draw >> 11) * (1.0 / 9007199254740992.0));

  for (std::uint64_t j = 0; j < layout.objects; ++j) {
    // Checked for each object, so a section can take several places. The last singer fills the
    // freed slot, which avoids shifting the list but changes its order; the guard prevents a move
    // onto itself.
    if (singers.size() >= kMaxSingers) {
      const std::size_t victim = steal_victim(singers);
      if (victim + 1 != singers.size()) singers[victim] = std::move(singers.back());
      singers.pop_back();
    }
    rng += kGolden;
    // The stepped rng makes two strikes of the same note differ, and the object index separates
    // the objects of one section.
    ObjectDraws draw(SplitMix64::mix(rng) ^ ((j << 40) + (std::uint64_t{1} << 40)) ^ (sung * kGolden) ^ values.seed);

    Singer s;
    s.member_count = solo ? 1 : layout.members[j];
    const float var = values.variation;
    for (std::uint64_t m = 0; m < s.member_count; ++m) {
      Member& mb = s.members[m];
      mb.rng = SplitMix64::mix(draw.seed() ^ ((m + 1) * 0xd1b54a32d192ed03ULL));
      mb.walk_rng = SplitMix64::mix(mb.rng ^ 0x6a09e667f3bcc909ULL);
      if (solo) {
        mb.delay_steps = 0;
        mb.detune = 3.0f * var * draw.normal();
      } else {
        // A timing of 30 ms and a draw of 0.5 give 720 frames at 48000 Hz, then cut to whole
        // control steps. A delay shorter than one step becomes 0, and that member is on from the
        // start.
        mb.delay_steps =
            static_cast<std::uint64_t>(std::floor(draw.uniform() * values.timing * 0.001f * static_cast<float>(rate))) /
            kStep;
        mb.detune = draw.normal() * values.spread;
      }
      mb.on = mb.delay_steps == 0 ? 1.0f : 0.0f;
      mb.vib_rate = (1.0f + 0.06f * var * draw.normal()) * values.vib_rate;
      // The floor matters at high variation: at 1.5 the lowest draw would give about -0.04 and
      // turn the vibrato over.
      mb.vib_scale = std::max(1.0f + 0.2f * var * draw.normal(), 0.3f);
      mb.vib_phase = draw.uniform() * kTwoPiF;
      mb.jitter_phase = 0.3f * draw.uniform();
      // Drawn even when the scoop is not used, so a quick repeated note consumes as many draws as
      // any other.
      const float scoop_g = draw.normal();
      const float scoop =
          (note.from_rest || !note.quick_again) ? std::max(1.0f + 0.3f * var * scoop_g, 0.0f) * values.scoop : 0.0f;
      mb.pitch_target = sung;
      // The scoop is in hundredths of a semitone: a scoop of 50 starts note 60 at 59.5, and the
      // pitch glides up from there.
      mb.pitch_start = mb.pitch = static_cast<float>(sung) - scoop / 100.0f;
      mb.pitch_k = scoop_k;
      mb.overshoot = 0.0f;
    }

    float vowel_scale;
    if (solo) {
      vowel_scale = 1.0f + 0.01f * var * draw.normal();
    } else {
      // Braces fix the order of the two draws from left to right.
      s.formant_factors = {clampf(1.0f + 0.025f * var * draw.normal(), 0.92f, 1.08f),
                           clampf(1.0f + 0.028f * var * draw.normal(), 0.92f, 1.08f)};
      s.voice_level = clampf(1.0f + 0.02f * var * draw.normal(), 0.94f, 1.06f);
      float pan =
          layout.objects == 1 ? 0.0f : static_cast<float>(j) / static_cast<float>(layout.objects - 1) * 1.7f - 0.85f;
      // Four objects start from -0.85, -0.28, 0.28 and 0.85 before the small random shift. A width
      // of 0 puts all of them in the centre.
      pan = clampf((pan + 0.08f * draw.normal()) * values.width, -1.0f, 1.0f);
      const float angle = (pan + 1.0f) * std::numbers::pi_v<float> / 4.0f;
      // Equal-power panning: the centre gives 1 on both sides, hard left gives about 1.41 and 0,
      // and the squares add up to 2 at any position.
      s.pan_gains = {std::cos(angle) * std::numbers::sqrt2_v<float>, std::sin(angle) * std::numbers::sqrt2_v<float>};
      vowel_scale = 1.0f + 0.045f * var * draw.normal();
    }
    s.vowel_scale = vowel_scale;

    // The vocal tract starts on the note's vowel, as this object sings it.
    s.voice_type = part;
    const FormantSet set = sung_at(rate, values.nasal, sung_base(values, part, note.vowel, vowel_scale, 0.0f), f0);
    // The filter values are written directly, with no glide, and before set_filters, which works
    // from the singer.
    s.filters.formant_freq = set.freq;
    s.filters.formant_bw = set.bw;
    s.filters.nasal_amount = set.nasal;
    s.filters.nasal_zero = set.nasal_zero;
    set_filters(rate_f, s);
    s.mouth.set_air(high_scale, rate_f, voiced_top_gain(part_row.women));

    s.level_norm = level_norm;
    s.level_target = s.level_base = note.loudness / level_norm;
    // The draw scales the phrase end by 0.7 to 1.5; a draw of 0.5 gives 1.1.
    s.phrase_end = values.phrase_end * (0.7f + 0.8f * phrase_u);
    s.effort = s.effort_base = note.effort;
    s.intensity = note.intensity;
    s.even = even;
    s.breath_gains = gains;
    s.channel_level = note.channel_level;

    write_plan(s, note.plan, Carried{});
    s.coda_due = note.coda_delay;
    s.patter_step = note.patter_step;
    s.glide_cents = note.onset_cents;
    s.level = 0.0f;
    s.held = true;
    s.breath = false;
    s.joined = false;
    s.stressed = note.stressed;
    s.word_end = note.word_end;
    s.channel = ch;
    s.note = sung;
    s.word_at = note.word_at;
    s.word_syllable = note.word_syllable;
    // Object 0 keeps the note's own seed and the others differ from it, so the objects of a
    // section do not share one patter seed.
    s.patter_seed = j ^ note.seed;
    singers.push_back(s);
  }
}

}  // namespace orvane_core::voices
