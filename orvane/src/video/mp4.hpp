#pragma once
// The MP4's index moved in front of its media, so a video plays as soon as
// its first bytes arrive: the "moov" box is copied before the "mdat" box and
// every chunk offset in it grows by the moov's size.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace orvane::video::mp4 {

// Copies `source` into `destination` (through a temporary name, moved over
// at the end) with the index in front. A file with its index in front
// already is copied as it is; one with an edit list is refused.
std::expected<void, std::string> index_first(const std::filesystem::path& source,
                                             const std::filesystem::path& destination);

// Adds `amount` to every chunk offset inside the box `bytes` (its children
// start 8 bytes in), walking the index's nested boxes; sets `edit_list`
// when an edit list is met.
std::expected<void, std::string> shift(std::span<std::uint8_t> bytes, std::uint64_t amount, bool& edit_list);

}  // namespace orvane::video::mp4
