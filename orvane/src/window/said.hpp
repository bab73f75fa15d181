#pragma once
// The screen's texts are built every frame, 30 times a second while anything
// moves: each is formatted into a buffer the Gui keeps, which grows to its
// longest text once and is reused from then on, so a steady screen builds
// its texts without touching the heap. A text lives until the buffer's next
// text.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/convert.hpp"

namespace orvane::window {

class Said {
 public:
  template <class... A>
  std::string_view operator()(fmt::format_string<A...> format, A&&... args) {
    buffer_.clear();
    fmt::format_to(std::back_inserter(buffer_), format, std::forward<A>(args)...);
    return {buffer_.data(), buffer_.size()};
  }

 private:
  fmt::memory_buffer buffer_;
};

// A time as the screen writes it, m:ss.s: whole minutes, ":", and the
// seconds with one decimal padded to four characters ("0:07.5", "12:30.0").
// Rounded to whole tenths first, so 59.97 s reads 1:00.0 and never 0:60.0;
// a negative or NaN time reads 0:00.0.
struct MinSec {
  std::uint64_t minutes = 0;
  double seconds = 0.0;
};
inline MinSec min_sec(double seconds) {
  const std::uint64_t tenths = orvane_core::rounded_count(seconds * 10.0);
  return {tenths / 600, static_cast<double>(tenths % 600) / 10.0};
}

}  // namespace orvane::window

template <>
struct fmt::formatter<orvane::window::MinSec> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const orvane::window::MinSec& t, Context& ctx) const {
    return fmt::format_to(ctx.out(), "{}:{:04.1f}", t.minutes, t.seconds);
  }
};
