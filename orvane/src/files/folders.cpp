#include "files/folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/utf8.hpp"

namespace orvane::files {
namespace {

namespace fs = std::filesystem;

std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

// The variable when it holds an absolute path: the XDG rules ignore any other
// value, and a relative temporary folder would move with the current folder.
std::optional<fs::path> absolute_path_in(const char* name) {
  const auto v = env(name);
  if (!v || !v->starts_with('/')) return std::nullopt;
  return fs::path(*v);
}

// XDG_DOCUMENTS_DIR of user-dirs.dirs: lines of the form
// XDG_DOCUMENTS_DIR="$HOME/Documents" or ="/an/absolute/path", where a
// backslash takes the next character as it is; the last such line counts.
std::optional<fs::path> user_dirs_documents() {
  std::optional<fs::path> config = absolute_path_in("XDG_CONFIG_HOME");
  const auto home = env("HOME");
  if (!config && home && !home->empty()) config = fs::path(*home) / ".config";
  if (!config) return std::nullopt;
  const auto text = orvane_core::read_file(*config / "user-dirs.dirs");
  if (!text) return std::nullopt;
  std::optional<fs::path> found;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const auto eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    const auto skip_blanks = [&] {
      while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skip_blanks();
    constexpr std::string_view kName = "XDG_DOCUMENTS_DIR";
    if (!line.starts_with(kName)) continue;
    line.remove_prefix(kName.size());
    skip_blanks();
    if (!line.starts_with('=')) continue;
    line.remove_prefix(1);
    skip_blanks();
    if (!line.starts_with('"')) continue;
    line.remove_prefix(1);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') {
        closed = true;
        break;
      }
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      value += line[i];
    }
    if (!closed) continue;
    constexpr std::string_view kHome = "$HOME";
    if (value.starts_with(kHome) && (value.size() == kHome.size() || value[kHome.size()] == '/')) {
      if (!home || home->empty()) continue;
      found = fs::path(std::string(*home) + value.substr(kHome.size()));
    } else if (value.starts_with('/')) {
      found = fs::path(value);
    }
  }
  return found;
}

// The local application-data folder, when there is one.
std::optional<fs::path> local_app_data() {
  if (auto data = absolute_path_in("XDG_DATA_HOME")) return data;
  if (const auto home = env("HOME")) return fs::path(*home) / ".local" / "share";
  return std::nullopt;
}

// The temporary folder of the fallback: a folder of the user's own, since
// /tmp is shared and another user could plant the presets there.
fs::path temporary_folder() {
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
    return fs::path(pw->pw_dir) / ".local" / "share";
  if (auto tmp = absolute_path_in("TMPDIR")) return *tmp;
  return "/tmp";
}

// A folder path exists and is a folder (links followed); a path that cannot
// be examined counts as none.
bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool marks_home(const fs::path& folder) {
  return is_folder(folder / "presets") || is_folder(folder / "tests" / "listen");
}

std::vector<fs::path> components(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p)
    if (!part.empty()) out.push_back(part);
  return out;
}

}  // namespace

std::optional<fs::path> desktop::known_folder(bool documents) {
  if (documents) {
    if (auto named = user_dirs_documents()) return named;
    if (const auto home = env("HOME")) return fs::path(*home) / "Documents";
    return std::nullopt;
  }
  if (auto config = absolute_path_in("XDG_CONFIG_HOME")) return config;
  if (const auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".config";
  return std::nullopt;
}

fs::path fallback_folder() { return local_app_data().value_or(temporary_folder()) / "Tarvo Works" / "Cantiva"; }

std::optional<fs::path> user_folder() {
  if (auto documents = desktop::known_folder(true)) return *documents / "Cantiva";
  return fallback_folder();
}

std::optional<std::string> fallback_note(const fs::path& folder) {
  if (desktop::known_folder(true)) return std::nullopt;
  if (components(folder) != components(fallback_folder())) return std::nullopt;
  return "The system didn't name your Documents folder, so your presets and recordings are kept in " +
         display_text(folder) + ".";
}

std::optional<fs::path> home() {
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  if (ec) return std::nullopt;
  const fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  if (marks_home(here)) return std::nullopt;
  // The program's folder and up to four above it, nearest first.
  fs::path folder = program.parent_path();
  for (int tested = 0; tested < 5; ++tested) {
    if (marks_home(folder)) return folder;
    const fs::path up = folder.parent_path();
    if (up == folder || up.empty()) break;
    folder = up;
  }
  std::optional<fs::path> chosen;
  if (const auto named = env("ORVANE_HOME"))
    chosen = fs::path(*named);
  else
    chosen = user_folder();
  if (!chosen) return std::nullopt;
  fs::create_directories(*chosen / "presets", ec);
  if (ec) return std::nullopt;
  return chosen;
}

std::string display_text(const fs::path& path) {
  const std::string& bytes = path.native();
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) orvane_core::utf8::append(out, orvane_core::utf8::next(bytes, at));
  return out;
}

}  // namespace orvane::files
