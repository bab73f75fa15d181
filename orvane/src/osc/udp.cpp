/*
 * Opens, duplicates and closes IPv4 datagram sockets on the loopback address and sends single
 * datagrams through them. A UdpSocket owns at most one descriptor, with -1 for none, and Address
 * turns host-order values into the network-order form the system calls take. Failures come back as
 * errno values, except for sends, which give a bool or nothing.
 */
#include "osc/udp.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvane::osc {

sockaddr_in Address::to_sockaddr() const noexcept {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(ip);
  a.sin_port = htons(port);
  return a;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
  if (this != &other) {
    // The old descriptor is closed before the new one is taken, and the source is left at -1 so
    // that its destructor closes nothing.
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

void UdpSocket::close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::expected<UdpSocket, int> UdpSocket::bind_loopback(std::uint16_t port) noexcept {
  UdpSocket s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!s.open()) return std::unexpected(errno);
  const sockaddr_in a = Address{0x7F000001, port}.to_sockaddr();
  // errno is copied into the result before `s` is destroyed, so closing the socket cannot replace
  // the bind's error.
  if (::bind(s.fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) return std::unexpected(errno);
  return s;
}

std::expected<std::uint16_t, int> UdpSocket::local_port() const noexcept {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return std::unexpected(errno);
  return ntohs(a.sin_port);
}

std::expected<UdpSocket, int> UdpSocket::duplicate() const noexcept {
  const int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(errno);
  return UdpSocket(fd);
}

bool UdpSocket::send_to(const Address& to, std::span<const std::uint8_t> bytes) const noexcept {
  const sockaddr_in a = to.to_sockaddr();
  return ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&a), sizeof a) ==
         static_cast<ssize_t>(bytes.size());
}

std::string system_text(int error) {
  char buf[256];
  // The GNU form returns the text, which may or may not be in `buf`.
  return ::strerror_r(error, buf, sizeof buf);
}

void send_from_fresh_socket(const Address& to, std::span<const std::uint8_t> bytes) noexcept {
  if (auto s = UdpSocket::bind_loopback(0)) (void)s->send_to(to, bytes);
}

}  // namespace orvane::osc
