#pragma once
// The frame every object handed to the host shares: one heap block holding
// a reference count, one slot per interface (each the address of that
// interface's function table; the host's pointer is the slot's address),
// then the object's own fields. A method called through slot k finds its
// object by stepping back k slots.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <utility>

#include "vst3/interfaces.hpp"

namespace orvane::vst {

template <class Obj, std::size_t N>
struct Frame {
  std::atomic<std::int64_t> count{1};
  const void* slots[N] = {};

  static Obj* from(void* self, std::size_t k) noexcept {
    auto* slot = static_cast<char*>(self) - k * sizeof(void*);
    return static_cast<Obj*>(reinterpret_cast<Frame*>(slot - offsetof(Frame, slots)));
  }
  void* slot(std::size_t k) noexcept { return &slots[k]; }

  vst3::uint32 add() noexcept { return static_cast<vst3::uint32>(count.fetch_add(1, std::memory_order_relaxed) + 1); }
  vst3::uint32 drop() noexcept {
    const std::int64_t left = count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      delete static_cast<Obj*>(this);
    }
    return static_cast<vst3::uint32>(left);
  }

  // Looks the identifier up among the object's answers (identifier, slot).
  vst3::tresult query(const char* iid, void** obj,
                      std::span<const std::pair<vst3::Uid, std::size_t>> answers) noexcept {
    if (obj == nullptr) {
      return vst3::kInvalidArgument;
    }
    *obj = nullptr;
    if (iid == nullptr) {
      return vst3::kNoInterface;
    }
    for (const auto& [id, k] : answers) {
      if (std::memcmp(id.data(), iid, 16) == 0) {
        add();
        *obj = slot(k);
        return vst3::kResultOk;
      }
    }
    return vst3::kNoInterface;
  }
};

template <class Obj, std::size_t K>
vst3::tresult query_at(void* self, const char* iid, void** obj) {
  Obj* o = Obj::from(self, K);
  return o->query(iid, obj, Obj::answers);
}
template <class Obj, std::size_t K>
vst3::uint32 add_at(void* self) {
  return Obj::from(self, K)->add();
}
template <class Obj, std::size_t K>
vst3::uint32 release_at(void* self) {
  return Obj::from(self, K)->drop();
}
template <class Obj, std::size_t K>
inline constexpr vst3::FUnknownFns unknown_at{&query_at<Obj, K>, &add_at<Obj, K>, &release_at<Obj, K>};

}  // namespace orvane::vst
