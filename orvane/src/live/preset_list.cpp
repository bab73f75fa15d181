// Preset ids and the preset list: the id forms and their conversions, the
// user preset files, the order the previous and next buttons walk, the
// chooser's rows, the jump to a row by its first letter, and the step
// itself. Everything is read afresh on every call: a file added or removed
// while the program runs shows in the next list.
#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "files/folders.hpp"
#include "live/app.hpp"
#include "live/preset_ids.hpp"
#include "sound/built_ins.hpp"

namespace orvane::live {

namespace {

namespace fs = std::filesystem;
namespace utf8 = orvane_core::utf8;

constexpr std::string_view kSet = "set:";
constexpr std::string_view kFile = "file:";
constexpr std::string_view kBuiltin = "builtin:";
constexpr std::string_view kHeading = "heading:";

// A bare path passes through unchanged, so ids with and without the prefix lead to the same file.
std::string_view without_file_prefix(std::string_view id) {
  if (id.starts_with(kFile)) id.remove_prefix(kFile.size());
  return id;
}

// The first character of a text, lower-cased as the letter jump folds it;
// none for an empty text.
std::optional<char32_t> first_folded(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::size_t at = 0;
  const char32_t c = utf8::next(text, at);
  // This fold has to stay the same as the one in `preset_by_letter`, or a typed letter would no
  // longer match its row. ASCII capitals are shifted by hand, characters from 0xC0 up go through
  // `utf8::lower`, and those between are left alone.
  if (c >= 'A' && c <= 'Z') return c - 'A' + 'a';
  if (c >= 0xC0) return utf8::lower(c);
  return c;
}

// The description of a user preset file: how many layers it holds, or the
// short one when it holds none or cannot be read.
std::string saved_description(const fs::path& file) {
  const auto layers = layers_in(file);
  return layers ? fmt::format("Your saved preset, {} layers.", *layers) : std::string("Your saved preset.");
}

}  // namespace

// "+3" and "003" both give 3, if the table is that long; "++3", "-1", "3a" and an empty text give
// none. The plus is removed by hand because `from_chars` does not accept one.
std::optional<std::size_t> built_in_index(std::string_view digits) {
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::size_t index = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  // The text is all digits by now, so what can still fail is a number too large for `size_t`.
  if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  if (index >= sound::built_ins().size()) return std::nullopt;
  return index;
}

std::string file_stem_text(const fs::path& path) {
  const fs::path name = path.filename();
  // A path that ends in a separator has no last component and gives an empty text.
  if (name.empty()) return {};
  return files::display_text(name.stem());
}

// A list id holds a position, which shifts when the table of built-ins is reordered, so the name
// is what goes into the settings. `list_preset_id` turns it back into a position.
std::string kept_preset_id(std::string_view id) {
  if (id.starts_with(kSet))
    if (const auto index = built_in_index(id.substr(kSet.size())))
      return fmt::format("set:{}", sound::built_ins()[*index].name);
  return std::string(id);
}

// A "builtin:" id has no row in the list and so gives none. A file's id is returned as it came,
// prefix or not, once the path is known to exist and not to be a folder.
std::optional<std::string> list_preset_id(std::string_view kept) {
  if (kept.starts_with(kBuiltin)) return std::nullopt;
  if (kept.starts_with(kSet)) {
    const auto name = kept.substr(kSet.size());
    const auto all = sound::built_ins();
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i].name == name) return fmt::format("set:{}", i);
    return std::nullopt;
  }
  std::error_code ec;
  const auto status = fs::status(fs::path(without_file_prefix(kept)), ec);
  if (ec || !fs::exists(status) || fs::is_directory(status)) return std::nullopt;
  return std::string(kept);
}

// Works from the id alone without opening a file, so `open_kept_preset` can still name a preset
// that is gone. After "set:", text that is no valid index is taken as the name itself, which
// covers the kept form.
std::string preset_name_of(std::string_view id) {
  if (id.starts_with(kBuiltin)) {
    const auto name = id.substr(kBuiltin.size());
    return name == "default" ? std::string("Session Player") : std::string(name);
  }
  if (id.starts_with(kSet)) {
    if (const auto index = built_in_index(id.substr(kSet.size()))) return sound::built_ins()[*index].name;
    return std::string(id.substr(kSet.size()));
  }
  return file_stem_text(fs::path(without_file_prefix(id)));
}

std::vector<fs::path> preset_files(const fs::path& user_folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  fs::directory_iterator it(user_folder / "presets", ec);
  if (ec) return found;
  // If reading the folder fails partway, the files found so far are still returned. An entry whose
  // type can't be told is left out.
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".json") continue;
    std::error_code type_ec;
    if (it->is_directory(type_ec) || type_ec) continue;
    found.push_back(path);
  }
  // A folder is read in no particular order; sorting keeps the previous and next buttons on the
  // same path from call to call.
  std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) { return a.native() < b.native(); });
  return found;
}

// Each pair is an id and a name, built-ins first and then the user's files. This is the order of
// the chooser's rows without their headings, so the two functions have to change together.
std::vector<std::pair<std::string, std::string>> App::preset_order() const {
  std::vector<std::pair<std::string, std::string>> order;
  const auto all = sound::built_ins();
  for (std::size_t i = 0; i < all.size(); ++i) order.emplace_back(fmt::format("set:{}", i), all[i].name);
  if (user_folder)
    for (const auto& preset : preset_files(*user_folder))
      order.emplace_back(fmt::format("file:{}", files::display_text(preset)), file_stem_text(preset));
  return order;
}

std::vector<std::pair<std::string, std::string>> App::preset_items() const {
  std::vector<std::pair<std::string, std::string>> rows;
  const auto all = sound::built_ins();
  for (std::size_t i = 0; i < all.size(); ++i) {
    // A heading is added wherever the family differs from the row before: families A, A, B give
    // headings before rows 0 and 2. The table must keep a family's presets together, or its
    // heading would appear twice.
    if (i == 0 || all[i].family != all[i - 1].family)
      rows.emplace_back(fmt::format("heading:{}", all[i].family), all[i].family);
    // The tab parts the name from the description within the row's text.
    rows.emplace_back(fmt::format("set:{}", i), fmt::format("{}\t{}", all[i].name, all[i].description));
  }
  const auto files = user_folder ? preset_files(*user_folder) : std::vector<fs::path>{};
  if (files.empty()) return rows;
  rows.emplace_back("heading:saved", "Your presets");
  for (const auto& preset : files)
    rows.emplace_back(fmt::format("file:{}", files::display_text(preset)),
                      fmt::format("{}\t{}", file_stem_text(preset), saved_description(preset)));
  return rows;
}

// Does nothing unless the open dialog is a chooser with rows, which also keeps the remainder below
// from dividing by zero.
void App::preset_by_letter(char32_t letter) {
  if (!dialog) return;
  auto* chooser = std::get_if<Chooser>(&*dialog);
  if (!chooser || chooser->rows.empty()) return;
  const char32_t want = letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a'
                        : letter >= 0xC0               ? utf8::lower(letter)
                                                       : letter;
  const std::size_t n = chooser->rows.size();
  // The search starts just after the selected row and wraps round, so pressing a letter again
  // moves to the next match. With 5 rows and row 3 selected it tries 4, 0, 1, 2, 3; the selected
  // row comes last and stays selected if it is the sole match.
  for (std::size_t k = 1; k <= n; ++k) {
    const std::size_t at = (chooser->selected + k) % n;
    const auto& [id, text] = chooser->rows[at];
    if (std::string_view(id).starts_with(kHeading)) continue;
    // A leading mark, filled or empty, is taken off so that the letter is compared with the name.
    // The bullet takes several bytes in UTF-8, so the filled mark's length is measured from the
    // literal.
    std::string_view rest = text;
    while (rest.starts_with("(\u2022) ")) rest.remove_prefix(std::string_view("(\u2022) ").size());
    while (rest.starts_with("( ) ")) rest.remove_prefix(4);
    if (first_folded(rest) == want) {
      chooser->selected = at;
      return;
    }
  }
}

std::optional<std::string> App::preset_step(const std::vector<std::pair<std::string, std::string>>& order,
                                            bool forward) const {
  std::optional<std::size_t> at;
  // A user preset can share its name with a built-in, so the id last opened is tried first, as
  // long as the name still belongs to it. Otherwise the first row with the current name is taken.
  if (list_entry && list_entry->second == preset_name) {
    const auto found =
        std::find_if(order.begin(), order.end(), [&](const auto& row) { return row.first == list_entry->first; });
    if (found != order.end()) at = static_cast<std::size_t>(found - order.begin());
  }
  if (!at) {
    const auto found =
        std::find_if(order.begin(), order.end(), [&](const auto& row) { return row.second == preset_name; });
    if (found != order.end()) at = static_cast<std::size_t>(found - order.begin());
  }
  if (order.empty()) return std::nullopt;
  // A current preset that isn't in the list steps forward to the first row or back to the last.
  // The empty list has to be ruled out before this, since it has neither.
  if (!at) return forward ? order.front().first : order.back().first;
  // The ends don't wrap: in a list of 3, forward from row 2 gives none, as does back from row 0.
  // `tick_preset_list` relies on this to tell whether each direction leads anywhere.
  if (forward) return *at + 1 < order.size() ? std::optional(order[*at + 1].first) : std::nullopt;
  return *at > 0 ? std::optional(order[*at - 1].first) : std::nullopt;
}

// With unsaved changes the step waits on a question that carries the id found now, so a list that
// changes meanwhile doesn't alter which preset is meant.
void App::step_preset(bool forward) {
  const auto id = preset_step(preset_order(), forward);
  if (!id) return;
  if (unsaved())
    dialog =
        Confirm{"Open preset", ConfirmOpenPreset{*id}, "Open this preset? The changes you have made are not saved."};
  else
    open_preset(*id);
  // Forgetting the time makes the next `tick_preset_list` refresh at once, even if the preset
  // opened has the same name as the one before.
  listed_at.reset();
}

// Building the order reads the user's folder, so it is done when the preset's name changes or a
// second has passed, not on every tick.
void App::tick_preset_list(Instant now) {
  // A clock that went backwards gives a negative span: no refresh.
  const bool due = preset_name != listed_name || !listed_at || now - *listed_at >= std::chrono::seconds(1);
  if (!due) return;
  const auto order = preset_order();
  has_prev = preset_step(order, false).has_value();
  has_next = preset_step(order, true).has_value();
  listed_name = preset_name;
  listed_at = now;
}

}  // namespace orvane::live
