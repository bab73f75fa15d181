#include "platform/desktop.hpp"

#include <sys/utsname.h>

#include <GLFW/glfw3.h>
#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "files/folders.hpp"
#include "files/small_file.hpp"
#include "platform/detached.hpp"
#include "platform/process.hpp"

namespace orvane::platform::desktop {
namespace {

namespace fs = std::filesystem;

// How long xdg-open may take to fail before it counts as started well. It
// usually hands the target on and ends at once; some openers keep running
// in the foreground for as long as the document is open.
constexpr auto kOpenGrace = std::chrono::seconds(2);

std::string file_uri(const fs::path& absolute) {
  std::string uri = "file://";
  for (const char byte : absolute.native()) {
    const auto c = static_cast<unsigned char>(byte);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '/';
    if (plain)
      uri += byte;
    else
      uri += fmt::format("%{:02X}", c);
  }
  return uri;
}

// Asks the file manager on the session bus to show the item selected: none
// on success, else the reason.
std::optional<std::string> show_items(const std::string& uri) {
  sd_bus* bus = nullptr;
  // sd-bus connects to the session bus the environment names and, unlike
  // libdbus, never launches one of its own where none runs.
  int r = sd_bus_open_user(&bus);
  if (r < 0) return "no session bus (" + std::generic_category().message(-r) + ")";
  sd_bus_error error = SD_BUS_ERROR_NULL;
  r = sd_bus_call_method(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", &error, nullptr, "ass", 1, uri.c_str(), "");
  std::optional<std::string> failure;
  if (r < 0) failure = error.message != nullptr ? std::string(error.message) : std::generic_category().message(-r);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return failure;
}

void show_selected(const fs::path& absolute) {
  const auto failure = show_items(file_uri(absolute));
  if (!failure) return;
  fmt::print(stderr, "Open in the file manager: {}; with xdg-open of its folder instead\n", *failure);
  fs::path item = absolute;
  if (!item.has_filename()) item = item.parent_path();  // "/a/b/" names b
  // The folder is one argument of its own, whatever its name holds.
  const std::string argv[] = {"xdg-open", item.parent_path().native()};
  (void)spawn(argv);  // not waited for; the child is reaped by itself
}

std::string glfw_reason() {
  const char* description = nullptr;
  glfwGetError(&description);
  return description != nullptr ? description : "the toolkit gave no reason";
}

// One value of an os-release line: shell quoting without expansion. Double
// quotes take a backslash before $ " \ and ` as escaping it, single quotes
// take everything as it is, outside quotes a backslash escapes any
// character; the value ends at a blank. None when a quote is left open.
std::optional<std::string> shell_word(std::string_view s) {
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == ' ' || c == '\t' || c == '\r') break;
    if (c == '\'') {
      const auto end = s.find('\'', i + 1);
      if (end == std::string_view::npos) return std::nullopt;
      out.append(s.substr(i + 1, end - i - 1));
      i = end + 1;
    } else if (c == '"') {
      ++i;
      bool closed = false;
      while (i < s.size()) {
        const char d = s[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < s.size() && std::string_view("$\"\\`").find(s[i + 1]) != std::string_view::npos) {
          out += s[i + 1];
          i += 2;
          continue;
        }
        out += d;
        ++i;
      }
      if (!closed) return std::nullopt;
    } else if (c == '\\') {
      if (i + 1 < s.size()) out += s[i + 1];
      i += 2;
    } else {
      out += c;
      ++i;
    }
  }
  return out;
}

// The assignments of an os-release file; a later one of a name wins, as in
// the shell that the format follows. Comments and lines that are no
// assignment are skipped.
std::map<std::string, std::string, std::less<>> os_release_values(std::string_view text) {
  std::map<std::string, std::string, std::less<>> values;
  while (!text.empty()) {
    const auto eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    const auto eq = line.find('=');
    if (eq == 0 || eq == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, eq);
    bool name = true;
    for (const char c : key)
      name = name && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
    if (!name) continue;
    if (auto value = shell_word(line.substr(eq + 1))) values.insert_or_assign(std::string(key), std::move(*value));
  }
  return values;
}

}  // namespace

std::expected<void, std::string> show_in_folder(const fs::path& path) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(path, ec);
  if (ec) return std::unexpected(files::display_text(path) + ": " + ec.message());
  const auto status = fs::status(absolute, ec);
  if (ec || !fs::exists(status)) return std::unexpected(files::display_text(absolute) + " isn't there any more.");
  // A slow file manager must not hold up the window.
  start_detached("orvane show", [absolute] { show_selected(absolute); });
  return {};
}

std::expected<void, std::string> copy(std::string_view text) {
  std::string single;
  single.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) single += text[i];
  if (glfwInit() != GLFW_TRUE) return std::unexpected("the clipboard: " + glfw_reason());
  glfwGetError(nullptr);
  glfwSetClipboardString(nullptr, single.c_str());
  if (glfwGetError(nullptr) != GLFW_NO_ERROR) return std::unexpected("the clipboard: " + glfw_reason());
  return {};
}

std::expected<void, std::string> open(std::string_view target) {
  const auto failed = [&] { return std::unexpected("the desktop could not open " + std::string(target)); };
  // A relative file name that begins with "-" would reach xdg-open as an
  // option; "./" keeps it a file name.
  std::string argument(target);
  if (argument.starts_with('-')) argument.insert(0, "./");
  const std::string argv[] = {"xdg-open", argument};
  auto child = spawn(argv);
  if (!child) return failed();
  const auto code = child->wait_for(kOpenGrace);
  if (code && *code != 0) return failed();
  return {};  // ended well, or still running: the child reaps itself
}

std::string windows_version(std::span<const fs::path> files) {
  std::map<std::string, std::string, std::less<>> values;
  for (const fs::path& file : files) {
    if (const auto text = files::read_small_file(file, 64 * 1024)) {
      values = os_release_values(*text);
      break;
    }
  }
  const auto value = [&](std::string_view key) -> std::string {
    const auto it = values.find(key);
    return it == values.end() ? std::string() : it->second;
  };
  std::string system = value("PRETTY_NAME");
  if (system.empty()) {
    const std::string name = value("NAME"), version = value("VERSION");
    system = name.empty() ? "Linux" : name;
    if (!version.empty()) system += " " + version;
  }
  utsname uts{};
  const std::string release = ::uname(&uts) == 0 ? uts.release : "unknown";
  // The file is the system's, but the line is shown as text: bytes that are
  // not UTF-8 become U+FFFD.
  return files::display_text(fs::path(system + ", kernel " + release));
}

std::string windows_version() {
  static const fs::path files[] = {"/etc/os-release", "/usr/lib/os-release"};
  return windows_version(files);
}

}  // namespace orvane::platform::desktop
