#pragma once
// Buffers aligned for SIMD and for FFTW's plans (which were made on aligned
// arrays and may only be run on arrays aligned the same way).
#include <cstddef>
#include <new>
#include <vector>

namespace orvane_core {

inline constexpr std::size_t kSimdAlign = 64;

template <class T>
struct AlignedAllocator {
  using value_type = T;
  AlignedAllocator() noexcept = default;
  template <class U>
  AlignedAllocator(const AlignedAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new (n * sizeof(T), std::align_val_t{kSimdAlign})); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete (p, std::align_val_t{kSimdAlign}); }
  template <class U>
  friend bool operator==(const AlignedAllocator&, const AlignedAllocator<U>&) noexcept {
    return true;
  }
};

template <class T>
using AlignedVec = std::vector<T, AlignedAllocator<T>>;

}  // namespace orvane_core
