#include "video/job.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <span>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "base/convert.hpp"
#include "base/files.hpp"
#include "base/thread_name.hpp"
#include "base/utf8.hpp"
#include "console/render_command.hpp"
#include "files/folders.hpp"
#include "files/small_file.hpp"
#include "video/av_writer.hpp"
#include "video/encode.hpp"
#include "video/mp4.hpp"
#include "video/request.hpp"
#include "video/song.hpp"

namespace orvane::video::make {

namespace {

namespace fs = std::filesystem;
namespace oc = orvane_core;

// Just over 121 s, in nanoseconds: a temporary video older than this was
// left by a job that is no more.
constexpr std::int64_t kStale = 120'999'999'900;

// The system's own words for an error, as the file reader gives them.
std::string errno_text(int error) { return std::generic_category().message(error); }

std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// Whether `then` lies more than kStale before `now`.
bool stale(const timespec& then, const timespec& now) {
  const std::int64_t seconds = static_cast<std::int64_t>(now.tv_sec) - static_cast<std::int64_t>(then.tv_sec);
  if (seconds > 1000) return true;
  if (seconds < 0) return false;
  return seconds * 1'000'000'000 + (now.tv_nsec - then.tv_nsec) > kStale;
}

bool taken(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Unfinished::~Unfinished() { ::unlink(path_.c_str()); }

std::optional<std::uint64_t> free_space(const fs::path& folder) {
  struct statvfs s {};
  if (::statvfs(folder.c_str(), &s) != 0) return std::nullopt;
  const auto block = static_cast<std::uint64_t>(s.f_frsize);
  const auto blocks = static_cast<std::uint64_t>(s.f_bavail);
  if (block != 0 && blocks > UINT64_MAX / block) return UINT64_MAX;
  return blocks * block;
}

std::uint64_t space_needed(double length, bool card) noexcept {
  // 8 Mb/s of pictures, and room to spare for the sound, the index and the
  // second copy the index rewrite makes.
  const std::uint64_t media =
      oc::saturating_cast<std::uint64_t>((length + (card ? 3.5 : 2.0)) * 8'192'000.0 * 0.125 * 2.4);
  constexpr std::uint64_t kBeside = 50'000'000;
  return media > UINT64_MAX - kBeside ? UINT64_MAX : media + kBeside;
}

std::string stem_of(std::string_view title) {
  std::string stem;
  std::size_t at = 0;
  while (at < title.size()) {
    const std::size_t from = at;
    const char32_t c = oc::utf8::next(title, at);
    if (c == U' ')
      stem += '_';
    else if (c == U'-' || c == U'_' || (c != oc::utf8::kReplacement && oc::utf8::is_alnum(c)))
      stem.append(title.substr(from, at - from));
  }
  return stem.empty() ? std::string("video") : stem;
}

std::string local_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) ::gmtime_r(&now, &local);
  return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

fs::path unused(const fs::path& folder, std::string_view title) {
  const std::string base = stem_of(title) + "_" + local_date();
  fs::path candidate = folder / (base + ".mp4");
  for (std::uint64_t n = 2; taken(candidate); ++n) candidate = folder / fmt::format("{}_{}.mp4", base, n);
  return candidate;
}

void sweep(const fs::path& folder) {
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const int fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    // Only the names this maker gives its half-made videos: the folder may
    // be one other programs write into (a browser's downloads end ".part").
    const std::string_view name = entry->d_name;
    if (!(name.ends_with(".mp4.part") || name.ends_with(".mp4.part2")) || !oc::utf8::valid(name)) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (stale(st.st_mtim, now)) ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(dir);
}

Result make(Job job, JobProgress& progress) {
  const auto began = std::chrono::steady_clock::now();

  // A regular file only, and within the console's bound: a FIFO named by a
  // request would hold the job (and its cancel, and the App's close) until
  // someone wrote into it, and /dev/zero would fill the memory.
  const auto bytes = files::read_small_file(job.midi, console::kMostInputBytes);
  if (!bytes) return fail(fmt::format("The MIDI file couldn't be read ({}).", bytes.error()));
  const std::span<const std::uint8_t> midi(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size());
  auto song = song::Song::read(midi);
  if (!song) return fail(std::move(song.error()));
  if (song->note_list.empty()) return fail(std::string(kNoNotes));
  if (job.no_encoder || !av::encoders_present()) return fail(std::string(kNoEncoder));

  fs::path folder = job.folder;
  {
    std::error_code error;
    fs::path absolute = folder.empty() ? fs::current_path(error) : fs::absolute(folder, error);
    if (!error) folder = std::move(absolute);
  }
  {
    std::error_code error;
    fs::create_directories(folder, error);
    if (!error && !fs::is_directory(folder)) error = std::make_error_code(std::errc::not_a_directory);
    if (error)
      return fail(
          fmt::format("The videos folder {} couldn't be made ({}).", files::display_text(folder), error.message()));
  }

  sweep(folder);

  auto painter = draw::Painter::make(std::move(*song), std::move(job.look));
  if (!painter) return fail(std::move(painter.error()));
  const double length = painter->length();

  const std::uint64_t needed = space_needed(length, painter->look().card);
  if (const auto free = free_space(folder); free && *free < needed)
    return fail(fmt::format(
        "There isn't enough free space on the drive for this video: it needs about {} MB, and {} MB is free.",
        needed / 1'000'000, *free / 1'000'000));

  const fs::path final_path = unused(folder, painter->look().title);
  const Unfinished part(fs::path(final_path) += ".part");
  const Unfinished part2(fs::path(final_path) += ".part2");
  // The name is taken at once, for a later job's look at what is free.
  if (const int fd = ::open(part.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
      fd >= 0) {
    ::close(fd);
  } else {
    return fail(fmt::format("The video can't be saved in {} ({}).", files::display_text(folder), errno_text(errno)));
  }

  auto track = sound(midi, std::move(job.engine), job.touch, length, progress);
  if (!track) return fail(std::move(track.error()));

  const EncodeHooks hooks{.fail_at_frame = job.fail_at_frame, .no_encoder = job.no_encoder};
  bool software = false;
  auto encoded = encode(*painter, track->samples, part.path(), job.hardware, progress, hooks);
  if (!encoded && encoded.error() != kCancelled && job.hardware) {
    // Whatever went wrong with the hardware encoder, the software one
    // starts over from the first frame.
    ::unlink(part.path().c_str());
    encoded = encode(*painter, track->samples, part.path(), false, progress, hooks);
    software = true;
  }
  if (encoded && *encoded == Encoded::NoEncoder) return fail(std::string(kNoEncoder));
  if (!encoded) {
    if (encoded.error() == kCancelled) return fail(std::string(kCancelled));
    return fail(fmt::format("The video couldn't be made: {}.", encoded.error()));
  }

  if (auto moved = mp4::index_first(part.path(), part2.path()); !moved)
    return fail(fmt::format("The video couldn't be finished ({}).", moved.error()));
  {
    std::error_code error;
    fs::rename(part2.path(), final_path, error);
    if (error) return fail(fmt::format("The video couldn't be saved ({}).", error.message()));
  }
  progress.per_mille.store(1000, std::memory_order_relaxed);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  return Made{final_path, std::move(track->level_line), length, took, software};
}

}  // namespace orvane::video::make

namespace orvane::video::hand {

namespace {

namespace oc = orvane_core;

// Below normal: the live screen and sound keep their time while a video is
// made. A refusal leaves the thread as it is.
void lower_priority() noexcept {
  const auto tid = static_cast<id_t>(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (now == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, tid, std::min(now + 5, 19));
}

void tell(const std::optional<osc::Address>& to, std::string_view kind, std::int32_t number,
          std::string_view text) noexcept {
  try {
    reply(to, kind, number, text);
  } catch (...) {
    // No memory for the message: the asker misses this one.
  }
}

}  // namespace

std::string time_left(std::uint32_t per_mille, std::uint32_t seconds_left, double elapsed) {
  std::uint32_t s = 0;
  if (seconds_left != make::kNoEstimate)
    s = seconds_left;
  else if (per_mille >= 20)
    s = oc::saturating_cast<std::uint32_t>(std::ceil((1000.0 - per_mille) * elapsed / per_mille));
  else
    return {};
  return fmt::format("{}:{:02} left", s / 60, s % 60);
}

Running Running::start(make::Job job, std::optional<osc::Address> reply) {
  Running r;
  r.progress = std::make_shared<make::JobProgress>();
  r.reply = reply;
  auto [sender, receiver] = oc::make_channel<make::Result>();
  r.results = std::move(receiver);
  try {
    r.thread = std::thread([job = std::move(job), progress = r.progress, sender = std::move(sender)]() mutable {
      oc::name_this_thread("video");
      lower_priority();
      try {
        (void)sender.send(make::make(std::move(job), *progress));
      } catch (...) {
        // Stopped without a result: the channel closes when the sender
        // goes, and the app says the work stopped.
      }
    });
  } catch (const std::system_error&) {
    // No thread: the sender went with the refused body, so the channel is
    // closed already.
  }
  if (r.thread.joinable()) tell(r.reply, "started", 0, "");
  r.last_news = std::chrono::steady_clock::now();
  return r;
}

Running::Running(Running&& other) noexcept
    : progress(std::move(other.progress)),
      reply(other.reply),
      last_news(other.last_news),
      done(other.done),
      results(std::move(other.results)),
      thread(std::move(other.thread)) {}

Running& Running::operator=(Running&& other) noexcept {
  if (this != &other) {
    end();
    progress = std::move(other.progress);
    reply = other.reply;
    last_news = other.last_news;
    done = other.done;
    results = std::move(other.results);
    thread = std::move(other.thread);
  }
  return *this;
}

Running::~Running() { end(); }

void Running::end() noexcept {
  if (!progress) return;
  if (!done) {
    progress->cancel.store(true, std::memory_order_relaxed);
    if (thread.joinable()) thread.join();
    // A cancel after the last frame no longer stops the job: the video is
    // saved, and the asker hears so rather than of a cancel.
    auto result = results.try_recv();
    if (result && result->has_value())
      tell(reply, "done", 100, files::display_text((*result)->path));
    else
      tell(reply, "cancelled", 0, "");
  } else if (thread.joinable()) {
    thread.join();
  }
  progress.reset();
}

std::optional<make::Result> Running::poll(std::chrono::steady_clock::time_point now) {
  if (!progress || done) return std::nullopt;
  auto result = results.try_recv();
  if (!result && results.disconnected()) {
    result = results.try_recv();  // sent just before the sender went
    if (!result) result = make::Result(std::unexpected(std::string(kWorkStopped)));
  }
  if (result) {
    done = true;
    if (thread.joinable()) thread.join();
    if (result->has_value())
      tell(reply, "done", 100, files::display_text((*result)->path));
    else if (result->error() == make::kCancelled)
      tell(reply, "cancelled", 0, "");
    else
      tell(reply, "failed", 0, result->error());
    return result;
  }
  if (now - last_news >= std::chrono::seconds(1)) {
    last_news = now;
    const std::uint32_t per_mille = progress->per_mille.load(std::memory_order_relaxed);
    const double elapsed = std::chrono::duration<double>(now - progress->started).count();
    tell(reply, "progress", static_cast<std::int32_t>(per_mille / 10),
         time_left(per_mille, progress->seconds_left.load(std::memory_order_relaxed), elapsed));
  }
  return std::nullopt;
}

}  // namespace orvane::video::hand
