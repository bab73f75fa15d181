#pragma once
// The ring's wake-up signal: the render thread waits on it for room (at most
// 2 ms at a time), the output side rings it after every read. Neither takes
// a lock: a device thread must not wait for the render thread, nor the
// render thread for it.
#include "base/wake_word.hpp"

namespace orvane::player {

using Wake = orvane_core::WakeWord;

}  // namespace orvane::player
