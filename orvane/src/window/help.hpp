#pragma once
// The help: what the program is, the buttons to the user guide and the
// About box, the table of every key and where it is on the screen, and
// Close. The body of the Help chooser's frame; it only reports what was
// pressed.
#include <span>

#include "live/app.hpp"

namespace orvane::window {

enum class HelpPress { None, Guide, About, Close };

// The body at the dialog's content width (980 points) over the rows.
HelpPress help_body(std::span<const live::App::HelpRow> rows);

// The rows' scroll area's greatest height on a screen this high: clamp(H −
// 110, 80, 790) of the frame's own greatest height H.
float help_rows_most(float screen_height);

}  // namespace orvane::window
