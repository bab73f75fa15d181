#pragma once
// A MIDI file read as the video's song: its notes with start and end times
// through the file's tempo map, how long it lasts, and whether it is played
// by two hands; and the title a video gets from a file's name.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace orvane::video::song {

struct Note {
  double start_time = 0;  // seconds
  double end_time = 0;    // seconds
  std::uint8_t key = 0;   // MIDI note number 0 ... 127, not kept to the piano's keys
  std::uint8_t channel = 0;
  std::uint8_t velocity = 0;  // the note-on's, 1 ... 127

  friend bool operator==(const Note&, const Note&) = default;
};

struct Song {
  // By start time, notes that start together in the order their note-ons came.
  std::vector<Note> note_list;
  // Seconds from the start of the file to its last event of any kind.
  double length = 0;
  // A note lies on channel 10, 11 or 12 (counted from 0): the scene colours
  // channel 10 as one hand and 11 as the other.
  bool hands = false;
  // The keyboard the pictures show: the 88 piano keys.
  std::uint8_t lowest_key = 21;
  std::uint8_t highest_key = 108;

  // The song of a whole Standard MIDI File, or the sentence why there is none.
  static std::expected<Song, std::string> read(std::span<const std::uint8_t> bytes);
};

// The default title of a video of the file at `path`: its name without the
// extension, underscores as spaces, runs of white space as one. A path
// without a file name (one ending in "..") gives "".
std::string title_of(const std::filesystem::path& path);

}  // namespace orvane::video::song
