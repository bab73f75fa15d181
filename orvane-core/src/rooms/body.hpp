#pragma once
// Body responses: the piano's soundboard and case as sums of decaying
// sinusoids. A repeatable random set of body modes, the rendering of any list
// of modes (spread over the worker pool in chunks), the two sides' body
// responses, and a file cache for rendered mode lists.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/partial.hpp"

namespace orvane_core::rooms::body {

// 64-bit FNV-1a of a byte string.
std::uint64_t fnv1a64(std::string_view bytes) noexcept;

// `count` modes evenly spread in log frequency from max(45 + 60 (1 - depth), 28)
// Hz to 6 kHz; the lowest ring for `ring_s`, those near 6 kHz a tenth of it
// (each +-30 %); levels fall gently with frequency and rise below 100 Hz by
// `low_exponent`. Damping 0.
std::vector<Partial> body_modes(std::size_t count, double depth, double ring_s, double low_exponent,
                                std::uint64_t seed);

// The sum of the modes' sinusoids over `length` samples at `rate`: mode by mode
// amp e^(-decay k / rate) sin(2 pi freq k / rate + phase), each ended once it
// has fallen 100 dB (tested every 512 samples). Chunks of 32 modes run in
// parallel on the worker pool and are summed in chunk order, so the result
// does not depend on the scheduling.
std::vector<double> modal_ir(std::span<const Partial> modes, std::size_t length, double rate);

// The kernel of modal_ir: the modes of one chunk added into its buffer,
// mode by mode in their order (the AVX2 form gives the scalar form's bits).
struct ModalKernels {
  void (*render_modes)(std::span<const Partial> modes, std::span<double> out, double rate);
};
extern const ModalKernels kModalScalar;
extern const ModalKernels kModalAvx2;
const ModalKernels& modal_kernels() noexcept;
std::vector<double> modal_ir(std::span<const Partial> modes, std::size_t length, double rate,
                             const ModalKernels& kernels);

// The same samples, from the cache file of this request when one is there and
// sound; otherwise rendered and written to it. The file holds the samples as
// little-endian f64 and an 8-byte SipHash-1-3 of the request and the samples;
// one of another size, checksum or first sample is made again.
// ORVANE_NO_CACHE (any value) turns the cache off.
std::vector<double> modal_ir_cached(std::span<const Partial> modes, std::size_t length, double rate);

// The cache file of a request: the cache folder, "orvane_ir_cache", then the
// FNV-1a of length, rate and each mode's freq, amp, decay and phase (eight
// little-endian bytes each) as 16 hex digits and ".bin". None without a cache
// folder.
std::optional<std::filesystem::path> modal_cache_path(std::span<const Partial> modes, std::size_t length, double rate);

// Scales `v` to unit energy (sum of squares 1); all zeros stay as they are.
void unit_energy(std::vector<double>& v);

// The main side's body response: the modes rendered over max(2 ring_s, 0.6) s
// (through the cache of rendered mode lists, so an engine of a sound built
// before reads them back) and scaled to unit energy.
std::vector<double> body_ir(double rate, std::size_t count, double depth, double ring_s, double low_exponent,
                            std::uint64_t seed);

// The other side: the same modes with phases and levels jittered by `spread`
// (more above 290 Hz than below 110 Hz). Side 0 or a spread not above 0 gives
// body_ir itself.
std::vector<double> body_ir_side(double rate, std::size_t count, double depth, double ring_s, double low_exponent,
                                 std::uint64_t seed, unsigned side, double spread);

}  // namespace orvane_core::rooms::body
