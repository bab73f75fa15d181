// Event handling of the piano engine: every event moves the dampers and
// pedals; a note-on builds its note, lets the other strings answer it, and
// appends a voice of oscillators with their weights, feeds and level
// correction. A voice lives until the segment renderer retires it, 60 s at
// the longest, unless a note beyond the voice bounds takes it back.
#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <optional>
#include <utility>

#include "base/convert.hpp"
#include "base/numbers.hpp"
#include "base/panic.hpp"
#include "base/rng.hpp"
#include "piano/engine/stage_clock.hpp"
#include "piano/engine/synth_engine.hpp"
#include "piano/model/sympathetic.hpp"
#include "piano/note/note.hpp"

namespace orvane_core::piano::engine {

namespace {

using C = std::complex<double>;

// The body-response ratio that evens a note's level when there is no level
// law: how much stronger the note's partials come out through the smoothed
// body than through the exact one, weighted by each partial's first second.
double body_ratio(const regulate::BodyResponse& b, std::span<const Partial> partials, std::span<const Gains> weights,
                  double regulation) {
  const auto& first = b.first();
  const auto& second = b.second();
  const auto& total = b.smoothed_total();
  double smooth = 0.0, exact = 0.0;
  const std::size_t n = std::min(partials.size(), weights.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Partial& p = partials[i];
    const double x = p.freq / b.bin_width();
    const std::size_t at = x > 0.0 ? saturating_cast<std::size_t>(std::floor(x)) : 0;
    if (total.empty() || at >= total.size() - 1) continue;
    const double t = x - static_cast<double>(at);
    const C a = (1.0 - t) * C(first[at]) + t * C(first[at + 1]);
    const C bb = (1.0 - t) * C(second[at]) + t * C(second[at + 1]);
    const double power = (1.0 - t) * static_cast<double>(total[at]) + t * static_cast<double>(total[at + 1]);
    const auto w0 = static_cast<double>(weights[i].left), w1 = static_cast<double>(weights[i].right_im),
               w2 = static_cast<double>(weights[i].right_re);
    const C sigma = C(w0 + w1, w2) / 4.0;
    const double q = p.amp * p.amp * (1.0 - std::exp(-p.decay)) / std::max(p.decay, 1e-9);
    smooth += q * (power * std::norm(sigma) + 0.5 * (w0 * w0 + w1 * w1 + w2 * w2));
    exact += q * 0.5 * (std::norm(w0 + a * sigma) + std::norm(C(w1, w2) + bb * sigma));
  }
  if (!(smooth > 0.0) || !(exact > 0.0)) return 1.0;
  return std::pow(std::clamp(std::sqrt(smooth / exact), 0.4, 2.5), regulation);
}

std::uint64_t samples(double seconds_times_rate) noexcept { return saturating_cast<std::uint64_t>(seconds_times_rate); }

// How loud a voice's partials sound now, squared: what taking back compares.
double loudness(const Voice& v) noexcept {
  double e = 0.0;
  for (const Osc& p : v.partials) e += p.z.norm();
  const double g = static_cast<double>(v.land_gain) * static_cast<double>(v.fade);
  return e * g * g;
}

bool fading_out(const Voice& v) noexcept { return v.fade_target == 0.0F; }

}  // namespace

void SynthEngine::apply(std::uint64_t offset, EventKind word, std::uint8_t channel) {
  dampers.update(word, channel);
  // Only a key going down starts a voice. A kind-0 word of velocity 0 is a
  // key coming up, which the dampers have just counted as one: a voice for it
  // would play at a velocity no note is built for and no note-off would end.
  if (!word.is_press()) return;
  if (!make_room(word.note() - kLowestKey)) {
    // Left out as if it had been played: its announcement is used up and
    // the notes after it keep their sequence numbers.
    if (ahead) {
      Remains unused;
      unused.note = ahead->take(Announcement{dampers.soft, word.note(), word.velocity(), notes_started}, {});
      let_go(unused);
    }
    ++notes_started;
    ++notes_left_out;
    return;
  }
  start_note(offset, word);
}

bool SynthEngine::make_room(std::uint64_t k) {
  std::size_t on_key = 0, sounding = 0;
  for (const Voice& v : voices)
    if (!fading_out(v)) {
      ++sounding;
      if (v.key == k) ++on_key;
    }
  if (voices.size() >= kMostVoices + kMostFading) return false;
  if (on_key < kMostVoicesPerKey && sounding < kMostVoices) return true;
  const bool of_key = on_key >= kMostVoicesPerKey;
  Voice* quietest = nullptr;
  double least = 0.0;
  for (Voice& v : voices) {
    if (fading_out(v) || (of_key && v.key != k)) continue;
    const double l = loudness(v);
    if (quietest == nullptr || l < least) {
      quietest = &v;
      least = l;
    }
  }
  quietest->fade_target = 0.0F;
  ++voices_taken_back;
  return true;
}

void SynthEngine::start_note(std::uint64_t offset, EventKind word) {
  // The soft pedal as it stood before this event: a note-on leaves it as it was.
  const bool soft = dampers.soft;
  const bool timed = block_timed;
  const std::uint8_t note = word.note(), velocity = word.velocity();
  const unsigned k = note - kLowestKey;
  StageClock::time_point t = timed ? StageClock::now() : StageClock::time_point{};
  std::unique_ptr<ReadyNote> note_box;
  if (ahead) note_box = ahead->take(Announcement{soft, note, velocity, notes_started}, ahead_wait);
  if (timed) {
    const auto now = StageClock::now();
    parts.note_wait_ns += elapsed_ns(t, now);
    t = now;
  }

  const std::uint64_t note_seed = note_seed_of(seed, notes_started);
  ++notes_started;
  if (note_box) {
    ++served;
  } else {
    note_box = std::make_unique<ReadyNote>();
    note_box->spec = model->note(note, velocity, soft, note_options, note_seed);
    note_box->prepared = preparer->prepare(note_box->spec, note, velocity, soft, note_seed);
    if (timed) {
      const auto now = StageClock::now();
      parts.note_here_ns += elapsed_ns(t, now);
      t = now;
    }
    ++parts.work_c;  // a note that was not ready ahead
  }
  // The voice takes what it keeps; the rest goes with the box.
  model::NoteSpec& spec = note_box->spec;
  PreparedNote& prepared = note_box->prepared;

  const float g = preparer->gain_of(velocity);
  const auto gd = static_cast<double>(g);

  if (restrike < 1.0F)
    for (Voice& v : voices)
      if (v.key == k) v.fade_target *= restrike;

  const double pedal = pedal_damper_depth(dampers.sustain_value);
  if (bank) {
    if (sympathetic_model) {
      const std::vector<sympathetic::Drive>& drives = prepared.drives;
      const auto level = [&](unsigned j) {
        if (j >= sympathetic::kFirstUndamped) return string_ring * 0.24;
        const double d = dampers.held[j] != 0 || dampers.sostenuto_held[j] ? 0.0 : pedal;
        return (1.0 - d) * resonance;
      };
      bank->table().ring_into(drives, k, tone_hz, level, ring_scratch.rings, ring_scratch.rings_scratch);
      ring_strings(*bank, ring_scratch.rings, dampers, ring_entries, placement(), rate);
    } else {
      sympathetic::ExciteScratch& scratch = excite_scratch;
      std::vector<sympathetic::NotePartial>& offered = scratch.offered;
      offered.clear();
      if (spec.partials.size() > offered.capacity()) ++rings_grown;
      for (const Partial& p : spec.partials) offered.emplace_back(p.freq, p.amp * gd);
      const auto add = [&](const sympathetic::Groups& groups) {
        for (const Partial& p : groups.damped) bank->add(p, Hold::pedal(), Gains{}, 0.0F, rate);
        for (const Partial& p : groups.undamped) bank->add(p, Hold::free(), Gains{}, 0.0F, rate);
      };
      bank->table().excite_into(k, offered, resonance, string_ring, scratch);
      add(scratch.groups);
      if (resonance_wash > 0.0) {
        const double w = resonance_wash * 0.05;
        bank->table().wash_into(k, offered, resonance * w, string_ring * w, note_seed, scratch);
        add(scratch.groups);
      }
    }
  }
  if (timed) {
    const auto now = StageClock::now();
    parts.note_ring_ns += elapsed_ns(t, now);
  }

  const std::vector<Gains>& weights = prepared.weights;

  Voice v;
  v.partials = std::move(prepared.partials);

  // With the level law the note moves towards its key's law; without it, a
  // body response evens the note by its own ratio.
  if (body && level_law) {
    // Worked out with the note (under the soft pedal, on the same note
    // unsoft).
    ORVANE_ASSERT(prepared.early_db.has_value(), "a note under the level law is prepared with its early level");
    const double e_db = *prepared.early_db;
    const double c = law_factor(law_level((*level_law)[k], velocity), e_db, regulation);
    for (Osc& o : v.partials) o.z = o.z * c;
  } else if (body) {
    const double c = body_ratio(*body, spec.partials, weights, regulation);
    for (Osc& o : v.partials) o.z = o.z * c;
  }
  if (velocity_gain)
    for (Osc& o : v.partials) o.z = o.z * gd;

  const double f0 = model->fundamental(k);
  std::vector<strands::Link> links = std::move(prepared.links);
  const auto settle = model::settle_pairs(model->strands, k, f0);
  const bool settles = std::any_of(settle.begin(), settle.end(), [](const auto& s) { return s.first != 0.0; });
  if (!links.empty() || settles) v.strands.interaction = strands::Interaction{std::move(links), settle};

  const auto& texture = model->strands.texture;
  const bool drift = rattle != 0.0 || std::any_of(texture.begin(), texture.end(), [](double x) { return x != 0.0; });
  if (drift) {
    v.mode = 1;
    StrandState& s = v.strands;
    for (std::size_t n = 0; n < kStrands; ++n) s.drift_scale[n] = {0.05 * texture[n], texture[n]};
    const double touch = static_cast<double>(velocity) / 127.0;
    s.flutter_gain = 0.35 * rattle * touch;
    s.flutter_cents = 8.0 * rattle * touch;
    const double a = std::exp(-kTwoPi * 6.0 / (rate / 512.0));
    const double b = std::exp(-kTwoPi * 40.0 / (rate / 512.0));
    s.walk_smooth = a;
    s.flutter_smooth = b;
    s.walk_depth = std::sqrt(std::pow(1.0 - a * a, 3.0) / ((1.0 + a * a) * std::pow(1.0 - a, 4.0)));
    s.flutter_depth = std::sqrt((1.0 + b) / (1.0 - b));
    s.rng = note_seed ^ 0x9E3779B925049C15ULL;
  } else {
    v.mode = v.strands.interaction ? 0 : 2;
  }
  for (std::size_t n = 0; n < kStrands; ++n) {
    const auto it = std::find(spec.strands.begin(), spec.strands.end(), static_cast<std::uint8_t>(n));
    const auto i = static_cast<std::size_t>(it - spec.strands.begin());
    v.strands.strand_freq[n] = it != spec.strands.end() && i < spec.partials.size() ? spec.partials[i].freq : 0.0;
  }

  v.key = k;
  v.start = offset;
  if (spec.noise) {
    v.noise_on = true;
    Noise& z = v.noise;
    z.gain = *spec.noise * gd;
    const double w = kTwoPi * spec.noise_hz / rate;
    const double alpha = std::sin(w) / 1.8;
    z.b0 = alpha / (1.0 + alpha);
    z.b2 = -alpha / (1.0 + alpha);
    z.a1 = -2.0 * std::cos(w) / (1.0 + alpha);
    z.a2 = (1.0 - alpha) / (1.0 + alpha);
    z.decay = spec.noise_time;
    z.attack = std::max(1.0, std::max(0.6 * spec.fade_in + 0.7 * spec.onset, 0.0004) * rate);
    z.end = samples(8.0 * spec.noise_time * rate);
    z.rng = note_seed ^ 0x9E3779B9D830BCCBULL;
  }
  v.fade_in = samples(spec.fade_in * rate);
  v.onset_len = spec.onset == 0.0 ? 0 : samples(7.0 * spec.onset * rate);
  v.onset_tau = spec.onset * rate;
  v.knock_amp = spec.knock_amp * gd;
  v.knock_len = std::max<std::uint64_t>(samples(std::round(spec.knock_time * rate)), 2);
  v.bloom = static_cast<float>(spec.bloom);
  v.bloom_len = std::max<std::uint64_t>(samples(std::round(spec.bloom_time * rate)), 1);
  v.bloom_tau = std::max(spec.bloom_tau * rate, 1.0);
  if (spec.residual_left) v.residual_left = std::move(*spec.residual_left);
  if (spec.residual_right) v.residual_right = std::move(*spec.residual_right);
  if (velocity_gain) {
    for (float& x : v.residual_left) x *= g;
    for (float& x : v.residual_right) x *= g;
  }
  const double theta = (spec.pan + 0.5) * kPi / 2.0;
  v.gain_left = static_cast<float>(std::sqrt(2.0) * std::cos(theta));
  v.gain_right = static_cast<float>(std::sqrt(2.0) * std::sin(theta));
  v.stereo = stereo_spread > 0.0;
  v.fix_on = std::any_of(v.partials.begin(), v.partials.end(), [](const Osc& o) { return o.less != 0.0F; });
  v.pedal_seen = static_cast<float>(1.0 - pedal);
  v.drop_weight = static_cast<float>(std::clamp(spec.damper, 0.0, 1.0));
  v.end = samples(60.0 * rate);
  // Within the room the engine reserved for its voices and their landing
  // ramps (make_room keeps to it).
  voices.push_back(std::move(v));
  Remains rest;
  rest.note = std::move(note_box);
  let_go(rest);
}

void SynthEngine::let_go(Remains& r) noexcept {
  if (!ahead) return;  // without workers, freed here as `r` goes
  if (!ahead->let_go(r)) ++remains_freed_here;
}

void SynthEngine::retire_ended() {
  const auto ended = [](const Voice& v) {
    const bool sounding = !v.partials.empty() || (v.noise_on && v.clock < v.noise.end) || v.clock < v.knock_len ||
                          v.clock < v.residual_left.size();
    return !(v.clock < v.end && sounding);
  };
  if (ahead) {
    // Their storage goes to the workers first, so that closing the gaps
    // below moves only empty lists over them.
    for (Voice& v : voices) {
      if (!ended(v)) continue;
      Remains r;
      r.partials = std::move(v.partials);
      r.residual_left = std::move(v.residual_left);
      r.residual_right = std::move(v.residual_right);
      if (v.strands.interaction) r.links = std::move(v.strands.interaction->links);
      let_go(r);
    }
  }
  std::erase_if(voices, ended);
}

void SynthEngine::prefetch(std::uint8_t note, std::uint8_t velocity) {
  if (velocity == 0) return;
  if (!ahead) ahead.emplace(preparer, seed);
  ahead->announce(dampers.soft, note, velocity, notes_started);
}

void SynthEngine::start_threads() {
  if (!ahead) ahead.emplace(preparer, seed);
}

Overflows SynthEngine::overflows() const {
  Overflows n;
  n.pool_full = notes_left_out + remains_freed_here + rings_grown + (ahead ? ahead->freed_here() : 0) +
                (bank ? bank->left_out() : 0);
  n.queue_full = (ahead ? ahead->left_out() : 0) + events_left_out;
  return n;
}

void SynthEngine::forget_announced() {
  if (ahead) ahead->forget();
}

}  // namespace orvane_core::piano::engine
