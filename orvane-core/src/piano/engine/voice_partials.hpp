#pragma once
// A voice's partials over one segment. Independent partials (mode 2) each
// take their damper-chosen step; strand-coupled partials (any other mode)
// are grouped into up to 20 strands that move together: every 512 samples of
// the voice's clock each strand gets a gain it glides to and a pitch offset,
// from the key's strand interaction and, in mode 1, from two seeded random
// walks and a faster flutter, and every partial of a strand takes its step
// times the strand's per-sample multiplier. Partials bound to no strand
// render as independent ones.
//
// Runs on the engine's thread inside the segment renderer; never allocates.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "piano/engine/lanes.hpp"
#include "piano/engine/osc.hpp"
#include "piano/model/strands.hpp"

namespace orvane_core::piano::engine {

inline constexpr std::size_t kStrands = strands::kStrands;
// Strand sub-blocks end where the voice's clock reaches a multiple of this.
inline constexpr std::uint64_t kStrandBlock = 512;

// The segment renderer's buffers of one voice: the mix and hard-panned
// buffers (MixBuffers) and the mono send of the partials' `less` levels.
// A mono voice needs mix_left alone; fix_mix is needed when a partial has a
// `less` level.
struct VoiceBuffers {
  MixBuffers mix;
  std::span<float> fix_mix;
};

// The strand state of one voice; made with the voice, changed here.
struct StrandState {
  static constexpr std::array<double, kStrands> ones() noexcept {
    std::array<double, kStrands> a{};
    a.fill(1.0);
    return a;
  }

  std::array<double, kStrands> strand_freq{};           // Hz, scales the pitch offset
  std::array<double, kStrands> strand_level = ones();   // the gain a strand has reached
  std::array<double, kStrands> strand_target = ones();  // the gain the current sub-block ramps to
  std::array<C64, kStrands> strand_step{};              // per-sample multiplier of the current sub-block
  bool strand_ready = false;                            // the two above hold a computed sub-block
  std::optional<strands::Interaction> interaction;      // the key's strand couplings
  double energy0 = 0.0;                                 // reference energy; 0 until first measured
  std::uint64_t rng = 0;                                // SplitMix64 state of the drift draws
  // Per strand: amplitude walk second stage, pitch walk second stage, fast
  // amplitude, fast pitch, amplitude walk first stage, pitch walk first stage.
  std::array<std::array<double, 6>, kStrands> walks{};
  std::array<std::pair<double, double>, kStrands> drift_scale{};  // (amplitude weight, pitch weight)
  double walk_smooth = 0.0, flutter_smooth = 0.0;                 // one-pole coefficients, per sub-block
  double walk_depth = 0.0, flutter_depth = 0.0;
  double flutter_gain = 0.0, flutter_cents = 0.0;
};

// Mode 2: every partial with its step at damper depth d, its `less` send
// (from the phasor before the segment) into fix_mix, then its samples; two
// partials of one pan class go through the group loop together (same sums). Adds n
// frames from the start of the buffers and moves each phasor on by n.
void render_independent(std::span<Osc> partials, bool stereo, double depth, const VoiceBuffers& out, std::size_t n,
                        const LaneKernels& k = lane_kernels()) noexcept;

// The strand-coupled partials of a voice in `mode` (1 with drift, any other
// but 2 without) over n frames from the voice's `clock`: the bound partials
// in sub-blocks ending at multiples of 512 of the clock, each with its step
// at depth d times its strand's multiplier, then the unbound ones over the
// whole segment as in mode 2. A strand index above 19 other than 255 stops
// the program.
void render_strands(StrandState& s, int mode, std::span<Osc> partials, bool stereo, double depth, std::uint64_t clock,
                    double rate, const VoiceBuffers& out, std::size_t n,
                    const LaneKernels& k = lane_kernels()) noexcept;

}  // namespace orvane_core::piano::engine
