#pragma once
// Which SIMD forms this processor runs. Hot loops keep a scalar form (the
// reference) and an AVX2 form with the same signature; the choice is made
// once, here. ORVANE_NO_AVX2 set in the environment forces the scalar forms,
// so a whole program can be compared against its reference.

namespace orvane_core {

// True when the processor and the operating system support AVX2 and FMA.
// Builds never contract, so an AVX2 form and its scalar twin give equal sums;
// the few AVX2 forms that fuse on purpose (the inline exp2f, expf and sinf)
// do so where the C library itself fuses.
bool has_avx2() noexcept;

}  // namespace orvane_core
