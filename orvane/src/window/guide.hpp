#pragma once
// The user guide: a page installed beside the program ("help/index.html" in
// its folder), else the maker's online guide, opened with the desktop's
// browser. Main thread (the desktop's opener waits a moment for xdg-open).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::window {

// The maker's web site, and its guide to Cantiva.
inline constexpr std::string_view kMakerSite = "https://tarvo.example.org/";
inline constexpr std::string_view kOnlineGuide = "https://tarvo.example.org/help/cantiva/";

// The folder Cantiva is installed in: the running program's; inside a
// plug-in, the folder of the plug-in's own module (the shared object this
// code was loaded with). None when it cannot be found, or when the hosted
// code is the program itself rather than a loaded module.
std::optional<std::filesystem::path> install_folder(bool hosted);

// Opens the installed guide of `folder` (none: no installed Cantiva was
// found), else the online guide; the status line that says what happened,
// none when the installed guide opened.
std::optional<std::string> open_guide(const std::optional<std::filesystem::path>& folder);

}  // namespace orvane::window
