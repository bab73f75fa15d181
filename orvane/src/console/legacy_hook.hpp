#pragma once
// Where `render --legacy` hands its song to the older whole-song renderer.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "frame/midi.hpp"
#include "frame/params.hpp"
#include "frame/render.hpp"

namespace orvane::console {

// What the render command hands the older renderer besides the song and sound.
struct RenderSettings {
  double tail = 0.0;  // seconds after the last event, 0 or more
  std::uint64_t seed = 1;
  std::uint32_t rate = 48000;
  orvane_core::QualityLevel quality = orvane_core::QualityLevel::Final;
};

// The whole song rendered note by note and finished; an error text ends the
// command with code 1.
std::expected<orvane_core::render::Rendered, std::string> render_legacy(const orvane_core::midi::Performance& song,
                                                                        const orvane_core::Params& params,
                                                                        const RenderSettings& settings);

// Why a song of `frames` frames is too long for the older renderer, which
// holds about eight whole-song lists of f64 samples and a chunk of notes'
// results at once, at `rate`, on a machine of `memory_bytes`; none when it
// fits or the memory is unknown.
std::optional<std::string> too_long_to_hold(std::uint64_t frames, std::uint32_t rate, std::uint64_t memory_bytes);

}  // namespace orvane::console
