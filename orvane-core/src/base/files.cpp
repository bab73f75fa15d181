#include "base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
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

namespace {

std::filesystem::path part_name_of(const std::filesystem::path& path, long pid, std::size_t name_max) {
  // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on "." + text.
  std::string tail = ".";
  tail += std::to_string(pid);
  tail += ".part";
  const std::string name = path.filename().string();
  if (name.size() + tail.size() <= name_max) {
    auto whole = path;
    whole += tail;
    return whole;
  }
  // Too long for the folder: the start of the name, "~" and a hash of all of
  // it (64-bit FNV-1a), so two long names that share their start still get
  // temporary names of their own.
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  std::string tag = "~";
  static constexpr char kHex[] = "0123456789abcdef";
  for (int d = 15; d >= 0; --d) tag += kHex[(h >> (4 * d)) & 0xf];
  std::size_t keep = name_max > tag.size() + tail.size() ? name_max - tag.size() - tail.size() : 0;
  keep = std::min(keep, name.size());
  // Never cut inside a UTF-8 sequence: back up over continuation bytes.
  while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  std::string short_name = name.substr(0, keep);
  short_name += tag;
  short_name += tail;
  auto shortened = path;
  shortened.replace_filename(short_name);
  return shortened;
}

// Removes the temporary files of target `name` in the folder `dir` that a
// process which no longer runs left behind (one stopped during its write:
// killed, or the machine went down). A running process's file is never
// touched, nor one of another user, a link or anything but a regular file.
void remove_stale_parts(int dir, const std::string& name, std::size_t name_max) {
  const int fd = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;  // a folder one may not list
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  const long me = static_cast<long>(::getpid());
  const uid_t uid = ::geteuid();
  while (const dirent* entry = ::readdir(listing)) {
    std::string_view found = entry->d_name;
    if (!found.ends_with(".part")) continue;
    found.remove_suffix(5);
    const auto dot = found.rfind('.');
    if (dot == std::string_view::npos) continue;
    const std::string_view digits = found.substr(dot + 1);
    long pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0 || pid == me) continue;
    if (part_name_of(name, pid, name_max).native() != entry->d_name) continue;
    // Running, or another user's process (EPERM): kept.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid)
      continue;
    ::unlinkat(dir, entry->d_name, 0);
  }
  ::closedir(listing);
}

}  // namespace

std::filesystem::path part_name(const std::filesystem::path& path, std::size_t name_max) {
  return part_name_of(path, static_cast<long>(::getpid()), name_max);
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

// The temporary files being written now, for remove_parts_now, which may run
// in a signal handler on any thread: fixed entries, each a folder descriptor
// and a name, published by the folder once the name is in place. An entry
// is free at -1 and being filled at -2. Past the table's size a file is
// written all the same, only not taken away by a signal.
struct LivePart {
  std::atomic<int> dir{-1};
  char name[256] = {};
};
constexpr int kLiveParts = 32;
LivePart live_parts[kLiveParts];

int enter_live(int dir, const std::string& name) {
  if (name.size() >= sizeof LivePart::name) return -1;
  for (int i = 0; i < kLiveParts; ++i) {
    int free = -1;
    if (!live_parts[i].dir.compare_exchange_strong(free, -2, std::memory_order_acquire)) continue;
    std::memcpy(live_parts[i].name, name.c_str(), name.size() + 1);
    live_parts[i].dir.store(dir, std::memory_order_release);
    return i;
  }
  return -1;
}

void leave_live(int& entry) {
  if (entry >= 0) live_parts[entry].dir.store(-1, std::memory_order_release);
  entry = -1;
}

}  // namespace

void remove_parts_now() noexcept {
  for (auto& part : live_parts)
    if (const int dir = part.dir.load(std::memory_order_acquire); dir >= 0) ::unlinkat(dir, part.name, 0);
}

namespace {

// Follows the links of the last component, as many as there are (up to the
// system's 40), to the name a write to `target` means: the first one that is
// not a link, or that does not exist (a dangling link's end).
std::expected<std::filesystem::path, int> final_name(std::filesystem::path p) {
  for (int hops = 0; hops <= 40; ++hops) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;
      return std::unexpected(errno);
    }
    if (!S_ISLNK(st.st_mode)) return p;
    std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    for (;;) {
      const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
      if (n < 0) return std::unexpected(errno);
      if (static_cast<std::size_t>(n) < link.size()) {
        link.resize(static_cast<std::size_t>(n));
        break;
      }
      link.resize(link.size() * 2);
    }
    const std::filesystem::path next(link);
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return std::unexpected(ELOOP);
}

}  // namespace

std::expected<PartFile, std::error_code> PartFile::open(const std::filesystem::path& target, Links links) {
  if (links == Links::Replace) return open_part(target);
  // What is there now, links followed.
  struct stat there {};
  const bool exists = ::stat(target.c_str(), &there) == 0;
  if (!exists && errno != ENOENT) return std::unexpected(sys_error(errno));
  if (exists && S_ISDIR(there.st_mode)) return std::unexpected(sys_error(EISDIR));
  if (exists && !S_ISREG(there.st_mode)) return open_direct(target);
  // A regular file or nothing: the name at the end of the links is the one
  // replaced (or made), so the links stay links.
  const auto final = final_name(target);
  if (!final) return std::unexpected(sys_error(final.error()));
  if (exists) {
    // A name the links cannot show (/proc/self/fd/N of a deleted file): the
    // file can only be written where it is.
    struct stat at {};
    if (::lstat(final->c_str(), &at) != 0 || at.st_dev != there.st_dev || at.st_ino != there.st_ino)
      return open_direct(target);
  }
  return open_part(*final);
}

std::expected<PartFile, std::error_code> PartFile::open_part(const std::filesystem::path& target) {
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
  // The temporary name fits the folder's own limit on a name.
  const long name_max = ::fpathconf(f.dir_, _PC_NAME_MAX);
  f.part_ = part_name(name, name_max > 0 ? static_cast<std::size_t>(name_max) : 255).native();
  f.name_ = std::move(name);
  names_in_use().take({f.dev_, f.ino_, f.name_});
  f.claimed_ = true;
  // What lies under the temporary name was left by a process of this id that
  // stopped midway: it goes, and the file is made anew, so that a link planted
  // there cannot send the bytes elsewhere.
  ::unlinkat(f.dir_, f.part_.c_str(), 0);
  f.live_ = enter_live(f.dir_, f.part_);
  remove_stale_parts(f.dir_, f.name_, name_max > 0 ? static_cast<std::size_t>(name_max) : 255);
  f.fd_ = ::openat(f.dir_, f.part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (f.fd_ < 0) return std::unexpected(sys_error(errno));
  f.made_ = true;
  return f;
}

std::expected<PartFile, std::error_code> PartFile::open_direct(const std::filesystem::path& target) {
  PartFile f;
  f.direct_ = true;
  // Not blocking while opening: a FIFO that no one reads is refused at once
  // (ENXIO) instead of waiting for a reader that may never come.
  f.fd_ = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f.fd_ < 0) return std::unexpected(sys_error(errno));
  const int flags = ::fcntl(f.fd_, F_GETFL);
  if (flags < 0 || ::fcntl(f.fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) return std::unexpected(sys_error(errno));
  // A pipe, FIFO or terminal cannot go back to fill in a header: its bytes
  // wait until the commit.
  f.seekable_ = ::lseek(f.fd_, 0, SEEK_CUR) >= 0;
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
  live_ = std::exchange(other.live_, -1);
  direct_ = other.direct_;
  seekable_ = other.seekable_;
  held_ = std::move(other.held_);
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
  leave_live(live_);
  held_.clear();
}

void PartFile::release() noexcept {
  leave_live(live_);
  if (dir_ >= 0) ::close(dir_);
  dir_ = -1;
  if (claimed_) names_in_use().give({dev_, ino_, name_});
  claimed_ = false;
}

namespace {

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(sys_error(errno));
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

std::expected<void, std::error_code> PartFile::write(std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(sys_error(EBADF));
  if (direct_ && !seekable_) {
    held_.append(bytes);
    return {};
  }
  return write_all(fd_, bytes);
}

std::expected<void, std::error_code> PartFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (fd_ < 0) return std::unexpected(sys_error(EBADF));
  if (direct_ && !seekable_) {
    if (offset > held_.size()) held_.resize(static_cast<std::size_t>(offset), '\0');
    const std::size_t at = static_cast<std::size_t>(offset);
    held_.replace(at, std::min(bytes.size(), held_.size() - at), bytes);
    return {};
  }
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
  if (direct_) {
    if (!held_.empty()) {
      if (auto r = write_all(fd_, held_); !r) return fail(r.error().value());
      held_.clear();
    }
    // A disk behind a block device is forced; pipes, terminals and the like
    // keep nothing to force (EINVAL, EROFS, ENOTSUP).
    if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) return fail(errno);
    const int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return std::unexpected(sys_error(errno));
    return {};
  }
  // Forced before the rename: otherwise a power cut soon after could leave
  // the target renamed but empty.
  if (::fsync(fd_) != 0) return fail(errno);
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return fail(errno);
  if (::renameat(dir_, part_.c_str(), dir_, name_.c_str()) != 0) return fail(errno);
  made_ = false;
  leave_live(live_);
  // The rename itself lives in the folder. EINVAL: a file system that keeps
  // nothing to force for folders.
  if (dir_sync_ && ::fsync(dir_) != 0 && errno != EINVAL) return std::unexpected(sys_error(errno));
  return {};
}

std::expected<void, std::error_code> write_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                      Links links) {
  auto file = PartFile::open(path, links);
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

std::optional<std::string> read_cache_entry(const std::filesystem::path& path, std::uint64_t most_bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) <= most_bytes) {
    std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Cut short meanwhile (another writer replaced it): not this entry.
    if (got == bytes.size()) out = std::move(bytes);
  }
  ::close(fd);
  return out;
}

}  // namespace orvane_core
