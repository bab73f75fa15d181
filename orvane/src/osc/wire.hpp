#pragma once
// The OSC 1.0 codec the server speaks with the composing program: `element`
// turns a received datagram (a message or nested bundles) into a flat list of
// messages, each carrying the time of its enclosing bundles, and `encode`
// writes one message. Replies are always single messages, never bundles.
//
// The decoder is lenient where senders are known to cut corners (no type tag
// string, missing trailing padding) and strict where a guess would misplace
// values (an unknown tag or a short argument drops that whole message). A
// sender depends on these rules exactly.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::osc {

// One argument. `Other` stands for any type the system does not read (blobs,
// booleans, nil, ...): it keeps later arguments at the positions the sender
// gave them, and is left out when encoding.
//
// A plain record rather than a variant, so that a decoded argument list can
// be refilled datagram after datagram without giving back its strings.
struct Arg {
  enum class Kind : std::uint8_t { Int, Float, Str, Other };

  Kind kind = Kind::Other;
  std::int32_t i = 0;  // Int
  float f = 0.0f;      // Float
  std::string s;       // Str (UTF-8)

  static Arg of_int(std::int32_t value) { return {Kind::Int, value, 0.0f, {}}; }
  static Arg of_float(float value) { return {Kind::Float, 0, value, {}}; }
  static Arg of_str(std::string value) { return {Kind::Str, 0, 0.0f, std::move(value)}; }
  static Arg other() { return {}; }

  bool is_int() const noexcept { return kind == Kind::Int; }
  bool is_float() const noexcept { return kind == Kind::Float; }
  bool is_str() const noexcept { return kind == Kind::Str; }

  // Equal kinds and equal values of that kind (floats bit for bit).
  friend bool operator==(const Arg& a, const Arg& b) noexcept;
};

// A decoded or to-be-sent message. `time` is the OSC time tag of the
// enclosing bundles (upper 32 bits seconds since 1900, lower 32 the
// fraction), absent when the message acts at once.
struct Message {
  std::optional<std::uint64_t> time;
  std::string address;
  std::vector<Arg> args;

  friend bool operator==(const Message&, const Message&) = default;
};

// The messages of one datagram. Cleared between datagrams without freeing:
// its slots, their address strings and argument lists keep what they grew
// to, so decoding a datagram like an earlier one allocates nothing.
class MessageList {
 public:
  void clear() noexcept { size_ = 0; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const Message& operator[](std::size_t i) const noexcept { return slots_[i]; }
  const Message* begin() const noexcept { return slots_.data(); }
  const Message* end() const noexcept { return slots_.data() + size_; }

  // A slot past the last message, emptied (its storage kept); it becomes a
  // message of the list only through `commit`.
  Message& next();
  void commit() noexcept { ++size_; }

  // The messages as plain values (for tests and logging).
  std::vector<Message> to_vector() const { return {begin(), end()}; }

 private:
  std::vector<Message> slots_;
  std::size_t size_ = 0;
};

// Bundles nest to this depth: the datagram's own bundle is depth 0, and a
// bundle deeper than this yields nothing (a message there still decodes).
inline constexpr unsigned kDeepestBundle = 7;

// Decodes one datagram (depth 0, no inherited time) or one bundle element,
// appending its messages to `out` in wire order. Malformed input only means
// fewer messages.
void element(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> inherited, MessageList& out,
             unsigned depth);

// The bytes of one message: Int as i, Float as f, Str as s; Other left out.
std::vector<std::uint8_t> encode(std::string_view address, std::span<const Arg> args);

}  // namespace orvane::osc
