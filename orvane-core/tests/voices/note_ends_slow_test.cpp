// Every note off ends its note, and the engine is never idle while a key is
// held: tables of event sequences (re-strikes followed by one note off,
// re-strike storms, octave doublings, the sustain pedal, a held note across
// several breaths) driven block by block through the engine, with and
// without its lookahead, and songs through the offline render driver.
//
// What a sequence must show, judged from its events alone: after every
// block that ends before a held key's note off, `idle` is false; once every
// key is up, each note falls 60 dB within its release (the output after the
// release is at most a thousandth of the loudest held block) and the engine
// is idle once its singers have fallen away (80 dB, 4/3 of the release).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "base/rng.hpp"
#include "frame/engine.hpp"
#include "frame/midi.hpp"
#include "frame/params.hpp"
#include "mix/offline.hpp"
#include "voices/engine/voices_engine.hpp"
#include "voices/plan/voice_tables.hpp"

namespace oc = orvane_core;
namespace vx = oc::voices;
using oc::EventKind;
using oc::midi::Event;

namespace {

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = 1024;
constexpr double kRelease = 0.6;  // the parameter's default

Event on(double t, std::uint8_t note) { return Event{t, 0, EventKind::note_on(note, 100)}; }
Event off(double t, std::uint8_t note) { return Event{t, 0, EventKind::note_off(note)}; }
Event pedal(double t, bool down) { return Event{t, 0, EventKind::sustain(down ? 127 : 0)}; }

std::vector<Event> sorted(std::vector<Event> events) {
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
  return events;
}

std::uint64_t frame_of(double t) { return static_cast<std::uint64_t>(std::llround(t * kRate)); }

// When something is held, by the events alone: a key is down from its note
// on to its next note off, and a released key stays held while the pedal is
// down. Spans of [from, to) frames; `to` is the frame of the event that lets
// the last key go.
struct Span {
  std::uint64_t from, to;
};

std::vector<Span> held_spans(const std::vector<Event>& events, std::uint64_t end) {
  std::vector<Span> out;
  std::array<bool, 128> down{}, kept{};
  bool pedal_down = false;
  bool holding = false;
  std::uint64_t start = 0;
  for (const Event& e : events) {
    const std::uint8_t n = e.kind.note() & 0x7f;
    if (e.kind.is_press()) {
      down[n] = true;
      kept[n] = false;
    } else if (e.kind.is_release()) {
      down[n] = false;
      kept[n] = pedal_down;
    } else if (e.kind.is(oc::Kind::Sustain)) {
      pedal_down = e.kind.pedal_down();
      if (!pedal_down) kept.fill(false);
    }
    const bool any = std::any_of(down.begin(), down.end(), [](bool b) { return b; }) ||
                     std::any_of(kept.begin(), kept.end(), [](bool b) { return b; });
    const std::uint64_t f = frame_of(e.time);
    if (any && !holding) start = f;
    if (!any && holding) out.push_back({start, f});
    holding = any;
  }
  if (holding) out.push_back({start, end});
  return out;
}

struct BlockSeen {
  bool idle;
  std::size_t voices;
  float peak;
};

// Drives the engine block by block for `seconds`, the events handed over in
// the block where they fall (as the offline driver does).
std::vector<BlockSeen> drive(vx::VoicesEngine& e, const std::vector<Event>& events, double seconds) {
  std::vector<BlockSeen> out;
  std::vector<float> l(kBlock), r(kBlock);
  std::size_t next = 0;
  const auto blocks = static_cast<std::size_t>(std::ceil(seconds * kRate / kBlock));
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint64_t b0 = b * kBlock;
    while (next < events.size() && frame_of(events[next].time) < b0 + kBlock) {
      e.event_on(static_cast<std::size_t>(frame_of(events[next].time) - b0), events[next].channel, events[next].kind);
      ++next;
    }
    e.process(l, r);
    float peak = 0.0f;
    for (std::size_t i = 0; i < kBlock; ++i) peak = std::max({peak, std::fabs(l[i]), std::fabs(r[i])});
    out.push_back({e.idle(), e.active_voices(), peak});
  }
  return out;
}

struct Voice {
  const char* name;
  double voice_type;
  double mono;
  double lyrics;
};

constexpr Voice kVoices[] = {
    {"bass", 0, 1, 0},
    {"tenor", 2, 1, 0},
    {"soprano", 5, 1, 0},
    {"mixed choir", 6, 1, 0},
    {"tenor chords", 2, 0, 0},
    {"tenor lyrics", 2, 1, 1},
    {"tenor lyrics chords", 2, 0, 1},
};

oc::Params voice_params(const Voice& v, double breaths) {
  oc::Params p;
  EXPECT_TRUE(p.set("voice_type", v.voice_type));
  EXPECT_TRUE(p.set("voice_mono", v.mono));
  EXPECT_TRUE(p.set("voice_lyrics", v.lyrics));
  EXPECT_TRUE(p.set("voice_breaths", breaths));
  return p;
}

struct Sequence {
  std::string name;
  std::vector<Event> events;
  double seconds;        // how long to drive
  double breaths = 0.5;  // the parameter: 0.5 breathes after some 5 s, 1 after some 2.5 s
};

// A voice's own notes: one in its range, and the top of its range with the
// note an octave above it, which folds onto it.
struct Notes {
  std::uint8_t mid, top, above;
};

Notes notes_of(const Voice& v) {
  const auto& row = vx::voice_type_row(static_cast<std::size_t>(v.voice_type));
  return {static_cast<std::uint8_t>((row.low_note + row.high_note) / 2), row.high_note,
          static_cast<std::uint8_t>(row.high_note + 12)};
}

// A storm of re-strikes of one key: bursts of note ons with no note off
// between them, each burst ended by one note off.
std::vector<Event> storm(std::uint64_t seed, std::uint8_t note) {
  oc::SplitMix64 rng(seed);
  std::vector<Event> out;
  double t = 0.0;
  for (int burst = 0; burst < 6; ++burst) {
    const int strikes = 2 + static_cast<int>(rng.uniform() * 5.0);
    for (int i = 0; i < strikes; ++i) {
      out.push_back(on(t, note));
      t += 0.005 + rng.uniform() * 0.3;
    }
    out.push_back(off(t, note));
    t += 0.05 + rng.uniform() * (burst % 2 == 0 ? 0.3 : 2.0);
  }
  return out;
}

std::vector<Sequence> sequences(const Voice& v) {
  const Notes n = notes_of(v);
  std::vector<Sequence> out;
  for (double gap : {0.0, 0.02, 0.1, 0.24, 0.3, 0.9})
    out.push_back({"re-strike, one note off " + std::to_string(gap) + " s after",
                   {on(0.0, n.mid), on(0.5, n.mid), off(0.5 + gap, n.mid)},
                   3.5});
  out.push_back({"re-strike at once, one note off",
                 {on(0.0, n.mid), on(0.0, n.mid), off(0.2, n.mid), on(1.5, n.mid), off(2.0, n.mid)},
                 4.0});
  out.push_back(
      {"two re-strikes, two note offs", {on(0.0, n.mid), on(0.3, n.mid), off(0.35, n.mid), off(1.2, n.mid)}, 3.5});
  for (std::uint64_t seed : {1, 2, 3}) {
    std::vector<Event> s = storm(seed * 7919, n.mid);
    const double end = s.back().time + 3.0;
    out.push_back({"re-strike storm " + std::to_string(seed), std::move(s), end});
  }
  // The octave above folds onto the top note: the doubling's note off just
  // after it leaves the other key's note sounding; its own ends it.
  out.push_back({"octave doubling", {on(0.0, n.top), on(0.5, n.above), off(0.6, n.top), off(1.5, n.above)}, 4.0});
  out.push_back({"re-strike under the pedal",
                 {on(0.0, n.mid), pedal(0.2, true), off(0.5, n.mid), on(1.0, n.mid), on(1.1, n.mid), off(1.2, n.mid),
                  pedal(2.0, false)},
                 4.5});
  out.push_back({"a held note across several breaths", {on(0.0, n.mid), off(12.0, n.mid)}, 14.0, 1.0});
  // A note off at every point around the first breath and its end, when the
  // held key is sung again.
  for (double t = 2.0; t < 3.6; t += 0.08)
    out.push_back({"held note, off at " + std::to_string(t) + " s", {on(0.0, n.mid), off(t, n.mid)}, t + 2.5, 1.0});
  for (auto& s : out) s.events = sorted(std::move(s.events));
  return out;
}

// What went wrong in a driven sequence, first fault only ("" when nothing).
std::string first_fault(const std::vector<BlockSeen>& seen, const std::vector<Event>& events, std::uint64_t lookahead) {
  const std::uint64_t end = seen.size() * kBlock;
  const std::vector<Span> spans = held_spans(events, end);
  float loudest = 0.0f;
  for (std::size_t b = 0; b < seen.size(); ++b) {
    const std::uint64_t b1 = (b + 1) * kBlock;
    for (const Span& s : spans)
      if (b1 > s.from && b1 <= s.to) {
        if (seen[b].idle) return "idle while held, after block " + std::to_string(b);
        loudest = std::max(loudest, seen[b].peak);
      }
  }
  if (!(loudest > 0.0f)) return "silent while held";
  // Once every key is up: 60 dB down after the release, gone after 4/3 of it
  // (the singers leave at 80 dB down), until the next note.
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const std::uint64_t up = spans[i].to + lookahead;
    const std::uint64_t next = i + 1 < spans.size() ? spans[i + 1].from : end;
    const auto quiet_from = up + frame_of(kRelease) + 2 * kBlock;
    const auto gone_from = up + frame_of(kRelease * 4.0 / 3.0) + 2 * kBlock;
    for (std::size_t b = 0; b < seen.size(); ++b) {
      const std::uint64_t b0 = b * kBlock, b1 = b0 + kBlock;
      if (b1 > next) break;
      if (b0 >= quiet_from && seen[b].peak > 1e-3f * loudest)
        return "still sounding in block " + std::to_string(b) + " (" + std::to_string(seen[b].peak / loudest) +
               " of the loudest)";
      if (b0 >= gone_from && (seen[b].voices != 0 || !seen[b].idle))
        return "not idle in block " + std::to_string(b) + ", " + std::to_string(seen[b].voices) + " singers";
    }
  }
  return "";
}

}  // namespace

TEST(NoteEnds, EveryNoteOffEndsItsNoteAndHeldKeysKeepTheEngineBusy) {
  for (const Voice& v : kVoices)
    for (const Sequence& seq : sequences(v))
      for (const std::size_t offer : {std::size_t{0}, std::size_t{4800}}) {
        vx::VoicesEngine e(voice_params(v, seq.breaths), kRate, oc::QualityLevel::Regular, 7);
        const std::uint64_t lookahead = e.lookahead(offer);
        EXPECT_EQ(first_fault(drive(e, seq.events, seq.seconds), seq.events, lookahead), "")
            << v.name << ", " << seq.name << (offer ? ", lookahead" : ", no lookahead");
      }
}

// Songs through the offline driver, which stops once the engine is idle after
// the last event: a song whose last note is still held (no note off, or the
// pedal down) is rendered to the length limit, breaths and all, and loud at
// its end; one whose every key comes up ends silent within its last release,
// before the limit.
TEST(NoteEnds, TheOfflineDriverRendersEverySongToItsLastNotesEnd) {
  constexpr double kTail = 9.0;
  for (const Voice& v : kVoices) {
    const Notes n = notes_of(v);
    struct Song {
      std::string name;
      std::vector<Event> events;
      bool held_at_end;
    };
    std::vector<Song> songs = {
        {"ends on a held note", {on(0.0, n.mid), off(1.0, n.mid), on(1.2, n.top)}, true},
        {"ends on a note the pedal holds", {on(0.0, n.mid), pedal(0.4, true), off(1.0, n.mid)}, true},
        {"ends on a re-struck note with one note off", {on(0.0, n.mid), on(0.5, n.mid), off(0.6, n.mid)}, false},
        {"ends on a note held across breaths",
         {on(0.0, n.top), on(0.5, n.mid), off(0.5, n.top), off(12.0, n.mid)},
         false},
        {"ends on a re-strike storm", storm(17, n.mid), false},
    };
    for (const Song& song : songs) {
      SCOPED_TRACE(std::string(v.name) + ", " + song.name);
      vx::VoicesEngine e(voice_params(v, 1.0), kRate, oc::QualityLevel::Regular, 7);
      const auto out =
          oc::mix::render_offline_watched(e, song.events, kRate, kTail, nullptr, [](double) { return true; });
      const double last = song.events.back().time;
      const auto limit = static_cast<std::size_t>(std::ceil((last + kTail) * kRate)) + 1;
      ASSERT_EQ(out.left.size(), out.right.size());
      const auto peak = [&](double from, double to) {
        double p = 0.0;
        for (auto i = frame_of(from); i < std::min<std::uint64_t>(frame_of(to), out.left.size()); ++i)
          p = std::max({p, std::fabs(out.left[i]), std::fabs(out.right[i])});
        return p;
      };
      const double loudest = peak(0.0, last);
      ASSERT_GT(loudest, 0.0);
      if (song.held_at_end) {
        EXPECT_EQ(out.left.size(), limit);
        EXPECT_GT(peak(last + kTail - 0.1, last + kTail), 0.05 * loudest);
      } else {
        EXPECT_GT(out.left.size(), frame_of(last));
        EXPECT_LE(out.left.size(), frame_of(last + kRelease * 4.0 / 3.0) + 3 * kBlock);
        EXPECT_LE(peak(last + kRelease + 0.05, last + kTail), 1e-3 * loudest);
        EXPECT_GT(peak(last - 0.1, last), 0.05 * loudest) << "the last note sounds until its note off";
      }
    }
  }
}
