#pragma once
// The home folder the hosted app starts in: the folder named in the
// bundle's Contents/Resources/home.txt, else ORVANE_HOME as it stands, else
// the user's folder.
#include <filesystem>
#include <optional>

namespace orvane::vst {

// The folder a home.txt names: read only as a regular file (links followed)
// of at most 4 KiB, in UTF-8, trimmed of white space, naming an existing
// folder; else none.
std::optional<std::filesystem::path> home_named_in(const std::filesystem::path& file);
// The home folder for the module file given (its bundle's home.txt first),
// or none when no rule gives one.
std::optional<std::filesystem::path> home_for(const std::optional<std::filesystem::path>& module);
// The same for this module, found by an address inside it.
std::optional<std::filesystem::path> module_home();

}  // namespace orvane::vst
