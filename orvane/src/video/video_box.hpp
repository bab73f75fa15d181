#pragma once
// The make-video dialog's state: the request it was opened for, the title
// and choices being edited, why a chosen picture was refused, and the stage
// the dialog shows (choosing, making with its progress, done with the saved
// video, or failed with the reason). The live app opens it, starts its job
// and moves its stage from the job's news; the window draws it. And the
// live app's memory of the last saved video, which the screen offers only
// while the status line still announces it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/browse.hpp"
#include "video/choices.hpp"
#include "video/path_copy.hpp"
#include "video/request.hpp"
#include "video/thumb.hpp"

namespace orvane::video::hand {

struct Choosing {
  friend bool operator==(const Choosing&, const Choosing&) = default;
};
struct Making {
  std::uint32_t percent = 0;  // 0 ... 100
  std::string step;           // the time left ("2:05 left"), or empty while there is no estimate
  friend bool operator==(const Making&, const Making&) = default;
};
struct Done {
  std::filesystem::path path;  // the saved video
  std::string message;         // the status line that announced it
  friend bool operator==(const Done&, const Done&) = default;
};
struct Failed {
  std::string message;  // the job's sentence
  friend bool operator==(const Failed&, const Failed&) = default;
};
using Stage = std::variant<Choosing, Making, Done, Failed>;

struct VideoBox {
  Request request;  // the MIDI file and the reply address the job takes
  std::string title;
  Choices choices;  // their `second` is the line under the title
  // The song's length in seconds; none when the file does not read (the
  // job says why when it runs).
  std::optional<double> length;
  std::optional<std::string> notice;  // why the chosen picture was taken away
  Stage stage = Choosing{};
  bool player = false;  // made by the plug-in's player: its own tag line
  // The system dialogs' answers while they are up (empty receivers when
  // none is).
  platform::browse::PathAnswer picture_answer;
  platform::browse::ColourAnswer colour_answer;
  // The prepared picture, for the picture, shape and theme it was made for.
  std::optional<Thumb> prepared;
  PathCopy copy;

  // The prepared picture of the chosen one, made first when the picture,
  // the shape or the theme changed; none without a picture. A picture that
  // cannot be prepared is taken away, its sentence the notice. Without a
  // note colour the picture's kept one is taken, else its vivid colour.
  const Thumb* thumb();

  // The box in its choosing stage: the song's length read (a regular file
  // of at most 64 MiB only, so a FIFO named by a request cannot hold the
  // caller), the request's own choices or else the kept ones, a picture the
  // checks refuse taken away with its sentence as the notice, and the
  // request's title. Runs on the calling thread.
  static VideoBox make(Request request, bool player);
};

// The last saved video.
struct Saved {
  std::filesystem::path path;
  std::string text;  // the status line that announced it

  // The video's path while `status` is exactly its announcement; none
  // otherwise, and none when nothing was saved.
  static std::optional<std::filesystem::path> shown(const std::optional<Saved>& saved, std::string_view status);
};

}  // namespace orvane::video::hand
