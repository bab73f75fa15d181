/*
 * Turns a render request's arguments into a record, checks its two files, and sends the error
 * replies of a program that serves no asks. Building the record and checking its paths are
 * separate steps, so a record alone says nothing about whether its files are allowed. The replies
 * leave through send_from_fresh_socket and need neither the listener's socket nor a lock.
 */
#include "osc/asks.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <limits>

#include "osc/numbers.hpp"

namespace orvane::osc {

// Reads args[0] and args[1] without a size check: the caller must have seen two strings there, as
// read_ask does.
RenderAsk render_ask(std::span<const Arg> args, const Address& reply) {
  RenderAsk ask;
  ask.midi = args[0].s;
  ask.wav = std::filesystem::path(args[1].s);
  if (args.size() >= 3) {
    if (const auto n = rounded_number(args[2]))
      ask.id = static_cast<std::int32_t>(std::clamp<std::int64_t>(*n, std::numeric_limits<std::int32_t>::min(),
                                                                  std::numeric_limits<std::int32_t>::max()));
  }
  if (args.size() >= 4) {
    // A rate outside the range is dropped, while a level outside its own is moved to the nearer
    // end: 4000 Hz leaves `rate` empty, but 20 dB becomes 12.
    if (const auto r = number_of(args[3]); r && *r >= 8000.0 && *r <= 192000.0) ask.rate = *r;
  }
  if (args.size() >= 5) {
    if (const auto l = number_of(args[4])) ask.level = static_cast<float>(std::clamp(*l, -60.0, 12.0));
  }
  ask.reply = reply;
  return ask;
}

void RenderAsk::answer(std::string_view kind, std::string_view message) const {
  const Arg args[] = {Arg::of_int(id), Arg::of_str(std::string(kind)), Arg::of_str(wav.string()),
                      Arg::of_str(std::string(message))};
  send_from_fresh_socket(reply, encode("/ov/rendered", args));
}

namespace {

void answer(const Address& to, const char* address, std::initializer_list<Arg> args) {
  send_from_fresh_socket(to, encode(address, std::span<const Arg>(args.begin(), args.size())));
}

}  // namespace

void refuse_render(const RenderAsk& ask) {
  ask.answer("error", "Cantiva's console player renders no parts; the windowed program does.");
}

void refuse_preset(const std::optional<std::string>& name, const Address& reply) {
  answer(reply, "/ov/preset_error",
         {Arg::of_str(name.value_or("")),
          Arg::of_str("Cantiva's console player has no presets to choose: its sound is set on its command line.")});
}

void refuse_channels(const Address& reply) {
  answer(reply, "/ov/channels_set",
         {Arg::of_str("Nothing changed: Cantiva's console player plays one sound, set on its command line, on every "
                      "channel.")});
}

void refuse_space(const std::string& name, const Address& reply) {
  answer(reply, "/ov/space_error",
         {Arg::of_str(name), Arg::of_str("Cantiva's console player keeps the room set on its command line.")});
}

void refuse_video(const Address& reply) {
  answer(reply, "/ov/video",
         {Arg::of_str("failed"), Arg::of_int(0), Arg::of_str("Cantiva's console player makes no videos.")});
}

namespace {

bool ends_with_wav(const std::string& name) {
  // Without this the unsigned subtraction below would wrap for a short name and substr would
  // throw.
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::ranges::transform(tail, tail.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".wav";
}

}  // namespace

bool render_files_allowed(const std::string& midi, const std::filesystem::path& wav) {
  struct stat st {};
  // stat follows links, so `midi` may be a link to a regular file; only the WAV name itself is
  // held to lstat's stricter look.
  if (::stat(midi.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!wav.is_absolute() || !ends_with_wav(wav.filename().string())) return false;
  if (::stat(wav.parent_path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // A name that exists must be a plain file: never a link (which would carry
  // the write elsewhere), a FIFO, a device or a folder.
  if (::lstat(wav.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  // A WAV name that does not exist yet also ends here, since lstat fails for it.
  return true;
}

}  // namespace orvane::osc
