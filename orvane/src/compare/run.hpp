#pragma once
// The `compare` command from its parsed options to its end. With --list it
// prints each piece's length and each version's gain on standard output,
// loading one piece at a time and dropping it before the next, and plays
// nothing.
#include <cstdio>
#include <expected>
#include <string>

#include "console/compare_args.hpp"

namespace orvane::compare {

using console::CompareArgs;

// The system's texts for failures (exit code 2 with "error: ").
std::expected<void, std::string> run(const console::CompareArgs& args, std::FILE* out = stdout);

// A time of t seconds as the listing and the screen show it: whole minutes,
// then the rest of the seconds to one decimal, "0:05.0", "12:59.9".
std::string time_text(double seconds);

// One listing's lines: the piece's "name  (time)", a version's
// "  i  label  gain dB  path", the label padded to 24 characters.
std::string piece_line(const std::string& name, double seconds);
std::string version_line(std::size_t number, const std::string& label, double gain_db, const std::string& path);

}  // namespace orvane::compare
