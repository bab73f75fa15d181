#pragma once
// A finished render heard as the live player would play it: into the live
// output limiter at the player's fixed drive, then the drive taken back off,
// so a band can mix the part at unity and hear what it hears live.
#include <vector>

#include "frame/loudness.hpp"

namespace orvane::player {

// Scales both channels by 10^(band_db/20) times the player's 6 dB of drive,
// limits them in blocks of 128 frames through the live limiter (its
// look-ahead appended as silence and taken off the front again, so the
// channels keep their length and timing), then takes the 6 dB off. The
// shorter channel is padded with silence to the longer one's length, so
// both leave with it and every sample is limited. Returns the deepest gain
// reduction in dB, 0 or more (at most 120). Plain computation on the
// caller's thread.
float limit_as_live(std::vector<float>& left, std::vector<float>& right, float band_db, double rate);

// The same over a take read and written a piece at a time (both channels of
// its length), in place: the same samples.
float limit_as_live_pieces(const orvane_core::loudness::Pieces& take, float band_db, double rate);

}  // namespace orvane::player
