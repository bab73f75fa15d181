/*
 * Filters the panel table into one flat list of knob names: a panel is taken when its name is in
 * the list for the requested mode, and its knobs follow in table order, less the dropped ones.
 * Names match by exact text, so a panel renamed only in the table loses its knobs here, and a
 * renamed dropped knob comes back in.
 */
#include "live/sound_knobs.hpp"

#include <algorithm>
#include <array>

#include "live/panels.hpp"

namespace orvane::live {
namespace {

constexpr std::array<std::string_view, 6> kPianoGroups = {"Build",   "Hammer",  "Strike",
                                                          "Strings", "Sustain", "Body & ring"};
constexpr std::array<std::string_view, 10> kSingingGroups = {"Voice",    "Tone", "Colour",  "Growl",    "Words",
                                                             "Language", "Life", "Vibrato", "Phrasing", "Section"};
// One list serves both modes, so a name here is left out whichever panel holds it.
constexpr std::array<std::string_view, 9> kDropped = {"age",           "tuning",        "residual",
                                                      "voice_type",    "voice_mono",    "hammer_model",
                                                      "resonance_mix", "voice_singers", "resonance_model"};

template <std::size_t N>
bool holds(const std::array<std::string_view, N>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

}  // namespace

std::vector<std::string_view> sound_knobs(bool singing) {
  std::vector<std::string_view> out;
  for (const Panel& panel : panels()) {
    if (singing ? !holds(kSingingGroups, panel.name) : !holds(kPianoGroups, panel.name)) continue;
    for (std::string_view knob : panel.knobs)
      if (!holds(kDropped, knob)) out.push_back(knob);
  }
  return out;
}

}  // namespace orvane::live
