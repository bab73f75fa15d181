#pragma once
// The plug-in's state: one compact UTF-8 JSON text holding the hosted app's
// whole sound (each slot that is on with its sound and layer settings, the
// room slot, the output volume, the dynamics setting, the touch curve, the
// sliders layout and the auto-level switch). It is the layered preset form
// plus five app-wide members, so a plain preset text loads too. Readers
// limit or default what is out of range or of the wrong type; only a text
// that is no JSON, an empty layer list or a sound that does not read is
// refused.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "frame/params.hpp"
#include "live/app.hpp"
#include "live/band.hpp"

namespace orvane::plugin {

// The source the refusals name.
inline constexpr std::string_view kSource = "piano kept by the host";

// One layer object: the slot's letter (0..3), its routing and its sound,
// with the sound's curves and lyrics when it has them.
nlohmann::json layer_json(std::size_t slot, const live::Routing& routing, const orvane_core::Params& sound);
// The state text of the app's present sound. Never fails.
std::string piano_text(const live::App& app);
// The text's 64-bit fingerprint, for noticing that the sound changed: the
// SipHash-1-3 (keys 0) of its bytes followed by the byte 0xFF.
std::uint64_t told_of(std::string_view text);
// Whether a text would load: none, or the refusal. Changes nothing.
std::optional<std::string> check(std::string_view text);
// Makes the app's sound the text's, and returns once the rebuilds it started
// have ended (30 s at most), with the status line empty and undo going back
// no further than the loaded slots. A refused text changes nothing.
std::optional<std::string> load_piano_text(live::App& app, std::string_view text);

}  // namespace orvane::plugin
