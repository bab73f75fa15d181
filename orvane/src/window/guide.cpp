/*
 * Works out which folder the running code was loaded from and opens the guide page beneath it in
 * the desktop's browser. An empty folder or an absent page leads to the online guide instead, with
 * a status text that carries the reason.
 */
#include "window/guide.hpp"

#include <dlfcn.h>

#include <system_error>

#include <fmt/format.h>

#include "files/folders.hpp"
#include "live/label.hpp"
#include "platform/desktop.hpp"

namespace orvane::window {

namespace fs = std::filesystem;

namespace {

// An address inside the module that holds the window's code.
void anchor() {}

// A bare file name has an empty parent path, which becomes none: "/opt/x/prog" gives "/opt/x",
// "prog" gives none.
std::optional<fs::path> parent_of(const fs::path& file) {
  fs::path folder = file.parent_path();
  if (folder.empty()) return std::nullopt;
  return folder;
}

std::string cannot_open(std::string_view error) {
  return fmt::format("Can't open the user guide: {}. It's at {}", live::without_full_stops(error), kOnlineGuide);
}

}  // namespace

std::optional<fs::path> install_folder(bool hosted) {
  std::error_code ec;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (!hosted) return ec ? std::nullopt : parent_of(program);
  Dl_info info{};
  // dladdr maps an address to the module containing it, so the address must belong to a function
  // compiled into this module.
  if (::dladdr(reinterpret_cast<void*>(&anchor), &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == 0)
    return std::nullopt;
  const fs::path module = fs::canonical(info.dli_fname, ec);
  if (ec) return std::nullopt;
  // The hosted screen inside the program itself (a test): no plug-in was
  // installed.
  if (!program.empty() && fs::equivalent(module, program, ec)) return std::nullopt;
  // An error in the comparison above also yields false, so the module then counts as a plug-in.
  return parent_of(module);
}

std::optional<std::string> open_guide(const std::optional<fs::path>& folder) {
  std::string reason = "no installed Cantiva was found";
  if (folder) {
    const fs::path guide = *folder / "help" / "index.html";
    std::error_code ec;
    if (fs::is_regular_file(guide, ec)) {
      // Once the installed page exists, a failed open is reported and the online guide is not
      // tried.
      const auto opened = platform::desktop::open(guide.string());
      if (opened) return std::nullopt;
      return cannot_open(opened.error());
    }
    reason = "no help/index.html in " + files::display_text(*folder);
  }
  const auto opened = platform::desktop::open(kOnlineGuide);
  if (!opened) return cannot_open(opened.error());
  return fmt::format("The user guide isn't installed beside Cantiva ({}), so the online guide is opening: {}", reason,
                     kOnlineGuide);
}

}  // namespace orvane::window
