#pragma once
// The About box: the icon, name and version, the maker's line and address,
// Copy details, Credits and Close, and the credits of the data and fonts
// the program carries. The bodies only report what was pressed; the
// dispatcher carries it out.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "live/dialog.hpp"

namespace orvane::window {

struct AboutPress {
  enum Kind { CopyDetails, Credits, Close, Link };
  Kind kind = Close;
  std::string address;  // for Link
};

// The box's content at its width (600 points).
std::optional<AboutPress> about_info(const live::About& box, bool hosted);
// The credits in a frame whose scroll area is `height` points high.
std::optional<AboutPress> credits_list(float height, bool hosted);

// The credits area's greatest height on a screen this high: clamp(H − 220,
// 80, 220) of the frame's own greatest height H.
float credits_most(float screen_height);

// One credit: its text and, for some, a web address shown under it.
struct Credit {
  std::string_view text;
  std::string_view address;  // empty: none
};
// The credits in order; the trademark line last, inside a host only.
std::vector<Credit> credits(bool hosted);

}  // namespace orvane::window
