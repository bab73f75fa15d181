#pragma once
// Standard MIDI Files in and out. `parse` merges every track of a file into
// one time-ordered list of engine events (times in seconds through the file's
// tempo map) and counts what it cannot use; `to_smf` writes timed events back
// as a one-track file. The byte-level codec is our own and lives in midi.cpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/engine.hpp"

namespace orvane_core::midi {

using orvane_core::EventKind;

struct Event {
  double time = 0;           // seconds from the start of the file
  std::uint8_t channel = 0;  // MIDI channel 0..15
  EventKind kind;

  friend bool operator==(const Event&, const Event&) = default;
};

struct Performance {
  std::vector<Event> events;  // in time order; times never decrease
  std::size_t ignored = 0;    // channel messages that carry nothing the engines use
  std::size_t dropped = 0;    // note-ons (velocity above 0) on keys outside 21..108
  std::size_t lyrics = 0;     // lyric meta events (type 0x05): no sound sings them

  // Events of kind 0 (note-ons with velocity 0 were read as note-offs).
  std::size_t note_count() const noexcept;
};

// Reads a file's bytes. Controllers 120 and 123 (all sound off, all notes
// off) become a note off for each key the channel holds and its three pedals
// lifted, as the live MIDI input does. With only_channel, messages on other channels are
// passed over without being counted. Fails only for bytes the reader cannot
// decode, with "invalid MIDI file: " and what is wrong.
std::expected<Performance, std::string> parse(std::span<const std::uint8_t> bytes,
                                              std::optional<std::uint8_t> only_channel = std::nullopt);
std::expected<Performance, std::string> parse(std::string_view bytes,
                                              std::optional<std::uint8_t> only_channel = std::nullopt);

// Every channel message of a file as it stands (the second data byte 0 for
// program change and channel pressure), timed in seconds and merged as
// `parse` times and merges its events: for peers that take what the engines
// pass over (a program change, a channel's volume).
struct ChannelMessage {
  double time = 0;
  std::uint8_t status = 0, data1 = 0, data2 = 0;
};
std::expected<std::vector<ChannelMessage>, std::string> channel_messages(std::span<const std::uint8_t> bytes);

// A file's tracks as the codec decodes them, before any timing: every event
// of every track with its kind, the tracks one after another, each in its own
// order (so a stable sort by tick merges them by (tick, track, position)).
// `parse` and `channel_messages` take what the engines use from it; a reader
// that needs every event (a song's length runs to its last one) takes it whole.
enum class TrackEventType : std::uint8_t {
  Channel,  // a channel message: status, data1, data2 (0 for program change and channel pressure)
  Tempo,    // a tempo meta event of three bytes: tempo_us
  Meta,     // any other meta event (end of track included): its type in data1
  SysEx,    // a system exclusive or escape event (status 0xF0 or 0xF7)
};

struct TrackEvent {
  std::uint64_t tick = 0;  // absolute, the running sum of the deltas in its own track
  std::uint32_t tempo_us = 0;
  TrackEventType type = TrackEventType::Channel;
  std::uint8_t status = 0, data1 = 0, data2 = 0;
};

struct Tracks {
  bool timecode = false;                // SMPTE time code in place of ticks per quarter note
  std::uint32_t ticks_per_quarter = 0;  // metrical division (1 ... 32767)
  double seconds_per_tick = 0;          // time code division
  std::vector<TrackEvent> events;
};

// Decodes a file's bytes; fails with what is wrong (without a lead-in such as
// `parse`'s "invalid MIDI file: "). A track's events end at its end-of-track
// event, which is kept.
std::expected<Tracks, std::string> read_tracks(std::span<const std::uint8_t> bytes);

// Writes the events as a format 0 file of 480 ticks per quarter note at 120
// beats a minute (960 ticks a second). Channel levels (kind 7) and words that
// are no event are left out. Never fails.
std::string to_smf(std::span<const Event> events);

}  // namespace orvane_core::midi
