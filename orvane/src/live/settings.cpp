#include "live/settings.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "files/folders.hpp"
#include "files/whole_file.hpp"
#include "live/app.hpp"

namespace orvane::live {
namespace {

using nlohmann::json;

// The file's text; none when it is missing; the system's reason when it is
// there but cannot be read.
struct Read {
  std::optional<std::string> text;
  std::optional<std::string> error;
};

Read read_text(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO put in the file's place must not hang the program.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) return {};
    return {std::nullopt, orvane_core::os_error_text(std::error_code(err, std::generic_category()))};
  }
  std::string text;
  char buf[1 << 14];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return {std::nullopt, orvane_core::os_error_text(std::error_code(err, std::generic_category()))};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {std::move(text), std::nullopt};
}

// The file's object, or none when the text is not JSON (ill-formed UTF-8
// included) or its top value is no object.
std::optional<json> object_of(const std::string& text) {
  json value = json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

std::optional<std::string> setting(const std::filesystem::path& path, std::string_view key) {
  const Read read = read_text(path);
  if (!read.text) return std::nullopt;
  const auto object = object_of(*read.text);
  if (!object) return std::nullopt;
  const auto found = object->find(key);
  if (found == object->end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

void keep_setting(const std::filesystem::path& path, std::string_view key, std::string_view value, std::FILE* err) {
  const auto fail = [&](const std::string& error) {
    fmt::print(err, "settings {}: {}\n", files::display_text(path), error);
    std::fflush(err);
  };
  const Read read = read_text(path);
  // A file that is there but cannot be read now (no permission, a disk
  // error) still holds every other kept choice: writing over it would lose
  // them all.
  if (read.error) return fail(*read.error);
  json object = json::object();
  if (read.text)
    if (auto kept = object_of(*read.text)) object = std::move(*kept);
  object[std::string(key)] = std::string(value);
  const auto version = object.find("version");
  const bool whole = version != object.end() && ((version->is_number_unsigned() && version->get<std::uint64_t>() > 0) ||
                                                 (version->is_number_integer() && version->get<std::int64_t>() > 0));
  if (!whole) object["version"] = 1;
  const std::string text = object.dump(2, ' ', false, json::error_handler_t::replace);
  if (auto written = files::write_whole(path, text); !written) fail(written.error());
}

std::optional<std::filesystem::path> default_settings_path() {
  const auto folder = files::desktop::known_folder(false);
  if (!folder) return std::nullopt;
  return *folder / "Tarvo Works" / "Cantiva" / "settings.json";
}

std::optional<long long> whole_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> decimal_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (text.empty() || text.front() == '-') return std::nullopt;
  }
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void App::refill_velocity_map() {
  auto& map = *player.velocity();
  const auto table = touch.velocity_table();
  // Entry 0 stays as it is: a note-on at 0 is a note-off.
  for (std::size_t v = 1; v < table.size(); ++v) map.table[v].store(table[v], std::memory_order_relaxed);
  map.all_notes.store(touch.all, std::memory_order_relaxed);
}

void App::load_touch(std::string_view keyboard) {
  touch_keyboard = std::string(keyboard);
  std::optional<sound::Touch> kept;
  if (settings_path)
    if (const auto text = setting(*settings_path, "touch:" + touch_keyboard)) kept = sound::Touch::from_text(*text);
  touch = kept.value_or(sound::Touch{});
  refill_velocity_map();
}

void App::set_touch(const sound::Touch& curve) {
  const bool same = curve == touch;
  touch = curve;
  refill_velocity_map();
  if (!same && settings_path) keep_setting(*settings_path, "touch:" + touch_keyboard, curve.text());
}

}  // namespace orvane::live
