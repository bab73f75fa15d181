/*
 * Finds which users own the sockets a loopback datagram could have come from, by matching its
 * address and port against the kernel's UDP tables. sent_by_this_user reads both tables and
 * socket_owners collects the uids of the matching rows. The answer is yes only if there is a match
 * and every uid found equals the process's effective user.
 */
#include "osc/sender_owner.hpp"

#include <unistd.h>

#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace orvane::osc {

namespace {

// The kernel prints each 32-bit word of an address as the hexadecimal of its
// in-memory (network order) bytes read as a native integer.
std::uint32_t word_of(std::uint32_t host_order) noexcept { return htonl(host_order); }

// The whole text must be hexadecimal: an empty text or a trailing character makes it fail.
bool parse_hex(std::string_view text, std::uint32_t& out) noexcept {
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// "ADDRESS:PORT" of one row: the address words and the port.
bool parse_local(std::string_view field, bool v6, std::array<std::uint32_t, 4>& words, std::uint32_t& port) {
  const std::size_t colon = field.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view address = field.substr(0, colon);
  if (address.size() != (v6 ? 32u : 8u)) return false;
  for (std::size_t w = 0; w < address.size() / 8; ++w)
    if (!parse_hex(address.substr(8 * w, 8), words[w])) return false;
  return parse_hex(field.substr(colon + 1), port);
}

}  // namespace

std::vector<uid_t> socket_owners(std::string_view table, bool v6, const Address& from) {
  std::vector<uid_t> owners;
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream row(line);
    const std::vector<std::string> fields{std::istream_iterator<std::string>(row),
                                          std::istream_iterator<std::string>()};
    // Fields are split at white space; field 1 holds the local address and port, field 7 the uid.
    if (fields.size() < 8) continue;
    std::array<std::uint32_t, 4> words{};
    std::uint32_t port = 0;
    if (!parse_local(fields[1], v6, words, port) || port != from.port) continue;
    bool matches = false;
    if (v6) {
      const bool wildcard = words == std::array<std::uint32_t, 4>{};
      // An IPv4 sender on an IPv6 socket shows as two zero words, then FFFF, then its IPv4
      // address, the last two in network order.
      const bool mapped = words[0] == 0 && words[1] == 0 && words[2] == word_of(0xFFFF) && words[3] == word_of(from.ip);
      matches = wildcard || mapped;
    } else {
      matches = words[0] == 0 || words[0] == word_of(from.ip);
    }
    if (!matches) continue;
    std::uint32_t uid = 0;
    const auto r = std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid);
    if (r.ec != std::errc()) continue;
    owners.push_back(static_cast<uid_t>(uid));
  }
  return owners;
}

bool sent_by_this_user(const Address& from) {
  std::vector<uid_t> owners;
  for (const auto& [name, v6] : {std::pair{"/proc/net/udp", false}, std::pair{"/proc/net/udp6", true}}) {
    std::ifstream in(name);
    // A table that cannot be opened is passed over, and the other alone can still decide.
    if (!in) continue;
    const std::string table{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto found = socket_owners(table, v6, from);
    owners.insert(owners.end(), found.begin(), found.end());
  }
  // A sender that has already closed its socket leaves no row, and that too is answered with no.
  if (owners.empty()) return false;
  const uid_t me = ::geteuid();
  for (const uid_t owner : owners)
    if (owner != me) return false;
  return true;
}

}  // namespace orvane::osc
