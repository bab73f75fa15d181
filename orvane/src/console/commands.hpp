#pragma once
// The console program's command line: its subcommands and their options, as
// data for the parser.
#include "cli/args.hpp"

namespace orvane::console {

inline constexpr const char* kProgram = "cantiva-cli";
inline constexpr const char* kVersion = "1.0.0 (build 4ddfb50)";

const cli::App& cli_app();

}  // namespace orvane::console
