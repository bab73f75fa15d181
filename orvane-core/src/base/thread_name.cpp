/*
 * Copies the name into a zeroed buffer, since a string_view need not end in the null that
 * pthread_setname_np needs.
 */
#include "base/thread_name.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>

namespace orvane_core {

void name_this_thread(std::string_view name) noexcept {
  std::array<char, 16> buf{};
  const auto n = std::min<std::size_t>(name.size(), buf.size() - 1);
  std::copy_n(name.data(), n, buf.data());
  pthread_setname_np(pthread_self(), buf.data());
}

}  // namespace orvane_core
