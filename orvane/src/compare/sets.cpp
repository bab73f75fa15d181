/*
 * Turns the paths of a command into named pieces, each with its versions, and looks up the MIDI
 * file that belongs to one. The list from collect is what group splits by file name, and a set
 * from group is what find_midi starts from; no state is kept between the calls. Folder listing is
 * shared through files_in, which leaves the order to its callers, so both sort what they get.
 * Grouping is all or nothing: one name that does not fit puts all files into a single set.
 */
#include "compare/sets.hpp"

#include <algorithm>
#include <system_error>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "files/folders.hpp"

namespace fs = std::filesystem;

namespace orvane::compare {
namespace {

// Only the bytes A to Z change, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through untouched.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The extension without its dot, lowered, when it is text: a name that is
// only a dot and an extension (".wav") has none.
std::optional<std::string> extension_of(const fs::path& path) {
  const std::string ext = path.extension().native();
  // Under two bytes means no extension at all or a bare dot, as in "take.".
  if (ext.size() < 2 || !orvane_core::utf8::valid(ext)) return std::nullopt;
  return ascii_lower(ext.substr(1));
}

bool is_file(const fs::path& path) {
  std::error_code ec;
  // With the error code overload a failed query gives false instead of throwing.
  return fs::is_regular_file(path, ec);
}

// The files of one folder whose extension is one of `wanted`, in the order
// the system lists them; an entry that cannot be read is passed over.
std::expected<std::vector<fs::path>, std::error_code> files_in(const fs::path& folder,
                                                               std::initializer_list<const char*> wanted) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec);
  std::vector<fs::path> found;
  // increment(ec) reports through ec, where the ++ of a range-for would throw.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& p = it->path();
    const auto ext = extension_of(p);
    // The extension arrives lowered, so `wanted` must be in lower case. Testing it first keeps the
    // file query to names that match.
    if (!ext || std::none_of(wanted.begin(), wanted.end(), [&](const char* w) { return *ext == w; })) continue;
    if (is_file(p)) found.push_back(p);
  }
  return found;
}

std::string stem_text(const fs::path& path) { return orvane_core::utf8::lossy(path.stem().native()); }

// Empty parts are kept: "a__b" gives "a", "" and "b", and an empty string gives one empty part, so
// the result always has an element.
std::vector<std::string> split_underscores(const std::string& s) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (;;) {
    const std::size_t next = s.find('_', at);
    parts.push_back(s.substr(at, next == std::string::npos ? std::string::npos : next - at));
    if (next == std::string::npos) return parts;
    at = next + 1;
  }
}

// Puts the parts from `from` up to but not including `to` back together with their underscores.
std::string joined(const std::vector<std::string>& parts, std::size_t from, std::size_t to) {
  std::string s;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) s += '_';
    s += parts[i];
  }
  return s;
}

bool all_digits(const std::string& s) {
  // all_of is true for an empty string, so without the first test the gap in "a__b" would count as
  // a number.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct Split {
  std::string piece, label;
};

std::optional<Split> split_name(const std::string& stem) {
  const auto parts = split_underscores(stem);
  if (parts.size() < 3) return std::nullopt;
  // Starting at 1 leaves the piece a name, and stopping before the last part leaves the label some
  // text. 01_aria_02_hall skips its leading 01 and gives 01_aria and "02 hall"; bwv_846_02_hall
  // stops at the first number and gives bwv and "846 02_hall".
  for (std::size_t i = 1; i + 1 < parts.size(); ++i)
    if (all_digits(parts[i])) return Split{joined(parts, 0, i), parts[i] + " " + joined(parts, i + 1, parts.size())};
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<fs::path>, std::string> collect(const std::vector<fs::path>& paths) {
  std::vector<fs::path> files;
  for (const auto& path : paths) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
      auto found = files_in(path, {"wav", "flac"});
      if (!found) return std::unexpected(files::display_text(path) + ": " + orvane_core::os_error_text(found.error()));
      // Path order: component by component, names as bytes.
      std::sort(found->begin(), found->end());
      // Each folder is sorted by itself before it is appended, so the order of the arguments is
      // kept.
      files.insert(files.end(), found->begin(), found->end());
    } else if (is_file(path)) {
      files.push_back(path);
    } else {
      return std::unexpected(files::display_text(path) + ": not found");
    }
  }
  // Counted over all paths together: a folder with one file plus one named file is enough.
  if (files.size() < 2) return std::unexpected(std::string("give at least two audio files (or a folder holding them)"));
  return files;
}

std::vector<Set> group(const std::vector<fs::path>& files) {
  std::vector<Set> sets;
  bool split_all = true;
  for (const auto& file : files) {
    const auto split = split_name(stem_text(file));
    if (!split) {
      split_all = false;
      break;
    }
    // Searching all sets, not just the last, lets the files of a piece lie apart in the list.
    auto set = std::find_if(sets.begin(), sets.end(), [&](const Set& s) { return s.name == split->piece; });
    if (set == sets.end()) {
      sets.push_back({split->piece, {}, std::nullopt});
      // push_back may have moved the vector's storage, so the iterator is taken afresh.
      set = sets.end() - 1;
    }
    set->versions.push_back({split->label, file});
  }
  // aria_01_dry, aria_02_hall and gigue_01_dry all split, but gigue has one version, so the three
  // go into "files".
  if (split_all && std::all_of(sets.begin(), sets.end(), [](const Set& s) { return s.versions.size() >= 2; }))
    return sets;
  // Starts over from `files`, since `sets` may hold only the names before the one that did not
  // split.
  Set all{"files", {}, std::nullopt};
  for (const auto& file : files) all.versions.push_back({stem_text(file), file});
  return {all};
}

std::optional<fs::path> find_midi(const Set& set) {
  if (set.versions.empty()) return std::nullopt;
  const fs::path& first = set.versions.front().path;
  // A path with no parent at all (the root, or nothing) has no folder.
  if (!first.has_relative_path()) return std::nullopt;
  fs::path folder = first.parent_path();
  // A bare file name has an empty parent, which cannot be opened as a folder.
  if (folder.empty()) folder = ".";
  auto found = files_in(folder, {"mid", "midi"});
  if (!found) return std::nullopt;
  // By name as bytes, so that the choice repeats whatever order the system
  // lists the folder in.
  std::sort(found->begin(), found->end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  const std::string name = ascii_lower(set.name);
  for (const auto& f : *found)
    if (ascii_lower(stem_text(f)) == name) return f;
  // A lone MIDI file is taken whatever its name; among several without a match none is picked.
  if (found->size() == 1) return found->front();
  return std::nullopt;
}

}  // namespace orvane::compare
