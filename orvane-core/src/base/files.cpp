#include "base/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace orvane_core {
namespace {

std::string reason(int err) { return std::generic_category().message(err); }

std::filesystem::path home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return {};
}

}  // namespace

std::filesystem::path cache_dir() {
  // The XDG rules ignore a relative value.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
    return std::filesystem::path(xdg) / "cantiva";
  const auto home = home_dir();
  if (home.empty()) return {};
  return home / ".cache" / "cantiva";
}

std::expected<void, std::string> make_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("the folder '" + dir.string() + "' could not be made: " + ec.message());
  return {};
}

std::filesystem::path temp_name(const std::filesystem::path& path) {
  auto name = path;
  name += '.' + std::to_string(static_cast<long>(getpid())) + ".tmp";
  return name;
}

std::expected<void, std::string> write_atomically(const std::filesystem::path& path, std::string_view bytes) {
  // Two threads of this process may write the same file at once (two engines
  // filling one cache entry): each takes a temporary name of its own, so
  // neither can truncate or interleave the other's bytes. The plain
  // "<name>.<pid>.tmp" comes first; one left behind by a stopped process of
  // the same id, or in use by another thread, moves this writer on to the next.
  std::filesystem::path tmp = temp_name(path);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  for (int k = 1; fd < 0 && errno == EEXIST && k < 64; ++k) {
    tmp = path;
    tmp += '.' + std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(k) + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  }
  if (fd < 0) return std::unexpected(reason(errno));
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(reason(err));
  };
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(reason(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(reason(err));
  }
  return {};
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(reason(errno));
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return std::unexpected(reason(err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace orvane_core
