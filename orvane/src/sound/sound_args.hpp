#pragma once
// The sound options: the one group of command-line options that chooses a
// sound (a preset or preset file, the three pick lists, overrides, lyrics,
// keyboard curves, the render quality, a seed, a verbosity switch), included
// whole by every command line that makes a sound. `chosen` picks the layers a
// sound starts from and `adjust` applies the rest to each layer's parameters,
// always in that order.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/args.hpp"
#include "frame/params.hpp"
#include "frame/render.hpp"
#include "sound/preset_json.hpp"

namespace orvane::sound {

// The render quality, the engine library's own type.
using Quality = orvane_core::QualityLevel;

// "draft", "regular" or "final": the command line's and the reports' names.
std::string_view quality_name(Quality quality) noexcept;
// The quality of one of those names, exactly (case-sensitive).
std::optional<Quality> quality_named(std::string_view name) noexcept;

// A seeded randomising of the knobs, set by the program owning the command line.
struct Variation {
  std::uint64_t seed = 0;
  std::uint8_t amount = 0;  // percent; above 100 acts as 100

  friend bool operator==(const Variation&, const Variation&) = default;
};

struct SoundArgs {
  std::string preset = "default";  // a preset identifier (see `preset_id`)
  std::optional<std::filesystem::path> preset_file;
  std::optional<std::string> piano;
  std::optional<std::string> style;
  std::optional<std::string> space;
  std::vector<std::string> sets;  // in command-line order
  std::optional<std::string> lyrics;
  std::vector<std::string> curves;  // in command-line order
  Quality quality = Quality::Final;
  std::uint64_t seed = 1;
  bool verbose = false;
  // No option fills these two; the owning program may.
  std::optional<Variation> variation;
  double gain_offset = 0.0;  // dB

  // The help heading the group's options stand under.
  static constexpr std::string_view kHeading = "Sound selection shared by `render` and `play`";

  // The eleven options, in their order, under kHeading.
  static const std::vector<cli::Opt>& options();
  // Appends them to a command; its description stays its own.
  static void include(cli::Sub& sub);
  // The record from a successful parse of a command that includes the group.
  static SoundArgs from(const cli::Matches& matches);

  // The preset layers the sound starts from: a preset file, applied after
  // the built-in that --preset names (a file that names no base and holds one
  // sound changes each of its layers; one that names a base or holds layers
  // stands alone, on the base "default", or on --preset itself when that is
  // no built-in), else the built-in named by --preset, else nothing (the
  // caller then starts from the piano preset `preset` names).
  std::expected<std::optional<PresetLayers>, std::string> chosen() const;

  // Applies, in this fixed order: the Piano, Style and Space choices, the
  // variation, every --set, the lyrics, every --curve, the gain offset. The
  // first failure ends it; what was applied before stays applied.
  std::expected<void, std::string> adjust(orvane_core::Params& params) const;

  friend bool operator==(const SoundArgs&, const SoundArgs&) = default;
};

}  // namespace orvane::sound
