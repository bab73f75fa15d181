#pragma once
// The loaded MIDI file's side of the App: where its notes go and the answer
// of the file-open window while it is open. The file itself and its
// playback come with MIDI file playing.
#include <atomic>
#include <memory>
#include <optional>

#include "platform/browse.hpp"

namespace orvane::live {

struct LoadedFile {
  // The loaded file's notes go to the MIDI-out follower instead of the engine.
  std::shared_ptr<std::atomic<bool>> file_to_midi_out = std::make_shared<std::atomic<bool>>(false);
  std::optional<platform::browse::PathAnswer> file_choice;
};

}  // namespace orvane::live
