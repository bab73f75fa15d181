/*
 * Mixes the engines in the layer slots, and the retired ones still ringing, into one stereo output
 * with shared rooms. Events enter through event_on, which remembers pedals, controllers and
 * channel levels for engines set later, and route transposes them and delays them in a queue. Each
 * render delivers the events that are due, settles gains and rooms, renders the sources partly on
 * the layer pool, runs the rooms and drops what has ended. Layers name their halls by index, so an
 * ended hall is emptied in place and not erased. The pipelined form runs shared rooms on the pool
 * between calls and hands each block out one call later.
 */
#include "mix/layers.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "base/denormals.hpp"
#include "base/panic.hpp"
#include "rooms/room.hpp"

namespace orvane_core::mix {

// ---- the layer pool ----

std::size_t layer_pool_size(unsigned processors) noexcept {
  // Leaves one processor to the calling thread: 3 processors give 2 workers, 4 or more give 3. An
  // unknown count, reported as 0, gives 1.
  if (processors <= 2) return 1;
  return std::min<std::size_t>(processors - 1, 3);
}

// Built by the first caller and kept for the life of the process; the pointer is not deleted, so
// no static destructor stops the workers.
LayerPool& layer_pool() {
  static LayerPool* pool = [] {
    try {
      return new LayerPool(layer_pool_size(std::thread::hardware_concurrency()), "orvane layer ",
                           &sound_thread_started);
    } catch (const std::exception& e) {
      panic(std::string("the layers' threads could not be started: ") + e.what());
    }
  }();
  return *pool;
}

// ---- the mix ----

struct LayerMix::Hall {
  // Names the room's sound: set_taken compares it to decide whether a new engine can go on using
  // this hall.
  std::string key;
  // Collects the input of the layers that share the hall; the room then runs in place, so
  // afterwards the same buffers hold its output until they are added to the mix.
  std::vector<float> in_l = std::vector<float>(kBlock, 0.0f);
  std::vector<float> in_r = std::vector<float>(kBlock, 0.0f);
  RoomBox room;
  // Applied after the room. A layer with another level is scaled by room_level / level on its way
  // in, so its product comes out at its own level while older tails keep theirs.
  float level = 1.0f;

  bool busy() const { return room && room->busy(); }
};

// A pipelined render: two output blocks, the one this call makes and the one
// waiting for its rooms, which run on the layer pool meanwhile. It stays at
// one address while the mix moves, as do the halls (their list does not
// change while a pipeline runs), so the room job holds both.
struct LayerMix::Pipeline {
  std::array<std::array<std::vector<float>, 2>, 2> out{
      {{std::vector<float>(kBlock, 0.0f), std::vector<float>(kBlock, 0.0f)},
       {std::vector<float>(kBlock, 0.0f), std::vector<float>(kBlock, 0.0f)}}};
  std::size_t cur = 0;       // the block this call makes; cur ^ 1 the one waiting
  bool pending = false;      // out[cur ^ 1] waits to be handed out
  std::vector<Hall*> rooms;  // the waiting block's halls whose rooms run on the pool
  WorkerPool::Batch batch;
  // True from the submit until the batch is finished; while it is, the pool may be using the halls
  // and this object.
  bool launched = false;
  std::array<bool, 2> layers_idle{};  // per block: every engine idle with an empty queue after it
  bool idle = false;                  // idle as of the block handed out last
  std::span<float> give_l, give_r;    // where this call hands the waiting block out
  // Lets settle_pipeline be called at several points of one render and act at the first alone.
  bool settled = false;
  // Whether this call handed out a block; the first call after a start has none waiting.
  bool given = false;

  static void run_rooms(void* self, std::size_t) {
    auto* p = static_cast<Pipeline*>(self);
    // The floating-point mode belongs to a thread, so the worker sets it for itself.
    FlushToZero ftz;
    for (Hall* h : p->rooms)
      if (h->room) h->room->run(h->in_l, h->in_r, false);
  }
};

namespace {

constexpr std::uint64_t kCentreBend = static_cast<std::uint64_t>(Kind::Bend);

// Bit c of the mask stands for channel c: mask 5 hears channels 0 and 2. An event for all channels
// passes any mask, even an empty one.
bool hears_channel(std::uint16_t mask, std::uint8_t channel) {
  return is_all_channels(channel) || ((mask >> (channel & 15)) & 1) != 0;
}

// Pedals count as well as keys, since notes may sound on after their keys are up. While this is
// true a retired engine does not start its fade.
bool holding(const LayerMix::Voice& v) { return v.held.any() || v.sustain || v.sostenuto; }

// Stops one step short of g1, which is where the next block begins, so blocks join without a jump:
// from 0 to 1 over four frames the gains are 0, 0.25, 0.5, 0.75. n must not be 0.
void ramp_add(std::span<float> out, std::span<const float> in, float g0, float g1, std::size_t n) {
  const float step = (g1 - g0) / static_cast<float>(n);
  for (std::size_t i = 0; i < n; ++i) out[i] += in[i] * (g0 + static_cast<float>(i) * step);
}

void scale(std::span<float> x, float g, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] *= g;
}

}  // namespace

LayerMix::LayerMix(double rate) : rate_(rate) {
  // Order 0 marks a controller as not heard yet, and the replay in set_taken skips it.
  for (auto& ch : controllers_) ch.fill({kCentreBend, 0});
}
// A room job may still hold pointers into the halls, so it has to end before they are destroyed.
LayerMix::~LayerMix() { stop_pipeline(); }
LayerMix::LayerMix(LayerMix&&) noexcept = default;

// Clamped to 0..250 ms; 10 ms at 48000 Hz is 480 frames. Clamping lets a NaN through, so it is
// caught before the rounding, whose result would be unspecified.
std::uint64_t LayerMix::delay_frames(const Routing& r) const noexcept {
  const double ms = std::clamp(static_cast<double>(r.delay_ms), 0.0, 250.0);
  if (std::isnan(r.delay_ms)) return 0;
  return static_cast<std::uint64_t>(std::llround(ms * 0.001 * rate_));
}

// Of the channels the mask hears, the one whose level was set last decides: if channel 5 was set
// after channel 2, a layer hearing both takes 5's gain. With no level set on any of them the gain
// is 1.
float LayerMix::band_level(std::uint16_t mask) const noexcept {
  std::optional<std::size_t> best;
  for (std::size_t c = 0; c < 16; ++c) {
    if (((mask >> c) & 1) == 0) continue;
    if (!best || gains_[c].order >= gains_[*best].order) best = c;
  }
  if (!best || gains_[*best].order == 0) return 1.0f;
  return gains_[*best].gain;
}

// The target gain as a linear factor; render ramps towards it from applied_gain.
float LayerMix::layer_gain(const Layer& l) const noexcept {
  if (l.silenced) return 0.0f;
  return std::pow(10.0f, l.routing.level_db / 20.0f) * band_level(l.routing.mask) * l.trim;
}

void LayerMix::route(Voice& v, std::size_t offset, std::uint8_t channel, EventKind word) {
  if (!hears_channel(v.routing.mask, channel)) return;
  const auto kind = word.kind_byte();
  if (kind > 7) return;
  if (kind == 0 || kind == 1) {
    // Signed, because a negative octave can take a low note under 0. Note 60 with octave -1
    // becomes 48; a result outside the piano's keys drops the event, press and release alike.
    const int moved = static_cast<int>(word.note()) + 12 * v.routing.octave;
    if (!is_piano_note(static_cast<unsigned>(std::max(moved, 0))) || moved < 0) return;
    // The note sits in bits 8 to 15; the other bits of the word are kept.
    word = EventKind((word.raw() & ~std::uint64_t{0xFF00}) | (static_cast<std::uint64_t>(moved) << 8));
    if (word.is_press())
      v.held.set(static_cast<std::size_t>(moved));
    else
      v.held.reset(static_cast<std::size_t>(moved));
  } else if (kind == 2) {
    v.sustain = word.pedal_down();
  } else if (kind == 3) {
    v.sostenuto = word.pedal_down();
  }
  const std::uint64_t d = delay_frames(v.routing);
  // An event without delay still joins the queue while others wait, so that delivery sorts it
  // among them by due time and it cannot overtake an earlier one. With the clock at 4800, offset
  // 10 and a delay of 480 frames, an event is due at 5290.
  if (d == 0 && v.queue.empty()) {
    v.engine->event_on(offset, channel, word);
  } else {
    v.queue.push_back({clock_ + offset + d, channel, word});
  }
}

// Stores the state first and then passes the event on. Pedals and controllers share one order
// counter, so a later engine can be given them in the sequence in which they came.
void LayerMix::event_on(std::size_t offset, std::uint8_t channel, EventKind word) {
  const std::size_t c = channel & 15;
  const auto kind = word.kind_byte();
  if (kind >= 2 && kind <= 4) {
    pedals_[c][kind - 2] = {word.pedal_value(), ++order_};
  } else if (kind == 5) {
    // Controllers 1, 2 and 11 have a slot each, and the pitch bend has the fourth. Controller 121
    // forgets all four, so older values are not replayed into a new engine; the event itself still
    // goes on to the layers.
    const auto n = word.controller_number();
    if (n == 1)
      controllers_[c][0] = {word.raw(), ++order_};
    else if (n == 2)
      controllers_[c][1] = {word.raw(), ++order_};
    else if (n == 11)
      controllers_[c][2] = {word.raw(), ++order_};
    else if (n == 121)
      controllers_[c].fill({kCentreBend, 0});
  } else if (kind == 6) {
    controllers_[c][3] = {word.raw(), ++order_};
  } else if (kind == 7) {
    // Channel levels come from the network (OSC): one that is not a number
    // or infinite is ignored, and a finite one is kept to the range the OSC
    // server itself allows, -60..12 dB, so that no sender can make the mix
    // silent past undoing or push it to infinity (1e30 dB).
    const float db = word.level_db();
    if (!std::isfinite(db)) return;
    // Kept here and not routed: levels are part of the mix gain, and engines do not hear them. The
    // separate counter is what band_level compares.
    gains_[c] = {std::pow(10.0f, std::clamp(db, kLeastChannelDb, kMostChannelDb) / 20.0f), ++level_order_};
    return;
  } else if (kind > 7) {
    return;
  }
  for (auto& slot : slots_)
    if (slot) route(*slot, offset, channel, word);
  // Retired engines still need releases and pedal changes to let their notes go, but new notes
  // belong to the layers alone.
  if (!word.is_press())
    for (auto& r : ringing_) route(r, offset, channel, word);
}

// Goes straight to the engine, past mask, octave and delay. The held set records keys without
// their channels, so all 16 channels are released. The queue is dropped as well, or a delayed
// press would start a note after the release.
void LayerMix::release_all(Voice& v) {
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    for (std::uint8_t note = kLowestKey; note <= kHighestKey; ++note)
      v.engine->event_on(0, ch, EventKind::note_off(note));
    v.engine->event_on(0, ch, EventKind::sustain(0));
    v.engine->event_on(0, ch, EventKind::sostenuto(0));
    v.engine->event_on(0, ch, EventKind::soft(0));
  }
  v.held.reset();
  v.sustain = v.sostenuto = false;
  v.queue.clear();
}

void LayerMix::set_trimmed(std::size_t slot, EngineBox engine, Routing routing, float trim,
                           std::optional<TakenRoom>* spare) {
  // Taken in a statement of its own because the next call moves the engine away.
  auto taken = engine->take_room();
  set_taken(slot, std::move(engine), std::move(taken), routing, trim, spare);
}

// Puts an engine into a slot. The old one is retired without release, so its notes ring on, and
// the new one is brought to the present pedals and controllers before it is first rendered.
void LayerMix::set_taken(std::size_t slot, EngineBox engine, std::optional<TakenRoom> taken, Routing routing,
                         float trim, std::optional<TakenRoom>* spare) {
  ORVANE_ASSERT(slot < kSlots, "layer slot out of range");
  if (pieces_asked_) (void)engine->pieces();
  engine->spread(spread_);
  // Read before retire, which empties the slot.
  std::optional<std::size_t> old_hall;
  bool old_silenced = false;
  if (slots_[slot]) {
    old_hall = slots_[slot]->own_hall;
    old_silenced = slots_[slot]->silenced;
  }
  retire(slot, false);

  Layer layer;
  // A hall with the same key is kept, and the room that came with the engine goes back through
  // spare, if given, for the caller to dispose of. Otherwise the room gets a hall of its own, in
  // an emptied place if there is one, because the indices held by other layers must keep their
  // meaning.
  if (taken) {
    if (old_hall && *old_hall < halls_.size() && halls_[*old_hall] && halls_[*old_hall]->key == taken->key) {
      layer.own_hall = old_hall;  // the old tail and the new sound share one room
      layer.room_level = taken->level;
      if (spare) *spare = std::move(taken);
    } else {
      Hall h;
      h.key = std::move(taken->key);
      h.room = std::move(taken->room);
      h.level = taken->level;
      auto free = std::find_if(halls_.begin(), halls_.end(), [](const auto& x) { return !x.has_value(); });
      if (free != halls_.end()) {
        *free = std::move(h);
        layer.own_hall = static_cast<std::size_t>(free - halls_.begin());
      } else {
        halls_.push_back(std::move(h));
        layer.own_hall = halls_.size() - 1;
      }
      layer.room_level = taken->level;
    }
  }

  // The new engine hears the pedals and controllers its channels are in.
  for (std::size_t p = 0; p < 3; ++p) {
    std::optional<std::size_t> best;
    for (std::size_t c = 0; c < 16; ++c)
      if (((routing.mask >> c) & 1) != 0 && (!best || pedals_[c][p].order > pedals_[*best][p].order)) best = c;
    if (!best) continue;
    const Pedal& e = pedals_[*best][p];
    if (e.order > 0 && e.value > 0) {
      const EventKind w = p == 0   ? EventKind::sustain(e.value)
                          : p == 1 ? EventKind::sostenuto(e.value)
                                   : EventKind::soft(e.value);
      engine->event_on(0, static_cast<std::uint8_t>(*best), w);
    }
    // Over 63 counts as down: 64 holds and 63 does not.
    if (p == 0) layer.sustain = e.value > 63;
    if (p == 1) layer.sostenuto = e.value > 63;
  }
  struct Replay {
    std::uint64_t order;
    std::uint8_t channel;
    std::uint64_t word;
  };
  std::vector<Replay> replay;
  for (std::size_t c = 0; c < 16; ++c)
    if (((routing.mask >> c) & 1) != 0)
      for (const auto& e : controllers_[c])
        if (e.order > 0) replay.push_back({e.order, static_cast<std::uint8_t>(c), e.word});
  // Sorted across channels and controllers, so the engine receives them as they were first played
  // and the latest value is the one that stays.
  std::sort(replay.begin(), replay.end(), [](const Replay& a, const Replay& b) { return a.order < b.order; });
  for (const auto& r : replay) engine->event_on(0, r.channel, EventKind(r.word));

  layer.engine = std::move(engine);
  layer.routing = routing;
  // A new layer starts at its trim at once; only later changes glide.
  layer.trim = layer.trim_target = trim;
  // Set before the next line, since layer_gain reads it. Starting applied_gain at the target means
  // the first block has no ramp.
  layer.silenced = old_silenced;
  layer.applied_gain = layer_gain(layer);
  slots_[slot] = std::move(layer);
}

// Moves a layer's engine to the ringing list. With release its notes are let go now; without, held
// keys and pedals still apply, and of the queued events only the presses are dropped, so pending
// releases still arrive.
void LayerMix::retire(std::size_t slot, bool release) {
  ORVANE_ASSERT(slot < kSlots, "layer slot out of range");
  if (!slots_[slot]) return;
  Layer layer = std::move(*slots_[slot]);
  slots_[slot].reset();
  if (release) {
    release_all(layer);
  } else {
    std::erase_if(layer.queue, [](const Queued& q) { return q.word.is_press(); });
  }
  Ringing r;
  static_cast<Voice&>(r) = std::move(static_cast<Voice&>(layer));
  // The hall the layer is heard in, which can be the band's, comes before its own, so the tail
  // does not change rooms.
  r.hall = layer.current_hall ? layer.current_hall : layer.own_hall;
  // After 60 s render stops waiting for held keys and pedals, and the fade begins even if no
  // release came.
  r.ring_left = static_cast<std::uint64_t>(60.0 * rate_);
  // Six seconds are left for a fade four seconds long. The factor is left / length, at most 1, so
  // the sound stays full for two seconds and then falls to 0 over four.
  r.fade_left = static_cast<std::uint64_t>(4.0 * rate_) + static_cast<std::uint64_t>(2.0 * rate_);
  r.fade_length = static_cast<std::uint64_t>(4.0 * rate_);
  r.slot = slot;
  // A silenced layer keeps its unsilenced gain and carries the silence in mute, so it can be heard
  // again while it rings. The ratio starts from the gain last applied, which may still be above 0
  // if the silence was set after the last block; the small bound avoids a division by 0.
  if (r.silenced) {
    r.gain = std::pow(10.0f, r.routing.level_db / 20.0f) * band_level(r.routing.mask) * layer.trim;
    r.mute = layer.applied_gain / std::max(r.gain, 1e-9f);
  } else {
    r.gain = layer.applied_gain;
    r.mute = 1.0f;
  }
  ringing_.push_back(std::move(r));

  // At most three engines ring at full length; the loop below hurries all but the last three of
  // the order.
  if (ringing_.size() > 3) {
    // Released engines give way first, oldest first among equals.
    std::vector<std::size_t> order(ringing_.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return !holding(ringing_[a]) && holding(ringing_[b]); });
    const std::uint64_t quarter = static_cast<std::uint64_t>(0.25 * rate_);
    for (std::size_t k = 0; k + 3 < order.size(); ++k) {
      Ringing& g = ringing_[order[k]];
      g.held.reset();
      g.sustain = g.sostenuto = false;
      // The share of the fade still to go is moved into the gain, and the fade restarts at 1, so
      // the level does not jump. At 48000 Hz an engine halfway through its fade has m = 0.5: its
      // gain is halved and it ends within 6000 frames, half of a quarter second.
      const double m = std::min(
          static_cast<double>(g.fade_left) / static_cast<double>(std::max<std::uint64_t>(g.fade_length, 1)), 1.0);
      const auto q = static_cast<std::uint64_t>(m * static_cast<double>(quarter));
      // An engine that would end sooner anyway, such as one hurried before, is left alone.
      if (q < g.fade_left) {
        g.gain *= static_cast<float>(m);
        g.fade_left = q;
        g.fade_length = std::max<std::uint64_t>(q, 1);
      }
    }
  }
}

void LayerMix::move_layer(std::size_t from, std::size_t to, Routing routing) {
  ORVANE_ASSERT(from < kSlots && to < kSlots, "layer slot out of range");
  if (from != to) {
    clear(to);
    slots_[to] = std::move(slots_[from]);
    // A moved-from optional still counts as filled, so the slot has to be emptied explicitly.
    slots_[from].reset();
  }
  mix(to, routing);
}

void LayerMix::mix(std::size_t slot, Routing routing) {
  ORVANE_ASSERT(slot < kSlots, "layer slot out of range");
  if (!slots_[slot]) return;
  Layer& l = *slots_[slot];
  // Releases are routed by the new mask and octave. If the octave went from 0 to 1 while key 60
  // was held, its release would arrive as 72 and 60 would hang, so all notes are let go first.
  // Changes of level or delay leave them sounding.
  if (routing.mask != l.routing.mask || routing.octave != l.routing.octave) release_all(l);
  l.routing = routing;
}

// The engine goes on playing and hearing events; its gain alone ramps to 0 over the next rendered
// block. Engines retired from the slot follow it.
void LayerMix::silence(std::size_t slot, bool silenced) {
  ORVANE_ASSERT(slot < kSlots, "layer slot out of range");
  if (slots_[slot]) slots_[slot]->silenced = silenced;
  for (auto& r : ringing_)
    if (r.slot == slot) r.silenced = silenced;
}

bool LayerMix::hears(std::uint8_t channel) const noexcept {
  bool any = false;
  for (const auto& s : slots_) {
    if (!s) continue;
    any = true;
    if (hears_channel(s->routing.mask, channel)) return true;
  }
  // With no layer in any slot each channel counts as heard.
  return !any;
}

std::uint8_t LayerMix::hearers(std::uint8_t channel) const noexcept {
  std::uint8_t bits = 0;
  for (std::size_t s = 0; s < kSlots; ++s)
    if (slots_[s] && hears_channel(slots_[s]->routing.mask, channel)) bits |= static_cast<std::uint8_t>(1u << s);
  return bits;
}

void LayerMix::set_trim_target(std::size_t slot, float trim) {
  ORVANE_ASSERT(slot < kSlots, "layer slot out of range");
  if (slots_[slot]) slots_[slot]->trim_target = trim;
}

bool LayerMix::has_layer(std::size_t slot) const { return slot < kSlots && slots_[slot].has_value(); }
Engine* LayerMix::engine_at(std::size_t slot) { return has_layer(slot) ? slots_[slot]->engine.get() : nullptr; }
float LayerMix::trim(std::size_t slot) const { return has_layer(slot) ? slots_[slot]->trim : 0.0f; }
float LayerMix::trim_target(std::size_t slot) const { return has_layer(slot) ? slots_[slot]->trim_target : 0.0f; }
bool LayerMix::silenced(std::size_t slot) const { return has_layer(slot) && slots_[slot]->silenced; }
std::optional<Routing> LayerMix::routing(std::size_t slot) const {
  if (!has_layer(slot)) return std::nullopt;
  return slots_[slot]->routing;
}
std::size_t LayerMix::halls() const noexcept {
  return static_cast<std::size_t>(
      std::count_if(halls_.begin(), halls_.end(), [](const auto& h) { return h.has_value(); }));
}

bool LayerMix::pieces() {
  // Remembered before the engines are asked, so set_taken passes the request to later ones and
  // start_pipeline declines from now on.
  pieces_asked_ = true;
  for (auto& s : slots_)
    if (s && !s->engine->pieces()) return false;
  for (auto& r : ringing_)
    if (!r.engine->pieces()) return false;
  return true;
}

void LayerMix::spread(bool on) {
  // Kept for engines set later; the ringing ones are changed too.
  spread_ = on;
  for (auto& s : slots_)
    if (s) s->engine->spread(on);
  for (auto& r : ringing_) r.engine->spread(on);
}

// Room tails count: a mix whose engines have all stopped is not idle until its halls are quiet.
bool LayerMix::idle() const {
  for (const auto& s : slots_)
    if (s && (!s->engine->idle() || !s->queue.empty())) return false;
  for (const auto& r : ringing_)
    if (!r.engine->idle()) return false;
  for (const auto& h : halls_)
    if (h && h->busy()) return false;
  return true;
}

std::size_t LayerMix::active_voices() const {
  std::size_t n = 0;
  for (const auto& s : slots_)
    if (s) n += s->engine->active_voices();
  for (const auto& r : ringing_) n += r.engine->active_voices();
  return n;
}

void LayerMix::prefetch(std::uint8_t note, std::uint8_t velocity) { prefetch_on(kAllChannels, note, velocity); }

void LayerMix::prefetch_on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
  for (auto& s : slots_) {
    if (!s || !hears_channel(s->routing.mask, channel)) continue;
    // The same shift as in route, so the engine prepares the key that will be played; a key off
    // the piano is left out.
    const int moved = note + 12 * s->routing.octave;
    if (moved >= kLowestKey && moved <= kHighestKey) s->engine->prefetch(static_cast<std::uint8_t>(moved), velocity);
  }
}

void LayerMix::start_threads() {
  (void)layer_pool();  // made here, not at the first block that renders layers side by side
  for (auto& s : slots_)
    if (s) s->engine->start_threads();
}

void LayerMix::forget_announced() {
  for (auto& s : slots_) {
    if (!s) continue;
    // Releases and pedal moves stay queued, so notes already sounding still end.
    std::erase_if(s->queue, [](const Queued& q) { return q.word.is_press(); });
    s->engine->forget_announced();
  }
}

std::size_t LayerMix::notes_ahead() const {
  std::size_t n = 0;
  for (const auto& s : slots_)
    if (s) n += s->engine->notes_ahead();
  return n;
}

Overflows LayerMix::overflows() const {
  Overflows n;
  for (const auto& s : slots_)
    if (s) n += s->engine->overflows();
  for (const auto& r : ringing_) n += r.engine->overflows();
  return n;
}

Parts LayerMix::take_parts() {
  Parts total;
  for (auto& s : slots_)
    if (s) total.add(s->engine->take_parts());
  for (auto& r : ringing_) total.add(r.engine->take_parts());
  // Hall time gathers across calls and is cleared here, so each result covers the time since the
  // previous one.
  total.room_ns += hall_ns_total_;
  hall_ns_total_ = 0;
  for (const auto& h : halls_)
    if (h && h->busy()) ++total.rooms_busy;
  return total;
}

Parts LayerMix::last_piece() const {
  Parts total;
  for (const auto& s : slots_)
    if (s) total.add(s->engine->last_piece());
  for (const auto& r : ringing_) total.add(r.engine->last_piece());
  total.room_ns += hall_ns_last_;
  return total;
}

void LayerMix::process(std::span<float> left, std::span<float> right) {
  require_block(left, right);
  ORVANE_ASSERT(pipe_ == nullptr, "a mix rendering pipelined renders with process_pipelined only");
  render(left, right, kBlock);
}

void LayerMix::process_piece(std::span<float> left, std::span<float> right) {
  // Limited to kBlock, the length of the scratch and hall buffers. A shorter piece needs a mix
  // that was asked for pieces, which render asserts.
  const std::size_t n = std::min({left.size(), right.size(), kBlock});
  if (n == 0) return;
  ORVANE_ASSERT(pipe_ == nullptr, "a mix rendering pipelined renders with process_pipelined only");
  render(left, right, n);
}

// Runs a room in place in the buffer of its only source, with the layer's gain applied afterwards
// by the caller. Scaling by room_level / level before and by level after gives room_level in all:
// 0.5 with a hall level of 2 means 0.25 in and 2 out.
void LayerMix::hall_stage(Hall& h, std::span<float> l, std::span<float> r, float room_level, std::size_t n) {
  if (room_level != h.level) scale(l, room_level / h.level, n), scale(r, room_level / h.level, n);
  if (h.room) {
    const bool timed = measuring();
    const auto t0 = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
    if (pieces_asked_)
      h.room->run(l.first(n), r.first(n), true);
    else
      h.room->run(l.first(kBlock), r.first(kBlock), false);
    if (timed)
      hall_ns_last_ += static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
  }
  scale(l, h.level, n);
  scale(r, h.level, n);
}

// Uses just the scratch pair, engine and cost of source i, so different sources can render on
// different threads at once.
void LayerMix::render_source(std::size_t i, std::size_t n) {
  auto& [l, r] = scratch_[i];
  Engine* e = feeds_[i].engine;
  const auto t0 = std::chrono::steady_clock::now();
  if (pieces_asked_)
    e->process_piece(std::span(l).first(n), std::span(r).first(n));
  else
    e->process(l, r);
  const double spent = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  // A running mean with weight 1/64: a block 64 microseconds over the mean raises it by 1.
  // kept_source compares these.
  if (double* cost = feeds_[i].cost_ns) *cost += (spent - *cost) * (1.0 / 64.0);
}

// The source the calling thread renders itself when the pool takes the
// others: of those that may go to the pool, the one that has cost the most
// over the last second or so, so that the longest job never waits for a
// worker to wake and stays on one thread, its state in that core's caches.
// Live, this is also what keeps the render thread from waiting on the pool's
// workers, which run in the normal class: it renders the longest source
// itself and finds the shorter ones done. The one kept last time stays
// unless another costs a quarter more, so that near equals do not swap every
// block. Which thread renders a source changes no sample.
std::size_t LayerMix::kept_source() {
  std::size_t kept = 0;
  double most = -1.0;
  for (std::size_t i = 0; i < feeds_.size(); ++i) {
    if (!feeds_[i].sounds) continue;
    double cost = feeds_[i].cost_ns != nullptr ? *feeds_[i].cost_ns : 0.0;
    // At a mean cost of 100 the engine kept last counts as 125, so one at 120 does not displace
    // it.
    if (feeds_[i].engine == kept_engine_) cost *= 1.25;
    if (cost > most) {
      most = cost;
      kept = i;
    }
  }
  kept_engine_ = feeds_[kept].engine;
  return kept;
}

void LayerMix::render_job(void* self, std::size_t i) {
  auto* mix = static_cast<LayerMix*>(self);
  FlushToZero ftz;
  mix->render_source(i, mix->render_n_);
}

void LayerMix::render(std::span<float> out_l, std::span<float> out_r, std::size_t n) {
  FlushToZero ftz;
  ORVANE_ASSERT(pieces_asked_ || n == kBlock, "a mix not asked for pieces renders whole blocks only");
  hall_ns_last_ = 0;

  // Delayed events due in this call, in due order (equal frames in queue order).
  const std::uint64_t end = clock_ + n;
  // Hands over the events due before the end of this call and closes the gaps in the queue,
  // leaving the rest in their order. An event due at 4810 with the clock at 4800 gets offset 10;
  // one already overdue gets 0.
  auto deliver = [&](Voice& v) {
    if (v.queue.empty()) return;
    taken_.clear();
    std::size_t keep = 0;
    for (auto& q : v.queue) {
      if (q.due < end)
        taken_.push_back(q);
      else
        v.queue[keep++] = q;
    }
    v.queue.resize(keep);
    std::stable_sort(taken_.begin(), taken_.end(), [](const Queued& a, const Queued& b) { return a.due < b.due; });
    for (const auto& q : taken_) v.engine->event_on(q.due > clock_ ? q.due - clock_ : 0, q.channel, q.word);
  };
  for (auto& s : slots_)
    if (s) deliver(*s);
  for (auto& r : ringing_) deliver(r);
  // Moved on after the delivery, whose offsets count from the start of the call; events routed
  // later are timed from the new value.
  clock_ = end;

  // The band's room.
  std::optional<std::size_t> band_hall;
  {
    // The band shares a room when two or more of its layers have one and the chosen slot is a band
    // layer with a room. Otherwise each layer stays in its own.
    int with_rooms = 0;
    for (std::size_t s = 0; s < kSlots; ++s)
      if (slots_[s] && slots_[s]->own_hall && ((band_slots_ >> s) & 1)) ++with_rooms;
    if (with_rooms >= 2 && room_slot_ < kSlots && ((band_slots_ >> room_slot_) & 1) && slots_[room_slot_] &&
        slots_[room_slot_]->own_hall)
      band_hall = slots_[room_slot_]->own_hall;
  }
  // 40 ms, and at least one frame because it is a divisor below.
  const std::uint64_t fade_frames = std::max<std::uint64_t>(static_cast<std::uint64_t>(0.04 * rate_), 1);
  for (std::size_t s = 0; s < kSlots; ++s) {
    if (!slots_[s]) continue;
    Layer& l = *slots_[s];
    std::optional<std::size_t> now;
    if (l.own_hall) now = (band_hall && ((band_slots_ >> s) & 1)) ? band_hall : l.own_hall;
    // When the hall changes, the layer crossfades: the old hall is noted and gets a falling share
    // while the new one gets the rest.
    if (l.current_hall && now && *l.current_hall != *now) {
      l.fading = true;
      l.fade_hall = *l.current_hall;
      l.fade_left = fade_frames;
    }
    l.current_hall = now;
  }

  // Feeds and gains.
  feeds_.clear();
  for (auto& s : slots_) {
    if (!s) continue;
    Layer& l = *s;
    Feed f;
    f.hall = l.current_hall;
    f.room_level = l.room_level;
    f.engine = l.engine.get();
    f.cost_ns = &l.cost_ns;
    if (l.fading) {
      f.fading = true;
      f.fade_hall = l.fade_hall;
      // The old hall's share at the start and the end of this call. At 48000 Hz the fade has 1920
      // frames, so its first 64 frames go from 1 to about 0.967.
      f.f0 = static_cast<float>(static_cast<double>(l.fade_left) / static_cast<double>(fade_frames));
      l.fade_left = l.fade_left > n ? l.fade_left - n : 0;
      f.f1 = static_cast<float>(static_cast<double>(l.fade_left) / static_cast<double>(fade_frames));
      if (l.fade_left == 0) l.fading = false;
    }
    // The trim follows its target with a 20 ms time constant.
    l.trim += (l.trim_target - l.trim) * static_cast<float>(1.0 - std::exp(-static_cast<double>(n) / (0.02 * rate_)));
    // An exponential approach does not reach its target by itself; the snap lets the gain become
    // exactly 1, which the direct path below requires.
    if (std::abs(l.trim - l.trim_target) < std::max(std::abs(l.trim_target), 1e-9f) * 1e-5f) l.trim = l.trim_target;
    // Begins where the last block ended, so a change of level, trim or silence becomes a ramp over
    // this one.
    f.g0 = l.applied_gain;
    f.g1 = layer_gain(l);
    l.applied_gain = f.g1;
    feeds_.push_back(f);
  }
  for (auto& r : ringing_) {
    // Runs down whether or not notes are held; at 0 the hold marks are cleared and the fade below
    // can start.
    r.ring_left = r.ring_left > n ? r.ring_left - n : 0;
    if (r.ring_left == 0) {
      r.held.reset();
      r.sustain = r.sostenuto = false;
    }
    const auto phi = [&](std::uint64_t x) {
      return static_cast<float>(
          std::min(static_cast<double>(x) / static_cast<double>(std::max<std::uint64_t>(r.fade_length, 1)), 1.0));
    };
    const std::uint64_t before = r.fade_left;
    // The fade waits for the last key, both pedals and any event still queued.
    if (!holding(r) && r.queue.empty()) r.fade_left = r.fade_left > n ? r.fade_left - n : 0;
    const float mute = r.silenced ? 0.0f : 1.0f;
    Feed f;
    f.hall = r.hall;
    f.room_level = r.room_level;
    f.engine = r.engine.get();
    f.cost_ns = &r.cost_ns;
    f.g0 = phi(before) * r.gain * r.mute;
    f.g1 = phi(r.fade_left) * r.gain * mute;
    r.mute = mute;
    feeds_.push_back(f);
  }
  // Counts the sources of each hall. A hall is marked shared when it has two or more, or takes
  // part in a crossfade; its input is then summed first and the room runs once on the sum.
  feeders_.assign(halls_.size(), 0);
  shared_.assign(halls_.size(), 0);
  for (const auto& f : feeds_) {
    if (f.hall) ++feeders_[*f.hall];
    if (f.fading) {
      ++feeders_[f.fade_hall];
      shared_[f.fade_hall] = 1;
      if (f.hall) shared_[*f.hall] = 1;
    }
  }
  for (std::size_t h = 0; h < halls_.size(); ++h)
    if (feeders_[h] >= 2) shared_[h] = 1;

  std::fill_n(out_l.begin(), n, 0.0f);
  std::fill_n(out_r.begin(), n, 0.0f);
  render_n_ = n;
  while (scratch_.size() < std::max<std::size_t>(feeds_.size(), 1))
    scratch_.push_back({std::vector<float>(kBlock, 0.0f), std::vector<float>(kBlock, 0.0f)});

  if (feeds_.size() == 1 && !feeds_[0].fading && !(feeds_[0].hall && shared_[*feeds_[0].hall])) {
    Feed& f = feeds_[0];
    // With gain 1 throughout, the engine writes straight into the output and both the copy and the
    // ramp are saved.
    const bool straight = f.g0 == 1.0f && f.g1 == 1.0f;
    std::span<float> l = straight ? out_l : std::span<float>(scratch_[0][0]);
    std::span<float> r = straight ? out_r : std::span<float>(scratch_[0][1]);
    if (pieces_asked_)
      f.engine->process_piece(l.first(n), r.first(n));
    else
      f.engine->process(l, r);
    settle_pipeline();
    if (f.hall) hall_stage(*halls_[*f.hall], l, r, f.room_level, n);
    if (!straight) {
      ramp_add(out_l, l, f.g0, f.g1, n);
      ramp_add(out_r, r, f.g0, f.g1, n);
    }
  } else if (!feeds_.empty()) {
    pool_jobs_.clear();
    if (pieces_asked_) {
      // Silent sources stay here; with two or more sounding, all but the
      // costliest of them go to the pool.
      std::size_t sounding = 0;
      for (auto& f : feeds_) {
        f.sounds = f.engine->active_voices() > 0;
        sounding += f.sounds;
      }
      if (sounding > 1) {
        const std::size_t kept = kept_source();
        for (std::size_t i = 0; i < feeds_.size(); ++i)
          if (feeds_[i].sounds && i != kept) pool_jobs_.push_back(i);
      }
    } else {
      const std::size_t kept = kept_source();
      for (std::size_t i = 0; i < feeds_.size(); ++i)
        if (i != kept) pool_jobs_.push_back(i);
    }
    if (pool_jobs_.empty()) {
      for (std::size_t i = 0; i < feeds_.size(); ++i) render_source(i, n);
    } else {
      // Jobs go out first; the calling thread renders the rest meanwhile.
      LayerPool::Batch batch;
      layer_pool().submit(batch, &LayerMix::render_job, this, pool_jobs_.data(), pool_jobs_.size());
      std::size_t next_job = 0;
      for (std::size_t i = 0; i < feeds_.size(); ++i) {
        // The job list was filled in ascending order, so one cursor is enough to skip the sources
        // the pool has.
        if (next_job < pool_jobs_.size() && pool_jobs_[next_job] == i) {
          ++next_job;
          continue;
        }
        render_source(i, n);
      }
      // Everything below reads the scratch buffers, so the workers have to be done; the batch must
      // not leave its scope earlier either.
      layer_pool().finish(batch);
    }
    // The waiting block's room sound lies in the hall buffers that are cleared next, so it has to
    // be collected first.
    settle_pipeline();
    for (std::size_t h = 0; h < halls_.size(); ++h)
      if (halls_[h] && shared_[h]) {
        std::fill_n(halls_[h]->in_l.begin(), n, 0.0f);
        std::fill_n(halls_[h]->in_r.begin(), n, 0.0f);
      }
    for (std::size_t i = 0; i < feeds_.size(); ++i) {
      Feed& f = feeds_[i];
      auto& [l, r] = scratch_[i];
      if (!f.hall) {
        ramp_add(out_l, l, f.g0, f.g1, n);
        ramp_add(out_r, r, f.g0, f.g1, n);
      } else if (!shared_[*f.hall]) {
        hall_stage(*halls_[*f.hall], l, r, f.room_level, n);
        ramp_add(out_l, l, f.g0, f.g1, n);
        ramp_add(out_r, r, f.g0, f.g1, n);
      } else {
        Hall& h = *halls_[*f.hall];
        // The new hall's share is one minus the old one's: at f0 = 0.75 a quarter goes into the
        // new hall and three quarters into the old, which together make the full signal.
        const float k0 = f.fading ? 1.0f - f.f0 : 1.0f, k1 = f.fading ? 1.0f - f.f1 : 1.0f;
        const float a = f.room_level / h.level;
        ramp_add(h.in_l, l, f.g0 * k0 * a, f.g1 * k1 * a, n);
        ramp_add(h.in_r, r, f.g0 * k0 * a, f.g1 * k1 * a, n);
        if (f.fading) {
          Hall& o = *halls_[f.fade_hall];
          const float ao = f.room_level / o.level;
          ramp_add(o.in_l, l, f.g0 * f.f0 * ao, f.g1 * f.f1 * ao, n);
          ramp_add(o.in_r, r, f.g0 * f.f0 * ao, f.g1 * f.f1 * ao, n);
        }
      }
    }
  }

  settle_pipeline();
  // A pipelined render leaves this block's rooms to the pool, to run while
  // the next block's layers render, when every room it runs is one a layer
  // feeds now: no tail ringing on with no one feeding it, no retired engine,
  // no fade between rooms (the bookkeeping below then never asks such a room
  // whether it is busy). Otherwise they run here, as always.
  bool defer = pipe_ != nullptr && ringing_.empty() && !measuring();
  for (const auto& f : feeds_) defer = defer && !f.fading;
  for (std::size_t h = 0; defer && h < halls_.size(); ++h)
    if (halls_[h] && !(h < feeders_.size() && feeders_[h] > 0) && halls_[h]->busy()) defer = false;

  // Shared halls, and halls whose rooms still ring with no one feeding them.
  for (std::size_t h = 0; h < halls_.size(); ++h) {
    if (!halls_[h]) continue;
    Hall& hall = *halls_[h];
    const bool named = h < feeders_.size() && feeders_[h] > 0;
    if (!named) {
      // A hall without feeders is run on silence for as long as it rings, so its tail plays out.
      if (!hall.busy()) continue;
      std::fill_n(hall.in_l.begin(), n, 0.0f);
      std::fill_n(hall.in_r.begin(), n, 0.0f);
    } else if (feeders_[h] == 1 && !shared_[h]) {
      // A single, unshared source already ran its room in hall_stage; running it again would
      // advance the room twice.
      continue;
    }
    if (defer) {
      pipe_->rooms.push_back(&hall);  // its sound joins the block when it is handed out
      continue;
    }
    if (hall.room) {
      const bool timed = measuring();
      const auto t0 = timed ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
      if (pieces_asked_)
        hall.room->run(std::span(hall.in_l).first(n), std::span(hall.in_r).first(n), true);
      else
        hall.room->run(hall.in_l, hall.in_r, false);
      if (timed)
        hall_ns_last_ += static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
    }
    for (std::size_t i = 0; i < n; ++i) {
      out_l[i] += hall.in_l[i] * hall.level;
      out_r[i] += hall.in_r[i] * hall.level;
    }
  }
  hall_ns_total_ += hall_ns_last_;

  // A retired engine goes when its fade is over, or sooner when it is idle and nothing queued
  // could wake it.
  std::erase_if(ringing_, [](const Ringing& r) { return r.fade_left == 0 || (r.engine->idle() && r.queue.empty()); });
  for (std::size_t h = 0; h < halls_.size(); ++h) {
    if (!halls_[h]) continue;
    bool named = false;
    // A layer still fading out of a hall feeds it until the fade is over.
    for (const auto& s : slots_)
      if (s && (s->own_hall == h || (s->fading && s->fade_hall == h))) named = true;
    for (const auto& r : ringing_)
      if (r.hall == h) named = true;
    // A layer's own hall counts as named even while the layer is heard in the band's room, so it
    // is there to return to. Emptying the optional leaves the other indices as they are.
    if (!named && !halls_[h]->busy()) halls_[h].reset();
  }
}

// ---- the pipelined render ----

bool LayerMix::start_pipeline() {
  // The pipeline hands out whole blocks of kBlock frames, so it cannot serve a mix that renders
  // pieces.
  if (pieces_asked_) return false;
  if (!pipe_) pipe_ = std::make_unique<Pipeline>();
  return true;
}

// The running batch refers to the pipeline itself and must end before that is destroyed. A block
// still waiting is discarded, not handed out.
void LayerMix::stop_pipeline() {
  if (!pipe_) return;
  if (pipe_->launched) layer_pool().finish(pipe_->batch);
  pipe_.reset();
}

bool LayerMix::pipeline_idle() const noexcept { return pipe_ && pipe_->idle; }

// Completes the waiting block and hands it out: once this call's layers have
// rendered and before any room is touched, so the pool's room job and this
// thread never share a room. Its rooms' sound is added hall by hall in hall
// order, as the halls are run in a render that keeps them.
void LayerMix::settle_pipeline() {
  if (!pipe_ || pipe_->settled) return;
  Pipeline& p = *pipe_;
  p.settled = true;
  if (!p.pending) return;
  if (p.launched) {
    layer_pool().finish(p.batch);
    p.launched = false;
  }
  auto& [l, r] = p.out[p.cur ^ 1];
  for (Hall* h : p.rooms)
    for (std::size_t i = 0; i < kBlock; ++i) {
      l[i] += h->in_l[i] * h->level;
      r[i] += h->in_r[i] * h->level;
    }
  p.rooms.clear();
  bool busy = false;
  for (const auto& h : halls_) busy = busy || (h && h->busy());
  // Joins what the layers reported right after this block with the state of the halls now that its
  // rooms have run.
  p.idle = p.layers_idle[p.cur ^ 1] && !busy;
  std::copy(l.begin(), l.end(), p.give_l.begin());
  std::copy(r.begin(), r.end(), p.give_r.begin());
  p.pending = false;
  p.given = true;
}

// Renders a new block into the pipeline's buffers, while the one from the call before is completed
// and copied to left and right. The first call returns false and writes nothing there; the second
// delivers the first block.
bool LayerMix::process_pipelined(std::span<float> left, std::span<float> right) {
  require_block(left, right);
  ORVANE_ASSERT(pipe_ != nullptr, "a pipelined render needs start_pipeline first");
  Pipeline& p = *pipe_;
  p.give_l = left;
  p.give_r = right;
  p.settled = false;
  p.given = false;
  render(p.out[p.cur][0], p.out[p.cur][1], kBlock);
  settle_pipeline();
  bool quiet = true;
  for (const auto& s : slots_) quiet = quiet && (!s || (s->engine->idle() && s->queue.empty()));
  for (const auto& r : ringing_) quiet = quiet && r.engine->idle();
  // Noted now, because by the time this block is handed out the engines have rendered another.
  p.layers_idle[p.cur] = quiet;
  if (!p.rooms.empty()) {
    // Static because the batch runs on after this call returns, when a local index would be gone.
    static constexpr std::size_t kOne = 0;
    layer_pool().submit(p.batch, &Pipeline::run_rooms, &p, &kOne, 1);
    p.launched = true;
  }
  p.pending = true;
  // The block just made becomes the waiting one, and the next call writes over the one handed out.
  p.cur ^= 1;
  return p.given;
}

}  // namespace orvane_core::mix
