#pragma once
// The limiting report: ten times a second, while the composing program has
// asked for it with "/ov/limiting", tell it how hard the live output limiter
// worked ("/ov/limiting_db", the reduction in dB to tenths, and the product
// name), from the server's own port. Reports flow while the limiter works;
// one report of 0 follows the last working period, then silence.
#include <memory>
#include <string>

#include "osc/listener.hpp"
#include "osc/udp.hpp"
#include "player/stats.hpp"

namespace orvane::osc {

// A reduction in dB to tenths, halves away from zero, in 32-bit floats.
float tenths(float db) noexcept;

// The thread's body (named "limiting report"). Takes the player's
// `reduction_db_2` every 100 ms; ends within one period of stopping. Closes
// `socket` (a duplicate of the server's) at its end.
void limiting_report(std::shared_ptr<ServerShared> shared, std::shared_ptr<player::Stats> stats, UdpSocket socket,
                     std::string name);

}  // namespace orvane::osc
