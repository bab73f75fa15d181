#include "platform/browse.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "files/folders.hpp"
#include "platform/detached.hpp"
#include "platform/process.hpp"

namespace orvane::platform::browse {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kNoDesktop = "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)";

// {6B1F3C2E-8D4A-4F6B-9E21-5A7C0D3B9F41}
constexpr Guid kMidiClient = {0x6B, 0x1F, 0x3C, 0x2E, 0x8D, 0x4A, 0x4F, 0x6B,
                              0x9E, 0x21, 0x5A, 0x7C, 0x0D, 0x3B, 0x9F, 0x41};

bool desktop_runs() {
  const auto set = [](const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
  };
  return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// ";"-separated patterns as zenity's space-separated ones. The dialog matches
// names in either case, as the system's own dialog does, so each letter
// becomes a class of both cases; "*.*" means every file, dot or none.
std::string zenity_patterns(std::string_view patterns) {
  std::string out;
  while (!patterns.empty()) {
    const auto end = patterns.find(';');
    const std::string_view one = patterns.substr(0, end);
    patterns = end == std::string_view::npos ? std::string_view() : patterns.substr(end + 1);
    if (one.empty()) continue;
    if (!out.empty()) out += ' ';
    if (one == "*.*") {
      out += '*';
      continue;
    }
    for (const char c : one) {
      if (is_letter(c)) {
        const char lower = static_cast<char>(c | 0x20), upper = static_cast<char>(c & ~0x20);
        out += {'[', lower, upper, ']'};
      } else {
        out += c;
      }
    }
  }
  return out;
}

void add_owner(std::vector<std::string>& argv, const std::optional<Window>& owner_window) {
  // zenity reads the id as an int; X ids fit in 29 bits.
  if (!owner_window || *owner_window > static_cast<Window>(INT_MAX)) return;
  argv.emplace_back("--modal");
  argv.push_back("--attach=" + std::to_string(*owner_window));
}

// zenity's standard output when it ended well; none for a cancel (code 1)
// and for every fault, which also gets a line on the error stream.
std::optional<std::string> run_zenity(const std::vector<std::string>& argv, std::string_view what) {
  auto child = spawn(argv, Output::capture);
  if (!child) {
    fmt::print(stderr, "{}: {}\n", what, child.error());
    return std::nullopt;
  }
  std::string out = child->read_output();
  const int code = child->wait();
  if (code == 0) return out;
  if (code < 0)
    fmt::print(stderr, "{}: zenity was stopped by a signal\n", what);
  else if (code != 1)
    fmt::print(stderr, "{}: zenity ended with code {}\n", what, code);
  return std::nullopt;
}

// A byte of a colour as zenity writes it: decimal digits, 0 to 255.
std::optional<std::uint8_t> colour_byte(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

// "rgb(r,g,b)", or "rgba(r,g,b,alpha)" when the user lowered the opacity
// (the alpha is not ours to keep).
std::optional<Colour> parse_colour(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::size_t fields = 3;
  if (text.starts_with("rgba(")) {
    text.remove_prefix(5);
    fields = 4;
  } else if (text.starts_with("rgb(")) {
    text.remove_prefix(4);
  } else {
    return std::nullopt;
  }
  if (!text.ends_with(')')) return std::nullopt;
  text.remove_suffix(1);
  std::vector<std::string_view> parts;
  while (true) {
    const auto comma = text.find(',');
    parts.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  if (parts.size() != fields) return std::nullopt;
  const auto red = colour_byte(parts[0]), green = colour_byte(parts[1]), blue = colour_byte(parts[2]);
  if (!red || !green || !blue) return std::nullopt;
  return Colour{*red, *green, *blue};
}

std::optional<std::uint32_t> song_number(std::string_view name) {
  if (name.starts_with('+')) name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : name) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::vector<fs::path> parts_of(const fs::path& p) {
  std::vector<fs::path> out;
  for (const auto& part : p)
    if (!part.empty()) out.push_back(part);
  return out;
}

// Where `start` lies below `archive`, compared by path components as
// written (links are not resolved): empty for the archive itself; none
// outside it.
std::optional<fs::path> below(const fs::path& start, const fs::path& archive) {
  const auto s = parts_of(start), a = parts_of(archive);
  if (s.size() < a.size()) return std::nullopt;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (s[i] != a[i]) return std::nullopt;
  fs::path rest;
  for (std::size_t i = a.size(); i < s.size(); ++i) rest /= s[i];
  return rest;
}

}  // namespace

std::vector<std::string> file_dialog_argv(const Kind& request, const std::optional<Window>& owner_window) {
  std::vector<std::string> argv = {"zenity", "--file-selection", "--title=" + request.title};
  if (request.start_folder) {
    // A trailing "/" makes zenity open the folder rather than select it.
    std::string folder = request.start_folder->native();
    if (!folder.ends_with('/')) folder += '/';
    argv.push_back("--filename=" + folder);
  }
  for (const auto& [name, patterns] : request.filters)
    argv.push_back("--file-filter=" + name + " | " + zenity_patterns(patterns));
  add_owner(argv, owner_window);
  return argv;
}

std::vector<std::string> colour_argv(Colour initial, const std::optional<Window>& owner_window) {
  std::vector<std::string> argv = {"zenity", "--color-selection",
                                   fmt::format("--color=rgb({},{},{})", initial.red, initial.green, initial.blue)};
  add_owner(argv, owner_window);
  return argv;
}

std::optional<fs::path> ask(const std::optional<Window>& owner_window, const Kind& request) {
  auto out = run_zenity(file_dialog_argv(request, owner_window), "the file dialog");
  if (!out) return std::nullopt;
  if (out->ends_with('\n')) out->pop_back();
  if (out->empty()) return std::nullopt;
  return fs::path(*out);
}

PathAnswer open_box(Kind request) {
  auto [sender, receiver] = orvane_core::make_channel<std::optional<fs::path>>();
  if (!desktop_runs()) {
    fmt::print(stderr, "the file dialog: {}\n", kNoDesktop);
    sender.send(std::nullopt);
    return std::move(receiver);
  }
  start_detached("orvane dialog", [sender = std::move(sender), request = std::move(request)] {
    std::optional<fs::path> answer;
    try {
      // The window in front is asked for here, not on the caller's thread:
      // a display that is slow to answer must not hold up the frame loop.
      answer = ask(owner(), request);
    } catch (const std::exception& e) {
      fmt::print(stderr, "the file dialog: {}\n", e.what());
    }
    sender.send(std::move(answer));
  });
  return std::move(receiver);
}

PathAnswer midi_file(const std::optional<fs::path>& remembered, const std::optional<fs::path>& current) {
  std::optional<fs::path> archive;
  if (const auto documents = files::desktop::known_folder(true)) {
    fs::path candidate = *documents / "Melvarre" / "midi_archive";
    if (is_folder(candidate)) archive = std::move(candidate);
  }

  std::optional<fs::path> start;
  if (remembered && is_folder(*remembered)) {
    start = *remembered;
  } else if (archive) {
    if (const auto year = newest_songs(*archive))
      start = newest_songs(*year).value_or(*year);
    else
      start = *archive;
  } else if (current && is_folder(current->parent_path())) {
    start = current->parent_path();
  } else {
    std::error_code ec;
    fs::path here = fs::current_path(ec);
    if (!ec) start = std::move(here);
  }

  Kind request;
  request.start_folder = start;
  request.client = kMidiClient;
  request.filters = {{"MIDI files", "*.mid;*.midi"}, {"All files", "*.*"}};
  request.title = "Open MIDI";
  if (archive && start) {
    if (const auto rest = below(*start, *archive)) {
      request.title += ": Melvarre songs";
      if (!rest->empty()) request.title += ", " + files::display_text(*rest);
    }
  }
  return open_box(std::move(request));
}

ColourAnswer colour(Colour initial) {
  auto [sender, receiver] = orvane_core::make_channel<std::optional<Colour>>();
  if (!desktop_runs()) {
    fmt::print(stderr, "the colour chooser: {}\n", kNoDesktop);
    sender.send(std::nullopt);
    return std::move(receiver);
  }
  start_detached("orvane colour", [sender = std::move(sender), initial] {
    std::optional<Colour> answer;
    try {
      if (const auto out = run_zenity(colour_argv(initial, owner()), "the colour chooser")) answer = parse_colour(*out);
    } catch (const std::exception& e) {
      fmt::print(stderr, "the colour chooser: {}\n", e.what());
    }
    sender.send(answer);
  });
  return std::move(receiver);
}

std::optional<fs::path> newest_songs(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<std::string, std::uint32_t>> numbered;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().native();
    const auto number = song_number(name);
    std::error_code entry_ec;
    if (number && it->is_directory(entry_ec)) numbered.emplace_back(std::move(name), *number);
  }
  // The listing order of the system that this rule was made on: names in
  // byte order, the later of two equal numbers winning.
  std::sort(numbered.begin(), numbered.end());
  const std::pair<std::string, std::uint32_t>* best = nullptr;
  for (const auto& entry : numbered)
    if (best == nullptr || entry.second >= best->second) best = &entry;
  if (best == nullptr) return std::nullopt;
  return folder / best->first;
}

}  // namespace orvane::platform::browse
