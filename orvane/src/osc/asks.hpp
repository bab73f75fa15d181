#pragma once
// The requests the listener cannot serve itself: each becomes an ask record
// carrying the request's values and the asker's address, sent over an
// unbounded channel that the live application empties once per frame on its
// main thread; it answers the asker directly over UDP. Each record owns its
// texts and lists and moves whole from thread to thread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "osc/udp.hpp"
#include "osc/wire.hpp"

namespace orvane::osc {

// "/ov/render": render a MIDI file (one part of the composer's song) to a WAV
// file in the background.
struct RenderAsk {
  std::string midi;            // the MIDI file to render
  std::filesystem::path wav;   // the WAV file to write; answers name it
  std::int32_t id = 0;         // the asker's number for matching the answer
  std::optional<double> rate;  // Hz, 8000..192000; absent: the player's rate
  std::optional<float> level;  // dB, -60..12
  Address reply;

  // Sends "/ov/rendered" (id, kind, the wav path, message) to `reply` from a
  // fresh socket. Any thread, any number of times; a failed bind or send
  // loses the answer.
  void answer(std::string_view kind, std::string_view message) const;
};

// "/ov/preset" (a name) and "/ov/presets" (no name: list them).
struct PresetAsk {
  std::optional<std::string> name;
  std::uint8_t channel = 0;  // 1..16 the MIDI channel whose slot is meant, 0 the slot being edited
  bool force = false;        // open it even over unsaved changes
  Address reply;
};

// "/ov/channels": every numeric argument, rounded; may be empty.
struct ChannelsAsk {
  std::vector<std::int64_t> numbers;
  Address reply;
};

// "/ov/space": a room by name (may be empty).
struct SpaceAsk {
  std::string name;
  Address reply;
};

// "/ov/make_video" (its arguments, the first a string) and "/ov/cancel_video"
// (no arguments, `cancel` set).
struct VideoAsk {
  std::vector<Arg> args;
  Address reply;
  bool cancel = false;
};

// The record of a "/ov/render" whose first two arguments are strings.
RenderAsk render_ask(std::span<const Arg> args, const Address& reply);

// The answer to a render ask whose files are refused.
inline constexpr std::string_view kRefusedFiles =
    "Cantiva renders parts only from a MIDI file to a .wav file, each named by its full path.";

// The answers of a program that serves no asks (the console's `play`): each
// the error reply its kind has, sent from a fresh socket as every answer is.
void refuse_render(const RenderAsk& ask);
void refuse_preset(const std::optional<std::string>& name, const Address& reply);
void refuse_channels(const Address& reply);
void refuse_space(const std::string& name, const Address& reply);
void refuse_video(const Address& reply);

// Whether a render may read `midi` and write `wav`: the MIDI file an existing
// regular file; the WAV path absolute, ending ".wav" in any case, in an
// existing folder, and not something other than a regular file (a link, a
// FIFO, a device, a folder). The request comes over a socket any local
// program can reach, so a path that could make the render clobber or feed
// something else is refused.
bool render_files_allowed(const std::string& midi, const std::filesystem::path& wav);

}  // namespace orvane::osc
