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

std::string registry_doc(std::string_view name) {
  for (const auto& row : orvane_core::params::registry())
    if (row.name == name) return std::string(row.doc);
  return {};
}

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
assert piano[:4] == ['size', 'strike_position', 'hammer_weight', 'character'] and piano[-1] == 'una_corda'
assert voice[0] == 'voice_type' and voice[-1] == 'voice_intensity'
print('ok')
)py";
  const auto run = orvane::test::run_child({"/usr/bin/python3", "-c", script, ORVANE_HINTS_JSON, CANTIVA_CLI},
                                           orvane::test::environment_without({}));
  EXPECT_EQ(run.code, 0) << run.out;
  EXPECT_EQ(run.out, "ok\n");
}

TEST(Hints, TellingRowsAreExactAndOthersFallBackToTheRegistry) {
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
  EXPECT_EQ(hint_of("piano_level"), registry_doc("piano_level"));
  EXPECT_FALSE(registry_doc("piano_level").empty());
  EXPECT_EQ(hint_of("_about"), "");  // a note for the authors, no slider's
}

TEST(Hints, OnlyStringMembersOfOneObjectCount) {
  const auto map = read_hints(
      "{\r\n  \"_about\": \"notes\",\r\n  \"size\": 1.5,\r\n  \"tone\": [\"a\"],\r\n  \"gain\": {\"x\": \"y\"},\r\n"
      "  \"age\": \"first\",\r\n  \"age\": \"later\",\r\n  \"ping\": \"Ping.\"\r\n} \t\r\n");
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("age"), "later");
  EXPECT_EQ(map.at("ping"), "Ping.");
  for (const char* broken : {"{\"ping\": \"Ping.\"", "{\"ping\": \"Ping.\"} x", "[\"ping\"]", "\"ping\"", "",
                             "{\"ping\": \"Ping.\"}{}", "{\"ping\": \"P\xff\"}"})
    EXPECT_TRUE(read_hints(broken).empty()) << broken;
}

}  // namespace
