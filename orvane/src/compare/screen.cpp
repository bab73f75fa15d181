/*
 * Turns the app's state into styled lines and puts them on the terminal. Building a frame also
 * records in the app where the pieces, the versions and the timeline lie, so the mouse handler
 * works from the layout that was built. Drawing builds the frame first, compares it with the last
 * one drawn, and writes only when the lines or the terminal's size differ. Colours stay the app's
 * own numbers until a span is written, when they are mapped to what the terminal offers and given
 * a curses pair.
 */
#include "compare/screen.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

#include "base/utf8.hpp"
#include "compare/run.hpp"
#include "files/folders.hpp"

// Has to precede the header, which otherwise leaves out mvwaddnwstr.
#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <ncursesw/curses.h>

namespace orvane::compare {
namespace {

// Standard terminal palette numbers; those from 8 up are the bright half, which `colour` folds
// down when only eight exist.
constexpr int kBlack = 0, kRed = 1, kGreen = 2, kYellow = 3, kBlue = 4, kCyan = 6, kDarkGray = 8, kWhite = 15;

constexpr std::array<const char*, 4> kHelp = {
    " 1-9 or ← →   switch version            click / drag the timeline   set the origin and play from it",
    " ↑ ↓          another piece             o   origin here      c   clear the origin",
    " Space        pause / resume            Enter   play from the origin again",
    " , .          back / forward 5 s        m   mark this spot (written to compare_marks.txt)     q   quit",
};
constexpr const char* kHelpMidi =
    " 0            MIDI out: the piece's MIDI goes to the MIDI port from the same spot (held notes start at their "
    "next strike)";

// The index is the height in eighths of a cell, from blank at 0 to a full block at 8.
constexpr std::array<char32_t, 9> kBlocks = {U' ',      U'\u2581', U'\u2582', U'\u2583', U'\u2584',
                                             U'\u2585', U'\u2586', U'\u2587', U'\u2588'};

// One element per character, not per byte; the size of the result is used as a width in cells for
// both click rectangles and drawing.
std::u32string text32(std::string_view text) {
  std::u32string out;
  for (std::size_t at = 0; at < text.size();) out.push_back(orvane_core::utf8::next(text, at));
  return out;
}

Span span(std::string_view text, Style style = {}) { return {text32(text), style}; }

// Nearest whole number, halves away from zero, negative as 0.
std::uint64_t nearest(double v) noexcept { return v <= 0 ? 0 : static_cast<std::uint64_t>(std::round(v)); }

// Limits before narrowing, so a large value stops at `most` instead of wrapping round to a small
// one.
std::uint16_t clip16(std::size_t v, std::size_t most) noexcept { return static_cast<std::uint16_t>(std::min(v, most)); }

// Whether a label already begins with the number it would be shown with.
bool numbered(const std::string& label, std::size_t number) {
  const std::string digits = std::to_string(number);
  return label.starts_with(digits);
}

std::string origin_text(const App& app, std::uint64_t origin) {
  if (origin == clips::kNoFrame) return "   no origin: switching keeps the position";
  return fmt::format("   origin at {}: switching jumps back there", time_text(static_cast<double>(origin) / app.rate));
}

Line strip(const App& app, std::size_t cells, std::uint64_t heard, std::uint64_t origin) {
  // At least 1, so an empty piece does not divide by zero.
  const double s = static_cast<double>(std::max<std::uint64_t>(app.control.length, 1));
  // `strip_cells` gives at least 20, so this cannot wrap. Positions are spread over the cells less
  // one, as `origin_from` does in reverse: with 61 cells, a quarter of the way through is cell 15.
  const std::size_t w1 = cells - 1;
  const std::size_t head =
      std::min<std::uint64_t>(w1, nearest(static_cast<double>(heard) / s * static_cast<double>(w1)));
  const bool has_origin = origin != clips::kNoFrame;
  const std::size_t origin_cell =
      has_origin ? std::min<std::uint64_t>(w1, nearest(static_cast<double>(origin) / s * static_cast<double>(w1))) : 0;
  // Taken over the overviews of all versions, so their heights compare and switching does not
  // rescale the strip. The small start value keeps the division below defined when everything is
  // silent.
  float peak = 1e-9f;
  for (const Overview& o : app.overviews)
    for (float v : o)
      if (!std::isnan(v)) peak = std::max(peak, v);
  Line line{span("  ")};
  const Overview* source =
      app.overviews.empty() ? nullptr : &app.overviews[std::min(app.version, app.overviews.size() - 1)];
  const std::size_t k = source ? source->size() : 0;
  for (std::size_t m = 0; m < cells; ++m) {
    float v = 0.0f;
    if (source) {
      // Each cell covers a run of overview columns: with 600 columns and 240 cells, cell 0 takes
      // columns 0 and 1, cell 1 takes 2 to 4. The loudest column is shown, so a short peak is not
      // averaged away.
      const std::size_t a = m * k / cells, b = (m + 1) * k / cells;
      const std::size_t e = std::min(k, std::max(a + 1, b));
      for (std::size_t i = a; i < e; ++i)
        if (!std::isnan((*source)[i])) v = std::max(v, (*source)[i]);
    }
    // Decibels below the common peak; the floor of 1e-6 stops at -120 dB and keeps zero out of the
    // logarithm.
    const float level = 20.0f * std::log10(std::max(v / peak, 1e-6f));
    // Maps -48..0 dB to 0..8 eighths, 6 dB each: -12 dB gives 0.75 x 8 = 6.
    const std::size_t block = nearest(std::min(1.0f, std::max(0.0f, (level + 48.0f) / 48.0f)) * 8.0f);
    Style style{kCyan, kStripBack};
    // The origin is tested first, so it stays visible when the play head is in the same cell.
    if (has_origin && m == origin_cell)
      style = {kBlack, kYellow};
    else if (m == head)
      style = {kWhite, kBlue};
    line.push_back({std::u32string(1, kBlocks[std::min<std::size_t>(block, 8)]), style});
  }
  return line;
}

// The terminal's colour for one of ours: direct colour takes the panel
// shades as they are, a 256-colour terminal their nearest entries.
int colour(int c) {
  // With this many colours a number is read as 0xRRGGBB rather than as a palette index.
  const bool direct = COLORS >= (1 << 24);
  if (c == kDefault) return -1;
  if (c == kLabelBack) return direct ? 0x323642 : (COLORS >= 256 ? 237 : COLOR_BLACK);
  if (c == kStripBack) return direct ? 0x1e222c : (COLORS >= 256 ? 235 : COLOR_BLACK);
  // Read as direct colour, 8 and 15 would be almost black, so they are replaced by a real grey and
  // white.
  if (direct && c >= 8) return c == kWhite ? 0xffffff : 0x808080;
  // On eight colours, bright white 15 becomes 7.
  if (c >= COLORS) return c - 8;  // an eight-colour terminal: the dim twin
  return c;
}

// One pair per (foreground, background) used, made the first time.
int pair_of(Style style) {
  // Keyed by the app's own colours and kept for the life of the process, so a pair is set up once
  // and its number stays valid.
  static std::map<std::pair<int, int>, int> pairs;
  if (!has_colors() || (style.fg == kDefault && style.bg == kDefault)) return 0;
  const auto key = std::make_pair(style.fg, style.bg);
  if (auto found = pairs.find(key); found != pairs.end()) return found->second;
  // Numbering starts at 1 because curses reserves pair 0 for the default colours.
  const int pair = static_cast<int>(pairs.size()) + 1;
  // Once the terminal's pairs are used up, further combinations are drawn in the default colours.
  if (pair >= COLOR_PAIRS) return 0;
  // The extended call takes ints; direct colour values do not fit the shorts of init_pair.
  init_extended_pair(pair, colour(style.fg), colour(style.bg));
  pairs.emplace(key, pair);
  return pair;
}

}  // namespace

std::size_t strip_cells(std::uint16_t width) noexcept {
  // Two cells of margin on each side; narrower widths give 0 instead of wrapping.
  const std::size_t w = width < 4 ? 0 : width - 4u;
  // A width of 80 gives 76 cells and one of 300 gives 240. Below 24 columns the strip stays at 20,
  // and drawing cuts off what does not fit.
  return std::clamp<std::size_t>(w, 20, 240);
}

// Changes the app as well as reading it: `targets` and `timeline` are rebuilt to fit the lines
// returned. The current piece and version must be valid indexes.
std::vector<Line> frame_lines(App& app, std::uint16_t width) {
  app.targets.clear();
  const Set& set = app.sets[app.piece];
  std::vector<Line> lines;
  lines.push_back({span(" cantiva-cli compare ", {.bold = true}),
                   span(fmt::format("  {}   {}", app.player ? app.player->name() : std::string("silent output"),
                                    app.matched ? "loudness matched" : "levels as in the files"),
                        {.fg = kDarkGray})});
  lines.push_back({});
  const std::size_t row_most = 65535;
  if (app.sets.size() > 1) {
    for (std::size_t i = 0; i < app.sets.size(); ++i) {
      const bool current = i == app.piece;
      Span name = span(fmt::format(" {} {} ", current ? "▶" : " ", app.sets[i].name),
                       current ? Style{.bold = true} : Style{.fg = kDarkGray});
      // Read before the line is pushed, so it is the row that line will get.
      const std::size_t row = lines.size();
      // Starts at column 1, after the single space that opens the line.
      app.targets.push_back({{1, clip16(row, row_most), clip16(name.text.size(), 65534),
                              static_cast<std::uint16_t>(row >= row_most ? 0 : 1)},
                             Target::Kind::Piece,
                             i});
      lines.push_back({span(" "), std::move(name)});
    }
    lines.push_back({});
  }
  {
    const std::size_t row = lines.size();
    Line versions{span(" ")};
    std::size_t c = 1;
    for (std::size_t i = 0; i < set.versions.size(); ++i) {
      const std::string& label = set.versions[i].label;
      // The "MIDI out" label already carries its number, which would otherwise appear twice.
      const std::string shown =
          numbered(label, i + 1) ? fmt::format(" {} ", label) : fmt::format(" {} {} ", i + 1, label);
      Span s = span(shown, i == app.version ? Style{kBlack, kGreen, true} : Style{kWhite, kLabelBack, false});
      app.targets.push_back(
          {{clip16(c, 65535), clip16(row, row_most), clip16(s.text.size(), 65535 - std::min<std::size_t>(c, 65535)),
            static_cast<std::uint16_t>(row >= row_most ? 0 : 1)},
           Target::Kind::Version,
           i});
      // The two are the gap pushed after each label: a label of 7 cells at column 1 puts the next
      // one at column 10.
      c += s.text.size() + 2;
      versions.push_back(std::move(s));
      versions.push_back(span("  "));
    }
    lines.push_back(std::move(versions));
  }
  {
    const Version& chosen = set.versions[app.version];
    std::string detail;
    // The MIDI version is the last, so this asks whether it is the chosen one.
    if (set.midi && app.version + 1 == set.versions.size()) {
      detail = fmt::format(" {} sent to {}: the instrument listening there plays (its level is its own)",
                           files::display_text(chosen.path),
                           app.midi_sender ? app.midi_sender->second : std::string("(not connected)"));
    } else {
      detail = " " + files::display_text(chosen.path);
      if (app.matched)
        detail += fmt::format("   ({:+.1f} dB to match)",
                              app.version < app.gains_db.size() ? app.gains_db[app.version] : 0.0);
    }
    lines.push_back({span(detail, {.fg = kDarkGray})});
  }
  lines.push_back({});
  // Read once and used for both the strip and the time, so the two agree within a frame.
  const std::uint64_t heard = app.position();
  const std::uint64_t origin = app.control.cells->origin.load(std::memory_order_relaxed);
  const std::size_t cells = strip_cells(width);
  {
    const std::size_t row = lines.size();
    // Column 2 matches the two spaces `strip` puts before its cells; changing one without the
    // other would shift every click.
    app.timeline =
        Rect{2, clip16(row, row_most), clip16(cells, 65533), static_cast<std::uint16_t>(row >= row_most ? 0 : 1)};
    lines.push_back(strip(app, cells, heard, origin));
  }
  {
    const double length = static_cast<double>(std::max<std::uint64_t>(app.control.length, 1));
    Line time{
        span(fmt::format("  {} / {}", time_text(static_cast<double>(heard) / app.rate), time_text(length / app.rate)),
             {.bold = true}),
        span(app.control.cells->paused.load(std::memory_order_relaxed) ? "   paused" : "", {.fg = kYellow}),
        span(origin_text(app, origin), {.fg = kDarkGray})};
    lines.push_back(std::move(time));
  }
  lines.push_back({});
  for (const char* help : kHelp) lines.push_back({span(help, {.fg = kDarkGray})});
  if (set.midi) lines.push_back({span(kHelpMidi, {.fg = kDarkGray})});
  if (app.next_piece) {
    lines.push_back({});
    lines.push_back({span(fmt::format(" loading {} ...", app.sets[*app.next_piece].name), {.fg = kYellow})});
  }
  if (!app.status.empty()) {
    lines.push_back({});
    // Only a text beginning with "marked" counts as good news and turns green, so the wording of a
    // status decides its colour.
    lines.push_back({span(" " + app.status, {.fg = app.status.starts_with("marked") ? kGreen : kRed})});
  }
  return lines;
}

std::expected<void, std::string> draw_frame(App& app) {
  int rows = 0, columns = 0;
  getmaxyx(stdscr, rows, columns);
  if (rows < 0 || columns < 0) return std::unexpected(std::string("the terminal's size could not be read"));
  std::vector<Line> lines = frame_lines(app, static_cast<std::uint16_t>(std::min(columns, 65535)));
  // Between the tenths of the time and the play head's steps most passes
  // draw what is already there: the terminal is then left alone, and the
  // library spared comparing every cell with the last frame.
  if (lines == app.drawn && std::pair(rows, columns) == app.drawn_size) return {};
  // Blanks the window in memory only; the terminal gets just the differences at the refresh, which
  // avoids flicker.
  werase(stdscr);
  for (std::size_t r = 0; r < lines.size() && static_cast<int>(r) < rows; ++r) {
    int column = 0;
    for (const Span& s : lines[r]) {
      if (column >= columns) break;
      // A span that crosses the right edge is cut there, and lines below the last row are not
      // drawn at all.
      const int n = std::min<int>(static_cast<int>(s.text.size()), columns - column);
      if (n <= 0) continue;
      int pair = pair_of(s.style);
      // The pair goes in through the last argument, an int, because its number may be too large
      // for the short one.
      wattr_set(stdscr, s.style.bold ? A_BOLD : A_NORMAL, 0, &pair);
      const std::wstring wide(s.text.begin(), s.text.begin() + n);
      // The last cell of the last row cannot be written without scrolling:
      // the library reports it, having drawn the rest.
      mvwaddnwstr(stdscr, static_cast<int>(r), column, wide.c_str(), n);
      column += n;
    }
  }
  int none = 0;
  wattr_set(stdscr, A_NORMAL, 0, &none);
  if (wrefresh(stdscr) == ERR) return std::unexpected(std::string("the terminal could not be written"));
  // Remembered only after the refresh succeeded, so the next comparison is with a frame that was
  // written.
  app.drawn = std::move(lines);
  app.drawn_size = {rows, columns};
  return {};
}

}  // namespace orvane::compare
