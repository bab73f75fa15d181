// Whole renders through every engine path, hashed: the chorale sung by a
// soloist and a choir (lyrics and an invented language) and played by the
// piano at each quality, a layer mix of two voices layers and a piano layer
// in their rooms, piano notes of every quality over a spread of keys and
// velocities, every room type's responses, the body responses, the
// microphone mix and the loudness measures of a render.
//
// The AVX2 forms and their scalar twins must give the same samples bit for
// bit: the test renders everything here, then runs itself again with
// ORVANE_NO_AVX2=1 (the choice is made once per process) and compares the two
// lists of hashes. With ORVANE_RENDER_HASHES=<file> the test only writes its
// list there: that is the child's part, and run by hand in two builds it
// shows that a change of code keeps every sample.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "base/cpu.hpp"
#include "base/files.hpp"
#include "base/rng.hpp"
#include "frame/ear.hpp"
#include "frame/loudness.hpp"
#include "frame/midi.hpp"
#include "frame/params.hpp"
#include "mix/layers.hpp"
#include "mix/offline.hpp"
#include "piano/engine/synth_engine.hpp"
#include "piano/model/body_response.hpp"
#include "piano/model/model.hpp"
#include "piano/note/note.hpp"
#include "rooms/body.hpp"
#include "rooms/mics.hpp"
#include "rooms/reverb.hpp"
#include "voices/engine/voices_engine.hpp"

#include "chorale.hpp"

// POSIX leaves it to the program to declare this variable; the test walks it to build the child's
// environment.
extern char** environ;

namespace oc = orvane_core;

using orvane_core::test_data::chorale;
using orvane_core::test_data::chorale_voices;

namespace {

constexpr double kRate = 48000.0;

// 64-bit FNV-1a over the bytes of whatever is fed in.
class Hash {
 public:
  // Callers spell out the span, because a template parameter is not deduced through a conversion:
  // a vector passed as it is would pick the overload below, which hashes the vector object's own
  // bytes, pointers included, and not its elements.
  template <class T>
  void add(std::span<const T> values) {
    add_bytes(values.data(), values.size_bytes());
  }
  // Takes the raw bytes, so it suits plain numbers and not types with padding or pointers. The
  // width counts too: 1.0f and 1.0 hash differently, as do 0.0 and -0.0.
  template <class T>
  void add(const T& value) {
    add_bytes(&value, sizeof value);
  }
  std::uint64_t value() const { return h_; }

 private:
  void add_bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    // The unsigned product wraps modulo 2^64, which the hash relies on. No length is mixed in, so
    // feeding a block in two parts gives the same value as feeding it whole.
    for (std::size_t i = 0; i < n; ++i) h_ = (h_ ^ b[i]) * 0x100000001b3ull;
  }
  std::uint64_t h_ = 0xcbf29ce484222325ull;
};

using Hashes = std::map<std::string, std::uint64_t>;

// Left goes in before right, so swapping two differing channels changes the input of the hash.
std::uint64_t hash_channels(const oc::mix::Channels& c) {
  Hash h;
  h.add(std::span<const double>(c.left));
  h.add(std::span<const double>(c.right));
  return h.value();
}

// Returns void because the ASSERT macros need it. A failed one leaves only this helper:
// all_hashes() goes on with the others, and the missing entries then show in the list.
void voices(Hashes& out) {
  struct Case {
    const char* name;
    bool choir, lyrics;
  };
  const Case cases[] = {
      {"voices solo lyrics", false, true},
      {"voices solo language", false, false},
      {"voices choir lyrics", true, true},
      {"voices choir language", true, false},
  };
  for (const Case& c : cases) {
    oc::voices::VoicesEngine e(chorale_voices(c.choir, c.lyrics), kRate, oc::QualityLevel::Regular, 11);
    const auto events = chorale(!c.choir);
    ASSERT_FALSE(events.empty());
    const auto rendered = oc::mix::render_offline_watched(e, events, kRate, 2.0, nullptr, [](double) { return true; });
    out[c.name] = hash_channels(rendered);
    if (c.choir && c.lyrics) {
      // The loudness measures of a real render.
      std::vector<float> l(rendered.left.begin(), rendered.left.end());
      // The measures are fed float samples. Rounding to float can hide a difference in the last
      // bits of a double, so the render's own hash above is taken at full precision.
      std::vector<float> r(rendered.right.begin(), rendered.right.end());
      Hash h;
      h.add(oc::loudness::integrated(l, r, kRate));
      h.add(oc::loudness::true_peak_db(l, r));
      const auto frames = oc::ear::bands(l, r);
      h.add(oc::ear::loudness_exact(frames, 0.0));
      h.add(oc::ear::loudness(frames, 0.0));
      out["loudness of the choir"] = h.value();
    }
  }
}

// Puts both kinds of engine into one mix. The settings and the engines' last arguments, 3, 4 and
// 5, are fixed, because parent and child build this mix separately and must start from equal
// inputs.
void layer_mix(Hashes& out) {
  oc::mix::LayerMix mix(kRate);
  oc::Params a = chorale_voices(false, true);
  oc::Params b = chorale_voices(true, false);
  EXPECT_TRUE(b.set("voice_singers", 4));
  EXPECT_TRUE(b.set("reverb_character", 3));
  mix.set(0, std::make_unique<oc::voices::VoicesEngine>(a, kRate, oc::QualityLevel::Regular, 3), oc::mix::Routing{});
  mix.set(1, std::make_unique<oc::voices::VoicesEngine>(b, kRate, oc::QualityLevel::Regular, 4),
          oc::mix::Routing{-4.0f, 30.0f, 0xFFFF, -1});
  oc::Params piano;
  EXPECT_TRUE(piano.set("reverb_amount", 0.25));
  EXPECT_TRUE(piano.set("mic_ambient", 0.3));
  mix.set(2, std::make_unique<oc::piano::engine::SynthEngine>(piano, kRate, oc::QualityLevel::Final, 5),
          oc::mix::Routing{-2.0f, 0.0f, 0xFFFF, 0});
  mix.set_band_room(0b111, 0);
  out["layer mix"] = hash_channels(
      oc::mix::render_offline_watched(mix, chorale(false), kRate, 2.0, nullptr, [](double) { return true; }));
}

// The chorale on the piano, pedalled by the bar: every stage of the
// engine (the string bank and body response under Final, microphones, the
// equaliser and a room) on both paths.
void piano_chorale(Hashes& out) {
  auto events = chorale(false);
  ASSERT_FALSE(events.empty());
  for (double bar = 0.0; bar < events.back().time; bar += 2.0) {
    events.push_back({bar + 0.05, 0, oc::EventKind::sustain(127)});
    events.push_back({bar + 1.95, 0, oc::EventKind::sustain(0)});
  }
  // The pedal events were appended behind the notes, so the list has to be put back in time order.
  // A stable sort keeps events of equal time in the order they had before it.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
  oc::Params p;
  EXPECT_TRUE(p.set("reverb_amount", 0.2));
  EXPECT_TRUE(p.set("mic_player", 0.4));
  EXPECT_TRUE(p.set("eq_1k", 3.0));
  EXPECT_TRUE(p.set("rattle", 0.3));
  for (const auto quality : {oc::QualityLevel::Draft, oc::QualityLevel::Regular, oc::QualityLevel::Final}) {
    // A new engine for every quality, so no ringing or other state passes from one render into the
    // next.
    oc::piano::engine::SynthEngine e(p, kRate, quality, 8);
    out[std::string("piano chorale ") + std::string(oc::name(quality))] =
        hash_channels(oc::mix::render_offline_watched(e, events, kRate, 2.0, nullptr, [](double) { return true; }));
  }
}

// Feeds the note field by field, since the structure's own bytes would bring in addresses. The
// order of the calls is part of the hash: moving one changes the result for the same note.
void hash_note(Hash& h, const oc::piano::model::NoteSpec& s) {
  for (const auto& p : s.partials) {
    h.add(p.freq);
    h.add(p.amp);
    h.add(p.decay);
    h.add(p.damping);
    h.add(p.phase);
  }
  h.add(std::span<const std::uint8_t>(s.strands));
  h.add(std::span<const std::uint8_t>(s.sources));
  // An absent noise is fed as -1.0, so the fields after it keep their place in the byte stream.
  h.add(s.noise.value_or(-1.0));
  h.add(s.noise_hz);
  h.add(s.noise_time);
  if (s.residual_left) h.add(std::span<const float>(*s.residual_left));
  if (s.residual_right) h.add(std::span<const float>(*s.residual_right));
  for (double x : {s.fade_in, s.onset, s.knock_amp, s.knock_time, s.bloom, s.bloom_time, s.bloom_tau, s.pan, s.damper})
    h.add(x);
}

void piano_notes(Hashes& out) {
  oc::piano::model::warm_tables();
  oc::Params p;
  EXPECT_TRUE(p.set("seed", 4242));
  const oc::piano::model::Model model(p, kRate, 1);
  struct Quality {
    const char* name;
    oc::piano::model::NoteOptions options;
  };
  const Quality qualities[] = {{"draft", {24, 2, 0}}, {"regular", {24, 2, 1}}, {"final", {160, 3, 1}}};
  for (const Quality& q : qualities) {
    Hash h;
    // Steps of 5 from 21 give 18 keys, the last being 106. With five velocities and one extra soft
    // note at velocity 64, that makes 108 notes for each quality.
    for (int key = 21; key <= 108; key += 5)
      for (int velocity : {1, 30, 64, 100, 127})
        for (bool soft : {false, true}) {
          if (soft && velocity != 64) continue;
          // The last argument differs for every key and velocity, as velocities stay below 131:
          // key 21 at velocity 1 gives 2752. The soft and the plain note at velocity 64 share
          // theirs.
          hash_note(h, model.note(static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(velocity), soft, q.options,
                                  static_cast<std::uint64_t>(key * 131 + velocity)));
        }
    out[std::string("piano notes ") + q.name] = h.value();
  }
}

void rooms(Hashes& out) {
  // Types count from 1 up to and including kRoomTypes; character 0 is rendered apart, below,
  // through ir().
  for (std::uint64_t c = 1; c <= oc::rooms::reverb::kRoomTypes; ++c) {
    oc::rooms::reverb::ReverbSpec spec;
    spec.amount = 0.3;
    spec.character = c;
    Hash h;
    for (const auto& r : oc::rooms::reverb::room_responses(spec, kRate, 9)) h.add(std::span<const float>(r));
    out["room type " + std::to_string(c)] = h.value();
  }
  oc::rooms::reverb::ReverbSpec first;
  first.amount = 0.3;
  first.character = 0;
  Hash h;
  const auto ir = first.ir(kRate, 9);
  h.add(std::span<const double>(ir));
  out["room first generator"] = h.value();
}

void body(Hashes& out) {
  const auto main_side = oc::rooms::body::body_ir(kRate, 160, 0.6, 0.4, 1.2, 17);
  const auto other_side = oc::rooms::body::body_ir_side(kRate, 160, 0.6, 0.4, 1.2, 17, 1, 0.5);
  Hash h;
  h.add(std::span<const double>(main_side));
  h.add(std::span<const double>(other_side));
  out["body responses"] = h.value();

  // BodyResponse is built from float copies; the double responses were hashed above, before this
  // rounding.
  const std::vector<float> first(main_side.begin(), main_side.end());
  const std::vector<float> second(other_side.begin(), other_side.end());
  oc::piano::regulate::BodySend send;
  const auto response = oc::piano::regulate::BodyResponse::with_send(first, second, kRate, send);
  Hash r;
  std::vector<oc::piano::regulate::EarlyRecord> records;
  // Geometric steps of 7 percent from 30 Hz give 89 frequencies below 12 kHz, spaced evenly by
  // ratio and not crowded at the top.
  for (double f = 30.0; f < 12000.0; f *= 1.07) {
    const oc::piano::regulate::MicWeights w{0.8f, 0.3f, -0.2f};
    const float share = response.feed_share(f, w, 2.0f);
    r.add(share);
    // The share is hashed by itself and also stored in the record, so early_energy() below works
    // on the very values this loop produced.
    records.push_back({f, 1.0 + f / 1000.0, {0.5, 0.1}, w, share});
  }
  r.add(response.early_energy(records, 0.5));
  out["body response shares"] = r.value();
}

void mics(Hashes& out) {
  oc::Params p;
  EXPECT_TRUE(p.set("mic_inside", 0.5));
  EXPECT_TRUE(p.set("mic_player", 0.4));
  EXPECT_TRUE(p.set("mic_ambient", 0.7));
  EXPECT_TRUE(p.set("mic_width", 1.4));
  constexpr std::size_t kBlock = 1024;
  auto m = oc::rooms::Mics::create(p, kRate, kBlock, 5);
  ASSERT_TRUE(m.has_value());
  oc::SplitMix64 rng(77);
  std::vector<std::vector<float>> feeds(7, std::vector<float>(kBlock));
  std::vector<float> l(kBlock), r(kBlock);
  Hash h;
  // Forty blocks are 40960 samples, about 0.85 s. Noise fills the first 30 and silence the last
  // 10, so what the microphones still give after their input stops is hashed too. The same object
  // runs through all blocks, carrying its state along.
  for (int block = 0; block < 40; ++block) {
    for (auto& f : feeds)
      for (float& x : f) x = block < 30 ? static_cast<float>(rng.uniform() * 2.0 - 1.0) * 0.3f : 0.0f;
    const oc::rooms::Feeds in{feeds[0], feeds[1], feeds[2], feeds[3], feeds[4], feeds[5], feeds[6]};
    m->process(in, l, r);
    h.add(std::span<const float>(l));
    h.add(std::span<const float>(r));
  }
  out["microphone mix"] = h.value();
}

// The map sorts by name, so the order of these calls does not show in the text. The names must be
// unique, because a second entry under the same name would replace the first.
Hashes all_hashes() {
  Hashes out;
  voices(out);
  layer_mix(out);
  piano_chorale(out);
  piano_notes(out);
  rooms(out);
  body(out);
  mics(out);
  return out;
}

std::string text_of(const Hashes& hashes) {
  std::ostringstream s;
  for (const auto& [name, h] : hashes) {
    // Sixteen hex digits and the closing zero. Padding keeps the columns even: 0x1f is written as
    // 000000000000001f.
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
    s << hex << "  " << name << '\n';
  }
  return s.str();
}

}  // namespace

// Parent and child both run this body, and the environment decides which part they play.
TEST(RenderTwins, Avx2AndScalarFormsRenderTheSameSamples) {
  // The child's part (or a hand-run comparison of two builds): the list goes
  // to the file named, nothing is compared here.
  if (const char* path = std::getenv("ORVANE_RENDER_HASHES")) {
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before the child exits.
    std::ofstream(path) << text_of(all_hashes());
    return;
  }
  // Comes after the child's branch on purpose: the child runs with AVX2 turned off, and would skip
  // here without writing its list.
  if (!oc::has_avx2()) GTEST_SKIP() << "this processor runs the scalar forms only";
  char exe[4096];
  // readlink adds no closing zero, so one byte of the buffer is held back for it.
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  ASSERT_GT(n, 0);
  exe[n] = '\0';
  const std::string file = testing::TempDir() + "render_twins_scalar." + std::to_string(getpid()) + ".txt";

  // Inherited values of the two variables are left out, as getenv could otherwise find an old
  // entry before the new one. The lengths 15 and 21 include the equals sign, so longer names with
  // the same beginning are kept.
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "ORVANE_NO_AVX2=", 15) != 0 && std::strncmp(*e, "ORVANE_RENDER_HASHES=", 21) != 0)
      env_text.emplace_back(*e);
  env_text.emplace_back("ORVANE_NO_AVX2=1");
  env_text.emplace_back("ORVANE_RENDER_HASHES=" + file);
  // Pointers are gathered only once env_text has its final size; a later emplace_back could move
  // the strings and leave them dangling.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Repeats this test's suite and name, so it must follow any renaming; otherwise the child runs
  // no test and writes no list.
  std::string filter = "--gtest_filter=RenderTwins.Avx2AndScalarFormsRenderTheSameSamples";
  char* argv[] = {exe, filter.data(), nullptr};

  pid_t child = 0;
  // posix_spawn returns the error number itself, 0 meaning success. The child renders while the
  // parent computes its own list.
  ASSERT_EQ(posix_spawn(&child, exe, nullptr, nullptr, argv, envp.data()), 0);
  const std::string ours = text_of(all_hashes());
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A failed check in the child makes it exit with a non-zero status, so its list is compared only
  // after a passing run.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::ifstream in(file);
  std::stringstream theirs;
  theirs << in.rdbuf();
  std::remove(file.c_str());
  EXPECT_EQ(ours, theirs.str());
}
