// Videos from the live program: where requests come from (the window's Make
// video…, the composing program's OSC asks, the command line at start-up),
// the checks made before a job starts, the job started with the sound of the
// heard layers, its news on the screen and to its asker each frame, and the
// video dialog's buttons. All of it runs on the main thread; the video maker
// runs the job on a thread of its own, and one job runs at a time.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/convert.hpp"
#include "files/folders.hpp"
#include "frame/params.hpp"
#include "live/app.hpp"
#include "live/band_render.hpp"
#include "live/label.hpp"
#include "platform/desktop.hpp"
#include "video/backdrop.hpp"
#include "video/picture.hpp"
#include "video/song.hpp"

namespace orvane::live {

namespace {

namespace fs = std::filesystem;
namespace hand = video::hand;
namespace make = video::make;

constexpr std::string_view kOpenFirst =
    "Open a MIDI file first. Make video then makes a video of it with the sound as it is.";
constexpr std::string_view kForMelvarre = "A video is being made for Melvarre; Melvarre shows how far it is.";
constexpr std::string_view kBusy = "A video is already being made. Make video shows how far it is.";
constexpr std::string_view kNothingHeard = "Nothing is heard: every layer is muted, so there's no sound for a video.";
// Here the hardware encoder is VA-API's, and the one that takes over is
// FFmpeg's libx264.
constexpr std::string_view kSoftwareMadeIt =
    " The graphics hardware's encoder failed, so the software encoder (libx264) made it.";

bool same_letters(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

// The sentence that refuses a request's MIDI path, or none. Only the name
// is judged here (a name without a stem, ".mid", has no extension); a file
// that is not there or cannot be read is the job's to say.
std::optional<std::string> path_refused(const fs::path& path) {
  const std::string name = video::backdrop::name_of(path);
  switch (video::backdrop::local_path(path)) {
    case video::backdrop::kOnNetwork:
      return fmt::format("The MIDI file {} is on the network. Copy it to this PC first.", name);
    case video::backdrop::kCannotTell:
      return fmt::format("The MIDI file {} must be named by its whole path on this PC.", name);
    default:
      break;
  }
  const auto ext = video::backdrop::extension_of(path);
  if (ext && (same_letters(*ext, "mid") || same_letters(*ext, "midi"))) return std::nullopt;
  return fmt::format("That isn't a MIDI file Cantiva can open: {}.", files::display_text(path));
}

// The "Made with" line at the bottom of the video.
std::string tag_line(bool player, bool named_preset) {
  const std::string_view maker = player ? "Orvane Player" : "Cantiva";
  return named_preset ? fmt::format("Made with Melvarre + {}", maker) : fmt::format("Made with {}", maker);
}

// Melvarre's videos go to its own folder in Documents (in the local
// application data when the system names no Documents folder); Cantiva's
// beside its recordings.
fs::path videos_folder(hand::VideoFolder folder, const fs::path& recordings) {
  if (folder == hand::VideoFolder::Melvarre) {
    if (auto documents = files::desktop::known_folder(true)) return *documents / "Melvarre" / "videos";
    return files::fallback_folder().parent_path() / "Melvarre" / "videos";
  }
  return recordings.parent_path() / "videos";
}

// What the pictures show, from the box: the texts trimmed, the tag line,
// the switches, and the picture with the crop position of the video's shape
// and, when taken from it or chosen, the notes' own colour.
video::draw::Look look_of(const hand::VideoBox& box) {
  const hand::Choices& c = box.choices;
  video::draw::Look look;
  look.title = std::string(orvane_core::params::trim(box.title));
  look.second = std::string(orvane_core::params::trim(c.second));
  look.tag_text = tag_line(box.player, box.request.preset.has_value());
  look.tag = c.tag;
  look.card = c.card;
  look.bar = c.bar;
  look.landscape = c.landscape;
  look.theme = c.theme;
  if (c.picture) {
    const std::int64_t crop = std::clamp<std::int64_t>(c.positions[c.landscape ? 1 : 0], 0, 1000);
    look.picture = video::draw::BackgroundPicture{*c.picture, static_cast<double>(crop) / 1000.0, 0};
    if (c.note && c.note->way != hand::Way::Theme)
      look.note = video::draw::rgb(c.note->colour[0], c.note->colour[1], c.note->colour[2]);
  }
  return look;
}

// The open dialog's video box, or none.
hand::VideoBox* open_box(std::optional<Dialog>& dialog) {
  auto* video = dialog ? std::get_if<Video>(&*dialog) : nullptr;
  return video != nullptr ? video->box.get() : nullptr;
}

// A failure of opening or showing the saved video, with where it is.
std::string not_shown(std::string_view error, const fs::path& path) {
  return fmt::format("{}. The video is {}.", without_full_stops(error), files::display_text(path));
}

}  // namespace

void App::make_video() {
  if (video_job) {
    if (kept_video_box)
      dialog = Video{std::exchange(kept_video_box, nullptr)};
    else if (!video_job->window)
      status = kForMelvarre;
    return;
  }
  if (!file) {
    status = kOpenFirst;
    return;
  }
  std::error_code error;
  fs::path path = fs::absolute(file->path, error);
  if (error) path = file->path;
  hand::Request request;
  request.title = video::song::title_of(path);
  request.path = std::move(path);
  open_video(std::move(request));
}

void App::open_video(hand::Request request) {
  const bool for_dialog = !request.choices;
  if (video_job || (for_dialog && open_box(dialog) != nullptr)) {
    hand::reply(request.reply, "busy", 0, "");
    if (!request.reply) status = kBusy;
    return;
  }
  std::optional<std::string> refused = path_refused(request.path);
  if (!refused && request.choices && !request.choices->has_value()) refused = request.choices->error();
  if (!refused && !request.folder) refused = request.folder.error();
  if (refused) {
    hand::reply(request.reply, "failed", 0, *refused);
    status = std::move(*refused);
    return;
  }
  if (for_dialog) {
    dialog = Video{std::make_shared<hand::VideoBox>(hand::VideoBox::make(std::move(request), false))};
    return;
  }
  if (start_video(hand::VideoBox::make(std::move(request), false), false)) status = "Making a video for Melvarre.";
}

bool App::start_video(const hand::VideoBox& box, bool window) {
  HeardLayers heard_now = heard_layers();
  if (heard_now.layers.empty()) {
    hand::reply(box.request.reply, "failed", 0, kNothingHeard);
    status = kNothingHeard;
    return false;
  }
  make::Job job;
  job.midi = box.request.path;
  job.folder = videos_folder(box.request.folder.value_or(hand::VideoFolder::Orvane), recordings);
  job.touch = touch;
  job.look = look_of(box);
  job.hardware = true;
  // Called once on the job's thread, with copies: it touches no App state.
  job.engine = [heard = std::move(heard_now),
                spec = build_options](double rate) -> std::expected<orvane_core::EngineBox, std::string> {
    auto mix = band_mix(heard, spec, rate);
    if (!mix) return std::unexpected(std::move(mix.error()));
    return orvane_core::EngineBox(std::move(*mix));
  };
  // The job it replaces stops first: cancelled, waited for, its asker told.
  video_job.reset();
  auto running = hand::Running::start(std::move(job), box.request.reply);
  // The news count their second from the start on the job's own record.
  running.last_news = running.progress->started;
  video_job = VideoJob{std::move(running), platform.clock->now(), window};
  return true;
}

void App::video_box(std::uint8_t press) {
  auto* video = dialog ? std::get_if<Video>(&*dialog) : nullptr;
  if (video == nullptr || !video->box) return;
  // Held here: closing the dialog drops its own hold.
  const std::shared_ptr<hand::VideoBox> box = video->box;
  const bool choosing = std::holds_alternative<hand::Choosing>(box->stage);
  const bool making = std::holds_alternative<hand::Making>(box->stage);
  const auto* done = std::get_if<hand::Done>(&box->stage);
  switch (press) {
    case 0:
      if (!choosing) return;
      box->choices.keep(hand::choices_file());
      if (start_video(*box, true)) {
        box->stage = hand::Making{};
        status = "Making the video.";
      } else {
        dialog.reset();
      }
      return;
    case 1:
      if (!choosing) return;
      box->choices.keep(hand::choices_file());
      dialog.reset();
      return;
    case 2:
      if (making && video_job) video_job->running.progress->cancel.store(true, std::memory_order_relaxed);
      return;
    case 3:
      if (choosing) return;
      if (making) kept_video_box = box;
      dialog.reset();
      return;
    case 4:
    case 5: {
      if (done == nullptr) return;
      const auto shown = press == 4 ? platform::desktop::open(files::display_text(done->path))
                                    : platform::desktop::show_in_folder(done->path);
      if (!shown) status = not_shown(shown.error(), done->path);
      return;
    }
    default:
      return;
  }
}

void App::show_video() {
  const auto path = hand::Saved::shown(saved_video, status);
  if (!path) return;
  if (const auto shown = platform::desktop::show_in_folder(*path); !shown) status = not_shown(shown.error(), *path);
}

void App::tick_start_video() {
  if (!start_video_request) return;
  hand::Request request = std::move(*start_video_request);
  start_video_request.reset();
  open_video(std::move(request));
}

void App::tick_video_asks() {
  if (!osc_in) return;
  auto ask = osc_in->take_video();
  if (!ask) return;
  if (ask->cancel) {
    if (video_job) video_job->running.progress->cancel.store(true, std::memory_order_relaxed);
    return;
  }
  open_video(hand::request_from_osc(ask->args, ask->reply));
}

void App::tick_video_news() {
  if (!video_job) return;
  VideoJob& job = *video_job;
  const make::JobProgress& progress = *job.running.progress;
  const Instant now = platform.clock->now();
  const auto since = now - job.started;
  const std::uint32_t per_mille = progress.per_mille.load(std::memory_order_relaxed);
  const std::string left = hand::time_left(per_mille, progress.seconds_left.load(std::memory_order_relaxed),
                                           std::chrono::duration<double>(since).count());
  const std::uint32_t percent = per_mille / 10;
  if (job.window) {
    if (auto* box = open_box(dialog); box && std::holds_alternative<hand::Making>(box->stage))
      box->stage = hand::Making{percent, left};
  } else {
    status = fmt::format("Making a video for Melvarre: {}%{}. Make video stops it.", percent,
                         left.empty() ? std::string() : ", " + left);
  }
  // The "progress" news once a second, and the result: the App's clock may
  // be another than the record's (a test's), so the job is shown the time
  // since its start on its own clock.
  auto result = job.running.poll(progress.started + since);
  if (!result) return;
  const bool window = job.window;
  video_job.reset();  // ended and joined: nothing more is told
  if (*result) {
    const make::Made& made = **result;
    const auto seconds = orvane_core::saturating_cast<std::uint64_t>(std::round(made.seconds));
    status = fmt::format("Saved the video {} ({}:{:02}, made in {:.0f} s).{}", files::display_text(made.path),
                         seconds / 60, seconds % 60, made.took, made.software ? kSoftwareMadeIt : "");
    saved_video = hand::Saved{made.path, status};
  } else {
    status = result->error();
  }
  if (!window) return;
  kept_video_box.reset();
  if (auto* box = open_box(dialog); box && std::holds_alternative<hand::Making>(box->stage)) {
    if (*result)
      box->stage = hand::Done{(*result)->path, status};
    else
      box->stage = hand::Failed{result->error()};
  }
}

}  // namespace orvane::live
