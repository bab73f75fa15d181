#pragma once
// UDP on the loopback address, as the OSC server and its answers use it: an
// owned socket bound to 127.0.0.1, and the peer address every reply goes to.
// No SO_REUSEADDR: a second server on a busy port must be told so.
#include <netinet/in.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace orvane::osc {

// An IPv4 socket address (the server binds 127.0.0.1 only, so every sender
// it hears is one).
struct Address {
  std::uint32_t ip = 0x7F000001;  // host byte order
  std::uint16_t port = 0;

  static Address of(const sockaddr_in& a) noexcept { return {ntohl(a.sin_addr.s_addr), ntohs(a.sin_port)}; }
  sockaddr_in to_sockaddr() const noexcept;

  friend bool operator==(const Address&, const Address&) = default;
};

class UdpSocket {
 public:
  UdpSocket() = default;
  explicit UdpSocket(int fd) noexcept : fd_(fd) {}
  UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  UdpSocket& operator=(UdpSocket&& other) noexcept;
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;
  ~UdpSocket() { close(); }

  // A socket bound to 127.0.0.1:port (0: a port the system picks); the
  // errno of the failing call otherwise.
  static std::expected<UdpSocket, int> bind_loopback(std::uint16_t port) noexcept;

  int fd() const noexcept { return fd_; }
  bool open() const noexcept { return fd_ >= 0; }
  void close() noexcept;

  // The bound port, or the errno.
  std::expected<std::uint16_t, int> local_port() const noexcept;
  // A second descriptor of the same socket, or the errno.
  std::expected<UdpSocket, int> duplicate() const noexcept;
  // One datagram; false when it was not sent (the caller ignores it).
  bool send_to(const Address& to, std::span<const std::uint8_t> bytes) const noexcept;

 private:
  int fd_ = -1;
};

// The system's text for an errno value.
std::string system_text(int error);

// Sends one datagram from a fresh socket on an ephemeral port of 127.0.0.1,
// closed at once: how answers from outside the listener leave. A failed bind
// or send loses the datagram.
void send_from_fresh_socket(const Address& to, std::span<const std::uint8_t> bytes) noexcept;

}  // namespace orvane::osc
