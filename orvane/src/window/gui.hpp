#pragma once
// The windowed program's application object: the live App held by value and
// the window's own per-frame state. The window shell calls `update` once a
// frame on the main thread until the window closes, then drops the Gui.
// `frame` is the per-frame work the plug-in's editor shares; `update` adds
// the steps of the program's own window (maximising, the title, the close
// button).
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "live/app.hpp"
#include "window/fonts.hpp"
#include "window/input.hpp"
#include "window/kit.hpp"
#include "window/playing.hpp"
#include "window/said.hpp"

namespace orvane::window {

// What the frame loop asks of the window that shows it.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual void maximise() = 0;
  virtual void set_title(std::string_view title) = 0;
  // Undoes the close the user asked for in this frame.
  virtual void cancel_close() = 0;
  virtual void close() = 0;
  // The points-to-pixels factor, and setting it (from the next frame).
  virtual float zoom() const = 0;
  virtual void set_zoom(float z) = 0;
  // The next frame comes after this delay, or at once on input.
  virtual void next_frame_after(std::chrono::milliseconds delay) = 0;
  // The window's inner size in pixels.
  virtual std::pair<float, float> pixels() const = 0;
};

// The input the shell queued for one frame.
struct FrameInput {
  std::vector<Input> events;  // in order of arrival
  bool close_asked = false;   // the user asked to close the window
};

// The frame delays.
inline constexpr std::chrono::milliseconds kBusyFrame{33}, kIdleFrame{200};

class Gui {
 public:
  // The creation step: installs the fonts in the current toolkit context
  // and moves the App in.
  static std::unique_ptr<Gui> run(live::App app, float zoom = 1.0f);
  explicit Gui(live::App app);
  Gui(const Gui&) = delete;
  Gui& operator=(const Gui&) = delete;
  // Ends a key take still recording and saves the takes, then the App goes.
  ~Gui();

  // One frame of the program's window. Between the toolkit's NewFrame and
  // Render.
  void update(Shell& shell, FrameInput& input);
  // The per-frame work shared with the plug-in's editor.
  void frame(Shell& shell, FrameInput& input);

  // A key for the shortcut handler.
  void key(KeyPress press, std::uint8_t mods);
  // The main screen in the rectangle; its top three regions alone (the top
  // bar, meter strip and transport row), which screen draws first.
  void screen(const Rect& r);
  void top_regions(const Rect& r);
  // The open dialog.
  void dialog();

  // The middle of the screen, each region in its rectangle, its clicks
  // carried out as it draws: the button row (buttons.cpp); the sound area
  // in the screen's rectangle, by the sliders view (sound_area.cpp); the
  // Mix & touch band, with the notes of what the pick lists do not set when
  // `lists_note` is on (bottom_row.cpp).
  void buttons(const Rect& r);
  void sound_area(const Rect& screen);
  void bottom_row(const Rect& r, bool lists_note);
  // The on-screen keyboard in the rectangle, from this frame's key state.
  void keyboard(const Rect& r);

  // One slider row of the edited sound in the rectangle: the registry
  // parameter `name` (an unknown name stops the program), its label in the
  // first `label_width` points (118 in the panels, 80 for the screen's two
  // character rows). Clicks, drags and wheel turns go to the App at once.
  void knob(const Rect& r, std::string_view name, float label_width = 118.0f);
  // The settings area's caption and the three-segment switch of the
  // sliders view (Hidden, Mix & touch, All) in the rectangle.
  void sliders_switch(const Rect& r);
  // One titled panel in the rectangle: a slider row for each of `names`
  // (registry names, in order) while the rows fit; "Reverb & output" adds
  // the room type and the Auto level switch, "EQ" is the graphic equaliser.
  // The tint colours the frame's border and title.
  void panel(const Rect& r, std::string_view title, std::optional<Colour> tint,
             std::span<const std::string_view> names);
  // The MIDI keyboard's velocity curve box in the rectangle B (the Mix &
  // touch band's Keyboard column, full band height).
  void velocity_curve(const Rect& b);

  // Nothing moves: no voice sounds, no take records, the meters are down,
  // no file plays, no sound is being built and none waits to be rebuilt,
  // no render or video runs.
  bool idle() const;
  // The delay before the next frame: idle, or held idle by the test switch.
  std::chrono::milliseconds next_delay() const;

  Fonts& fonts() { return fonts_; }

  live::App app;
  std::optional<std::string> last_title;
  std::optional<Rect> keyboard_rect;
  int wheel_steps = 0;
  bool started = false;
  bool pointer_moved = false;
  bool keyboard_holding = false;              // the mouse holds a key the keyboard pressed
  std::array<std::uint8_t, 3> pedals_sent{};  // the pedal values the screen last sent
  Heard heard;                                // the key state this frame's screen read
  bool curve_or_compare_open = false;
  // The button of a two-button dialog (the confirmation, save-preset) that
  // holds the keyboard focus: 0 the first, 1 Cancel; none until Tab.
  std::optional<int> focused_button;
  // Enter or Space came while a button held the focus: it is pressed when
  // drawn in this frame.
  bool press_focused = false;
  // The frame's keys for the open dialog's body (the video dialog's crop
  // slider), and how soon the body asked for the next frame.
  std::vector<KeyPress> body_keys;
  std::optional<std::chrono::milliseconds> body_again;

 private:
  // Step 13: the close button, and closing once the App says so.
  void handle_close(Shell& shell, bool asked);
  // Step 5: the frame's input events as keys, text, paste and wheel.
  double take_input(const FrameInput& input);
  bool text_owns_keys() const;
  // The top of the screen (top_bar.cpp, meter_strip.cpp, transport_row.cpp):
  // each region draws itself in the screen's rectangle and hands the App at
  // most one action at its end, after drawing.
  void top_bar(const Rect& r);
  void meter_strip(const Rect& r);
  void transport_row(const Rect& r);
  // The panels' own rows (panel.cpp, eq_graph.cpp): the room type chooser
  // and the Auto level switch under the Reverb & output sliders from row n,
  // and the EQ panel's graph of the bands.
  void reverb_rows(const Rect& r, std::size_t n);
  void eq_graph(const Rect& r, std::span<const std::string_view> names);
  // The piano's Character panel in its column of the All view, and the
  // title card the sound area shows where its picture does not decode.
  void character_panel(const Rect& box, Colour tint);
  void title_card(const Rect& area);
  // The loaded file's name as the File box shows it, made again only when
  // another file is loaded.
  std::string_view file_name();

  Fonts fonts_;
  Said said_, tip_;
  std::filesystem::path named_file_;
  std::string file_name_;
};

// ORVANE_TEST_NO_REDRAW holds exactly "1": the window repaints at the idle
// rate even while something moves.
bool no_redraw_asked();

}  // namespace orvane::window
