#pragma once
// The ten parameters the host sees: seven a keyboard player sends besides
// notes (pedals, controllers, pitch bend), two hidden resets (all sound off,
// all notes off), and the hidden "Piano edited" that flips when the sound is
// edited on the plug-in's own screen. Plus the MIDI controllers mapped onto
// them and the fingerprint of a state text.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "plugin/state_text.hpp"
#include "vst3/interfaces.hpp"

namespace orvane::vst {

inline constexpr std::int32_t parameter_count = 10;
inline constexpr vst3::ParamID edited_id = 9;

struct Pedal {
  const char* title;
  std::int16_t controller;  // 129 stands for pitch bend
  std::uint32_t (*event)(double x);
};
struct Reset {
  const char* title;
  std::int16_t controller;
};

extern const std::array<Pedal, 7> PEDALS;
extern const std::array<Reset, 2> RESETS;

// Fills the description of parameter `id` (0 … 9), the record zeroed first.
void describe(vst3::ParamID id, vst3::ParameterInfo& info);
// 127·value, limited to 0 … 1, with no decimals (halves to the even one).
std::string value_text(double value);
// The value of a text of 0 … 127 (blanks around it allowed), limited to 0 … 1.
std::optional<double> value_of_text(std::string_view text);
// The parameter a MIDI controller of bus 0 is mapped to, on any channel.
std::optional<vst3::ParamID> parameter_of_controller(std::int32_t bus, std::int16_t controller);
// The fingerprint of a state text: SipHash-1-3 (keys 0) of its bytes and 0xFF.
using plugin::told_of;

}  // namespace orvane::vst
