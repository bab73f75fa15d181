#pragma once
// A finished render heard as the live player would play it: into the live
// output limiter at the player's fixed drive, then the drive taken back off,
// so a band can mix the part at unity and hear what it hears live.
#include <vector>

namespace orvane::player {

// Scales both channels by 10^(band_db/20) times the player's 6 dB of drive,
// limits them in blocks of 128 frames through the live limiter (its
// look-ahead appended as silence and taken off the front again, so the
// channels keep their length and timing), then takes the 6 dB off. A right
// channel longer than the left plus the look-ahead passes its extra samples
// unlimited and undriven (still delayed, and 6 dB down). Returns the deepest gain reduction in
// dB, 0 or more (at most 120). Plain computation on the caller's thread.
float limit_as_live(std::vector<float>& left, std::vector<float>& right, float band_db, double rate);

}  // namespace orvane::player
