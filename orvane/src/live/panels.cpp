/*
 * Holds the fixed tables that sort parameters into knob panels, and picks from them what a piano
 * or a voice shows. The tables are joined once into a single list of 21, and the lookups and the
 * per-instrument groups all read that list. The groups are cut out by position, so the order of
 * the tables matters as much as their content. Panels are only views into constant arrays that
 * last as long as the program, so copying them is cheap.
 */
#include "live/panels.hpp"

#include <algorithm>
#include <array>

namespace orvane::live {
namespace {

using K = std::string_view;
constexpr K kBuild[] = {"size", "strike_position", "hammer_weight"};
constexpr K kCharacter[] = {"character", "variation"};
constexpr K kHammer[] = {"tone", "hardness", "hammer_model", "tone_match"};
constexpr K kStrike[] = {"attack",    "onset",  "transient", "strike",       "strike_level", "unison_strike",
                         "even_keys", "impact", "knock",     "hammer_noise", "residual",     "ping"};
constexpr K kStrings[] = {"age",    "tuning",          "stretch",      "unison", "beating", "treble_motion",
                          "purity", "unison_register", "polarization", "rattle", "phantom"};
constexpr K kSustain[] = {"sustain",      "hf_ceiling", "hf_sustain", "hf_register",
                          "prompt_ratio", "aftersound", "bell",       "treble_fall"};
constexpr K kBody[] = {"resonance_mix", "body",      "body_low",       "body_ring",      "soundboard",
                       "phase_scatter", "resonance", "resonance_tone", "resonance_model"};
constexpr K kMics[] = {"mic_inside", "mic_player", "mic_side", "mic_ambient", "mic_width", "stereo_low", "presence"};
constexpr K kReverb[] = {"reverb_amount",   "reverb_decay",      "reverb_size",
                         "reverb_predelay", "reverb_brightness", "gain"};
constexpr K kEq[] = {"eq_63", "eq_125", "eq_250", "eq_500", "eq_1k", "eq_2k", "eq_4k", "eq_8k"};
constexpr K kTouch[] = {"velocity_curve", "velocity_brightness", "dynamic_range",
                        "damper",         "damper_drop",         "release_cutoff",
                        "restrike",       "regulation",          "una_corda"};
constexpr K kVoice[] = {"voice_type", "voice_singer", "voice_effort"};
constexpr K kTone[] = {"voice_breath", "voice_air", "voice_bright"};
constexpr K kColour[] = {"voice_style", "voice_character", "voice_tract"};
constexpr K kGrowl[] = {"voice_growl", "voice_growl_chaos", "voice_rasp"};
constexpr K kWords[] = {"voice_vowel", "voice_vowel_change", "voice_consonants"};
constexpr K kLanguage[] = {"voice_language", "voice_lyrics",    "voice_vocab",         "voice_word_len",
                           "voice_repeat",   "voice_word_seed", "voice_hardness",      "voice_closed",
                           "voice_accent",   "voice_patter",    "voice_consonant_len", "voice_melisma"};
constexpr K kLife[] = {"voice_ring",      "voice_nasal",       "voice_smoke",      "voice_fry",
                       "voice_intensity", "voice_growl_pitch", "voice_jitter",     "voice_onset",
                       "voice_drift",     "voice_scoop",       "voice_scoop_time", "voice_variation"};
constexpr K kVibrato[] = {"voice_vib_rate", "voice_vib_depth", "voice_vib_delay", "voice_vib_wander"};
constexpr K kPhrasing[] = {
    "voice_attack",     "voice_release", "voice_phrase_end", "voice_breaths",           "voice_steady", "voice_quick",
    "voice_portamento", "voice_glide",   "voice_mono",       "voice_velocity_loudness", "voice_even"};
constexpr K kSection[] = {"voice_singers", "voice_spread", "voice_timing", "voice_width"};

// The order is fixed by groups(): places 0 to 10 are the piano's, with "Reverb & output" at 8 and
// "EQ" at 9, and the voices start at 11. A panel put in or moved means changing those numbers and
// the array sizes too.
const std::array<Panel, 20> kPanels = {{
    {"Build", kBuild},
    {"Character", kCharacter},
    {"Hammer", kHammer},
    {"Strike", kStrike},
    {"Strings", kStrings},
    {"Sustain", kSustain},
    {"Body & ring", kBody},
    {"Mics", kMics},
    {"Reverb & output", kReverb},
    {"EQ", kEq},
    {"Touch & pedals", kTouch},
    {"Voice", kVoice},
    {"Tone", kTone},
    {"Colour", kColour},
    {"Growl", kGrowl},
    {"Words", kWords},
    {"Language", kLanguage},
    {"Life", kLife},
    {"Vibrato", kVibrato},
    {"Phrasing", kPhrasing},
}};
// The one touch parameter the voices show. It already sits in kTouch, so this short panel stays
// out of panels(), where its title would otherwise appear twice.
constexpr K kOwnRange[] = {"dynamic_range"};

const std::array<Panel, 1> kLast = {{{"Section", kSection}}};

}  // namespace

// Built on the first call and kept, so the span handed out stays valid for the rest of the
// program.
std::span<const Panel> panels() {
  static const auto all = [] {
    std::array<Panel, 21> a{};
    for (std::size_t i = 0; i < kPanels.size(); ++i) a[i] = kPanels[i];
    // The last place, right after the 20 from kPanels, which makes "Section" the last of the
    // voices' own panels.
    a[20] = kLast[0];
    return a;
  }();
  return all;
}

// Compares whole names and stops at the first match, so a parameter must be listed on one panel
// only. "dynamic_range" gives "Touch & pedals", which is also its title among the voices' panels.
std::optional<std::string_view> panel_of(std::string_view name) {
  for (const auto& p : panels())
    for (const auto& k : p.knobs)
      if (k == name) return p.name;
  return std::nullopt;
}

std::vector<Panel> groups(bool voices) {
  const auto all = panels();
  if (!voices) return {all.begin(), all.begin() + 11};
  // Places 11 to 20 are the voices' own ten; the three shared titles after them make thirteen.
  std::vector<Panel> out(all.begin() + 11, all.end());
  out.push_back(all[8]);
  out.push_back(all[9]);
  out.push_back(Panel{"Touch & pedals", kOwnRange});
  return out;
}

// For the voices, kBottomRow comes back as "Reverb & output", "EQ" and "Touch & pedals", since
// "Mics" is not among their groups. The results are views of the caller's text, which must outlive
// them.
std::vector<std::string_view> list_panels(std::span<const std::string_view> names, bool voices) {
  if (!voices) return {names.begin(), names.end()};
  const auto own = groups(true);
  std::vector<std::string_view> out;
  for (std::string_view name : names)
    if (std::any_of(own.begin(), own.end(), [&](const Panel& p) { return p.name == name; })) out.push_back(name);
  return out;
}

}  // namespace orvane::live
