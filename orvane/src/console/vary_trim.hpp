#pragma once
// The variation's loudness hold. A varied sound is louder or softer than
// the preset it came from; vary_trim finds the dB that bring the varied
// render back to the unvaried sound's loudness, heard by the ear model on
// the song's own notes at 48000 Hz.
//
// A piano is measured on excerpts: up to six 3-second windows spread over
// the song, each played from a second before it with the pedals and the
// notes as the song has them there, one after another in an excerpt medley
// that both the unvaried and the varied sound render. Voices are measured on
// the whole song (their notes lean on each other too much to cut).
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "frame/ear.hpp"
#include "frame/midi.hpp"
#include "frame/params.hpp"
#include "frame/render.hpp"
#include "sound/sound_args.hpp"
#include "sound/vary.hpp"

namespace orvane::console {

using sound::vary::Window;

// The times of the note-ons with a velocity above 0, in event order.
std::vector<double> onsets(std::span<const orvane_core::midi::Event> events);

// The song windows over the onsets (which are in time order): one window
// from the first onset for a song whose onsets span at most 18 s (one second
// after the last counted in), else up to six 3-second windows aimed evenly
// over the span, each moved onto the notes when it would fall in a rest, and
// none less than 3 s from another. None without onsets.
std::vector<Window> song_windows(std::span<const double> onsets);

// The excerpts of the song windows one after another, 3 s of silence
// between them, and the windows in the medley's time.
struct ExcerptMedley {
  std::vector<orvane_core::midi::Event> events;  // in time order
  std::vector<Window> windows;
};

// Each excerpt starts up to a second before its window and ends with it.
// Notes struck before it are not heard in it (nor their note offs); the
// pedals held from before go down at its start; at its end every note it
// struck is let go in strike order, then every pedal it knew comes up.
ExcerptMedley excerpt_medley(std::span<const orvane_core::midi::Event> events, std::span<const Window> windows);

enum class MeasuringWay { Excerpts, WholeSong };

// Voices (the parameter `engine` 0.5 or more) the whole song, the piano
// excerpts.
MeasuringWay measuring_way(const orvane_core::Params& sound);

// The dB that make the varied frames as loud as the reference ones; 0 when
// either side has no loudness.
double held_trim(std::span<const orvane_core::ear::BandFrame> varied,
                 std::span<const orvane_core::ear::BandFrame> reference);

// The trim for the command's finished take of `song` in the sound of the
// options (their variation present); 0, rendering nothing, for a song
// without onsets. Fails with the texts of the sound options.
std::expected<double, std::string> vary_trim(const sound::SoundArgs& sound, const orvane_core::midi::Performance& song,
                                             const orvane_core::render::Rendered& take);

}  // namespace orvane::console
