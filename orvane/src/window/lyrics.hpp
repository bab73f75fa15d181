#pragma once
// The lyrics editor: what the words are for, a text field editing the
// dialog's own text, the count of its lines and syllables as it is typed,
// OK and Cancel. The body only edits the dialog's text and reports the
// press; storing the words is the App's.
#include <cstddef>
#include <string>
#include <string_view>

#include "live/dialog.hpp"

namespace orvane::window {

enum class LyricsPress { None, Ok, Cancel };

// The body at the dialog's content width (620 points).
LyricsPress lyrics_body(live::Lyrics& box);

// The lines of the text (split at line feeds, a carriage return before one
// belonging to the break) that hold a letter of any script.
std::size_t lyric_lines(std::string_view text);
// "4 lines · 38 syllables": the lines and what the lyrics parser makes of
// the text, in the singular for one.
std::string lyrics_count(std::string_view text);

}  // namespace orvane::window
