#pragma once
// Reading a small text file that a user names (a preset file): only a
// regular file, and only up to a bound. A FIFO, a device such as /dev/zero or
// a folder named by mistake must give an error at once, never hang the
// program or fill its memory.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace orvane::files {

// The whole file when it is a regular file of at most `max_bytes` bytes;
// otherwise the reason in a few words ("it is a folder", "it is not a
// regular file", "it is larger than 1 MiB"), or the system's message.
std::expected<std::string, std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace orvane::files
