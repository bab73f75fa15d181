#pragma once
// Level measuring: how a sound spreads its energy over the hearing's bands
// while it plays a fixed test medley, so that two sounds can be brought to
// the same loudness (ear::gain_to_match_exact on two results). The medley is
// nine short pieces built into the program: five solo lines for the solo
// voice types and four choir phrases for the choirs, each moved so that its
// median note lands two semitones under the middle of the voice type's range.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/ear.hpp"
#include "frame/midi.hpp"
#include "frame/params.hpp"
#include "sound/engine_spec.hpp"
#include "sound/preset_json.hpp"

namespace orvane::sound::level {

// The rate every measurement renders at, whatever the device runs at.
inline constexpr double kRate = 48000.0;
// Rendered after each piece's last event.
inline constexpr double kTail = 1.5;

// One built-in piece: its name and its Standard MIDI File bytes.
struct Piece {
  std::string_view name;
  std::string_view bytes;
};

// The medley a voice type is measured with and the note its pieces move to.
struct Medley {
  std::span<const Piece> pieces;  // the five solo pieces or the four choir ones
  int target = 0;                 // MIDI note
  bool choir = false;
};

// Every piece, solo ones first.
std::span<const Piece> all_pieces();

// The voice values' `voice_type`, rounded (halves away from zero), below 0
// or not a number taken as 0; below 6 the solo medley, else the choir one,
// aimed at the voice type's row (8 and above: the men's choir).
Medley medley_for(const orvane_core::Params& voice);

// A piece read and moved by target minus its median note (the note at index
// count / 2 of its sorted note-ons; no move without any), every note kept to
// 0..127. A piece that does not parse stops the program: they are ours.
orvane_core::midi::Performance prepared(std::string_view bytes, int target);

// A copy without reverb (reverb_amount 0) and without the space choice's
// level offset (space_level 0 dB).
orvane_core::Params dry(const orvane_core::Params& sound);

using Rows = std::vector<orvane_core::ear::BandFrame>;

// One piece as rendered: both channels at kRate.
struct Take {
  std::vector<float> left, right;
};

// One prepared piece through the layers, as each measuring thread does it.
std::expected<Take, std::string> piece_take_on(const orvane_core::midi::Performance& piece,
                                               std::span<const LayerPreset> layers, const EngineSpec& spec);
// Its band rows.
std::expected<Rows, std::string> piece_bands_on(const orvane_core::midi::Performance& piece,
                                                std::span<const LayerPreset> layers, const EngineSpec& spec);

// The band rows of the medley played through the layers (dry, all 16
// channels, each layer's level, delay and octave through a layer mix; a
// single layer alone, bare), every piece on a thread of its own at once; the
// rows of the pieces one after another, or the first failing piece's error.
// Blocks until every piece is measured.
std::expected<Rows, std::string> medley_bands_on(std::span<const LayerPreset> layers, const EngineSpec& spec,
                                                 const orvane_core::Params& voice);

// The same medley's integrated loudness (ITU-R BS.1770, LUFS) as a loudness
// meter reads the pieces played one after another; minus infinity when it
// is silent.
std::expected<double, std::string> medley_lufs_on(std::span<const LayerPreset> layers, const EngineSpec& spec,
                                                  const orvane_core::Params& voice);

}  // namespace orvane::sound::level
