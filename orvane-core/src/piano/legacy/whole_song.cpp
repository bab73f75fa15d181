/*
 * Renders a whole performance in one call: walk() turns the events into notes and damper and pedal
 * changes, Song holds these with the model, and render() has Song::note run as parallel jobs whose
 * results it mixes on its own thread. The mix lands in whole-song sums, panned left and right
 * beside mono dry, knock and sympathetic buffers. Half the dry sum plus the knock then drives both
 * the body and the soundboard convolutions, and the EQ and the reverb work on the finished stereo
 * pair. Floating-point addition depends on order, so the mixing order and the stage order are part
 * of the result.
 */
#include "piano/legacy/whole_song.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/partitioner.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/convert.hpp"
#include "base/denormals.hpp"
#include "base/numbers.hpp"
#include "base/panic.hpp"
#include "base/rng.hpp"
#include "piano/legacy/render_voice.hpp"
#include "rooms/body.hpp"
#include "rooms/eq.hpp"
#include "rooms/fft_convolve.hpp"
#include "rooms/reverb.hpp"

namespace orvane_core::piano::render {
namespace {

// Note i of a song gets seed * factor + i, wrapping modulo 2^64. Neighbouring song seeds therefore
// start about 1.1e12 apart, and notes of seed 1 and seed 2 cannot share a value in a song of
// ordinary length.
constexpr std::uint64_t kNoteSeedFactor = 1099511628211ULL;
// XORed with the song's seed. Left and right constants differ, and XOR with one common value keeps
// them different, so the two sides get distinct seeds for any song seed.
constexpr std::uint64_t kBodyLeftSeed = 0xb0d1, kBodyRightSeed = 0xb0d2;
constexpr std::uint64_t kBoardLeftSeed = 0x9e3779b97f4a271fULL, kBoardRightSeed = 0x9e3779b97f4a271eULL;

// Maps note 21 to key 0 and note 108 to key 87. The result indexes arrays of kKeys entries without
// a further bounds check, so the range is checked here.
unsigned key_of(std::uint8_t note) {
  ORVANE_ASSERT(note >= 21 && note <= 108, "a note outside 21 to 108 reached the whole-song renderer");
  return static_cast<unsigned>(note - 21);
}

// Wraps bare partials in an otherwise default NoteSpec, so sympathetic rings can go through the
// same render_voice as struck notes.
model::NoteSpec ring_spec(std::vector<Partial> rings) {
  model::NoteSpec spec;
  spec.partials = std::move(rings);
  return spec;
}

// The soundboard's modes as one side's partials, their detune and phase drawn
// from that side's generator.
std::vector<Partial> board_partials(const model::Soundboard& board, std::uint64_t state) {
  SplitMix64 rng(state);
  std::vector<Partial> out;
  out.reserve(board.modes.size());
  for (const model::SoundboardMode& m : board.modes) {
    // Two draws per mode, detune first and then phase. Changing their number or order would shift
    // the values of every later mode.
    const double u1 = rng.uniform(), u2 = rng.uniform();
    // With u1 from 0 to 1 the detune spans 0.2 percent each way, so a 440 Hz mode lands between
    // 439.12 and 440.88. 6.9078 is about ln 1000: at the rate 6.9078 / decay_time, exp(-rate * t)
    // falls to a thousandth, or 60 dB, after decay_time seconds.
    out.push_back({m.freq * (1.0 + (u1 - 0.5) * 0.004), m.gain, 6.9078 / m.decay_time, 0.0, kTwoPi * u2});
  }
  return out;
}

std::vector<double> unit_board_ir(const model::Soundboard& board, std::uint64_t state, double rate) {
  const auto modes = board_partials(board, state);
  // The response covers 1.2 seconds, 57600 samples at 48000 Hz. It is held in a vector of its own,
  // so the scaling on the next step changes only this one.
  std::vector<double> ir = rooms::body::modal_ir_cached(modes, count_of(1.2 * rate), rate);
  rooms::body::unit_energy(ir);
  return ir;
}

// Two convolutions of one signal side by side on the pool, left then right.
std::pair<std::vector<double>, std::vector<double>> convolve_pair(std::span<const double> signal,
                                                                  std::span<const double> left,
                                                                  std::span<const double> right) {
  std::vector<double> a, b;
  // Returns only when both tasks are done. Each task writes just its own vector, so no lock is
  // needed. Floating-point mode is a per-thread setting, so each task sets flush-to-zero itself
  // and the result does not hang on which thread runs it.
  tbb::parallel_invoke(
      [&] {
        const FlushToZero ftz;
        a = rooms::dsp::fft_convolve(signal, left);
      },
      [&] {
        const FlushToZero ftz;
        b = rooms::dsp::fft_convolve(signal, right);
      });
  return {std::move(a), std::move(b)};
}

// One biquad section over a whole channel in transposed direct form II,
// its state starting at zero.
void run_section(const rooms::eq::Section& s, std::span<double> x) {
  // The coefficients are taken as already divided by a0. s1 must be updated before s2, because it
  // needs the s2 of the previous sample. A unit impulse gives y = b0 and leaves s1 = b1 - a1 * b0
  // and s2 = b2 - a2 * b0.
  double s1 = 0.0, s2 = 0.0;
  for (double& v : x) {
    const double in = v;
    const double y = s.b0 * in + s1;
    s1 = s2 + s.b1 * in - s.a1 * y;
    s2 = s.b2 * in - s.a2 * y;
    v = y;
  }
}

std::vector<double> to_f64(const std::vector<float>& v) { return {v.begin(), v.end()}; }

// a += b over the shorter of the two.
void add_into(std::vector<double>& a, const std::vector<double>& b) {
  const std::size_t k = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < k; ++i) a[i] += b[i];
}

}  // namespace

Timelines walk(std::span<const midi::Event> events) {
  Timelines out;
  // A count and not a flag, as all channels share the keys: a key struck twice without a release
  // needs two note-offs before it counts as up.
  std::array<unsigned, kKeys> held{};
  std::array<bool, kKeys> sostenuto_set{};
  std::array<bool, kKeys> damped;
  // Every key starts damped, so the first strike of a key records a lift.
  damped.fill(true);
  bool sostenuto = false, sustain = false, soft = false;
  for (const midi::Event& e : events) {
    const double t = e.time;
    switch (e.kind.kind_byte()) {
      case 0:
        ++held[key_of(e.kind.note())];
        out.notes.push_back({t, e.kind.note(), velocity_in_range(e.kind).velocity(), soft});
        break;
      case 1: {
        unsigned& h = held[key_of(e.kind.note())];
        // A note-off without a matching note-on is ignored; the unsigned count would otherwise
        // wrap and hold the key down.
        if (h > 0) --h;
        break;
      }
      case 2: {
        const bool down = e.kind.pedal_value() >= 64;
        // Only crossings of 64 are recorded. Pedal values 70, 100, 30 give two entries, down at
        // the first and up at the last.
        if (down != sustain) {
          out.sustain.push_back({t, down});
          sustain = down;
        }
        break;
      }
      case 3:
        if (e.kind.pedal_value() >= 64) {
          // The set is taken only as the pedal goes down. Further values of 64 or more leave it
          // alone, so keys struck while the pedal is held do not join.
          if (!sostenuto) {
            for (std::size_t k = 0; k < kKeys; ++k) sostenuto_set[k] = held[k] > 0;
            sostenuto = true;
          }
        } else {
          sostenuto_set.fill(false);
          sostenuto = false;
        }
        break;
      case 4:
        soft = e.kind.pedal_value() >= 64;
        break;
      default:
        break;
    }
    // One pedal event can move many dampers, so all keys are compared after every event. With the
    // sustain down at 1.0, a key released at 1.5 and the pedal up at 2.0, the damper falls at 2.0.
    // Each key's list alternates between lifted and damped.
    for (std::size_t k = 0; k < kKeys; ++k) {
      const bool now = held[k] == 0 && !sustain && !sostenuto_set[k];
      if (now != damped[k]) {
        damped[k] = now;
        out.dampers[k].push_back({t, now});
      }
    }
  }
  return out;
}

std::size_t body_modes_of(QualityLevel quality) noexcept { return quality == QualityLevel::Final ? 320 : 80; }

std::vector<DamperSegment> note_segments(std::span<const DamperEvent> key_events, double time, double length) {
  std::vector<DamperSegment> out;
  double prev = 0.0;
  bool state = false;
  for (const DamperEvent& e : key_events) {
    // The strike's own damper lift carries the same time as the note, so it is passed over here;
    // the note already starts undamped.
    if (e.time <= time) continue;
    const double d = e.time - time;
    // Relies on the events being in time order. For a strike at 1.0, a damper falling at 2.5 and a
    // length of 4, the result is [0, 1.5) undamped and [1.5, 4) damped.
    if (d >= length) break;
    if (e.damped == state) continue;
    out.push_back({prev, d, state});
    prev = d;
    state = e.damped;
  }
  // The last segment always reaches `length`, so the list is never empty, even for a zero length.
  out.push_back({prev, length, state});
  return out;
}

Song::Song(std::span<const midi::Event> events, const Params& params, const RenderSettings& settings)
    : settings_(settings), resolved_(params.resolved()) {
  const double rate = static_cast<double>(settings.rate);
  // Built from resolved_, which the initializer list has already set. The string table below is
  // made from the model, so the model has to come first.
  model_ = std::make_unique<model::Model>(resolved_, rate, settings.seed);
  detail_ = model::options_for(settings.quality);
  timelines_ = walk(events);
  last_ = events.empty() ? 0.0 : events.back().time;
  end_ = settings.tail + last_;
  // Rounded up so a fraction of a sample still counts: a last event at 10 s with a 2 s tail gives
  // 576000 at 48000 Hz.
  n_ = ceiling_count(end_ * rate);
  resonance_ = resolved_.get("resonance");
  string_ring_ = resolved_.get("string_ring");
  // note() takes a null table as the sign to skip sympathetic strings, so lower qualities and
  // songs with both amounts at zero spend nothing on them.
  if (settings.quality == QualityLevel::Final && (resonance_ > 0.0 || string_ring_ > 0.0))
    table_ = std::make_unique<sympathetic::StringTable>(*model_);
}

// Writes only to its own result and reads the shared Song, which lets many jobs call it at once.
// The order is fixed by the data: the model's partials feed the voice first and then excite the
// strings.
NoteResult Song::note(std::size_t i) const {
  const Note& n = timelines_.notes[i];
  const unsigned k = key_of(n.note);
  const double rate = static_cast<double>(settings_.rate);
  const std::uint64_t seed = static_cast<std::uint64_t>(i) + settings_.seed * kNoteSeedFactor;
  NoteResult out;
  out.spec = model_->note(n.note, n.velocity, n.soft, detail_, seed);
  // A note at 100 s in a song ending at 130 s gets 30 s; with the end at 300 s it gets the 60 s
  // limit.
  const double length = std::min(kLongestNote, std::max(0.0, end_ - n.time));
  const auto segments = note_segments(timelines_.dampers[k], n.time, length);
  out.voice = render_voice(out.spec, segments, rate, seed);
  if (!table_) return out;

  std::vector<sympathetic::NotePartial> pairs;
  pairs.reserve(out.spec.partials.size());
  for (const Partial& p : out.spec.partials) pairs.emplace_back(p.freq, p.amp);
  sympathetic::Groups rings = table_->excite(k, pairs, resonance_, string_ring_);
  std::vector<float> sym;
  if (!rings.damped.empty()) {
    // These strings are damped by the sustain pedal and not by the struck key's own damper, hence
    // a second segment list.
    const auto pedal = pedal_segments(timelines_.sustain, n.time, length);
    sym = render_voice(ring_spec(std::move(rings.damped)), pedal, rate, seed);
  }
  if (!rings.undamped.empty()) {
    const DamperSegment free_ring{0.0, length, false};
    const auto extra = render_voice(ring_spec(std::move(rings.undamped)), {&free_ring, 1}, rate, seed);
    // sym may be empty or shorter than the free ring; growing it with zeros keeps the sum in range
    // and loses neither tail.
    if (sym.size() < extra.size()) sym.resize(extra.size(), 0.0f);
    for (std::size_t j = 0; j < extra.size(); ++j) sym[j] += extra[j];
  }
  out.sympathetic = std::move(sym);
  return out;
}

orvane_core::render::Rendered render(const midi::Performance& performance, const Params& params,
                                     const RenderSettings& settings) {
  const FlushToZero ftz;
  const Song song(performance.events, params, settings);
  const double rate = static_cast<double>(settings.rate);
  const std::uint64_t n = song.samples();
  // One more than n, so index n is valid and a note starting exactly there still has a sample to
  // write.
  const std::size_t len = static_cast<std::size_t>(n) + 1;
  std::vector<double> left(len, 0.0), right(len, 0.0), dry(len, 0.0), knock(len, 0.0), sym(len, 0.0);

  // Notes, a chunk at a time: the jobs of a chunk on the pool, their results
  // mixed here in note order.
  const std::size_t notes = song.timelines().notes.size();
  std::uint64_t oscillators = 0;
  std::vector<NoteResult> results;
  for (std::size_t first = 0; first < notes; first += kNotesAtOnce) {
    const std::size_t count = std::min(kNotesAtOnce, notes - first);
    // Drops the previous chunk's samples and gives each job a fresh slot. Jobs write to separate
    // slots of a vector whose size stays fixed while they run.
    results.assign(count, NoteResult{});
    // One note a task: notes differ in cost by a hundred times and more.
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, count, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
          const FlushToZero job_ftz;
          for (std::size_t j = range.begin(); j < range.end(); ++j) results[j] = song.note(first + j);
        },
        tbb::simple_partitioner());
    for (std::size_t j = 0; j < count; ++j) {
      const NoteResult& r = results[j];
      const std::uint64_t start = rounded_count(song.timelines().notes[first + j].time * rate);
      // Checked before the subtraction, which is unsigned and would wrap. With n = 100 and start =
      // 98, room is 3: samples 98, 99 and 100.
      if (start <= n) {
        const std::size_t room = static_cast<std::size_t>(n - start) + 1;
        const std::size_t at = static_cast<std::size_t>(start);
        for (std::size_t i = 0; i < std::min(room, r.sympathetic.size()); ++i)
          sym[at + i] += static_cast<double>(r.sympathetic[i]);
        // Equal-power panning: gl * gl + gr * gr is always 2. Pan 0 gives both gains 1, and pan
        // -0.5 gives about 1.414 on the left and 0 on the right.
        const double theta = (r.spec.pan + 0.5) * kPi / 2.0;
        const double gl = std::sqrt(2.0) * std::cos(theta), gr = std::sqrt(2.0) * std::sin(theta);
        for (std::size_t i = 0; i < std::min(room, r.voice.size()); ++i) {
          const double v = static_cast<double>(r.voice[i]);
          left[at + i] += gl * v;
          right[at + i] += gr * v;
          dry[at + i] += v;
        }
      }
      oscillators += r.spec.partials.size();
      // The knock is half a sine wave over m samples. At least 2 are needed: m = 0 would divide by
      // zero and m = 1 would hold only sin(0), while m = 2 reaches the peak at i = 1.
      const std::uint64_t m = std::max<std::uint64_t>(rounded_count(r.spec.knock_time * rate), 2);
      for (std::uint64_t i = 0; i < m && start <= n && i <= n - start; ++i)
        knock[start + i] += r.spec.knock_amp * std::sin(kPi * static_cast<double>(i) / static_cast<double>(m));
    }
  }
  // The last chunk's samples are no longer needed; they go before the long convolutions allocate
  // theirs.
  results.clear();
  results.shrink_to_fit();

  const Params& p = song.resolved();
  // Body resonance, driven by half the dry sum and the knock.
  std::vector<double> drive(len);
  // Taken before panning and without the sympathetic sum, so sympathetic strings excite neither
  // body nor soundboard. The soundboard stage reads the same drive again, so it has to outlive the
  // body stage.
  for (std::size_t k = 0; k < len; ++k) drive[k] = 0.5 * dry[k] + knock[k];
  dry = {};
  {
    const double body = p.get("body");
    const double size = std::min(p.get("size"), 1.0);
    const double ring = p.get("body_ring"), tone_match = p.get("tone_match");
    const std::size_t modes = body_modes_of(settings.quality);
    const auto ir_left = rooms::body::body_ir(rate, modes, size, ring, tone_match, settings.seed ^ kBodyLeftSeed);
    const auto ir_right = rooms::body::body_ir(rate, modes, size, ring, tone_match, settings.seed ^ kBodyRightSeed);
    const auto [body_left, body_right] = convolve_pair(drive, ir_left, ir_right);
    for (std::size_t k = 0; k < len; ++k) {
      left[k] += 0.8 * body * body_left[k] + 0.15 * knock[k];
      right[k] += 0.8 * body * body_right[k] + 0.15 * knock[k];
    }
  }
  knock = {};
  for (std::size_t k = 0; k < len; ++k) {
    left[k] += sym[k];
    right[k] += sym[k];
  }
  sym = {};

  if (const double soundboard = p.get("soundboard"); soundboard > 0.0) {
    const auto& board = song.model().soundboard;
    const auto ir_left = unit_board_ir(board, settings.seed ^ kBoardLeftSeed, rate);
    const auto ir_right = unit_board_ir(board, settings.seed ^ kBoardRightSeed, rate);
    const auto [board_left, board_right] = convolve_pair(drive, ir_left, ir_right);
    for (std::size_t k = 0; k < len; ++k) {
      left[k] += 0.55 * soundboard * board_left[k];
      right[k] += 0.55 * soundboard * board_right[k];
    }
  }
  drive = {};

  if (const auto eq = rooms::eq::Eq::create(p, rate)) {
    // Sections run in series, each over the whole channel, and each channel starts from zero
    // state. The reverb below receives the equalised signal.
    for (const rooms::eq::Section& s : eq->sections()) {
      run_section(s, left);
      run_section(s, right);
    }
  }

  if (const auto spec = rooms::reverb::ReverbSpec::from_params(p)) {
    const auto irs = rooms::reverb::irs(*spec, rate, settings.seed);
    std::vector<double> wet_left, wet_right;
    // Four responses: 0 is left to left, 1 left to right, 2 right to left and 3 right to right.
    // With two, each channel feeds only itself. Both wet signals are finished before left or right
    // changes, or the second would pick up reverb from the first.
    if (irs->true_stereo()) {
      wet_left = rooms::dsp::fft_convolve(left, to_f64(irs->responses[0]));
      add_into(wet_left, rooms::dsp::fft_convolve(right, to_f64(irs->responses[2])));
      wet_right = rooms::dsp::fft_convolve(left, to_f64(irs->responses[1]));
      add_into(wet_right, rooms::dsp::fft_convolve(right, to_f64(irs->responses[3])));
    } else {
      wet_left = rooms::dsp::fft_convolve(left, to_f64(irs->responses[0]));
      wet_right = rooms::dsp::fft_convolve(right, to_f64(irs->responses[1]));
    }
    const double amount = spec->amount;
    // Whatever part of the wet signal runs past the song buffer is cut off.
    for (std::size_t k = 0; k < std::min(len, wet_left.size()); ++k) left[k] += 0.8 * amount * wet_left[k];
    for (std::size_t k = 0; k < std::min(len, wet_right.size()); ++k) right[k] += 0.8 * amount * wet_right[k];
  }

  // 0 dB gives a gain of 0.08, and +6 dB about 0.16.
  const double gain = 0.08 * std::pow(10.0, p.output_gain_db() / 20.0);
  return orvane_core::render::finish(left, right, gain, song.last(), n + 1, notes, oscillators, settings.rate);
}

}  // namespace orvane_core::piano::render
