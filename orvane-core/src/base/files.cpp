#include "base/files.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <compare>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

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

std::filesystem::path part_name(const std::filesystem::path& path) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "." + text.
  auto name = path;
  name += ".";
  name += std::to_string(static_cast<long>(getpid()));
  name += ".part";
  return name;
}

// The names being written by this process, each by one thread at a time. A
// name is its folder's identity and its last component, so two spellings of
// one folder are one name.
namespace {

struct NameKey {
  dev_t dev;
  ino_t ino;
  std::string name;
  auto operator<=>(const NameKey&) const = default;
};

class NamesInUse {
 public:
  void take(const NameKey& key) {
    std::unique_lock lock(mutex_);
    freed_.wait(lock, [&] { return !busy_.contains(key); });
    busy_.insert(key);
  }
  void give(const NameKey& key) {
    {
      std::lock_guard lock(mutex_);
      busy_.erase(key);
    }
    freed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::set<NameKey> busy_;
};

// Never destroyed: a thread may still finish a write while the process exits.
NamesInUse& names_in_use() {
  static auto* names = new NamesInUse;
  return *names;
}

std::error_code sys_error(int err) { return {err, std::generic_category()}; }

}  // namespace

std::expected<PartFile, std::error_code> PartFile::open(const std::filesystem::path& target) {
  std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") return std::unexpected(sys_error(EISDIR));
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  PartFile f;
  // The folder is held open: the temporary file, the rename and the folder's
  // sync all act on this one folder, whatever happens to its path meanwhile.
  f.dir_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (f.dir_ < 0 && errno == EACCES) {
    // A folder one may write into but not list: it can still be written, only
    // not forced to the disk.
    f.dir_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    f.dir_sync_ = false;
  }
  if (f.dir_ < 0) return std::unexpected(sys_error(errno));
  struct stat st {};
  if (::fstat(f.dir_, &st) != 0) return std::unexpected(sys_error(errno));
  f.dev_ = st.st_dev;
  f.ino_ = st.st_ino;
  f.part_ = part_name(name).native();
  f.name_ = std::move(name);
  names_in_use().take({f.dev_, f.ino_, f.name_});
  f.claimed_ = true;
  // What lies under the temporary name was left by a process of this id that
  // stopped midway: it goes, and the file is made anew, so that a link planted
  // there cannot send the bytes elsewhere.
  ::unlinkat(f.dir_, f.part_.c_str(), 0);
  f.fd_ = ::openat(f.dir_, f.part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (f.fd_ < 0) return std::unexpected(sys_error(errno));
  f.made_ = true;
  return f;
}

PartFile::PartFile(PartFile&& other) noexcept { *this = std::move(other); }

PartFile& PartFile::operator=(PartFile&& other) noexcept {
  if (this == &other) return *this;
  discard();
  release();
  dir_ = std::exchange(other.dir_, -1);
  fd_ = std::exchange(other.fd_, -1);
  dir_sync_ = other.dir_sync_;
  made_ = std::exchange(other.made_, false);
  name_ = std::move(other.name_);
  part_ = std::move(other.part_);
  dev_ = other.dev_;
  ino_ = other.ino_;
  claimed_ = std::exchange(other.claimed_, false);
  return *this;
}

PartFile::~PartFile() {
  discard();
  release();
}

void PartFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (made_) ::unlinkat(dir_, part_.c_str(), 0);
  made_ = false;
}

void PartFile::release() noexcept {
  if (dir_ >= 0) ::close(dir_);
  dir_ = -1;
  if (claimed_) names_in_use().give({dev_, ino_, name_});
  claimed_ = false;
}

std::expected<void, std::error_code> PartFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(sys_error(EBADF));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> PartFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(sys_error(EBADF));
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::pwrite(fd_, p, left, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno));
    }
    p += n;
    offset += static_cast<std::uint64_t>(n);
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

std::expected<void, std::error_code> PartFile::commit() {
  if (fd_ < 0) return std::unexpected(sys_error(EBADF));
  auto fail = [&](int err) -> std::expected<void, std::error_code> {
    discard();
    return std::unexpected(sys_error(err));
  };
  // Forced before the rename: otherwise a power cut soon after could leave
  // the target renamed but empty.
  if (::fsync(fd_) != 0) return fail(errno);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail(errno);
  if (::renameat(dir_, part_.c_str(), dir_, name_.c_str()) != 0) return fail(errno);
  made_ = false;
  // The rename itself lives in the folder. EINVAL: a file system that keeps
  // nothing to force for folders.
  if (dir_sync_ && ::fsync(dir_) != 0 && errno != EINVAL) return std::unexpected(sys_error(errno));
  return {};
}

std::expected<void, std::error_code> write_atomically(const std::filesystem::path& path, std::string_view bytes) {
  auto file = PartFile::open(path);
  if (!file) return std::unexpected(file.error());
  if (auto r = file->write(bytes); !r) return r;
  return file->commit();
}

std::string os_error_text(std::error_code error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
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
