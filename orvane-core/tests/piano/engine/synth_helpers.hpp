#pragma once
// What the piano engine's tests share: engines of a quality with a few
// parameters set, and renders of timed events in whole blocks or in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/panic.hpp"
#include "frame/engine.hpp"
#include "frame/params.hpp"
#include "piano/engine/synth_engine.hpp"

namespace synth_test {

namespace oc = orvane_core;
namespace pe = orvane_core::piano::engine;

inline constexpr double kRate = 48000.0;

using Sets = std::initializer_list<std::pair<std::string_view, double>>;

inline oc::Params params_with(Sets sets) {
  oc::Params p;
  for (const auto& [name, value] : sets) {
    const auto done = p.set(name, value);
    if (!done) oc::panic("params_with: " + done.error());
  }
  return p;
}

inline std::unique_ptr<pe::SynthEngine> engine(oc::QualityLevel quality, Sets sets = {}, std::uint64_t seed = 7) {
  return std::make_unique<pe::SynthEngine>(params_with(sets), kRate, quality, seed);
}

// An event at an absolute frame.
struct At {
  std::uint64_t frame;
  oc::EventKind word;
};

struct Take {
  std::vector<float> left, right;
  float peak() const {
    float m = 0.0F;
    for (float x : left) m = std::max(m, std::abs(x));
    for (float x : right) m = std::max(m, std::abs(x));
    return m;
  }
};

// Renders `frames` frames (rounded up to whole calls) in calls of `piece`
// frames: whole blocks through process when piece is a block, else
// process_piece. Each event is queued in the call its frame falls in.
inline Take render(oc::Engine& e, std::vector<At> events, std::size_t frames, std::size_t piece = oc::kBlock) {
  std::stable_sort(events.begin(), events.end(), [](const At& a, const At& b) { return a.frame < b.frame; });
  Take out;
  std::vector<float> l(oc::kBlock), r(oc::kBlock);
  std::size_t next = 0;
  for (std::uint64_t at = 0; at < frames; at += piece) {
    while (next < events.size() && events[next].frame < at + piece) {
      e.event(events[next].frame - at, events[next].word);
      ++next;
    }
    if (piece == oc::kBlock)
      e.process(l, r);
    else
      e.process_piece(std::span(l).first(piece), std::span(r).first(piece));
    out.left.insert(out.left.end(), l.begin(), l.begin() + static_cast<std::ptrdiff_t>(piece));
    out.right.insert(out.right.end(), r.begin(), r.begin() + static_cast<std::ptrdiff_t>(piece));
  }
  return out;
}

inline std::uint64_t seconds(double s) { return static_cast<std::uint64_t>(s * kRate); }

}  // namespace synth_test
