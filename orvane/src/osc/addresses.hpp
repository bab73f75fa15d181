#pragma once
// Every address the OSC server takes, what it reads from the arguments and
// what it answers: the one table docs/osc.md is written from (a test holds
// the two together), in the order the listener reads them.
#include <array>
#include <string>
#include <string_view>

namespace orvane::osc {

struct AddressEntry {
  std::string_view address;
  std::string_view arguments;
  std::string_view reply;  // "none" where nothing is answered
  bool ask = false;        // served by the live application, not the listener
};

inline constexpr std::array<AddressEntry, 16> kAddresses = {{
    {"/ov/note_on", "note, velocity (0 is a note-off), optional channel 1..16", "none"},
    {"/ov/note_off", "note, optional channel 1..16", "none"},
    {"/ov/cc", "controller, value, optional channel 1..16", "none"},
    {"/ov/bend", "bend -8192..8191, optional channel 1..16", "none"},
    {"/ov/all_notes_off", "none (arguments are ignored)", "none"},
    {"/ov/level", "level in dB (-60..12), channel 1..16", "none"},
    {"/ov/channels", "every number: the MIDI channel of each layer in turn (0: all)",
     "/ov/channels_set (text: what changed, or why nothing did)", true},
    {"/ov/space", "room name (string)", "/ov/space_set (room) or /ov/space_error (asked name, message)", true},
    {"/ov/preset", "preset name (string), optional channel 0..16, optional force (1)",
     "/ov/preset_set (asked name, preset name, channel) or /ov/preset_error (asked name, message)", true},
    {"/ov/presets", "optional channel 0..16",
     "/ov/presets_list (current id, unsaved, then id, name and group of each preset) or /ov/preset_error (asked "
     "name, message)",
     true},
    {"/ov/render", "MIDI file, WAV file (strings, full paths), optional id, rate 8000..192000 Hz, level -60..12 dB",
     "/ov/rendered (id, kind busy, error or done, WAV file, message)", true},
    {"/ov/make_video", "song (string), then the video's settings", "/ov/video (kind, number, text)", true},
    {"/ov/cancel_video", "none (arguments are ignored)", "/ov/video (kind, number, text)", true},
    {"/ov/picture_color", "picture file (string)", "/ov/picture_color (kind color or failed, text)"},
    {"/ov/limiting", "1 on, 0 off",
     "/ov/limiting_db (reduction in dB, \"Cantiva\") ten times a second to the asker while the limiter works"},
    {"/ov/ping", "any", "/ov/pong (11, \"Cantiva\", then the ping's own arguments)"},
}};

// The entry of `address`, or none.
constexpr const AddressEntry* address_entry(std::string_view address) noexcept {
  for (const auto& e : kAddresses)
    if (e.address == address) return &e;
  return nullptr;
}

// docs/osc.md's table of the addresses: the header and one line each, the
// last column what the console's `play` does with it.
std::string address_table();

}  // namespace orvane::osc
