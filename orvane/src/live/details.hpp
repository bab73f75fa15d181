#pragma once
// What the program tells about itself: the help table the Help chooser
// lists, and the message for a user guide that would not open. The details
// for a fault report and the filtered help rows are the App's
// (`App::details`, `App::help_rows`).
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::live {

// One row of the help table: the keys, what they do, and where the same is
// found on the screen (an empty text where there are none).
struct HelpEntry {
  std::string_view keys;
  std::string_view what;
  std::string_view place;
};

inline constexpr std::size_t kHelpRows = 40;

// The whole table, in its order.
std::span<const HelpEntry, kHelpRows> help_table() noexcept;

// The Help chooser's text for a row: the keys in 15 characters, the action
// in 46, each padded on the right and followed by a space, then the place.
std::string help_text(const HelpEntry& row);
// The Help chooser's rows: each row's keys and its text, in table order.
std::vector<std::pair<std::string, std::string>> help_chooser_rows();

namespace lite {

// The status line when the installed user guide could not be opened.
std::string guide(std::string_view error, const std::filesystem::path& guide_path);

}  // namespace lite

}  // namespace orvane::live
