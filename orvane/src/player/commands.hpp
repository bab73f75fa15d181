#pragma once
// What crosses into and out of the render thread: the four commands it takes
// (`Cmd`), the capture records it sends back (`Rec`), and the channel-byte
// flags of timed events (orvane_core::TimedEvent, the form every live source
// sends).
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "frame/engine.hpp"
#include "mix/layers.hpp"

namespace orvane::player {

using orvane_core::EngineBox;
using orvane_core::EventKind;
using orvane_core::TimedEvent;

// Channel-byte flags: an event of the loaded MIDI file (the render thread
// routes it), and an event for every layer whatever its channel mask.
inline constexpr std::uint8_t kFileEvent = 0x40;
inline constexpr std::uint8_t kEveryLayer = 0x80;

// The new current engine; the previous one rings out.
struct SetEngine {
  EngineBox engine;
};
// Ends every note and resets pedals and controllers.
struct AllSoundOff {};
// CaptureStart (start true, with an idle limit in seconds or none) and
// CaptureStop (start false; the limit is not read).
struct Capture {
  bool start = false;
  std::optional<double> idle_limit;
};
// A closure run once on the current engine's mix, on the render thread.
struct OnLayers {
  std::move_only_function<void(orvane_core::mix::LayerMix&)> run;
};

using Cmd = std::variant<AllSoundOff, SetEngine, Capture, OnLayers>;

inline Cmd capture_start(std::optional<double> idle_limit) { return Capture{true, idle_limit}; }
inline Cmd capture_stop() { return Capture{false, std::nullopt}; }

// Capture records, in the order they are made.
struct Start {
  std::vector<float> preroll;  // exactly 2 x rate interleaved samples: the second before the first note
};
struct Audio {
  std::vector<float> samples;  // one block, interleaved left, right
};
struct Event {
  std::uint64_t time = 0;  // frames from the start of the capture
  std::uint8_t channel = 0;
  EventKind word;
};
struct End {
  std::uint64_t trim = 0;  // frames to cut from the end (0 unless the take ended on silence)
};

using Rec = std::variant<Start, Audio, Event, End>;

}  // namespace orvane::player
