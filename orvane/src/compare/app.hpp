#pragma once
// The state of the compare screen: the pieces, the live player that plays
// the current one through its clip engine, the cells that steer the engine,
// where the last frame put its clickable things, and the optional "MIDI out"
// version, whose follower thread sends the piece's MIDI file to a port in
// step with the loop's heard position. Everything here runs on the main
// thread except that follower.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clips/clip_engine.hpp"
#include "compare/frame.hpp"
#include "compare/load.hpp"
#include "compare/sets.hpp"
#include "player/follower.hpp"
#include "player/player.hpp"

namespace orvane::compare {

// A screen rectangle in cells.
struct Rect {
  std::uint16_t x = 0, y = 0, width = 0, height = 0;
  bool holds(int column, int row) const noexcept {
    return x <= column && column < x + width && y <= row && row < y + height;
  }
};

struct Target {
  enum class Kind : std::uint8_t { Piece, Version };
  Rect rect;
  Kind kind = Kind::Piece;
  std::size_t index = 0;
};

// The name of the file marks are appended to, in the folder of the piece's
// first version.
inline constexpr const char* kMarksFile = "compare_marks.txt";

struct App {
  std::optional<std::size_t> next_piece;
  std::optional<player::Player> player;  // present while the screen runs
  std::vector<Set> sets;
  std::vector<Overview> overviews;
  std::vector<double> gains_db;
  std::vector<Target> targets;
  std::string status;
  std::optional<std::string> midi_out;
  // The running "MIDI out" version and the full name of the port it opened.
  std::optional<std::pair<player::midiout::Sender, std::string>> midi_sender;
  clips::ClipControl control;
  std::size_t piece = 0;
  std::size_t version = 0;
  double rate = 48000.0;
  // Frames the player's limiter holds its output back by (its look-ahead).
  std::uint64_t limiter_delay = 0;
  std::optional<Rect> timeline;
  // The frame on the terminal now and the size it was drawn for: a pass
  // whose frame is the same writes nothing.
  std::vector<Line> drawn;
  std::pair<int, int> drawn_size{-1, -1};
  bool matched = true;
  bool dragging = false;
  bool quit = false;
  // While the loop is paused, the heard frame as it was first read then (for
  // the loop's cells it was read from): the silence the render thread makes
  // meanwhile moves how far it runs ahead, which must not move the time shown.
  mutable std::optional<std::pair<const void*, std::uint64_t>> paused_at;

  App() = default;
  App(App&&) = default;
  App& operator=(App&&) = default;
  // The player stops first, then the follower silences its port.
  ~App();

  // The frame the listener hears now: the engine's play head less the audio
  // still on its way (the ring, the limiter's look-ahead, the device's
  // buffer), within the pass; the gap reads as `length`. While paused, the
  // frame it was when the pause was first seen, until the loop plays again.
  std::uint64_t position() const;
  // Moves the play head by `seconds` from the heard frame, kept inside the piece.
  void jump(double seconds);
  // Chooses the version when it exists.
  void select(std::size_t index);
  // Appends the marked spot (the origin, else the heard frame) to the mark
  // file and says so on the status line.
  void mark();
  // Stops the running "MIDI out" version, then starts the current piece's
  // when it has one.
  void start_midi();
  // Whether the current piece has a "MIDI out" version (its last).
  bool has_midi() const { return sets[piece].midi.has_value(); }
};

// The heard frame from the engine's play head and the player's counters:
// `rendered` frames rendered, `played` handed to the output; a head that
// runs back past the pass's start wraps to the end of the previous pass.
std::uint64_t heard_frame(std::uint64_t head, std::uint64_t rendered, std::uint64_t played, std::uint64_t length,
                          std::uint64_t gap) noexcept;

// The frame `seconds` x `rate` as a frame inside the piece: negative gives 0,
// past the end `length` - 1 (0 for an empty piece).
std::uint64_t frame_at(double seconds, double rate, std::uint64_t length) noexcept;

}  // namespace orvane::compare
