/*
 * Takes the options of the video subcommand to one finished file and one printed line. command()
 * declares the options, and from() reads them back by the same ids. prepare() then checks them and
 * builds the job, with the look to draw and a function that makes the sound engine. run() goes
 * through prepare(), make::make(), place() and summary() in that order and stops at the first
 * error, handing its text to the caller. The helpers before them turn typed names into values and
 * quote them in messages.
 */
#include "console/video_command.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/utf8.hpp"
#include "console/sound_of.hpp"
#include "files/folders.hpp"
#include "video/encode.hpp"
#include "video/hand.hpp"
#include "video/midi_path.hpp"
#include "video/picture.hpp"
#include "video/song.hpp"

namespace orvane::video {

namespace {

namespace fs = std::filesystem;
namespace utf8 = orvane_core::utf8;

// The options after the sound group keep their place in the help under a
// heading of their own, so the help lists every option in declaration order.
constexpr const char* kHeading = "Video options";

cli::Opt text_option(const char* id, const char* long_name, const char* value_name, const char* help) {
  cli::Opt o = cli::option(id, long_name, value_name, help);
  o.heading = kHeading;
  o.check = cli::check_text();
  return o;
}

cli::Opt switch_option(const char* id, const char* long_name, const char* help) {
  cli::Opt o = cli::flag(id, long_name, help);
  o.heading = kHeading;
  return o;
}

// Folds ASCII letters alone, whatever the locale; the bytes of other UTF-8 characters pass
// unchanged.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The typed name in double quotes, its quotes, backslashes and control
// characters escaped, so that what was typed shows whatever it holds.
std::string escaped(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t from = at;
    // Moves `at` past the character, so the loop needs no step of its own and the plain copy below
    // can take the bytes between `from` and `at`.
    const char32_t c = utf8::next(text, at);
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else
          out.append(text.substr(from, at - from));
    }
  }
  return out + "\"";
}

std::optional<draw::ThemeName> theme_named(std::string_view name) {
  const std::string low = lowered(name);
  if (low == "tarvo" || low == "dark") return draw::ThemeName::Tarvo;
  if (low == "warm") return draw::ThemeName::Warm;
  if (low == "light") return draw::ThemeName::Light;
  return std::nullopt;
}

std::optional<std::uint8_t> look_named(std::string_view name) {
  const std::string low = lowered(name);
  // The number becomes the treatment of the background picture. 0 is a real answer, so a caller
  // must test the optional and not the number.
  if (low == "as-is" || low == "as is" || low == "asis") return 0;
  if (low == "dimmed" || low == "dim") return 1;
  if (low == "blurred" || low == "blur" || low == "blurred and dimmed") return 2;
  return std::nullopt;
}

// The path made absolute against the current folder; as given when that
// fails. The place checks tell nothing of a relative path.
fs::path absolute_or_as_given(const fs::path& path) {
  std::error_code error;
  fs::path absolute = fs::absolute(path, error);
  return error ? path : absolute;
}

// Whether `a` and `b` name one file: the same absolute path, or the same
// device and inode.
bool same_file(const fs::path& a, const fs::path& b) {
  // This test needs no file on disk. stat() follows symbolic links and sees hard links, so another
  // name for the same file is caught too; if either call fails, as for an output not yet written,
  // the answer is false.
  if (a.lexically_normal() == b.lexically_normal()) return true;
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

// The sound group goes in between the output and the video's own options, and the help follows
// that order. An id renamed here must be renamed in from() too, which looks values up by it.
cli::Sub VideoArgs::command() {
  cli::Sub sub{"video", std::string(kAbout), {}};
  {
    cli::Opt o = cli::option("input", "", "INPUT", "Input MIDI file");
    o.required = true;
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = cli::option("output", "output", "OUTPUT",
                             "The video file to write (.mp4); else into the videos folder, named from the title and "
                             "date");
    o.short_name = 'o';
    sub.opts.push_back(o);
  }
  sound::SoundArgs::include(sub);
  sub.opts.push_back(text_option("title", "title", "TITLE", "The title at the top (else the file's name)"));
  {
    cli::Opt o = text_option("second_line", "second-line", "SECOND_LINE", "The line under the title");
    o.default_text = "";
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = text_option("theme", "theme", "THEME", "The colours: tarvo, warm or light");
    o.default_text = "tarvo";
    sub.opts.push_back(o);
  }
  sub.opts.push_back(switch_option("landscape", "landscape", "Landscape 1920x1080 instead of vertical 1080x1920"));
  sub.opts.push_back(switch_option("no_tag", "no-tag", "Leave out the \"Made with\" line along the bottom"));
  sub.opts.push_back(switch_option("no_end_card", "no-end-card", "Leave out the end card"));
  sub.opts.push_back(switch_option("no_progress_bar", "no-progress-bar", "Leave out the progress bar under the title"));
  sub.opts.push_back(
      switch_option("melvarre", "melvarre", "The song came from Melvarre: \"Made with Melvarre + Cantiva\""));
  sub.opts.push_back(switch_option("software", "software",
                                   "Encode with the software encoder (libx264), never the graphics hardware's"));
  {
    cli::Opt o = cli::option("picture", "picture", "FILE", "A JPEG or PNG picture behind the falling notes");
    o.heading = kHeading;
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = text_option("picture_look", "picture-look", "PICTURE_LOOK",
                             "How the picture is shown: as-is, dimmed or blurred (blurred and dimmed)");
    o.default_text = "as-is";
    o.requires_ids = {"picture"};
    sub.opts.push_back(o);
  }
  {
    cli::Opt o = cli::option("picture_position", "picture-position", "0..1000",
                             "Which part of the picture the video shows: 0 to 1000 along the cropped direction (0 the "
                             "left or top edge, 500 the middle; out of range, clamped)");
    o.heading = kHeading;
    o.default_text = "500";
    o.hyphen_values = true;  // -20 is a position, not an option
    o.check = cli::check_int();
    sub.opts.push_back(o);
  }
  {
    // Has no default text, so that prepare() can tell a missing colour, which it takes from the
    // picture, from a typed "colors".
    cli::Opt o = text_option("note_color", "note-color", "colors|#RRGGBB",
                             "The falling notes' and lit keys' colour with the picture: #RRGGBB, or colors (the "
                             "theme's); left out, the picture's own colour, as the video box starts");
    o.requires_ids = {"picture"};
    sub.opts.push_back(o);
  }
  return sub;
}

VideoArgs VideoArgs::from(const cli::Matches& m) {
  VideoArgs a;
  a.input = fs::path(m.value("input").value_or(""));
  if (auto v = m.value("output")) a.output = fs::path(*v);
  a.sound = sound::SoundArgs::from(m);
  a.title = m.value("title");
  // The fallbacks here repeat the default texts declared in command(); the two must be changed
  // together.
  a.second_line = m.value("second_line").value_or("");
  a.theme = m.value("theme").value_or("tarvo");
  a.landscape = m.flag("landscape");
  a.no_tag = m.flag("no_tag");
  a.no_end_card = m.flag("no_end_card");
  a.no_progress_bar = m.flag("no_progress_bar");
  a.melvarre = m.flag("melvarre");
  a.software = m.flag("software");
  if (auto v = m.value("picture")) a.picture = fs::path(*v);
  a.picture_look = m.value("picture_look").value_or("as-is");
  {
    // The parser's check let only a signed 64-bit integer through, perhaps
    // with a leading '+'.
    const std::string given = m.value("picture_position").value_or("500");
    std::string_view text = given;
    // std::from_chars takes a minus sign but no plus. `text` points into `given`, which therefore
    // has to stay alive to the end of the block.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::from_chars(text.data(), text.data() + text.size(), a.picture_position);
  }
  a.note_color = m.value("note_color");
  return a;
}

// The checks run in a fixed order (theme, input, picture look, note colour, output, sound), and
// the first to fail gives the message, before any video is made. The arguments come by value
// because the output and the sound are moved out of them at the end.
std::expected<Prepared, std::string> prepare(VideoArgs a) {
  const auto theme = theme_named(a.theme);
  if (!theme) return std::unexpected(fmt::format("no theme {}: tarvo, warm or light", escaped(a.theme)));

  // A relative name is one whose place cannot be told: `video song.mid`
  // means the song in this folder.
  const fs::path input = absolute_or_as_given(a.input);
  if (auto refused = make::midi_refused(input, "Cantiva")) return std::unexpected(std::move(*refused));

  draw::Look look;
  // Only a missing title falls back to the file's name; one typed as empty stays empty.
  look.title = a.title ? *a.title : song::title_of(input);
  look.second = a.second_line;
  look.tag_text = a.melvarre ? "Made with Melvarre + Cantiva" : "Made with Cantiva";

  std::optional<fs::path> picture;
  if (a.picture) {
    picture = absolute_or_as_given(*a.picture);
    const auto treatment = look_named(a.picture_look);
    if (!treatment)
      return std::unexpected(fmt::format("no picture look {}: as-is, dimmed or blurred", escaped(a.picture_look)));
    // 250 gives 0.25; 1200 is clamped to 1000 and gives 1.0, and -20 gives 0.0.
    const double position = static_cast<double>(std::clamp<std::int64_t>(a.picture_position, 0, 1000)) / 1000.0;
    look.picture = draw::BackgroundPicture{*picture, position, *treatment};
  }

  // A hex colour sets look.note, "colors" leaves it as it started, and a missing or empty value
  // takes the picture's own colour if there is a picture. Reading that colour can fail, which ends
  // the command here.
  if (a.note_color && !a.note_color->empty()) {
    if (lowered(*a.note_color) != "colors") {
      const auto colour = hand::hex_colour(*a.note_color);
      if (!colour)
        return std::unexpected(
            fmt::format("The video's note color must be colors or #RRGGBB, not “{}”.", *a.note_color));
      look.note = draw::rgb((*colour)[0], (*colour)[1], (*colour)[2]);
    }
  } else if (picture) {
    const auto colour = hand::picture_colour(*picture);
    if (!colour) return std::unexpected(colour.error());
    look.note = draw::rgb((*colour)[0], (*colour)[1], (*colour)[2]);
  }
  look.tag = !a.no_tag;
  look.card = !a.no_end_card;
  look.bar = !a.no_progress_bar;
  look.landscape = a.landscape;
  look.theme = *theme;

  fs::path folder;
  if (a.output) {
    if (a.output->empty()) return std::unexpected(std::string("cannot make an empty path absolute"));
    // Unlike the input, an output that cannot be made absolute is an error: the comparison with
    // the song and the folder below both depend on it.
    std::error_code error;
    const fs::path absolute = fs::absolute(*a.output, error);
    if (error) return std::unexpected(error.message());
    // The finished video is renamed over the output: the song would be lost.
    if (same_file(absolute, input))
      return std::unexpected(fmt::format("the output {} is the input MIDI file", files::display_text(*a.output)));
    // The job gets the output's own folder, since rename(2) in place() cannot move a file between
    // file systems.
    folder = absolute.parent_path();
  } else {
    folder = files::user_folder().value_or(files::fallback_folder()) / "videos";
  }

  auto params = console::sound_player_params(a.sound);
  if (!params) return std::unexpected(params.error());

  Prepared p;
  // Copied before the look is moved into the job; summary() needs it to count the frames.
  p.card = look.card;
  // Kept as typed, not made absolute, so place() resolves it against the current folder and
  // messages name it as the user did.
  p.output = std::move(a.output);
  p.job.midi = input;
  p.job.folder = std::move(folder);
  // The job owns its sound options and parameters instead of referring to locals of prepare(),
  // because it runs after prepare() has returned. Whoever calls the function names the rate.
  p.job.engine = [sound = std::move(a.sound), params = std::move(*params)](double rate) {
    return console::sound_engine(sound, params, rate);
  };
  p.job.look = std::move(look);
  p.job.hardware = !a.software;
  return p;
}

std::expected<fs::path, std::string> place(const make::Made& made, const std::optional<fs::path>& output) {
  if (!output) return made.path;
  // rename() replaces an existing file of that name in one step. When it fails, the finished video
  // stays at made.path.
  if (::rename(made.path.c_str(), output->c_str()) != 0)
    return std::unexpected(fmt::format("{}: {}", files::display_text(*output),
                                       orvane_core::os_error_text({errno, std::generic_category()})));
  return *output;
}

std::string summary(const fs::path& path, const make::Made& made, bool card) {
  // The video's length, not the song's: the count also depends on the end card, and 1950 frames at
  // 30 a second make 65.0 s.
  const double length = static_cast<double>(make::frame_count(made.seconds, card)) / 30.0;
  return fmt::format("{} ({:.1f} s, made in {:.1f} s{}): {}", files::display_text(path), length, made.took,
                     made.software ? ", on the software encoder after the hardware's failed" : "", made.level);
}

std::expected<void, std::string> run(VideoArgs args, std::FILE* out) {
  auto prepared = prepare(std::move(args));
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  make::JobProgress progress;
  // Only the job is moved out; the output and the card flag in `prepared` are still read below.
  const auto made = make::make(std::move(prepared->job), progress);
  if (!made) return std::unexpected(made.error());
  const auto path = place(*made, prepared->output);
  if (!path) return std::unexpected(path.error());
  const std::string line = summary(*path, *made, prepared->card) + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
  return {};
}

}  // namespace orvane::video
