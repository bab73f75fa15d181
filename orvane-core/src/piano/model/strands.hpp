#pragma once
// Tone-seed strands: the first 20 partials of every note are 20 strands, each
// placed at a point in the unit disc. A seed decides how the strands cluster
// in groups, where each sits, how the picture sways from octave to octave and
// key to key, and what each strand contributes; strands close together are
// coupled, so their partials trade energy and sway against each other while a
// note sounds. Everything is drawn once per model and read-only afterwards;
// all operations are pure and may run on any thread.
#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "frame/keys.hpp"

namespace orvane_core::piano::strands {

inline constexpr std::size_t kStrands = 20;
inline constexpr std::size_t kFrames = 9;  // octave frames 0 to 8

struct Point {
  double x = 0.0;
  double y = 0.0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Group {
  double a = 0.0;  // [0.2, 2.0] as drawn
  double b = 0.0;  // [-3, 3]
  double c = 0.0;  // [-1, 1]
  friend bool operator==(const Group&, const Group&) = default;
};

using Frame = std::array<Point, kStrands>;

// The disc picture drawn from one seed.
struct Layout {
  std::array<std::optional<unsigned>, kStrands> groups_of{};  // empty: a free strand
  std::vector<Frame> frames;                                  // kFrames octave frames
  std::vector<Group> groups;                                  // 1 to 4

  // `attractor` pulls every strand towards the first group (0: not at all,
  // 3 or more: the strongest pull).
  static Layout make(std::uint64_t seed, double attractor);
  friend bool operator==(const Layout&, const Layout&) = default;
};

// One coupling between strands a < b.
struct Link {
  unsigned a = 0;
  unsigned b = 0;
  double exchange = 0.0;        // depth of the energy exchange, at most 0.85
  double exchange_rate = 0.0;   // Hz
  double exchange_phase = 0.0;  // radians
  double shift = 0.0;           // cents
  double gain_depth = 0.0;      // at most 0.5
  double shift_rate = 0.0;      // Hz
  double shift_phase = 0.0;     // radians
  friend bool operator==(const Link&, const Link&) = default;
};

struct Strands {
  std::array<std::optional<unsigned>, kStrands> groups_of{};
  std::vector<Frame> frames;                             // kFrames
  std::vector<std::array<Point, kStrands>> key_offsets;  // kKeys
  std::vector<std::pair<double, double>> key_motion;     // kKeys x (phase, rate factor)
  std::vector<Group> groups;
  std::vector<std::array<double, kStrands>> key_jitter;  // kKeys
  double coupling = 0.0;                                 // 0 to 16; 0: no links and no texture
  double variation = 0.0;                                // 0 to 8: weight of the per-key offsets and motion
  std::array<double, kStrands> bias{};                   // [-1, 1]
  std::array<double, kStrands> scale{};                  // [0.05, 0.6]
  double depth = 0.0;                                    // 0 to 16
  std::array<double, kStrands> texture{};

  // `blend` > 0 with a second seed different from the primary perturbs the
  // primary's picture towards the second's; a key seed of 0 leaves the strands
  // uncoupled.
  static Strands build(std::uint64_t primary, std::uint64_t second, double blend, std::uint64_t key_seed, double spread,
                       double key_variation, double attractor, double depth, double texture);

  // Strand i's position for key k (keys above 87 use key 87's offsets).
  Point point(unsigned k, unsigned i) const;
  // The couplings of key k whose fundamental is f Hz; r in [0, 1) is the
  // caller's draw. At most two links per strand, 40 in all.
  std::vector<Link> links(unsigned k, double f, double r) const;

  friend bool operator==(const Strands&, const Strands&) = default;
};

// The couplings of one sounding note, and each strand's settle envelope
// 1 + settle * e^(-t / settle_time).
struct Interaction {
  std::vector<Link> links;
  std::array<std::pair<double, double>, kStrands> settle{};  // (amount, time in s)

  struct Sway {
    std::array<double, kStrands> gains{};
    std::array<double, kStrands> shifts{};  // cents
  };
  // t: seconds since the note began; energies: the strands' current energies.
  // Does not allocate.
  Sway at(double t, const std::array<double, kStrands>& energies) const;
};

}  // namespace orvane_core::piano::strands
