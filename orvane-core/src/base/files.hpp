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
// The temporary name holds the process id, so two processes never share it;
// two threads of this process writing the same target would, so they take
// turns (one process-wide table of the names being written, under a mutex).
// Writers of different targets never wait for each other.
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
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
std::filesystem::path part_name(const std::filesystem::path& path);

// One file being written under its temporary name. Made by open, filled by
// write and write_at, put in place by commit; dropped uncommitted, it takes
// the temporary file away. While it lives, another thread of this process
// that opens the same target waits, so a thread must not open a second one
// for a target it is still writing.
class PartFile {
 public:
  // Opens the target's folder and creates the temporary file in it (a stale
  // one of that name is removed first, and a link there is never followed).
  // The target's folder must exist.
  static std::expected<PartFile, std::error_code> open(const std::filesystem::path& target);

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
  // already replaced.
  std::expected<void, std::error_code> commit();

 private:
  PartFile() = default;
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
};

// The bytes as the whole new contents of `path`, through a PartFile. The
// folder must exist.
std::expected<void, std::error_code> write_atomically(const std::filesystem::path& path, std::string_view bytes);

// The system's message and code in the form error texts show them:
// "No such file or directory (os error 2)".
std::string os_error_text(std::error_code error);

// The whole file; the error text is the system's reason.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace orvane_core
