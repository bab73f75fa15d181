#pragma once
// Keyboard takes: the audio take the player captures (Record) and the threads
// that save finished ones, and the key take (the take recorder's Rec, Stop
// and Play) with its playback switches, shared with the playback thread.
#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/channel.hpp"
#include "frame/engine.hpp"
#include "frame/loudness.hpp"
#include "player/keytake.hpp"

namespace orvane::live {

// One event the engine played during an audio take.
struct TakeEvent {
  std::uint64_t time = 0;  // samples from the take's start
  std::uint8_t channel = 0;
  orvane_core::EventKind word;
};

// An audio take as it is collected: whole chunks of interleaved stereo
// samples (flattened only on the saving thread) and the events, each in a
// deque so that a long take's growth never moves what it holds inside a frame.
struct AudioTake {
  std::deque<std::vector<float>> chunks;
  std::deque<TakeEvent> events;
};

// What a saver thread answers: the text to show, or an error text.
using TakeSaved = std::expected<std::string, std::string>;

// Saves a finished take in `folder` as a dated 24-bit FLAC named by its note
// count, with the events beside it as a MIDI file: the last `drop` frames are
// cut, a take still sounding is faded out over 4 s, the file level applied.
// The text to show, or an error text. Touches nothing but the file system
// and the local clock.
TakeSaved save_take(const AudioTake& take, std::uint64_t drop, double rate, const std::filesystem::path& folder,
                    const orvane_core::loudness::FileLevel& level);
// A take's FLAC path is free: neither it nor the same path with the
// extension "mid" exists.
bool unused(const std::filesystem::path& flac);

struct Takes {
  std::optional<AudioTake> take;
  std::vector<orvane_core::Receiver<TakeSaved>> take_savers;
  std::shared_ptr<const player::Take> key_take;
  std::shared_ptr<std::atomic<bool>> take_loop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint8_t>> take_channel = std::make_shared<std::atomic<std::uint8_t>>(0);
  std::optional<player::Playing> take_playing;
  // How a take is ended and levelled, as the render dialog last chose.
  bool ring_out = false;
  orvane_core::loudness::FileLevel file_level = orvane_core::loudness::FileLevel::engine_level();
};

}  // namespace orvane::live
