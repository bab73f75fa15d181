#pragma once
// `room`: the impulse responses of one reverb setting, written to a WAV file
// for measuring outside the program.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console/listing.hpp"

namespace orvane::console {

struct RoomArgs {
  std::optional<std::string> kind;
  std::vector<std::string> sets;
  std::string output;
  std::uint32_t rate = 48000;
  std::uint64_t seed = 1;
};

Output room_command(const RoomArgs& args);

}  // namespace orvane::console
