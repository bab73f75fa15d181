/*
 * Turns a knob's value into its screen text. One constant table ties knob names to lists of choice
 * names, and the lookup in it decides the path: a listed knob shows the name at its rounded value,
 * any other goes on to the number formatter. Position in a list is the knob's value, so reordering
 * names changes what a stored value shows.
 */
#include "live/knob_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace orvane::live {
namespace {

using K = std::string_view;
constexpr K kVoiceType[] = {"Bass",    "Baritone",    "Tenor",         "Alto",       "Mezzo-soprano",
                            "Soprano", "Mixed choir", "Women's choir", "Men's choir"};
constexpr K kVoiceSinger[] = {"Standard",        "1 Warm Deep",  "2 Clear Forward", "3 Rich Chest",  "4 Husky Dark",
                              "5 Reedy Bright",  "6 Gravelly",   "7 Soft Velvet",   "8 Hollow Deep", "9 Light Agile",
                              "10 Concert Ring", "11 Edgy Grit", "12 Heavy Boom"};
constexpr K kVoiceStyle[] = {"Classical", "Pop", "Ballad", "Rock", "Metal"};
constexpr K kVoiceMono[] = {"Chords", "Solo line"};
constexpr K kGrowlPitch[] = {"Under the note", "On the note"};
constexpr K kLyrics[] = {"Off", "In order", "Random words"};
constexpr K kLanguage[] = {"Free syllables", "Lumari", "Sefaro", "Solva",  "Keldan",
                           "Veshka",         "Grakh",  "Haneko", "Velaire"};

struct Choices {
  std::string_view knob;
  std::span<const std::string_view> names;
};
constexpr std::array<Choices, 7> kChoices = {{
    {"voice_type", kVoiceType},
    {"voice_singer", kVoiceSinger},
    {"voice_style", kVoiceStyle},
    {"voice_mono", kVoiceMono},
    {"voice_growl_pitch", kGrowlPitch},
    {"voice_lyrics", kLyrics},
    {"voice_language", kLanguage},
}};

}  // namespace

std::optional<std::span<const std::string_view>> choices_of(std::string_view knob) {
  for (const auto& c : kChoices)
    if (c.knob == knob) return c.names;
  return std::nullopt;
}

std::string fmt_knob(double value, const orvane_core::ParamSpec& spec) {
  const bool choice = choices_of(spec.name).has_value();
  // A hundredth of the range sets the fewest decimals: a range of 1.5 gives 0.015, whose log10
  // floors to -2, so 2; a range of 100 gives 0.
  const double needed = -std::floor(std::log10((spec.max - spec.min) / 100.0));
  const int d = choice || !(needed > 0.0) ? 0 : static_cast<int>(needed);
  const double size = std::fabs(value);
  int first = 2;
  // The tier follows the unrounded size, so 99.96 still gets one decimal and reads 100.0.
  if (size >= 100.0)
    first = 0;
  else if (size >= 10.0)
    first = value == std::trunc(value) ? 0 : 1;
  return fmt::format("{:.{}f}", value, std::max(first, d));
}

std::string knob_text(double value, const orvane_core::ParamSpec& spec) {
  if (const auto names = choices_of(spec.name)) {
    // With the five styles, 7.2 rounds to 7 and is held at 4, Metal. NaN passes through both round
    // and clamp, so the next line makes it 0 before the cast.
    const double at = std::clamp(std::round(value), 0.0, static_cast<double>(names->size() - 1));
    return std::string((*names)[static_cast<std::size_t>(std::isnan(at) ? 0.0 : at)]);
  }
  return fmt_knob(value, spec);
}

}  // namespace orvane::live
