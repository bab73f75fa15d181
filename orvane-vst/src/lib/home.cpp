/*
 * Decides which folder the hosted app uses as its home, taking the first rule that gives an
 * answer. module_home asks the loader for this module's path and passes it to home_for, which
 * tries home_named_in on the bundle's text file, then the environment, then the user's folder. A
 * text file that can't be read or names no folder just moves the search on.
 */
#include "home.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>

#include "base/utf8.hpp"
#include "files/folders.hpp"

namespace orvane::vst {
namespace {

// Its address lies inside this module, which is how dladdr comes to report the plug-in's own file
// and not the host's program.
void anchor() {}

}  // namespace

std::optional<std::filesystem::path> home_named_in(const std::filesystem::path& file) {
  constexpr std::size_t most = 4096;
  // Opened without blocking and checked once open: a FIFO or device there
  // must not hang the host's thread.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return std::nullopt;
  }
  std::string text;
  struct stat info {};
  bool whole = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && static_cast<std::size_t>(info.st_size) <= most;
  if (whole) {
    // One byte above the limit, so a file that grew after fstat shows itself by filling byte 4097
    // and is refused.
    char buffer[most + 1];
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buffer + got, sizeof buffer - got);
      if (n < 0) {
        whole = false;
        break;
      }
      if (n == 0) {
        break;
      }
      got += static_cast<std::size_t>(n);
      if (got > most) {
        whole = false;
        break;
      }
    }
    text.assign(buffer, got);
  }
  ::close(fd);
  if (!whole || !orvane_core::utf8::valid(text)) {
    return std::nullopt;
  }
  constexpr std::string_view blanks = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(blanks);
  if (first == std::string::npos) {
    return std::nullopt;
  }
  // For " /a b\n" first is 1 and the last non-blank is at 4, so 4 characters remain: "/a b".
  std::filesystem::path folder = text.substr(first, text.find_last_not_of(blanks) - first + 1);
  std::error_code error;
  if (!std::filesystem::is_directory(folder, error)) {
    return std::nullopt;
  }
  return folder;
}

std::optional<std::filesystem::path> module_home() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&anchor), &info) != 0 && info.dli_fname != nullptr) {
    return home_for(std::filesystem::path(info.dli_fname));
  }
  return home_for(std::nullopt);
}

std::optional<std::filesystem::path> home_for(const std::optional<std::filesystem::path>& module) {
  // Two folders up from the module is the bundle's Contents.
  if (module) {
    if (auto named = home_named_in(module->parent_path().parent_path() / "Resources" / "home.txt")) {
      return named;
    }
  }
  if (const char* env = std::getenv("ORVANE_HOME")) {
    return std::filesystem::path(env);
  }
  return files::user_folder();
}

}  // namespace orvane::vst
