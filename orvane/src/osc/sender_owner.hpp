#pragma once
// Who sent a datagram on 127.0.0.1. Every local user's programs reach the
// loopback port, so a request that makes this program write a file is taken
// only from a socket of this user: the kernel's UDP tables (/proc/net/udp and
// /proc/net/udp6) name the owner of every bound socket.
#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "osc/udp.hpp"

namespace orvane::osc {

// The owners (uids) of the sockets in one kernel UDP table (`v6` for the
// udp6 form) that could have sent from `from`: bound to its port and to its
// address or to the wildcard (in udp6, the IPv4-mapped form of its address
// or ::).
std::vector<uid_t> socket_owners(std::string_view table, bool v6, const Address& from);

// True when at least one socket could have sent from `from` and every such
// socket is this process's user's.
bool sent_by_this_user(const Address& from);

}  // namespace orvane::osc
