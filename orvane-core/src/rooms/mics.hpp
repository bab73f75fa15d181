#pragma once
// The piano's microphone mix: what four microphones around the instrument
// would pick up, mixed down to one stereo pair. Inside (over the strings near
// the hammers), player (at the pianist's head), side (facing the open lid, the
// reference perspective) and ambient (several metres away, with fourteen early
// reflections). Each position weighs the engine's feeds its own way, colours
// them with fixed shelves and peaks and has its own width; the sum gets the
// overall width and an optional presence peak around 2.5 kHz.
//
// Owned by its engine on one thread; processing allocates nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "frame/params.hpp"

namespace orvane_core::rooms {

// One biquad for one channel, f32, transposed direct form II:
// y = b0 x + s1; s1 <- b1 x - a1 y + s2; s2 <- b2 x - a2 y.
struct MicFilter {
  float a1 = 0.0f, a2 = 0.0f, s1 = 0.0f, s2 = 0.0f, b0 = 1.0f, b1 = 0.0f, b2 = 0.0f;

  bool state_silent() const noexcept { return s1 == 0.0f && s2 == 0.0f; }
};

// A filter and the samples it runs over in place.
struct MicJob {
  MicFilter* filter;
  std::span<float> samples;
};

// Runs 1 to 8 independent filters side by side, each lane its own filter and
// buffer, over the shortest buffer, and writes each state back. The scalar
// form runs them one after another; both give the same samples bit for bit.
void run_lanes_avx2(std::span<const MicJob> jobs) noexcept;
void run_lanes_scalar(std::span<const MicJob> jobs) noexcept;

// The echoes of one reflection over a run: out_l += gl v and out_r += gr v,
// each sample one multiply and one add in both forms, so they give the same
// bits.
void echo_scalar(float* __restrict out_l, float* __restrict out_r, float gl, float gr, const float* v,
                 std::size_t n) noexcept;
void echo_avx2(float* __restrict out_l, float* __restrict out_r, float gl, float gr, const float* v,
               std::size_t n) noexcept;

// The microphone mix's kernels, one table per form; a mix takes the table
// this process runs when it is built.
struct MicsKernels {
  void (*run_lanes)(std::span<const MicJob> jobs) noexcept;
  void (*echo)(float* __restrict out_l, float* __restrict out_r, float gl, float gr, const float* v,
               std::size_t n) noexcept;
};
inline constexpr MicsKernels kMicsScalar{run_lanes_scalar, echo_scalar};
inline constexpr MicsKernels kMicsAvx2{run_lanes_avx2, echo_avx2};
// The table this process runs.
const MicsKernels& mics_kernels() noexcept;

// What the piano engine hands in for one block, each at least n samples.
struct Feeds {
  std::span<const float> base_l, base_r;  // every position takes these at weight 1
  std::span<const float> body_l, body_r;  // the body convolvers' outputs
  std::span<const float> mono;            // one feed for both sides
  std::span<const float> extra_l, extra_r;
};

// One early reflection of the ambient position.
struct Reflection {
  std::uint64_t delay;  // samples
  float gain_l, gain_r;
};

// The fourteen reflections for a seed and rate: one in each fourteenth of 7 to
// 45 ms, falling with a 30 ms time constant, random in level and sign.
std::array<Reflection, 14> ambient_reflections(std::uint64_t seed, double rate);

class Mics {
 public:
  // None when the side position alone is asked for, with width 1 and no
  // presence: the sound then passes unchanged.
  static std::optional<Mics> create(const Params& params, double rate, std::size_t block, std::uint64_t seed);

  // Writes the mix of the first n = out_left.size() samples (n <= block).
  void process(const Feeds& feeds, std::span<float> out_left, std::span<float> out_right) noexcept;

  // No reflection delay line holds a sample above 1e-9 in magnitude.
  bool quiet() const noexcept;

 private:
  struct Section {
    MicFilter l, r;
  };
  struct Echoes {
    std::array<Reflection, 14> taps;
    std::vector<float> ring;  // a power of two, longer than the longest delay and a block
    std::uint64_t ring_pos = 0;
    std::uint64_t zero_run = 0;
  };
  struct Mic {
    std::vector<Section> filters;
    std::optional<Echoes> reflections;
    float level = 0.0f;
    float body_weight = 1.0f, mono_weight = 1.0f, extra_weight = 1.0f;
    float width = 1.0f;
  };

  std::vector<Mic> mics_;
  std::vector<float> mono_buf_;
  std::array<std::vector<float>, 2> echo_bufs_;  // the reflections of one block
  std::vector<std::array<std::vector<float>, 2>> mic_bufs_;
  std::optional<Section> presence_;
  float norm_ = 0.0f;
  float width_ = 1.0f;
  std::size_t block_ = 0;
  std::vector<MicJob> jobs_;                   // scratch, sized once
  const MicsKernels* kernels_ = &kMicsScalar;  // the form this process runs, taken when built
};

}  // namespace orvane_core::rooms
