#pragma once
// Folders: the home folder that holds the user's presets ("presets") and
// recordings ("recordings"), found once at start; the per-user folder it
// falls back to; the note that says where things went when the system names
// no Documents folder; and desktop::known_folder, the one place where the
// system is asked for a known folder.
//
// On Linux the known folders are the XDG ones:
//   Documents           XDG_DOCUMENTS_DIR of user-dirs.dirs (in $XDG_CONFIG_HOME,
//                       else ~/.config), $HOME expanded; else $HOME/Documents
//                       while HOME is set (even empty: then the relative
//                       "Documents")
//   roaming app data    $XDG_CONFIG_HOME if absolute, else $HOME/.config
//   local app data      $XDG_DATA_HOME if absolute, else $HOME/.local/share
//   temporary folder    the password database's home + /.local/share (a
//                       folder of the user's own); $TMPDIR or /tmp only when
//                       the user has no home there
// Paths are the system's bytes, kept as they are; display_text shows them.
// Nothing here reports an error: each choice that cannot be had falls
// through to the next.
#include <filesystem>
#include <optional>
#include <string>

namespace orvane::files {

// The home folder, or none: the current folder stays home. None when the
// current folder holds "presets" (or "tests" with "listen" in it); else the
// program's folder or the first of the four above it that holds one; else
// the folder ORVANE_HOME names (when set, even empty: the current folder),
// else user_folder(). In a folder of the last two, "presets" is made with its
// parents; when that fails, none.
std::optional<std::filesystem::path> home();

// Documents/"Cantiva", or fallback_folder() when no Documents folder is
// named. Makes nothing.
std::optional<std::filesystem::path> user_folder();

// The local application-data folder (the temporary folder when there is
// none) with "Tarvo Works"/"Cantiva". Makes nothing.
std::filesystem::path fallback_folder();

// "The system didn't name your Documents folder, so your presets and
// recordings are kept in <folder>." when no Documents folder is named and
// `folder` is fallback_folder() (compared component by component: trailing
// or doubled separators make no difference); else none.
std::optional<std::string> fallback_note(const std::filesystem::path& folder);

// A path as text: its bytes as UTF-8, each byte that is not part of a
// well-formed character shown as U+FFFD.
std::string display_text(const std::filesystem::path& path);

namespace desktop {

// The Documents folder (documents) or the roaming application-data folder
// (not documents), or none.
std::optional<std::filesystem::path> known_folder(bool documents);

}  // namespace desktop

}  // namespace orvane::files
