#include "base/fft.hpp"

#include <fftw3.h>

#include <map>
#include <memory>
#include <mutex>

#include "base/aligned.hpp"
#include "base/panic.hpp"

namespace orvane_core {
namespace {

// Our lock keeps our own plans apart, but FFTW's planner is one for the
// whole process: a host may load another copy of this engine (a plug-in
// beside the program's own) or another FFTW user that plans at the same
// time, which corrupts the planner's heap. FFTW's own planner lock covers
// every caller; it is turned on once, before the first plan.
std::mutex& planner_mutex() {
  static std::mutex m;
  static std::once_flag safe;
  std::call_once(safe, [] {
    fftw_make_planner_thread_safe();
    fftwf_make_planner_thread_safe();
  });
  return m;
}

// The FFTW calls of one precision, so the class body is written once.
template <class T>
struct Fftw;

template <>
struct Fftw<float> {
  using Plan = fftwf_plan;
  static Plan r2c(std::size_t n) {
    AlignedVec<float> t(n);
    AlignedVec<std::complex<float>> b(n / 2 + 1);
    return fftwf_plan_dft_r2c_1d(static_cast<int>(n), t.data(), reinterpret_cast<fftwf_complex*>(b.data()),
                                 FFTW_ESTIMATE);
  }
  static Plan c2r(std::size_t n) {
    AlignedVec<float> t(n);
    AlignedVec<std::complex<float>> b(n / 2 + 1);
    return fftwf_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftwf_complex*>(b.data()), t.data(),
                                 FFTW_ESTIMATE);
  }
  static void run_r2c(void* p, const float* in, std::complex<float>* out) {
    fftwf_execute_dft_r2c(static_cast<Plan>(p), const_cast<float*>(in), reinterpret_cast<fftwf_complex*>(out));
  }
  static void run_c2r(void* p, std::complex<float>* in, float* out) {
    fftwf_execute_dft_c2r(static_cast<Plan>(p), reinterpret_cast<fftwf_complex*>(in), out);
  }
  static void destroy(void* p) { fftwf_destroy_plan(static_cast<Plan>(p)); }
  static int alignment_of(const void* p) { return fftwf_alignment_of(static_cast<float*>(const_cast<void*>(p))); }
};

template <>
struct Fftw<double> {
  using Plan = fftw_plan;
  static Plan r2c(std::size_t n) {
    AlignedVec<double> t(n);
    AlignedVec<std::complex<double>> b(n / 2 + 1);
    return fftw_plan_dft_r2c_1d(static_cast<int>(n), t.data(), reinterpret_cast<fftw_complex*>(b.data()),
                                FFTW_ESTIMATE);
  }
  static Plan c2r(std::size_t n) {
    AlignedVec<double> t(n);
    AlignedVec<std::complex<double>> b(n / 2 + 1);
    return fftw_plan_dft_c2r_1d(static_cast<int>(n), reinterpret_cast<fftw_complex*>(b.data()), t.data(),
                                FFTW_ESTIMATE);
  }
  static void run_r2c(void* p, const double* in, std::complex<double>* out) {
    fftw_execute_dft_r2c(static_cast<Plan>(p), const_cast<double*>(in), reinterpret_cast<fftw_complex*>(out));
  }
  static void run_c2r(void* p, std::complex<double>* in, double* out) {
    fftw_execute_dft_c2r(static_cast<Plan>(p), reinterpret_cast<fftw_complex*>(in), out);
  }
  static void destroy(void* p) { fftw_destroy_plan(static_cast<Plan>(p)); }
  static int alignment_of(const void* p) { return fftw_alignment_of(static_cast<double*>(const_cast<void*>(p))); }
};

}  // namespace

template <class T>
RealFft<T>::RealFft(std::size_t n) : n_(n) {
  // Called with the planner mutex held.
  forward_plan_ = Fftw<T>::r2c(n);
  inverse_plan_ = Fftw<T>::c2r(n);
  ORVANE_ASSERT(forward_plan_ != nullptr && inverse_plan_ != nullptr, "fft plan");
}

template <class T>
RealFft<T>::~RealFft() {
  std::lock_guard lock(planner_mutex());
  Fftw<T>::destroy(forward_plan_);
  Fftw<T>::destroy(inverse_plan_);
}

template <class T>
const RealFft<T>& RealFft<T>::of_size(std::size_t n) {
  ORVANE_ASSERT(n >= 2 && n % 2 == 0 && n <= (std::size_t{1} << 30), "fft length must be even");
  // Plans live for the whole process: a convolver on another thread may run
  // one at any time, so they are never destroyed before exit.
  static auto* plans = new std::map<std::size_t, std::unique_ptr<RealFft>>();
  std::lock_guard lock(planner_mutex());
  auto& slot = (*plans)[n];
  if (!slot) slot.reset(new RealFft(n));
  return *slot;
}

template <class T>
void RealFft<T>::forward(std::span<const T> time, std::span<Complex> bins_out) const {
  ORVANE_ASSERT(time.size() >= n_ && bins_out.size() >= bins(), "fft");
  ORVANE_ASSERT(Fftw<T>::alignment_of(time.data()) == 0 && Fftw<T>::alignment_of(bins_out.data()) == 0,
                "fft buffers must be aligned");
  Fftw<T>::run_r2c(forward_plan_, time.data(), bins_out.data());
}

template <class T>
void RealFft<T>::inverse(std::span<Complex> bins_in, std::span<T> time) const {
  ORVANE_ASSERT(time.size() >= n_ && bins_in.size() >= bins(), "ifft");
  ORVANE_ASSERT(Fftw<T>::alignment_of(time.data()) == 0 && Fftw<T>::alignment_of(bins_in.data()) == 0,
                "ifft buffers must be aligned");
  bins_in[0].imag(0);
  bins_in[n_ / 2].imag(0);
  Fftw<T>::run_c2r(inverse_plan_, bins_in.data(), time.data());
}

template class RealFft<float>;
template class RealFft<double>;

void forward_once(std::span<const double> time, std::span<std::complex<double>> bins) {
  const std::size_t n = time.size();
  ORVANE_ASSERT(n >= 1 && n <= (std::size_t{1} << 30) && bins.size() >= n / 2 + 1, "fft length");
  // FFTW_ESTIMATE plans without touching the arrays, and an out-of-place
  // real-to-complex transform leaves its input as it was.
  fftw_plan plan = nullptr;
  {
    std::lock_guard lock(planner_mutex());
    plan = fftw_plan_dft_r2c_1d(static_cast<int>(n), const_cast<double*>(time.data()),
                                reinterpret_cast<fftw_complex*>(bins.data()), FFTW_ESTIMATE);
  }
  ORVANE_ASSERT(plan != nullptr, "fft plan");
  fftw_execute(plan);
  std::lock_guard lock(planner_mutex());
  fftw_destroy_plan(plan);
}

}  // namespace orvane_core
