#pragma once
// The video job: one MIDI file into one MP4 in a videos folder. It reads the
// song, checks that this system can encode, prepares the folder (stale
// temporary videos swept, the free space checked), renders the sound,
// encodes every frame, moves the index to the front and saves the file under
// a free name of the title and the day, reporting its progress through the
// shared record and ending with a Made or one sentence. `make::make` runs it
// on the calling thread (the console's way); `hand::Running` runs it on a
// thread of its own below normal priority and tells the asker its news.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "base/channel.hpp"
#include "osc/udp.hpp"
#include "sound/touch.hpp"
#include "video/painter.hpp"
#include "video/progress.hpp"
#include "video/sound.hpp"

namespace orvane::video::make {

// The job's inputs, moved whole into the job.
struct Job {
  std::filesystem::path midi;    // the MIDI file, as given
  std::filesystem::path folder;  // the videos folder; empty: the current folder
  std::optional<sound::Touch> touch;
  EngineMaker engine;  // called once, with 48000.0
  draw::Look look;
  bool hardware = true;  // a hardware encoder may take the first attempt
  // Test hooks: fail the hardware encode just before this frame; act as if
  // no H.264 encoder were installed.
  std::optional<std::uint64_t> fail_at_frame;
  bool no_encoder = false;
};

// A saved video.
struct Made {
  std::filesystem::path path;
  std::string level;      // what the sound's levelling did
  double seconds = 0;     // the song's length
  double took = 0;        // seconds from the job's start to the saved file
  bool software = false;  // the hardware encode failed and the video was encoded again without it

  friend bool operator==(const Made&, const Made&) = default;
};

using Result = std::expected<Made, std::string>;

inline constexpr std::string_view kNoEncoder =
    "This system has no H.264 video encoder, which a video needs. Install FFmpeg's libavcodec with libx264 (Debian's "
    "libavcodec59), then try again.";
inline constexpr std::string_view kNoNotes = "This MIDI file has no notes, so there's nothing to make a video of.";

// The whole job on the calling thread.
Result make(Job job, JobProgress& progress);

// Bytes the calling user may still write on the folder's file system, or
// none when that cannot be read.
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);

// The bytes a video of a song `length` seconds long needs at most.
std::uint64_t space_needed(double length, bool card) noexcept;

// The file name stem of a title: spaces as "_", letters, digits, "-" and
// "_" kept, the rest dropped; "video" when nothing is left.
std::string stem_of(std::string_view title);

// Today's local date as year-month-day.
std::string local_date();

// The first free name in `folder` for `title`: stem_date.mp4, then
// stem_date_2.mp4, _3 and so on.
std::filesystem::path unused(const std::filesystem::path& folder, std::string_view title);

// Removes the videos this maker left half made in `folder` (names ending
// ".mp4.part" or ".mp4.part2", last written more than 121 s ago).
void sweep(const std::filesystem::path& folder);

// A temporary file of the job's: removed when this goes, whatever happened.
class Unfinished {
 public:
  explicit Unfinished(std::filesystem::path path) : path_(std::move(path)) {}
  Unfinished(const Unfinished&) = delete;
  Unfinished& operator=(const Unfinished&) = delete;
  ~Unfinished();
  const std::filesystem::path& path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace orvane::video::make

namespace orvane::video::hand {

// The sentence of a job whose thread could not start or stopped without a
// result.
inline constexpr std::string_view kWorkStopped = "The video couldn't be made: its work stopped.";

// The time-left text of a job's progress: "m:ss left" from the encoder's
// estimate, or, while there is none, from the time taken so far once the
// progress has reached 20 per mille; else empty.
std::string time_left(std::uint32_t per_mille, std::uint32_t seconds_left, double elapsed);

// The handle of the one running video job.
class Running {
 public:
  // Starts the job on a thread named "video", its nice value raised by 5,
  // and tells `reply` it has "started".
  static Running start(make::Job job, std::optional<osc::Address> reply);

  Running(Running&& other) noexcept;
  Running& operator=(Running&& other) noexcept;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  // Unfinished: cancels, waits for the thread, then tells the asker
  // "cancelled" (or "done" with the path, when the job had saved the video
  // before it saw the cancel). Finished: nothing more.
  ~Running();

  // The app loop's look, once a frame: the "progress" news at most once a
  // second, and once the result came, "done", "cancelled" or "failed" and the
  // result itself (kWorkStopped when the job ended without one).
  std::optional<make::Result> poll(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  std::shared_ptr<make::JobProgress> progress;
  std::optional<osc::Address> reply;
  std::chrono::steady_clock::time_point last_news;
  bool done = false;
  orvane_core::Receiver<make::Result> results;
  std::thread thread;  // not joinable when the system refused it

 private:
  Running() = default;
  void end() noexcept;
};

}  // namespace orvane::video::hand
