#pragma once
// Files and the per-user cache folder.
//
// Caches live in $XDG_CACHE_HOME/cantiva, else ~/.cache/cantiva: a folder of
// the user's own, because /tmp is shared and a cache there could be planted
// by another user. Whatever is read back from a cache is still checked by its
// reader and rebuilt when wrong.
//
// Files that must never be seen half-written (caches, settings, renders) all
// go through PartFile: the bytes go to "<name>.<pid>.part" beside the target,
// are forced to the disk, the file is renamed over the target in one step and
// the folder is forced to the disk after the rename. A reader sees the old
// file or the new one, never a mix, and after a power cut the target holds its
// old bytes or the whole new file. On any failure the temporary file is
// removed and the target keeps its old bytes.
//
// A process stopped during its write (killed, or the machine went down)
// leaves its temporary file behind: the next write of the same target removes
// those of processes that no longer run (never a running one's).
//
// The temporary name holds the process id, so two processes never share it;
// two threads of this process writing the same target would, so they take
// turns (one process-wide table of the names being written, under a mutex).
// Writers of different targets never wait for each other.
//
// Only a regular file, or nothing, is ever replaced (Links::Follow, for the
// files a user names). A target that is a link
// is followed (through any chain of links, dangling or not) and the file it
// leads to is replaced, the link kept. A target that exists and is neither a
// regular file nor a folder (a device such as /dev/null, a FIFO, a terminal,
// /dev/stdout) is written directly, in place, with no temporary file: nothing
// else could be meant by writing there. A FIFO that no one reads is refused
// at once (ENXIO) rather than waited for. Caches write with Links::Replace:
// their entries are the program's own names in its own folder, so whatever
// lies under the name (a planted link, a FIFO) is replaced by the new file and
// never followed or written into.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orvane_core {

// The cache folder (not created). Empty when neither XDG_CACHE_HOME nor a home
// folder can be found.
std::filesystem::path cache_dir();

// Makes the folder and its parents; the error text names the folder and the
// system's reason.
std::expected<void, std::string> make_dirs(const std::filesystem::path& dir);

// "<path>.<pid>.part": the temporary name a file is written under first.
// When that name would be longer than `name_max` bytes (the folder's limit on
// one name), the target's name is cut at a UTF-8 boundary and "~" and 16 hex
// digits of a hash of the whole name take the place of the rest, so that
// every target still has a temporary name of its own.
std::filesystem::path part_name(const std::filesystem::path& path, std::size_t name_max = 255);

// What a target that is a link means: the file it leads to (a user's output),
// or only the name itself (a cache entry).
enum class Links { Follow, Replace };

// One file being written under its temporary name. Made by open, filled by
// write and write_at, put in place by commit; dropped uncommitted, it takes
// the temporary file away. While it lives, another thread of this process
// that opens the same target waits, so a thread must not open a second one
// for a target it is still writing.
class PartFile {
 public:
  // Opens the target's folder and creates the temporary file in it (a stale
  // one of that name is removed first, and a link there is never followed;
  // the target's temporary files of processes that no longer run go too).
  // The target's folder must exist. A target that is a device, FIFO or
  // terminal is opened for writing directly instead (see above); a folder is
  // refused (EISDIR).
  static std::expected<PartFile, std::error_code> open(const std::filesystem::path& target,
                                                       Links links = Links::Follow);

  PartFile(PartFile&& other) noexcept;
  PartFile& operator=(PartFile&& other) noexcept;
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile();

  // Appends all the bytes, however many writes the system takes for them.
  std::expected<void, std::error_code> write(std::string_view bytes);
  // Writes over bytes already written (a header filled in at the end).
  std::expected<void, std::error_code> write_at(std::uint64_t offset, std::string_view bytes);
  // Forces the file to the disk, renames it over the target and forces the
  // folder. Before the rename every failure removes the temporary file; an
  // error in forcing the folder afterwards is reported with the target
  // already replaced. Written directly, the bytes held back (where the target
  // cannot seek) go out now.
  std::expected<void, std::error_code> commit();

  // Whether the target is written directly (a device, FIFO or terminal).
  bool direct() const noexcept { return direct_; }

 private:
  PartFile() = default;
  static std::expected<PartFile, std::error_code> open_direct(const std::filesystem::path& target);
  static std::expected<PartFile, std::error_code> open_part(const std::filesystem::path& target);
  void discard() noexcept;
  void release() noexcept;

  int dir_ = -1;  // the target's folder
  int fd_ = -1;   // the temporary file, while open
  bool dir_sync_ = true;
  bool made_ = false;  // the temporary file exists under part_
  std::string name_, part_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
  bool claimed_ = false;
  int live_ = -1;          // its entry in the table remove_parts_now reads
  bool direct_ = false;    // writing straight into a device, FIFO or terminal
  bool seekable_ = false;  // ... that can seek; else the bytes wait in held_
  std::string held_;
};

// Takes away every temporary file this process is writing at the moment:
// for a handler of a signal that ends the process, so an interrupted write
// leaves no "<name>.<pid>.part" behind. Only async-signal-safe calls; the
// process must end right after it, as the files' writers are not told.
void remove_parts_now() noexcept;

// The bytes as the whole new contents of `path`, through a PartFile. The
// folder must exist.
std::expected<void, std::error_code> write_atomically(const std::filesystem::path& path, std::string_view bytes,
                                                      Links links = Links::Follow);

// A cache entry's bytes: the file under `path` itself, never a link's target,
// and only when it is a regular file of at most `most_bytes` (so a planted
// link to /dev/zero, a FIFO or an oversized file is no entry, and nothing
// waits or fills the memory). None for anything else, and for any error.
std::optional<std::string> read_cache_entry(const std::filesystem::path& path, std::uint64_t most_bytes);

// The system's message and code in the form error texts show them:
// "No such file or directory (os error 2)".
std::string os_error_text(std::error_code error);

// The whole file; the error text is the system's reason.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace orvane_core
