// The piano engine's construction and its answers to the Engine operations.
#include "piano/engine/synth_engine.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "base/cpu.hpp"
#include "base/numbers.hpp"
#include "base/numtext.hpp"
#include "base/panic.hpp"
#include "base/rng.hpp"
#include "frame/cache_files.hpp"
#include "frame/render.hpp"
#include "piano/model/sympathetic.hpp"
#include "piano/note/note.hpp"
#include "rooms/body.hpp"

namespace orvane_core::piano::engine {

namespace {

// ORVANE_APART, read once per process.
double apart_by() {
  static const double by = [] {
    const char* text = std::getenv("ORVANE_APART");
    if (text == nullptr) return 1.0;
    const std::optional<double> x = params::parse_number(text);
    // A factor that is not finite would turn every weight, and so the whole
    // output, into NaN: it counts as no number.
    return x && std::isfinite(*x) ? *x : 1.0;
  }();
  return by;
}

// One side's body impulse response: the body modes, scaled by `body`, with
// the soundboard's own modes added when it rings.
std::vector<float> body_side(const Params& p, const model::Model& m, double rate, std::size_t n, unsigned side,
                             std::uint64_t seed) {
  const double size1 = std::min(p.get("size"), 1.0);
  const double spread = p.get("stereo_spread");
  const double ring = p.get("body_ring"), match = p.get("tone_match");
  std::vector<double> ir = spread > 0.0
                               ? rooms::body::body_ir_side(rate, n, size1, ring, match, seed ^ 0xB0D1, side, spread)
                               : rooms::body::body_ir(rate, n, size1, ring, match, (side + 0xB0D1) ^ seed);
  const double body = p.get("body") * 0.8;
  for (double& x : ir) x *= body;

  const double soundboard = p.get("soundboard");
  if (soundboard > 0.0) {
    SplitMix64 s((spread > 0.0 ? 23306 : 23306 + side) ^ seed ^ SplitMix64::kIncrement);
    SplitMix64 w(seed ^ 0x9E3779B92E947C17ULL);
    const bool apart_side = side == 1 && spread > 0.0;
    std::vector<Partial> modes;
    modes.reserve(m.soundboard.modes.size());
    for (const model::SoundboardMode& mode : m.soundboard.modes) {
      const double f = mode.freq * (1.0 + (s.uniform() - 0.5) * 0.004);
      double phase = s.uniform() * kTwoPi;
      double amp = mode.gain;
      if (apart_side) {
        const double x = std::clamp((f - 110.0) / 180.0, 0.0, 1.0);
        const double width = spread * (0.35 + 0.65 * (3.0 - 2.0 * x) * x * x);
        phase += (2.0 * w.uniform() - 1.0) * width * kPi;
        amp *= std::pow(10.0, w.normal_like() * 3.0 * width / 20.0);
      }
      modes.push_back({f, amp, 6.9078 / mode.decay_time, 0.0, phase});
    }
    const auto length = static_cast<std::size_t>(std::floor(1.2 * rate));
    const std::vector<double> modal = rooms::body::modal_ir_cached(modes, length, rate);
    double energy = 0.0;
    for (double x : modal) energy += x * x;
    const double norm = energy > 0.0 ? std::sqrt(energy) : 1.0;
    if (ir.size() < modal.size()) ir.resize(modal.size(), 0.0);
    for (std::size_t i = 0; i < modal.size(); ++i) ir[i] += modal[i] / norm * soundboard * 0.55;
  }
  return {ir.begin(), ir.end()};
}

AlignedVec<float> block_bus() { return AlignedVec<float>(kBlock, 0.0F); }

// The level law is kept between runs under a key of everything its notes
// are made from: the parameters as given, the rate, the quality, the seed,
// the velocity gains, the apart factor and which kernels run; the measured
// tables are the program's own, which the kept file's name follows. A
// development override (an ORVANE_ variable naming a table file or figures)
// can change what the law measures under the same key, so with one set, or
// with ORVANE_NO_CACHE, the law is measured afresh each time.
bool law_keepable() {
  static const bool keep = [] {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
      const std::string_view v(*e);
      if (v.starts_with("ORVANE_") && !v.starts_with("ORVANE_NO_AVX2=")) return false;
    }
    return true;
  }();
  return keep;
}

std::string law_key(const Params& params, double rate, QualityLevel quality, std::uint64_t seed,
                    const std::optional<std::array<float, 128>>& velocity_gain, double apart) {
  std::string gains = "none";
  if (velocity_gain) {
    gains.clear();
    for (const float g : *velocity_gain) gains += fmt::format("{:08x}", std::bit_cast<std::uint32_t>(g));
  }
  return fmt::format("{}|{}|{}|{}|{}|{}|{:016x}", params.debug_text(), short_number(rate), name(quality), seed,
                     has_avx2() ? "avx2" : "scalar", short_number(apart), kept::siphash13(gains));
}

// The kept file's most bytes: the key line, the law and the checksum.
std::uint64_t law_file_bytes(const std::string& key) { return key.size() + 64 + 88 * 5 * 8; }

std::optional<LawTable> kept_law(const std::string& key) {
  std::optional<LawTable> law;
  (void)kept::kept_bytes(
      "level law", key, [] { return std::string(); },
      [&law](std::string_view bytes) {
        law = law_from_bytes(bytes);
        return law.has_value();
      },
      law_file_bytes(key));
  return law;
}

void keep_law(const std::string& key, const LawTable& law) {
  (void)kept::kept_bytes(
      "level law", key, [&law] { return law_bytes(law); }, [](std::string_view) { return true; }, law_file_bytes(key));
}

}  // namespace

double apart_of(const Params& resolved) { return resolved.get("movement_model") < 0.5 ? 0.0 : apart_by(); }

std::array<float, 128> velocity_gains(const VelocityLevels& levels, double dynamics) {
  const double d = std::clamp(dynamics, 6.0, 60.0);
  const double span = std::max(-levels[1], 1.0);
  const double k = d / span - 1.0;
  std::array<float, 128> gains{};
  for (std::size_t v = 0; v < gains.size(); ++v) gains[v] = static_cast<float>(std::pow(10.0, levels[v] * k / 20.0));
  return gains;
}

Biquad low_split_at(double rate) noexcept {
  const double w = kTwoPi * 300.0 / rate;
  const double alpha = std::sin(w) / (2.0 * (1.0 / std::sqrt(2.0)));
  const double a0 = 1.0 + alpha, c = std::cos(w);
  const auto b0 = static_cast<float>((1.0 + c) / 2.0 / a0);
  return {b0, static_cast<float>(-(1.0 + c) / a0), b0, static_cast<float>(-2.0 * c / a0),
          static_cast<float>((1.0 - alpha) / a0)};
}

SynthEngine::SynthEngine(const Params& params, double rate_hz, QualityLevel quality, std::uint64_t seed_,
                         const VelocityLevels* levels)
    : rate(rate_hz), seed(seed_), note_options(model::options_for(quality)) {
  // The parameter as given, not resolved: no macro knob drives it.
  const double dynamics = params.get("dynamics");
  if (dynamics > 0.0 && levels != nullptr) velocity_gain = velocity_gains(*levels, dynamics);
  // Every measured table is built now, so that no note parses one on the
  // render thread; they are parsed while the body responses are made, which
  // do not read them (the law's notes do).
  std::exception_ptr tables_failed;
  std::jthread tables;
  try {
    tables = std::jthread([&tables_failed] {
      try {
        model::warm_tables();
      } catch (...) {
        tables_failed = std::current_exception();
      }
    });
  } catch (const std::system_error&) {
    model::warm_tables();
  }
  const auto tables_ready = [&] {
    if (tables.joinable()) tables.join();
    if (tables_failed) std::rethrow_exception(std::exchange(tables_failed, nullptr));
  };
  const Params resolved = params.resolved();
  const auto made = std::make_shared<model::Model>(resolved, rate, seed);
  const bool final_quality = quality == QualityLevel::Final;

  const std::size_t ir_size = final_quality ? 320 : 80;
  const std::vector<float> ir_left = body_side(resolved, *made, rate, ir_size, 0, seed);
  const std::vector<float> ir_right = body_side(resolved, *made, rate, ir_size, 1, seed);
  body_convolvers.emplace_back(ir_left, kBlock);
  body_convolvers.emplace_back(ir_right, kBlock);

  low_gain = static_cast<float>(1.0 - resolved.get("body_low"));
  low_split = low_split_at(rate);

  regulation = resolved.get("regulation");
  even_keys = resolved.get("even_keys") >= 0.5;
  if (final_quality && (even_keys || regulation > 0.0)) {
    const regulate::BodySend send{
        low_gain > 0.0F ? 1 : 0, low_split.b0, low_split.b1, low_split.b2, low_split.a1, low_split.a2, low_gain, 1.0F};
    body = std::make_shared<const regulate::BodyResponse>(
        regulate::BodyResponse::with_send(ir_left, ir_right, rate, send));
    body_flag = even_keys;
  }

  model = made;
  // What the law's notes are placed with, then the law's threads; the room,
  // the strings, the equaliser and the microphones are made meanwhile (the
  // law reads none of them, nor writes anything but its own rows).
  stereo_low = resolved.get("stereo_low");
  stereo_spread = resolved.get("stereo_spread");
  key_phases = resolved.get("key_phases") >= 0.5;
  apart = apart_of(resolved);
  character_share = model::character_share(resolved);
  const bool lawful = body && resolved.get("regulation_model") >= 0.5;
  // The law reads the placing only; the whole preparer (the strings' drives
  // too) follows once the strings are made and the law's threads are done
  // with this one.
  NotePreparer prepare;
  prepare.model = model;
  prepare.options = note_options;
  prepare.place = placement();
  prepare.key_phases = key_phases;
  prepare.apart = apart;
  prepare.body = body;
  prepare.body_flag = body_flag;
  prepare.feed_weight = feed_weight;
  prepare.early = lawful;
  prepare.rate = rate;
  prepare.velocity_gain = velocity_gain;
  preparer = std::make_shared<const NotePreparer>(prepare);
  tables_ready();
  // A law kept by an earlier run with the same key is read back; otherwise
  // it is measured, and kept once finished.
  std::optional<LawMeasuring> law;
  std::string kept_key;
  if (lawful && law_keepable()) {
    kept_key = law_key(params, rate, quality, seed, velocity_gain, apart);
    level_law = kept_law(kept_key);
  }
  if (lawful && !level_law) law = start_law(4);

  room = rooms::Room::create(resolved, rate, seed);
  room_key = rooms::key(resolved, rate, seed);

  resonance = resolved.get("resonance");
  string_ring = resolved.get("string_ring");
  if (final_quality && (resonance > 0.0 || string_ring > 0.0)) {
    std::array<float, kKeys> strength{};
    for (unsigned k = 0; k < kKeys; ++k)
      strength[k] = static_cast<float>(std::clamp(model::damper_strength(resolved, k), 0.0, 1.0));
    bank.emplace(sympathetic::StringTable(*made), strength, kBankParts);
  }

  out_gain = static_cast<float>(std::pow(10.0, resolved.output_gain_db() / 20.0) * 0.08);

  resonance_wash = resolved.get("resonance_wash");
  tone_hz = 500.0 * std::exp2(4.0 * resolved.get("resonance_tone"));
  tone_match = static_cast<float>(resolved.get("tone_match"));
  rattle = resolved.get("rattle");
  sympathetic_model = resolved.get("resonance_model") >= 0.5;
  damper_drop_gain = static_cast<float>(std::pow(10.0, -resolved.get("damper_drop") / 20.0));
  const double cutoff = resolved.get("release_cutoff");
  release_floor = cutoff > -90.0 ? static_cast<float>(std::pow(10.0, cutoff / 20.0)) : 0.0F;
  ramp_coef = static_cast<float>(1.0 - std::exp(-1.0 / (0.07 * rate)));
  ring_ramp_coef = static_cast<float>(1.0 - std::exp(-1.0 / (0.008 * rate)));
  restrike = static_cast<float>(resolved.get("restrike"));
  eq = rooms::eq::Eq::create(resolved, rate);
  mics = rooms::Mics::create(resolved, rate, kBlock, seed);

  for (AlignedVec<float>* bus :
       {&dry_left,   &dry_right, &feed,       &knock,    &strings_left, &strings_right, &body_left,
        &body_right, &mic_left,  &mic_right,  &low_part, &feed_fix,     &ambient,       &mix_left,
        &mix_right,  &hard_left, &hard_right, &fix_mix,  &fade_buf,     &bloom_buf})
    *bus = block_bus();
  // Room for the events of the busiest blocks: queueing them never allocates.
  queue.reserve(kQueueRoom);
  taken.reserve(kQueueRoom);
  // The voices and the landing ramps of all of them, at the bounds: playing
  // never grows them.
  voices.reserve(kMostVoices + kMostFading);
  ramps.reserve(kMostVoices + kMostFading);
  ramp_gains.reserve((kMostVoices + kMostFading) * kBlock);
  if (bank) {
    // The strings' oscillators of a dense passage under the pedal, and what
    // a voice's strings are worked out in.
    bank->reserve(kBankRoom);
    const std::size_t partials = model::most_partials(note_options);
    ring_scratch = sympathetic::RingScratch(partials);
    if (sympathetic_model) ring_entries = RingEntries(bank->table(), placement(), rate);
    if (!sympathetic_model) excite_scratch = sympathetic::ExciteScratch(bank->table(), partials);
  }
  if (law) {
    level_law = finish_law(std::move(*law));
    if (!kept_key.empty()) keep_law(kept_key, *level_law);
  }
  prepare.drives = bank.has_value() && sympathetic_model;
  preparer = std::make_shared<const NotePreparer>(std::move(prepare));
}

double SynthEngine::early_of(const model::NoteSpec& spec, std::uint64_t k) const { return preparer->early_of(spec, k); }

LawTable SynthEngine::measure_law(unsigned threads) const { return finish_law(start_law(threads)); }

SynthEngine::LawMeasuring SynthEngine::start_law(unsigned threads) const {
  const unsigned n = std::max(threads, 1U);
  LawMeasuring measuring;
  measuring.rows = std::make_unique<std::vector<std::vector<std::pair<std::size_t, LawRow>>>>(n);
  auto& results = *measuring.rows;
  {
    auto& workers = measuring.workers;
    workers.reserve(n);
    for (unsigned t = 0; t < n; ++t) {
      try {
        workers.emplace_back([this, t, n, &out = results[t]] {
          try {
            // The law reads a note's partials, strands and sources only;
            // the attack residual, a quarter of a note's making, is left out.
            model::NoteOptions options = note_options;
            options.residual = 0;
            // One seed for every key and velocity: the law follows the keys,
            // not the draws.
            const std::uint64_t law_seed = seed ^ 0x1E7E1ULL;
            for (std::size_t k = t; k < kKeys; k += n) {
              LawRow row{};
              for (std::size_t c = 0; c < row.size(); ++c) {
                const auto note = static_cast<std::uint8_t>(k + kLowestKey);
                const auto velocity = static_cast<std::uint8_t>(kLawVelocities[c]);
                row[c] = early_of(model->note(note, velocity, false, options, law_seed), k);
              }
              out.emplace_back(k, row);
            }
          } catch (const std::exception& e) {
            panic(std::string("level law: ") + e.what());
          }
        });
      } catch (const std::system_error&) {
        panic("failed to spawn thread");
      }
    }
  }
  return measuring;
}

LawTable SynthEngine::finish_law(LawMeasuring measuring) {
  measuring.workers.clear();  // joined
  LawTable table(kKeys);
  for (const auto& rows : *measuring.rows)
    for (const auto& [k, row] : rows) {
      ORVANE_ASSERT(k < kKeys, "level law: a row beyond the keyboard");
      table[k] = row;
    }
  return smooth_law(table);
}

Placement SynthEngine::placement() const noexcept {
  return {seed, character_share.first, character_share.second, stereo_spread, stereo_low, even_keys};
}

double SynthEngine::damper_depth(std::size_t k) const noexcept {
  if (dampers.held[k] != 0 || dampers.sostenuto_held[k]) return 0.0;
  return pedal_damper_depth(dampers.sustain_value);
}

void SynthEngine::event(std::size_t offset, EventKind word) { event_on(offset, 0, word); }

void SynthEngine::event_on(std::size_t offset, std::uint8_t channel, EventKind word) {
  if (queue.size() >= kQueueRoom) {
    ++events_left_out;
    return;
  }
  queue.push_back({std::min<std::uint64_t>(offset, kBlock - 1), velocity_in_range(word), channel});
}

void SynthEngine::process(std::span<float> left, std::span<float> right) {
  require_block(left, right);
  run(left, right, kBlock, false);
}

void SynthEngine::process_piece(std::span<float> left, std::span<float> right) {
  // An empty piece renders nothing; its events wait for the next call
  // rather than being lost with an emptied queue.
  if (left.empty()) return;
  run(left, right, std::min(left.size(), kBlock), true);
}

bool SynthEngine::idle() const {
  if (!voices.empty() || (bank && bank->size() != 0)) return false;
  for (const rooms::Convolver& c : body_convolvers)
    if (c.sounding()) return false;
  if (mics && !mics->quiet()) return false;
  return !room || !room->busy();
}

Parts SynthEngine::take_parts() {
  parts.voices_sounding = std::any_of(body_convolvers.begin(), body_convolvers.end(),
                                      [](const rooms::Convolver& c) { return c.sounding(); })
                              ? 1
                              : 0;
  parts.tails_sounding = mics && !mics->quiet() ? 1 : 0;
  parts.rooms_busy = room && room->busy() ? 1 : 0;
  if (ahead) parts.ahead_ns += ahead->take_build_ns();
  const Parts out = parts;
  parts = Parts{};
  return out;
}

std::optional<TakenRoom> SynthEngine::take_room() {
  room_taken = true;
  TakenRoom out;
  out.key = room_key;
  if (room) out.room = rooms::box_room(std::move(*room));
  room.reset();
  out.level = out_gain;
  return out;
}

}  // namespace orvane_core::piano::engine
