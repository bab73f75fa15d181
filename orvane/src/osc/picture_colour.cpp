/*
 * Finds a picture's leading colour and sends it to the asker without holding up the calling
 * thread. start_picture_colour claims one of a limited number of places, then starts a detached
 * thread that decodes the picture, replies and gives the place back. The count of places is
 * process-wide, not per server.
 */
#include "osc/picture_colour.hpp"

#include <atomic>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <system_error>
#include <thread>
#include <vector>

#include "base/thread_name.hpp"
#include "video/backdrop.hpp"
#include "video/hand.hpp"

namespace orvane::osc {

namespace {

// Picture colour threads running in this process (they outlive the server
// that started them).
std::atomic<int> running{0};

// A failed exchange reloads `now`, so the limit is tested again before each retry: with three
// running, two callers cannot both take the fourth place.
bool take_place() noexcept {
  int now = running.load();
  while (now < kMostPictureThreads)
    if (running.compare_exchange_weak(now, now + 1)) return true;
  return false;
}

}  // namespace

std::pair<std::string, std::string> picture_colour(std::span<const Arg> args) {
  const std::filesystem::path path = !args.empty() && args[0].is_str() ? args[0].s : std::string();
  const auto colour = video::hand::picture_colour(path);
  if (!colour) return {"failed", colour.error()};
  // Seven characters and the terminating null fill it: 255, 128, 0 becomes #FF8000.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", (*colour)[0], (*colour)[1], (*colour)[2]);
  return {"color", text};
}

void answer_picture_colour(const Address& reply, std::string_view kind, std::string_view text) {
  const std::vector<Arg> args{Arg::of_str(std::string(kind)), Arg::of_str(std::string(text))};
  send_from_fresh_socket(reply, encode("/ov/picture_color", args));
}

std::string busy_with_pictures(std::string_view name) {
  return std::string(name) + " is busy with other pictures; ask again.";
}

PictureStart start_picture_colour(std::span<const Arg> args, const Address& reply) {
  if (!take_place()) return PictureStart::Busy;
  try {
    // `args` only views a list the caller owns, so the detached thread carries its own copy.
    std::thread([copy = std::vector<Arg>(args.begin(), args.end()), reply] {
      // Gives the place back however the thread's body ends, once the answer has been tried.
      struct Leave {
        ~Leave() { running.fetch_sub(1); }
      } leave;
      orvane_core::name_this_thread("picture colour");
      try {
        const auto [kind, text] = picture_colour(copy);
        answer_picture_colour(reply, kind, text);
      } catch (...) {
        // No memory to decode it, say: the asker still hears of it.
        try {
          const std::filesystem::path path = !copy.empty() && copy[0].is_str() ? copy[0].s : std::string();
          answer_picture_colour(reply, "failed", video::backdrop::unreadable(path));
        } catch (...) {
        }
      }
    }).detach();
  } catch (const std::exception&) {
    // No thread started, so no Leave will return the place taken above.
    running.fetch_sub(1);
    return PictureStart::Failed;
  }
  return PictureStart::Started;
}

}  // namespace orvane::osc
