#pragma once
// Videos asked for from outside the dialog: the windowed program's video
// options (--make-video and twelve more) and the composing program's OSC ask
// "/ov/make_video", each checked into a Request with plain sentences for what
// does not fit; and the "/ov/video" news that tell the asker how its video
// fares.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/args.hpp"
#include "osc/udp.hpp"
#include "osc/wire.hpp"
#include "video/choices.hpp"

namespace orvane::video::hand {

// Which videos folder: Cantiva's own (the first) or Melvarre's.
enum class VideoFolder : std::uint8_t { Orvane, Melvarre };

// Titles and second lines are cut to this many characters.
inline constexpr std::size_t kLongestTitle = 200;

// One asked-for video.
struct Request {
  std::filesystem::path path;  // the MIDI file, as given
  std::string title;
  // The preset the composing program named; it marks a request of its own.
  std::optional<std::string> preset;
  std::expected<VideoFolder, std::string> folder = VideoFolder::Orvane;
  // None for the dialog's own requests (the dialog takes the kept choices).
  std::optional<std::expected<Choices, std::string>> choices;
  // Where the job's news go; none: nowhere.
  std::optional<osc::Address> reply;

  friend bool operator==(const Request&, const Request&) = default;
};

// The video options of the windowed program's command line.
struct MakeVideoArgs {
  std::optional<std::filesystem::path> make_video;
  std::optional<std::string> title;
  std::optional<std::string> second_line;
  std::optional<std::string> colors;
  std::optional<std::string> shape;
  std::optional<std::string> folder;
  std::optional<std::string> tag;
  std::optional<std::string> end_card;
  std::optional<std::string> progress_bar;
  std::optional<std::filesystem::path> picture;
  std::optional<std::int64_t> picture_position;
  std::optional<std::string> note_color;
  std::optional<std::uint16_t> reply_port;
  // No option sets it: the start-up moves a typed --preset here when a
  // video is asked for.
  std::optional<std::string> preset;

  // The command's description these options bring (a program that has its
  // own sets it back after).
  static constexpr std::string_view kAbout =
      "`--make-video FILE --title T --preset P --second-line S --colors Tarvo --shape vertical --tag on --end-card on "
      "--progress-bar on [--reply-port N]`: the video made at once in the background, with no box (Melvarre's "
      "hand-off when neither program is running; docs/osc.md). A choice left out takes the box's first setting";

  // Appends the thirteen options to a command and sets its description.
  static void include(cli::Sub& sub);
  // The record from a successful parse of a command that includes them.
  static MakeVideoArgs from(const cli::Matches& matches);

  // The request, when --make-video was given. Bad values become the error
  // sentences inside its folder or choices.
  std::optional<Request> request() const;

  friend bool operator==(const MakeVideoArgs&, const MakeVideoArgs&) = default;
};

// The folder a word names: none the first, "melvarre" Melvarre's, "cantiva"
// or "orvane" Cantiva's (in any ASCII case), else the sentence.
std::expected<VideoFolder, std::string> folder_sent(std::optional<std::string_view> word);

// "1", "on", "yes", "true" and "0", "off", "no", "false" in any ASCII case,
// else the switches' sentence.
std::expected<bool, std::string> on_off(std::string_view word);

// The choices a request sends; an empty word counts as not given.
struct Sent {
  std::optional<std::string> second = std::nullopt;
  std::optional<std::string> colours = std::nullopt;
  std::optional<std::string> shape = std::nullopt;
  std::optional<bool> tag = std::nullopt;
  std::optional<bool> card = std::nullopt;
  std::optional<bool> bar = std::nullopt;
  std::optional<std::string> picture = std::nullopt;
  std::optional<std::string> note = std::nullopt;
  std::optional<std::int64_t> position = std::nullopt;
};

// The checked choices, or the first sentence that refuses one.
std::expected<Choices, std::string> choices_sent(const Sent& sent);

// The request of a "/ov/make_video" ask (its arguments by position), to be
// answered at `from`.
Request request_from_osc(std::span<const osc::Arg> args, const osc::Address& from);

// The text cut to its first `most` characters (an ill-formed byte counts as
// one).
std::string first_characters(std::string_view text, std::size_t most);

// Sends one "/ov/video" (kind, number, text) to `to` from a fresh socket on
// an ephemeral port of 127.0.0.1; nothing without an address, and a failed
// send is lost.
void reply(const std::optional<osc::Address>& to, std::string_view kind, std::int32_t number, std::string_view text);

}  // namespace orvane::video::hand
