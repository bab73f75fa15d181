/*
 * Holds the parameter lists and turns values into event words, host descriptions and text. A
 * parameter's ID is its place in the lists: PEDALS gives 0 to 6, RESETS 7 and 8, and edited_id
 * follows, so moving an entry changes the ID a host knows it by. describe and
 * parameter_of_controller both rely on that numbering. The event functions limit their input
 * first, so a value out of range can't spill into a neighbouring byte.
 */
#include "parameters.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "text16.hpp"

namespace orvane::vst {
namespace {

double limited(double x) { return std::isnan(x) ? 0.0 : std::clamp(x, 0.0, 1.0); }

std::uint32_t byte127(double x) { return static_cast<std::uint32_t>(std::round(127.0 * limited(x))); }

// Event words: byte 0 the kind, then its bytes.
constexpr std::uint32_t sustain = 2, sostenuto = 3, soft = 4, controller = 5, bend = 6;
template <std::uint32_t Kind>
std::uint32_t pedal(double x) {
  // The level goes in byte 1: sustain at 1.0 gives 127 << 8 | 2, or 0x7F02.
  return Kind | byte127(x) << 8;
}
template <std::uint32_t Number>
std::uint32_t control(double x) {
  // Byte 1 is the controller number and byte 2 the level: control<1> at 0.5 rounds 63.5 up to 64
  // and gives 0x400105.
  return controller | Number << 8 | byte127(x) << 16;
}
std::uint32_t pitch_bend(double x) {
  // 0 gives -8192 and 1 gives 8191; at rest, 0.5 gives 8191.5, which rounds to 8192 and so ends at
  // exactly 0.
  const auto b = static_cast<std::int16_t>(std::round(16383.0 * limited(x)) - 8192.0);
  return bend | static_cast<std::uint32_t>(static_cast<std::uint16_t>(b)) << 16;
}

}  // namespace

const std::array<Pedal, 7> PEDALS{{
    {"Sustain pedal", 64, &pedal<sustain>},
    {"Sostenuto pedal", 66, &pedal<sostenuto>},
    {"Soft pedal", 67, &pedal<soft>},
    {"Dynamics (CC1)", 1, &control<1>},
    {"Breath (CC2)", 2, &control<2>},
    {"Expression (CC11)", 11, &control<11>},
    {"Pitch bend", vst3::kPitchBend, &pitch_bend},
}};

const std::array<Reset, 2> RESETS{{{"All sound off", 120}, {"All notes off", 123}}};

void describe(vst3::ParamID id, vst3::ParameterInfo& info) {
  std::memset(&info, 0, sizeof info);
  info.id = id;
  const char* title = id < PEDALS.size() ? PEDALS[id].title
                      : id < 9           ? RESETS[id - PEDALS.size()].title
                                         : "Piano edited";
  fill16(info.title, std::size(info.title), title);
  fill16(info.shortTitle, std::size(info.shortTitle), title);
  // A step count of 0 means a continuous value, 1 a two-state switch.
  info.stepCount = id < PEDALS.size() ? 0 : 1;
  info.defaultNormalizedValue = id == 6 ? 0.5 : 0.0;
  info.unitId = vst3::kRootUnitId;
  info.flags = id < PEDALS.size() ? vst3::kCanAutomate : vst3::kIsHidden;
}

std::string value_text(double value) {
  // The default rounding mode sends exact halves to the even neighbour.
  return std::to_string(static_cast<int>(std::nearbyint(127.0 * limited(value))));
}

std::optional<double> value_of_text(std::string_view text) {
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) {
    return std::nullopt;
  }
  text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  double number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole text must be a number, so "64 %" is refused, while "200" passes and is clamped to
  // 1.0 below.
  if (error != std::errc{} || end != text.data() + text.size() || std::isnan(number)) {
    return std::nullopt;
  }
  return std::clamp(number / 127.0, 0.0, 1.0);
}

std::optional<vst3::ParamID> parameter_of_controller(std::int32_t bus, std::int16_t controller_number) {
  if (bus != 0) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < PEDALS.size(); ++i) {
    if (PEDALS[i].controller == controller_number) {
      return static_cast<vst3::ParamID>(i);
    }
  }
  for (std::size_t i = 0; i < RESETS.size(); ++i) {
    if (RESETS[i].controller == controller_number) {
      return static_cast<vst3::ParamID>(PEDALS.size() + i);
    }
  }
  return std::nullopt;
}

}  // namespace orvane::vst
