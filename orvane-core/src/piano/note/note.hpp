#pragma once
// What the piano engine uses of note building beside Model::note: the strand
// settle pairs of a note and the warming of the measured tables.
#include <array>
#include <utility>

#include "piano/model/strands.hpp"

namespace orvane_core::piano::model {

// The settle envelope of each strand of a sounding note: strand j's partials
// swell or sag as 1 + amount x e^(-t / time) while the note settles. Note
// building keeps the note's first-second energy unchanged by it; the engine
// gives the same pairs to the note's strand interaction.
// (amount, time in s) per strand for key index k with fundamental f0 Hz:
// (0, 0.1) for every strand when the strands have no depth.
std::array<std::pair<double, double>, piano::strands::kStrands> settle_pairs(const piano::strands::Strands& s,
                                                                             unsigned k, double f0);

// Builds every measured table note building reads (each once per process),
// the residual's phasors and its transform plan. The tables are otherwise
// built by the first note that needs them, on whatever thread builds it;
// engines call this while they are being built so that no note pays for it
// on the render thread. Safe from any thread, cheap after the first call.
void warm_tables();

}  // namespace orvane_core::piano::model
