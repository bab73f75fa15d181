// The host's process call: the block's notes and parameter changes become
// timed events for the player's host side, which renders the block into the
// host's output. It takes only the sound's lock and allocates nothing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "base/convert.hpp"
#include "frame/engine.hpp"
#include "frame/keys.hpp"
#include "object.hpp"
#include "parameters.hpp"

namespace orvane::vst {
namespace {

using orvane_core::EventKind;

constexpr std::size_t kScratch = 8192;

// An offset the host gave, kept inside the block (0 for an empty block).
std::uint64_t within(int32 offset, int32 n) {
  return static_cast<std::uint64_t>(std::clamp(offset, 0, std::max(n - 1, 0)));
}

std::uint8_t channel_of(int16 channel) { return static_cast<std::uint8_t>(std::clamp<int16>(channel, 0, 15)); }

bool playable(int16 pitch) { return pitch >= orvane_core::kLowestKey && pitch <= orvane_core::kHighestKey; }

void hand_events(player::HostRender& render, void* list, int32 n) {
  const auto& events = **static_cast<const IEventListFns**>(list);
  const int32 count = events.getEventCount(list);
  for (int32 i = 0; i < count; ++i) {
    Event e{};
    if (events.getEvent(list, i, &e) != kResultOk) continue;
    if (e.type == kNoteOffEvent) {
      if (!playable(e.noteOff.pitch)) continue;
      render.event(within(e.sampleOffset, n), channel_of(e.noteOff.channel),
                   EventKind::note_off(static_cast<std::uint8_t>(e.noteOff.pitch)));
    } else if (e.type == kNoteOnEvent) {
      if (!playable(e.noteOn.pitch)) continue;
      const auto key = static_cast<std::uint8_t>(e.noteOn.pitch);
      const auto v = std::clamp(orvane_core::saturating_cast<int>(std::round(e.noteOn.velocity * 127.0)), 0, 127);
      render.event(within(e.sampleOffset, n), channel_of(e.noteOn.channel),
                   v == 0 ? EventKind::note_off(key) : EventKind::note_on(key, static_cast<std::uint8_t>(v)));
    }
  }
}

// Every key of every channel let go, then the three pedals up on channel 0.
void release_everything(player::HostRender& render, std::uint64_t offset) {
  for (std::uint8_t c = 0; c < 16; ++c) {
    for (unsigned key = orvane_core::kLowestKey; key <= orvane_core::kHighestKey; ++key) {
      render.event(offset, c, EventKind::note_off(static_cast<std::uint8_t>(key)));
    }
  }
  render.event(offset, 0, EventKind::sustain(0));
  render.event(offset, 0, EventKind::sostenuto(0));
  render.event(offset, 0, EventKind::soft(0));
}

void hand_changes(Plugin& p, Sound& sound, void* list, int32 n) {
  player::HostRender& render = sound.render;
  const auto& changes = **static_cast<const IParameterChangesFns**>(list);
  const int32 count = changes.getParameterCount(list);
  for (int32 i = 0; i < count; ++i) {
    void* queue = changes.getParameterData(list, i);
    if (queue == nullptr) continue;
    const auto& q = **static_cast<const IParamValueQueueFns**>(queue);
    const ParamID id = q.getParameterId(queue);
    if (id > 8) continue;
    const int32 points = q.getPointCount(queue);
    for (int32 j = 0; j < points; ++j) {
      int32 offset = 0;
      ParamValue value = 0;
      if (q.getPoint(queue, j, &offset, &value) != kResultOk) continue;
      const std::uint64_t at = within(offset, n);
      if (id < PEDALS.size()) {
        p.values[id].store(value, std::memory_order_relaxed);
        if (value == sound.sent[id]) continue;
        sound.sent[id] = value;
        // Pedals, controllers and pitch bend from parameters play on channel 0.
        render.event(at, 0, EventKind(PEDALS[id].event(value)));
      } else {
        release_everything(render, at);
        sound.sent[0] = sound.sent[1] = sound.sent[2] = 0;
      }
    }
  }
}

}  // namespace

tresult process(void* self, ProcessData* data) {
  if (data == nullptr) return kResultOk;
  Plugin& p = *Plugin::from(self, 1);
  const int32 n = std::max(data->numSamples, 0);
  const auto frames = static_cast<std::size_t>(n);
  float* left = nullptr;
  float* right = nullptr;
  if (data->numOutputs > 0 && data->outputs != nullptr && data->symbolicSampleSize == kSample32) {
    AudioBusBuffers& bus = data->outputs[0];
    bus.silenceFlags = 0;
    if (bus.numChannels >= 1 && bus.channelBuffers32 != nullptr) {
      left = bus.channelBuffers32[0];
      right = bus.numChannels >= 2 ? bus.channelBuffers32[1] : nullptr;
      // Channels past the stereo pair are cleared before the lock is taken.
      for (int32 c = 2; c < bus.numChannels; ++c) {
        if (float* extra = bus.channelBuffers32[c]) std::fill_n(extra, frames, 0.0f);
      }
    }
  }

  std::lock_guard hold(p.sound_lock);
  if (!p.sound) {
    if (left != nullptr) std::fill_n(left, frames, 0.0f);
    if (right != nullptr) std::fill_n(right, frames, 0.0f);
    return kResultOk;
  }
  Sound& sound = *p.sound;
  // Notes first: at equal offsets the renderer keeps the order of arrival.
  if (data->inputEvents != nullptr) hand_events(sound.render, data->inputEvents, n);
  if (data->inputParameterChanges != nullptr) hand_changes(p, sound, data->inputParameterChanges, n);
  if (n > 0) {
    if (left != nullptr && right != nullptr) {
      sound.render.render(std::span(left, frames), std::span(right, frames));
    } else {
      // One channel, none or a host's 64-bit buffers: the engine still runs
      // and time moves on; a single channel takes the average of the two.
      for (std::size_t done = 0; done < frames;) {
        const std::size_t k = std::min(frames - done, kScratch);
        sound.render.render(std::span(sound.left.data(), k), std::span(sound.right.data(), k));
        if (left != nullptr) {
          for (std::size_t i = 0; i < k; ++i) left[done + i] = (sound.left[i] + sound.right[i]) * 0.5f;
        }
        done += k;
      }
    }
  }
  return kResultOk;
}

}  // namespace orvane::vst
