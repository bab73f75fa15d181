#pragma once
// The per-sample loops of a voice over its block buffers: the landing and
// fade gains, the fold of the hard-panned buffers and the sums into the
// engine's buses. Each is elementwise, every sample's arithmetic as written
// (the build never contracts to FMA), so the AVX2 forms, eight samples a
// step, give their scalar twins' bits. Buffers never overlap.
#include <cstddef>

namespace orvane_core::piano::engine {

struct BusKernels {
  void (*times_row)(float* x, const float* g, std::size_t n) noexcept;                   // x *= g[i]
  void (*times)(float* x, float g, std::size_t n) noexcept;                              // x *= g
  void (*add_scaled)(float* out, const float* x, float g, std::size_t n) noexcept;       // out += x g
  void (*add)(float* out, const float* x, std::size_t n) noexcept;                       // out += x
  void (*add_mean)(float* out, const float* a, const float* b, std::size_t n) noexcept;  // out += (a + b) 0.5
  void (*add_root2)(float* out, const float* x, std::size_t n) noexcept;                 // out += 1.4142135 x
};

extern const BusKernels kBusScalar;
extern const BusKernels kBusAvx2;  // only where has_avx2() holds

// The table this process runs, chosen once.
const BusKernels& bus_kernels() noexcept;

}  // namespace orvane_core::piano::engine
