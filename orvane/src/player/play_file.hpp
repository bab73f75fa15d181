#pragma once
// A MIDI file streamed into a running player as if it were played live: a
// detached "file feeder" thread sends each event when the player's clock
// reaches it, stamped as a live input stamps what it receives at that
// moment (the clock's position plus the lead). The engine cannot tell the
// file from a keyboard; live inputs may play along on the same channel.
#include <atomic>
#include <cstdint>
#include <memory>

#include "frame/engine.hpp"
#include "frame/midi.hpp"
#include "player/clock.hpp"
#include "player/mpsc.hpp"

namespace orvane::player {

class Player;

// What the feeder takes of a player.
struct FileFeed {
  MpscSender<orvane_core::TimedEvent> events;
  std::shared_ptr<Clock> clock;
  std::uint64_t lead = 0;  // frames live inputs stamp ahead of the clock
};

// Starts the feeder and returns at once with the frame at which the file's
// last event sounds: S + T x rate, S being the lead plus the clock now and T
// the last event's time. The feeder sets `done` when it ends: after the last
// event, when the player is gone (a send fails), or when `stop` is set while
// it waits (nothing more is sent then).
std::uint64_t play_file(FileFeed feed, orvane_core::midi::Performance song, std::shared_ptr<std::atomic<bool>> stop,
                        std::shared_ptr<std::atomic<bool>> done);
std::uint64_t play_file(const Player& player, orvane_core::midi::Performance song,
                        std::shared_ptr<std::atomic<bool>> stop, std::shared_ptr<std::atomic<bool>> done);

// The frame an event `seconds` into the file is stamped with, S the start.
std::uint64_t file_frame(double seconds, double rate, std::uint64_t start) noexcept;

}  // namespace orvane::player
