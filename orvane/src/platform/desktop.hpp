#pragma once
// Desktop services for the windowed program's actions and dialogs: show a
// file in the file manager, put text on the clipboard, open a file or web
// address with the program the desktop associates with it, and name the
// running system for the details text. Callers run them on the main thread
// and show a returned error text to the user.
//
// Here the desktop's own programs and the session bus serve them:
//   show_in_folder   org.freedesktop.FileManager1.ShowItems on the session
//                    bus, on a thread of its own; xdg-open of the folder when
//                    that fails
//   copy             GLFW's clipboard (the window's toolkit)
//   open             xdg-open
//   windows_version  os-release and the kernel's release
// Where no desktop runs each answers with an error text (or a line on the
// error stream) and nothing waits.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace orvane::platform::desktop {

// Looks the path up and returns once it is known to be there; the file
// manager opens a moment later, with the file selected. Errors: the path as
// given, ": " and the system's reason when it cannot be made absolute (an
// empty path); "<absolute path> isn't there any more." when it does not exist.
// A failure after that goes to the error stream, and xdg-open of the file's
// folder is tried once.
std::expected<void, std::string> show_in_folder(const std::filesystem::path& path);

// Replaces the clipboard's text. CR LF line ends become LF, as X11 text
// expects. Main thread only (GLFW's rule); GLFW is initialised here when the
// window has not done so. Error: "the clipboard: " and GLFW's reason.
std::expected<void, std::string> copy(std::string_view text);

// Opens a file or a web address with xdg-open. Success once xdg-open has
// ended well, or is still running after a short grace; else "the desktop
// could not open <target>".
std::expected<void, std::string> open(std::string_view target);

// "<system>, kernel <release>": the system's PRETTY_NAME from
// /etc/os-release (else /usr/lib/os-release), else its NAME and VERSION,
// else "Linux"; the release is uname's. Never fails.
std::string windows_version();
// The same from the first of `files` that can be read.
std::string windows_version(std::span<const std::filesystem::path> files);

}  // namespace orvane::platform::desktop
