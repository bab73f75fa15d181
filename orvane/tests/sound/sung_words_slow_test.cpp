// Sung words judged from outside: two sets of ten sentences of our own sung
// one syllable a note by the solo lyric presets and a choir, resampled to
// 16 kHz mono by sox and recognised by pocketsphinx (en-us) at its own search
// settings, choosing among the ten of a set, with espeak-ng speaking the same
// sentences as the anchor; the same melodies on "la" as the judge's control;
// the long-term spectrum of sung sentences against espeak-ng's; the first
// consonant of "sea", "tea", "fee", "she" and "key" against espeak-ng's
// (numpy); F2 through four diphthongs (LPC); `voice_rasp` and `voice_air`
// stepped against the true peak (libebur128); the syllable log's times
// against a MIDI file that mido wrote.
#include <ebur128.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "child_process.hpp"
#include "sound/built_ins.hpp"
#include "sound/preset_json.hpp"
#include "sound/sung_words.hpp"
#include "temp_folder.hpp"

namespace oc = orvane_core;
namespace fs = std::filesystem;
using orvane::test::kSentences;

namespace {

oc::Params preset(std::string_view name) {
  const auto* b = orvane::sound::built_in_named(name);
  EXPECT_NE(b, nullptr) << name;
  auto read = orvane::sound::preset_layers(b->file, b->name, "default");
  EXPECT_TRUE(read) << read.error();
  return read->layers.front().params;
}

const std::string kChoir = "Mixed Choir Aah";

std::string tag(std::string_view name) {
  std::string out;
  for (char c : name) out += (c == ' ' || c == '\'') ? '_' : c;
  return out;
}

double true_peak_db(const oc::mix::Channels& out) {
  ebur128_state* st = ebur128_init(2, static_cast<unsigned>(orvane::test::kWordsRate), EBUR128_MODE_TRUE_PEAK);
  std::vector<double> frames;
  for (std::size_t i = 0; i < out.left.size(); ++i) {
    frames.push_back(out.left[i]);
    frames.push_back(out.right[i]);
  }
  ebur128_add_frames_double(st, frames.data(), out.left.size());
  double l = 0, r = 0;
  ebur128_true_peak(st, 0, &l);
  ebur128_true_peak(st, 1, &r);
  ebur128_destroy(&st);
  return 20.0 * std::log10(std::max({l, r, 1e-12}));
}

// Runs jobs on up to four threads (the machine the tests share takes no
// more).
template <class F>
void in_parallel(std::size_t n, F f) {
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> workers;
  for (int t = 0; t < 4; ++t)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < n;) f(i);
    });
}

class SungWords : public orvane::test::TempFolderTest {
 public:
  SungWords() : TempFolderTest("cantiva_words_") {}
  fs::path sentences_file(std::size_t set = 0) {
    const fs::path p = dir_ / ("set" + std::to_string(set) + ".txt");
    std::ofstream out(p);
    for (auto s : *orvane::test::kSentenceSets[set]) out << s << '\n';
    return p;
  }
  // The files espeak-ng speaks a set's sentences into.
  std::vector<std::string> spoken(std::size_t set) {
    const auto files = orvane::test::run_words_py({"speak", dir_.string(), sentences_file(set).string()});
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f.get<std::string>());
    return out;
  }
};

}  // namespace

TEST_F(SungWords, EverySentenceIsOneNoteASyllable) {
  for (const auto* set : orvane::test::kSentenceSets)
    for (auto s : *set) {
      std::size_t words = 1;
      for (char c : s) words += c == ' ';
      EXPECT_EQ(orvane::test::syllable_count(s), words) << s;
    }
}

// The recogniser's table: every solo preset that sings lyrics (the solo
// voices and the invented languages' singers, singing English here) and the
// mixed choir, each set of ten judged on its own at pocketsphinx's own search
// settings, where a file left without an answer counts as wrong, printed per
// preset; espeak-ng speaking the same sentences is judged alongside.
struct Heard {
  std::vector<std::string> names;
  std::vector<std::array<int, 2>> scores;  // per preset, per set
  std::array<int, 2> anchors{};            // espeak-ng's
  bool ok = false;
};

static Heard hear_the_presets(SungWords& t, const fs::path& dir) {
  Heard h;
  for (const auto& b : orvane::sound::built_ins())
    if (b.family == "Solo Voices" || b.family == "Invented Languages") h.names.push_back(b.name);
  h.names.push_back(kChoir);
  constexpr std::size_t kSets = orvane::test::kSentenceSets.size();
  // files[(p * kSets + set) * 10 + k]
  std::vector<std::string> files(h.names.size() * kSets * 10);
  in_parallel(files.size(), [&](std::size_t i) {
    const std::string& name = h.names[i / (kSets * 10)];
    const std::size_t set = i / 10 % kSets, k = i % 10;
    files[i] = (dir / (tag(name) + "_" + std::to_string(set) + "_" + std::to_string(k) + ".wav")).string();
    orvane::test::write_words_wav(files[i],
                                  orvane::test::sing_words(preset(name), (*orvane::test::kSentenceSets[set])[k]));
  });
  h.scores.assign(h.names.size(), {0, 0});
  for (std::size_t set = 0; set < kSets; ++set) {
    const auto& lines = *orvane::test::kSentenceSets[set];
    const auto espeak = t.spoken(set);
    if (espeak.size() != 10) return h;
    std::vector<std::string> args = {"judge", dir.string(), t.sentences_file(set).string()};
    for (std::size_t p = 0; p < h.names.size(); ++p)
      for (std::size_t k = 0; k < 10; ++k) args.push_back(files[(p * kSets + set) * 10 + k]);
    args.insert(args.end(), espeak.begin(), espeak.end());
    const auto heard = orvane::test::run_words_py(args);
    if (!heard.is_object()) return h;
    auto right = [&](const std::string& wav, std::size_t k) {
      return heard.value(fs::path(wav).filename().string(), std::string()) == lines[k] ? 1 : 0;
    };
    for (std::size_t k = 0; k < 10; ++k) h.anchors[set] += right(espeak[k], k);
    for (std::size_t p = 0; p < h.names.size(); ++p)
      for (std::size_t k = 0; k < 10; ++k) h.scores[p][set] += right(files[(p * kSets + set) * 10 + k], k);
  }
  std::printf("%-20s %6s %6s\n", "", "set 1", "set 2");
  std::printf("%-20s %4d/10 %4d/10\n", "espeak-ng", h.anchors[0], h.anchors[1]);
  int total = 0;
  for (std::size_t p = 0; p < h.names.size(); ++p) {
    std::printf("%-20s %4d/10 %4d/10\n", h.names[p].c_str(), h.scores[p][0], h.scores[p][1]);
    total += h.scores[p][0] + h.scores[p][1];
  }
  std::printf("%-20s %4d/%zu\n", "all", total, h.names.size() * kSets * 10);
  h.ok = true;
  return h;
}

// The table as it stands, kept from falling back: espeak-ng understood (9 of
// 10 at least on each set), and the soloists' total on each set and the
// choir's scores no lower than this judge gave them when it was made strict
// (the renders and the judge are repeatable to the bit). The scores each
// preset should reach are the open targets below. Before the voiced sound
// went on above 4 kHz, the consonants stood at speech's levels and the
// diphthongs glided, ten other sentences of ours scored 19 of 220 at this
// judge (the 22 soloists and the choir); forced to choose (beams of 1e-120)
// the 13 solo voices had scored 6 to 10 of the first set here. When it was
// made strict the soloists scored 152 and 107; the diphthongs' fronter
// starts and the words' turbulent top raised them to 171 and 134, and the
// solo voices' consonants held 1.45 times (1.3 before) to 172 and 135, and
// the cycle-to-cycle variation that grows above 420 Hz to 181 and 137.
TEST_F(SungWords, ThePresetsWordsAreRecognisedStrictly) {
  const Heard h = hear_the_presets(*this, dir_);
  ASSERT_TRUE(h.ok);
  ASSERT_EQ(h.names.size(), 23u);
  std::array<int, 2> solo{};
  for (std::size_t p = 0; p + 1 < h.names.size(); ++p)
    for (std::size_t set = 0; set < 2; ++set) solo[set] += h.scores[p][set];
  for (std::size_t set = 0; set < 2; ++set)
    EXPECT_GE(h.anchors[set], 9) << "the judge no longer understands espeak-ng, set " << set + 1;
  EXPECT_GE(solo[0], 181);
  EXPECT_GE(solo[1], 137);
  EXPECT_GE(h.scores.back()[0], 5) << kChoir;
  EXPECT_GE(h.scores.back()[1], 5) << kChoir;
}

// Open targets, not yet reached (so not run by default: run them with
// --gtest_also_run_disabled_tests): every solo preset understood in 7 of 10
// sentences of each set and the choir in 5. At the last measure the soloists
// scored 6 to 10 of set 1 (181 of 220; 21 of the 22 at 7 or more) and 2 to 8
// of set 2 (137; 14 of the 22 at 7 on both sets), the choir 5 and 5,
// espeak-ng 9 and 10. Short: the sopranos (Smooth Soprano 7 and 3, Sefaro 6
// and 3, Haneko 7 and 2), and set 2 of Breathy Ooh, Deep Bass, Driven Tenor,
// Keldan Drive and Opera Tenor Aah (5 or 6). Nearly every miss is an
// empty answer, which pocketsphinx logs as "Final result does not match the
// grammar": its best path at the last frame has not come to the line's end
// (at beams of 1e-120 the same files score far higher); in a soprano's "she
// sees five ships at sea" the path that wins at wide beams gives "she" 6
// frames and aligns the vowel of "sees" and most of "five" with silence.
// The pitch itself is the cause: the sopranos' lines sung 5, 7 and 12
// semitones lower (330 to 466, 294 to 415 and 220 to 311 Hz) scored 27 and
// 17, 26 and 19, 27 and 24 of 30, where at their own pitch they scored 13
// and 7 before the variation grew above 420 Hz (20 and 8 after; 21 and 11
// with four times the variation, a hoarse voice). With it,
// what holds set 2 back is the high voice's vowel rules, whose values are
// fixed: the bandwidths widened for half the pitch and F1 kept above half
// the pitch gave the three 21 and 18 (each alone 22 and 14, 21 and 15; the
// front vowels' pull for half the pitch, or the source's shape, no gain).
// In a soprano's /I/ of "fixed" the 1.6 to 2.5 kHz band stands 18 to 29 dB
// under the strongest (a tenor's 11 to 15, espeak-ng's 13 to 14), and the
// lines' lax vowels (/I/, /@/, /eI/) are the ones aligned with silence.
// Before the variation grew, the formants fitted to half the pitch, or to
// none, gave 17 and 12, 18 and 13; the source's shape of half the pitch 11
// and 8. Nor do the word values reach them: breath 1.2 to 2, air 0.5 to 1,
// consonants 1.6 to 2 times, hardness 0.8, effort 0.6 or a vibrato from the
// note's start gave 8 to 17 and 7 to 13 (after: breath 0.5 to 1.5, air 0.3
// to 1, consonants 1.2 to 1.8 times, hardness 0.8, effort 0.25 or 0.6, 14
// to 21 and 8 to 15); vibrato 90 cents, no change. Noise that carries each
// frame's envelope between the harmonics, added to the files, raised them
// only to 18 and 8 (at -12 dB) and alone (a whisper of the envelope) gave 3
// and 7. The lines that fail for the deep and rough voices too ("cows graze
// in the green field", "a big brown bear ate the plums") align the end of
// /aU/ with silence.
TEST_F(SungWords, DISABLED_OpenTargetEveryPresetUnderstood) {
  const Heard h = hear_the_presets(*this, dir_);
  ASSERT_TRUE(h.ok);
  for (std::size_t set = 0; set < 2; ++set)
    for (std::size_t p = 0; p < h.names.size(); ++p)
      EXPECT_GE(h.scores[p][set], h.names[p] == kChoir ? 5 : 7) << h.names[p] << ", set " << set + 1;
}

// The judge's control: the same melodies sung on "la", a syllable a note
// (the rhythm of each line, none of its words), are told apart no better
// than their count of syllables allows (six of the lines share a count of
// seven: three of ten at best by rhythm alone).
TEST_F(SungWords, WordlessSingingIsNotRecognised) {
  const std::vector<std::string> singers = {"Smooth Tenor", "Alto Vocalise", "Deep Bass"};
  std::vector<std::string> files(singers.size() * kSentences.size());
  in_parallel(files.size(), [&](std::size_t i) {
    const std::size_t k = i % kSentences.size();
    std::string la;
    for (std::size_t n = 0; n < orvane::test::syllable_count(kSentences[k]); ++n) la += n == 0 ? "la" : " la";
    files[i] = (dir_ / ("la_" + tag(singers[i / kSentences.size()]) + "_" + std::to_string(k) + ".wav")).string();
    orvane::test::write_words_wav(files[i], orvane::test::sing_words(preset(singers[i / kSentences.size()]), la));
  });
  std::vector<std::string> args = {"judge", dir_.string(), sentences_file(0).string()};
  args.insert(args.end(), files.begin(), files.end());
  const auto heard = orvane::test::run_words_py(args);
  ASSERT_TRUE(heard.is_object());
  for (std::size_t p = 0; p < singers.size(); ++p) {
    int right = 0;
    for (std::size_t k = 0; k < kSentences.size(); ++k)
      right += heard.value(fs::path(files[p * 10 + k]).filename().string(), std::string()) == kSentences[k];
    std::printf("%-20s on \"la\" %d/10\n", singers[p].c_str(), right);
    EXPECT_LE(right, 3) << singers[p];
  }
}

// espeak-ng saying `text` into `path`.
static void espeak(const std::string& path, const std::string& text) {
  const auto run =
      orvane::test::run_child({"/usr/bin/espeak-ng", "-w", path, text}, orvane::test::environment_without({}));
  ASSERT_EQ(run.code, 0) << run.out;
}

// The first consonant of five words sung by a tenor, a baritone, a soprano
// and an alto, against espeak-ng saying them (numpy, words.py "consonant"),
// printed; m[word][0] is espeak-ng's, m[word][1..4] the four voices'.
const std::vector<std::string> kConsonantWords = {"sea", "tea", "fee", "she", "key"};
const std::vector<std::string> kConsonantVoices = {"Smooth Tenor", "Baritone Ballad", "Smooth Soprano",
                                                   "Acoustic Folk"};

static std::vector<std::vector<nlohmann::json>> measure_consonants(const fs::path& dir) {
  std::vector<std::string> args = {"consonant"};
  for (const auto& w : kConsonantWords) {
    const std::string spoken = (dir / ("espeak_" + w + ".wav")).string();
    espeak(spoken, w);
    args.push_back(spoken);
  }
  const std::size_t voices = kConsonantVoices.size();
  std::vector<std::string> files(kConsonantWords.size() * voices);
  in_parallel(files.size(), [&](std::size_t i) {
    const std::string& singer = kConsonantVoices[i % voices];
    const std::string& w = kConsonantWords[i / voices];
    files[i] = (dir / (tag(singer) + "_" + w + ".wav")).string();
    orvane::test::write_words_wav(files[i], orvane::test::sing_words(preset(singer), w));
  });
  args.insert(args.end(), files.begin(), files.end());
  const auto m = orvane::test::run_words_py(args);
  std::vector<std::vector<nlohmann::json>> out;
  if (!m.is_object()) return out;
  const auto print = [](const std::string& who, const nlohmann::json& v) {
    std::printf("  %-16s %7.1f dB  peak %6.0f Hz  %5.0f ms\n", who.c_str(), v.at("level_db").get<double>(),
                v.at("peak_hz").get<double>(), 1000.0 * v.at("length").get<double>());
  };
  for (std::size_t wi = 0; wi < kConsonantWords.size(); ++wi) {
    const std::string& w = kConsonantWords[wi];
    std::printf("%s\n", w.c_str());
    out.push_back({m.at("espeak_" + w + ".wav")});
    print("espeak-ng", out.back()[0]);
    for (std::size_t v = 0; v < voices; ++v) {
      out.back().push_back(m.at(fs::path(files[wi * voices + v]).filename().string()));
      print(kConsonantVoices[v], out.back().back());
    }
  }
  return out;
}

// The spread of a consonant's level across the four voices, dB.
static double spread(const std::vector<nlohmann::json>& word) {
  double lo = 1e9, hi = -1e9;
  for (std::size_t v = 1; v < word.size(); ++v) {
    lo = std::min(lo, word[v].at("level_db").get<double>());
    hi = std::max(hi, word[v].at("level_db").get<double>());
  }
  return hi - lo;
}

// Each consonant's level against the vowel's loudest 50 ms within 5 dB of
// espeak-ng's, the peak of /s/ and /sh/ within 1 kHz of espeak-ng's, a
// voiceless stop's burst and aspiration lasting 30 to 70 ms, and the same
// consonant within 4 dB across the four voices: all but the /k/ of "key",
// whose spread is an open target below. (Before the noises followed the
// voice, the /s/ of "sea" stood at +0.3, -8.1, -8.0 and +1.3 dB, espeak-ng's
// at -9.1, and peaked at 6.6 to 7.2 kHz, espeak-ng's at 4.8.)
TEST_F(SungWords, ConsonantsStandAtSpeechsLevels) {
  const auto m = measure_consonants(dir_);
  ASSERT_EQ(m.size(), kConsonantWords.size());
  for (std::size_t wi = 0; wi < kConsonantWords.size(); ++wi) {
    const std::string& w = kConsonantWords[wi];
    const auto& said = m[wi][0];
    for (std::size_t v = 1; v < m[wi].size(); ++v) {
      const auto& sung = m[wi][v];
      const std::string& singer = kConsonantVoices[v - 1];
      EXPECT_NEAR(sung.at("level_db").get<double>(), said.at("level_db").get<double>(), 5.0) << singer << " " << w;
      if (w == "sea" || w == "she") {
        EXPECT_NEAR(sung.at("peak_hz").get<double>(), said.at("peak_hz").get<double>(), 1000.0) << singer << " " << w;
      }
      if (w == "tea" || w == "key") {
        EXPECT_GE(sung.at("length").get<double>(), 0.030) << singer << " " << w;
        EXPECT_LE(sung.at("length").get<double>(), 0.070) << singer << " " << w;
      }
    }
    if (w != "key") {
      EXPECT_LE(spread(m[wi]), 4.0) << w << " across the voices";
    }
  }
}

// Open target: the /k/ of "key" within 4 dB across the four voices (at the
// last measure 5.4 dB: the baritone's -16.9 dB, the soprano's -11.5; across
// all 22 solo voices -19.7 to -10.3, louder the higher the noise's peak,
// 2.2 kHz for the dark voices, 2.9 for the sopranos). Its
// aspiration alone (no burst) stood at -11 to -12 dB for the tenor, the alto
// and the soprano and at -19.6 for the baritone (-21.9 for the Velvet
// Crooner): the baritones' singer row and dark character lower it, neither
// the air equaliser's cut nor the breath's balance (scaled by it, the spread
// stayed). Nor does scaling the aspiration by its own heard level through
// the segment's formants (5.7 dB), or undoing the loudness and evening it
// carries beside the frication (10 dB). A /k/ led by its burst (the burst
// 3.2 / 1.15 times louder and 2.2 / 1.4 times longer, its breath 0.5 / 2.3 of
// what it is) came within 3.9 dB, but the soloists lost 4 sentences of set
// 1 and the choir 1 of each set.
TEST_F(SungWords, DISABLED_OpenTargetTheKOfKeyAlikeAcrossVoices) {
  const auto m = measure_consonants(dir_);
  ASSERT_EQ(m.size(), kConsonantWords.size());
  EXPECT_LE(spread(m.back()), 4.0);
}

// The long-term spectrum of two sung sentences against espeak-ng's, each
// against its own 0.3-3 kHz level: within 10 dB in the octaves 4-8 kHz and
// 8-16 kHz, for a tenor, a soprano and a bass with `voice_air` at 0.
TEST_F(SungWords, VoicedSoundGoesOnAbove4kHz) {
  const std::vector<std::string> singers = {"Smooth Tenor", "Smooth Soprano", "Deep Bass"};
  const std::vector<std::size_t> lines = {1, 9};
  std::vector<std::string> args = {"spectrum"};
  for (std::size_t k : lines) {
    const std::string spoken = (dir_ / ("espeak_line" + std::to_string(k) + ".wav")).string();
    espeak(spoken, std::string(kSentences[k]));
    args.push_back(spoken);
  }
  std::vector<std::string> files(singers.size() * lines.size());
  in_parallel(files.size(), [&](std::size_t i) {
    const std::size_t k = lines[i % lines.size()];
    files[i] = (dir_ / (tag(singers[i / lines.size()]) + "_line" + std::to_string(k) + ".wav")).string();
    orvane::test::write_words_wav(files[i], orvane::test::sing_words(preset(singers[i / lines.size()]), kSentences[k]));
  });
  args.insert(args.end(), files.begin(), files.end());
  const auto m = orvane::test::run_words_py(args);
  ASSERT_TRUE(m.is_object());
  for (std::size_t j = 0; j < lines.size(); ++j) {
    const auto& said = m.at("espeak_line" + std::to_string(lines[j]) + ".wav");
    std::printf("%-32s %-16s 4-8 kHz %6.1f dB  8-16 kHz %6.1f dB\n", std::string(kSentences[lines[j]]).c_str(),
                "espeak-ng", said.at("4k").get<double>(), said.at("8k").get<double>());
    for (std::size_t p = 0; p < singers.size(); ++p) {
      const auto& sung = m.at(fs::path(files[p * lines.size() + j]).filename().string());
      std::printf("%-32s %-16s 4-8 kHz %6.1f dB  8-16 kHz %6.1f dB\n", "", singers[p].c_str(),
                  sung.at("4k").get<double>(), sung.at("8k").get<double>());
      for (const char* band : {"4k", "8k"})
        EXPECT_NEAR(sung.at(band).get<double>(), said.at(band).get<double>(), 10.0)
            << singers[p] << " " << band << " " << kSentences[lines[j]];
    }
  }
}

// F2 through the diphthongs of "kite", "day", "boy" and "how" sung by a
// tenor, a baritone and a soprano (LPC, words.py "f2"), with espeak-ng's;
// moved[word][voice].
const std::vector<std::string> kDiphthongWords = {"kite", "day", "boy", "how"};
const std::vector<std::string> kDiphthongVoices = {"Smooth Tenor", "Baritone Ballad", "Smooth Soprano"};

static std::vector<std::vector<double>> measure_glides(const fs::path& dir) {
  std::vector<std::string> args = {"f2"};
  for (const auto& w : kDiphthongWords) {
    const std::string spoken = (dir / ("espeak_" + w + ".wav")).string();
    espeak(spoken, w);
    args.push_back(spoken);
  }
  const std::size_t voices = kDiphthongVoices.size();
  std::vector<std::string> files(kDiphthongWords.size() * voices);
  in_parallel(files.size(), [&](std::size_t i) {
    const std::string& w = kDiphthongWords[i / voices];
    const std::string& singer = kDiphthongVoices[i % voices];
    files[i] = (dir / (tag(singer) + "_" + w + ".wav")).string();
    orvane::test::write_words_wav(files[i], orvane::test::sing_words(preset(singer), w));
  });
  args.insert(args.end(), files.begin(), files.end());
  const auto m = orvane::test::run_words_py(args);
  std::vector<std::vector<double>> moved;
  if (!m.is_object()) return moved;
  for (std::size_t wi = 0; wi < kDiphthongWords.size(); ++wi) {
    const std::string& w = kDiphthongWords[wi];
    std::printf("%-5s espeak-ng %5.0f Hz", w.c_str(), m.at("espeak_" + w + ".wav").at("moved").get<double>());
    moved.emplace_back();
    for (std::size_t p = 0; p < voices; ++p) {
      moved.back().push_back(m.at(fs::path(files[wi * voices + p]).filename().string()).at("moved").get<double>());
      std::printf("  %s %5.0f Hz", kDiphthongVoices[p].c_str(), moved.back().back());
    }
    std::printf("\n");
  }
  return moved;
}

// Every voice's "kite", "day", "boy" and "how" glides by 400 Hz or more
// (the baritone's "day" by 404 Hz, the soprano's by 417). Before they glided
// while the key was held (the second target came only at the release) the
// tenor's F2 moved by 6 to 15 Hz in all four; before the /aU/ started
// fronter, "how" moved 226, 235 and 6 Hz.
TEST_F(SungWords, DiphthongsGlide) {
  const auto moved = measure_glides(dir_);
  ASSERT_EQ(moved.size(), kDiphthongWords.size());
  for (std::size_t w = 0; w < moved.size(); ++w)
    for (std::size_t v = 0; v < moved[w].size(); ++v)
      EXPECT_GE(moved[w][v], 400.0) << kDiphthongVoices[v] << " " << kDiphthongWords[w];
}

// `voice_rasp` from 0 to its largest value on close and open vowels, by the
// four rock presets and a clean tenor: no sample reaches full scale and the
// true peak rises by at most 3 dB over rasp 0.
TEST_F(SungWords, RaspNeverClips) {
  const std::vector<std::string> singers = {"Driven Tenor", "Gravel Baritone", "Grakh Baritone", "Keldan Drive",
                                            "Smooth Tenor"};
  const std::vector<std::string> words = {"loo", "lee", "la", "glue", "true"};
  constexpr double kRasp[] = {0.0, 0.5, 1.0, 1.5, 3.0};
  constexpr std::size_t kSteps = std::size(kRasp);
  std::vector<double> peaks(singers.size() * words.size() * kSteps), tops(peaks.size());
  in_parallel(peaks.size(), [&](std::size_t i) {
    oc::Params p = preset(singers[i / (words.size() * kSteps)]);
    EXPECT_TRUE(p.set("voice_rasp", kRasp[i % kSteps]));
    // Velocity 100 on E3 (the tenors' and baritones' own range).
    p.set_lyrics(words[i / kSteps % words.size()]);
    EXPECT_TRUE(p.set("voice_lyrics", 1));
    EXPECT_TRUE(p.set("reverb_amount", 0));
    oc::voices::VoicesEngine engine(p, orvane::test::kWordsRate, oc::QualityLevel::Regular, 1);
    const std::vector<oc::midi::Event> events = {{0.2, 0, oc::EventKind::note_on(52, 100)},
                                                 {1.4, 0, oc::EventKind::note_off(52)}};
    const auto out = oc::mix::render_offline_watched(engine, events, orvane::test::kWordsRate, 1.0, nullptr,
                                                     [](double) { return true; });
    peaks[i] = true_peak_db(out);
    double top = 0.0;
    for (std::size_t j = 0; j < out.left.size(); ++j)
      top = std::max({top, std::abs(out.left[j]), std::abs(out.right[j])});
    tops[i] = top;
  });
  for (std::size_t s = 0; s < singers.size(); ++s)
    for (std::size_t w = 0; w < words.size(); ++w) {
      const std::size_t at = (s * words.size() + w) * kSteps;
      std::printf("%-16s %-5s", singers[s].c_str(), words[w].c_str());
      for (std::size_t r = 0; r < kSteps; ++r) std::printf("  %5.1f dBTP", peaks[at + r]);
      std::printf("\n");
      for (std::size_t r = 0; r < kSteps; ++r) {
        EXPECT_LT(tops[at + r], 1.0) << singers[s] << " " << words[w] << " at rasp " << kRasp[r];
        EXPECT_LE(peaks[at + r], peaks[at] + 3.0) << singers[s] << " " << words[w] << " at rasp " << kRasp[r];
      }
    }
}

// `voice_air` from 0 to 1 in steps of 0.25 on held vowels and on sentences,
// for low and high voices: the true peak rises by at most 3 dB and the share
// above 4 kHz rises with every step. (Where a sentence's true peak falls on
// a loud sibilant, as in a soft baritone's "she sees five ships at sea", the
// air setting changes which noise that sibilant draws, and with it the peak
// by about 3 dB either way: that is the noise, not the air.)
TEST_F(SungWords, AirLiftsTheTopWithoutLiftingThePeak) {
  struct Take {
    std::string preset, text;
  };
  const std::vector<Take> takes = {{"Deep Bass", "blue"},
                                   {"Smooth Tenor", "blue"},
                                   {"Smooth Tenor", "she sees five ships at sea"},
                                   {"Baritone Ballad", "blue"},
                                   {"Deep Bass", "we sing songs of love and hope"},
                                   {"Smooth Soprano", "blue"}};
  constexpr double kAir[] = {0.0, 0.25, 0.5, 0.75, 1.0};
  std::vector<double> peaks(takes.size() * 5);
  std::vector<std::string> files(peaks.size());
  in_parallel(peaks.size(), [&](std::size_t i) {
    oc::Params p = preset(takes[i / 5].preset);
    EXPECT_TRUE(p.set("voice_air", kAir[i % 5]));
    const auto out = orvane::test::sing_words(p, takes[i / 5].text);
    peaks[i] = true_peak_db(out);
    files[i] = (dir_ / ("air_" + std::to_string(i) + ".wav")).string();
    orvane::test::write_words_wav(files[i], out);
  });
  std::vector<std::string> args = {"bands"};
  args.insert(args.end(), files.begin(), files.end());
  const auto b = orvane::test::run_words_py(args);
  ASSERT_TRUE(b.is_object());
  for (std::size_t t = 0; t < takes.size(); ++t) {
    std::printf("%-16s %-28s", takes[t].preset.c_str(), takes[t].text.c_str());
    double last_share = -1.0;
    for (std::size_t a = 0; a < 5; ++a) {
      const std::size_t i = t * 5 + a;
      const double share = b.at(fs::path(files[i]).filename().string()).at("above_4k").get<double>();
      std::printf("  %5.1f dBTP %.4f", peaks[i], share);
      EXPECT_LE(peaks[i], peaks[t * 5] + 3.0) << takes[t].preset << " / " << takes[t].text << " at air " << kAir[a];
      EXPECT_GT(share, last_share) << takes[t].preset << " / " << takes[t].text << " at air " << kAir[a];
      last_share = share;
    }
    std::printf("\n");
  }
}

// The syllable log of a sung MIDI file that mido wrote (two tempos, uneven
// notes), rendered offline with its lookahead: every note line and every off
// line stands at its note's time as mido reads the file, to the block (1024
// frames), and every rest line where its rest began. The log is opened once
// per process, so the render runs in a child of this test with
// TARVO_SYLLABLE_LOG set.
TEST_F(SungWords, TheSyllableLogKeepsTheFilesTimes) {
  constexpr std::string_view kLine = "he hid his hat in the barn";
  if (const char* midi_path = std::getenv("CANTIVA_WORDS_LOG_MIDI")) {
    std::ifstream in(midi_path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto performance = oc::midi::parse(std::string_view(bytes));
    ASSERT_TRUE(performance) << performance.error();
    oc::Params p = preset("Smooth Tenor");
    ASSERT_TRUE(p.set("voice_lyrics", 1));
    p.set_lyrics(kLine);
    oc::voices::VoicesEngine engine(p, orvane::test::kWordsRate, oc::QualityLevel::Regular, 1);
    const auto out = oc::mix::render_offline_watched(engine, performance->events, orvane::test::kWordsRate, 1.0,
                                                     nullptr, [](double) { return true; });
    EXPECT_GT(out.left.size(), 0u);
    return;
  }
  const fs::path midi = dir_ / "line.mid", log = dir_ / "syllables.txt";
  const std::size_t count = orvane::test::syllable_count(kLine);
  const auto notes = orvane::test::run_words_py({"midi", midi.string(), std::to_string(count)});
  ASSERT_TRUE(notes.is_array());
  ASSERT_EQ(notes.size(), count);
  auto env = orvane::test::environment_without({"TARVO_SYLLABLE_LOG", "CANTIVA_WORDS_LOG_MIDI", "LYR_TUNE"});
  env.push_back("TARVO_SYLLABLE_LOG=" + log.string());
  env.push_back("CANTIVA_WORDS_LOG_MIDI=" + midi.string());
  const auto run = orvane::test::run_child(
      {orvane::test::this_program().string(), "--gtest_filter=SungWords.TheSyllableLogKeepsTheFilesTimes"}, env);
  ASSERT_EQ(run.code, 0) << run.out;

  std::vector<double> on_times, off_times, rest_times;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    double t = 0;
    std::string kind;
    fields >> t >> kind;
    if (kind == "note") on_times.push_back(t);
    if (kind == "off") off_times.push_back(t);
    if (kind == "rest") rest_times.push_back(t);
  }
  ASSERT_EQ(on_times.size(), count);
  ASSERT_EQ(off_times.size(), count);
  const double block = 1024.0 / orvane::test::kWordsRate;
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_NEAR(on_times[i], notes[i][0].get<double>(), block) << "note " << i;
    EXPECT_NEAR(off_times[i], notes[i][1].get<double>(), block) << "note " << i;
  }
  // A gap of 0.12 s or more (the file's are 0.15 s at its first tempo and
  // 0.1125 s at its second) is a rest, which begins where the note before it
  // ended.
  std::vector<double> rests_wanted;
  for (std::size_t i = 0; i + 1 < count; ++i)
    if (notes[i + 1][0].get<double>() - notes[i][1].get<double>() >= 0.12)
      rests_wanted.push_back(notes[i][1].get<double>());
  ASSERT_EQ(rest_times.size(), rests_wanted.size());
  for (std::size_t i = 0; i < rests_wanted.size(); ++i)
    EXPECT_NEAR(rest_times[i], rests_wanted[i], block) << "rest " << i;
}
