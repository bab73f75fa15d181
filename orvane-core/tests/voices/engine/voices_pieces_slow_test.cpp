// The voices give the same samples however their frames are split into
// calls: a song rendered in whole blocks (as the offline driver renders it)
// and in pieces of 128, 97 and 1 frames (the live player's pieces, and two
// lengths that cut the control steps and the blocks anywhere) is the same bit
// for bit, without a lookahead (live) and with the offline one. The songs: a
// soloist on words with breaths, a soloist in an invented language singing on
// through long notes under pitch bends, a section of four in chords under the
// pedal and moving controllers, and the sixteen-singer choir on the
// chorale's four parts, their notes starting and ending inside pieces; and
// the section in a room, whose convolution in pieces differs from whole
// blocks' in its rounding only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "frame/engine.hpp"
#include "frame/midi.hpp"
#include "frame/params.hpp"
#include "voices/engine/voices_engine.hpp"
#include "voices/synth/formants.hpp"
#include "voices_probe.hpp"

#include "chorale.hpp"

namespace oc = orvane_core;
using oc::EventKind;

namespace {

constexpr double kRate = 48000.0;

struct Timed {
  std::uint64_t frame;
  std::uint8_t channel;
  EventKind word;
};

struct Song {
  const char* name;
  oc::Params params;
  std::vector<Timed> events;  // in time order
  std::uint64_t frames;       // how long it is rendered
  // 0: bit for bit. A room convolves its first partition sample by sample
  // in pieces (so that each sample is out when its input is in) and through
  // the FFT in whole blocks: the sums differ in their rounding only.
  float of_peak = 0.0f;
};

oc::Params voices(std::initializer_list<std::pair<std::string_view, double>> values) {
  oc::Params p;
  for (const auto& [name, value] : values) EXPECT_TRUE(p.set(name, value)) << name;
  return p;
}

// The chorale's first `seconds` (all four parts, or the top line), each note
// still sounding then ended there.
std::vector<Timed> chorale_start(bool top_line, double seconds) {
  std::vector<Timed> out;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> sounding;
  for (const auto& e : oc::test_data::chorale(top_line)) {
    if (e.time >= seconds) break;
    out.push_back({static_cast<std::uint64_t>(std::llround(e.time * kRate)), e.channel, e.kind});
    const std::pair<std::uint8_t, std::uint8_t> key{e.channel, e.kind.note()};
    if (e.kind.is_press()) sounding.push_back(key);
    if (e.kind.is_release()) std::erase(sounding, key);
  }
  const auto end = static_cast<std::uint64_t>(seconds * kRate) + 13;
  for (const auto& [c, n] : sounding) out.push_back({end, c, EventKind::note_off(n)});
  return out;
}

// Long notes of a line on odd frames, bent up and down on the way.
std::vector<Timed> bent_line() {
  std::vector<Timed> out;
  const std::uint8_t keys[] = {50, 53, 57, 55};
  std::uint64_t t = 301;
  for (const std::uint8_t k : keys) {
    out.push_back({t, 0, EventKind::note_on(k, 96)});
    for (int i = 1; i <= 12; ++i)
      out.push_back(
          {t + static_cast<std::uint64_t>(i) * 3011, 0, EventKind::bend(static_cast<int>(2600.0 * std::sin(0.9 * i)))});
    t += 40000 + 7;
    out.push_back({t, 0, EventKind::note_off(k)});
    t += 2999;  // a short rest between
  }
  return out;
}

// Chords of three whose notes come and go apart, under the pedal and moving
// controllers.
std::vector<Timed> chords() {
  std::vector<Timed> out;
  const std::uint8_t roots[] = {48, 53, 55, 48};
  std::uint64_t t = 97 * 3 + 5;
  for (const std::uint8_t r : roots) {
    for (int i = 0; i < 3; ++i)
      out.push_back({t + static_cast<std::uint64_t>(i) * 211, 0,
                     EventKind::note_on(static_cast<std::uint8_t>(r + 4 * i - (i == 2)),
                                        static_cast<std::uint8_t>(80 + 10 * i))});
    for (int i = 0; i < 3; ++i)
      out.push_back({t + 30000 + static_cast<std::uint64_t>(i) * 1601, 0,
                     EventKind::note_off(static_cast<std::uint8_t>(r + 4 * i - (i == 2)))});
    t += 28000 + 33;
  }
  // The pedal held over the second chord's end, and the level and the
  // breath controller moving.
  out.push_back({56000 + 77, 0, EventKind::sustain(127)});
  out.push_back({92000 + 5, 0, EventKind::sustain(0)});
  for (int i = 0; i < 20; ++i) {
    const auto at = static_cast<std::uint64_t>(10007 + 4999 * i);
    out.push_back({at, 0, EventKind::controller(11, static_cast<std::uint8_t>(127 - 3 * i))});
    out.push_back({at + 1301, 0, EventKind::controller(2, static_cast<std::uint8_t>(40 + 4 * i))});
  }
  std::stable_sort(out.begin(), out.end(), [](const Timed& a, const Timed& b) { return a.frame < b.frame; });
  return out;
}

std::vector<Song> songs() {
  oc::Params lyrics = voices({{"voice_type", 5}, {"voice_lyrics", 1}, {"voice_breaths", 1}});
  lyrics.set_lyrics("Praise the morning, sing the evening, all the day is bright and long.");
  oc::Params choir = oc::test_data::chorale_voices(true, true);
  EXPECT_TRUE(choir.set("reverb_amount", 0.0));
  std::vector<Song> out;
  out.push_back({"soloist, words, breaths", lyrics, chorale_start(true, 6.0), 0});
  out.push_back({"soloist, language, patter, bends",
                 voices({{"voice_type", 2}, {"voice_language", 1}, {"voice_patter", 1}, {"voice_consonants", 0.6}}),
                 bent_line(), 0});
  out.push_back(
      {"section of four, chords", voices({{"voice_type", 3}, {"voice_singers", 4}, {"voice_mono", 0}}), chords(), 0});
  out.push_back({"choir of sixteen, words", choir, chorale_start(false, 3.0), 0});
  out.push_back({"section of four in a room",
                 voices({{"voice_type", 3}, {"voice_singers", 4}, {"voice_mono", 0}, {"reverb_amount", 0.3}}), chords(),
                 0, 1e-6f});
  for (Song& s : out) s.frames = s.events.back().frame + static_cast<std::uint64_t>(0.8 * kRate);
  return out;
}

// The song rendered in calls of `piece` frames (1024: whole blocks through
// `process`), each event handed to the call that holds its frame.
std::vector<float> render(const Song& song, std::size_t lookahead, std::size_t piece) {
  oc::voices::VoicesEngine e(song.params, kRate, oc::QualityLevel::Regular, 7);
  e.lookahead(lookahead);
  std::vector<float> out;
  out.reserve(2 * song.frames + 2048);
  std::vector<float> l(1024), r(1024);
  std::size_t next = 0;
  for (std::uint64_t at = 0; at < song.frames; at += piece) {
    while (next < song.events.size() && song.events[next].frame < at + piece) {
      const Timed& ev = song.events[next++];
      e.event_on(static_cast<std::size_t>(ev.frame - at), ev.channel, ev.word);
    }
    if (piece == oc::kBlock)
      e.process(l, r);
    else
      e.process_piece(std::span(l).first(piece), std::span(r).first(piece));
    for (std::size_t i = 0; i < piece; ++i) {
      out.push_back(l[i]);
      out.push_back(r[i]);
    }
  }
  out.resize(2 * song.frames);
  return out;
}

}  // namespace

TEST(VoicesPieces, PiecesGiveTheWholeBlocksSamples) {
  for (const Song& song : songs()) {
    for (const std::size_t lookahead : {std::size_t{0}, std::size_t{4800}}) {
      const std::vector<float> whole = render(song, lookahead, oc::kBlock);
      float peak = 0.0f;
      for (const float x : whole) peak = std::max(peak, std::abs(x));
      ASSERT_GT(peak, 0.01f) << song.name;
      for (const std::size_t piece : {std::size_t{128}, std::size_t{97}, std::size_t{1}}) {
        const std::vector<float> cut = render(song, lookahead, piece);
        std::size_t first = whole.size(), differ = 0;
        float most = 0.0f;
        for (std::size_t i = 0; i < whole.size(); ++i) {
          if (whole[i] == cut[i]) continue;
          first = std::min(first, i);
          ++differ;
          most = std::max(most, std::abs(whole[i] - cut[i]));
        }
        if (song.of_peak > 0.0f) {
          EXPECT_LE(most, song.of_peak * peak) << song.name << ", lookahead " << lookahead << ", pieces of " << piece;
          std::printf("%s, lookahead %zu, pieces of %zu: most %.2g of the peak\n", song.name, lookahead, piece,
                      static_cast<double>(most / peak));
          continue;
        }
        EXPECT_EQ(differ, 0u) << song.name << ", lookahead " << lookahead << ", pieces of " << piece
                              << ": first at frame " << first / 2 << ", most " << most / peak << " of the peak";
      }
    }
  }
}

// One render call over a stretch gives the samples of calls that split it at
// its control steps, for a soloist and a section of four whose members'
// drift and cycles draw at random (the steps of a call run before its
// samples: were the two to share one stream, a call's length would change
// the draws).
TEST(VoicesPieces, AStretchSplitAtItsStepsRendersAlike) {
  for (const double singers : {1.0, 4.0}) {
    for (const std::size_t cut : {oc::voices::kStep, std::size_t{80}, std::size_t{512}}) {
      const oc::Params p = voices({{"voice_type", 2}, {"voice_singers", singers}, {"voice_breath", 0.6}});
      oc::voices::VoicesEngine a(p, kRate, oc::QualityLevel::Regular, 7), b(p, kRate, oc::QualityLevel::Regular, 7);
      const oc::voices::EngineProbe pa(a), pb(b);
      pa.note_on(0, 57, 100);
      pb.note_on(0, 57, 100);
      for (std::size_t block = 0; block < 6; ++block) {
        std::fill(pa.mix_left().begin(), pa.mix_left().end(), 0.0f);
        std::fill(pb.mix_left().begin(), pb.mix_left().end(), 0.0f);
        pa.render(0, 1024);
        for (std::size_t s = 0; s < 1024; s += cut) pb.render(s, std::min<std::size_t>(s + cut, 1024));
        for (std::size_t i = 0; i < 1024; ++i)
          ASSERT_EQ(pa.mix_left()[i], pb.mix_left()[i])
              << singers << " singers, calls of " << cut << ", frame " << block * 1024 + i;
      }
    }
  }
}
