// The piano's sound, measured outside the engine: renders are written as
// float WAVs that numpy (piano_sound.py) reads for pitch and decay, and
// loudness comes from libebur128. An A4 sounds at its strongest partial, a
// low Draft note's partials ring at their own decay rates, louder touches
// sound louder, a tune written by abc2midi renders the same for the same
// seed, and pieces of 128 frames sound as whole blocks do.
#include <gtest/gtest.h>

#include <ebur128.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mix/offline.hpp"
#include "piano/engine/synth_engine.hpp"
#include "piano/engine/synth_helpers.hpp"

#include "chorale.hpp"

using namespace synth_test;
using oc::EventKind;
using oc::QualityLevel;

namespace {

namespace fs = std::filesystem;

// A stereo 32-bit float WAV in the test's temporary folder.
std::string write_wav(const std::string& name, const Take& t) {
  const std::string path = testing::TempDir() + name + "." + std::to_string(::getpid()) + ".wav";
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  const auto bytes = static_cast<std::uint32_t>(t.left.size() * 8);
  out.write("RIFF", 4);
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(3);  // IEEE float
  u16(2);
  u32(static_cast<std::uint32_t>(kRate));
  u32(static_cast<std::uint32_t>(kRate) * 8);
  u16(8);
  u16(32);
  out.write("data", 4);
  u32(bytes);
  for (std::size_t i = 0; i < t.left.size(); ++i) {
    out.write(reinterpret_cast<const char*>(&t.left[i]), 4);
    out.write(reinterpret_cast<const char*>(&t.right[i]), 4);
  }
  return path;
}

// The numbers piano_sound.py prints for a measure of a WAV.
std::vector<double> measure(const std::string& args) {
  const std::string script =
      (fs::path(ORVANE_TEST_DATA).parent_path() / "piano" / "engine" / "piano_sound.py").string();
  // Debian's interpreter, where python3-numpy installs.
  const std::string command = "/usr/bin/python3 '" + script + "' " + args;
  FILE* pipe = ::popen(command.c_str(), "r");
  std::vector<double> out;
  if (pipe == nullptr) return out;
  char line[256];
  while (std::fgets(line, sizeof line, pipe) != nullptr) out.push_back(std::strtod(line, nullptr));
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return out;
}

std::string number(double x) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", x);
  return text;
}

double lufs(const Take& t) {
  ebur128_state* s = ebur128_init(2, static_cast<unsigned>(kRate), EBUR128_MODE_I);
  std::vector<float> frames;
  for (std::size_t i = 0; i < t.left.size(); ++i) {
    frames.push_back(t.left[i]);
    frames.push_back(t.right[i]);
  }
  ebur128_add_frames_float(s, frames.data(), t.left.size());
  double l = 0.0;
  ebur128_loudness_global(s, &l);
  ebur128_destroy(&s);
  return l;
}

// The note the engine builds for its n-th note-on.
oc::piano::model::NoteSpec note_of(const pe::SynthEngine& e, std::uint8_t note, std::uint8_t velocity,
                                   std::uint64_t n = 0) {
  return e.model->note(note, velocity, false, e.note_options, e.seed * 0x100000001B3ULL + n);
}

}  // namespace

TEST(PianoSound, AnA4SoundsAtItsStrongestPartial) {
  for (const QualityLevel q : {QualityLevel::Draft, QualityLevel::Regular, QualityLevel::Final}) {
    auto e = engine(q);
    const auto spec = note_of(*e, 69, 90);
    double strongest = 0.0, amp = 0.0;
    for (const auto& p : spec.partials)
      if (p.freq < 600.0 && p.amp > amp) {
        amp = p.amp;
        strongest = p.freq;
      }
    const double f0 = e->model->fundamental(48);
    EXPECT_LT(std::abs(1200.0 * std::log2(strongest / f0)), 3.0) << name(q);
    const Take t = render(*e, {{0, EventKind::note_on(69, 90)}, {seconds(4.5), EventKind::note_off(69)}}, seconds(4.5));
    const std::string wav = write_wav(std::string("a4_") + std::string(name(q)), t);
    const auto heard = measure("peak '" + wav + "' 0.3 4.3 600");
    std::remove(wav.c_str());
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_NEAR(heard[0], strongest, 0.5) << name(q);
  }
}

// With the pedal down and no body, a low Draft note's string partials ring
// at their own undamped rates.
TEST(PianoSound, ALowDraftNoteDecaysAtItsPartialsRates) {
  auto e = engine(QualityLevel::Draft, {{"variation", 0}, {"body", 0}, {"soundboard", 0}, {"stereo_spread", 0}});
  const auto spec = note_of(*e, 24, 100);
  std::string freqs;
  std::vector<double> want;
  // Partials that share their frequency with another (the two stages Draft
  // keeps for the lowest ones) decay as a pair, not at one rate.
  const auto paired = [&](std::size_t i) {
    for (std::size_t j = 0; j < spec.partials.size(); ++j)
      if (j != i && spec.partials[j].freq == spec.partials[i].freq) return true;
    return false;
  };
  for (std::size_t i = 0; i < spec.partials.size() && want.size() < 6; ++i) {
    if (spec.sources[i] != 1 || paired(i)) continue;
    freqs += " " + number(spec.partials[i].freq);
    want.push_back(spec.partials[i].decay);
  }
  ASSERT_EQ(want.size(), 6u);
  const Take t = render(
      *e, {{0, EventKind::sustain(127)}, {0, EventKind::note_on(24, 100)}, {seconds(0.2), EventKind::note_off(24)}},
      seconds(4.6));
  ASSERT_EQ(e->voices.size(), 1u);
  EXPECT_EQ(e->voices[0].mode, 2);
  const std::string wav = write_wav("c1_draft", t);
  const auto heard = measure("decays '" + wav + "' 1 4" + freqs);
  std::remove(wav.c_str());
  ASSERT_EQ(heard.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(heard[i], want[i], 0.03 * want[i]) << "partial " << i;
}

TEST(PianoSound, HarderTouchesSoundLouder) {
  double last = -1e9;
  for (const int velocity : {20, 45, 70, 95, 120}) {
    const auto v = static_cast<std::uint8_t>(velocity);
    auto e = engine(QualityLevel::Final);
    const Take t = render(*e, {{0, EventKind::note_on(60, v)}, {seconds(1.5), EventKind::note_off(60)}}, seconds(2.5));
    const double l = lufs(t);
    EXPECT_GT(l, last) << "velocity " << int{v};
    std::printf("velocity %d: %.2f LUFS\n", int{v}, l);
    last = l;
  }
}

TEST(PianoSound, ATuneRendersTheSameForTheSameSeed) {
  const auto events = orvane_core::test_data::chorale(false);
  ASSERT_FALSE(events.empty());
  const auto play = [&](std::uint64_t seed) {
    pe::SynthEngine e(params_with({{"reverb_amount", 0.2}}), kRate, QualityLevel::Final, seed);
    return oc::mix::render_offline_watched(e, events, kRate, 3.0, nullptr, [](double) { return true; });
  };
  const auto a = play(3), b = play(3), c = play(4);
  ASSERT_GT(a.left.size(), static_cast<std::size_t>(20 * kRate));
  EXPECT_EQ(a.left, b.left);
  EXPECT_EQ(a.right, b.right);
  EXPECT_NE(a.left, c.left);
  double peak = 0.0;
  bool finite = true;
  for (const auto* ch : {&a.left, &a.right})
    for (double x : *ch) {
      finite = finite && std::isfinite(x);
      peak = std::max(peak, std::abs(x));
    }
  EXPECT_TRUE(finite);
  EXPECT_GT(peak, 1e-3);
  EXPECT_LT(peak, 1.0);
}

// Rendered in pieces of 128 frames a passage sounds as in whole blocks: the
// lanes restart at every segment, the convolvers' direct parts round
// otherwise, and the string bank drops a string that falls below its floor
// (-100 dB) at the end of the segment it falls in, so the earlier ends of
// pieces differ by what a few such strings still sounded. Without a release
// cutoff no voice's fade starts a segment apart.
TEST(PianoSound, PiecesSoundAsWholeBlocks) {
  const Sets sets{{"release_cutoff", -90}, {"reverb_amount", 0.25}, {"mic_ambient", 0.3}, {"mic_player", 0.4}};
  std::vector<At> events;
  for (int i = 0; i < 12; ++i) {
    const auto at = static_cast<std::uint64_t>(i) * 7919;
    events.push_back(
        {at, EventKind::note_on(static_cast<std::uint8_t>(40 + (i * 7) % 45), static_cast<std::uint8_t>(75 + i * 4))});
    events.push_back({at + 9000, EventKind::note_off(static_cast<std::uint8_t>(40 + (i * 7) % 45))});
  }
  events.push_back({30000, EventKind::sustain(127)});
  events.push_back({70000, EventKind::sustain(0)});
  for (const QualityLevel q : {QualityLevel::Draft, QualityLevel::Final}) {
    auto whole = engine(q, sets);
    auto pieces = engine(q, sets);
    const Take a = render(*whole, events, 141 * oc::kBlock);
    const Take b = render(*pieces, events, 141 * oc::kBlock, 128);
    ASSERT_EQ(a.left.size(), b.left.size());
    const float limit = 1e-4F * a.peak();
    float worst = 0.0F;
    for (std::size_t i = 0; i < a.left.size(); ++i)
      worst = std::max({worst, std::abs(a.left[i] - b.left[i]), std::abs(a.right[i] - b.right[i])});
    EXPECT_LT(worst, limit) << name(q) << ": peak " << a.peak();
    EXPECT_GT(a.peak(), 1e-3F);
  }
}
