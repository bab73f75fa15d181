#pragma once
// Real FFTs of f32 and f64 on FFTW. Forward is real-to-complex (n samples in,
// n/2 + 1 bins out), inverse complex-to-real (n/2 + 1 bins in, n samples out),
// both unnormalised: inverse(forward(x)) = n * x.
//
// Plans are made once per process for each (type, length) under one mutex,
// since FFTW's planner is not thread-safe, and then shared: running a plan on
// new arrays is thread-safe, so every thread and every convolver uses the same
// plans without locking. Plans are made with FFTW_ESTIMATE, which picks the
// same algorithm on every run (measured plans would make renders differ from
// run to run). Buffers must be aligned (AlignedVec); a misaligned buffer or
// an odd length is a broken invariant.
#include <complex>
#include <cstddef>
#include <span>

namespace orvane_core {

template <class T>
class RealFft {
 public:
  using Complex = std::complex<T>;

  // The shared plans of length n (even, at least 2). Cheap after the first
  // call for a length; the reference stays valid for the process.
  static const RealFft& of_size(std::size_t n);

  std::size_t size() const noexcept { return n_; }
  std::size_t bins() const noexcept { return n_ / 2 + 1; }

  // time: size() samples, left unchanged; bins: bins() values.
  void forward(std::span<const T> time, std::span<Complex> bins) const;
  // bins: bins() values, overwritten (the transform works in place on them);
  // time: size() samples. The imaginary parts of bin 0 and bin n/2 are taken
  // as zero.
  void inverse(std::span<Complex> bins, std::span<T> time) const;

  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;
  ~RealFft();

 private:
  explicit RealFft(std::size_t n);
  std::size_t n_;
  void* forward_plan_;
  void* inverse_plan_;
};

extern template class RealFft<float>;
extern template class RealFft<double>;

using RealFft32 = RealFft<float>;
using RealFft64 = RealFft<double>;

// A forward real transform of f64 of any length n = time.size() >= 1, odd
// lengths too (bins: n/2 + 1 values), planned for this one call and
// destroyed after it, both under the planner mutex: for lengths met once,
// such as a whole clip's, which would otherwise each leave a plan behind for
// the rest of the process. Unnormalised, as RealFft's forward.
void forward_once(std::span<const double> time, std::span<std::complex<double>> bins);

}  // namespace orvane_core
