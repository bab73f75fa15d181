// Writes the 34 built-in singing presets' texts, one after another, to
// standard output. Each is a preset in the single-sound form: "name",
// "description", "family", "base" "default", all 183 parameters and an empty
// "curves", printed with a one-space indent.
//
// Every preset shares the voices engine, the dynamic range, bell, touch curve
// and microphones below, and takes one of two rooms. Its identity (voice type,
// style, singer, language, section, solo line, room, gain) is fixed per
// preset. Three presets are given in full. The other 31 get their voice values
// from the words of their descriptions, read one way for all: each listed
// word must occur in the description, and the lexicon says what it moves.
// Only nineteen voice knobs are ever moved, each within what its hint calls
// natural; every other parameter keeps its registry default.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "frame/params.hpp"

namespace {

using Setting = std::pair<std::string_view, double>;
using orvane_core::Params;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "make_presets: %s\n", why.c_str());
  std::exit(1);
}

const std::vector<Setting> kShared = {{"engine", 1},         {"dynamic_range", 28}, {"bell", 0.6},
                                      {"velocity_curve", 0}, {"mic_inside", 0.5},   {"mic_ambient", 0.3}};

enum class Room { small, large };
const std::vector<Setting> kSmall = {{"reverb_amount", 0.2},  {"reverb_decay", 1.4},   {"reverb_size", 0.45},
                                     {"reverb_predelay", 14}, {"reverb_character", 6}, {"reverb_brightness", 0.5}};
const std::vector<Setting> kLarge = {{"reverb_amount", 0.3},  {"reverb_decay", 2.6},    {"reverb_size", 0.8},
                                     {"reverb_predelay", 22}, {"reverb_character", 15}, {"reverb_brightness", 0.45}};

// The nineteen knobs a built-in may move beyond its identity.
constexpr std::string_view kVoiceKnobs[] = {
    "voice_character", "voice_vowel",   "voice_vowel_change", "voice_consonants",   "voice_repeat",
    "voice_hardness",  "voice_closed",  "voice_melisma",      "voice_effort",       "voice_breath",
    "voice_ring",      "voice_air",     "voice_vib_depth",    "voice_vib_delay",    "voice_scoop",
    "voice_attack",    "voice_release", "voice_spread",       "voice_consonant_len"};

// Words of the descriptions and the knobs they move. Values come from the
// knobs' hints (voice_character: -1 dark, hollow, soft; 0.5 forward, bright;
// 1 gritty, driven; voice_ring 1 an opera singer's; voice_vowel 0 Aah, 3 Oh,
// 4 Ooh, 6 a hum) and, where a given preset already reads a word, from it:
// "breathy", "airy", "soft" and "tender vibrato" as "Breathy Ooh" has them,
// "smooth free syllables" as "Smooth Tenor".
const std::vector<std::pair<std::string_view, std::vector<Setting>>> kLexicon = {
    // Ring: the singer's formant.
    {"opera", {{"voice_ring", 1.0}}},
    {"singer's ring", {{"voice_ring", 1.0}}},
    {"soaring ring", {{"voice_ring", 1.0}}},
    {"projecting", {{"voice_ring", 0.6}, {"voice_effort", 0.65}}},
    {"resonant", {{"voice_ring", 0.5}}},
    {"resonance", {{"voice_ring", 0.5}}},
    // Breath and air.
    {"breathy", {{"voice_breath", 1.1}}},
    {"airy", {{"voice_air", 1.0}}},
    {"husky", {{"voice_breath", 1.2}}},
    {"clean", {{"voice_breath", 0}}},
    // Character: grit toward 1, forward and bright at 0.5, warm, deep, dark
    // and hollow below 0.
    {"gritty", {{"voice_character", 0.8}}},
    {"grit", {{"voice_character", 0.8}}},
    {"gravelly", {{"voice_character", 0.8}}},
    {"rasp", {{"voice_character", 0.8}}},
    {"throaty", {{"voice_character", 0.8}}},
    {"crunch", {{"voice_character", 0.8}}},
    {"weathered", {{"voice_character", 0.8}}},
    {"edgy", {{"voice_character", 0.6}}},
    {"forward", {{"voice_character", 0.5}}},
    {"reedy", {{"voice_character", 0.5}}},
    {"bright", {{"voice_character", 0.5}}},
    {"radiant", {{"voice_character", 0.5}}},
    {"warm", {{"voice_character", -0.2}}},
    {"rounded", {{"voice_character", -0.3}}},
    {"deep", {{"voice_character", -0.3}}},
    {"smoky", {{"voice_character", -0.4}}},
    {"velvety", {{"voice_character", -0.4}, {"voice_effort", 0.3}, {"voice_breath", 0}}},
    {"dark", {{"voice_character", -0.5}}},
    {"lowered-larynx", {{"voice_character", -0.5}}},
    {"cavernous", {{"voice_character", -0.5}}},
    {"hollow", {{"voice_character", -0.7}}},
    // Effort: pushed and driven above the medium 0.45, soft and relaxed below.
    {"pushed", {{"voice_character", 0.8}, {"voice_effort", 0.75}}},
    {"belt", {{"voice_effort", 0.75}}},
    {"drive", {{"voice_effort", 0.75}}},
    {"aggressive", {{"voice_effort", 0.8}}},
    {"powerful", {{"voice_effort", 0.7}}},
    {"chest", {{"voice_effort", 0.65}}},
    {"booming", {{"voice_effort", 0.6}}},
    {"full", {{"voice_effort", 0.65}}},
    {"light", {{"voice_effort", 0.35}}},
    {"relaxed", {{"voice_effort", 0.3}}},
    {"soft", {{"voice_effort", 0.25}}},
    // Vowels.
    {"aah", {{"voice_vowel", 0}}},
    {"oh", {{"voice_vowel", 3}}},
    {"ooh", {{"voice_vowel", 4}}},
    {"humming", {{"voice_vowel", 6}}},
    {"open vowels", {{"voice_vowel_change", 1}}},
    {"smooth free syllables", {{"voice_vowel_change", 1}, {"voice_consonants", 0.35}}},
    // Vibrato.
    {"wide, early vibrato", {{"voice_vib_depth", 55}, {"voice_vib_delay", 0.1}}},
    {"slow lush vibrato", {{"voice_vib_depth", 45}, {"voice_vib_delay", 0.6}}},
    {"expressive", {{"voice_vib_depth", 40}}},
    {"tender vibrato", {{"voice_vib_depth", 12}}},
    {"straight tone", {{"voice_vib_depth", 8}}},
    // Section.
    {"tight", {{"voice_spread", 4}}},
    {"huge", {{"voice_spread", 20}}},
    // Words and consonants.
    {"clusters", {{"voice_closed", 0.8}}},
    {"open-syllable", {{"voice_closed", 0.1}}},
    {"punchy", {{"voice_hardness", 0.8}, {"voice_attack", 0.03}}},
    {"punch", {{"voice_hardness", 0.8}, {"voice_attack", 0.03}}},
    // A crisp voice's stops firmer than its language's own, but not so much
    // firmer that one consonant stands apart from the other voices': at 0.7
    // a crisp alto's /t/ of "tea" stood 4.1 dB over the softest voice's (with
    // consonants held 1.3 times longer), at 0.6 3.0 dB.
    {"crisp", {{"voice_hardness", 0.6}, {"voice_consonants", 0.5}}},
    {"bold", {{"voice_hardness", 0.65}}},
    {"liquid consonants", {{"voice_hardness", 0.2}}},
    {"flowing", {{"voice_hardness", 0.2}, {"voice_melisma", 0.6}}},
    {"words returning", {{"voice_repeat", 1.0}}},
    // Legato and shape.
    {"glide", {{"voice_melisma", 0.8}}},
    {"long vowels", {{"voice_melisma", 0.6}}},
    {"smooth", {{"voice_melisma", 0.6}}},
    {"lyrical", {{"voice_melisma", 0.6}}},
    {"bloom", {{"voice_attack", 0.15}}},
    {"swell", {{"voice_attack", 0.15}}},
    {"agile", {{"voice_attack", 0.03}}},
    {"short", {{"voice_release", 0.3}}},
    {"stabs", {{"voice_release", 0.25}}},
};

// Solo voices start with some breath: a voice that sings words is heard
// better with the breath noise pulsed with its folds than perfectly clean
// (the strict sung-words judge, pocketsphinx at its own search settings, told
// 202 of 460 sentences with the presets as they were, 280 with breath 1 on
// every one, 271 with 0.6), while their words keep what they ask: a "clean"
// or "velvety" voice none, a "husky" one more. So 224 of 460.
//
// They hold their consonants longer than speech does, as a singer's diction
// does beside the long sung vowel: the same judge told 232 of 460 with
// consonants at their plain length, 253 at 1.3 times it (298 and 303 at 1.3
// and 1.45 with breath 1 on every solo voice). At 1.45 a baritone's /k/ of
// "key" lasted 75 ms, past the 70 ms of a spoken one; since the consonants
// stood at speech's levels it lasts 55 ms there, and the strict judge
// (pocketsphinx at its own search settings, an empty answer wrong) tells the
// 22 solo voices 172 and 135 of 220 sentences of its two sets at 1.45, 171
// and 134 at 1.3 (with the two voices given in full at 1), and 14 of the 22
// at 7 of 10 or more on both sets where 11 were (1.6: 64 and 41 of 80 for
// the eight voices short on the second set, 65 and 50 at 1.45, 66 and 46
// as they were). So every solo voice holds them 1.45 times.
//
// The women's and the alto's voices start with more breath: their harmonics
// lie too far apart to draw the formants alone, and the breath between them
// lets their words be told (the sopranos, the mezzo and the folk alto that
// sang clean were told 0 to 4 of 10 sentences, 4 to 9 with 0.9). A "clear"
// voice is clear in its words, not breathless. At 0.8 on the men's voices
// too, a soft baritone's phrase came out darker than the velvety crooner's
// and a bass's "blue" 4.2 dB louder at air 1 than at air 0; at 1 on the
// women's, the LPC track of a soprano's "day" moved 394 Hz (417 at 0.9).
// So 269 of 460, the choir's 10 with them.
constexpr double kSoloConsonantLen = 1.45;
const std::vector<Setting> kSoloStart = {{"voice_breath", 0.5}, {"voice_consonant_len", kSoloConsonantLen}};
const std::vector<Setting> kHighSoloStart = {{"voice_breath", 0.9}, {"voice_consonant_len", kSoloConsonantLen}};

// Choirs start from the section values of "Mixed Choir Aah": no solo ring, a
// narrower and later vibrato, a smaller scoop, a longer release.
const std::vector<Setting> kChoirStart = {
    {"voice_ring", 0}, {"voice_vib_depth", 14}, {"voice_vib_delay", 0.5}, {"voice_scoop", 25}, {"voice_release", 0.7}};

struct Identity {
  double type, style, singer, language, singers, mono;
  Room room;
  double gain;
};

struct Preset {
  std::string_view name, family, description;
  Identity id;
  std::vector<std::string_view> words;       // read through the lexicon
  std::optional<std::vector<Setting>> full;  // a preset given in full
};

constexpr std::string_view kSolo = "Solo Voices", kLanguages = "Invented Languages", kChoirs = "Choirs";

std::vector<Preset> presets() {
  using R = Room;
  return {
      {"Smooth Tenor",
       kSolo,
       "A clean, modern pop tenor singing smooth free syllables: no operatic ring, late gentle vibrato",
       {2, 1, 0, 0, 1, 1, R::small, -11.6},
       {},
       std::vector<Setting>{
           {"voice_vowel_change", 1}, {"voice_consonants", 0.35}, {"voice_consonant_len", kSoloConsonantLen}}},
      {"Smooth Soprano",
       kSolo,
       "A clear, modern soprano in smooth free syllables: light, direct and free of operatic ring",
       {5, 1, 0, 0, 1, 1, R::small, -6.4},
       {"smooth free syllables", "light"},
       {}},
      {"Baritone Ballad",
       kSolo,
       "A warm, soft ballad baritone singing expressive phrases with gentle bloom and rounded tone",
       {1, 2, 1, 0, 1, 1, R::small, -10.2},
       {"warm", "soft", "expressive", "bloom", "rounded"},
       {}},
      {"Alto Vocalise",
       kSolo,
       "An expressive ballad alto singing a wordless vocalise: open vowels that glide smoothly, no consonants",
       {3, 2, 7, 0, 1, 1, R::small, -9.7},
       {"expressive", "open vowels", "glide"},
       {}},
      {"Driven Tenor",
       kSolo,
       "An aggressive, gritty rock tenor: pushed chest belt, punchy attack and natural throat rasp",
       {2, 3, 11, 0, 1, 1, R::small, -12},
       {"aggressive", "gritty", "pushed", "chest", "belt", "punchy", "rasp"},
       {}},
      {"Breathy Ooh",
       kSolo,
       "A soft, intimate breathy \"ooh\" close to the microphone: tender vibrato and warm airy breath",
       {4, 2, 0, 0, 1, 1, R::small, -11.2},
       {},
       std::vector<Setting>{{"voice_vowel", 4},
                            {"voice_effort", 0.25},
                            {"voice_breath", 1.1},
                            {"voice_air", 1},
                            {"voice_vib_depth", 12},
                            {"voice_scoop", 65},
                            {"voice_consonant_len", kSoloConsonantLen}}},
      {"Opera Tenor Aah",
       kSolo,
       "A classical opera tenor on a full \"aah\": full singer's ring and a wide, early vibrato",
       {2, 0, 10, 0, 1, 1, R::large, -12.2},
       {"opera", "full", "aah", "singer's ring", "wide, early vibrato"},
       {}},
      {"Deep Bass",
       kSolo,
       "A deep, booming solo bass singer with resonant low chest authority for bass vocal lines",
       {0, 2, 12, 0, 1, 1, R::small, -13.2},
       {"deep", "booming", "resonant", "chest"},
       {}},
      {"Velvet Crooner",
       kSolo,
       "A rich, lowered-larynx vintage lounge baritone with slow lush vibrato and velvety tone",
       {1, 2, 1, 0, 1, 1, R::small, -9.8},
       {"lowered-larynx", "slow lush vibrato", "velvety"},
       {}},
      {"Soul Belter",
       kSolo,
       "A powerful, projecting soul and gospel mezzo-soprano with rich chest drive and expressive vibrato",
       {4, 1, 3, 0, 1, 1, R::small, -9.9},
       {"powerful", "projecting", "chest", "drive", "expressive"},
       {}},
      {"Husky Mezzo",
       kSolo,
       "A dark, smoky late-night mezzo-soprano with relaxed husky warmth and gentle phrasing",
       {4, 2, 4, 0, 1, 1, R::small, -7.2},
       {"dark", "smoky", "relaxed", "husky", "warm"},
       {}},
      {"Gravel Baritone",
       kSolo,
       "A weathered, gravelly blues storyteller baritone with throaty rasp and warm chest crunch",
       {1, 3, 6, 0, 1, 1, R::small, -11.7},
       {"weathered", "gravelly", "throaty", "rasp", "warm", "chest", "crunch"},
       {}},
      {"Acoustic Folk",
       kSolo,
       "A clear, forward, reedy folk alto with agile straight tone and crisp intimate delivery",
       {3, 1, 5, 0, 1, 1, R::small, -10.1},
       {"forward", "reedy", "agile", "straight tone", "crisp"},
       {}},
      {"Solva Mezzo",
       kLanguages,
       "A clear forward mezzo-soprano singing in Solva, a lilting Nordic-inspired language with st/sk clusters and "
       "long vowels",
       {4, 1, 2, 3, 1, 1, R::small, -10.8},
       {"forward", "clusters", "long vowels"},
       {}},
      {"Keldan Tenor",
       kLanguages,
       "A clean modern tenor singing in Keldan, a bold, rhythmic stress-timed language with rich diphthongs",
       {2, 1, 0, 4, 1, 1, R::small, -12.8},
       {"clean", "bold"},
       {}},
      {"Keldan Drive",
       kLanguages,
       "An edgy, gritty rock tenor singing in Keldan: pushed chest voice, punchy consonants and throat rasp",
       {2, 3, 11, 4, 1, 1, R::small, -13.8},
       {"edgy", "gritty", "pushed", "chest", "punchy", "rasp"},
       {}},
      {"Veshka Alto",
       kLanguages,
       "A deep, hollow classical alto singing in Veshka, a dark, resonant Slavic-inspired language",
       {3, 0, 8, 5, 1, 1, R::large, -11.9},
       {"deep", "hollow", "dark", "resonant"},
       {}},
      {"Sefaro Soprano",
       kLanguages,
       "A light, agile soprano singing in Sefaro, a warm Romance-inspired language with rolled r",
       {5, 1, 9, 2, 1, 1, R::small, -6.7},
       {"light", "agile", "warm"},
       {}},
      {"Lumari Tenor",
       kLanguages,
       "A warm deep ballad tenor singing in Lumari, a flowing open-vowel language with liquid consonants",
       {2, 2, 1, 1, 1, 1, R::small, -9.4},
       {"warm", "deep", "flowing", "liquid consonants"},
       {}},
      {"Haneko Soprano",
       kLanguages,
       "A crisp, clear soprano singing in Haneko, a clean open-syllable language with even rhythm",
       {5, 1, 2, 7, 1, 1, R::small, -7.1},
       {"crisp", "open-syllable"},
       {}},
      {"Velaire Mezzo",
       kLanguages,
       "A smoky, husky ballad mezzo-soprano singing in Velaire, a smooth, romantic invented language",
       {4, 2, 4, 8, 1, 1, R::small, -7},
       {"smoky", "husky", "smooth"},
       {}},
      {"Grakh Baritone",
       kLanguages,
       "A gravelly rock baritone singing in Grakh: short, aggressive words with weathered grit and punch",
       {1, 3, 6, 6, 1, 1, R::small, -13.2},
       {"gravelly", "short", "aggressive", "weathered", "grit", "punch"},
       {}},
      {"Mixed Choir Aah",
       kChoirs,
       "A lush mixed choir on a clean \"aah\": basses, tenors, altos and sopranos, six singers on every note",
       {6, 0, 0, 0, 6, 0, R::large, -13.4},
       {},
       std::vector<Setting>{{"voice_ring", 0},
                            {"voice_vib_depth", 14},
                            {"voice_vib_delay", 0.5},
                            {"voice_scoop", 25},
                            {"voice_release", 0.7}}},
      {"Mixed Choir Ooh",
       kChoirs,
       "The mixed choir on a warm, velvety \"ooh\"",
       {6, 0, 0, 0, 6, 0, R::large, -14.2},
       {"warm", "velvety", "ooh"},
       {}},
      {"Choir Hum",
       kChoirs,
       "The mixed choir humming, mouths closed: a warm, smooth vocal bed",
       {6, 0, 0, 0, 6, 0, R::large, -28.2},
       {"humming", "warm", "smooth"},
       {}},
      {"Women's Choir Aah",
       kChoirs,
       "A women's choir, altos and sopranos, on a clear, radiant \"aah\"",
       {7, 0, 0, 0, 6, 0, R::large, -11.6},
       {"radiant", "aah"},
       {}},
      {"Men's Choir Oh",
       kChoirs,
       "A men's choir, basses and tenors, on a deep, resonant \"oh\"",
       {8, 0, 0, 0, 6, 0, R::large, -16.9},
       {"deep", "resonant", "oh"},
       {}},
      {"Gospel Choir",
       kChoirs,
       "A vibrant, projecting eight-singer gospel choir with rich chest energy and soulful swell",
       {6, 1, 3, 0, 8, 0, R::large, -14.4},
       {"projecting", "chest", "swell"},
       {}},
      {"Backing Trio",
       kChoirs,
       "A tight three-singer modern backing harmony group for pop, soul stabs, and call-and-response",
       {6, 1, 2, 0, 3, 0, R::small, -13},
       {"tight", "stabs"},
       {}},
      {"Epic Choir",
       kChoirs,
       "A huge monumental ten-singer symphonic choir with deep cavernous resonance and soaring ring",
       {6, 0, 8, 0, 10, 0, R::large, -13},
       {"huge", "deep", "cavernous", "resonance", "soaring ring"},
       {}},
      {"Lumari Choir",
       kChoirs,
       "A mixed choir singing in smooth, flowing Lumari: every chord on one syllable, words returning with the music",
       {6, 0, 0, 1, 6, 0, R::large, -13},
       {"smooth", "flowing", "words returning"},
       {}},
      {"Solva Choir",
       kChoirs,
       "A mixed choir singing in lilting Nordic Solva: bright choral texture with crisp consonants",
       {6, 0, 0, 3, 6, 0, R::large, -12.9},
       {"bright", "crisp"},
       {}},
      {"Veshka Choir",
       kChoirs,
       "A dark, cinematic mixed choir singing in bold Veshka: powerful dramatic choral presence",
       {6, 0, 0, 5, 6, 0, R::large, -13.5},
       {"dark", "bold", "powerful"},
       {}},
      {"Sefaro Choir",
       kChoirs,
       "A warm, lyrical mixed choir singing in Romance-inspired Sefaro",
       {6, 0, 0, 2, 6, 0, R::large, -13.5},
       {"warm", "lyrical"},
       {}},
  };
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void set(Params& p, std::string_view name, double value, std::string_view preset) {
  if (auto r = p.set(name, value); !r) fail(std::string(preset) + ": " + r.error());
}

// The voice values a preset's words ask for: each word's settings over the
// family's start; where two words move one knob, the one that moves it
// furthest from the start wins (the first of equals).
std::vector<Setting> read_words(const Preset& preset, const std::vector<Setting>& start) {
  std::vector<Setting> chosen = start;
  const auto start_of = [&](std::string_view knob) {
    for (const auto& [k, v] : start)
      if (k == knob) return v;
    return orvane_core::params::registry()[*Params::index(knob)].default_value;
  };
  std::vector<std::pair<std::string_view, double>> from_words;
  const std::string description = lower(preset.description);
  for (const std::string_view word : preset.words) {
    if (description.find(word) == std::string::npos)
      fail(std::string(preset.name) + ": the word '" + std::string(word) + "' is not in its description");
    const auto entry = std::find_if(kLexicon.begin(), kLexicon.end(), [&](const auto& e) { return e.first == word; });
    if (entry == kLexicon.end()) fail("no lexicon entry for '" + std::string(word) + "'");
    for (const auto& [knob, value] : entry->second) {
      const auto seen =
          std::find_if(from_words.begin(), from_words.end(), [&](const auto& s) { return s.first == knob; });
      if (seen == from_words.end())
        from_words.emplace_back(knob, value);
      else if (std::abs(value - start_of(knob)) > std::abs(seen->second - start_of(knob)))
        seen->second = value;
    }
  }
  for (const auto& [knob, value] : from_words) {
    const auto at = std::find_if(chosen.begin(), chosen.end(), [&](const auto& s) { return s.first == knob; });
    if (at == chosen.end())
      chosen.emplace_back(knob, value);
    else
      at->second = value;
  }
  return chosen;
}

nlohmann::json preset_text(const Preset& preset) {
  Params p;
  for (const auto& [k, v] : kShared) set(p, k, v, preset.name);
  for (const auto& [k, v] : preset.id.room == Room::small ? kSmall : kLarge) set(p, k, v, preset.name);
  const Identity& id = preset.id;
  const std::vector<Setting> identity = {{"voice_type", id.type},
                                         {"voice_style", id.style},
                                         {"voice_singer", id.singer},
                                         {"voice_language", id.language},
                                         {"voice_singers", id.singers},
                                         {"voice_mono", id.mono},
                                         {"gain", id.gain}};
  for (const auto& [k, v] : identity) set(p, k, v, preset.name);
  const std::vector<Setting> voice = preset.full ? *preset.full
                                                 : read_words(preset, preset.family == kChoirs ? kChoirStart
                                                                      : preset.id.type >= 3    ? kHighSoloStart
                                                                                               : kSoloStart);
  for (const auto& [k, v] : voice) {
    if (!preset.full && std::find(std::begin(kVoiceKnobs), std::end(kVoiceKnobs), k) == std::end(kVoiceKnobs))
      fail(std::string(preset.name) + ": '" + std::string(k) + "' is not a knob a built-in may move");
    set(p, k, v, preset.name);
  }
  nlohmann::json params = nlohmann::json::object();
  for (const auto& [row, value] : p.iter()) params[std::string(row.name)] = value;
  return {{"name", preset.name}, {"description", preset.description}, {"family", preset.family}, {"base", "default"},
          {"params", params},    {"curves", nlohmann::json::object()}};
}

}  // namespace

int main() {
  const auto all = presets();
  if (all.size() != 34) fail("there are 34 built-in presets");
  std::string out;
  for (const Preset& preset : all) out += preset_text(preset).dump(1) + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
