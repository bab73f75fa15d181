// The built-in presets: the table and its name matching, every stored text
// against the values it must carry (one table over the 34 presets and 183
// parameters), and the committed texts against what the generator prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "embed/built_in_presets.hpp"
#include "frame/params.hpp"
#include "sound/built_ins.hpp"
#include "sound/preset_json.hpp"

namespace oc = orvane_core;
using orvane::sound::built_in_named;
using orvane::sound::built_ins;

namespace {

// Presets are looked up by name, their stored text is parsed into parameters, and the result is
// held against tables written out here. kRows gives each preset's identity and room, kFull the
// remaining values of three presets, and kChosen the knobs the others may set freely. The big
// table test joins these into one expected set per preset, and the test of kindred presets then
// bounds some of the knobs left free. Order matters in kRows, which is compared with the built-in
// list index by index.
oc::Params params_of(std::string_view name) {
  const auto* b = built_in_named(name);
  EXPECT_NE(b, nullptr) << name;
  const auto r = orvane::sound::preset_layers(b->file, b->name, "default");
  EXPECT_TRUE(r) << r.error();
  return r->layers.front().params;
}

using Values = std::map<std::string, double>;

// The values every preset must carry: the shared ones, its room, its
// identity and, for three presets, every other value.
const Values kShared = {{"engine", 1},         {"dynamic_range", 28}, {"bell", 0.6},
                        {"velocity_curve", 0}, {"mic_inside", 0.5},   {"mic_ambient", 0.3}};
// The two rooms name the same six parameters and none of kShared's, so either can be merged into
// the shared values without a clash.
const Values kSmall = {{"reverb_amount", 0.2},  {"reverb_decay", 1.4},   {"reverb_size", 0.45},
                       {"reverb_predelay", 14}, {"reverb_character", 6}, {"reverb_brightness", 0.5}};
const Values kLarge = {{"reverb_amount", 0.3},  {"reverb_decay", 2.6},    {"reverb_size", 0.8},
                       {"reverb_predelay", 22}, {"reverb_character", 15}, {"reverb_brightness", 0.45}};

// The numbers from type to mono, and gain, become the voice_ parameters and gain of the expected
// set; large picks kLarge over kSmall. Epic Choir reads as type 6, style 0, singer 8, language 0,
// 10 singers, not mono, large room, gain -13.
struct Row {
  const char* name;
  const char* family;
  double type, style, singer, language, singers, mono;
  bool large;
  double gain;
};
constexpr const char* kS = "Solo Voices";
constexpr const char* kL = "Invented Languages";
constexpr const char* kC = "Choirs";
// A new preset needs its row at the same position as in the built-in list, and the bound raised
// here and in the size check below.
const Row kRows[34] = {
    {"Smooth Tenor", kS, 2, 1, 0, 0, 1, 1, false, -11.6},    {"Smooth Soprano", kS, 5, 1, 0, 0, 1, 1, false, -6.4},
    {"Baritone Ballad", kS, 1, 2, 1, 0, 1, 1, false, -10.2}, {"Alto Vocalise", kS, 3, 2, 7, 0, 1, 1, false, -9.7},
    {"Driven Tenor", kS, 2, 3, 11, 0, 1, 1, false, -12},     {"Breathy Ooh", kS, 4, 2, 0, 0, 1, 1, false, -11.2},
    {"Opera Tenor Aah", kS, 2, 0, 10, 0, 1, 1, true, -12.2}, {"Deep Bass", kS, 0, 2, 12, 0, 1, 1, false, -13.2},
    {"Velvet Crooner", kS, 1, 2, 1, 0, 1, 1, false, -9.8},   {"Soul Belter", kS, 4, 1, 3, 0, 1, 1, false, -9.9},
    {"Husky Mezzo", kS, 4, 2, 4, 0, 1, 1, false, -7.2},      {"Gravel Baritone", kS, 1, 3, 6, 0, 1, 1, false, -11.7},
    {"Acoustic Folk", kS, 3, 1, 5, 0, 1, 1, false, -10.1},   {"Solva Mezzo", kL, 4, 1, 2, 3, 1, 1, false, -10.8},
    {"Keldan Tenor", kL, 2, 1, 0, 4, 1, 1, false, -12.8},    {"Keldan Drive", kL, 2, 3, 11, 4, 1, 1, false, -13.8},
    {"Veshka Alto", kL, 3, 0, 8, 5, 1, 1, true, -11.9},      {"Sefaro Soprano", kL, 5, 1, 9, 2, 1, 1, false, -6.7},
    {"Lumari Tenor", kL, 2, 2, 1, 1, 1, 1, false, -9.4},     {"Haneko Soprano", kL, 5, 1, 2, 7, 1, 1, false, -7.1},
    {"Velaire Mezzo", kL, 4, 2, 4, 8, 1, 1, false, -7},      {"Grakh Baritone", kL, 1, 3, 6, 6, 1, 1, false, -13.2},
    {"Mixed Choir Aah", kC, 6, 0, 0, 0, 6, 0, true, -13.4},  {"Mixed Choir Ooh", kC, 6, 0, 0, 0, 6, 0, true, -14.2},
    {"Choir Hum", kC, 6, 0, 0, 0, 6, 0, true, -28.2},        {"Women's Choir Aah", kC, 7, 0, 0, 0, 6, 0, true, -11.6},
    {"Men's Choir Oh", kC, 8, 0, 0, 0, 6, 0, true, -16.9},   {"Gospel Choir", kC, 6, 1, 3, 0, 8, 0, true, -14.4},
    {"Backing Trio", kC, 6, 1, 2, 0, 3, 0, false, -13},      {"Epic Choir", kC, 6, 0, 8, 0, 10, 0, true, -13},
    {"Lumari Choir", kC, 6, 0, 0, 1, 6, 0, true, -13},       {"Solva Choir", kC, 6, 0, 0, 3, 6, 0, true, -12.9},
    {"Veshka Choir", kC, 6, 0, 0, 5, 6, 0, true, -13.5},     {"Sefaro Choir", kC, 6, 0, 0, 2, 6, 0, true, -13.5},
};

// Every value beyond the shared ones and the room, for the presets given in full.
const std::map<std::string, Values> kFull = {
    {"Smooth Tenor", {{"voice_vowel_change", 1}, {"voice_consonants", 0.35}, {"voice_consonant_len", 1.45}}},
    {"Breathy Ooh",
     {{"voice_vowel", 4},
      {"voice_effort", 0.25},
      {"voice_breath", 1.1},
      {"voice_air", 1},
      {"voice_vib_depth", 12},
      {"voice_scoop", 65},
      {"voice_consonant_len", 1.45}}},
    {"Mixed Choir Aah",
     {{"voice_ring", 0},
      {"voice_vib_depth", 14},
      {"voice_vib_delay", 0.5},
      {"voice_scoop", 25},
      {"voice_release", 0.7}}},
};

// What the other presets may set where their descriptions ask.
const std::set<std::string> kChosen = {"voice_character", "voice_vowel",     "voice_vowel_change", "voice_consonants",
                                       "voice_repeat",    "voice_hardness",  "voice_closed",       "voice_melisma",
                                       "voice_effort",    "voice_breath",    "voice_ring",         "voice_air",
                                       "voice_vib_depth", "voice_vib_delay", "voice_scoop",        "voice_attack",
                                       "voice_release",   "voice_spread",    "voice_consonant_len"};

// The set iterates in sorted order, so two presets' lists line up knob by knob and are unequal as
// soon as one value differs.
std::vector<std::pair<std::string, double>> chosen_values(std::string_view name) {
  const oc::Params p = params_of(name);
  std::vector<std::pair<std::string, double>> out;
  for (const auto& knob : kChosen) out.emplace_back(knob, p.get(knob));
  return out;
}

}  // namespace

TEST(BuiltIns, TheTableAndItsTexts) {
  const auto all = built_ins();
  // ASSERT and not EXPECT, because the loop below indexes kRows by the list's size.
  ASSERT_EQ(all.size(), 34u);
  EXPECT_EQ(all.front().name, "Smooth Tenor");
  EXPECT_EQ(all.back().name, "Sefaro Choir");
  EXPECT_EQ(all[5].description,
            "A soft, intimate breathy \"ooh\" close to the microphone: tender vibrato and warm airy breath");
  EXPECT_EQ(built_ins().data(), all.data());  // built once, shared
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].name, kRows[i].name);
    EXPECT_EQ(all[i].family, kRows[i].family);
    const auto r = orvane::sound::preset_layers(all[i].file, all[i].name, "default");
    ASSERT_TRUE(r) << r.error();
    // One plain layer per preset is what lets params_of take layers.front() as the whole sound.
    EXPECT_EQ(r->layers.size(), 1u);
    EXPECT_FALSE(r->layered);
    EXPECT_TRUE(r->layers[0].params.curves.empty()) << all[i].name;
    EXPECT_EQ(r->layers[0].params.get("engine"), 1.0);
    const auto text = nlohmann::json::parse(all[i].file);
    // The text must spell out every parameter, including those at their default.
    EXPECT_EQ(text["params"].size(), oc::params::kParamCount);
    EXPECT_EQ(text["base"], "default");
    EXPECT_EQ(text["curves"], nlohmann::json::object());
    // Parsing loses the layout and the key order, so the opening, with base first and an indent of
    // one space, is checked on the raw text.
    EXPECT_TRUE(all[i].file.starts_with("{\n \"base\": \"default\",\n")) << all[i].name;
  }
}

// Matching ignores case, spaces, hyphens and punctuation, but an empty name finds nothing, and
// neither does "default", which is not a built-in.
TEST(BuiltIns, NameMatching) {
  for (const char* name : {"smooth tenor", "SMOOTH-TENOR", "Smooth  Tenor!"}) {
    ASSERT_NE(built_in_named(name), nullptr) << name;
    EXPECT_EQ(built_in_named(name)->name, "Smooth Tenor");
  }
  ASSERT_NE(built_in_named("Womens Choir Aah"), nullptr);
  EXPECT_EQ(built_in_named("Womens Choir Aah")->name, "Women's Choir Aah");
  EXPECT_EQ(built_in_named(""), nullptr);
  EXPECT_EQ(built_in_named("default"), nullptr);
  // Lower-casing reaches beyond ASCII: the two-byte UTF-8 capital becomes its small form, the
  // space goes and the digit stays.
  EXPECT_EQ(orvane::sound::plain("\xc3\x96sterreich 2"), "\xc3\xb6sterreich2");
  EXPECT_EQ(orvane::sound::preset_id("session player"), "default");
  EXPECT_EQ(orvane::sound::preset_id("Session-Player"), "default");
  EXPECT_EQ(orvane::sound::preset_id("Smooth Tenor"), "Smooth Tenor");
  EXPECT_EQ(orvane::sound::preset_label("default"), "Session Player");
  // The label lookup knows the id "default" only in this exact spelling. A built-in's name comes
  // back in its listed spelling, and an unknown name comes back unchanged.
  EXPECT_EQ(orvane::sound::preset_label("Default"), "Default");
  EXPECT_EQ(orvane::sound::preset_label("smooth tenor"), "Smooth Tenor");
  EXPECT_EQ(orvane::sound::preset_label("upright"), "upright");
}

// 34 x 183: each parameter is what the table demands, or its default, or
// (for the 31 presets not given in full) one of the chosen voice knobs.
TEST(BuiltIns, EveryValueOfEveryPreset) {
  for (const Row& row : kRows) {
    const oc::Params p = params_of(row.name);
    Values want = kShared;
    // merge moves entries out of its source, so it is given a copy of the constant table. It never
    // replaces a key that want already has.
    want.merge(Values(row.large ? kLarge : kSmall));
    const Values identity = {{"voice_type", row.type},
                             {"voice_style", row.style},
                             {"voice_singer", row.singer},
                             {"voice_language", row.language},
                             {"voice_singers", row.singers},
                             {"voice_mono", row.mono},
                             {"gain", row.gain}};
    // Plain assignment, unlike merge, lets later tables win: identity over shared and room, then
    // kFull over all of them.
    for (const auto& [k, v] : identity) want[k] = v;
    const auto full = kFull.find(row.name);
    if (full != kFull.end())
      for (const auto& [k, v] : full->second) want[k] = v;
    // Shared, room and identity values fix 6 + 6 + 7 = 19 parameters. Breathy Ooh adds 7 from
    // kFull, so its other 157 must be at their defaults. A preset outside kFull has 19 chosen
    // knobs that are not checked here, which leaves 145 at default.
    for (const auto& [spec, value] : p.iter()) {
      const std::string name(spec.name);
      if (const auto w = want.find(name); w != want.end()) {
        // Equality is exact, with no tolerance for a rounded value.
        EXPECT_EQ(value, w->second) << row.name << ": " << name;
      } else if (full != kFull.end() || !kChosen.contains(name)) {
        EXPECT_EQ(value, spec.default_value) << row.name << ": " << name;
      }
    }
  }
}

TEST(BuiltIns, KindredPresetsDifferInTheirChosenValues) {
  // In kRows these two differ only in name and gain, so the chosen knobs must tell them apart. The
  // same holds for the three choirs below, which are compared pair by pair.
  EXPECT_NE(chosen_values("Baritone Ballad"), chosen_values("Velvet Crooner"));
  const std::array<const char*, 3> choir = {"Mixed Choir Aah", "Mixed Choir Ooh", "Choir Hum"};
  for (std::size_t i = 0; i < choir.size(); ++i)
    for (std::size_t j = i + 1; j < choir.size(); ++j)
      EXPECT_NE(chosen_values(choir[i]), chosen_values(choir[j])) << choir[i] << " " << choir[j];
  // The words read the same way everywhere: "humming" is the hum, "ooh" the ooh.
  EXPECT_EQ(params_of("Choir Hum").get("voice_vowel"), 6.0);
  EXPECT_EQ(params_of("Mixed Choir Ooh").get("voice_vowel"), 4.0);
  EXPECT_EQ(params_of("Men's Choir Oh").get("voice_vowel"), 3.0);
  // Smooth Tenor is given in full without voice_ring, so it sits at the default and the opera
  // tenor must lie above that.
  EXPECT_GT(params_of("Opera Tenor Aah").get("voice_ring"), params_of("Smooth Tenor").get("voice_ring"));
  EXPECT_GT(params_of("Driven Tenor").get("voice_character"), 0.5);
  EXPECT_LT(params_of("Veshka Alto").get("voice_character"), 0.0);
  // These presets are not in kFull, so the big table test accepts any value for their chosen
  // knobs; the bounds here are what hold them.
  EXPECT_LT(params_of("Backing Trio").get("voice_spread"), 12.0);
  EXPECT_GT(params_of("Epic Choir").get("voice_spread"), 12.0);
  EXPECT_GT(params_of("Solva Mezzo").get("voice_closed"), 0.5);
  EXPECT_LT(params_of("Haneko Soprano").get("voice_closed"), 0.5);
  EXPECT_GT(params_of("Lumari Choir").get("voice_repeat"), 0.8);
}

// The committed texts are what the generator prints now, byte for byte.
TEST(BuiltIns, TheCarriedTextsAreTheGeneratorsOutput) {
  FILE* pipe = ::popen(MAKE_PRESETS, "r");
  ASSERT_NE(pipe, nullptr);
  std::string printed;
  char buf[1 << 14];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) printed.append(buf, n);
  // The exit status is checked first, so a generator that fails is reported as such and not as a
  // stale text.
  ASSERT_EQ(::pclose(pipe), 0);
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing both long texts; the message names
  // the remedy instead.
  EXPECT_TRUE(printed == orvane_embedded::built_in_presets())
      << "orvane/data/built_in_presets.txt is stale: run tools/make_presets";
}
