/*
 * Turns names into parameter values in two ways: a preset builds a fresh Params, while a pick list
 * writes its governed knobs onto a Params that already exists. For the lists, values() expands a
 * choice into a full set of knob values, apply() writes that set, and current() compares it with a
 * Params to tell which choice is showing, so nothing has to remember what was picked. The tables
 * are function-local statics, built on first use and constant afterwards. An unknown preset name
 * comes back as an error and an unknown choice name as null, but a mistake in the tables
 * themselves stops the program.
 */
#include "mix/selections.hpp"

#include <algorithm>
#include <cmath>

#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "rooms/reverb.hpp"

namespace orvane_core::params {

// The span points into a static vector, so it and the entries behind it stay valid after the call.
// An entry lists only what it sets on top of a newly constructed Params; a knob it leaves out
// keeps its starting value. That makes an empty list a legal entry, as "default" shows.
std::span<const PianoPreset> piano_presets() {
  static const std::vector<PianoPreset> presets{
      {"default", "Concert grand, balanced voicing", {}},
      {"forward_grand",
       "The default before the song-level tone match: rule-based voicing with a +5 dB presence lift (more forward "
       "upper mids, heavier bass)",
       {{"tone_match", 0},  {"even_keys", 0},        {"body_low", 1},        {"presence", 5},
        {"damper_drop", 0}, {"stereo_low", 0.35},    {"resonance_model", 0}, {"resonance", 0.35},
        {"regulation", 0},  {"regulation_model", 0}, {"purity_model", 0},    {"key_phases", 0},
        {"impact", 0},      {"measured_strike", 0},  {"build_model", 0},     {"treble_motion", 0},
        {"knock", 0.3},     {"hammer_noise", 0.3},   {"tone", 0.5},          {"beat_model", 0},
        {"ring_model", 0},  {"hardness_model", 0}}},
      {"warm_grand",
       "Concert grand with softer, darker hammers",
       {{"hardness", 0.3}, {"velocity_brightness", 0.5}, {"knock", 0.15}}},
      {"bright_grand",
       "Concert grand with hard, bright hammers",
       {{"hardness", 0.75}, {"velocity_brightness", 0.7}, {"knock", 0.25}}},
      {"satin",
       "Smooth, warm, slightly electric-piano-like voicing (realism features off)",
       {{"movement_model", 0},
        {"soft_model", 0},
        {"ring_even", 0},
        {"top_decay", 0},
        {"tuning_model", 0},
        {"size", 1},
        {"hardness", 0.5},
        {"velocity_brightness", 0.6},
        {"velocity_curve", 0},
        {"dynamic_range", 34},
        {"unison", 0.9},
        {"sustain", 1},
        {"top_dampers", 0},
        {"between_keys", 0},
        {"prompt_ratio", 5},
        {"aftersound", -18},
        {"damper", 1},
        {"stretch", 1},
        {"phantom", 0.2},
        {"body", 0.45},
        {"knock", 0.4},
        {"resonance", 0.35},
        {"width", 0.6},
        {"strike_position", 0.12},
        {"gain", 0},
        {"hammer_noise", 0},
        {"attack", 0},
        {"transient", 0},
        {"irregularity", 0},
        {"soundboard", 0},
        {"string_ring", 0},
        {"treble_taper", 0},
        {"hf_sustain", 1},
        {"tone", 0.5},
        {"phase_scatter", 0},
        {"bass_taper", 0},
        {"onset", 0},
        {"reverb_amount", 0},
        {"hammer_model", 0},
        {"body_ring", 0.3},
        {"body_low", 1},
        {"even_keys", 0},
        {"hf_register", 0},
        {"residual", 0},
        {"unison_register", 0},
        {"stereo_spread", 0},
        {"decay_register", 0},
        {"resonance_wash", 0},
        {"resonance_model", 0},
        {"regulation", 0},
        {"regulation_model", 0},
        {"purity_model", 0},
        {"key_phases", 0},
        {"impact", 0},
        {"measured_strike", 0},
        {"build_model", 0},
        {"treble_motion", 0},
        {"polarization", 0.69},
        {"rattle", 0},
        {"hf_ceiling", 0},
        {"presence", 0},
        {"tone_match", 0},
        {"damper_drop", 0},
        {"stereo_low", 0.35},
        {"beat_model", 0},
        {"ring_model", 0},
        {"hardness_model", 0}}},
      {"warm_concert", "Concert grand leaning warm and mellow (realism features on)", {{"tone", 0.25}}},
      {"bell_concert", "Concert grand leaning bright, with bell-like ring and a crisper strike", {{"tone", 0.8}}},
      {"upright",
       "Upright piano: shorter strings, boxier body, shorter sustain",
       {{"size", 0.2}, {"sustain", 0.3}, {"body", 0.6}, {"unison", 2.3}, {"width", 0.4}}},
  };
  return presets;
}

// Names are compared exactly here, unlike in Selector::find: "satin" is found, "Satin" is not.
// Each call builds its own Params, so a caller may change the result without affecting later
// calls.
std::expected<Params, std::string> preset(std::string_view name) {
  const auto all = piano_presets();
  const auto it = std::find_if(all.begin(), all.end(), [&](const PianoPreset& p) { return p.name == name; });
  if (it == all.end()) return std::unexpected("unknown preset '" + std::string(name) + "' (see `cantiva-cli presets`)");
  Params params;
  // The set calls run inside the assertion, so ORVANE_ASSERT has to evaluate its condition in
  // every build; otherwise the preset would come out without its values.
  for (const auto& [knob, value] : it->settings) ORVANE_ASSERT(params.set(knob, value), "preset values must be valid");
  // A curve is eight numbers under one name and does not fit the table's knob and value pairs, so
  // it is set here. The test is on the name: a preset renamed from "default" would lose the curve,
  // and the other presets keep whatever curves a new Params has.
  if (it->name == "default")
    ORVANE_ASSERT(params.set_curve("damper", {-0.1, -0.2, -0.25, -0.3, -0.35, -0.4, -0.45, -0.7}),
                  "the default's curves must be valid");
  return params;
}

}  // namespace orvane_core::params

namespace orvane_core::mix::selections {
namespace {

// The order matters: values() pairs these names by position with the values of a room type, so
// swapping two names would send each number to the wrong knob. current() also uses the list to
// decide which knobs may be ignored while the reverb is off.
constexpr std::array<std::string_view, 6> kReverbKnobs{"reverb_amount",   "reverb_decay",      "reverb_size",
                                                       "reverb_predelay", "reverb_brightness", "reverb_character"};

// A misspelt name in a governed list is caught here, when values() first expands a choice of that
// list, not when the list is built.
double registry_default(std::string_view name) {
  const auto at = Params::index(name);
  ORVANE_ASSERT(at.has_value(), "a pick list names an unknown parameter");
  return params::registry()[*at].default_value;
}

// Must not return: values() goes on to use the iterator it has just found to be at the end,
// relying on this call to stop first.
[[noreturn]] void broken(const Choice& choice, std::string_view what) {
  panic(std::string(choice.name) + ": " + std::string(what));
}

// The groups and governed knobs are string views, so moving the vectors copies no text. Whatever
// is passed must outlive the list; string literals do.
Selector make_selector(std::string_view name, std::vector<std::string_view> groups, std::string_view level,
                       std::vector<std::string_view> governed, std::vector<Choice> choices, char letter) {
  return Selector{name, std::move(groups), level, std::move(governed), std::move(choices), letter};
}

}  // namespace

// Reduces a name to its letters and digits in lower case, for comparing names as people type them:
// "Honky-tonk", "honky tonk" and "HONKYTONK" all give "honkytonk". Letters beyond ASCII are kept,
// and text with no letter or digit gives an empty string.
std::string plain(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    // The loop header has no increment: utf8::next moves i past what it reads, ill-formed bytes
    // included, and the loop ends only because of that.
    const char32_t c = utf8::next(text, i);
    if (c < 0x80) {
      if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))
        out += static_cast<char>(c);
      else if (c >= 'A' && c <= 'Z')
        out += static_cast<char>(c - 'A' + 'a');
      // Reached for ASCII characters that were kept and for those that were not, so spaces,
      // hyphens and punctuation drop out here without reaching the Unicode tests.
      continue;
    }
    // U+FFFD (an ill-formed sequence) is no letter, so it is dropped.
    if (c == utf8::kReplacement || !utf8::is_alnum(c)) continue;
    if (c == 0x130) {  // capital I with dot above: lower case is two characters
      out += 'i';
      utf8::append(out, 0x307);
      continue;
    }
    // The lower-case form is appended as a single code point, which is why the one letter needing
    // two is handled before this.
    utf8::append(out, utf8::lower(c));
  }
  return out;
}

// Both sides go through plain(), so "small-upright" finds "Small Upright", but part of a name
// finds nothing. If two names reduced to the same text, the earlier one would win. The pointer
// refers into this selector's own choices and is good only as long as they are.
const Choice* Selector::find(std::string_view choice_name) const {
  const std::string want = plain(choice_name);
  for (const auto& c : choices)
    if (plain(c.name) == want) return &c;
  return nullptr;
}

// Gives one value for each governed knob, in governed order, by laying down layers that each
// overwrite the one before: registry defaults, the room, the choice's settings, then its level.
// For "Concert Grand" size becomes 1.5, hammer_weight 1.3 and piano_level -0.7, and the other
// knobs stay at their defaults.
std::vector<Setting> Selector::values(const Choice& choice) const {
  std::vector<Setting> out;
  out.reserve(governed.size());
  // Starting from the defaults keeps one choice from leaking into the next: going from "Upright"
  // to "Grand", which sets nothing itself, takes size from 0.55 back to its default.
  for (auto knob : governed) out.emplace_back(knob, registry_default(knob));
  // Only overwrites entries that are already there and never adds one. A knob used by a choice
  // must therefore be in the governed list too, and so must the level knob, which is written the
  // same way.
  auto put = [&](std::string_view knob, double value) {
    const auto at = std::find_if(out.begin(), out.end(), [&](const Setting& s) { return s.first == knob; });
    if (at == out.end()) broken(choice, "sets '" + std::string(knob) + "', which its list does not govern");
    at->second = value;
  };
  // Without a room the reverb knobs keep their registry defaults. A room can only be named in a
  // list that governs all six of them, since each goes through put().
  if (choice.room) {
    const auto types = rooms::reverb::reverb_types();
    const auto room = std::find_if(types.begin(), types.end(), [&](const auto& t) { return t.name == *choice.room; });
    if (room == types.end()) broken(choice, "no room type '" + std::string(*choice.room) + "'");
    for (std::size_t k = 0; k < kReverbKnobs.size(); ++k) put(kReverbKnobs[k], room->values[k]);
  }
  // Comes after the room so that a choice can adjust it: "Cavern" takes its six reverb values from
  // the room type, then replaces reverb_amount with 0.5.
  for (const auto& [knob, value] : choice.settings) put(knob, value);
  put(level, choice.level);
  return out;
}

// Overwrites every governed knob, including ones changed by hand, and leaves the rest of params
// alone. The piano, style and space lists have no knob in common, so applying one does not undo
// another. The whole set is worked out before the first write; a value that Params refuses stops
// the program.
void Selector::apply(const Choice& choice, Params& params) const {
  for (const auto& [knob, value] : values(choice))
    if (auto done = params.set(knob, value); !done) broken(choice, done.error());
}

// Finds the choice by comparing values, so a choice stops showing once one of its compared knobs
// is moved and shows again when the knob is put back. Null means that no choice fits. Every choice
// tried is expanded again through values(), so a call costs more than a lookup.
const Choice* Selector::current(const Params& params) const {
  const bool governs_reverb =
      std::find(governed.begin(), governed.end(), std::string_view("reverb_amount")) != governed.end();
  // An exact comparison with 0, not the tolerance used below: a tiny but nonzero amount still
  // counts as reverb being on.
  const bool params_off = governs_reverb && params.get("reverb_amount") == 0.0;
  for (const auto& choice : choices) {
    const auto vals = values(choice);
    bool skip_reverb = false;
    // The amount must be 0 in the choice as well. With params at 0, "Cavern" expands to 0.5, so
    // nothing is skipped for it and it fails on reverb_amount.
    if (params_off)
      for (const auto& [knob, value] : vals)
        if (knob == "reverb_amount") skip_reverb = value == 0.0;
    // The level knob is left out of the comparison, so turning it up or down keeps the choice
    // showing. With the reverb off on both sides, the other five reverb knobs are ignored as well,
    // whatever they were left at.
    const bool shows = std::all_of(vals.begin(), vals.end(), [&](const Setting& s) {
      if (s.first == level) return true;
      if (skip_reverb && s.first != "reverb_amount" &&
          std::find(kReverbKnobs.begin(), kReverbKnobs.end(), s.first) != kReverbKnobs.end())
        return true;
      // The tolerance absorbs rounding: 1.5 and 1.5000000001 count as equal, 1.5 and 1.501 do not.
      // A not-a-number value matches nothing.
      return std::fabs(params.get(s.first) - s.second) < 1e-9;
    });
    // The first match in list order wins. Two choices that differed only in level could not be
    // told apart, and the later one would never be reported.
    if (shows) return &choice;
  }
  return nullptr;
}

// "Grand" has no settings of its own, so it stands for the registry defaults of the governed
// knobs. Seed and variation knobs are governed although no choice sets them: picking a piano
// resets them, and changing one by hand means no choice shows.
const Selector& piano() {
  static const Selector list = make_selector(
      "Piano", {"Build", "Character"}, "piano_level",
      {"piano_level", "size", "strike_position", "hammer_weight", "build_model", "seed", "character", "variation",
       "variation_seed", "seed_knobs", "template", "seed_spread", "seed_range", "attractor", "seed_depth",
       "seed_texture", "key_variation"},
      {
          {"Grand", "the piano as measured: a 2 m grand, no character added", {}, std::nullopt, 0},
          {"Concert Grand",
           "the longest strings and heavier hammers: a cleaner, fuller bass, a longer ring, a rounder strike",
           {{"size", 1.5}, {"hammer_weight", 1.3}},
           std::nullopt,
           -0.7},
          {"Baby Grand",
           "a short grand: a little quicker, a lighter bottom",
           {{"size", 0.7}, {"hammer_weight", 0.9}},
           std::nullopt,
           0.7},
          {"Upright", "a full-size upright", {{"size", 0.55}, {"hammer_weight", 1.15}}, std::nullopt, 0.9},
          {"Small Upright",
           "a short upright: thin bass, short ring, light hammers",
           {{"size", 0.45}, {"strike_position", 0.135}, {"hammer_weight", 0.85}},
           std::nullopt,
           1.4},
      },
      'i');
  return list;
}

// A knob added to the governed list affects all the choices at once: each then resets it to its
// default unless it sets it, and stops showing when it differs. No style names a room, as this
// list governs no reverb knobs.
const Selector& style() {
  static const Selector list = make_selector(
      "Style", {"Hammer", "Strike", "Strings", "Sustain", "Body & ring"}, "style_level",
      {"style_level",
       "tone",
       "hardness",
       "hammer_model",
       "tone_match",
       "between_keys",
       "attack",
       "onset",
       "transient",
       "strike",
       "strike_level",
       "unison_strike",
       "even_keys",
       "even_tone",
       "impact",
       "knock",
       "hammer_noise",
       "residual",
       "ping",
       "measured_strike",
       "age",
       "stretch",
       "unison",
       "beating",
       "treble_motion",
       "purity",
       "unison_register",
       "polarization",
       "rattle",
       "phantom",
       "purity_model",
       "key_phases",
       "sustain",
       "hf_ceiling",
       "hf_sustain",
       "hf_register",
       "prompt_ratio",
       "prompt_model",
       "aftersound",
       "bell",
       "treble_fall",
       "resonance_mix",
       "body",
       "body_low",
       "body_ring",
       "soundboard",
       "phase_scatter",
       "resonance",
       "resonance_tone",
       "resonance_model",
       "irregularity",
       "resonance_wash",
       "bass_taper",
       "treble_taper",
       "decay_register",
       "string_ring"},
      {
          {"Natural", "as voiced by ear: the default", {}, std::nullopt, 0},
          {"Classical",
           "the piano as measured, plainly: a quieter strike, a longer ring, more of the strings ringing along",
           {{"tone", 0.45}, {"impact", 0.3}, {"knock", 0.2975}, {"sustain", 0.4725}, {"resonance", 0.75}},
           std::nullopt,
           -0.2},
          {"Warm",
           "softer felt, a gentler strike: less of the upper middle, the top kept",
           {{"hardness", 0.38}, {"tone", 0.47}, {"impact", 0.3}, {"knock", 0.2975}, {"ping", 0.7}},
           std::nullopt,
           0.1},
          {"Bright",
           "a brighter voicing: more ping and sparkle at the top, the middle kept",
           {{"tone", 0.57}, {"ping", 0.9}, {"impact", 0.6}},
           std::nullopt,
           -0.5},
          {"Pop",
           "clear, even and clean, a little dry",
           {{"tone", 0.55},
            {"ping", 0.8},
            {"purity", 0.85},
            {"impact", 0.7},
            {"unison", 1.15},
            {"beating", 0.36},
            {"resonance_mix", 0.8},
            {"phantom", 0.1}},
           std::nullopt,
           -0.1},
          {"Rock",
           "a strike that cuts through: firmer felt, more knock and impact, the bass kept full",
           {{"hardness", 0.58},
            {"attack", 0.95},
            {"strike", 1.56},
            {"impact", 1},
            {"knock", 0.49},
            {"hammer_noise", 0.6},
            {"ping", 0.8},
            {"bell", 0.4},
            {"phantom", 0.3}},
           std::nullopt,
           -0.2},
          {"Jazz",
           "round and close, between Warm and Natural: softer felt, a present knock, more ring between the strings",
           {{"hardness", 0.45},
            {"tone", 0.48},
            {"impact", 0.4},
            {"knock", 0.4375},
            {"hammer_noise", 0.6},
            {"ping", 0.6},
            {"bell", 0.7},
            {"resonance", 0.75}},
           std::nullopt,
           0.2},
          {"Cinematic",
           "dark, soft and lingering, the body ringing on",
           {{"hardness", 0.38},
            {"tone", 0.43},
            {"attack", 0.6},
            {"impact", 0.2},
            {"ping", 0.7},
            {"sustain", 0.5265},
            {"aftersound", -18.99},
            {"resonance_mix", 1.4},
            {"resonance", 0.85},
            {"body_ring", 1.6}},
           std::nullopt,
           -1.9},
          {"New Age",
           "clear and bell-like, long and pure",
           {{"tone", 0.57},
            {"bell", 1.2},
            {"sustain", 0.5445},
            {"purity", 0.9},
            {"impact", 0.3},
            {"hf_sustain", 1.4},
            {"beating", 0.7}},
           std::nullopt,
           -1.9},
          {"Felt",
           "a felt strip under the hammers: muffled, close, the action heard",
           {{"tone", 0.25},
            {"hardness", 0.1},
            {"attack", 0.4},
            {"transient", 0.3},
            {"strike", 0.48},
            {"impact", 0},
            {"ping", 0},
            {"knock", 0.6125},
            {"hammer_noise", 0.9},
            {"sustain", 0.4095}},
           std::nullopt,
           0.9},
          {"Worn",
           "an old instrument: packed felt, keys out of tune, rattling, a hard knock",
           {{"tone", 0.57},
            {"hardness", 0.14},
            {"hammer_model", 0.71},
            {"attack", 0},
            {"onset", 0.29},
            {"transient", 1},
            {"impact", 2.57},
            {"knock", 1},
            {"age", 1},
            {"rattle", 0.86},
            {"bell", 0.57}},
           std::nullopt,
           -1.2},
          {"Honky-tonk",
           "unisons far apart, firm hammers, an old instrument",
           {{"tone", 0.55},
            {"hardness", 0.58},
            {"unison", 5},
            {"beating", 1},
            {"age", 0.6},
            {"purity", 0.3},
            {"rattle", 0.2},
            {"bell", 0.3}},
           std::nullopt,
           -0.3},
      },
      'y');
  return list;
}

// The one list whose choices use rooms. The text after a choice's settings names a room type, not
// the choice: "Close" uses "Ambience" and "Pop Plate" uses "Plate". It must match the room type's
// name exactly, and a mismatch shows only when that choice is expanded, by apply() or by current()
// on its way through the list.
const Selector& space() {
  static const Selector list = make_selector(
      "Space", {"Mics", "Reverb & output"}, "space_level",
      {"space_level", "mic_inside", "mic_player", "mic_side", "mic_ambient", "mic_width", "stereo_low", "presence",
       "stereo_spread", "width", "reverb_amount", "reverb_decay", "reverb_size", "reverb_predelay", "reverb_brightness",
       "reverb_character"},
      {
          {"Dry", "the side microphones alone, no room: the piano as it is measured", {}, std::nullopt, 0},
          {"Close",
           "microphones over the strings too: bright, wide, right in front",
           {{"mic_inside", 0.6}, {"mic_side", 0.7}},
           "Ambience",
           0.1},
          {"Player Perspective",
           "heard from where the player sits, in a small room: forward and wide",
           {{"mic_player", 1}, {"mic_side", 0}, {"mic_width", 1.7}, {"stereo_low", 0.72}, {"presence", 6.9}},
           "Small Room",
           -3.3},
          {"Living Room",
           "a home piano, heard from a few steps away",
           {{"mic_side", 0.8}, {"mic_ambient", 0.3}},
           "Living Room",
           -0.1},
          {"Studio",
           "a treated recording room, microphones over the strings and at the side, and a few steps back: where the "
           "player starts",
           {{"mic_inside", 1}, {"mic_side", 0.5}, {"mic_ambient", 0.3}, {"presence", 9}},
           "Studio",
           -0.2},
          {"Pop Plate", "close microphones and a bright plate", {{"mic_inside", 0.4}, {"mic_side", 0.8}}, "Plate", 0},
          {"Jazz Club", "low ceiling, close and dark", {{"mic_inside", 0.25}, {"mic_side", 0.85}}, "Jazz Club", -0.7},
          {"Chamber Hall", "a mid-size hall for solo piano", {{"mic_ambient", 0.2}}, "Chamber Hall", 0},
          {"Concert Hall",
           "the classic concert sound, from the stalls",
           {{"mic_side", 0.85}, {"mic_ambient", 0.35}},
           "Concert Hall",
           -0.9},
          {"Scoring Stage",
           "wide and detailed: the film-score room",
           {{"mic_side", 0.85}, {"mic_ambient", 0.4}, {"mic_width", 1.3}},
           "Scoring Stage",
           -1.7},
          {"Cathedral",
           "huge and very long, heard from far back",
           {{"mic_side", 0.7}, {"mic_ambient", 0.6}},
           "Cathedral",
           -1.1},
          {"Cavern",
           "vaster than a cathedral: the piano far off in a long dark tail",
           {{"mic_side", 0.5}, {"mic_ambient", 0.9}, {"mic_width", 1.5}, {"reverb_amount", 0.5}},
           "Cavern",
           -4.5},
      },
      'a');
  // Each call returns the same object, so pointers from find() and current() on it stay valid
  // between calls.
  return list;
}

}  // namespace orvane_core::mix::selections
