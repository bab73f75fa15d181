#pragma once
// The file-open dialog and the colour chooser, without ever blocking the
// window's frame loop: each request runs on a thread of its own, and its one
// answer comes back over a channel that the caller polls once a frame (and
// may drop at any time; a late answer is then discarded).
//
// Here zenity shows them, started with an argument list, never a shell
// string. The dialog is attached to the window in front (_NET_ACTIVE_WINDOW)
// so that it opens over it even when that is another program's window. Where
// no desktop runs (neither DISPLAY nor WAYLAND_DISPLAY set) a request answers
// nothing at once and says why on the error stream: zenity would end with
// the code of a cancel there, and the user would never learn why.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/channel.hpp"

namespace orvane::platform::browse {

// A 128-bit identifier, the bytes as its text form writes them.
using Guid = std::array<std::uint8_t, 16>;

// One file-dialog request.
struct Kind {
  std::optional<std::filesystem::path> start_folder;  // the folder shown first
  // The identifier of this dialog's remembered state. zenity keeps no state
  // per dialog, so it is carried but not handed on.
  Guid client{};
  // (name, patterns) in the order of the dialog's type list; patterns are
  // ";"-separated, "*.*" meaning every file, letters matched in either case.
  std::vector<std::pair<std::string, std::string>> filters;
  std::string title;
};

struct Colour {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Colour&) const = default;
};

// An X window id.
using Window = unsigned long;

using PathAnswer = orvane_core::Receiver<std::optional<std::filesystem::path>>;
using ColourAnswer = orvane_core::Receiver<std::optional<Colour>>;

// Shows the file-open dialog for the request; returns at once.
PathAnswer open_box(Kind request);

// The MIDI file dialog: starts in the remembered folder when it exists, else
// in the newest numbered folder of the Melvarre archive (Documents/Melvarre/
// midi_archive), else in the loaded file's folder, else in the current one.
PathAnswer midi_file(const std::optional<std::filesystem::path>& remembered,
                     const std::optional<std::filesystem::path>& current);

// Shows the colour chooser starting at `initial`; returns at once.
ColourAnswer colour(Colour initial);

// The window in front now (_NET_ACTIVE_WINDOW of the X display), or none.
std::optional<Window> owner();

// The file dialog itself, on the dialog thread: the chosen path, or none when
// the user cancels or anything fails.
std::optional<std::filesystem::path> ask(const std::optional<Window>& owner_window, const Kind& request);

// The sub-folder whose name is the largest number (an unsigned 32-bit
// decimal, "007" reading as 7); among equal numbers the one whose name sorts
// last in byte order. None when there is no such folder or the folder cannot
// be read.
std::optional<std::filesystem::path> newest_songs(const std::filesystem::path& folder);

// The zenity argument lists that ask and colour run.
std::vector<std::string> file_dialog_argv(const Kind& request, const std::optional<Window>& owner_window);
std::vector<std::string> colour_argv(Colour initial, const std::optional<Window>& owner_window);

}  // namespace orvane::platform::browse
