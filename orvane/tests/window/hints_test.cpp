// The sliders' hints: the carried table as python3's json module reads it,
// checked against the registry that `cantiva-cli params --json` lists, and
// the table's reading rules.
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "frame/params.hpp"
#include "window/hints.hpp"

namespace {

using orvane::window::hint_of;
using orvane::window::read_hints;

// Looks a name up in the registry from front to back and returns a copy of its doc. A name that is
// not there gives an empty string, the same answer as a row whose doc is empty, so a caller that
// compares against the result must also check that it is not empty.
std::string registry_doc(std::string_view name) {
  for (const auto& row : orvane_core::params::registry())
    if (row.name == name) return std::string(row.doc);
  return {};
}

// The checks run in python3, so the file is judged by a second JSON reader and not by read_hints.
// Its pairs hook returns the members as a list, which keeps their order and any duplicate key that
// a dict would drop. The counts depend on each other: 1 note, 79 piano and 58 voice rows make 138
// members, and 137 rows with 46 registry names left out make a registry of 183. Adding a slider or
// a hint therefore means changing several numbers here together.
TEST(Hints, TheCarriedTableReadsAsWrittenAndNamesOnlyRegistryRows) {
  // The file as another reader sees it: the members, their order and form.
  const std::string script = R"py(
import json, subprocess, sys
raw = open(sys.argv[1], 'rb').read()
assert b'\r\n' in raw and raw.count(b'\n') == raw.count(b'\r\n'), 'CR LF line ends'
pairs = json.loads(raw, object_pairs_hook=lambda p: p)
keys = [k for k, _ in pairs]
assert len(pairs) == 138, len(pairs)
assert keys[0] == '_about' and sum(k.startswith('_') for k in keys) == 1
assert all(line.startswith(b'  "') for line in raw.split(b'\r\n')[1:-2]), 'two-space indent'
rows = json.loads(subprocess.run([sys.argv[2], 'params', '--json'], capture_output=True, check=True).stdout)
names = {r['name'] for r in (rows if isinstance(rows, list) else rows['params'])}
shown = [k for k in keys if not k.startswith('_')]
assert set(shown) <= names, sorted(set(shown) - names)
assert len(names) - len(shown) == 46, len(names) - len(shown)
piano = [k for k in shown if not k.startswith('voice_')]
voice = [k for k in shown if k.startswith('voice_')]
assert len(piano) == 79 and len(voice) == 58 and shown == piano + voice
assert piano == sys.argv[3].split(), [p for p, q in zip(piano, sys.argv[3].split()) if p != q][:3]
assert voice == sys.argv[4].split(), [p for p, q in zip(voice, sys.argv[4].split()) if p != q][:3]
print('ok')
)py";
  // The two groups in the table's order.
  const std::string piano =
      "size strike_position hammer_weight character variation tone hardness hammer_model tone_match attack onset "
      "transient strike strike_level unison_strike even_keys impact knock hammer_noise residual ping age tuning "
      "stretch unison beating treble_motion purity unison_register polarization rattle phantom sustain hf_ceiling "
      "hf_sustain hf_register prompt_ratio aftersound bell treble_fall resonance_mix body body_low body_ring "
      "soundboard phase_scatter resonance resonance_tone resonance_model mic_inside mic_player mic_side mic_ambient "
      "mic_width stereo_low presence reverb_amount reverb_decay reverb_size reverb_predelay reverb_brightness gain "
      "eq_63 eq_125 eq_250 eq_500 eq_1k eq_2k eq_4k eq_8k velocity_curve velocity_brightness dynamic_range damper "
      "damper_drop release_cutoff restrike regulation una_corda";
  // Order counts here as well as membership. The script joins the two groups and compares them
  // with the whole table, so a voice row placed among the piano rows fails even when each group is
  // in order by itself.
  const std::string voice =
      "voice_type voice_style voice_singer voice_character voice_tract voice_effort voice_breath voice_smoke "
      "voice_air voice_bright voice_ring voice_nasal voice_vowel voice_vowel_change voice_consonants "
      "voice_consonant_len voice_quick voice_melisma voice_glide voice_jitter voice_onset voice_drift voice_scoop "
      "voice_scoop_time voice_variation voice_vib_rate voice_vib_depth voice_vib_delay voice_vib_wander voice_attack "
      "voice_release voice_portamento voice_mono voice_singers voice_spread voice_timing voice_width "
      "voice_velocity_loudness voice_even voice_growl voice_growl_chaos voice_rasp voice_fry voice_growl_pitch "
      "voice_lyrics voice_language voice_vocab voice_word_len voice_repeat voice_word_seed voice_hardness "
      "voice_closed voice_breaths voice_phrase_end voice_steady voice_patter voice_accent voice_intensity";
  // With -c the script's sys.argv[0] is "-c", so the arguments after it start at 1: the table's
  // path, the program to run, the piano names, the voice names. Each group goes as one argument
  // and is split at its spaces in the script.
  const auto run =
      orvane::test::run_child({"/usr/bin/python3", "-c", script, ORVANE_HINTS_JSON, CANTIVA_CLI, piano, voice},
                              orvane::test::environment_without({}));
  // A failed assert ends python3 with a nonzero code, and the output is shown to tell which one it
  // was.
  EXPECT_EQ(run.code, 0) << run.out;
  // The script prints ok as its last step, so this line shows that it ran through to the end.
  EXPECT_EQ(run.out, "ok\n");
}

// Covers both sources of a hint: the carried table first, then the registry's doc for a name the
// table lacks.
TEST(Hints, TellingRowsAreExactAndOthersFallBackToTheRegistry) {
  // Each name here also stands in the lists of the test above, so its text has to come from the
  // table. The texts are compared whole, and a rewording in the table has to be repeated here.
  const std::pair<const char*, const char*> rows[] = {
      {"size",
       "The piano's size. 1 is a 2 m grand; toward 0 a small upright (thinner bass, shorter ring); above 1, toward a "
       "concert grand (cleaner bass, longer ring)."},
      {"character",
       "How far the piano's character moves the sound from the plain piano. 10 to 25 is a slightly different piano, 50 "
       "clearly another, 75 and up beyond a real piano for most characters, 100 as far as it goes."},
      {"tone", "The overall tone, from warm and mellow (0) through neutral (0.5) to bright and bell-like (1)."},
      {"residual",
       "Real-piano attack sounds (hammer, action and soundboard) in place of simulated ones. 1 sounds more natural."},
      {"tuning", "Concert pitch: the frequency of A above middle C, in Hz. 440 is standard."},
      {"gain", "The output level, in dB."},
      {"eq_63", "Equalizer: the weight of the deep bass, below about 90 Hz. 0 leaves it untouched."},
      {"velocity_curve",
       "How the piano answers your touch. Above 0, it gets loud and bright with lighter playing; below 0, it needs "
       "harder playing."},
      {"release_cutoff",
       "A released note is stopped once it has faded this far, in dB, so long runs don't leave a shimmer. -90 is off. "
       "Pedaled notes aren't cut."},
      {"voice_mono",
       "A solo line (one note at a time, overlapping notes joined) or chords (every note its own singers)."},
      {"voice_singers",
       "How many singers sing each note: 1 is a solo voice, more a section, each singer their own voice."},
      {"voice_vowel",
       "The vowel sung when it doesn't change: Aah, Eh, Ee, Oh, Ooh, Uh, or Mmm (a hum). Between two, a blend of "
       "them."},
      {"voice_word_len", "About how many syllables a word has."},
  };
  for (const auto& [name, text] : rows) EXPECT_EQ(hint_of(name), text) << name;
  // piano_level is in neither list above, which makes it one of the 46 registry rows without a
  // hint of their own.
  EXPECT_EQ(hint_of("piano_level"), registry_doc("piano_level"));
  // Without this, the comparison above could pass with two empty strings.
  EXPECT_FALSE(registry_doc("piano_level").empty());
  EXPECT_EQ(hint_of("_about"), "");  // a note for the authors, no slider's
}

// Rules of the reader: what it skips inside a sound object, and what makes it give up the whole
// text.
TEST(Hints, OnlyStringMembersOfOneObjectCount) {
  // Seven members go in. The note, the number, the array and the nested object are skipped without
  // spoiling the rest, and the string inside the nested object is not lifted out. Blanks, tabs and
  // line ends after the closing brace are allowed.
  const auto map = read_hints(
      "{\r\n  \"_about\": \"notes\",\r\n  \"size\": 1.5,\r\n  \"tone\": [\"a\"],\r\n  \"gain\": {\"x\": \"y\"},\r\n"
      "  \"age\": \"first\",\r\n  \"age\": \"later\",\r\n  \"ping\": \"Ping.\"\r\n} \t\r\n");
  EXPECT_EQ(map.size(), 2u);
  // A repeated key keeps its last value.
  EXPECT_EQ(map.at("age"), "later");
  EXPECT_EQ(map.at("ping"), "Ping.");
  // Reading is all or nothing: several of these hold a complete ping member before the fault, yet
  // the map must come back empty. The faults include a missing brace, text or a second object
  // after the end, a top level that is no object, and a byte that is not valid UTF-8.
  for (const char* broken : {"{\"ping\": \"Ping.\"", "{\"ping\": \"Ping.\"} x", "[\"ping\"]", "\"ping\"", "",
                             "{\"ping\": \"Ping.\"}{}", "{\"ping\": \"P\xff\"}"})
    EXPECT_TRUE(read_hints(broken).empty()) << broken;
}

}  // namespace
