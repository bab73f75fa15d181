#pragma once
// Files and the per-user cache folder.
//
// Caches live in $XDG_CACHE_HOME/cantiva, else ~/.cache/cantiva: a folder of
// the user's own, because /tmp is shared and a cache there could be planted
// by another user. Whatever is read back from a cache is still checked by its
// reader and rebuilt when wrong.
//
// Files that must never be seen half-written go to "<name>.<pid>.tmp" (or, when
// another writer holds that name, "<name>.<pid>-<k>.tmp") in the
// same folder and are renamed over the final name, so a reader sees the old
// file or the new one, never a mix.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace orvane_core {

// The cache folder (not created). Empty when neither XDG_CACHE_HOME nor a home
// folder can be found.
std::filesystem::path cache_dir();

// Makes the folder and its parents; the error text names the folder and the
// system's reason.
std::expected<void, std::string> make_dirs(const std::filesystem::path& dir);

// "<path>.<pid>.tmp": the temporary name a whole-file write goes to first.
std::filesystem::path temp_name(const std::filesystem::path& path);

// Writes the bytes to the temporary name, flushes them to the disk and renames
// the file over `path`. On failure the temporary file is removed and `path` is
// left as it was; the error text is the system's reason (callers put it into
// their own sentence).
std::expected<void, std::string> write_atomically(const std::filesystem::path& path, std::string_view bytes);

// The whole file; the error text is the system's reason.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace orvane_core
