#pragma once
// One piece made ready to play: every version decoded into memory at the
// output rate, brought to the same A-weighted loudness (-26 dB, then all
// together so that the loudest peak of any version sits at -1 dBFS) unless
// matching is off, summarised as strips of level values for the screen, and
// handed to a new clip engine with the control that steers it.
#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "clips/clip_engine.hpp"
#include "compare/sets.hpp"
#include "frame/engine.hpp"

namespace orvane::compare {

inline constexpr std::size_t kOverviewColumns = 600;
using Overview = std::array<float, kOverviewColumns>;

// The level every version is brought to, and the loudest peak after gain.
inline constexpr double kMatchedDb = -26.0;
inline constexpr double kPeakAfterGain = 0.8912509381337456;  // -1 dBFS

struct Loaded {
  std::vector<Overview> overviews;  // one per version, after gain, over the loop's frames
  orvane_core::EngineBox engine;    // a ClipEngine owning the clips
  clips::ClipControl control;
  std::vector<double> gains_db;  // one per version; 0 for the "MIDI out" version and without matching
};

// Seconds each step of a load took, for the benchmark.
struct LoadTimes {
  double decode = 0, measure = 0, gain = 0, overview = 0;
};

// `rate`: the output rate in frames a second. The "MIDI out" version (the
// one whose path is the set's `midi`) is not decoded: a silent clip takes
// its place, last, with the overview of all the others together. Errors:
// the decoder's text, or "{}: an audio file is empty" with the piece's name.
std::expected<Loaded, std::string> load(const Set& set, double rate, bool match, LoadTimes* times = nullptr);

}  // namespace orvane::compare
