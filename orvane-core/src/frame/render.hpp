#pragma once
// Finishing a render: the engine's f64 output becomes the f32 take that is
// written, scaled by a gain and cut where its tail has fallen under -90 dBFS.
// And the render quality an engine is built with.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace orvane_core {

// The render quality an engine is built with; its text form is its name.
enum class QualityLevel : std::uint8_t { Draft = 0, Regular = 1, Final = 2 };

// "Draft", "Regular" or "Final".
std::string_view name(QualityLevel quality) noexcept;

}  // namespace orvane_core

namespace orvane_core::render {

// A finished take.
struct Rendered {
  std::vector<float> left;   // after the gain, cut to its end
  std::vector<float> right;  // the same length
  std::uint64_t notes = 0;   // handed through: the number of notes rendered
  std::uint64_t other = 0;   // a second count handed through unchanged
  double seconds = 0.0;      // frames / rate
  double peak_db = 0.0;      // largest magnitude of both channels in dBFS; minus infinity for silence
  std::uint32_t rate = 0;    // Hz
};

// Scales the first `frames` frames by `gain` and cuts the tail after the last
// frame where either channel exceeds -90 dBFS (a sample that is not a number
// counts as sound), never below least_seconds (itself at most `frames`).
// Where a tail is cut, up to 10 ms of it stay and fade to 0 over their
// length, so the file never stops mid-waveform, however far it is raised.
// `frames` larger than the channels is taken as their common length.
Rendered finish(std::span<const double> left, std::span<const double> right, double gain, double least_seconds,
                std::uint64_t frames, std::uint64_t notes, std::uint64_t other, std::uint32_t rate);

}  // namespace orvane_core::render
