#pragma once
// Reading a piano parameter by a name fixed at compile time: each name's
// registry position is looked up once, so the per-partial rules read values
// by index. An unknown name is a bug and stops the program.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/panic.hpp"
#include "frame/params.hpp"

namespace orvane_core::piano::model {

template <std::size_t N>
struct Name {
  char text[N];
  constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

template <Name name>
double get(const Params& p) {
  static const std::size_t at = [] {
    const auto i = Params::index(name.view());
    if (!i) panic(std::string("unknown param ") + std::string(name.view()));
    return *i;
  }();
  return p.values[at];
}

}  // namespace orvane_core::piano::model
