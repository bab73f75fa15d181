#pragma once
// The sound knobs: the knobs that describe the instrument itself, which the
// roll action and the knob randomiser move. They come from the panel table:
// every voice group, and of the piano's groups only those that shape the
// instrument (not its character seed, microphones, room, EQ or touch), less
// the knobs that choose a model, a tuning or a voice type rather than shade
// a sound.
#include <string_view>
#include <vector>

namespace orvane::live {

// In group order and knob order: 41 piano knobs, or 55 singing knobs.
std::vector<std::string_view> sound_knobs(bool singing);

}  // namespace orvane::live
