#pragma once
// The screen's playing regions: the slot strip with the MIDI-out box, the
// pedals, the hint, take and status band, and the on-screen keyboard. Each
// draws into the current window from the App and hands back the one action
// its controls gave (the screen carries it out after the region), except the
// keyboard and the pedals, which play at once as a keyboard does.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "live/app.hpp"
#include "player/keys.hpp"
#include "window/kit.hpp"

namespace orvane::window {

// The regions' own colours beside the kit's palette.
namespace playing {
inline constexpr Colour kAmber = rgba(235, 200, 50);
inline constexpr Colour kOnGreen = rgba(60, 210, 90);
inline constexpr Colour kBlack = rgba(0, 0, 0);
inline constexpr Colour kHeld = rgba(195, 50, 0);  // a held key, a pedal's bar
// The pointer is over the rectangle of the current window, whatever item
// lies there.
bool over(const Rect& r);
// The whole text as the hover text.
void tooltip(std::string_view text);
}  // namespace playing

// The key state as heard now: read once a frame (one short lock on the key
// state, which the MIDI input thread takes for every note), and shared by
// the lights, the pedals and the keyboard.
struct Heard {
  std::uint64_t now = 0;  // frames of the audio clock
  double rate = 48000.0;
  player::KeysSnapshot keys;  // empty while the test switch keeps the keys off
};
Heard heard_now(live::App& app);

// --- Slot strip

// A slot's layer settings as its card sums them up: empty for an off slot
// whose settings are all neutral.
std::string slot_summary(const live::Routing& routing, bool on);
// The summary's type size in a box `width` points wide: the largest of 12.5,
// 12, 11.5, 11 and 10.5 at which it fits, else 10.
float summary_size(std::string_view text, float width);
// The brightness 0..1 of a slot's light `seconds` after its last note.
double light_of(double seconds, bool heard);
// The MIDI-out box's state line and its colour.
std::pair<std::string_view, Colour> midi_out_state(bool on, bool file_loaded, bool osc_running);

std::optional<live::Action> slot_strip(live::App& app, const Rect& strip, const Heard& heard);

// --- Pedals (0 sustain, 1 sostenuto, 2 soft)

// The value a sustain press or drag at `x` sets on a bar from `left`.
std::uint8_t sustain_at(float x, float left);
// The slot a pedal goes to and that slot's lowest MIDI channel (0 for an
// empty or full mask).
std::pair<std::size_t, std::uint8_t> pedal_target(const live::App& app);
// A pedal set from the screen: into the key take, out through thru when it
// is connected, else to the player on the target slot's channel.
void send_pedal(live::App& app, std::size_t pedal, std::uint8_t value);
// Draws and plays the three pedals; `sent` holds the values the screen last
// sent. The pedal under the pointer or pressed, for the hint line.
std::optional<std::size_t> pedals(live::App& app, std::array<std::uint8_t, 3>& sent, const Rect& column,
                                  const Heard& heard);

// --- Hint, take and status band

// A number of the hint line: no decimals from 100 up (and for whole numbers
// from 10), one from 10, else two.
std::string hint_number(double value);
// The hint line: the pedal's, or the selected slider's; empty with none.
std::string hint_text(const live::App& app, std::optional<std::size_t> pedal);
// The take's summary beside the take buttons; empty with no take.
std::string take_text(const live::App& app);
// The band levels the composing program set, "" while every one is 0.
std::string band_levels(const std::array<float, 16>& levels);
// The saved video's button shows while the status line announces it.
bool video_shown(const live::App& app);

std::optional<live::Action> hint_band(live::App& app, const Rect& hint_line, const Rect& take_row, const Rect& keyboard,
                                      std::optional<std::size_t> pedal);

// --- On-screen keyboard

// The 88 keys laid into a rectangle: white keys of at most 28 points,
// centred.
struct Keybed {
  float left = 0.0f, top = 0.0f, w = 28.0f, h = 84.0f;
  explicit Keybed(const Rect& r);
  float right() const { return left + 52.0f * w; }
  float bottom() const { return top + h; }
};
// The note 21..108 and the velocity 4..120 of a press at (x, y), which lies
// on the keyboard.
std::pair<std::uint8_t, std::uint8_t> key_at(const Keybed& bed, float x, float y);
// The keys lit now: those heard, less those the mouse let go of that the
// player still holds (the list pruned at now), and the mouse's key.
std::array<bool, 128> lit_keys(live::App& app, const Heard& heard);
// Draws the keys and, unless the area is disabled, plays the mouse's key;
// `playing` is set while the mouse holds a key it pressed.
void keyboard(live::App& app, bool& playing, const Rect& r, const Heard& heard);

}  // namespace orvane::window
