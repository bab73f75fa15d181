#pragma once
// Which SIMD forms this processor runs. Hot loops keep a scalar form (the
// reference) and an AVX2 form with the same signature; the choice is made
// once, here. ORVANE_NO_AVX2 set in the environment forces the scalar forms,
// so a whole program can be compared against its reference.
//
// The house's one way to use it: a module keeps its kernels in one table per
// form (a struct of function pointers, `k<Module>Scalar` and
// `k<Module>Avx2`, each form named for its instruction set), and takes the
// table this process runs once, with `choose_kernels`, where the module is
// set up: an object when it is built, a module of free functions in its own
// `<module>_kernels()` on first use. Tests compare the two tables.

namespace orvane_core {

// True when the processor and the operating system support AVX2 and FMA.
// Builds never contract, so an AVX2 form and its scalar twin give equal sums;
// the few AVX2 forms that fuse on purpose (the inline exp2f, expf and sinf)
// do so where the C library itself fuses.
bool has_avx2() noexcept;

// The table of a module's kernels this process runs.
template <class Kernels>
const Kernels& choose_kernels(const Kernels& scalar, const Kernels& avx2) noexcept {
  return has_avx2() ? avx2 : scalar;
}

}  // namespace orvane_core
