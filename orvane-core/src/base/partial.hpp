#pragma once
// One decaying sinusoid: the common record of everything the piano renders as
// sums of sinusoids (note partials, sympathetic strings, soundboard and body
// modes) and what the modal impulse-response renderer takes.
//
// On its own a partial sounds as amp * e^(-decay * t) * sin(2 pi freq t + phase),
// t in seconds from its start. The field order is fixed: code that hashes
// partials (the modal response cache) reads freq, amp, decay and phase in that
// order and never damping.

namespace orvane_core {

struct Partial {
  double freq = 0.0;     // Hz
  double amp = 0.0;      // linear amplitude at the start
  double decay = 0.0;    // 1/s while undamped; 6.9078 (ln 1000) is -60 dB in one second
  double damping = 0.0;  // 1/s added times the damper depth (0..1); 0 = never damped
  double phase = 0.0;    // radians at the start

  friend constexpr bool operator==(const Partial&, const Partial&) = default;
};

}  // namespace orvane_core
