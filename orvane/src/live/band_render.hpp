#pragma once
// The band rendered offline, as the live mix would play it: the song read
// within the console's input bound, its velocities shaped by the touch curve
// when that shapes every note, and the heard layers built into one mix with
// the band's room. Part renders, renders to file and the video's sound share
// it.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "frame/midi.hpp"
#include "live/app.hpp"
#include "mix/layers.hpp"
#include "sound/engine_spec.hpp"
#include "sound/touch.hpp"

namespace orvane::live {

// The MIDI file parsed, when it is a regular file within the console's input
// bound; else the reason it cannot be read ("it is not a regular file", "it
// is larger than 64 MiB" or the system's text) after `unreadable`, or the
// parser's own text.
std::expected<orvane_core::midi::Performance, std::string> read_song(const std::filesystem::path& path,
                                                                     std::string_view unreadable = {});

// Every note-on of velocity 1..127 mapped through the curve, when the curve
// shapes all notes; a velocity of 0 stays 0.
void shape_velocities(std::vector<orvane_core::midi::Event>& events, const sound::Touch& touch);

// One engine a heard layer in its slot with the layer's mix (trim 1), the
// band's room slot and mask, and a layer there only for its room silenced so
// that only its room serves. The first build's error text, else.
std::expected<std::unique_ptr<orvane_core::mix::LayerMix>, std::string> band_mix(const HeardLayers& heard,
                                                                                 const sound::EngineSpec& spec,
                                                                                 double rate);

}  // namespace orvane::live
