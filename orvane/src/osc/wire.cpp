/*
 * Decodes OSC datagrams into a reusable message list and encodes single messages. `element` looks
 * at the first 8 bytes and passes the slice to `bundle`, which calls `element` again for each of
 * its parts, or to `message`, which fills the list's next slot. The slot is committed only once
 * its arguments have been read, so a dropped message leaves no trace. Reads are checked against
 * the slice they belong to, and `encode` writes the same 4-byte-aligned layout back.
 */
#include "osc/wire.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "base/utf8.hpp"

namespace orvane::osc {

bool operator==(const Arg& a, const Arg& b) noexcept {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Arg::Kind::Int:
      return a.i == b.i;
    case Arg::Kind::Float:
      // A NaN thus equals a NaN of the same bits, while 0.0 and -0.0 differ.
      return std::bit_cast<std::uint32_t>(a.f) == std::bit_cast<std::uint32_t>(b.f);
    case Arg::Kind::Str:
      return a.s == b.s;
    case Arg::Kind::Other:
      return true;
  }
  return false;
}

// Without a commit, the next call hands out the same slot again. Growing the list may move the
// slots, so a reference from an earlier call must not be kept.
Message& MessageList::next() {
  if (size_ == slots_.size()) slots_.emplace_back();
  Message& m = slots_[size_];
  m.time.reset();
  m.address.clear();
  m.args.clear();
  return m;
}

namespace {

std::uint32_t be32(const std::uint8_t* p) noexcept {
  // Each byte is widened before its shift, so a high first byte cannot overflow an int. The bytes
  // 00 00 01 02 give 258.
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint64_t be64(const std::uint8_t* p) noexcept { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }

// The field a NUL-terminated text of `length` bytes occupies: its length
// rounded down to a multiple of 4, plus 4 (so 1 to 4 NULs).
std::size_t text_field(std::size_t length) noexcept { return length / 4 * 4 + 4; }

// The text from `at` up to the next NUL, or nothing when no NUL follows.
std::optional<std::string_view> text_at(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
  // `at` may lie past the end, where the subtraction below would wrap around.
  if (at >= bytes.size()) return std::nullopt;
  const auto* start = bytes.data() + at;
  const void* nul = std::memchr(start, 0, bytes.size() - at);
  if (nul == nullptr) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>(start),
                          static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - start));
}

// Whether `need` bytes lie in the slice from `at` (which may already be past
// its end, after a string whose padding was missing).
bool fits(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t need) noexcept {
  // The first test keeps the subtraction from wrapping: at 12 in a slice of 10 bytes, nothing
  // fits.
  return at <= bytes.size() && bytes.size() - at >= need;
}

// Layout: 8 bytes of head, already checked by `element`, 8 bytes of time tag, then parts that each
// start with a 32-bit size.
void bundle(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> inherited, MessageList& out,
            unsigned depth) {
  if (bytes.size() < 16) return;
  const std::uint64_t tag = be64(bytes.data() + 8);
  // 0 and 1 ("at once") pass the enclosing time on; an inner bundle may
  // delay its contents, never bring them before the enclosing time.
  std::optional<std::uint64_t> time = inherited;
  // Inside a bundle timed 100, a tag of 50 gives 100 and a tag of 150 gives 150.
  if (tag > 1) time = inherited ? std::max(*inherited, tag) : tag;
  if (depth > kDeepestBundle) return;
  if (bytes.size() < 20) return;
  std::size_t at = 16;
  // `at` never passes the end inside this loop, so the subtractions cannot wrap.
  while (bytes.size() - at >= 4) {
    const auto declared = static_cast<std::int32_t>(be32(bytes.data() + at));
    // A size of zero or less counts as an empty part: `element` ignores it and the loop moves on
    // by the 4 size bytes.
    const std::size_t size = declared > 0 ? static_cast<std::size_t>(declared) : 0;
    at += 4;
    // A part that claims more than is left ends this bundle; messages already taken from it stay
    // in the list.
    if (bytes.size() - at < size) return;
    element(bytes.subspan(at, size), time, out, depth + 1);
    at += size;
  }
}

// Reads the arguments the tags name into `args`; false drops the message.
bool arguments(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view tags, std::vector<Arg>& args) {
  for (const char tag : tags) {
    // Added before its tag is read and of kind Other by default, so the tags that only skip bytes,
    // or take none, still hold their position.
    Arg& arg = args.emplace_back();
    switch (tag) {
      case 'i':
        if (!fits(bytes, at, 4)) return false;
        arg.kind = Arg::Kind::Int;
        arg.i = static_cast<std::int32_t>(be32(bytes.data() + at));
        at += 4;
        break;
      case 'h': {
        if (!fits(bytes, at, 8)) return false;
        const auto wide = static_cast<std::int64_t>(be64(bytes.data() + at));
        arg.kind = Arg::Kind::Int;
        // Values beyond 32 bits stick to the nearest limit: 5,000,000,000 becomes 2,147,483,647.
        arg.i = static_cast<std::int32_t>(std::clamp<std::int64_t>(wide, std::numeric_limits<std::int32_t>::min(),
                                                                   std::numeric_limits<std::int32_t>::max()));
        at += 8;
        break;
      }
      case 'f':
        if (!fits(bytes, at, 4)) return false;
        arg.kind = Arg::Kind::Float;
        arg.f = std::bit_cast<float>(be32(bytes.data() + at));
        at += 4;
        break;
      case 'd':
        if (!fits(bytes, at, 8)) return false;
        arg.kind = Arg::Kind::Float;
        arg.f = static_cast<float>(std::bit_cast<double>(be64(bytes.data() + at)));
        at += 8;
        break;
      case 's':
      case 'S': {
        const auto text = text_at(bytes, at);
        if (!text || !orvane_core::utf8::valid(*text)) return false;
        arg.kind = Arg::Kind::Str;
        arg.s.assign(*text);
        // With the final padding missing this can step past the end; the next read's own check
        // catches that.
        at += text_field(text->size());
        break;
      }
      case 'b': {
        if (!fits(bytes, at, 4)) return false;
        const auto declared = static_cast<std::int32_t>(be32(bytes.data() + at));
        const std::size_t size = declared > 0 ? static_cast<std::size_t>(declared) : 0;
        at += 4;
        if (!fits(bytes, at, size)) return false;  // its padding may be missing
        // Rounded up to a multiple of 4: a blob of 5 bytes takes 8.
        at += (size + 3) / 4 * 4;
        break;
      }
      case 'c':
      case 'm':
      case 'r':
        if (!fits(bytes, at, 4)) return false;
        at += 4;
        break;
      case 't':
        if (!fits(bytes, at, 8)) return false;
        at += 8;
        break;
      case 'T':
      case 'F':
      case 'N':
      case 'I':
      case '[':
      case ']':
        break;
      default:
        return false;  // unknown, including every byte of a non-ASCII character
    }
  }
  return true;
}

// A bad address yields nothing, a missing or malformed tag string yields a message without
// arguments, and a bad argument drops the message.
void message(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> inherited, MessageList& out) {
  const auto address = text_at(bytes, 0);
  if (!address || address->empty() || address->front() != '/' || !orvane_core::utf8::valid(*address)) return;
  Message& m = out.next();
  m.time = inherited;
  m.address.assign(*address);
  const std::size_t tag_at = text_field(address->size());
  if (bytes.size() <= tag_at) {
    out.commit();
    return;
  }
  const auto tags = text_at(bytes, tag_at);
  if (!tags || tags->empty() || tags->front() != ',' || !orvane_core::utf8::valid(*tags)) {
    out.commit();
    return;
  }
  // For "/a" with tags ",i" the tags start at byte 4 and the arguments at byte 8. On failure the
  // half-filled slot stays uncommitted and is emptied by the next call of next().
  if (arguments(bytes, tag_at + text_field(tags->size()), tags->substr(1), m.args)) out.commit();
}

constexpr std::uint8_t kBundleHead[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', 0};

void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// The text, then 1 to 4 NULs up to the next multiple of 4.
void put_text(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  // Never zero NULs: a text of 4 bytes gets 4, one of 3 bytes gets 1.
  out.insert(out.end(), 4 - text.size() % 4, std::uint8_t{0});
}

}  // namespace

void element(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> inherited, MessageList& out,
             unsigned depth) {
  if (bytes.empty()) return;
  // The size test must come first, as shorter slices have no 8 bytes to compare.
  if (bytes.size() >= 8 && std::equal(bytes.begin(), bytes.begin() + 8, kBundleHead)) {
    bundle(bytes, inherited, out, depth);
    return;
  }
  message(bytes, inherited, out);
}

// The first pass builds the tag string and adds up the size, the second writes the values in the
// same order. "/a" with one Int takes 4 + 4 + 4 = 12 bytes.
std::vector<std::uint8_t> encode(std::string_view address, std::span<const Arg> args) {
  std::string tags = ",";
  std::size_t size = text_field(address.size());
  for (const Arg& a : args) {
    switch (a.kind) {
      case Arg::Kind::Int:
        tags += 'i';
        size += 4;
        break;
      case Arg::Kind::Float:
        tags += 'f';
        size += 4;
        break;
      case Arg::Kind::Str:
        tags += 's';
        size += text_field(a.s.size());
        break;
      // No tag and no bytes, so the arguments after it move up one position for the receiver.
      case Arg::Kind::Other:
        break;
    }
  }
  std::vector<std::uint8_t> out;
  out.reserve(size + text_field(tags.size()));
  put_text(out, address);
  put_text(out, tags);
  for (const Arg& a : args) {
    if (a.is_int()) put32(out, static_cast<std::uint32_t>(a.i));
    if (a.is_float()) put32(out, std::bit_cast<std::uint32_t>(a.f));
    if (a.is_str()) put_text(out, a.s);
  }
  return out;
}

}  // namespace orvane::osc
