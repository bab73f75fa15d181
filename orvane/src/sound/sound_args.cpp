/*
 * Declares the command-line options that choose a sound, turns a successful parse into a SoundArgs
 * record, and applies that record to engine parameters. options builds the list once and include
 * copies it into a command; after parsing, from reads the matches back by the same ids. chosen
 * then resolves the preset and preset file into starting layers, and adjust lays the remaining
 * choices over one parameter set at a time. Later steps in adjust override earlier ones, so their
 * order is part of the behaviour.
 */
#include "sound/sound_args.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "mix/selections.hpp"
#include "sound/built_ins.hpp"
#include "sound/vary.hpp"

namespace orvane::sound {

namespace selections = orvane_core::mix::selections;

namespace {

// Shown as the option's default text. SoundArgs::seed starts at 1 as well, and the two must stay
// equal for the help to be true.
constexpr std::uint64_t kDefaultSeed = 1;

// The gain row's own limits: an offset kept to them always stores.
constexpr double kLeastGain = -40.0;
constexpr double kMostGain = 12.0;

// Gives an option the group's heading and the text check. Options that take a path, a number, a
// fixed set of words or no value replace or clear that check afterwards.
cli::Opt text_opt(std::string id, std::string long_name, std::string value_name, std::string help) {
  cli::Opt o = cli::option(std::move(id), std::move(long_name), std::move(value_name), std::move(help));
  o.check = cli::check_text();
  o.heading = std::string(SoundArgs::kHeading);
  return o;
}

// The first argument of each option is the id that from looks up, so an id changed here must
// change there too.
std::vector<cli::Opt> declare() {
  std::vector<cli::Opt> opts;
  {
    auto o = text_opt("preset", "preset", "PRESET",
                      "Built-in preset (\"Smooth Tenor\", or another of `cantiva-cli presets`; `default`, every "
                      "preset's base, is the engine's own piano, and the window starts on Smooth Tenor for it)");
    o.short_name = 'p';
    o.default_text = "default";
    opts.push_back(std::move(o));
  }
  {
    // Any path, as the file system spells it: no UTF-8 check.
    auto o = text_opt("preset_file", "preset-file", "PRESET_FILE",
                      "Preset file (JSON). One sound: {\"base\": \"Smooth Tenor\", \"params\": {\"gain\": -6}, "
                      "\"lyrics\": \"...\"}; a band of layers on the slots A to D: {\"layers\": [{\"base\": \"Smooth "
                      "Tenor\", \"slot\": \"A\", \"channels\": [1]}, {\"base\": \"default\", \"slot\": \"B\", "
                      "\"channels\": [2], \"level\": -3}], \"room\": \"A\"} (each layer also takes \"params\", "
                      "\"lyrics\", \"delay\" in ms and \"octave\"). A base is any name `cantiva-cli presets` "
                      "lists, or a piano preset; without one, --preset when it names a piano, else `default`. "
                      "Applied before --set");
    o.check = nullptr;
    opts.push_back(std::move(o));
  }
  opts.push_back(text_opt("piano", "piano", "PIANO",
                          "A choice of the Piano list (see `cantiva-cli selections`): sets the Build and Character "
                          "knobs. The three lists apply after the preset and before --set"));
  opts.push_back(text_opt("style", "style", "STYLE",
                          "A choice of the Style list: sets the Hammer, Strike, Strings, Sustain and Body knobs"));
  opts.push_back(
      text_opt("space", "space", "SPACE", "A choice of the Space list: sets the microphones and the reverb"));
  {
    auto o = text_opt("sets", "set", "KEY=VALUE", "Override a preset parameter (key=value); repeatable");
    // Lets the option be repeated; from collects the values with all() rather than value().
    o.multiple = true;
    opts.push_back(std::move(o));
  }
  opts.push_back(text_opt("lyrics", "lyrics", "LYRICS",
                          "The voices sing these words (English; lines split by \"/\" or new lines), the lyrics "
                          "switched on (`voice_lyrics`). Without it a voice sings its preset's or preset file's "
                          "words; lyric events in the MIDI file are not read, and a piano sings nothing"));
  {
    // A bar list may well begin with a minus sign.
    auto o = text_opt("curves", "curve", "KNOB=B1,...,B8",
                      "A knob's curve along the keyboard: eight bars, on C1 to C8, each the knob's shift on the keys "
                      "there (hardness, aftersound, sustain, velocity_brightness, knock); repeatable");
    o.multiple = true;
    o.hyphen_values = true;
    opts.push_back(std::move(o));
  }
  {
    auto o = text_opt("quality", "quality", "QUALITY", "");
    o.short_name = 'q';
    o.default_text = "final";
    // These words must be ones quality_named knows, since from turns any other into final. The
    // help texts below pair with them by position, so both lists need the same length.
    o.possible = {"draft", "regular", "final"};
    o.possible_help = {"", "Regular quality: about a third of the time of final (high quality)", ""};
    o.check = cli::check_one_of(o.possible);
    opts.push_back(std::move(o));
  }
  {
    auto o = text_opt("seed", "seed", "SEED", "Seed for randomized variation (tuning scatter, body modes)");
    // Made once from the number, the first time the options are declared.
    static const std::string seed_text = fmt::format("{}", kDefaultSeed);
    o.default_text = seed_text;
    // The whole unsigned 64-bit range is allowed, matching the type of SoundArgs::seed.
    o.check = cli::check_uint(0, std::numeric_limits<std::uint64_t>::max());
    opts.push_back(std::move(o));
  }
  {
    auto o = text_opt("verbose", "verbose", "", "");
    o.short_name = 'v';
    // A switch without a value, so there is no text to check.
    o.flag = true;
    o.check = nullptr;
    opts.push_back(std::move(o));
  }
  return opts;
}

// Steps 1 to 3 of adjusting: one pick list's choice.
std::expected<void, std::string> pick(const selections::Selector& list, const std::optional<std::string>& choice,
                                      orvane_core::Params& params) {
  // An option that was not given leaves the parameters as they are and counts as success.
  if (!choice) return {};
  const selections::Choice* found = list.find(*choice);
  if (found == nullptr) {
    // Lower-cased for the message only; the lookup has already been done with the user's own
    // spelling.
    std::string list_name(list.name);
    std::transform(list_name.begin(), list_name.end(), list_name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::unexpected(fmt::format("no {} called '{}' (see `cantiva-cli selections`)", list_name, *choice));
  }
  // Reached only with a choice that was found, so an unknown name fails before this list changes
  // anything.
  list.apply(*found, params);
  return {};
}

}  // namespace

std::string_view quality_name(Quality quality) noexcept {
  switch (quality) {
    case Quality::Draft:
      return "draft";
    case Quality::Regular:
      return "regular";
    case Quality::Final:
      return "final";
  }
  // Reached only by a value outside the three enumerators, which an enum can hold after a cast.
  return "final";
}

std::optional<Quality> quality_named(std::string_view name) noexcept {
  // Compares against quality_name, so the spellings live in one place. A new level must be added
  // to this list as well, or its name will not be found.
  for (Quality q : {Quality::Draft, Quality::Regular, Quality::Final})
    if (quality_name(q) == name) return q;
  return std::nullopt;
}

const std::vector<cli::Opt>& SoundArgs::options() {
  // Built on the first call and kept for the program's life, so the returned reference stays valid
  // and later calls cost nothing.
  static const std::vector<cli::Opt> opts = declare();
  return opts;
}

void SoundArgs::include(cli::Sub& sub) {
  const auto& opts = options();
  // Copies the options onto the end, leaving those the command already has in front. A command
  // should include the group once, as a second call would append them all again.
  sub.opts.insert(sub.opts.end(), opts.begin(), opts.end());
}

SoundArgs SoundArgs::from(const cli::Matches& m) {
  SoundArgs a;
  // Normalised here, so the stored preset is already an identifier.
  a.preset = preset_id(m.value("preset").value_or("default"));
  if (auto v = m.value("preset_file")) a.preset_file = std::filesystem::path(*v);
  a.piano = m.value("piano");
  a.style = m.value("style");
  a.space = m.value("space");
  a.sets = m.all("sets");
  a.lyrics = m.value("lyrics");
  a.curves = m.all("curves");
  // Two fallbacks, both final: one for an option without a value, one for a word quality_named
  // does not know.
  a.quality = quality_named(m.value("quality").value_or("final")).value_or(Quality::Final);
  // Without a value, or with one that does not parse, the record keeps its initial seed of 1.
  if (auto v = m.value("seed"))
    if (auto n = cli::parse_unsigned(*v)) a.seed = *n;
  a.verbose = m.flag("verbose");
  return a;
}

// An empty optional is a success, not an error: it says that `preset` names no built-in and no
// file was given.
std::expected<std::optional<PresetLayers>, std::string> SoundArgs::chosen() const {
  const BuiltIn* built_in = built_in_named(preset);
  // As the help says: the file applies after --preset, so a file that names
  // no base of its own changes the built-in's sound rather than the piano's.
  std::optional<PresetLayers> chosen_preset;
  if (built_in != nullptr) {
    // Read even when a file is given, because the file may need these layers beneath it. An error
    // here therefore ends the call before the file is opened.
    auto layers = preset_layers(built_in->file, built_in->name, "default");
    if (!layers) return std::unexpected(layers.error());
    chosen_preset = std::move(*layers);
  }
  if (preset_file) {
    // A built-in reaches the file as layers, so the fallback base is then "default"; otherwise the
    // preset's name is itself the fallback. With a built-in chosen, a file of {"params": {"gain":
    // -6}} sets that gain on each of its layers.
    auto layers = load_preset_layers(*preset_file, built_in != nullptr ? std::string_view("default") : preset,
                                     chosen_preset ? &*chosen_preset : nullptr);
    if (!layers) return std::unexpected(layers.error());
    return std::optional<PresetLayers>(std::move(*layers));
  }
  if (chosen_preset) return chosen_preset;
  return std::optional<PresetLayers>();
}

// Works on one layer's parameters, so the caller runs it for each layer. The gain offset is added
// to the current gain, so a second run on the same parameters would add it twice.
std::expected<void, std::string> SoundArgs::adjust(orvane_core::Params& params) const {
  if (auto r = pick(selections::piano(), piano, params); !r) return r;
  if (auto r = pick(selections::style(), style, params); !r) return r;
  if (auto r = pick(selections::space(), space, params); !r) return r;
  // Comes before the --set loop, so a value the user sets by hand is not varied afterwards.
  if (variation) vary::apply(params, variation->seed, variation->amount);
  // Taken in command-line order, so when a key is given twice the later one is applied on top.
  for (const auto& set : sets)
    if (auto r = params.apply_override(set); !r) return std::unexpected(r.error());
  if (lyrics) {
    // A copy, since the record is const. Every slash becomes a line break, so "one two/three"
    // gives two lines.
    std::string text = *lyrics;
    std::replace(text.begin(), text.end(), '/', '\n');
    params.set_lyrics(text);
    // Runs after --set, so given lyrics switch the voice on even against voice_lyrics=0. A value
    // of 0.5 or more already counts as on and is kept.
    if (params.get("voice_lyrics") < 0.5)
      if (auto r = params.set("voice_lyrics", 1.0); !r) return std::unexpected(r.error());
  }
  for (const auto& curve : curves)
    if (auto r = params.apply_curve(curve); !r) return std::unexpected(r.error());
  // An offset that is not a number changes nothing; the infinities go to the
  // row's ends like any other far value.
  if (gain_offset != 0.0 && !std::isnan(gain_offset)) {
    // Added last, on top of the gain that the preset, lists and --set have left. A gain of 6 with
    // an offset of 10 gives 16 and is stored as 12; -35 with -10 is stored as -40.
    const double gain = std::clamp(params.get("gain") + gain_offset, kLeastGain, kMostGain);
    if (auto r = params.set("gain", gain); !r) return std::unexpected(r.error());
  }
  return {};
}

}  // namespace orvane::sound
