#include "files/small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include <fmt/format.h>

namespace orvane::files {
namespace {

std::string reason(int err) { return std::generic_category().message(err); }

std::string size_text(std::size_t bytes) {
  if (bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
  if (bytes % 1024 == 0) return fmt::format("{} KiB", bytes / 1024);
  return fmt::format("{} bytes", bytes);
}

// Closes the descriptor on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
  const Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return std::unexpected(reason(errno));
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return std::unexpected(reason(errno));
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::string("it is a folder"));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("it is not a regular file"));
  const std::string too_large = "it is larger than " + size_text(max_bytes);
  if (st.st_size < 0 || static_cast<std::uintmax_t>(st.st_size) > max_bytes) return std::unexpected(too_large);
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  // The file may grow while it is read: one byte past the bound is enough
  // to refuse it.
  while (out.size() <= max_bytes) {
    const ssize_t n = ::read(file.fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(reason(errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return std::unexpected(too_large);
}

}  // namespace orvane::files
