#pragma once
// The console program's command line: its subcommands and their options, as
// data for the parser.
#include <string>

#include "cli/args.hpp"

namespace orvane::console {

inline constexpr const char* kProgram = "cantiva-cli";
inline constexpr const char* kRelease = "1.0.0";

// The release and, when the program was built from a git checkout, the
// commit: "1.0.0 (build 1a2b3c4)".
std::string version_text();

const cli::App& cli_app();

}  // namespace orvane::console
