#pragma once
// Thread priorities for the live sound path, in the words the player uses.
// On Linux the multimedia scheduler's "Pro Audio" task and the time-critical
// priority are both the real-time FIFO class, taken only where the process
// may (root, or a real-time limit of at least one); the highest normal
// priority is a small negative nice value. Every call changes the calling
// thread alone and answers whether it took; a refusal changes nothing, and
// callers go on at the priority they had.
namespace orvane::platform {

// The render thread's class: above the output threads' time-critical one.
bool join_pro_audio() noexcept;
// The silent drain thread's and the fallback of the render thread.
bool raise_time_critical() noexcept;
// The engine's workers and the live inputs' threads: nice -2, as Windows'
// highest priority sits two steps above normal.
bool raise_highest() noexcept;

}  // namespace orvane::platform
