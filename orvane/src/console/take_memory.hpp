#pragma once
// How much memory a render's take needs, and how much the process may have:
// a take longer than the machine holds is refused before anything is
// rendered, with one line, instead of dying of an allocation mid-way.
#include <cstdint>
#include <optional>
#include <string>

namespace orvane::console {

// The bytes the streaming render holds at its fullest for a take of at most
// `frames` frames: what the offline driver and the finishing step keep at
// once. The one place to change when the take's store changes.
std::uint64_t take_bytes(std::uint64_t frames);

// The memory this process may use: the machine's, its control group's limit
// or what its address-space limit leaves, whichever is least; 0 when none
// can be read.
std::uint64_t usable_memory();

// Why a streaming take of `frames` frames is too large for `memory_bytes`;
// none when it fits or the memory is unknown.
std::optional<std::string> take_too_large(std::uint64_t frames, std::uint64_t memory_bytes);

// Bytes as GiB, for messages.
double gib(double bytes);

}  // namespace orvane::console
