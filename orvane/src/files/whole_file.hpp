#pragma once
// Whole-file writing: the live app's kept settings (settings.json, video.json)
// are replaced so that a reader never finds them half-written.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace orvane::files {

// Makes the target's folder and its missing parents (a bare file name makes
// none), then writes the contents beside the target under
// "<name>.<pid>.part" (settings.json.812.part in process 812), forces them to
// the disk, renames the file over the target and forces the folder. The target
// afterwards holds its old bytes or exactly the new ones; no temporary file
// stays behind, whatever failed. Two threads writing one target take turns.
// The error is the system's message and code, as in "No such file or
// directory (os error 2)"; wording and reporting are the caller's.
std::expected<void, std::string> write_whole(const std::filesystem::path& path, std::string_view contents);

}  // namespace orvane::files
