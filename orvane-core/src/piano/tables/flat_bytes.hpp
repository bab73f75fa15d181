#pragma once
// The binary form a parsed table is kept in under the cache folder: counts
// and numbers as 8 bytes each, little endian, an absent value as a 0 flag.
// The reader refuses a count the bytes left cannot hold and a number that is
// not finite (a table text holds none), so a damaged or planted file is
// simply no table.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace orvane_core::piano::tables {

class FlatWriter {
 public:
  void count(std::uint64_t n) { put(n); }
  void number(double x) { put(std::bit_cast<std::uint64_t>(x)); }
  void maybe(const std::optional<double>& x) {
    count(x ? 1 : 0);
    if (x) number(*x);
  }
  std::string take() { return std::move(out_); }

 private:
  void put(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_ += static_cast<char>(v >> (8 * i));
  }
  std::string out_;
};

class FlatReader {
 public:
  explicit FlatReader(std::string_view bytes) : bytes_(bytes) {}

  // A count of items of at least `item_bytes` bytes each that the bytes left
  // can hold; none otherwise.
  std::optional<std::uint64_t> count(std::uint64_t item_bytes = 8) {
    const auto n = get();
    if (!n || (item_bytes > 0 && *n > left() / item_bytes)) return std::nullopt;
    return n;
  }
  std::optional<double> number() {
    const auto v = get();
    if (!v) return std::nullopt;
    const double x = std::bit_cast<double>(*v);
    if (!std::isfinite(x)) return std::nullopt;
    return x;
  }
  // A flag (0 or 1) and, with 1, a number; false for anything else.
  bool maybe(std::optional<double>& out) {
    const auto flag = get();
    if (!flag || *flag > 1) return false;
    out.reset();
    if (*flag == 0) return true;
    const auto x = number();
    if (!x) return false;
    out = *x;
    return true;
  }
  bool done() const noexcept { return at_ == bytes_.size(); }

 private:
  std::uint64_t left() const noexcept { return bytes_.size() - at_; }
  std::optional<std::uint64_t> get() {
    if (left() < 8) return std::nullopt;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    at_ += 8;
    return v;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
};

}  // namespace orvane_core::piano::tables
