// The OSC codec: datagrams built byte by byte against the decoding rules
// (bundle times, nesting, lenient and strict cases), datagrams that liblo's
// oscsend wrote, and what `encode` writes, read back by liblo's oscdump.
#include "osc/wire.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "osc/arg_print.hpp"
#include "osc/peers.hpp"

namespace {

using orvane::osc::Arg;
using orvane::osc::element;
using orvane::osc::encode;
using orvane::osc::Message;
using orvane::osc::MessageList;
using Bytes = std::vector<std::uint8_t>;

// Most significant byte first, the order OSC uses on the wire whatever the host's own: 60 becomes
// 00 00 00 3C.
void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
void put64(Bytes& b, std::uint64_t v) {
  put32(b, static_cast<std::uint32_t>(v >> 32));
  put32(b, static_cast<std::uint32_t>(v));
}
// Adds one to four zeros, so the text is always terminated and ends on a multiple of four: "/x"
// gets two, while the eight characters of "/ov/ping" get four and take 12 bytes.
void put_text(Bytes& b, const std::string& t) {
  b.insert(b.end(), t.begin(), t.end());
  b.insert(b.end(), 4 - t.size() % 4, 0);
}
Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// No terminator and no padding. For zeros inside the text, callers build the string with an
// explicit length, since a plain literal would stop at its first NUL.
Bytes raw(const std::string& t) { return Bytes(t.begin(), t.end()); }

// An address, a tag string (none when empty) and the argument bytes.
Bytes msg(const std::string& address, const std::string& tags = "", const Bytes& payload = {}) {
  Bytes b;
  put_text(b, address);
  // "," and "" differ here: "," writes a tag string that lists no arguments, "" leaves the tag
  // string out. A string without its comma also goes in as given, which one decode case needs.
  if (!tags.empty()) put_text(b, tags);
  return cat(b, payload);
}
Bytes i32(std::int32_t v) {
  Bytes b;
  put32(b, static_cast<std::uint32_t>(v));
  return b;
}
// The eighth byte of the header is the literal's own NUL. With the time tag the header takes 16
// bytes, and each element follows behind its true size, so datagrams with wrong sizes have to be
// built by hand.
Bytes bundle(std::uint64_t tag, const std::vector<Bytes>& elements) {
  Bytes b = raw(std::string("#bundle", 8));
  put64(b, tag);
  for (const Bytes& e : elements) {
    put32(b, static_cast<std::uint32_t>(e.size()));
    b = cat(b, e);
  }
  return b;
}

Message m(const std::string& address, std::vector<Arg> args = {}, std::optional<std::uint64_t> time = {}) {
  return Message{time, address, std::move(args)};
}

// Starts as for a fresh datagram: no time from an outer bundle, and depth 0. A dropped datagram
// shows as an empty vector.
std::vector<Message> decode(const Bytes& bytes) {
  MessageList list;
  element(bytes, std::nullopt, list, 0);
  return list.to_vector();
}

// Nine bundles, one inside the other, each holding a message "/mN" and then
// the next bundle.
Bytes nine_nested() {
  // Built from the inside out: "/m8" is innermost, and the last pass puts "/m0" outermost. Each
  // message stands before the nested bundle, so the decoded order is /m0, /m1 and so on.
  Bytes inner = bundle(0, {msg("/m8", ",")});
  for (int n = 7; n >= 0; --n) inner = bundle(0, {msg("/m" + std::to_string(n), ","), inner});
  return inner;
}

struct DecodeCase {
  const char* name;
  Bytes bytes;
  std::vector<Message> want;
};

TEST(OscDecode, DatagramsAsTheRulesRead) {
  // Seconds sit in the upper 32 bits and the fraction in the lower, so t - 5 and t + 5 below
  // differ from t by a tiny part of a second, yet must still be told apart.
  constexpr std::uint64_t t = std::uint64_t{4000000000} << 32;
  std::vector<Message> eight;
  for (int n = 0; n < 8; ++n) eight.push_back(m("/m" + std::to_string(n)));

  Bytes zero_sizes = raw(std::string("#bundle", 8));
  put64(zero_sizes, 1);
  // Sizes of 0 and -5 come before a good element. "/a" is still expected, so each bad size may use
  // up just its own four bytes.
  put32(zero_sizes, 0);
  put32(zero_sizes, static_cast<std::uint32_t>(-5));
  put32(zero_sizes, static_cast<std::uint32_t>(msg("/a", ",").size()));
  zero_sizes = cat(zero_sizes, msg("/a", ","));
  put32(zero_sizes, 1000);  // runs past the datagram: the bundle ends here
  zero_sizes = cat(zero_sizes, msg("/b", ","));

  // 2^40 and its negative lie outside 32 bits and must stop at the limits. Plain truncation would
  // give 0 for both, as their low 32 bits are zero.
  Bytes big_h = msg("/h", ",hh");
  put64(big_h, std::uint64_t{1} << 40);
  put64(big_h, static_cast<std::uint64_t>(-(std::int64_t{1} << 40)));
  Bytes tenth = msg("/d", ",d");
  put64(tenth, std::bit_cast<std::uint64_t>(0.1));
  // The length claims 100 bytes, but the insert adds just eight, each of value 7.
  Bytes short_blob = msg("/b", ",b", i32(100));
  short_blob.insert(short_blob.end(), 8, 7);
  Bytes unpadded_blob = msg("/b", ",b", i32(3));
  unpadded_blob.insert(unpadded_blob.end(), 3, 7);
  Bytes others = msg("/o", ",cmrtTFNI[]i", cat(cat(i32(1), i32(2)), cat(i32(3), cat(i32(4), i32(5)))));
  others = cat(others, i32(42));

  // An empty last field means that nothing decodes. One unknown tag drops the whole message, even
  // arguments already read, as in "i then x". Missing padding at the very end is forgiven, a
  // missing NUL is not. For nested bundles the later time wins: t + 5 inside t gives t + 5, t - 5
  // gives t.
  const DecodeCase cases[] = {
      {"empty datagram", {}, {}},
      {"bare address padded to 12", msg("/ov/ping"), {m("/ov/ping")}},
      {"tag string without comma", msg("/ov/ping", "ii", i32(3)), {m("/ov/ping")}},
      {"address's last padding missing", raw(std::string("/abc\0", 5)), {m("/abc")}},
      {"address without NUL", raw("/ov/ping"), {}},
      {"address without slash", msg("ov/ping", ","), {}},
      {"address not UTF-8", msg("/\xff", ","), {}},
      {"i then x", msg("/x", ",ix", i32(7)), {}},
      {"unknown non-ASCII tag", msg("/x", ",\xc3\xa9", i32(7)), {}},
      {"string without NUL", cat(msg("/s", ",s"), raw("abc")), {}},
      {"string's padding missing", cat(msg("/s", ",s"), raw(std::string("hi\0", 3))), {m("/s", {Arg::of_str("hi")})}},
      {"string not UTF-8", cat(msg("/s", ",s"), raw(std::string("\xc3(\0\0", 4))), {}},
      {"integer cut short", cat(msg("/i", ",i"), raw("ab")), {}},
      {"blob of 100 with 8 left", short_blob, {}},
      {"blob's padding missing", unpadded_blob, {m("/b", {Arg::other()})}},
      {"h kept to 32 bits", big_h, {m("/h", {Arg::of_int(2147483647), Arg::of_int(-2147483647 - 1)})}},
      {"d to the nearest float", tenth, {m("/d", {Arg::of_float(0.1f)})}},
      {"i T i", msg("/x", ",iTi", cat(i32(1), i32(2))), {m("/x", {Arg::of_int(1), Arg::other(), Arg::of_int(2)})}},
      {"every placeholder type",
       others,
       {m("/o", {Arg::other(), Arg::other(), Arg::other(), Arg::other(), Arg::other(), Arg::other(), Arg::other(),
                 Arg::other(), Arg::other(), Arg::other(), Arg::of_int(42)})}},
      {"S reads as a string", cat(msg("/s", ",S"), raw(std::string("sym\0", 4))), {m("/s", {Arg::of_str("sym")})}},
      {"bundle at once gives no time", bundle(1, {msg("/a", ",")}), {m("/a")}},
      {"bundle tag 0 gives no time", bundle(0, {msg("/a", ",")}), {m("/a")}},
      {"bundle time", bundle(t, {msg("/a", ","), msg("/b", ",")}), {m("/a", {}, t), m("/b", {}, t)}},
      {"inner at-once inherits", bundle(t, {bundle(1, {msg("/a", ",")})}), {m("/a", {}, t)}},
      {"inner earlier keeps the outer time", bundle(t, {bundle(t - 5, {msg("/a", ",")})}), {m("/a", {}, t)}},
      {"inner later gives its own", bundle(t, {bundle(t + 5, {msg("/a", ",")})}), {m("/a", {}, t + 5)}},
      {"nine nested bundles, eight decode", nine_nested(), eight},
      {"empty and over-long elements", zero_sizes, {m("/a")}},
      {"bundle shorter than 16", raw(std::string("#bundle\0\0\0\0\0", 12)), {}},
      {"bundle without elements", bundle(t, {}), {}},
      {"malformed message in a bundle drops only itself",
       bundle(0, {msg("/x", ",ix", i32(7)), msg("/y", ",i", i32(8))}),
       {m("/y", {Arg::of_int(8)})}},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(decode(c.bytes), c.want) << c.name;
}

TEST(OscDecode, ReadsWhatOscsendWrites) {
  // The process id keeps test runs at the same time from sharing a file.
  const auto file = std::filesystem::temp_directory_path() / ("osc_wire_" + std::to_string(::getpid()) + ".osc");
  const auto run = orvane::test::run_child({"/usr/bin/oscsend", "file://" + file.string(), "/ov/all", "ihfdsScTFNIi",
                                            "-7", "1099511627776", "2.5", "0.1", "héllo", "sym", "x", "9"},
                                           orvane::test::this_environment());
  ASSERT_EQ(run.code, 0) << run.out;
  std::ifstream in(file, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Removed before the checks below, so a decoding mismatch leaves no file behind.
  std::filesystem::remove(file);
  const auto got = decode(bytes);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], m("/ov/all", {Arg::of_int(-7), Arg::of_int(2147483647), Arg::of_float(2.5f), Arg::of_float(0.1f),
                                  Arg::of_str("héllo"), Arg::of_str("sym"), Arg::other(), Arg::other(), Arg::other(),
                                  Arg::other(), Arg::other(), Arg::of_int(9)}));
}

TEST(OscDecode, ListKeepsItsStorageBetweenDatagrams) {
  MessageList list;
  element(bundle(0, {msg("/ov/note_on", ",ii", cat(i32(60), i32(100))),
                     msg("/ov/ping", ",s", raw(std::string("abc\0", 4)))}),
          std::nullopt, list, 0);
  ASSERT_EQ(list.size(), 2u);
  // Remembered before clear() to compare with the slot used afterwards.
  const auto* first = list.begin();
  list.clear();
  EXPECT_TRUE(list.empty());
  element(msg("/ov/note_off", ",i", i32(60)), std::nullopt, list, 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list.begin(), first);  // the same slot, refilled
  // The slot held 60 and 100 before, so an argument left over from the first datagram would show
  // up here.
  EXPECT_EQ(list[0], m("/ov/note_off", {Arg::of_int(60)}));
}

TEST(OscEncode, BytesAsWritten) {
  // The placeholder has no encoding: it leaves neither a tag nor bytes, so the tags read ",i". The
  // size below is 12 for the address, 4 for the tags and 4 for the integer.
  const Arg pong[] = {Arg::of_int(11), Arg::other()};
  EXPECT_EQ(encode("/ov/pong", pong), cat(msg("/ov/pong", ",i"), i32(11)));
  EXPECT_EQ(encode("/ov/pong", pong).size(), 20u);

  const Arg abcd[] = {Arg::of_str("abcd")};
  EXPECT_EQ(encode("/s", abcd), cat(msg("/s", ",s"), raw(std::string("abcd\0\0\0\0", 8))));

  // Without arguments the tag string is still written, as a lone comma padded to four bytes.
  EXPECT_EQ(encode("/ov/stop", {}), raw(std::string("/ov/stop\0\0\0\0,\0\0\0", 16)));

  // The placeholder sits in the middle, so tags and payload must skip it together. The empty
  // string still takes four zero bytes.
  const Arg mixed[] = {Arg::of_float(-1.5f), Arg::other(), Arg::of_str(""), Arg::of_int(-2)};
  Bytes want = msg("/mix", ",fsi");
  put32(want, std::bit_cast<std::uint32_t>(-1.5f));
  want = cat(cat(want, raw(std::string("\0\0\0\0", 4))), i32(-2));
  EXPECT_EQ(encode("/mix", mixed), want);

  const Arg report[] = {Arg::of_float(3.3f), Arg::of_str("Cantiva")};
  // 16 for the address, 4 for ",fs", 4 for the float and 8 for the seven letters with their NUL.
  EXPECT_EQ(encode("/ov/limiting_db", report).size(), 32u);
}

TEST(OscEncode, RoundTripsThroughTheDecoder) {
  // No placeholder among these, since encode would drop it and the lists would differ. 0.25 is
  // exact in binary, and a message outside a bundle comes back without a time.
  const std::vector<Arg> args{Arg::of_int(std::numeric_limits<std::int32_t>::min()), Arg::of_float(0.25f),
                              Arg::of_str("Cantiva"), Arg::of_str("abc")};
  EXPECT_EQ(decode(encode("/ov/rendered", args)), std::vector<Message>{m("/ov/rendered", args)});
}

TEST(OscEncode, OscdumpPrintsWhatWasSent) {
  const std::uint16_t port = orvane::test::free_port();
  // With -L oscdump flushes after each line even when its output is not a terminal. Otherwise a
  // printed line could stay in its buffer.
  orvane::test::PeerProgram dump({"/usr/bin/oscdump", "-L", std::to_string(port)});
  ASSERT_TRUE(dump.started());
  auto sender = orvane::osc::UdpSocket::bind_loopback(0);
  ASSERT_TRUE(sender);
  // Five arguments but four tags expected in the printed line, "isfs": the placeholder is left
  // out.
  const Arg args[] = {Arg::of_int(7), Arg::of_str("done"), Arg::other(), Arg::of_float(0.5f), Arg::of_str("a b")};
  const auto bytes = encode("/ov/rendered", args);
  // oscdump tells nobody when it listens: send until it prints.
  std::string line;
  // Datagrams sent before oscdump has bound its port are lost, so each pass sends again. After 100
  // passes without a line the test fails below instead of hanging.
  for (int tries = 0; tries < 100 && line.empty(); ++tries) {
    sender->send_to({0x7F000001, port}, bytes);
    line = dump.line(std::chrono::milliseconds(50));
  }
  ASSERT_FALSE(line.empty());
  // "<time tag> /ov/rendered isfs 7 "done" 0.500000 "a b""
  EXPECT_NE(line.find(" /ov/rendered isfs 7 \"done\" 0.500000 \"a b\""), std::string::npos) << line;
}

}  // namespace
