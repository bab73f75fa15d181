#pragma once
// The `video` command: a MIDI file into a song video of falling notes with
// its sound at -14 LUFS, made in the foreground by the video job, in one of
// the three themes, tall or wide, with an optional photo behind the notes
// (whose own vivid colour the notes take unless one is named). The video
// goes into the videos folder under a generated name, or to -o exactly; one
// summary line says where it went. Nothing is printed before the job ends.
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args.hpp"
#include "sound/sound_args.hpp"
#include "video/job.hpp"

namespace orvane::video {

struct VideoArgs {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  sound::SoundArgs sound;
  std::optional<std::string> title;
  std::string second_line;
  std::string theme = "tarvo";  // as typed
  bool landscape = false;
  bool no_tag = false;
  bool no_end_card = false;
  bool no_progress_bar = false;
  bool melvarre = false;
  bool software = false;
  std::optional<std::filesystem::path> picture;
  std::string picture_look = "as-is";  // as typed
  std::int64_t picture_position = 500;
  std::optional<std::string> note_color;  // as typed

  static constexpr std::string_view kAbout =
      "Make a song video of a MIDI file (.mp4: falling notes, the sound at -14 LUFS, the level Render writes at "
      "first; #116)";

  static cli::Sub command();
  static VideoArgs from(const cli::Matches& matches);

  friend bool operator==(const VideoArgs&, const VideoArgs&) = default;
};

// A job ready to run, and where its video is to end up.
struct Prepared {
  make::Job job;
  std::optional<std::filesystem::path> output;  // as typed
  bool card = true;
};

// Everything before the job: the options checked and resolved, the MIDI
// file and the picture checked, the note colour found, the sound chosen.
// Makes no file.
std::expected<Prepared, std::string> prepare(VideoArgs args);

// The job's video moved to the output, when one was named; the path to
// report.
std::expected<std::filesystem::path, std::string> place(const make::Made& made,
                                                        const std::optional<std::filesystem::path>& output);

// "{path} ({length} s, made in {time} s): {level line}", the length the
// video's (the song and its ending), with the fall-back to the software
// encoder told inside the brackets.
std::string summary(const std::filesystem::path& path, const make::Made& made, bool card);

// The whole command; the sentence of the first failure.
std::expected<void, std::string> run(VideoArgs args, std::FILE* out = stdout);

}  // namespace orvane::video
