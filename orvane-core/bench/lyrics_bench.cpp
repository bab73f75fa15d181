// The words side of the voices, all of it run when an engine is built or the
// lyrics editor redraws, never per sample: the dictionary build (once per
// process), parsing the default verse and a long text, and making the largest
// usual vocabulary.
#include <benchmark/benchmark.h>

#include <string>

#include "embed/cmudict.hpp"
#include "voices/text/language.hpp"
#include "voices/text/lyrics.hpp"

namespace ly = orvane_core::voices::lyrics;
namespace lg = orvane_core::voices::language;

static void DictionaryBuild(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ly::build_dictionary(orvane_embedded::cmudict()).size());
}
BENCHMARK(DictionaryBuild)->Unit(benchmark::kMillisecond);

static void ParseVerse(benchmark::State& state) {
  ly::cmudict();
  for (auto _ : state) benchmark::DoNotOptimize(ly::parse(ly::default_verse()).size());
}
BENCHMARK(ParseVerse)->Unit(benchmark::kMicrosecond);

static void ParseLongText(benchmark::State& state) {
  ly::cmudict();
  std::string text;
  while (text.size() < 64 * 1024) text += "Quietly the glimmering river sang, can't you hear it? Zorple-thrax!\n";
  for (auto _ : state) benchmark::DoNotOptimize(ly::parse(text).size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseLongText)->Unit(benchmark::kMillisecond);

static void Vocabulary(benchmark::State& state) {
  const auto& keldan = lg::languages()[lg::kKeldan];
  for (auto _ : state) benchmark::DoNotOptimize(lg::Lang(keldan, 200, 2.0f, 0.5f, 0.5f, 0.5f, 7).words.size());
}
BENCHMARK(Vocabulary)->Unit(benchmark::kMillisecond);
