#pragma once
// Loading of the measured piano tables. Every table is an embedded JSON text
// that a development override (an environment variable naming a file) may
// replace. One rule for all of them:
//   - variable unset, not valid UTF-8, file missing/unreadable/not UTF-8,
//     or not a regular file (a folder, a pipe, a device): the embedded text
//     is used, silently;
//   - the chosen text goes to the table's reader; when the reader fails the
//     table is absent for the rest of the process (no second try with the
//     embedded text), and the error text is dropped.
// Accessors keep the result in a function-local static (immortal, below), so a table is built
// once per process by whichever thread asks first, and read without locks
// after that.
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace orvane_core::piano::tables {

// The text a table is read from: the override file's content when the
// variable names a readable UTF-8 file, else the embedded text.
std::string chosen_text(const char* variable, std::string_view embedded);

// Loads one table by the rule above. `reader` is (std::string_view) ->
// std::expected<T, std::string>.
template <class T, class Reader>
std::optional<T> load(const char* variable, std::string_view embedded, Reader&& reader) {
  auto table = reader(std::string_view(variable ? chosen_text(variable, embedded) : std::string(embedded)));
  if (!table) return std::nullopt;
  return std::optional<T>(std::move(*table));
}

// Keeps a loaded table for the rest of the process, never destroyed: threads
// still building notes when the program ends (the piano's render-ahead
// workers are not joined) may read it during exit.
template <class T>
const std::optional<T>& immortal(std::optional<T> slot) {
  return *new std::optional<T>(std::move(slot));
}

template <class T>
const T* get(const std::optional<T>& slot) noexcept {
  return slot ? &*slot : nullptr;
}

// Position of x in a list that should ascend: the count g of leading entries
// not above x, by one fixed bisection. A comparison with NaN counts as x lying
// below. Whatever the list, g = 0 means x < a[0], g = n means x >= a[n-1], and
// otherwise a[g-1] <= x < a[g], so an interpolation interval never runs
// backwards.
inline std::size_t position(double x, std::span<const double> a) noexcept {
  const std::size_t n = a.size();
  if (n == 0) return 0;
  std::size_t base = 0, size = n;
  while (size > 1) {
    const std::size_t half = size / 2;
    const std::size_t mid = base + half;
    if (x >= a[mid]) base = mid;
    size -= half;
  }
  return x >= a[base] ? base + 1 : base;
}

// The bracket of x in a: lower index, upper index and fraction; values
// outside the list hold the first or last entry.
struct Bracket {
  std::size_t lo = 0;
  std::size_t hi = 0;
  double t = 0.0;
};
inline Bracket bracket(double x, std::span<const double> a) noexcept {
  const std::size_t n = a.size();
  const std::size_t g = position(x, a);
  Bracket b;
  if (n == 0) return b;
  if (g == 0) {
    b.lo = 0;
  } else if (g == n) {
    b.lo = n - 1;
  } else {
    b.lo = g - 1;
    b.t = (x - a[g - 1]) / (a[g] - a[g - 1]);
  }
  b.hi = b.lo + 1 < n ? b.lo + 1 : n - 1;
  return b;
}

}  // namespace orvane_core::piano::tables
