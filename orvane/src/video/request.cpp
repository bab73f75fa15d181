/*
 * Both ways of asking, parsed command-line matches and positional OSC arguments, are brought to
 * the same Sent record and checked by choices_sent, so the words, defaults and ranges are held in
 * one place. On the command line, include declares the options, from copies their values into the
 * struct, and request interprets them. A word that does not fit stops no caller: its sentence
 * travels inside the Request, in the folder or in the choices, beside the title and the reply
 * address. The functions keep no state between calls.
 */
#include "video/request.hpp"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "osc/numbers.hpp"
#include "video/backdrop.hpp"
#include "video/hand.hpp"
#include "video/song.hpp"

namespace orvane::video::hand {

namespace {

namespace utf8 = orvane_core::utf8;

// Only A to Z are folded; any other byte must match exactly, whatever the locale. Texts of
// different lengths are never equal.
bool same_ascii(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return low(x) == low(y);
  });
}

bool any_of_words(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::ranges::any_of(words, [&](std::string_view w) { return same_ascii(word, w); });
}

// An empty word is one not given.
std::optional<std::string_view> given(const std::optional<std::string>& word) {
  if (!word || word->empty()) return std::nullopt;
  // The view points into the caller's string, so it must not outlive the optional passed in.
  return std::string_view(*word);
}

// Empty text is blank too. next moves `at` past one whole character, so a space of several bytes
// is judged as one character and not byte by byte.
bool blank(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size())
    if (!utf8::is_space(utf8::next(text, at))) return false;
  return true;
}

// A path option takes the file system's bytes as they are.
cli::Opt path_option(std::string id, std::string long_name, std::string value_name, std::string help) {
  cli::Opt o = cli::option(std::move(id), std::move(long_name), std::move(value_name), std::move(help));
  o.check = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  return o;
}

}  // namespace

// The first argument of each option is the id that `from` looks it up by, so an id must change in
// both places.
void MakeVideoArgs::include(cli::Sub& sub) {
  auto& o = sub.opts;
  o.push_back(
      path_option("make_video", "make-video", "FILE", "Make a song video of this MIDI file (Melvarre's Make video…)"));
  o.push_back(cli::option("title", "title", "TITLE", "The video's title (with --make-video)"));
  o.push_back(cli::option("second_line", "second-line", "SECOND_LINE", "The line under the title (with --make-video)"));
  o.push_back(cli::option("colors", "colors", "COLORS", "The colors: Tarvo, Warm or Light (with --make-video)"));
  o.push_back(cli::option("shape", "shape", "SHAPE", "vertical or landscape (with --make-video or --picture-color)"));
  o.push_back(cli::option("folder", "folder", "FOLDER",
                          "Where the video is saved: melvarre (Documents/Melvarre/videos) or cantiva "
                          "(Documents/Cantiva/videos, the first) (with --make-video)"));
  o.push_back(
      cli::option("tag", "tag", "TAG", "The \"Made with\" line along the bottom: on or off (with --make-video)"));
  o.push_back(cli::option("end_card", "end-card", "END_CARD", "The end card: on or off (with --make-video)"));
  o.push_back(cli::option("progress_bar", "progress-bar", "PROGRESS_BAR",
                          "The progress bar under the title: on or off (with --make-video)"));
  o.push_back(path_option("picture", "picture", "FILE",
                          "A JPEG or PNG picture behind the falling notes, by its whole path (with --make-video)"));
  {
    cli::Opt p = cli::option("picture_position", "picture-position", "0..1000",
                             "Which part of the picture the video shows, 0 to 1000 along the cropped direction (0 "
                             "the left or top edge, 500 the middle, as when left out; out of range: clamped) (with "
                             "--make-video)");
    // The check asks for an integer but sets no range: 1200 passes here and is clamped to 1000 in
    // choices_sent.
    p.check = cli::check_int();
    o.push_back(std::move(p));
  }
  o.push_back(cli::option("note_color", "note-color", "#RRGGBB",
                          "The falling notes' and lit keys' colour with a picture: #RRGGBB, or colors (the theme's, "
                          "as when left out) (with --make-video)"));
  {
    cli::Opt p = cli::option("reply_port", "reply-port", "REPLY_PORT",
                             "Send the video's news (/ov/video), or the picture's colour (/ov/picture_color), to this "
                             "UDP port on 127.0.0.1 (with --make-video or --picture-color)");
    // This range is what lets `from` narrow the port to 16 bits without losing anything.
    p.check = cli::check_uint(0, 65535);
    o.push_back(std::move(p));
  }
  sub.about = std::string(kAbout);
}

MakeVideoArgs MakeVideoArgs::from(const cli::Matches& m) {
  MakeVideoArgs a;
  if (auto v = m.value("make_video")) a.make_video = std::filesystem::path(*v);
  a.title = m.value("title");
  a.second_line = m.value("second_line");
  a.colors = m.value("colors");
  a.shape = m.value("shape");
  a.folder = m.value("folder");
  a.tag = m.value("tag");
  a.end_card = m.value("end_card");
  a.progress_bar = m.value("progress_bar");
  if (auto v = m.value("picture")) a.picture = std::filesystem::path(*v);
  if (auto v = m.value("picture_position")) {
    // The parser's check let only a signed 64-bit integer through, perhaps
    // with a leading '+'.
    std::string_view text = *v;
    // std::from_chars takes a minus sign but no plus: left in place, "+250" would fail to parse
    // and n would stay 0, the left or top edge.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::int64_t n = 0;
    std::from_chars(text.data(), text.data() + text.size(), n);
    a.picture_position = n;
  }
  a.note_color = m.value("note_color");
  if (auto v = m.value("reply_port")) a.reply_port = static_cast<std::uint16_t>(cli::parse_unsigned(*v).value());
  return a;
}

// A title that was given is used as it is; only a missing one is made from the file's path.
std::optional<Request> MakeVideoArgs::request() const {
  if (!make_video) return std::nullopt;
  Request r;
  r.path = *make_video;
  r.title = first_characters(title ? *title : song::title_of(*make_video), kLongestTitle);
  r.preset = preset;
  r.folder = folder_sent(folder ? std::optional<std::string_view>(*folder) : std::nullopt);
  if (reply_port) r.reply = osc::Address{0x7F000001, *reply_port};
  Sent sent;
  // Each switch's word is paired with the field of `sent` its answer goes to. Both are pointers,
  // so `*word` is the optional and `**word` its text.
  const std::pair<const std::optional<std::string>*, std::optional<bool>*> switches[] = {
      {&tag, &sent.tag}, {&end_card, &sent.card}, {&progress_bar, &sent.bar}};
  for (const auto& [word, into] : switches) {
    if (!*word) continue;
    auto on = on_off(**word);
    if (!on) {
      // The first bad switch ends the work: its sentence takes the place of the choices, and the
      // remaining words go unchecked.
      r.choices = std::unexpected(std::move(on.error()));
      return r;
    }
    *into = *on;
  }
  sent.second = second_line;
  sent.colours = colors;
  sent.shape = shape;
  if (picture) sent.picture = utf8::lossy(picture->native());
  sent.note = note_color;
  sent.position = picture_position;
  r.choices = choices_sent(sent);
  return r;
}

std::expected<VideoFolder, std::string> folder_sent(std::optional<std::string_view> word) {
  if (!word || word->empty()) return VideoFolder::Orvane;
  if (same_ascii(*word, "melvarre")) return VideoFolder::Melvarre;
  if (any_of_words(*word, {"cantiva", "orvane"})) return VideoFolder::Orvane;
  return std::unexpected(fmt::format("The video's folder must be melvarre or cantiva, not “{}”.", *word));
}

std::expected<bool, std::string> on_off(std::string_view word) {
  if (any_of_words(word, {"1", "on", "yes", "true"})) return true;
  if (any_of_words(word, {"0", "off", "no", "false"})) return false;
  return std::unexpected(
      fmt::format("The video's --tag, --end-card and --progress-bar take on or off, not “{}”.", word));
}

// The checks run in the order picture, note colour, colours, shape, and the first failure returns,
// so an ask with several bad words hears of one only. Choices are put together after every check
// has passed.
std::expected<Choices, std::string> choices_sent(const Sent& sent) {
  const auto picture = given(sent.picture);
  if (picture)
    if (auto refused = backdrop::allowed(std::filesystem::path(*picture))) return std::unexpected(std::move(*refused));

  std::optional<Rgb> note;  // none: the theme's colours
  if (const auto word = given(sent.note)) {
    // "colors" leaves `note` empty, the same as no word at all.
    if (!same_ascii(*word, "colors")) {
      note = hex_colour(*word);
      if (!note)
        return std::unexpected(fmt::format("The video's note color must be colors or #RRGGBB, not “{}”.", *word));
    }
  }

  ThemeName theme = ThemeName::Tarvo;
  if (const auto word = given(sent.colours)) {
    if (any_of_words(*word, {"tarvo", "dark"}))
      theme = ThemeName::Tarvo;
    else if (same_ascii(*word, "warm"))
      theme = ThemeName::Warm;
    else if (same_ascii(*word, "light"))
      theme = ThemeName::Light;
    else
      return std::unexpected(fmt::format("The video's colors must be Tarvo, Warm or Light, not “{}”.", *word));
  }

  bool landscape = false;
  if (const auto word = given(sent.shape)) {
    if (same_ascii(*word, "landscape"))
      landscape = true;
    else if (!same_ascii(*word, "vertical"))
      return std::unexpected(fmt::format("The video's shape must be vertical or landscape, not “{}”.", *word));
  }

  Choices c;
  c.second = first_characters(sent.second.value_or(""), kLongestTitle);
  c.theme = theme;
  c.landscape = landscape;
  c.tag = sent.tag.value_or(true);
  c.card = sent.card.value_or(true);
  c.bar = sent.bar.value_or(true);
  // The note colour matters only with a picture: without one it has still been checked above, but
  // is then left out of the choices.
  if (picture) {
    c.picture = std::filesystem::path(*picture);
    c.note = note ? NoteColour{Way::Picker, *note} : NoteColour{Way::Theme, {}};
  }
  // One position is kept per shape, vertical at 0 and landscape at 1, and only the asked shape's
  // is set. A landscape ask with 1200 gives {kMiddle, 1000}.
  c.positions = {kMiddle, kMiddle};
  c.positions[landscape ? 1 : 0] = sent.position ? std::clamp<std::int64_t>(*sent.position, 0, 1000) : kMiddle;
  return c;
}

// An argument that is missing or of another type counts as not given, so a shorter ask still works
// and takes the defaults. The indices are the message's layout: the folder sits at 8, between the
// switches at 6 and 7 and the picture at 9, and the third switch, the bar, comes at 11.
Request request_from_osc(std::span<const osc::Arg> args, const osc::Address& from) {
  const auto text = [&](std::size_t i) -> std::optional<std::string> {
    if (i < args.size() && args[i].is_str()) return args[i].s;
    return std::nullopt;
  };
  // Switches come as numbers here, not as on_off's words: 0 or 0.0 is off, any other number on.
  const auto on = [&](std::size_t i) -> std::optional<bool> {
    if (i >= args.size()) return std::nullopt;
    if (args[i].is_int()) return args[i].i != 0;
    if (args[i].is_float()) return args[i].f != 0.0f;
    return std::nullopt;
  };
  Request r;
  r.path = text(0).value_or("");
  const auto title = text(1);
  // Unlike on the command line, a title of nothing but spaces also gives way to the one made from
  // the path.
  r.title = first_characters(title && !blank(*title) ? *title : song::title_of(r.path), kLongestTitle);
  r.preset = text(2);
  const auto folder = text(8);
  r.folder = folder_sent(folder ? std::optional<std::string_view>(*folder) : std::nullopt);
  Sent sent;
  sent.second = text(3);
  sent.colours = text(4);
  sent.shape = text(5);
  sent.tag = on(6);
  sent.card = on(7);
  sent.picture = text(9);
  sent.note = text(10);
  sent.bar = on(11);
  if (args.size() > 12) sent.position = osc::rounded_number(args[12]);
  r.choices = choices_sent(sent);
  r.reply = from;
  return r;
}

// `at` counts bytes while n counts characters, so the cut never falls inside a character: "añb"
// cut to 2 moves `at` to 1, then 3, and keeps "añ". Shorter text comes back whole.
std::string first_characters(std::string_view text, std::size_t most) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < most && at < text.size(); ++n) utf8::next(text, at);
  return std::string(text.substr(0, at));
}

void reply(const std::optional<osc::Address>& to, std::string_view kind, std::int32_t number, std::string_view text) {
  if (!to) return;
  // Every kind of news has the same three arguments, string, integer, string, in this order.
  const std::vector<osc::Arg> args{osc::Arg::of_str(std::string(kind)), osc::Arg::of_int(number),
                                   osc::Arg::of_str(std::string(text))};
  osc::send_from_fresh_socket(*to, osc::encode("/ov/video", args));
}

}  // namespace orvane::video::hand
