#pragma once
// `loudness`: integrated loudness and true peak of audio files, as the
// streaming services measure them, and with a target what levelling to it
// would take.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "console/listing.hpp"

namespace orvane::console {

Output loudness_command(const std::vector<std::string>& files, std::optional<double> to, bool json,
                        std::FILE* out_now = nullptr);

}  // namespace orvane::console
