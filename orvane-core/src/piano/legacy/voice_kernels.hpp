#pragma once
// The inner loop of the older renderer's note voices: every partial as a
// rotating pair (re, im) that adds im to each sample it sounds on and then
// turns by one sample's angle and shrinks by the segment's step. The pair
// carries from one damper segment into the next, so only the decay changes
// where a damper falls or lifts.
//
// Two forms with one signature: the scalar reference runs the partials one
// after another; the AVX2 form turns several partials side by side in the
// lanes of a register and adds them into each sample in the same partial
// order, with the same operations, so its output is the scalar one to the bit.
#include <cstdint>
#include <span>

namespace orvane_core::piano::render {

// One partial made ready for the loop.
struct Rotor {
  double cos_w = 1.0, sin_w = 0.0;  // one sample's turn
  double re = 0.0, im = 0.0;        // the pair at the strike
  double free_step = 1.0;           // amplitude factor per sample, damper off
  double damped_step = 1.0;         // ... damper on
  std::uint64_t end = 0;            // sounds only on samples below this
};

// A damper segment in samples: [from, to), the damper on or off.
struct SampleSpan {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
  bool damped = false;
};

struct VoiceKernels {
  // Adds every rotor into out, partial after partial in rotor order, over
  // the spans in order; no sample at or past out.size() is touched.
  void (*partials)(std::span<double> out, std::span<const Rotor> rotors, std::span<const SampleSpan> spans);
};

void partials_scalar(std::span<double> out, std::span<const Rotor> rotors, std::span<const SampleSpan> spans);
void partials_avx2(std::span<double> out, std::span<const Rotor> rotors, std::span<const SampleSpan> spans);

inline constexpr VoiceKernels kVoiceScalar{partials_scalar};
inline constexpr VoiceKernels kVoiceAvx2{partials_avx2};

// The table this process runs.
const VoiceKernels& voice_kernels() noexcept;

}  // namespace orvane_core::piano::render
