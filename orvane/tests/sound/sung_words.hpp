#pragma once
// Sung words for the tests that judge them: ten short sentences of plain
// one-syllable words, a plain melody that gives every syllable its own note,
// an offline render of a sound singing one of them as lyrics (dry: the words
// are the voice's, the room is the listener's), float WAV files, and the
// numpy and pocketsphinx checks of words.py beside this file.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/wav.hpp"
#include "frame/midi.hpp"
#include "frame/params.hpp"
#include "mix/offline.hpp"
#include "voices/engine/voices_engine.hpp"
#include "voices/text/lyrics.hpp"

namespace orvane::test {

namespace words_detail {
namespace oc = orvane_core;
}

inline constexpr double kWordsRate = 48000.0;

// Two sets of ten sentences of our own, every word one syllable in the
// pronouncing dictionary: the first with many fricatives, stops and an /h/
// among them, the second with more diphthongs, clusters and liquids, so that
// no setting is chosen for one set of lines. The judge chooses among the ten
// of one set at a time.
using SentenceSet = std::array<std::string_view, 10>;
inline constexpr SentenceSet kSentences = {"she sees five ships at sea",           "the cat sat on the warm red mat",
                                           "he hid his hat in the barn",           "tea is hot and the cups are full",
                                           "a soft sigh fell from the crowd",      "ten fat frogs jump in the pond",
                                           "the kids play games till dark",        "my dog runs fast through the park",
                                           "cold wind blows from the north hills", "we sing songs of love and hope"};
inline constexpr SentenceSet kMoreSentences = {"the boy found a toy by the door", "she drew a blue fish on the wall",
                                               "cows graze in the green field",   "five mice ran past the old cat",
                                               "the sun shone on the calm lake",  "good friends share bread and cheese",
                                               "a big brown bear ate the plums",  "they fixed the shed with nails",
                                               "the queen wore gold rings",       "we heard the loud bell ring twice"};
inline constexpr std::array<const SentenceSet*, 2> kSentenceSets = {&kSentences, &kMoreSentences};

// The note each voice type sings its melody around (two semitones under the
// middle of its range): bass, baritone, tenor, alto, mezzo, soprano, mixed,
// women's and men's choir.
inline constexpr int kWordsTarget[] = {49, 53, 57, 62, 66, 70, 60, 67, 54};

// One note per syllable on a plain stepwise tune: 0.4 s each, 0.05 s apart,
// so that every syllable is sung and closed.
inline std::vector<orvane_core::midi::Event> word_melody(int voice_type, std::size_t syllables) {
  namespace oc = orvane_core;
  const int target = kWordsTarget[std::clamp(voice_type, 0, 8)];
  constexpr int kSteps[] = {0, 2, 4, 2, 0, -1, 0, 2, 4, 5, 4, 2, 0};
  std::vector<oc::midi::Event> events;
  for (std::size_t i = 0; i < syllables; ++i) {
    const auto key = static_cast<std::uint8_t>(target + kSteps[i % std::size(kSteps)]);
    const double at = 0.2 + 0.45 * static_cast<double>(i);
    events.push_back({at, 0, oc::EventKind::note_on(key, 84)});
    events.push_back({at + 0.4, 0, oc::EventKind::note_off(key)});
  }
  return events;
}

inline std::size_t syllable_count(std::string_view text) { return orvane_core::voices::lyrics::parse(text).size(); }

// The sound singing `text` as lyrics, without its room, rendered offline.
inline orvane_core::mix::Channels sing_words(orvane_core::Params p, std::string_view text) {
  namespace oc = orvane_core;
  EXPECT_TRUE(p.set("voice_lyrics", 1));
  EXPECT_TRUE(p.set("reverb_amount", 0));
  p.set_lyrics(text);
  const int voice_type = static_cast<int>(std::lround(p.get("voice_type")));
  oc::voices::VoicesEngine engine(p, kWordsRate, oc::QualityLevel::Regular, 1);
  const auto events = word_melody(voice_type, syllable_count(text));
  return oc::mix::render_offline_watched(engine, events, kWordsRate, 1.0, nullptr, [](double) { return true; });
}

// A mono float WAV of the two channels' mean.
inline void write_words_wav(const std::filesystem::path& path, const orvane_core::mix::Channels& out) {
  auto w = orvane::files::wav::Writer::create(path, 1, static_cast<std::uint32_t>(kWordsRate), 32,
                                              orvane::files::wav::SampleFormat::Float);
  ASSERT_TRUE(w) << w.error();
  for (std::size_t i = 0; i < out.left.size(); ++i) w->write(static_cast<float>(0.5 * (out.left[i] + out.right[i])));
  ASSERT_TRUE(w->finish());
}

// Runs words.py with its arguments (paths of our own, single-quoted) and
// parses the JSON it prints. Debian's interpreter, where python3-numpy is;
// the script is found from the tests' data folder (an absolute path, where
// __FILE__ may be relative to the build's folder).
inline nlohmann::json run_words_py(const std::vector<std::string>& args) {
  const auto script = std::filesystem::path(ORVANE_TEST_DATA).parent_path() / "sound" / "words.py";
  std::string command = "/usr/bin/python3 '" + script.string() + "'";
  for (const auto& a : args) command += " '" + a + "'";
  std::string printed;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) printed.append(buf, n);
  const int code = ::pclose(pipe);
  EXPECT_EQ(code, 0) << command.substr(0, 400) << "\n" << printed;
  if (code != 0) return {};
  return nlohmann::json::parse(printed);
}

}  // namespace orvane::test
