/*
 * Either lists the pieces on an output stream or plays them on a full-screen terminal. Both ways
 * collect the given paths, group them into sets and load one set at a time. To play, the first
 * set's engine goes to the player, an App is filled around it, and a loop draws a frame, waits up
 * to 50 ms and handles the keys and mouse reports that arrived. The handlers steer the sound by
 * storing into the atomic cells of the current piece's clip control. A change of piece is only
 * noted in `next_piece`; the loop carries it out later, because loading blocks. Failures travel up
 * as text.
 */
#include "compare/run.hpp"

#include <fmt/format.h>

#include <cmath>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/convert.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"
#include "compare/app.hpp"
#include "compare/load.hpp"
#include "compare/screen.hpp"
#include "compare/sets.hpp"
#include "compare/terminal.hpp"
#include "files/folders.hpp"
#include "frame/limiter.hpp"
#include "platform/midi_ports.hpp"
#include "player/midi_out.hpp"
#include "player/output.hpp"
#include "player/player.hpp"
#include "player/song.hpp"

// Both macros must stand before the curses header: this one makes it declare wget_wch and the
// other wide-character calls.
#define NCURSES_WIDECHAR 1
// Keeps curses from defining function-like macros with everyday names, which would rewrite C++
// code using the same names.
#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>

namespace orvane::compare {
namespace {

namespace fs = std::filesystem;

// Folds ASCII letters only. The bytes of multi-byte UTF-8 characters are all 0x80 or above, so
// they pass unchanged and the text stays valid.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Writes the text and flushes, so that the lines of pieces already listed
// stay when a later one fails to load.
std::expected<void, std::string> put(std::FILE* out, const std::string& text) {
  // fwrite may only have filled the stream's buffer; a full disk or closed pipe can first show at
  // the flush, so both results count.
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0)
    return std::unexpected(std::string("standard output could not be written"));
  return {};
}

// add_midi_versions is not called on this path, so listing looks for no MIDI port.
std::expected<void, std::string> list(const console::CompareArgs& args, std::FILE* out) {
  // No sound card is no reason not to list: the player's silent rate then.
  const double rate = player::output_rate(player::OutputMode::Shared, 0).value_or(48000.0);
  auto files = collect(args.paths);
  if (!files) return std::unexpected(files.error());
  for (const Set& set : group(*files)) {
    auto loaded = load(set, rate, !args.no_match);
    if (!loaded) return std::unexpected(loaded.error());
    // The control's length is in frames at the output rate, and is that of the shortest version.
    std::string text = piece_line(set.name, static_cast<double>(loaded->control.length) / rate);
    // Labels come from the set and gains from the load, so the loop stops at the shorter of the
    // two.
    const std::size_t shown = std::min(set.versions.size(), loaded->gains_db.size());
    for (std::size_t i = 0; i < shown; ++i)
      text +=
          version_line(i + 1, set.versions[i].label, loaded->gains_db[i], files::display_text(set.versions[i].path));
    if (auto put_out = put(out, text); !put_out) return put_out;
  }
  return {};
}

// A test's way to reach the panic path from the render thread: the engine
// panics once it has rendered ORVANE_TEST_COMPARE_PANIC seconds.
class PanicAfter final : public orvane_core::Engine {
 public:
  PanicAfter(orvane_core::EngineBox inner, std::uint64_t frames) : inner_(std::move(inner)), left_(frames) {}
  void event(std::size_t offset, orvane_core::EventKind word) override { inner_->event(offset, word); }
  void process(std::span<float> left, std::span<float> right) override {
    // Tested before the subtraction, so the unsigned count cannot wrap. With 1000 frames left and
    // blocks of 512, the first block leaves 488 and the second panics.
    if (left_ <= left.size()) ORVANE_ASSERT(false, "the compare test hook's panic on the render thread");
    left_ -= left.size();
    inner_->process(left, right);
  }
  bool pieces() override { return false; }
  // Goes through `process`, so the frames are counted down whichever of the two calls renders
  // them.
  void process_piece(std::span<float> left, std::span<float> right) override { process(left, right); }
  bool idle() const override { return inner_->idle(); }
  std::size_t active_voices() const override { return 0; }

 private:
  orvane_core::EngineBox inner_;
  std::uint64_t left_;
};

// Hands the engine back untouched unless the variable holds a readable time. Two seconds at 48000
// frames a second give a countdown of 96000 frames, and it starts afresh with each engine wrapped,
// so also after a change of piece.
orvane_core::EngineBox with_test_panic(orvane_core::EngineBox engine, double rate) {
  const char* text = std::getenv("ORVANE_TEST_COMPARE_PANIC");
  if (text == nullptr || *text == '\0') return engine;
  const auto seconds = player::midiout::parse_time(text);
  if (!seconds) return engine;
  return std::make_unique<PanicAfter>(std::move(engine), orvane_core::count_of(*seconds * rate));
}

// Step 3 of the start: each piece with a MIDI file beside its renders gets a
// "MIDI out" version when the port is there.
std::string add_midi_versions(std::vector<Set>& sets, const console::CompareArgs& args) {
  if (args.no_midi) return {};
  // Runs parallel to `sets`: found[i] belongs to sets[i], with an empty entry for a piece that has
  // no MIDI file.
  std::vector<std::optional<fs::path>> found;
  bool any = false;
  for (const Set& set : sets) {
    found.push_back(find_midi(set));
    any = any || found.back().has_value();
  }
  // Without a MIDI file for any piece the system's ports are not asked for, and no complaint about
  // a missing port appears.
  if (!any) return {};
  const auto midi = platform::machine_midi();
  const auto names = player::midiout::ports(*midi);
  // The port matches when its name contains this text anywhere, in either case: "synth" finds "USB
  // Synth 1".
  const std::string wanted = lower(args.midi_out);
  const bool port =
      std::ranges::any_of(names, [&](const std::string& n) { return lower(n).find(wanted) != std::string::npos; });
  if (!port) {
    std::string joined;
    for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
    return fmt::format("no MIDI out: there is no MIDI output port matching '{}' ({})", args.midi_out, joined);
  }
  for (std::size_t i = 0; i < sets.size(); ++i) {
    if (!found[i]) continue;
    // Must go last: `load` puts its silent clip, overview and gain at the end, and the indexes
    // have to agree with the versions. The number is the size before the push plus one, so after
    // three renders the label is "4 MIDI out".
    sets[i].versions.push_back({fmt::format("{} MIDI out", sets[i].versions.size() + 1), *found[i]});
    // This path is how `load` knows which version not to decode.
    sets[i].midi = *found[i];
  }
  return {};
}

// Opens piece p in place of the current one; on failure the current one
// plays on and the reason is on the status line.
void open_piece(App& app, std::size_t p) {
  // Loads before anything in `app` changes, while the old engine still plays.
  auto loaded = load(app.sets[p], app.rate, app.matched);
  if (!loaded) {
    app.status = loaded.error();
    return;
  }
  app.control.cells->paused.store(true, std::memory_order_relaxed);  // the old engine falls silent, then idle
  app.player->set_engine(with_test_panic(std::move(loaded->engine), app.rate));
  app.piece = p;
  // Keeps the chosen version where the new piece has it, else takes the last: index 3 becomes 1 in
  // a piece of two. The subtraction cannot wrap, since `load` fails for a set without versions.
  app.version = std::min(app.version, app.sets[p].versions.size() - 1);
  loaded->control.cells->version.store(app.version, std::memory_order_relaxed);
  // Replaces the old cells, so it has to follow the pause above, which was meant for them. From
  // here the handlers steer the new piece. Only the version was carried over; an origin set in the
  // old piece is not.
  app.control = std::move(loaded->control);
  app.overviews = std::move(loaded->overviews);
  app.gains_db = std::move(loaded->gains_db);
  app.status.clear();
  // Comes last because it works on the current piece, which must be fully in place by then.
  app.start_midi();
}

// A relaxed store is enough: the cell carries one number and publishes no other data.
void seek(App& app, std::uint64_t frame) { app.control.cells->seek.store(frame, std::memory_order_relaxed); }

// Sets the origin and the play head from a column of the timeline.
void origin_from(App& app, int column) {
  // The caller must have checked that `app.timeline` is set, since it is dereferenced below.
  const std::uint64_t length = app.control.length;
  auto& cells = *app.control.cells;
  if (length == 0) {
    cells.origin.store(clips::kNoFrame, std::memory_order_relaxed);
    return;
  }
  const Rect& t = *app.timeline;
  const double d = column < t.x ? 0.0 : static_cast<double>(column - t.x);
  // The first cell gives 0 and the last gives 1: for a strip of 100 cells starting at column 2,
  // column 101 gives 99 / 99. A drag beyond either end stays at that end, and the inner maximum
  // avoids dividing by zero for a strip one cell wide.
  const double q = std::min(1.0, d / std::max(static_cast<double>(t.width) - 1.0, 1.0));
  const std::uint64_t f = std::min(length - 1, orvane_core::count_of(static_cast<double>(length - 1) * q));
  cells.origin.store(f, std::memory_order_relaxed);
  seek(app, f);
}

void version_by(App& app, std::size_t step) {
  const std::size_t n = app.sets[app.piece].versions.size();
  // Steps are unsigned, so going back one is a step of n - 1: with four versions, version 2 plus 3
  // is 5, which wraps to 1.
  app.version = (app.version + step) % n;
  app.control.cells->version.store(app.version, std::memory_order_relaxed);
}

void piece_by(App& app, std::size_t step) {
  const std::size_t n = app.sets.size();
  // Counted from the piece now open, not from one already noted, so two presses before the loop
  // opens it still move by one.
  const std::size_t p = (app.piece + step) % n;
  // With a single piece every step lands on the piece itself, and nothing is loaded again.
  if (p != app.piece) app.next_piece = p;
}

// One key as the character or key code it carries; Ctrl with a letter
// arrives as its control byte and counts as the letter.
void on_key(App& app, wint_t key, bool code) {
  auto& cells = *app.control.cells;
  const std::size_t n = app.sets[app.piece].versions.size();
  // Key codes and characters share numbers (KEY_LEFT is 260, which is also the character U+0104),
  // so only this flag tells them apart.
  if (code) {
    switch (key) {
      case KEY_LEFT:
      case KEY_BTAB:
        version_by(app, n - 1);
        return;
      case KEY_RIGHT:
        version_by(app, 1);
        return;
      case KEY_UP:
      case KEY_PPAGE:
        piece_by(app, app.sets.size() - 1);
        return;
      case KEY_DOWN:
      case KEY_NPAGE:
        piece_by(app, 1);
        return;
      case KEY_HOME:
        seek(app, 0);
        return;
      case KEY_ENTER:
        // The keypad's Enter leaves this switch and is handled as the ordinary one below.
        key = '\r';
        break;
      default:
        return;
    }
  }
  // Ctrl-Q arrives as 17 and becomes 'q'. Tab, carriage return and line feed are the bytes of
  // Ctrl-I, Ctrl-M and Ctrl-J, so they are left out to keep their own meaning. Capital letters are
  // not folded and do nothing.
  if (key >= 1 && key <= 26 && key != '\t' && key != '\r' && key != '\n') key = 'a' + (key - 1);
  switch (key) {
    case '\t':
      version_by(app, 1);
      return;
    case '\r':
    case '\n':
    case 'r': {
      // Playing from the origin also ends a pause.
      cells.paused.store(false, std::memory_order_relaxed);
      const std::uint64_t origin = cells.origin.load(std::memory_order_relaxed);
      const std::uint64_t length = app.control.length;
      seek(app, origin == clips::kNoFrame ? 0 : (length == 0 ? 0 : std::min(origin, length - 1)));
      return;
    }
    case ' ':
      cells.paused.store(!cells.paused.load(std::memory_order_relaxed), std::memory_order_relaxed);
      return;
    case ',':
      app.jump(-5.0);
      return;
    case '.':
      app.jump(5.0);
      return;
    case 'o':
      if (app.control.length == 0) {
        cells.origin.store(clips::kNoFrame, std::memory_order_relaxed);
      } else {
        // In the gap between passes the position reads as `length`, one past the last frame, hence
        // the limit. The empty piece was dealt with above, so `length - 1` cannot wrap.
        const std::uint64_t f = std::min(app.control.length - 1, app.position());
        cells.origin.store(f, std::memory_order_relaxed);
        // The play head runs ahead of what is heard, so it is brought back to the marked frame.
        seek(app, f);
      }
      return;
    case 'c':
      cells.origin.store(clips::kNoFrame, std::memory_order_relaxed);
      return;
    case 'm':
      app.mark();
      return;
    case 'q':
    case 27:
      app.quit = true;
      return;
    case '0':
      // The MIDI version is the last one, whatever its number; a piece without one ignores the
      // key.
      if (app.has_midi()) app.select(n - 1);
      return;
    default:
      if (key >= '1' && key <= '9') app.select(static_cast<std::size_t>(key - '1'));
      return;
  }
}

void on_mouse(App& app) {
  MEVENT event{};
  if (getmouse(&event) != OK) return;
  const mmask_t b = event.bstate;
  // Tested first, so that a drag ends wherever the button is let go, also outside the timeline.
  if (b & (BUTTON1_RELEASED | BUTTON2_RELEASED | BUTTON3_RELEASED | BUTTON4_RELEASED | BUTTON5_RELEASED)) {
    app.dragging = false;
    return;
  }
  if ((b & REPORT_MOUSE_POSITION) != 0) {
    // Movement counts only in a drag that began on the timeline. The row is not looked at, so the
    // pointer may stray above or below it.
    if (app.dragging && app.timeline) {
      app.control.cells->paused.store(false, std::memory_order_relaxed);
      origin_from(app, event.x);
    }
    return;
  }
  if ((b & BUTTON1_PRESSED) == 0) return;
  if (app.timeline && app.timeline->holds(event.x, event.y)) {
    app.dragging = true;
    app.control.cells->paused.store(false, std::memory_order_relaxed);
    origin_from(app, event.x);
    return;
  }
  // These rectangles are those of the last frame built, so a click is judged by the layout on the
  // screen.
  for (const Target& t : app.targets) {
    if (!t.rect.holds(event.x, event.y)) continue;
    if (t.kind == Target::Kind::Piece) {
      // Noted for the loop, as in `piece_by`; a click on the open piece does not load it again.
      if (t.index < app.sets.size() && t.index != app.piece) app.next_piece = t.index;
    } else {
      app.select(t.index);
    }
    return;
  }
}

std::expected<void, std::string> ui_loop(App& app, const Terminal& terminal) {
  for (;;) {
    if (app.quit) return {};
    if (auto drawn = draw_frame(app); !drawn) return drawn;
    if (app.next_piece) {
      const std::size_t p = *app.next_piece;
      // Taken out before opening, so a piece that fails to load is not tried again at every pass.
      // The frame just drawn already carries its loading line.
      app.next_piece.reset();
      open_piece(app, p);
    }
    // The limit keeps the clock and the play head moving when no key is pressed.
    auto waited = terminal.wait(std::chrono::milliseconds(50));
    if (!waited) return std::unexpected(waited.error());
    if (*waited == Wait::Signal) {
      app.quit = true;  // an ending signal is a quit: the terminal back, the port silenced
      continue;
    }
    // Every key and report waiting, also those the library read ahead.
    wtimeout(stdscr, 0);
    for (;;) {
      wint_t key = 0;
      const int got = wget_wch(stdscr, &key);
      if (got == ERR) break;
      if (got == KEY_CODE_YES && key == KEY_MOUSE) {
        on_mouse(app);
      } else if (got == KEY_CODE_YES && key == KEY_RESIZE) {
        app.drawn_size = {-1, -1};  // redrawn whole at the next pass
      } else {
        on_key(app, key, got == KEY_CODE_YES);
      }
      if (app.quit) break;
    }
  }
}

std::expected<void, std::string> screen(const console::CompareArgs& args) {
  // Before any thread starts, so that the ending signals reach the wait.
  HeldSignals held;
  std::fputs("loading ...\n", stderr);
  std::fflush(stderr);
  auto files = collect(args.paths);
  if (!files) return std::unexpected(files.error());
  std::vector<Set> sets = group(*files);
  // Must come before the first `load`, which needs the set's MIDI path to add the silent clip.
  std::string status = add_midi_versions(sets, args);
  auto rate = player::output_rate(player::OutputMode::Shared, 0);
  if (!rate) return std::unexpected(rate.error());
  auto loaded = load(sets.front(), *rate, !args.no_match);
  if (!loaded) return std::unexpected(loaded.error());
  auto started =
      player::Player::start(with_test_panic(std::move(loaded->engine), *rate), 0.1, player::OutputMode::Shared, 0);
  if (!started) return std::unexpected(started.error());

  // The player drives live engines 6 dB into its limiter; the renders come
  // matched with their loudest peak at -1 dBFS, and are heard as they are.
  started->stats()->volume_db.store(-6.0f, std::memory_order_relaxed);
  // Declared after `held`, so it is destroyed first: the player and the follower stop while the
  // signals are still held.
  App app;
  app.player.emplace(std::move(*started));
  app.sets = std::move(sets);
  app.overviews = std::move(loaded->overviews);
  app.gains_db = std::move(loaded->gains_db);
  app.control = std::move(loaded->control);
  app.status = std::move(status);
  if (!args.no_midi) app.midi_out = args.midi_out;
  app.rate = *rate;
  // This limiter is built only to be asked for its look-ahead at this rate, which the heard
  // position has to subtract.
  app.limiter_delay = orvane_core::Limiter::live(*rate).lookahead();
  app.matched = !args.no_match;
  app.start_midi();

  if (args.origin) {
    const auto seconds = player::midiout::parse_time(*args.origin);
    if (!seconds) return std::unexpected(fmt::format("--origin: cannot read '{}' as a time", *args.origin));
    auto& cells = *app.control.cells;
    if (app.control.length == 0) {
      cells.origin.store(clips::kNoFrame, std::memory_order_relaxed);
    } else {
      // Held inside the piece: 1.5 s at 48000 frames a second is frame 72000, and a time past the
      // end becomes the last frame.
      const std::uint64_t f = frame_at(*seconds, app.rate, app.control.length);
      cells.origin.store(f, std::memory_order_relaxed);
      // The origin alone would only matter at the next switch or restart; the seek makes playing
      // begin there.
      cells.seek.store(f, std::memory_order_relaxed);
    }
  }

  // Opened after every other step that can fail, so those errors return with the terminal as it
  // was.
  auto terminal = Terminal::open(held.fd());
  if (!terminal) return std::unexpected(terminal.error());
  auto result = ui_loop(app, *terminal);
  // Done before returning on both outcomes, so an error text is printed on the ordinary screen.
  restore_terminal();
  return result;
}

}  // namespace

std::string time_text(double seconds) {
  // Tenths first, then minutes: 59.96 s is 1:00.0, never 0:60.0.
  const std::uint64_t tenths = orvane_core::count_of(std::round(seconds * 10.0));
  // For 125.37 s there are 1254 tenths: 1254 / 600 is 2 minutes and the remaining 54 tenths print
  // as 05.4, giving "2:05.4". Minutes run on past 59, so an hour is "60:00.0".
  return fmt::format("{}:{:04.1f}", tenths / 600, static_cast<double>(tenths % 600) / 10.0);
}

std::string piece_line(const std::string& name, double seconds) {
  return fmt::format("{}  ({})\n", name, time_text(seconds));
}

std::string version_line(std::size_t number, const std::string& label, double gain_db, const std::string& path) {
  // Padded by characters, not bytes, and never cut.
  std::size_t chars = 0;
  // `next` moves `at` past one whole character, so `chars` counts characters however many bytes
  // each takes.
  for (std::size_t at = 0; at < label.size(); ++chars) orvane_core::utf8::next(label, at);
  // A label of 10 characters gets 14 spaces. The test avoids an unsigned wrap for labels longer
  // than 24.
  const std::string padded = label + std::string(chars < 24 ? 24 - chars : 0, ' ');
  return fmt::format("  {}  {} {:+5.1f} dB  {}\n", number, padded, gain_db, path);
}

std::expected<void, std::string> run(const console::CompareArgs& args, std::FILE* out) {
  if (args.list) return list(args, out);
  return screen(args);
}

}  // namespace orvane::compare
