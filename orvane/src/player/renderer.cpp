/*
 * Plays the queued events on the engines and mixes them into one output block at a time. take()
 * runs commands and puts events into a time-ordered heap; render() dispatches those due in the
 * block, sums the engines with their fades, hands the mix to the recorder and applies volume and
 * limiter; done() then moves the clock on and publishes the figures. The last engine is the
 * current one and the others ring out, with fades_[i] belonging to engines_[i], so fades_ is one
 * shorter. Pedals, levels, controllers and bends are remembered here so that a swapped-in engine
 * can be brought to the same state.
 */
#include "player/renderer.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/convert.hpp"
#include "base/denormals.hpp"
#include "base/panic.hpp"
#include "mix/layers.hpp"
#include "player/in_blocks.hpp"

namespace orvane::player {

using orvane_core::kBlock;
using orvane_core::kHighestKey;
using orvane_core::Kind;
using orvane_core::kLowestKey;
using orvane_core::Parts;
using orvane_core::saturating_cast;
using Steady = std::chrono::steady_clock;

namespace {

// The heap's order: the earlier time first, then the earlier arrival.
bool later(const Scheduled& a, const Scheduled& b) noexcept {
  // The standard heap functions keep the greatest element at the front, so ordering by "later"
  // puts the earliest event there.
  return a.time != b.time ? a.time > b.time : a.arrival > b.arrival;
}

float db_to_gain(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

// The volume gain: the player drives the limiter 6 dB above the volume.
float volume_gain(float volume_db) noexcept {
  // A volume of -6 dB gives a gain of 1, and 0 dB gives about 2.
  return static_cast<float>(std::pow(10.0, (static_cast<double>(volume_db) + 6.0) / 20.0));
}

// Controllers kept per channel, in the order they are replayed.
constexpr std::array<std::uint8_t, 3> kKeptControllers = {1, 2, 11};

// Returns the index into controls_[channel], not the controller number: 11 gives 2.
std::optional<std::size_t> kept_controller(std::uint8_t number) noexcept {
  for (std::size_t i = 0; i < kKeptControllers.size(); ++i)
    if (kKeptControllers[i] == number) return i;
  return std::nullopt;
}

constexpr std::array<EventKind (*)(std::uint8_t), 3> kPedalWord = {&EventKind::sustain, &EventKind::sostenuto,
                                                                   &EventKind::soft};

EventKind bend_word(std::uint16_t bits) noexcept {
  return EventKind(static_cast<std::uint64_t>(Kind::Bend) | (static_cast<std::uint64_t>(bits) << 16));
}

// Adds frame i of `in` times g0 + (g1 - g0) * i / n into `out`.
void ramp_add(std::span<float> out, std::span<const float> in, float g0, float g1, std::size_t n) noexcept {
  // The last frame stops one step short of g1, where the next block begins: from 1 to 0 over 4
  // frames the gains are 1, 0.75, 0.5 and 0.25.
  const float step = (g1 - g0) / static_cast<float>(n);
  for (std::size_t i = 0; i < n; ++i) out[i] += in[i] * (g0 + step * static_cast<float>(i));
}

float peak(std::span<const float> x) noexcept {
  float m = 0.0f;
  for (const float v : x) m = std::max(m, std::fabs(v));
  return m;
}

// Joins the lambdas in command() into one visitor; a Cmd alternative without a lambda then does
// not compile.
template <class... F>
struct Visit : F... {
  using F::operator()...;
};

}  // namespace

// Full level while more than `length` frames remain, then a straight line to 0 at the deadline.
// With a length of 192000, 288000 frames left give 1 and 96000 left give 0.5. A zero length counts
// as 1, which avoids a division by zero.
float Fade::gain_at(std::uint64_t t) const noexcept {
  const std::uint64_t left = deadline > t ? deadline - t : 0;
  return static_cast<float>(
      std::min(static_cast<double>(left) / static_cast<double>(std::max<std::uint64_t>(length, 1)), 1.0));
}

// The gain starts at the volume in force, so the first block does not ramp from another level. It
// is read through the member stats_, since the parameter has been moved from by then; stats_ must
// therefore be declared before gain_.
Renderer::Renderer(EngineBox first, MpscReceiver<TimedEvent> events, MpscReceiver<Cmd> commands, double rate,
                   std::shared_ptr<Stats> stats, std::shared_ptr<Keys> keys, Recorder recorder, bool small)
    : recorder_(std::move(recorder)),
      events_(std::move(events)),
      commands_(std::move(commands)),
      limiter_(orvane_core::Limiter::live(rate)),
      published_at_(Steady::now()),
      stats_(std::move(stats)),
      keys_(std::move(keys)),
      rate_(rate),
      gain_(volume_gain(stats_->volume_db.load(std::memory_order_relaxed))),
      small_(small) {
  ORVANE_ASSERT(first != nullptr, "the renderer needs an engine");
  // Room reserved up front so that playing never grows the lists; a swap
  // storm or a flood of queued events may still grow them.
  engines_.reserve(8);
  fades_.reserve(8);
  queue_.reserve(4096);
  levels_.reserve(16);
  engines_.push_back(std::move(first));
}

Renderer::~Renderer() = default;

// ---- commands and scheduling -------------------------------------------------

void Renderer::take() {
  Cmd cmd;
  while (commands_.try_recv_into(cmd)) {
    command(cmd);
    // What the command still holds (a closure's captures and storage) goes
    // to the reaper; without room it is dropped here, not at the next one.
    retire_.spent(cmd);
    cmd = AllSoundOff{};
  }
  // Events come after the commands, so schedule() prefetches on an engine that was swapped in by
  // this same call, and an AllSoundOff has emptied the queue before these are added.
  TimedEvent e;
  while (events_.try_recv_into(e)) schedule(e.time, e.channel, e.word);
  // Two losses add up here: events the channel could not take, and those schedule() turned away at
  // kQueueLimit.
  stats_->dropped.store(events_.dropped() + dropped_, std::memory_order_relaxed);
}

void Renderer::command(Cmd& cmd) {
  std::visit(Visit{
                 [&](AllSoundOff&) { all_sound_off(); },
                 [&](SetEngine& c) {
                   // set_engine() uses the engine without a check, so a null one is stopped here.
                   if (c.engine) set_engine(std::move(c.engine));
                 },
                 [&](Capture& c) { recorder_.command(c, *stats_); },
                 [&](OnLayers& c) {
                   // A bare engine has no layers; the closure is then not run at all.
                   if (auto* mix = current().layers(); mix != nullptr && c.run) c.run(*mix);
                 },
             },
             cmd);
}

void Renderer::all_sound_off() {
  // Every channel is released, marked for every layer: a note held on a
  // channel other than 0, or in a layer that does not listen to channel 0,
  // must end too.
  for (auto& e : engines_) {
    for (std::uint8_t c = 0; c < 16; ++c) {
      const auto every = static_cast<std::uint8_t>(kEveryLayer | c);
      for (unsigned n = kLowestKey; n <= kHighestKey; ++n)
        e->event_on(0, every, EventKind::note_off(static_cast<std::uint8_t>(n)));
      for (const auto pedal : kPedalWord) e->event_on(0, every, pedal(0));
    }
    e->forget_announced();
  }
  for (auto& p : recorder_.pedals) p = {};
  for (auto& e : engines_)
    for (std::uint8_t c = 0; c < 16; ++c) e->event_on(0, c, EventKind::controller(121, 0));
  // The remembered controllers and bends are cleared along with the engines' own, or the next swap
  // would replay them. levels_ stays as it is and is still replayed.
  for (auto& c : controls_) c = {};
  bend_ = {};
  queue_.clear();
  keys_->send({rendered_, kReleaseAllCode, 0});
  for (auto& h : recorder_.held) h.reset();
}

// Expects a non-null engine. The state is replayed while the engine is still a local, before it
// becomes the current one and gets its first note.
void Renderer::set_engine(EngineBox engine) {
  // In small mode render() calls process_piece(), so an engine that does not report pieces() is
  // wrapped first.
  if (small_ && !engine->pieces()) engine = std::make_unique<InBlocks>(std::move(engine));
  // The new engine starts where the old one stands: pedals down, channel
  // levels, controllers and bends.
  for (std::uint8_t c = 0; c < 16; ++c)
    for (std::size_t p = 0; p < 3; ++p)
      if (const std::uint8_t v = recorder_.pedals[c][p]; v != 0) engine->event_on(0, c, kPedalWord[p](v));
  for (const auto& [channel, db] : levels_) engine->event_on(0, channel, EventKind::channel_level(db));
  for (std::uint8_t c = 0; c < 16; ++c) {
    for (std::size_t k = 0; k < kKeptControllers.size(); ++k)
      if (controls_[c][k]) engine->event_on(0, c, EventKind::controller(kKeptControllers[k], *controls_[c][k]));
    if (bend_[c] != 0) engine->event_on(0, c, bend_word(bend_[c]));
  }
  // The old engine keeps its level for two seconds and fades over four.
  fades_.push_back(
      {rendered_ + saturating_cast<std::uint64_t>(6.0 * rate_), saturating_cast<std::uint64_t>(4.0 * rate_)});
  // The waiting presses were prefetched on the engine that was current when they were queued, but
  // this one will play them.
  announce_queued(*engine);
  engines_.push_back(std::move(engine));
  // Swaps in quick succession: all but the two newest ringing engines fade
  // from where they stand to silence within a quarter second.
  if (fades_.size() >= 3) {
    const std::uint64_t quarter = saturating_cast<std::uint64_t>(0.25 * rate_);
    // With three fades only index 0 is shortened; the two newest keep their full course.
    for (std::size_t i = 0; i + 2 < fades_.size(); ++i) {
      Fade& f = fades_[i];
      const double g = static_cast<double>(f.gain_at(rendered_));
      // The time left is scaled by the present gain so that the level does not jump: at 48 kHz a
      // gain of 0.5 gives 6000 frames of a 12000-frame fade, which again starts at 0.5. A fade
      // that would end sooner anyway is left alone.
      const std::uint64_t deadline = rendered_ + saturating_cast<std::uint64_t>(g * static_cast<double>(quarter));
      if (deadline < f.deadline) f = {deadline, quarter};
    }
  }
}

void Renderer::announce_queued(orvane_core::Engine& engine) const {
  // The earliest queued events one by one without touching the queue: a
  // small heap of the queue's own heap positions, whose smallest is always
  // the next event in time and arrival order.
  constexpr std::size_t kMostLooked = 1024, kMostAnnounced = 128;
  // Each look takes one position out and puts at most two in, so the count grows by one at most.
  // From 1 it reaches 1025 after 1024 looks, within the array.
  std::array<std::size_t, kMostLooked + 2> next{};
  const auto after = [this](std::size_t a, std::size_t b) { return later(queue_[a], queue_[b]); };
  std::size_t count = 0, announced = 0;
  if (!queue_.empty()) next[count++] = 0;
  for (std::size_t looked = 0; count > 0 && looked < kMostLooked && announced < kMostAnnounced; ++looked) {
    std::pop_heap(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(count), after);
    const std::size_t at = next[--count];
    const Scheduled& e = queue_[at];
    if (e.word.is_press()) {
      engine.prefetch_on(e.channel, e.word.note(), e.word.velocity());
      ++announced;
    }
    // In a heap no child comes before its parent, so a position becomes a candidate only once its
    // parent is taken: position 3 brings in 7 and 8.
    for (const std::size_t child : {2 * at + 1, 2 * at + 2})
      if (child < queue_.size()) {
        next[count++] = child;
        std::push_heap(next.begin(), next.begin() + static_cast<std::ptrdiff_t>(count), after);
      }
  }
}

void Renderer::schedule(std::uint64_t time, std::uint8_t channel, EventKind word) {
  // Checked before anything else, so an event that is turned away leaves file_notes_ unchanged.
  if (queue_.size() >= kQueueLimit) {
    ++dropped_;
    return;
  }
  if ((channel & kFileEvent) != 0) {
    // A file event plays on the layers that hear the file's channels, or on
    // every layer when none does; its note-off goes where its note-on went.
    const auto ch = static_cast<std::uint8_t>(channel & 0x0F);
    channel = ch;
    if (const auto* mix = current().layers(); mix != nullptr) {
      const std::uint16_t files = stats_->file_channels.load(std::memory_order_relaxed);
      bool heard = false;
      // file_channels is a bit mask by channel: 0b101 asks whether a layer hears channel 0 or
      // channel 2.
      for (std::uint8_t k = 0; k < 16 && !heard; ++k) heard = ((files >> k) & 1) != 0 && mix->hears(k);
      if (!heard) channel = static_cast<std::uint8_t>(ch | kEveryLayer);
    }
    if (word.is_release()) {
      // The layers may have changed since the press. If note 60 went to every layer, its bit is
      // set and its release goes to every layer too, even if some layer hears the file's channels
      // by now.
      if (file_notes_[ch].test(word.note() & 0x7F)) {
        file_notes_[ch].reset(word.note() & 0x7F);
        channel |= kEveryLayer;
      }
    } else if (word.is_press()) {
      // Stored for each press, also as false, so that an older mark on the same note does not
      // steer the next release.
      file_notes_[ch].set(word.note() & 0x7F, (channel & kEveryLayer) != 0);
    }
  }
  // The prefetch happens when the event arrives, which gives the engine the time until the event
  // is due.
  if (word.is_press()) current().prefetch_on(channel, word.note(), word.velocity());
  // The sequence number keeps events of equal time in the order they came; the heap alone would
  // not.
  queue_.push_back({word, time, seq_++, channel});
  std::push_heap(queue_.begin(), queue_.end(), later);
}

// ---- one block ---------------------------------------------------------------

void Renderer::dispatch(std::size_t n) {
  // The window is half open: with rendered_ at 1000 and n at 128, an event at 1127 plays now and
  // one at 1128 waits for the next block.
  const std::uint64_t end = rendered_ + n;
  while (!queue_.empty() && queue_.front().time < end) {
    std::pop_heap(queue_.begin(), queue_.end(), later);
    const Scheduled e = queue_.back();
    queue_.pop_back();
    play(e);
  }
}

void Renderer::play(const Scheduled& e) {
  if (e.time < rendered_) stats_->late.fetch_add(1, std::memory_order_relaxed);
  // A late event plays on the block's first frame: with rendered_ at 1000, time 990 gives offset 0
  // and time 1040 gives 40. `shown` is held to the block's start in the same way.
  const std::size_t offset = e.time > rendered_ ? static_cast<std::size_t>(e.time - rendered_) : 0;
  const std::uint64_t shown = std::max(e.time, rendered_);
  auto* mix = current().layers();
  const bool heard = mix == nullptr || mix->hears(e.channel);
  const std::size_t ch = e.channel & 0x0F;
  const EventKind w = e.word;
  bool was_held = false;

  if (w.is_press()) {
    recorder_.held[ch].set(w.note() & 0x7F);
    if (heard) {
      keys_->send({shown, w.note(), 1});
      // One bit per layer slot: 0b0101 reports slots 0 and 2.
      const std::uint8_t slots = mix != nullptr ? mix->hearers(e.channel) : 0;
      for (std::uint8_t s = 0; s < 4; ++s)
        if (((slots >> s) & 1) != 0) keys_->send({shown, static_cast<std::uint8_t>(kSlotCode + s), 1});
    }
  } else if (w.is_release()) {
    // Sent whether or not a layer hears the channel, unlike the press, so a key shown before the
    // layers changed is still cleared.
    keys_->send({shown, w.note(), 0});
    // Read before the reset below, because the recorder drops releases of notes that were not
    // held.
    was_held = recorder_.held[ch].test(w.note() & 0x7F);
    recorder_.held[ch].reset(w.note() & 0x7F);
  } else {
    switch (w.kind_byte()) {
      case static_cast<std::uint8_t>(Kind::Sustain):
      case static_cast<std::uint8_t>(Kind::Sostenuto):
      case static_cast<std::uint8_t>(Kind::Soft): {
        // Relies on the three pedal kinds having consecutive values, in the order used by
        // recorder_.pedals and kPedalWord.
        const std::size_t p = w.kind_byte() - static_cast<std::uint8_t>(Kind::Sustain);
        recorder_.pedals[ch][p] = w.pedal_value();
        // A pedal going up is reported even when unheard, for the same reason as a key's release.
        if (w.pedal_value() == 0 || heard)
          keys_->send({shown, static_cast<std::uint8_t>(kSustainCode + p), w.pedal_value()});
        break;
      }
      case static_cast<std::uint8_t>(Kind::Controller):
        if (const auto k = kept_controller(w.controller_number())) {
          controls_[ch][*k] = w.controller_value();
        } else if (w.controller_number() == 121) {
          // Controller 121 clears what is remembered for this channel, so a later swap does not
          // bring back values from before the reset.
          controls_[ch] = {};
          bend_[ch] = 0;
        }
        break;
      case static_cast<std::uint8_t>(Kind::Bend):
        // The inverse of bend_word(), which puts these 16 bits back in the same place.
        bend_[ch] = static_cast<std::uint16_t>(w.raw() >> 16);
        break;
      case static_cast<std::uint8_t>(Kind::ChannelLevel): {
        // Removing the old entry and appending keeps one level per channel with the latest at the
        // back, which is the one render() takes for a bare engine.
        std::erase_if(levels_, [ch](const auto& l) { return l.first == ch; });
        levels_.emplace_back(static_cast<std::uint8_t>(ch), w.level_db());
        stats_->channel_db[ch].store(w.level_db(), std::memory_order_relaxed);
        break;
      }
      default:
        break;
    }
  }

  // Offered before the block is mixed, so a press that starts a take has sent its Start by the
  // time recorder_.block() gets the audio of the same block.
  recorder_.offer({e.time, e.channel, w}, was_held, rendered_, *stats_);

  // A note starts on the current engine only; everything else reaches the
  // ringing ones too, so their held notes and pedals still end.
  if (w.is_press()) {
    current().event_on(offset, e.channel, w);
  } else {
    for (auto& engine : engines_) engine->event_on(offset, e.channel, w);
  }
}

// Leaves rendered_ alone; done() must follow with the same n, or the next block would cover the
// same stretch of time again.
void Renderer::render(std::size_t n) {
  ORVANE_ASSERT(n >= 1 && n <= kBlock && (small_ || n == kBlock), "a render block of an impossible length");
  const orvane_core::FlushToZero ftz;
  dispatch(n);

  const std::span<float> out_l(out_left_.data(), n), out_r(out_right_.data(), n);
  std::fill(out_l.begin(), out_l.end(), 0.0f);
  std::fill(out_r.begin(), out_r.end(), 0.0f);
  const auto t0 = Steady::now();
  const bool measuring = orvane_core::mix::measuring();
  const std::size_t at_start = engines_.size();
  Parts block_parts;

  const float level_end = levels_.empty() ? 1.0f : db_to_gain(levels_.back().second);
  for (std::size_t i = 0; i < engines_.size(); ++i) {
    auto& e = *engines_[i];
    if (small_)
      e.process_piece(std::span<float>(scratch_left_.data(), n), std::span<float>(scratch_right_.data(), n));
    else
      e.process(scratch_left_, scratch_right_);
    if (measuring) block_parts.add(e.last_piece());
    const bool is_current = i + 1 == engines_.size();
    // The fade is taken at both ends of the block and ramped between them, so consecutive blocks
    // join without a step.
    float g0 = is_current ? 1.0f : fades_[i].gain_at(rendered_);
    float g1 = is_current ? 1.0f : fades_[i].gain_at(rendered_ + n);
    if (e.layers() == nullptr) {
      // A mix applies channel levels to its layers itself; a bare engine
      // gets the latest level of any channel here.
      g0 *= level_gain_;
      g1 *= level_end;
      // The current engine is the last in the loop, so ringing bare engines have already ramped
      // from the same old level when it is replaced.
      if (is_current) level_gain_ = level_end;
    }
    ramp_add(out_l, std::span<const float>(scratch_left_.data(), n), g0, g1, n);
    ramp_add(out_r, std::span<const float>(scratch_right_.data(), n), g0, g1, n);
  }

  // Runs after the mix, so an engine that has just gone idle still has its last block heard.
  retire();
  recorder_.block(out_l, out_r, n, *stats_);
  report_.most_engines = std::max({report_.most_engines, static_cast<std::uint64_t>(at_start), block_parts.pieces});

  const auto t_out = Steady::now();
  const float target = volume_gain(stats_->volume_db.load(std::memory_order_relaxed));
  float reduction = 0.0f;
  if (limiter_) {
    const float g = limiter_->process(out_l, out_r, gain_, target);
    // A gain of 0.5 is about 6 dB of reduction. The floor of 1e-6 keeps the logarithm finite and
    // limits the result to 120 dB.
    reduction = std::max(-20.0f * std::log10(std::max(g, 1e-6f)), 0.0f);
  } else {
    // Without a limiter the volume still moves in a ramp over the block, so a change does not
    // click.
    const float step = (target - gain_) / static_cast<float>(n);
    for (std::size_t i = 0; i < n; ++i) {
      const float g = gain_ + step * static_cast<float>(i);
      out_l[i] *= g;
      out_r[i] *= g;
    }
  }
  gain_ = target;
  const auto t_end = Steady::now();
  if (measuring)
    report_.output_nanos +=
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(t_end - t_out).count());

  report_.reduction_db = std::max(report_.reduction_db, reduction);
  raise_to(stats_->reduction_db, reduction);
  raise_to(stats_->reduction_db_2, reduction);

  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(t_end - t0);
  busy_ += elapsed;
  // Work time as a share of the block's playing time: 128 frames at 48 kHz last 2.67 ms, so 1.33
  // ms of work is a load of 0.5, and above 1 the block took longer than it plays.
  const double load = static_cast<double>(elapsed.count()) * 1e-9 * rate_ / static_cast<double>(n);
  if (load > report_.worst_load) {
    report_.worst_load = load;
    report_.worst_parts = block_parts;
    report_.worst_frames = n;
  }
  raise_to(stats_->peak_left, peak(out_l));
  raise_to(stats_->peak_right, peak(out_r));
}

void Renderer::retire() {
  // The current engine (the last) never goes this way.
  for (std::size_t i = 0; i + 1 < engines_.size();) {
    if (engines_[i]->idle() || rendered_ >= fades_[i].deadline) {
      // The engine's figures must be taken before it is handed over, as it may be destroyed at
      // once. gone_overflows_ keeps its share in the totals that done() publishes.
      report_.parts.add(engines_[i]->take_parts());
      gone_overflows_ += engines_[i]->overflows();
      retire_(std::move(engines_[i]));
      // Both lists lose the same index, which keeps each fade with its engine; `i` stays, since
      // the next engine has moved into its place.
      engines_.erase(engines_.begin() + static_cast<std::ptrdiff_t>(i));
      fades_.erase(fades_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void Renderer::done(std::size_t n) {
  rendered_ += n;
  stats_->rendered.store(rendered_, std::memory_order_relaxed);
  if (rendered_ >= 2048) stats_->started.store(true, std::memory_order_relaxed);
  period_frames_ += n;
  std::uint64_t voices = 0;
  for (const auto& e : engines_) voices += e->active_voices();
  stats_->voices.store(voices, std::memory_order_relaxed);
  stats_->ringing.store(engines_.size() - 1, std::memory_order_relaxed);
  orvane_core::Overflows full = gone_overflows_;
  for (const auto& e : engines_) full += e->overflows();
  // Engines and commands that the reaper had no room for are counted in with the full pools.
  full.pool_full += retire_.destroyed_here();
  stats_->pool_full.store(full.pool_full, std::memory_order_relaxed);
  stats_->queue_full.store(full.queue_full, std::memory_order_relaxed);
  if (Steady::now() - published_at_ >= std::chrono::seconds(1)) publish();
}

void Renderer::publish() {
  const bool measuring = orvane_core::mix::measuring();
  // Seconds of audio rendered, not of wall time.
  report_.seconds = static_cast<double>(period_frames_) / rate_;
  const double busy = static_cast<double>(busy_.count()) * 1e-9;
  // In thousandths: 0.25 s of work for 1 s of audio gives 250. The lower bound avoids dividing by
  // zero when no frames were rendered.
  report_.load = saturating_cast<std::uint64_t>(std::floor(busy / std::max(report_.seconds, 1e-9) * 1000.0));
  stats_->load.store(report_.load, std::memory_order_relaxed);
  // Covers the engines still here; retire() has already added the parts of those that left during
  // the period.
  if (measuring)
    for (auto& e : engines_) report_.parts.add(e->take_parts());
  report_.measuring = measuring;
  {
    // Tried, never waited for: a reader holding the lock costs this period's
    // report, not a late block.
    std::unique_lock lock(stats_->report_mutex, std::try_to_lock);
    if (lock.owns_lock()) stats_->report = report_;
  }
  report_ = {};
  busy_ = {};
  period_frames_ = 0;
  published_at_ = Steady::now();
}

}  // namespace orvane::player
